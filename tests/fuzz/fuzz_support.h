// What the fuzz harnesses share: a caller's bytes with time between them,
// played into a far-end model in simulated time, and the customer's program
// run on the simulated machine with a fixed list of keys.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/bureau_host.h"
#include "platform/devices/printer.h"
#include "platform/serial/serial_far_end.h"
#include "platform/serial/serial_sim.h"
#include "support/sim_machine.h"

// A timed byte stream, read from fuzz input. Each byte goes to the far end
// as it is, one character time (10 bits at 2400 bit/s) after the one before;
// 0xFF is an escape, followed by
//   0xFF   the byte 0xFF itself,
//   0x00   the near end closes the port and opens it again (DTR down, up),
//   n      silence for n * n * 100 us (100 us .. 6.5 s).
// A last lone 0xFF is dropped.
constexpr uint8_t stream_escape = 0xFF;
constexpr uint64_t stream_char_us = 4167;

// Plays the stream into f from moment t on, collecting what f sends as soon
// as it is ready, then lets tail_us pass. t ends at the last moment played;
// the return value is everything f sent (at most max_out bytes are kept).
std::string play_stream(serial_far_end& f, const uint8_t* data, size_t size, uint64_t& t,
                        uint64_t tail_us, size_t max_out = 1 << 20);

// Aborts with a message: an oracle of a harness failed.
[[noreturn]] void fuzz_fail(const std::string& what);

// A printer that is always ready and keeps nothing.
struct discard_printer : printer_port {
    size_t bytes = 0;
    bool ready() override { return true; }
    bool write(const char*, size_t n) override
    {
        bytes += n;
        return true;
    }
    bool end_job() override { return true; }
};

// One key of a script and the simulated moment from which it is pressed
// (later keys wait for earlier ones).
struct script_key {
    int code;
    uint64_t at_us = 0;
};

// The customer's program on the simulated machine: its current folder a new
// temporary folder, a printer that keeps nothing, and COM1 and COM2 wired
// to the built-in bureau host (spool "bureau/" in that folder) when
// with_host.
struct customer_machine {
    sim_machine m;
    discard_printer printer;
    sim_serial line{m.clock};
    std::unique_ptr<bureau_host> host;

    explicit customer_machine(bool with_host);
    ~customer_machine();
    customer_machine(const customer_machine&) = delete;
    customer_machine& operator=(const customer_machine&) = delete;

    // Runs slidecast with its picture folder argument and the keys; the exit
    // status, or -1 when it waited for a key past the script.
    int run(const char* picture_arg, const std::vector<script_key>& keys);
};

// Writes bytes to a file of the machine's folder (made with its folders).
void put_file(const sim_machine& m, const std::string& name, const uint8_t* data, size_t size);
