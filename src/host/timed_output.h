// Characters a far-end model has ready to send, each from a given moment on,
// in order. The line that carries them paces them.
#pragma once
#include <cstdint>
#include <deque>
#include <string_view>

#include "platform/serial/serial_far_end.h"

struct timed_output {
    struct item {
        line_symbol sym;
        uint64_t ready;
    };
    std::deque<item> q;

    void put(uint8_t b, uint64_t ready) { q.push_back({{b, 0}, ready}); }
    void put(std::string_view s, uint64_t ready)
    {
        for (char c : s) put(static_cast<uint8_t>(c), ready);
    }
    // Ahead of everything queued (which must not be ready before `ready`).
    void put_front(std::string_view s, uint64_t ready)
    {
        for (auto c = s.rbegin(); c != s.rend(); ++c) q.push_front({{static_cast<uint8_t>(*c), 0}, ready});
    }
    uint64_t next() const { return q.empty() ? never_us : q.front().ready; }
    line_symbol take()
    {
        const line_symbol s = q.front().sym;
        q.pop_front();
        return s;
    }
    void clear() { q.clear(); }
};
