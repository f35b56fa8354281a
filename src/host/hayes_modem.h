// The bureau's modem as the customer's program meets it: Hayes command mode
// (AT commands ended by CR; E echo, V verbose or numeric result codes, Q, X
// result sets, S registers with Sn? and Sn=v, Z reset, D[T|P]number, H hang
// up, O back online) and, once connected, a data mode that hands every
// character to the data side (the host) and puts out what the data side
// sends, until the escape, a hang-up or DTR dropping.
//
// Every number in a command is bounded by what it sets (E, V, Q, H, O 0-1,
// X 0-4, Z 0, S registers 0-31, their values 0-255): a number past that,
// however many digits it has, answers ERROR, as does a command line longer
// than the modem holds.
//
// The escape: after a guard time of silence, "+++" (or "AT+++", as a
// program that frames every command with AT and CR sends it), an optional
// CR, and the guard time of silence again.
//
// Manual dialling: when a set-up command line leaves no dial or hang-up
// behind it and nothing more comes for manual_us, the call connects as if
// the user had dialled by hand.
//
// A byte-stream state machine driven by time (a serial_far_end); its data
// side is another serial_far_end, which it tells dtr(true) when a call
// connects and dtr(false) when the call ends.
//
// A dialer, when set, answers the dials instead of the ring time: a modem
// whose calls go over a network hands it each dial (a manual one with an
// empty number) and connects when it reports back with dial_done.
#pragma once
#include <cstdint>
#include <string>

#include "host/timed_output.h"
#include "platform/serial/serial_far_end.h"

struct hayes_settings {
    unsigned line_bps = 2400;           // the fastest the modem connects at
    uint64_t ring_us = 2000000;         // from the dial command to the connect result
    uint64_t reply_us = 20000;          // from a command's CR to its result
    uint64_t guard_us = 1000000;        // silence before and after +++ for the escape
    uint64_t manual_us = 0;             // connect this long after set-up without a dial (0: never)
    // Faults for tests: the result of dialling instead of a connection (for
    // example 7 BUSY, 8 NO ANSWER, 3 NO CARRIER); 0 connects.
    int dial_result = 0;
};

// Who answers a modem's dials (see above).
struct hayes_dialer {
    virtual ~hayes_dialer() = default;
    // The modem dialled; it waits for dial_done.
    virtual void dial(const std::string& number, uint64_t at_us) = 0;
    // The modem gave the dial up (a character typed, H, Z, DTR dropped).
    virtual void dial_abandoned(uint64_t at_us) = 0;
};

struct hayes_modem : serial_far_end {
    enum mode_t { command, dialing, online };

    hayes_settings set;
    serial_far_end* data_side = nullptr;
    hayes_dialer* dialer = nullptr;     // null: a dial connects after ring_us
    // What happened, for tests and the host's log.
    mode_t mode = command;
    bool call_up = false;              // connected (online, or escaped to commands)
    std::string last_command;          // the text after AT of the last command
    std::string dialled;               // the number of the last dial command
    unsigned connects = 0, hangups = 0, escapes = 0, manual_connects = 0;

    hayes_modem() { reset(); }
    explicit hayes_modem(const hayes_settings& s, serial_far_end* data = nullptr)
        : set(s), data_side(data) { reset(); }

    // Connect result code for the current speeds (1, 5 or 10; 1 with X0).
    int connect_code() const;
    unsigned connect_bps() const;
    // The carrier is lost (the far modem hung up): NO CARRIER, and the data
    // side hears that the call ended.
    void lose_carrier(uint64_t at_us);
    // The dialer's answer to the dial in progress: 0 connects, any other
    // value is the result code given instead (3 NO CARRIER, 7 BUSY ...).
    void dial_done(int code, uint64_t at_us);

    void dtr(bool on, uint64_t at_us) override;
    void speed(unsigned bps, uint64_t at_us) override;
    void receive(uint8_t byte, uint64_t at_us) override;
    void receive_run(const uint8_t* bytes, size_t n, uint64_t at_us) override;
    uint64_t next_output_us() override;
    line_symbol take_output(uint64_t now_us) override;
    uint64_t next_event_us() override;
    void advance(uint64_t now_us) override;

private:
    // Command state, put back by Z.
    bool echo = true, verbose = true, quiet = false;
    int xlevel = 4;
    uint8_t s_reg[32] = {};
    unsigned dte_bps = 9600;
    // Command line being typed: the text after AT, up to max_command_len
    // characters (a longer line is answered ERROR).
    static constexpr size_t max_command_len = 60;
    std::string line;
    bool line_overflow = false;
    bool have_a = false, in_line = false;
    timed_output out;
    uint64_t ring_at = never_us;
    uint64_t manual_at = never_us;
    // Escape detection in data mode.
    std::string esc;                    // characters since the last guard silence
    bool esc_dead = true;               // those characters cannot make an escape
    uint64_t last_data_at = never_us;   // the last character in data mode
    uint64_t plus_done_at = never_us;   // when the escape's last character came

    void reset();
    void result(int code, uint64_t t);
    void info(const std::string& text, uint64_t t);
    void execute(const std::string& cmd, uint64_t t);
    void hang_up(uint64_t t);
    void go_online(uint64_t t);
};
