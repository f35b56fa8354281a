// Two serial drivers as one: each port is served by the driver chosen for
// it (the ports of network modems by the driver that reaches them directly,
// the others by the one for devices). Requests go to the port's driver;
// waits serve both.
#pragma once
#include <vector>

#include "platform/serial/serial.h"

struct serial_mux : serial_driver {
    // `others` serves every port not given to a driver of its own (and
    // answers for port numbers outside 1-4). Both must outlive the mux.
    explicit serial_mux(serial_driver& others) : fallback(others) {}
    void route(int port, serial_driver& driver);

    void request(com_req& r, void* data) override;
    bool rx_pending() override;
    bool rx_waiting(int port) override { return of(port).rx_waiting(port); }
    bool line_dropped(int port) const override { return of(port).line_dropped(port); }
    bool link_streams(int port) const override { return of(port).link_streams(port); }

    void add_fds(std::vector<pollfd>& fds) override;
    void on_fds(const std::vector<pollfd>& fds) override;
    uint64_t next_event_us() override;
    void advance(uint64_t now_us) override;

private:
    serial_driver& fallback;
    serial_driver* by_port[serial_port_count + 1] = {};
    std::vector<serial_driver*> others;   // the drivers besides the fallback

    serial_driver& of(int port) const
    {
        return port >= 1 && port <= serial_port_count && by_port[port] ? *by_port[port] : fallback;
    }
};
