/*
 * Runs posted jobs on a fixed set of threads and hands their endings back to the thread that
 * polls. A job goes from `queue` to a thread in serve(), then its ending goes to `ended`, and the
 * eventfd wakes the loop, whose on_fds() calls run_endings(). One mutex guards the queues, the
 * counts and `stopping`, and it is released while a job or an ending runs.
 */
#include "platform/host_line/job_runner.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/host_line/spool_view.h"

struct job_runner::state {
    struct job {
        std::function<void()> work, done;
    };
    std::mutex m;
    std::condition_variable wake, idle;
    std::deque<job> queue;                    // to be done
    std::vector<std::function<void()>> ended; // done: endings to run on the loop
    size_t running = 0;
    size_t pending = 0;                       // posted, ending not yet run
    bool stopping = false;
    int efd = -1;
    std::vector<std::thread> threads;

    void serve()
    {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            // Stopping counts only once the queue is empty, so jobs already posted are still done.
            if (queue.empty()) return;
            job j = std::move(queue.front());
            queue.pop_front();
            // Counted under the same lock as the pop, so finish_all() cannot see an empty queue
            // and nothing running while a job is in between.
            ++running;
            lock.unlock();
            j.work();
            lock.lock();
            --running;
            // Queued before the wake-ups below, so whoever they wake finds the ending there.
            ended.push_back(std::move(j.done));
            const uint64_t one = 1;
            if (write(efd, &one, sizeof one) < 0) {}
            idle.notify_all();
        }
    }
};

job_runner::job_runner(unsigned threads) : s(new state)
{
    s->efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    for (unsigned i = 0; i < (threads ? threads : 1); ++i)
        s->threads.push_back(spool_quiet_thread([this] { s->serve(); }));
}

job_runner::~job_runner()
{
    {
        std::lock_guard<std::mutex> lock(s->m);
        s->stopping = true;
    }
    s->wake.notify_all();
    for (std::thread& t : s->threads) t.join();
    if (s->efd >= 0) close(s->efd);
    delete s;
}

void job_runner::post(std::function<void()> work, std::function<void()> done)
{
    {
        std::lock_guard<std::mutex> lock(s->m);
        s->queue.push_back({std::move(work), std::move(done)});
        ++s->pending;
    }
    s->wake.notify_one();
}

size_t job_runner::pending() const
{
    std::lock_guard<std::mutex> lock(s->m);
    return s->pending;
}

void job_runner::run_endings()
{
    std::vector<std::function<void()>> now;
    {
        std::lock_guard<std::mutex> lock(s->m);
        // Taken out in one swap, so an ending can post a new job without meeting a held lock.
        now.swap(s->ended);
    }
    for (auto& d : now) {
        if (d) d();
        std::lock_guard<std::mutex> lock(s->m);
        --s->pending;
    }
}

void job_runner::finish_all()
{
    {
        std::unique_lock<std::mutex> lock(s->m);
        s->idle.wait(lock, [this] { return s->queue.empty() && s->running == 0; });
    }
    run_endings();
}

void job_runner::add_fds(std::vector<pollfd>& fds)
{
    if (s->efd >= 0) fds.push_back({s->efd, POLLIN, 0});
}

void job_runner::on_fds(const std::vector<pollfd>& fds)
{
    for (const pollfd& p : fds) {
        if (p.fd != s->efd || !(p.revents & POLLIN)) continue;
        uint64_t n;
        // Reading sets the eventfd's count to zero: three jobs ended since the last read are one
        // wake-up, and run_endings() takes all three.
        if (read(s->efd, &n, sizeof n) < 0) {}
        run_endings();
    }
}
