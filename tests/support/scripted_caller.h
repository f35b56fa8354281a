// A customer's end of a call as a byte-stream state machine (a
// serial_far_end), for a host that answers with no modem in between: from
// the moment the call is up it sends the logon, then each file as the
// program does (its 12-byte name, the blocks when the host asks with NAK,
// each resent on NAK, EOT), "DONEDONEDONE" and a NUL, and reads the closing
// answer. Faults: a wrong logon, the bytes spread out in time, silence after
// a number of blocks, the call ended midway.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/timed_output.h"
#include "platform/serial/serial_far_end.h"

struct scripted_caller : serial_far_end {
    struct file {
        std::string name;   // up to 12 characters, filled with NULs
        std::string data;
    };
    std::vector<file> files;
    std::string logon;                    // empty: the shared logon text
    uint64_t logon_after_us = 2100000;    // from the connection to the logon
    uint64_t byte_gap_us = 0;             // between two bytes the caller sends
    int stop_after_blocks = -1;           // fall silent once that many blocks were acknowledged
    uint64_t hang_up_after_us = 500000;   // from the closing answer to the hang-up
    bool hang_up_when_silent = false;     // hang up (instead of staying silent) at stop_after_blocks

    // What happened.
    bool up = false;                      // the call is up
    bool ended = false;                   // it ended, by either side
    std::string heard;                    // everything the host sent
    std::string logon_reply;              // the host's 12 characters after the logon
    std::string answer;                   // the closing answer (7 characters)
    unsigned blocks_acked = 0;

    // Three files the host takes as a whole order: order.dat for one picture
    // line, ordrtofc.new with its header and one record, and the picture.
    static std::vector<file> order(const std::string& picture_name, const std::string& picture);

    // True once the caller wants the connection closed (for a network
    // double's hangs_up).
    bool hangs_up(uint64_t now_us) const { return up && !ended && now_us >= hang_up_at; }

    void dtr(bool on, uint64_t at_us) override;
    void receive(uint8_t byte, uint64_t at_us) override;
    uint64_t next_output_us() override { return out.next(); }
    line_symbol take_output(uint64_t) override { return out.take(); }
    uint64_t next_event_us() override;
    void advance(uint64_t now_us) override;

private:
    enum step_t { waiting_logon, naming, in_block, ending_file, closing, done, silent };
    step_t step = waiting_logon;
    timed_output out;
    uint64_t last_out = 0;
    bool sent_any = false;
    uint64_t logon_at = never_us;
    uint64_t hang_up_at = never_us;
    size_t file_at = 0, block_at = 0;

    void send(const std::string& s, uint64_t t);
    void next_file(uint64_t t);
    void send_block(uint64_t t);
};
