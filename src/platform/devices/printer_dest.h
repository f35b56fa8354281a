// The real printers behind the printer seam: a CUPS queue through `lp`, or
// a file or device that each job is appended to.
//
// Each printout is collected in memory and leaves as one job at end_job:
// - "lp": `lp -s -t TITLE` (the title given at begin_job, else "slidecast"),
//   the job on its standard input, to the CUPS default destination;
//   "lp:QUEUE" adds "-d QUEUE". lp runs from an
//   argument vector (looked up in PATH, then fork and exec), never through
//   a shell. ready() asks `lpstat -d` for the default destination (when no
//   queue is named) and `lpstat -a NAME` whether it accepts requests.
// - anything else: a path (relative to the folder at start-up). ready() is
//   true when it can be opened for appending, or created in its folder; a
//   FIFO without a reader is not ready and never blocks.
// why() says in a few words why the last ready() or end_job() failed.
#pragma once
#include <string>

#include "platform/devices/printer.h"

// The printer for a --printer value, or null with the reason in `error`
// (an empty value, or a queue name lp could misread). The caller owns it.
printer_port* make_printer(const std::string& dest, std::string& error);

// How long lp or lpstat may take before it is stopped and counted as a
// failure, in milliseconds (tests shorten it).
extern int printer_command_timeout_ms;
