// The call from the opening of the port to the logon: the port and its
// line, the modem's preparation, the dial (or a dial by hand), the wait for
// the connect result and the logon handshake.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "comm/call_steps.h"
#include "comm/modem.h"
#include "comm/serial_port.h"
#include "platform/platform.h"
#include "records/cust_rec.h"
#include "records/logon.h"
#include "records/program_state.h"
#include "ui/furniture.h"
#include "ui/prompts.h"
#include "ui/video.h"

namespace {

bool is_yes(const char (&flag)[2]) { return flag[0] == 'Y' && flag[1] == '\0'; }

uint64_t ticks_us(uint32_t ticks) { return static_cast<uint64_t>(std::ceil(ticks * us_per_tick)); }

// Opens the port; false when the call must end (the message is shown).
bool open_port(int port)
{
    const uint16_t st = port_open(port, 1024, 1024, 0, 0);
    if (st == com_status::already_open) {
        // Left open by an earlier call: start afresh.
        port_close(port);
        port_open(port, 1024, 1024, 0, 0);
        return true;
    }
    switch (st) {
    case com_status::bad_port: show_msg(msg_row::prompt, "Invalid Port Number"); return false;
    case com_status::invalid: show_msg(msg_row::prompt, "Invalid Paramater"); return false;
    case com_status::port_busy:
        show_msg(msg_row::prompt, " Port is in use by another program");
        return false;
    case com_status::no_port: show_msg(msg_row::prompt, " Can't Find Port"); return false;
    case com_status::no_access:
        show_msg(msg_row::prompt, " No Permission to Use Port");
        return false;
    case port_status::no_memory:
    case port_status::bad_rx_size:
    case port_status::bad_tx_size:
    case port_status::bad_irq: show_msg(msg_row::prompt, "Unknown Error"); return false;
    default: return true;
    }
}

// Reads and sets the line: the customer's speed, 8 data bits, no parity.
bool set_line(int port, line_parm& lp)
{
    lp = line_parm{};
    uint16_t st = line_get(port, lp);
    if (st == com_status::bad_port || st == com_status::not_open) {
        show_msg(msg_row::prompt,
                 st == com_status::bad_port ? "Invalid Port Number" : "The Port is Not Open");
        return false;
    }
    lp.baud = prog.cust.customer.baud_rate;
    lp.data_bits = 8;
    lp.parity = 0;
    st = line_set(port, lp);
    const char* msg = nullptr;
    if (st == com_status::bad_port) msg = "Invalid Port Number";
    else if (st == com_status::not_open) msg = "The Port is Not Open";
    else if (st == port_status::bad_speed) msg = " Invalid Baud Rate";
    else if (port_status::is_bad_option(st)) msg = "Invalid Option Paramater";
    if (msg) {
        show_msg(msg_row::prompt, msg);
        return false;
    }
    return true;
}

// Z, V0, E0, X2 and S2?, each answer flushed or read off the line.
bool prepare_modem(int port, parm_md** md)
{
    scr_print(2, 4, text_attr::yellow, 18, "Initializing Modem");
    if (md_init(md) != 0) {
        show_msg(msg_row::prompt, "parm_md memory error");
        return false;
    }
    (*md)->port = static_cast<uint16_t>(port);
    uint16_t sent = 0;
    if (md_command("Z", sent) != 0) {
        show_msg(msg_row::status_line, " Cannot initialize the modem");
        return false;
    }
    // Each pause is the most the modem is given for its answer to the
    // command before: it ends once the result code has come.
    const struct {
        uint16_t pause;
        const char* text;
    } steps[] = {{29, "V0"}, {19, "E0"}, {19, "X2"}, {19, "S2?"}};
    for (const auto& s : steps) {
        md_result_wait(s.pause);
        com_flush_rx(port);
        md_command(s.text, sent);
    }
    char answer[6];
    uint16_t got = 0;
    md_answer(answer, sizeof answer, got);
    return true;
}

bool dial(int port)
{
    if (!is_yes(prog.cust.customer.auto_dial)) {
        status_line("***  Dial Number Manually Now  ***");
        return true;
    }
    com_flush_rx(port);
    char text[40];
    std::snprintf(text, sizeof text, "D%s%.*s", is_yes(prog.cust.customer.tone_dial) ? "T" : "",
                  static_cast<int>(sizeof prog.cust.customer.dial_number - 1),
                  prog.cust.customer.dial_number);
    scr_print(2, 5, text_attr::yellow, 38, "Dialing %.*s",
              static_cast<int>(sizeof prog.cust.customer.dial_number - 1),
              prog.cust.customer.dial_number);
    uint16_t sent = 0;
    if (md_command(text, sent) != 0) {
        show_msg(msg_row::prompt, " Modem did not receive dial command");
        return false;
    }
    return true;
}

// Nothing came from the modem while it was prepared (a port with no modem
// behind it): said on the status row while the count runs.
class silent_modem_note {
public:
    explicit silent_modem_note(int port)
    {
        if (prog.link.md_heard) return;
        width = std::snprintf(text, sizeof text, " No response from modem on COM%d", port);
        scr_print(22, msg_row::status, text_attr::white_on_red, width, "%s", text);
    }
    ~silent_modem_note()
    {
        if (width > 0) scr_print(22, msg_row::status, text_attr::white, width, " ");
    }
    silent_modem_note(const silent_modem_note&) = delete;
    silent_modem_note& operator=(const silent_modem_note&) = delete;

private:
    char text[40] = {};
    int width = 0;
};

// The 99 counts of the wait for a connect result.
call_outcome await_connect(int port, line_parm& lp)
{
    scr_print(2, 8, text_attr::yellow, 26, "Waiting for connection ...");
    const silent_modem_note note(port);
    // The request to dial by hand stays on the status row while the count
    // runs; it would otherwise be replaced before anyone could read it.
    if (is_yes(prog.cust.customer.auto_dial)) status_line("Type ESC to Quit");
    for (int j = 0; j < 99; ++j) {
        scr_print(30, 8, text_attr::white, 2, "%2d", 99 - j);
        if (key_hit() && get_key() == key::esc) return call_outcome::reset_ending;
        // A line that has dropped brings no result: the count would only run out.
        if (call_line_gone(port)) break;
        char answer[2];
        uint16_t got = 0;
        md_answer(answer, sizeof answer, got);
        if (got == 0 || (answer[0] != '1' && answer[0] != '5')) continue;

        if (answer[0] == '5' && prog.cust.customer.baud_rate != 1200) {
            lp.baud = 1200;   // CONNECT 1200: the port follows the modem
            line_set(port, lp);
        }
        clear_rows();
        draw_frame();
        status_line(" Carrier detected and modem is online");
        line_get(port, lp);
        scr_print(25, 2, text_attr::white_on_blue, 29, "Communication is at %4d BAUD", lp.baud);
        return call_outcome::go_on;
    }
    show_msg(msg_row::prompt, " No carrier detected; modem offline");
    return call_outcome::end;
}

}  // namespace

void call_await_chars(int port, uint16_t count, uint16_t ticks, bool key_ends)
{
    const uint64_t deadline = plat.clock->now_us() + ticks_us(ticks);
    for (;;) {
        uint16_t waiting = 0, errors = 0;
        const uint16_t st = com_rx_status(port, waiting, errors);
        if (st != com_status::ok && st != com_status::rx_empty) return;
        if (waiting >= count || (key_ends && key_hit()) || call_line_gone(port)) return;
        const uint64_t now = plat.clock->now_us();
        if (now >= deadline) return;
        // With part of the answer in, a received character would wake every
        // wait at once: look again a tick later instead.
        const uint64_t slice = waiting > 0 ? ticks_us(1) : ticks_us(9);
        const uint64_t until = now + slice < deadline ? now + slice : deadline;
        plat_wait(until, waiting > 0 ? wake_key : wake_key | wake_serial);
    }
}

namespace {

call_outcome log_on(int port)
{
    com_flush_rx(port);
    com_flush_tx(port);
    line_pause(port, 38);
    scr_print(23, 3, text_attr::white_on_blue, 34, "Logging on to Corvella Host System");
    uint16_t sent = 0;
    if (com_write(port, logon_text_len, logon_text, sent) != 0)
        show_msg(msg_row::prompt, "error writing logon");

    // Until the whole answer, a key (left unread), the line gone or a minute.
    call_await_chars(port, logon_answer_len, logon_wait_ticks, true);
    char answer[logon_answer_len + 1] = {};
    uint16_t got = 0, waiting = 0, errors = 0;
    if (com_read(port, logon_answer_len, answer, got, waiting, errors) != 0)
        show_msg(msg_row::prompt, "error receiving logon");
    if (got > logon_answer_len) got = logon_answer_len;
    if (got != logon_answer_len || std::memcmp(answer, logon_answer, logon_answer_len) != 0) {
        call_show_received(8, 8, text_attr::white, 12, answer, got);
        show_msg(msg_row::prompt, "Problems Connecting.  Please Check Number & Baud");
        return call_outcome::reset_ending;
    }
    scr_print(23, 3, text_attr::yellow, 34, " ");
    line_pause(port, 18);
    scr_print(23, 3, text_attr::yellow_on_blue, 34, "Logged on to Corvella Host System\a");
    return call_outcome::go_on;
}

}  // namespace

bool call_line_gone(int port)
{
    // Where the driver cannot tell, silence is all there is, and the
    // time-outs see to it.
    return plat.serial && port >= 1 && port <= serial_port_count && plat.serial->line_dropped(port);
}

void call_show_received(int col, int row, int attr, int width, const char* text, int len)
{
    for (int i = 0; i < width; ++i)
        scr_print(col + i, row, attr, 1, "%c", i < len ? text[i] : ' ');
}

call_outcome call_connect(int port, parm_md** md)
{
    line_parm lp{};
    if (!open_port(port) || !set_line(port, lp) || !prepare_modem(port, md) || !dial(port))
        return call_outcome::end;
    const call_outcome connected = await_connect(port, lp);
    if (connected != call_outcome::go_on) return connected;
    return log_on(port);
}
