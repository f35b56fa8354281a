// The serial seam: the serial communications driver, reached through a
// request block of eight 16-bit words (request codes 0 open .. 6 control).
#pragma once
#include <cstdint>

#include "platform/waitable.h"

struct com_req {
    uint16_t w[8];   // w[0] is "word 1" .. w[7] is "word 8"
};

struct serial_driver : waitable {
    // Carry out one request: words in, words refreshed on return.
    // Queue memory and data buffers travel as pointers beside the block,
    // standing for the segment:offset words 5 and 7.
    virtual void request(com_req& r, void* data) = 0;
    // True when a received character waits in any open port's receive queue.
    virtual bool rx_pending() = 0;
};
