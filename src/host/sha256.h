// SHA-256 of a byte stream fed in pieces, for the digests in order.json
// (OpenSSL's, which uses the processor's SHA instructions where it has them).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;

struct sha256 {
    sha256();
    ~sha256();
    sha256(const sha256&) = delete;
    sha256& operator=(const sha256&) = delete;

    void add(const uint8_t* data, size_t n);
    // The digest as 64 lower-case hex digits; the state is spent after it.
    std::string hex();

private:
    evp_md_ctx_st* ctx;
};
