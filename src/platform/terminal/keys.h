// The keys seam: key presses as get_key codes (character 1-255, or 256 plus
// the BIOS scan code of an extended key).
#pragma once
#include <cstdint>
#include <deque>

#include "platform/waitable.h"

namespace key {
constexpr int ctrl_c = 3, ctrl_d = 4, ctrl_e = 5, backspace = 8, tab = 9, enter = 13, ctrl_s = 19,
              ctrl_x = 24, esc = 27, space = 32;
constexpr int shift_tab = 271;
constexpr int f1 = 315, f2 = 316, f3 = 317, f4 = 318, f5 = 319, f6 = 320, f7 = 321,
              f8 = 322, f9 = 323, f10 = 324;
constexpr int home = 327, up = 328, pgup = 329, left = 331, right = 333, end = 335,
              down = 336, pgdn = 337, ins = 338, del = 339;
constexpr int alt_f1 = 360;
}  // namespace key

struct key_source : waitable {
    virtual bool key_waiting() = 0;   // a key can be taken now
    virtual int take_key() = 0;       // only after key_waiting() returned true
};

// Keys scripted by a test, each available from a moment of simulated time on.
struct scripted_keys : key_source {
    struct entry {
        int code;
        uint64_t at_us;
    };
    std::deque<entry> queue;
    const uint64_t* now = nullptr;    // the simulated clock's time

    void push(int code, uint64_t at_us = 0) { queue.push_back({code, at_us}); }
    void text(const char* s, uint64_t at_us = 0);
    bool key_waiting() override;
    int take_key() override;
    uint64_t next_event_us() override;
};
