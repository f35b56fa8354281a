// The real display board behind the board seam: the device named by
// --board, a character device or a FIFO.
//
// open() opens it write-only and non-blocking (never creating anything),
// then checks with fstat what was opened: anything but a character device
// or a FIFO (a regular file, a folder) is closed again unwritten. A FIFO
// without a reader does not open, so nothing waits for one. Symbolic links
// are followed (device nodes are often reached through one); the check is
// on what the link leads to. A terminal device is put into raw mode, the
// counterpart of the driver's raw mode on DOS.
//
// The control string ("PC" at program end) is written on the device as its
// bytes, after any picture, in the same stream: a FIFO has no side channel,
// and no ioctl is defined for such a board.
//
// Writes that fail (the reader went away, the device takes nothing for 10
// seconds) make every later write until close() fail at once.
#pragma once
#include <string>

#include "platform/devices/board.h"

// The board for a --board value; null for an empty value (no board: the
// probe fails). The caller owns it.
board_port* make_board(const std::string& dev);

// How long a device may take no bytes before a write fails, in milliseconds.
extern int board_stall_timeout_ms;
