/*
 * Answers carrier and DTR requests through the tty functions; lines that cannot be read give
 * `unknown`, not `down`.
 */
#include "platform/host_line/modem_lines.h"

#include "platform/serial/tty.h"

modem_lines::carrier_t tty_modem_lines::carrier()
{
    tty_lines lines;
    if (!tty_get_lines(fd, lines)) return carrier_t::unknown;
    return lines.dcd ? carrier_t::up : carrier_t::down;
}

bool tty_modem_lines::set_dtr(bool on) { return tty_set_lines(fd, on, true); }
