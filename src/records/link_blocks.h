// The parameter blocks of the transmission: the modem command layer's
// framing and answer wait, and the block protocol's control characters,
// attempt budget and block size. Plain records that md_init and pk_init
// fill; the program state keeps which one is current.
#pragma once
#include <cstdint>

struct parm_md {
    const char* prefix;   // sent ahead of every command
    uint16_t prefix_len;
    const char* suffix;   // sent after every command
    uint16_t suffix_len;
    uint16_t answer_wait;   // ticks waited before each read try of md_answer
    uint16_t port;
};

struct parm_pk {
    uint8_t ack;           // 6: a good block
    uint8_t nak;           // 21: send the block again; also the start signal
    uint8_t soh;           // 1: first character of every block
    uint8_t eot;           // 4: after the last block
    uint16_t retries;      // attempt budget: per block, for EOT, per start pass
    uint16_t attempts;     // attempts used so far
    uint16_t delay;        // ticks paused per empty poll and per full-queue retry
    uint16_t block_size;   // data bytes per block
    uint16_t check_type;   // 0: 8-bit arithmetic sum, the only kind
    uint16_t port;
};
