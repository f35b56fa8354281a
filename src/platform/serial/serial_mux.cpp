/*
 * Hands each request to the driver routed to its port, or to the fallback, and runs the fallback
 * and all other routed drivers together for waits, so that one sleep covers them.
 */
#include "platform/serial/serial_mux.h"

#include <algorithm>

void serial_mux::route(int port, serial_driver& driver)
{
    if (port < 1 || port > serial_port_count) return;
    by_port[port] = &driver;
    // A driver is listed once however many ports it serves, so that a wait does not run it or add
    // its descriptors twice.
    if (&driver != &fallback && std::find(others.begin(), others.end(), &driver) == others.end())
        others.push_back(&driver);
}

void serial_mux::request(com_req& r, void* data) { of(r.w[0] >> 8).request(r, data); }

bool serial_mux::rx_pending()
{
    if (fallback.rx_pending()) return true;
    return std::any_of(others.begin(), others.end(), [](serial_driver* d) { return d->rx_pending(); });
}

void serial_mux::add_fds(std::vector<pollfd>& fds)
{
    fallback.add_fds(fds);
    for (serial_driver* d : others) d->add_fds(fds);
}

void serial_mux::on_fds(const std::vector<pollfd>& fds)
{
    fallback.on_fds(fds);
    for (serial_driver* d : others) d->on_fds(fds);
}

uint64_t serial_mux::next_event_us()
{
    uint64_t t = fallback.next_event_us();
    for (serial_driver* d : others) t = std::min(t, d->next_event_us());
    return t;
}

void serial_mux::advance(uint64_t now_us)
{
    fallback.advance(now_us);
    for (serial_driver* d : others) d->advance(now_us);
}
