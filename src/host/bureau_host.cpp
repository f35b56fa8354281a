/*
 * Passes line events to the modem, which hands call data to the dialogue, and after DTR changes,
 * characters and time steps drops the call if the dialogue has asked for that.
 */
#include "host/bureau_host.h"

namespace {

hayes_settings modem_settings(const host_settings& s)
{
    hayes_settings m;
    m.line_bps = s.speed;
    m.ring_us = s.ring_us;
    m.manual_us = s.manual_delay_us;
    m.dial_result = s.dial_result;
    return m;
}

}  // namespace

bureau_host::bureau_host(const host_settings& s, clock_source* wall)
    : dialogue(s), modem(modem_settings(s), &dialogue)
{
    dialogue.wall = wall;
}

void bureau_host::check(uint64_t t)
{
    // The dialogue wants the call dropped (its time-out, a fault switch).
    if (dialogue.hangup_wanted && modem.call_up) modem.lose_carrier(t);
    dialogue.hangup_wanted = false;
}

void bureau_host::dtr(bool on, uint64_t at_us)
{
    modem.dtr(on, at_us);
    check(at_us);
}

void bureau_host::speed(unsigned bps, uint64_t at_us)
{
    near_bps = bps;
    modem.speed(bps, at_us);
}

void bureau_host::receive(uint8_t byte, uint64_t at_us)
{
    modem.receive(byte, at_us);
    check(at_us);
}

void bureau_host::advance(uint64_t now_us)
{
    modem.advance(now_us);
    check(now_us);
}

void bureau_host::shutdown(uint64_t at_us, const std::string& why)
{
    // The dialogue hears first, so that `why` is the reason it keeps; the modem's hang-up below
    // tells it again that the call ended, too late to replace that reason.
    dialogue.end_call(at_us, why);
    if (modem.call_up) modem.dtr(false, at_us);
}
