// A soak of the bureau host in simulated time: call after call from a
// caller that sends whole orders as the program does, with random faults on
// the way (a drop at a random byte, bit flips, duplicate and out-of-order
// blocks, garbage between blocks, NAK storms, names from a hostile table,
// the disk filling at a random write), each call checked against what the
// spool then holds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct soak_figures {
    unsigned calls = 0;
    unsigned confirmed = 0;             // answered with a confirmation number
    unsigned confirmed_identical = 0;   // and the folder holds every file byte for byte
    unsigned not_confirmed = 0;         // NOFILES, no answer, or the call went
    unsigned marked_incomplete = 0;     // of those with a folder: -INCOMPLETE and a reason
    unsigned no_folder = 0;             // of those: no order folder was made
    unsigned faults = 0;                // faults put into the calls
    long fds_at_start = 0, fds_at_end = 0;
    long heap_at_start = 0, heap_at_end = 0;   // bytes in use (after a first warm-up tenth of the calls)
    std::vector<std::string> problems;  // what did not hold, call by call
};

// Runs `calls` calls against one host on a spool in `dir` (a host that
// starts there, as after a restart).
soak_figures run_host_soak(const std::string& dir, unsigned calls, uint32_t seed);
// The open descriptors and the heap in use of this process.
long open_descriptors();
long heap_in_use();
