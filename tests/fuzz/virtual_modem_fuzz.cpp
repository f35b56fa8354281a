// The virtual modem of a network port, between a caller that writes and
// reads at will and a bureau that sends, waits and closes, in simulated
// time. The input is a list of steps (below); after the last one time goes
// on. Whatever the order of the bureau's last bytes, its close and the
// caller's writes and commands, once the bureau has closed the call is down
// within a second (NO CARRIER given, the connection let go), as a modem
// ends a call whose carrier has gone.
//
// Steps, a byte each (and its operands):
//   0x00-0x3F  the caller writes the next n+1 input bytes (at once)
//   0x40-0x7F  the bureau sends the next (b & 0x3F)+1 input bytes
//   0x80-0xBF  time passes: (b & 0x3F)^2 * 1 ms
//   0xC0       the bureau closes its end
//   0xC1       the caller stops reading / reads again (what it has not read waits)
//   0xC2       the caller drops DTR and raises it again (a new call: dial again)
//   0xC3-0xFF  the caller dials ("ATDT1\r")
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "app/virtual_modem.h"
#include "fuzz_support.h"
#include "platform/net/net_sim.h"

namespace {

constexpr uint64_t ms = 1000;

// The bureau: bytes put out from given moments, and a close that its
// site's hangs_up reports.
struct fuzz_bureau : serial_far_end {
    std::deque<std::pair<uint8_t, uint64_t>> out;
    uint64_t close_at = never_us;
    bool up = false;
    void dtr(bool on, uint64_t) override { up = on; }
    void receive(uint8_t, uint64_t) override {}
    uint64_t next_output_us() override { return up && !out.empty() ? out.front().second : never_us; }
    line_symbol take_output(uint64_t) override
    {
        const uint8_t b = out.front().first;
        out.pop_front();
        return {b, 0};
    }
    uint64_t next_event_us() override { return up ? close_at : never_us; }
};

struct rig {
    sim_clock clock;
    sim_net net;
    fuzz_bureau bureau;
    virtual_modem vm;
    bool reading = true;
    std::string heard;          // what the caller read
    uint64_t closed_at = never_us;

    static virtual_modem_settings settings()
    {
        virtual_modem_settings s;
        s.target = {"bureau.example", 2300, false};
        s.connect_timeout_us = 2000 * ms;
        s.manual_us = 0;
        return s;
    }

    rig() : vm(settings(), net)
    {
        sim_net_site site;
        site.peer = &bureau;
        site.delay_us = 5 * ms;
        site.hangs_up = [this](uint64_t now) { return now >= bureau.close_at; };
        net.site("bureau.example", 2300, site);
        vm.speed(2400, 0);
        vm.dtr(true, 0);
    }

    // Everything due by now, as the driver and the descriptors' wake-ups
    // would do it: the modem's own moments, the connection's news, and what
    // the caller reads.
    void settle(uint64_t now)
    {
        for (int guard = 0; guard < 100000; ++guard) {
            bool moved = false;
            if (vm.next_event_us() <= now) {
                vm.advance(now);
                moved = true;
            }
            if (bureau.close_at <= now && closed_at == never_us && vm.connection()) {
                // The close shows on the connection's descriptor at once.
                closed_at = now;
                vm.advance(now);
                moved = true;
            }
            while (reading && vm.next_output_us() <= now) {
                heard += static_cast<char>(vm.take_output(now).byte);
                moved = true;
            }
            if (!moved) return;
        }
        fuzz_fail("the modem keeps asking for the same moment");
    }

    void step_to(uint64_t t)
    {
        while (clock.now < t) {
            // The next moment something happens (what is due now has been
            // done by settle, or waits for the caller to read).
            uint64_t next = t;
            for (uint64_t e : {vm.next_event_us(), reading ? vm.next_output_us() : never_us, bureau.close_at})
                if (e > clock.now && e < next) next = e;
            clock.now = next;
            settle(clock.now);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rig r;
    auto write = [&r](const std::string& s) {
        r.vm.receive_run(reinterpret_cast<const uint8_t*>(s.data()), s.size(), r.clock.now);
        r.settle(r.clock.now);
    };
    write("ATZ\rATDT1\r");
    for (size_t i = 0; i < size;) {
        const uint8_t op = data[i++];
        if (op < 0x40) {
            const size_t n = std::min<size_t>(op + 1u, size - i);
            write(std::string(reinterpret_cast<const char*>(data + i), n));
            i += n;
        } else if (op < 0x80) {
            const size_t n = std::min<size_t>((op & 0x3F) + 1u, size - i);
            for (size_t k = 0; k < n; ++k) r.bureau.out.push_back({data[i + k], r.clock.now});
            i += n;
            r.settle(r.clock.now);
        } else if (op < 0xC0) {
            const uint64_t span = static_cast<uint64_t>(op & 0x3F) * (op & 0x3F) * ms;
            r.step_to(r.clock.now + span);
        } else if (op == 0xC0) {
            if (r.bureau.close_at == never_us) r.bureau.close_at = r.clock.now;
            r.settle(r.clock.now);
        } else if (op == 0xC1) {
            r.reading = !r.reading;
            r.settle(r.clock.now);
        } else if (op == 0xC2) {
            r.vm.dtr(false, r.clock.now);
            r.vm.dtr(true, r.clock.now);
            r.bureau.close_at = never_us;
            r.closed_at = never_us;
            r.settle(r.clock.now);
        } else {
            write("ATDT1\r");
        }
        // A closed bureau's call is down within a second, once the caller
        // reads what came before the close.
        if (r.closed_at != never_us && r.reading && r.clock.now >= r.closed_at + 1000 * ms &&
            r.vm.modem.call_up)
            fuzz_fail("the call is still up a second after the bureau closed");
    }
    r.reading = true;
    r.settle(r.clock.now);
    const uint64_t end = r.clock.now + 1500 * ms;
    r.step_to(end);
    if (r.closed_at != never_us && r.vm.modem.call_up)
        fuzz_fail("the call is still up after the bureau closed");
    if (r.closed_at != never_us && r.vm.connection() && r.vm.connection()->state() == net_state::open)
        fuzz_fail("the connection is kept open after the bureau closed");
    return 0;
}
