// The printer seam: one print job per printout, text with CR LF line ends.
#pragma once
#include <cstddef>

struct printer_port {
    virtual ~printer_port() = default;
    virtual bool ready() = 0;                                  // can take a job now
    virtual bool write(const char* text, size_t n) = 0;        // appends to the job
    virtual bool end_job() = 0;                                // sends the job
    virtual void cancel_job() {}                               // drops the job unsent
};
