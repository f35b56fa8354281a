/*
 * Runs bytes through an OpenSSL digest context; when that context could not be allocated, add does
 * nothing and hex returns an empty string.
 */
#include "host/sha256.h"

#include <openssl/evp.h>

sha256::sha256() : ctx(EVP_MD_CTX_new())
{
    if (ctx) EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
}

sha256::~sha256() { EVP_MD_CTX_free(ctx); }

void sha256::add(const uint8_t* data, size_t n)
{
    if (ctx && n) EVP_DigestUpdate(ctx, data, n);
}

std::string sha256::hex()
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (!ctx || EVP_DigestFinal_ex(ctx, d, &len) != 1) return "";
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < len; ++i) {
        // High four bits first, so the byte 0x3a becomes "3a" and 0x05 keeps its leading zero.
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}
