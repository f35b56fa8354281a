// Work done on threads of its own, off the host's loop: what would hold up
// every call while the disk syncs (the end of an order). Each job's ending
// runs back on the loop's thread, when the loop serves the runner (its
// descriptor wakes the loop's sleep as soon as a job is done).
#pragma once
#include <cstddef>
#include <functional>
#include <vector>

#include "platform/waitable.h"

struct job_runner : waitable {
    // The threads leave the program's signals to its main thread.
    explicit job_runner(unsigned threads = 4);
    ~job_runner() override;   // finishes the jobs posted (their endings are not run)
    job_runner(const job_runner&) = delete;
    job_runner& operator=(const job_runner&) = delete;

    // `work` runs on one of the threads; `done` on the loop's, afterwards.
    void post(std::function<void()> work, std::function<void()> done);
    // Jobs posted whose ending has not run yet.
    size_t pending() const;
    // Waits until every job posted has been done, and runs their endings.
    void finish_all();

    void add_fds(std::vector<pollfd>& fds) override;
    void on_fds(const std::vector<pollfd>& fds) override;

private:
    struct state;
    state* s;
    void run_endings();
};
