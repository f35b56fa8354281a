// A pseudo-terminal pair for a far end that lives in a program: the program
// keeps the master side, and a serial driver opens the slave path as its
// port. The pair is in raw mode from the start, and the slave has been opened
// and closed once, so that the master reads a hang-up (nobody there) until a
// driver really opens the slave.
#pragma once
#include <string>

struct pty_pair {
    int master = -1;        // non-blocking, close-on-exec
    std::string slave;      // the path to open, such as /dev/pts/3
};

// False with a reason when the system has no pseudo-terminals to give.
bool pty_open(pty_pair& p, std::string& error);
void pty_close(pty_pair& p);
