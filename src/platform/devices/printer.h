// The printer seam: one print job per printout, text with CR LF line ends.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

struct printer_port {
    virtual ~printer_port() = default;
    virtual bool ready() = 0;                                  // can take a job now
    virtual void begin_job(const std::string& /*title*/) {}    // names the job written next
    virtual bool write(const char* text, size_t n) = 0;        // appends to the job
    virtual bool end_job() = 0;                                // sends the job
    virtual void cancel_job() {}                               // drops the job unsent
    // Why the last ready() or end_job() that failed did, in a few words.
    virtual std::string why() const { return ""; }

    // The printouts that did not print, each with its reason: filled by the
    // program, told on standard error once the screen has ended.
    std::vector<std::string> failures;
};
