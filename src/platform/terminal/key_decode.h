// Terminal input bytes to get_key codes: a pure decoder driven by tables of
// the sequences that xterm, VTE, tmux and the Linux console send. Time comes
// from the caller, so a test can replay bytes at exact moments.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/waitable.h"

// How long an Esc waits for the rest of a sequence before it counts as Esc.
constexpr uint64_t key_esc_delay_us = 50000;

struct key_decoder {
    bool utf8 = true;                       // input is UTF-8, else ISO 8859-1
    uint64_t esc_delay_us = key_esc_delay_us;
    uint8_t pending[64];                    // the start of a key not yet complete
    int pending_len = 0;
    uint64_t last_byte_us = 0;              // when the last pending byte came
};

// Back to the state of a fresh decoder (settings kept).
void key_decoder_reset(key_decoder& d);

// Feeds bytes that arrived at now_us; complete keys are appended to out.
// Pending bytes older than the Esc delay are settled first.
void key_decoder_feed(key_decoder& d, const uint8_t* bytes, size_t count, uint64_t now_us,
                      std::vector<int>& out);

// The moment at which the pending bytes settle on their own (a lone Esc
// becomes 27), or never_us when nothing waits for a deadline.
uint64_t key_decoder_deadline(const key_decoder& d);

// Settles pending bytes whose deadline has come by now_us.
void key_decoder_expire(key_decoder& d, uint64_t now_us, std::vector<int>& out);

// Which key presses stand in for the keys that terminals keep for
// themselves; several lines of text for --help.
const char* key_alternatives_text();
