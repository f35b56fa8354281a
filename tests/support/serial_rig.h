// Port 1 of a machine with a far end that the test drives: either the
// simulated line in simulated time (on a sim_machine) or a real pty with the
// termios driver and the real clock. The same test body runs on both.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

struct serial_rig {
    virtual ~serial_rig() = default;
    virtual const char* name() const = 0;
    // The far end puts characters on the line now.
    virtual void far_send(const std::string& bytes) = 0;
    // Everything that has reached the far end so far.
    virtual std::string far_heard() = 0;
    // Lets time pass (simulated or real), so that characters in flight arrive.
    virtual void settle(uint64_t us = 50000) = 0;
};

// Both reset the comm modules' state (port memory, current parameter blocks)
// when made and when destroyed.
std::unique_ptr<serial_rig> make_serial_rig(bool real_pty);
