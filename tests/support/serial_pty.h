// Real serial lines for tests and benchmarks: a pseudo-terminal in raw mode,
// a relay that copies between its master side and another descriptor (paced
// at a line speed if asked), and lrzsz's rx as a receiver behind the relay.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

// A pty in raw mode. The slave side is held open by `hold` as well, so that
// the master reads nothing odd before the driver opens the slave and the
// pair outlives a close of the driver's descriptor.
struct test_pty {
    int master = -1;
    int hold = -1;
    std::string slave;
    test_pty();
    ~test_pty();
    test_pty(const test_pty&) = delete;
    test_pty& operator=(const test_pty&) = delete;
    bool ok() const { return master >= 0 && hold >= 0; }
    void close_master();
    // Reads whatever the master has now (without waiting), appended to out.
    void drain(std::string& out) const;
    // Reads from the master until `n` bytes are in out or timeout_ms passed.
    bool read_until(std::string& out, size_t n, int timeout_ms) const;
};

// Copies between a and b until stop_fd becomes readable or both directions
// have ended and are drained. bytes_per_sec 0: as fast as they come;
// otherwise each character leaves one character time after the one before
// it (and no sooner than one character time after it came in), that time
// kept exactly and slept to the nanosecond. Runs in the calling thread.
void run_relay(int a, int b, double bytes_per_sec, int stop_fd);

// run_relay on its own thread.
struct relay_thread {
    relay_thread(int a, int b, double bytes_per_sec = 0);
    ~relay_thread();
    void stop();
private:
    int stop_pipe[2] = {-1, -1};
    std::thread t;
};

bool have_rx();
// Starts lrzsz's rx (XMODEM, checksum mode) receiving the file `name` in
// the folder dir (rx takes no paths), its standard input and output on fd.
// Returns the process id or -1.
pid_t spawn_rx(int fd, const std::string& dir, const std::string& name);
// Waits for a child up to timeout_ms; false on time-out (the child is then
// killed). status is the exit status, or -1 when it did not exit normally.
bool wait_child(pid_t pid, int timeout_ms, int& status);
