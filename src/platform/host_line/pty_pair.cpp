#include "platform/host_line/pty_pair.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/serial/tty.h"

bool pty_open(pty_pair& p, std::string& error)
{
    p = pty_pair{};
    const int m = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m < 0) {
        error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    char name[128];
    if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
        error = std::string("cannot set up a pseudo-terminal: ") + std::strerror(errno);
        close(m);
        return false;
    }
    // The slave's settings live with the pair: raw from the start, so that
    // nothing is echoed or translated before the driver sets its own.
    const int s = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (s < 0) {
        error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        close(m);
        return false;
    }
    if (tty_make_raw(s)) tty_set_speed(s, 9600);
    close(s);
    p.master = m;
    p.slave = name;
    return true;
}

void pty_close(pty_pair& p)
{
    if (p.master >= 0) close(p.master);
    p = pty_pair{};
}
