// The bureau host behind a real Hayes modem on the bureau's serial port: it
// drives the modem to answer calls and runs the host dialogue over each.
//
//   set-up     the set-up command (default "ATZ") and then "ATE0V0S0=0"
//              (no echo, numeric results, no answering by the modem
//              itself), each answered OK ("0"); a modem that answers ERROR
//              or nothing is said, hung up and set up again after a while.
//              At the start the modem is hung up first where DTR can do it.
//   waiting    for RING ("2"); then ATA.
//   answering  the CONNECT result gives the speed ("1" 300, "5" 1200, "10"
//              2400, and the others of the extended set, or in words
//              "CONNECT 2400"); the dialogue then runs at that speed. Any
//              other result, or none within answer_us, hangs up.
//   online     the dialogue, from the logon on. The call ends when the
//              carrier drops, when the dialogue hangs up (its idle time-out,
//              its bounds), or when the host stops.
//   hanging up DTR dropped for a second (a modem set to hang up on DTR
//              does so); if the carrier stays, or cannot be told, the
//              escape ("+++" between guard times of silence) and "ATH".
//              Then the set-up again, before the next call.
//
// Carrier: DCD, looked at ten times a second during a call, once it has
// been seen up in the call (a port that does not wire DCD never shows it).
// Where it cannot be told (a device without modem lines), the modem's own
// report of the loss stands for it: NO CARRIER ("3" and CR, or in words)
// after a second of silence from the line, as a modem sends it once the
// carrier is gone. Data does not end a call that way: blocks come without
// such pauses, and their bytes begin with SOH.
//
// A far end of the serial line to the modem (a serial_far_end), which
// host_port drives on the tty at the speed line_bps() gives.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/host_dialogue.h"
#include "host/timed_output.h"
#include "platform/clock/clock.h"
#include "platform/host_line/modem_lines.h"

struct answer_settings {
    std::string init = "ATZ";                 // the set-up command, before ATE0V0S0=0
    uint64_t reply_us = 5000000;              // a command's result within this
    uint64_t retry_us = 30000000;             // a set-up that failed: again after this
    uint64_t answer_us = 60000000;            // from ATA to the CONNECT result
    uint64_t carrier_look_us = 100000;        // DCD looked at this often during a call
    uint64_t dtr_drop_us = 1000000;           // DTR held down to hang up
    uint64_t settle_us = 500000;              // then, before the carrier is looked at
    uint64_t guard_us = 1100000;              // silence before and after "+++"
    uint64_t no_carrier_quiet_us = 1000000;   // silence before a NO CARRIER that ends a call
};

struct answering_host : serial_far_end {
    enum phase_t { setting_up, resting, waiting, answering, online, hanging_up };

    host_dialogue dialogue;
    // Lines for the operator about the modem (the dialogue has its own).
    std::function<void(const std::string&)> note;

    // What happened.
    phase_t phase = resting;
    unsigned rings = 0, answers = 0;
    unsigned connect_bps = 0;                 // of the call up, or the last one
    std::vector<std::string> sent;            // every command sent, without its CR

    // The lines must outlive the host.
    answering_host(const host_settings& hs, const answer_settings& as, modem_lines& lines,
                   clock_source* wall = nullptr);
    answering_host(const answering_host&) = delete;
    answering_host& operator=(const answering_host&) = delete;

    // The speed to pace the line at: the connection's during a call (no more
    // than the port's), else the port's.
    unsigned line_bps() const;
    // Ends a call in progress (the host is stopping) and drops DTR.
    void shutdown(uint64_t at_us, const std::string& why = "the host was stopped");

    void dtr(bool on, uint64_t at_us) override;
    void speed(unsigned bps, uint64_t at_us) override { port_bps = bps; (void)at_us; }
    void receive(uint8_t byte, uint64_t at_us) override;
    uint64_t next_output_us() override;
    line_symbol take_output(uint64_t now_us) override;
    uint64_t next_event_us() override;
    void advance(uint64_t now_us) override;

private:
    enum hang_step { dtr_down, settling, guard_before, guard_after, hung_up };
    answer_settings set;
    modem_lines& lines;
    unsigned port_bps = 2400;
    timed_output out;                         // commands to the modem
    std::string line;                         // the result line being read
    std::string command;                      // the command waiting for its result
    size_t setup_step = 0;
    uint64_t deadline = never_us;             // the result, the CONNECT, the retry
    hang_step hstep = hung_up;
    uint64_t step_at = never_us;              // the next step of a hang-up
    uint64_t next_look = never_us;            // the next look at DCD
    bool carrier_seen = false;                // DCD was up in this call
    uint64_t last_rx = 0;                     // online: the last byte from the line
    std::string after_quiet;                  // online: what came since the last silence

    void say(const std::string& text);
    void send(const std::string& cmd, uint64_t t);
    void start_setup(uint64_t t);
    void next_setup(uint64_t t);
    void on_result(const std::string& r, uint64_t t);
    void go_online(unsigned bps, uint64_t t);
    void end_call(uint64_t t, const std::string& why);
    void hang_up(uint64_t t);
    void hang_step_due(uint64_t t);
};

// The speed of a CONNECT result (numeric or in words); 0 when the result is
// not a connection.
unsigned connect_result_bps(const std::string& result);
