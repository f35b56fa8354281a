/*
 * Two implementations of one test interface for port 1: a simulated line with a scripted far end,
 * and a pty behind the termios driver. Each constructor resets the comm state and then installs
 * its serial driver in the global `plat`; each destructor takes the driver out before the members
 * it points to are destroyed. Two rigs must therefore not live at the same time.
 */
#include "support/serial_rig.h"

#include <unistd.h>

#include "comm/serial_port.h"
#include "platform/platform.h"
#include "platform/serial/serial_sim.h"
#include "platform/serial/serial_termios.h"
#include "records/program_state.h"
#include "support/serial_pty.h"
#include "support/sim_machine.h"

namespace {

void reset_comm() { link_reset(); }

struct sim_rig : serial_rig {
    // Declared first because line and far hold on to its clock; members are destroyed in reverse,
    // so the clock goes last.
    sim_machine m;
    sim_serial line{m.clock};
    sim_script far{&m.clock.now};
    sim_rig()
    {
        reset_comm();
        line.connect(1, &far);
        plat.serial = &line;
    }
    ~sim_rig() override
    {
        plat.serial = nullptr;
        reset_comm();
    }
    const char* name() const override { return "sim"; }
    void far_send(const std::string& bytes) override { far.at(m.clock.now).send(bytes); }
    std::string far_heard() override { return far.heard_text(); }
    void settle(uint64_t us) override { plat_sleep_us(us); }
};

struct pty_rig : serial_rig {
    real_clock clock;
    termios_serial driver;
    test_pty pty;
    std::string heard;
    pty_rig()
    {
        reset_comm();
        plat = platform_seams{};
        plat.clock = &clock;
        plat.serial = &driver;
        serial_set_device(1, pty.slave);
    }
    ~pty_rig() override
    {
        plat = platform_seams{};
        serial_devices_reset();
        reset_comm();
    }
    const char* name() const override { return "pty"; }
    void far_send(const std::string& bytes) override
    {
        (void)!write(pty.master, bytes.data(), bytes.size());
    }
    std::string far_heard() override
    {
        // drain() appends, so `heard` grows over the calls and each call returns the whole text so
        // far.
        pty.drain(heard);
        return heard;
    }
    void settle(uint64_t us) override { plat_sleep_us(us); }
};

}  // namespace

std::unique_ptr<serial_rig> make_serial_rig(bool real_pty)
{
    if (real_pty) return std::make_unique<pty_rig>();
    return std::make_unique<sim_rig>();
}
