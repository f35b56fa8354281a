/*
 * Plays timed bytes into a simulated far end, and runs the customer's program from a prepared list
 * of keys. play_stream moves one time value, t, forward through bytes and pauses and calls far_run
 * after each step, so replies are gathered in the order they fall due. customer_machine puts its
 * printer and, if asked, a line to a bureau host into the global plat, and its destructor takes
 * them out again.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "comm/serial_port.h"
#include "entry/customer.h"
#include "platform/platform.h"
#include "records/program_state.h"
#include "shell/main_program.h"
#include "shell/selection_screen.h"
#include "support/serial_drive.h"

namespace fs = std::filesystem;

std::string play_stream(serial_far_end& f, const uint8_t* data, size_t size, uint64_t& t,
                        uint64_t tail_us, size_t max_out)
{
    std::string out;
    auto keep = [&](const std::string& s) {
        if (out.size() < max_out) out += s.substr(0, max_out - out.size());
    };
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        if (b == stream_escape) {
            // An escape as the last byte has no operand to read, so the stream ends here.
            if (i + 1 == size) break;
            const uint8_t op = data[++i];
            if (op == 0x00) {
                f.dtr(false, t);
                f.dtr(true, t);
                continue;
            }
            if (op != stream_escape) {
                // Squaring gives fine steps for short pauses and a long reach: 3 waits 900 us, 254
                // about 6.45 s.
                t += static_cast<uint64_t>(op) * op * 100;
                keep(far_run(f, t));
                continue;
            }
        }
        f.receive(b, t);
        t += stream_char_us;
        keep(far_run(f, t));
    }
    t += tail_us;
    keep(far_run(f, t));
    return out;
}

void fuzz_fail(const std::string& what)
{
    std::fprintf(stderr, "fuzz oracle failed: %s\n", what.c_str());
    std::abort();
}

void put_file(const sim_machine& m, const std::string& name, const uint8_t* data, size_t size)
{
    const fs::path p = m.path(name);
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

customer_machine::customer_machine(bool with_host)
{
    link_reset();
    plat.printer = &printer;
    if (with_host) {
        host_settings hs;
        hs.spool = m.dir + "/bureau";
        hs.idle_timeout_us = 0;   // the confirmation screen waits for its key
        host = std::make_unique<bureau_host>(hs, &m.clock);
        // On COM1 and COM2: a cust.dat may name either.
        line.connect(1, host.get());
        line.connect(2, host.get());
        plat.serial = &line;
    }
}

customer_machine::~customer_machine()
{
    // The program may have stopped anywhere: close what it left open.
    for (int port = 1; port <= 8; ++port) port_close(port);
    close_customer();
    selection_reset();
    link_reset();
    // plat outlives this machine, whose line and printer are about to be destroyed. The ports are
    // closed first, while plat.serial still points to the line.
    plat.serial = nullptr;
    plat.printer = nullptr;
}

int customer_machine::run(const char* picture_arg, const std::vector<script_key>& keys)
{
    for (const script_key& k : keys) m.key(k.code, k.at_us);
    try {
        return run_slidecast(picture_arg);
    } catch (const sim_stalled&) {
        return -1;
    }
}
