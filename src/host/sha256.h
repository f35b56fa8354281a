// SHA-256 of a byte stream fed in pieces, for the digests in order.json.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct sha256 {
    uint32_t h[8];
    uint8_t block[64];
    size_t have = 0;       // bytes waiting in block
    uint64_t length = 0;   // bytes fed in all

    sha256();
    void add(const uint8_t* data, size_t n);
    // The digest as 64 lower-case hex digits; the state is spent after it.
    std::string hex();

private:
    void compress(const uint8_t* p);
};
