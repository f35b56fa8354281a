/*
 * Moves characters between a port's queues and its attached far end by direct calls, with pump
 * doing all the queue traffic. Requests, polls for received data and wake-ups all reach pump with
 * the current time; it empties the transmit queue into the far end and fills the receive queue, in
 * rounds, as far as that time allows. When paced, a character in transit is a stored arrival time
 * for its direction, which next_event_us reports so that a wait ends in time. On the real machine
 * add_fds sets a timer to that moment and on_fds pumps after the wait.
 */
#include "platform/serial/serial_direct.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>

#include "platform/serial/serial_termios.h"

namespace {

// Far ends that keep asking for the same moment are not served for ever.
constexpr int far_rounds = 64;

}  // namespace

direct_serial::direct_serial(clock_source& c) : clock(c) {}

direct_serial::~direct_serial()
{
    if (timer >= 0) ::close(timer);
}

void direct_serial::attach(int port, const direct_link& link)
{
    if (port >= 1 && port <= serial_port_count) lines[port].link = link;
}

bool direct_serial::attached(int port) const
{
    return port >= 1 && port <= serial_port_count && lines[port].link.far != nullptr;
}

unsigned direct_serial::pace(int port) const
{
    const direct_link& k = lines[port].link;
    return k.pace_bps ? k.pace_bps() : 0;
}

uint64_t direct_serial::char_us(int port) const
{
    const unsigned bps = pace(port);
    if (bps == 0) return 0;
    const line& l = lines[port];
    const unsigned bits = serial_char_bits(l.format[3] + 5, l.format[2] != 0, l.format[4] + 1);
    // Rounded to the nearest microsecond: 10 bits at 9600 bit/s give 10004800 / 9600 = 1042.
    return (static_cast<uint64_t>(bits) * 1000000u + bps / 2) / bps;
}

uint8_t direct_serial::line_open(int port)
{
    line& l = lines[port];
    if (!l.link.far) return com_status::no_port;
    const uint64_t now = clock.now_us();
    l.up = true;
    l.tx_arrive_at = l.rx_arrive_at = never_us;
    l.rx_free_at = now;
    l.link.far->speed(serial_speeds[l.format[1]], now);
    l.link.far->dtr(true, now);
    return com_status::ok;
}

void direct_serial::line_close(int port, bool /*tx_was_empty*/)
{
    line& l = lines[port];
    // Nothing lies between the queue and the far end: what the queue held
    // is gone with it, and the far end hears DTR drop.
    l.up = false;
    l.tx_arrive_at = l.rx_arrive_at = never_us;
    if (l.link.far) l.link.far->dtr(false, clock.now_us());
}

uint8_t direct_serial::line_set_format(int port, int option, int value)
{
    line& l = lines[port];
    l.format[option] = value;
    if (option == 1 && l.up && l.link.far) l.link.far->speed(serial_speeds[value], clock.now_us());
    return com_status::ok;
}

int direct_serial::line_get_format(int port, int option) { return lines[port].format[option]; }

void direct_serial::line_pump(int port) { pump(port, clock.now_us()); }

void direct_serial::line_send_now(int port, uint8_t ch)
{
    line& l = lines[port];
    // Goes past the queue, the pacing and CTS, and arrives at once.
    if (l.up && l.link.far) l.link.far->receive(ch, clock.now_us());
}

void direct_serial::line_break(int port, int ms)
{
    line& l = lines[port];
    // receive_break tells when the break ended, so the time lies ahead: 250 ms gives now + 250000.
    if (l.up && l.link.far) l.link.far->receive_break(clock.now_us() + static_cast<uint64_t>(ms) * 1000u);
}

void direct_serial::line_modem(int port, bool dtr_rts)
{
    line& l = lines[port];
    if (l.up && l.link.far) l.link.far->dtr(dtr_rts, clock.now_us());
}

void direct_serial::pump(int port, uint64_t now)
{
    line& l = lines[port];
    if (!l.up || !ports[port].open || !l.link.far) return;
    serial_far_end& far = *l.link.far;
    const uint64_t c = char_us(port);
    // What one direction delivers may give the far end output or change its CTS, so rounds repeat
    // until one moves nothing and no event is due.
    for (int round = 0; round < far_rounds; ++round) {
        bool moved = false;
        if (far.next_event_us() <= now) far.advance(now);
        // Near end to far end.
        const uint8_t* run = nullptr;
        while (far.cts()) {
            const uint16_t n = std::min(tx_peek(port, &run), direct_run_max);
            if (n == 0) {
                // Forgotten when nothing is queued or XOFF holds, so the next character takes a
                // full character time from when it is found.
                l.tx_arrive_at = never_us;
                break;
            }
            if (c == 0) {
                far.receive_run(run, n, now);
                tx_consume(port, n);
                moved = true;
                continue;
            }
            if (l.tx_arrive_at == never_us) l.tx_arrive_at = now + c;
            if (l.tx_arrive_at > now) break;
            // Dated by its own arrival, so a late pump keeps the spacing: with c = 1000, a first
            // arrival at 5000 and now 7500, characters arrive at 5000, 6000 and 7000, and 8000
            // stays pending.
            far.receive(run[0], l.tx_arrive_at);
            tx_consume(port, 1);
            l.tx_arrive_at += c;
            moved = true;
        }
        // Far end to near end, as far as the receive queue has room.
        while (rx_space(port) > 0) {
            if (c == 0) {
                if (far.next_output_us() > now) break;
                const line_symbol s = far.take_output(now);
                rx_put(port, s.byte, s.errors);
                moved = true;
                continue;
            }
            if (l.rx_arrive_at == never_us) {
                const uint64_t ready = far.next_output_us();
                if (ready > now) break;
                l.rx_sym = far.take_output(now);
                // Starts no earlier than now: after an arrival at 5000, a character taken at 7500
                // with c = 1000 arrives at 8500.
                l.rx_arrive_at = std::max(now, l.rx_free_at) + c;
            }
            if (l.rx_arrive_at > now) break;
            rx_put(port, l.rx_sym.byte, l.rx_sym.errors);
            l.rx_free_at = l.rx_arrive_at;
            l.rx_arrive_at = never_us;
            moved = true;
        }
        if (!moved && far.next_event_us() > now) return;
    }
}

void direct_serial::pump_all(uint64_t now)
{
    for (int p = 1; p <= serial_port_count; ++p) pump(p, now);
}

bool direct_serial::rx_pending()
{
    // A program that only polls would otherwise see nothing arrive, as no device collects
    // characters meanwhile.
    pump_all(clock.now_us());
    return serial_core::rx_pending();
}

bool direct_serial::rx_waiting(int port)
{
    if (attached(port)) pump(port, clock.now_us());
    return serial_core::rx_waiting(port);
}

bool direct_serial::line_dropped(int port) const
{
    if (!attached(port) || !lines[port].up) return false;
    const direct_link& k = lines[port].link;
    return k.dropped && k.dropped();
}

bool direct_serial::link_streams(int port) const
{
    if (!attached(port) || !lines[port].up) return false;
    const direct_link& k = lines[port].link;
    return k.streams && k.streams();
}

uint64_t direct_serial::next_event_us()
{
    uint64_t t = never_us;
    for (int p = 1; p <= serial_port_count; ++p) {
        line& l = lines[p];
        if (!l.up || !ports[p].open || !l.link.far) continue;
        serial_far_end& far = *l.link.far;
        t = std::min(t, far.next_event_us());
        // While CTS is down the stored arrival may be long past and would end each wait at once;
        // the far end reports a change of CTS as its own event.
        if (far.cts()) t = std::min(t, l.tx_arrive_at);
        if (rx_space(p) == 0) continue;   // the program reads first
        t = std::min(t, l.rx_arrive_at != never_us ? l.rx_arrive_at : far.next_output_us());
    }
    return t;
}

void direct_serial::advance(uint64_t now_us) { pump_all(now_us); }

void direct_serial::add_fds(std::vector<pollfd>& fds)
{
    const uint64_t due = next_event_us();
    if (due == never_us) {
        if (timer >= 0 && timer_at != never_us) {
            const itimerspec off{};
            timerfd_settime(timer, 0, &off, nullptr);
            timer_at = never_us;
        }
        return;
    }
    if (timer < 0) timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer < 0) return;
    if (due != timer_at) {
        const uint64_t now = clock.now_us();
        // A moment already past is set as 1 microsecond, because a zero it_value would disarm the
        // timer and the wait might not end.
        const uint64_t in = due > now ? due - now : 1;
        itimerspec when{};
        when.it_value.tv_sec = static_cast<time_t>(in / 1000000u);
        when.it_value.tv_nsec = static_cast<long>(in % 1000000u) * 1000;
        timerfd_settime(timer, 0, &when, nullptr);
        timer_at = due;
    }
    fds.push_back({timer, POLLIN, 0});
}

void direct_serial::on_fds(const std::vector<pollfd>& fds)
{
    for (const pollfd& p : fds) {
        if (p.fd != timer || !(p.revents & POLLIN)) continue;
        uint64_t expirations;
        // Reading takes the expiry away; left unread, the descriptor would stay readable and end
        // the next poll at once.
        if (::read(timer, &expirations, sizeof expirations) < 0) {}
        // The timer fires once, so the next add_fds must set it again even for the same moment.
        timer_at = never_us;
    }
    pump_all(clock.now_us());
}
