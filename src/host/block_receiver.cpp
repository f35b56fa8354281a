/*
 * Collects a file in 132-byte frames and answers through a timed output queue. Bytes fill frame
 * until end_of_block can check it and choose the answer; keep then passes the 128 data bytes to
 * store or data. What depends on time is done in advance: start NAKs, blocks broken off and held
 * ACKs. receive takes bytes only after start, and ignores them again once the file is done or
 * failed.
 */
#include "host/block_receiver.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint8_t soh = 1, eot = 4, ack = 6, nak = 21, can = 24;
}

void block_receiver::start(uint64_t t)
{
    data.clear();
    received = 0;
    store_failed = false;
    blocks = naks_sent = eots = 0;
    have = 0;
    expected = 1;
    errors_in_row = 0;
    start_naks = 0;
    faulted = 0;
    acks_held = 0;
    cut_off = false;
    out.clear();
    state = starting;
    next_nak_at = set.streaming ? never_us : t + set.start_delay_us;
}

void block_receiver::commit(uint64_t t)
{
    if (acks_held == 0) return;
    const unsigned n = acks_held;
    // Cleared first, because answer and cancel both call commit while ACKs are held and would come
    // back here.
    acks_held = 0;
    if (flush && !flush()) {
        store_failed = true;
        cancel(t);
        return;
    }
    for (unsigned i = 0; i < n; ++i) answer(ack, t);
}

void block_receiver::cancel(uint64_t t)
{
    if (state == failed) return;
    // Blocks kept before the cause are acknowledged first, unless it was
    // the keeping that failed.
    if (acks_held && !store_failed) {
        commit(t);
        // A failed flush has already cancelled from inside commit; going on would send a second
        // pair of CANs.
        if (state == failed) return;
    }
    acks_held = 0;
    out.put(can, t);
    out.put(can, t);
    state = failed;
    next_nak_at = never_us;
}

bool block_receiver::keep(const uint8_t* p, size_t n)
{
    if (store) {
        if (!store(p, n)) return false;
    } else {
        data.insert(data.end(), p, p + n);
    }
    received += n;
    return true;
}

void block_receiver::dtr(bool on, uint64_t at_us)
{
    if (on && set.start_on_dtr) start(at_us);
    if (!on && (state == starting || state == receiving)) {
        state = failed;
        next_nak_at = never_us;
    }
}

void block_receiver::answer(uint8_t b, uint64_t t)
{
    // Whatever is said comes after the ACKs still held.
    if (acks_held) commit(t);
    if (state == failed && b != can) return;
    if (b == nak) ++naks_sent;
    out.put(b, t + set.answer_delay_us);
}

uint64_t block_receiver::next_event_us()
{
    uint64_t t = never_us;
    if (state == starting) t = next_nak_at;
    if (state == receiving && have > 0 && !set.streaming) t = last_byte_at + set.block_timeout_us;
    // Held ACKs go out once the blocks that came together are stored.
    if (acks_held) t = std::min(t, last_byte_at);
    return t;
}

void block_receiver::advance(uint64_t now_us)
{
    if (state == starting && now_us >= next_nak_at) {
        // By default 40 NAKs go out 3 s apart, the last 117 s after the first, and the start is
        // given up at 120 s.
        if (start_naks >= set.start_limit) {
            state = failed;
            next_nak_at = never_us;
            return;
        }
        ++start_naks;
        answer(nak, next_nak_at);
        next_nak_at += set.start_interval_us;
    }
    if (acks_held) commit(now_us);
    if (state == receiving && have > 0 && !set.streaming &&
        now_us >= last_byte_at + set.block_timeout_us) {
        // A block broken off: drop it and ask again.
        have = 0;
        answer(nak, now_us);
    }
}

void block_receiver::receive(uint8_t byte, uint64_t at_us)
{
    if (state != starting && state != receiving) return;
    if (have == 0) {
        if (byte == soh) {
            state = receiving;
            next_nak_at = never_us;
            frame[have++] = byte;
            last_byte_at = at_us;
        } else if (byte == eot && (state == receiving || start_naks > 0 || set.streaming)) {
            // While starting, an EOT counts only after a NAK has asked for the file, or when
            // streaming; before that it is noise.
            ++eots;
            // Held blocks must be flushed before finish ends the file.
            if (acks_held) commit(at_us);
            if (state == failed) return;
            if (eots <= set.eot_naks) {
                answer(nak, at_us);
            } else if (finish && !finish()) {
                store_failed = true;
                cancel(at_us);
            } else {
                answer(ack, at_us);
                state = done;
            }
        }
        // Anything else between blocks is noise.
        return;
    }
    frame[have++] = byte;
    last_byte_at = at_us;
    if (have == sizeof frame) end_of_block(at_us);
}

size_t block_receiver::receive_some(const uint8_t* bytes, size_t n, uint64_t at_us)
{
    if (have == 0) {
        state = receiving;
        next_nak_at = never_us;
    }
    // With 100 bytes held and 500 offered, 32 are taken and the caller keeps the rest for the next
    // block.
    const size_t k = std::min(n, sizeof frame - have);
    std::memcpy(frame + have, bytes, k);
    have += k;
    last_byte_at = at_us;
    if (have == sizeof frame) end_of_block(at_us);
    return k;
}

void block_receiver::end_of_block(uint64_t t)
{
    have = 0;
    const uint8_t num = frame[1];
    unsigned sum = 0;
    for (int i = 3; i < 131; ++i) sum += frame[i];
    // The number and its complement add up to 255, as 5 and 250 do; the sum covers the 128 data
    // bytes only.
    const bool good = static_cast<uint8_t>(num + frame[2]) == 0xFF && (sum & 0xFF) == frame[131];
    if (set.silent_after >= 0 && blocks >= static_cast<unsigned>(set.silent_after)) return;
    if (!good) {
        if (++errors_in_row >= set.error_limit) return cancel(t);
        answer(nak, t);
        return;
    }
    errors_in_row = 0;
    // The cast makes the wrap work: after block 255 expected is 0, and a repeated 255 still
    // matches. Before the first block, number 0 would look like a repeat, hence the test on
    // blocks.
    if (num == static_cast<uint8_t>(expected - 1) && blocks > 0) {
        answer(ack, t);   // the sender missed our ACK and sent it again
        return;
    }
    if (num != expected) {
        // Out of step: cannot be repaired.
        return cancel(t);
    }
    // Counts on past 255, unlike the number byte in the frame.
    const unsigned number = blocks + 1;
    auto f = set.nak_block.find(number);
    if (f != set.nak_block.end() && f->second > 0) {
        --f->second;
        answer(nak, t);
        return;
    }
    // faulted lets the repeat through: with nak_every 3, blocks 3, 6 and 9 are each refused once.
    if (set.nak_every && number % set.nak_every == 0 && faulted != number) {
        faulted = number;
        answer(nak, t);
        return;
    }
    // With max_bytes 1000, seven blocks make 896 bytes, and the eighth keeps 104 before the
    // cancel.
    if (received + 128 > set.max_bytes) {
        // Keep what fits, then refuse the rest.
        if (!keep(frame + 3, static_cast<size_t>(set.max_bytes - received))) store_failed = true;
        else cut_off = true;
        return cancel(t);
    }
    // Only a block that is kept is acknowledged.
    if (!keep(frame + 3, 128)) {
        store_failed = true;
        return cancel(t);
    }
    ++blocks;
    ++expected;
    if (set.streaming) ++acks_held;
    else answer(ack, t);
}
