// The bureau's block receiver: takes one file as numbered 128-byte blocks
// with an 8-bit sum, asking for it with NAK, acknowledging each good block
// with ACK and a repeated one again, asking again with NAK for a damaged or
// broken-off one, and ending at EOT. With a store set, each good block goes
// there before it is acknowledged: a block the store refuses, or an end it
// refuses, is answered CAN CAN and the file fails. A byte-stream state machine driven by
// time (a serial_far_end), so that the simulated line, a pty or the host
// dialogue can drive it.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "host/timed_output.h"
#include "platform/serial/serial_far_end.h"

struct block_receiver_settings {
    bool start_on_dtr = true;             // start when the near end opens the line
    uint64_t start_delay_us = 0;          // from the start to the first NAK
    uint64_t start_interval_us = 3000000; // NAK again while no block has begun
    unsigned start_limit = 40;            // NAKs before giving up on the start
    uint64_t block_timeout_us = 1000000;  // silence inside a block: drop it, NAK
    uint64_t answer_delay_us = 0;         // from a block's last byte to the answer
    unsigned error_limit = 10;            // damaged blocks in a row before giving up
    size_t max_bytes = 64u << 20;         // a file is cut off here: CAN, and the rest is refused
    // A streaming call: no start NAK is sent (the first block or EOT may
    // come at once), a pause inside a block is only the network's, and the
    // ACKs of good blocks are held until commit() has seen them stored.
    bool streaming = false;
    // Faults for tests.
    std::map<unsigned, unsigned> nak_block;   // block number -> times to NAK it first
    unsigned eot_naks = 0;                    // NAK the first EOTs
    int silent_after = -1;                    // stop answering after that many blocks
    unsigned nak_every = 0;                   // NAK every nth new block once
};

struct block_receiver : serial_far_end {
    enum state_t { idle, starting, receiving, done, failed };

    block_receiver_settings set;
    // Where the data of each new good block goes (false: it could not be
    // kept), and what ends the file at EOT (false: it could not be kept).
    std::function<bool(const uint8_t*, size_t)> store;
    std::function<bool()> finish;
    // Streaming: what makes the stored blocks durable before their ACKs go
    // (false: they could not be written).
    std::function<bool()> flush;
    // What has arrived: without a store, the blocks acknowledged, with their
    // zero padding.
    std::vector<uint8_t> data;
    uint64_t received = 0;        // bytes acknowledged
    bool store_failed = false;    // the store or the end refused: cancelled
    unsigned blocks = 0;
    unsigned naks_sent = 0;
    unsigned eots = 0;
    state_t state = idle;
    bool cut_off = false;         // the file reached max_bytes (exactly that much was kept)

    block_receiver() = default;
    explicit block_receiver(const block_receiver_settings& s) : set(s) {}

    // Begin a new file at t (the data so far is dropped).
    void start(uint64_t t);
    bool complete() const { return state == done; }
    // No block is being collected (what comes next is not part of one).
    bool between_blocks() const { return have == 0; }
    // Streaming: ACKs held for blocks kept but not yet flushed.
    unsigned held() const { return acks_held; }
    // Streaming: flushes what was kept, then answers the blocks held with
    // their ACKs, or, when the flush fails, with CAN CAN (the file fails).
    void commit(uint64_t t);

    void dtr(bool on, uint64_t at_us) override;
    void receive(uint8_t byte, uint64_t at_us) override;
    // A run of bytes beginning with `first` would go into a block: one under
    // way, or a new one (SOH) while the file is open.
    bool takes_run(uint8_t first) const
    {
        return (state == starting || state == receiving) && (have > 0 || first == 1);
    }
    // Takes bytes of the run up to the end of that block (at least one),
    // as receive would one by one; returns how many.
    size_t receive_some(const uint8_t* bytes, size_t n, uint64_t at_us);
    uint64_t next_output_us() override { return out.next(); }
    line_symbol take_output(uint64_t) override { return out.take(); }
    uint64_t next_event_us() override;
    void advance(uint64_t now_us) override;

private:
    timed_output out;
    uint8_t frame[132];
    size_t have = 0;              // bytes of the block being collected
    uint64_t last_byte_at = 0;
    uint64_t next_nak_at = never_us;
    unsigned start_naks = 0;
    unsigned errors_in_row = 0;
    uint8_t expected = 1;         // number byte of the next new block
    unsigned faulted = 0;         // the last block number NAKed by nak_every
    unsigned acks_held = 0;
    void answer(uint8_t b, uint64_t t);
    void cancel(uint64_t t);
    bool keep(const uint8_t* p, size_t n);
    void end_of_block(uint64_t t);
};
