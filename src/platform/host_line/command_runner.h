// Commands the bureau's operator gave to run when something happens (an
// order ended): each through /bin/sh -c with its own environment, its input
// /dev/null, its output and errors taken line by line for the log, and a
// bound on its time (past it the command and what it started are killed).
// A waitable of the host's loop: its pipes and its time-outs wake the
// sleep; nothing here waits for a command.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock/clock.h"

struct command_runner : waitable {
    // A line the command wrote (without its newline), and how it ended:
    // "exited 0", "exited 3", "killed by signal 9", "killed after 60 s",
    // "could not be started: ...".
    std::function<void(const std::string& tag, const std::string& line)> output;
    std::function<void(const std::string& tag, const std::string& how)> ended;
    uint64_t limit_us = 60000000;      // each command's time
    unsigned at_once = 4;              // more wait their turn

    explicit command_runner(clock_source& clock) : clock(clock) {}
    ~command_runner() override;        // kills what still runs
    command_runner(const command_runner&) = delete;
    command_runner& operator=(const command_runner&) = delete;

    // Runs `command` with these variables added to the environment; `tag`
    // names it in what is said of it.
    void run(const std::string& command, const std::vector<std::pair<std::string, std::string>>& env,
             const std::string& tag);
    size_t running() const { return jobs.size(); }
    size_t waiting() const { return queue.size(); }
    // Waits (up to `us`) for the commands that run; kills those left.
    void finish(uint64_t us);

    void add_fds(std::vector<pollfd>& fds) override;
    void on_fds(const std::vector<pollfd>& fds) override;
    uint64_t next_event_us() override;
    void advance(uint64_t now_us) override;

private:
    struct job {
        pid_t pid = -1;
        int out = -1;              // the read end of its output
        std::string tag, partial;
        uint64_t deadline = 0;
        bool killed = false;
        bool eof = false;
    };
    struct pending {
        std::string command, tag;
        std::vector<std::pair<std::string, std::string>> env;
    };
    clock_source& clock;
    std::vector<job> jobs;
    std::deque<pending> queue;

    void start(const pending& p);
    void start_queued();   // as many waiting commands as may run at once
    void drain(job& j);
    void reap();
};
