#include "app/built_in_host.h"

#include <cstdlib>

#include "platform/host_line/host_stop.h"

namespace {

built_in_host* current = nullptr;

// std::exit from anywhere in the program (the terminal gone, for one).
void at_exit()
{
    if (current) current->end("slidecast ended during the call");
}

}  // namespace

built_in_host::built_in_host(bureau_host& h, host_port& p, clock_source& c) : host(h), port(p), clock(c)
{
    static bool registered = false;
    if (!registered) {
        std::atexit(at_exit);
        registered = true;
    }
    current = this;
    host_stop_arm();
}

built_in_host::~built_in_host()
{
    host_stop_disarm();
    if (current == this) current = nullptr;
}

void built_in_host::add_fds(std::vector<pollfd>& fds)
{
    port.add_fds(fds);
    if (host_stop_fd() >= 0) fds.push_back({host_stop_fd(), POLLIN, 0});
}

void built_in_host::on_fds(const std::vector<pollfd>& fds)
{
    port.on_fds(fds);
    check();
}

void built_in_host::check()
{
    // A signal during a call waits until here, where the call can be ended.
    if (const int sig = host_stop_pending()) {
        end("slidecast ended during the call (" + host_stop_signal_name(sig) + ")");
        host_stop_die(sig);
    }
    host_stop_busy(host.dialogue.state != host_dialogue::idle);
}

void built_in_host::end(const std::string& why)
{
    host_stop_busy(false);
    host.shutdown(clock.now_us(), why);
}
