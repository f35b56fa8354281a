// The board seam: the device that stands for the picture display board.
#pragma once
#include <cstddef>
#include <string>

struct board_port {
    virtual ~board_port() = default;
    virtual bool open() = 0;                                    // a device, never a regular file
    virtual bool write(const void* data, size_t n) = 0;
    virtual bool control(const void* data, size_t n) = 0;       // control string to the driver
    virtual void close() = 0;
    // Why the last open() that failed did, in a few words.
    virtual std::string why() const { return ""; }
};
