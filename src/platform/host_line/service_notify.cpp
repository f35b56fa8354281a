#include "platform/host_line/service_notify.h"

#include <systemd/sd-daemon.h>
#include <time.h>

#include <cstdint>

void service_ready() { sd_notify(0, "READY=1"); }

void service_reloading()
{
    // The time of the reload's start tells systemd which READY=1 ends it.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t us = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
    sd_notifyf(0, "RELOADING=1\nMONOTONIC_USEC=%llu", static_cast<unsigned long long>(us));
}

void service_stopping() { sd_notify(0, "STOPPING=1"); }
