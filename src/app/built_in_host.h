// The bureau host inside slidecast (--comN host): its line served during the
// program's waits, and a call that is up when the program ends, by a signal
// or any other way, ended as slidecast-host ends one when it stops: the
// call's order kept as incomplete, with its log line.
#pragma once
#include <string>
#include <vector>

#include "host/bureau_host.h"
#include "platform/clock/clock.h"
#include "platform/host_line/host_port.h"
#include "platform/waitable.h"

struct built_in_host : waitable {
    // The host, its line and the clock must outlive this. Arms the signals
    // (before the terminal takes them) and the exit hook.
    built_in_host(bureau_host& host, host_port& port, clock_source& clock);
    ~built_in_host() override;
    built_in_host(const built_in_host&) = delete;
    built_in_host& operator=(const built_in_host&) = delete;

    void add_fds(std::vector<pollfd>& fds) override;
    void on_fds(const std::vector<pollfd>& fds) override;
    // Ends a call in progress: the program is ending.
    void end(const std::string& why);

private:
    bureau_host& host;
    host_port& port;
    clock_source& clock;
    void check();
};
