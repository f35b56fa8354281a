// Runs a far end (the bureau host) on a real line: the master side of a pty
// whose slave a serial driver has opened, or a tty device. Both directions
// are paced at the line's speed, one character each 10 bit times (start,
// 8 data bits, stop): characters from the line are taken at that rate (what
// has not been taken yet stays in the device, where the caller's flush can
// still drop it, as with a UART) and handed to the far end at the moment
// each would have fully arrived; the far end's characters are written one
// by one at that rate.
//
// On a pty the caller's DTR is whether the slave is open: its last close
// shows as a hang-up of the master. While nobody has it open the master is
// left out of poll() (a hang-up would wake every poll); an inotify watch on
// the slave's path tells when it is opened, so that an idle port sleeps
// until then (should the watch fail, the master is looked at ten times a
// second). On a tty the caller's DTR is taken as always up, or read from
// DSR when asked.
//
// A waitable: it adds its descriptor and a timer to the sleeps of
// plat_wait (the built-in host of slidecast) or of host_serve
// (slidecast-host), and does what is due whenever the sleep ends.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/serial/serial_far_end.h"
#include "platform/waitable.h"

struct host_port : waitable {
    enum kind_t { pty_master, tty };

    // The far end and the clock must outlive the port; line_bps tells the
    // speed to pace at, asked for each character (0: not paced, each
    // character goes as soon as it is there). The port does not own fd.
    host_port(int fd, kind_t kind, serial_far_end& far, clock_source& clock,
              std::function<unsigned()> line_bps, bool watch_dsr = false);
    ~host_port() override;
    host_port(const host_port&) = delete;
    host_port& operator=(const host_port&) = delete;

    void add_fds(std::vector<pollfd>& fds) override;
    void on_fds(const std::vector<pollfd>& fds) override;
    // Does what is due now and sets the timer for what comes next.
    void service();

    bool near_open() const { return near_up; }   // the caller's DTR
    bool gone() const { return is_gone; }        // the tty went away
    uint64_t bytes_in = 0, bytes_out = 0;        // characters carried each way
    // When the port's timer next wakes it (never_us: not armed).
    uint64_t timer_due() const { return wake_at; }

private:
    struct pending {
        uint8_t byte;
        uint64_t at;
    };
    int fd;
    kind_t kind;
    serial_far_end& far;
    clock_source& clock;
    std::function<unsigned()> line_bps;
    bool watch_dsr;
    int timer = -1;
    int opened = -1;                    // inotify: the slave was opened
    bool near_up = false;
    bool is_gone = false;
    bool stuck = false;                 // the far end's event did not move on
    uint64_t next_check = 0;            // the next look at the caller's DTR
    uint64_t wake_at = never_us;        // what the timer is set for
    unsigned told_bps = 0;
    std::deque<pending> in;             // taken from the line, not yet arrived
    uint64_t in_free_at = 0;
    uint64_t out_free_at = 0;
    bool readable = true;               // the line may have characters to take
    bool held = false;                  // a character the device would not take yet
    uint8_t held_byte = 0;

    uint64_t char_us() const;
    void run(uint64_t now);
    void look_at_line(uint64_t now);
    void take_from_line(uint64_t now);
    void near_down(uint64_t now);
    bool write_byte(uint8_t b);
    void set_timer(uint64_t now);
    void tell_speed(uint64_t now);
};

// Opens a tty device for the host: raw, 8 data bits, no parity, no flow
// control, modem lines ignored, at the speed given. -1 with a reason.
int host_tty_open(const std::string& path, unsigned bps, std::string& error);
void host_tty_close(int fd);

// Serves the parties (ports, listeners, as one waitable) until SIGINT,
// SIGTERM or SIGHUP comes, or stop() (asked after every wake-up) says so:
// sleeps until a descriptor of theirs is ready or the first of their
// next_event_us moments has come, then lets them act (on_fds, then advance
// with the clock's time). Returns the signal's number, or 0.
int host_serve(waitable& parties, clock_source& clock, const std::function<bool()>& stop);

// Holds SIGINT, SIGTERM and SIGHUP back from now on, outside host_serve and
// host_wait_signal (which take them): one that comes between two waits, or
// before the first (after the program said it was ready), waits for the next.
void host_hold_signals();

// Waits for SIGINT, SIGTERM or SIGHUP, for a program that serves no line
// (the inbox alone). Returns the signal's number.
int host_wait_signal();
