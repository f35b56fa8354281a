// Writing a whole buffer to a device, FIFO or file descriptor.
#pragma once
#include <cstddef>

// Writes all of data to fd, waiting while a non-blocking descriptor is full.
// A FIFO whose reader went away fails with EPIPE instead of ending the
// program with SIGPIPE; a descriptor that takes nothing for stall_ms fails
// with ETIMEDOUT. On failure errno tells why.
bool fd_write_all(int fd, const char* data, size_t n, int stall_ms);
