// Ending a program whose built-in bureau host has a call up: SIGINT,
// SIGTERM, SIGHUP and SIGQUIT are held back while the program says it is
// busy, and wake the wait in progress through a pipe, so that the call's
// order can be ended properly before the program dies of the signal. When
// not busy, or at a second signal, the signal ends the program at once, as
// it would without this file.
//
// Armed before the terminal installs its own handlers: those put the
// terminal back and then hand each signal on to the ones they found, these.
#pragma once
#include <string>

void host_stop_arm();
void host_stop_disarm();
// Whether a signal must wait for the program now.
void host_stop_busy(bool busy);
// The signal held back, or 0.
int host_stop_pending();
// Readable while a signal is held back (for poll()); -1 when not armed.
int host_stop_fd();
// Ends the program by that signal.
[[noreturn]] void host_stop_die(int sig);
// The signal's name for messages ("SIGINT").
std::string host_stop_signal_name(int sig);
