/*
 * Runs shell commands side by side without blocking the host's loop, each as a job with its own
 * process group and one pipe for its output and errors. run queues a command and start_queued
 * spawns it once fewer than at_once jobs exist. The loop then polls the pipes from add_fds, hands
 * results to on_fds, and calls advance by the time next_event_us gives. Both drain the pipes into
 * lines and then reap, which reports a job's end only after its output has ended and refills the
 * free places from the queue.
 */
#include "platform/host_line/command_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace {

// 5000 characters without a newline come out as 4096, then 904 once the newline or the end of
// output arrives.
constexpr size_t line_max = 4096;   // a longer line is cut there

}  // namespace

command_runner::~command_runner()
{
    // The kill must come before the blocking waitpid, which would otherwise last as long as the
    // command. The wait leaves no zombie behind. Neither callback is called here.
    for (job& j : jobs) {
        if (j.pid > 0) {
            killpg(j.pid, SIGKILL);
            waitpid(j.pid, nullptr, 0);
        }
        if (j.out >= 0) close(j.out);
    }
}

void command_runner::run(const std::string& command, const std::vector<std::pair<std::string, std::string>>& env,
                         const std::string& tag)
{
    queue.push_back({command, tag, env});
    start_queued();
}

void command_runner::start_queued()
{
    while (!queue.empty() && jobs.size() < at_once) {
        // Copied and taken off the queue first, because start can call ended, and a run from there
        // must not find the same command still waiting.
        const pending p = queue.front();
        queue.pop_front();
        start(p);
    }
}

void command_runner::start(const pending& p)
{
    int fds[2];
    // Close-on-exec keeps this pipe out of other commands; a write end held by another one would
    // delay the end of output.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        if (ended) ended(p.tag, std::string("could not be started: ") + std::strerror(errno));
        return;
    }
    // The environment: the host's own, with the given variables in place.
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        // A host variable of the same name is left out, not just followed by the new one: host A=1
        // with given A=2 passes only A=2.
        const std::string v = *e;
        const std::string name = v.substr(0, v.find('='));
        if (std::none_of(p.env.begin(), p.env.end(), [&](const auto& kv) { return kv.first == name; }))
            vars.push_back(v);
    }
    for (const auto& [k, v] : p.env) vars.push_back(k + "=" + v);
    // These point into the strings of vars, which must not change from here until the spawn
    // returns.
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string sh = "/bin/sh", dash_c = "-c", cmd = p.command;
    char* argv[] = {sh.data(), dash_c.data(), cmd.data(), nullptr};

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 do not carry close-on-exec, so the shell keeps them as its output
    // and errors while the original end closes.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    // A group of its own (killed whole), the signals as a new program has them.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Ignored signals stay ignored across an exec, so these are put back to their default action.
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&at, &none);
    posix_spawnattr_setsigdefault(&at, &defaults);
    // Group 0 means a new group numbered by the child's own pid, which is why killpg can be given
    // j.pid.
    posix_spawnattr_setpgroup(&at, 0);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    // The error is the return value, not errno. A command the shell cannot find is no failure
    // here: the shell starts and ends with "exited 127".
    const int rc = posix_spawn(&pid, sh.c_str(), &fa, &at, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    // As long as this process held the write end, read could not report the end of the output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        if (ended) ended(p.tag, std::string("could not be started: ") + std::strerror(rc));
        return;
    }
    // drain reads until nothing is left, so the read end must not block. The command's own end
    // stays blocking.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    job j;
    j.pid = pid;
    j.out = fds[0];
    j.tag = p.tag;
    j.deadline = clock.now_us() + limit_us;
    jobs.push_back(std::move(j));
}

void command_runner::drain(job& j)
{
    char buf[4096];
    for (;;) {
        const ssize_t n = read(j.out, buf, sizeof buf);
        // Interrupted by a signal before any data came, so the read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // An empty pipe for now is not the end; a read of 0 or any other error is.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) j.eof = true;
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            // A newline right after exactly 4096 characters gives one line, not a further empty
            // one, since it ends the full line and is then skipped.
            if (buf[i] == '\n' || j.partial.size() >= line_max) {
                if (output) output(j.tag, j.partial);
                j.partial.clear();
                if (buf[i] == '\n') continue;
            }
            j.partial += buf[i];
        }
    }
    // Last words without a newline still count as a line.
    if (j.eof && !j.partial.empty()) {
        if (output) output(j.tag, j.partial);
        j.partial.clear();
    }
}

void command_runner::reap()
{
    for (auto it = jobs.begin(); it != jobs.end();) {
        int status = 0;
        // Asked only once the output has ended, so every line is passed on before the end is
        // reported. WNOHANG gives 0 while the process still runs, and the job stays for a later
        // round.
        const pid_t got = it->eof ? waitpid(it->pid, &status, WNOHANG) : 0;
        if (got != it->pid) {
            ++it;
            continue;
        }
        std::string how = it->killed ? "killed after " + std::to_string(limit_us / 1000000) + " s"
                          : WIFEXITED(status) ? "exited " + std::to_string(WEXITSTATUS(status))
                                              : "killed by signal " + std::to_string(WTERMSIG(status));
        close(it->out);
        const std::string tag = it->tag;
        it = jobs.erase(it);
        if (ended) ended(tag, how);
    }
    start_queued();
}

void command_runner::add_fds(std::vector<pollfd>& fds)
{
    // A pipe at its end would report itself on every poll and keep the loop from sleeping.
    for (const job& j : jobs)
        if (!j.eof) fds.push_back({j.out, POLLIN, 0});
}

void command_runner::on_fds(const std::vector<pollfd>& fds)
{
    for (job& j : jobs)
        for (const pollfd& p : fds)
            if (p.fd == j.out && p.revents) drain(j);
    reap();
}

uint64_t command_runner::next_event_us()
{
    uint64_t t = never_us;
    for (const job& j : jobs) {
        // With the default limit, a job started at 0 s wakes the loop at 60 s for the kill and at
        // 61 s to stop waiting for its output. A process that has closed its output gives no more
        // wake-ups through the pipe, hence the 10 ms look.
        t = std::min(t, j.killed ? j.deadline + 1000000 : j.deadline);
        // Output ended, the process not yet reaped: looked at again shortly.
        if (j.eof) t = std::min(t, clock.now_us() + 10000);
    }
    return t;
}

void command_runner::advance(uint64_t now_us)
{
    for (job& j : jobs) {
        if (!j.killed && now_us >= j.deadline) {
            killpg(j.pid, SIGKILL);
            j.killed = true;
        }
        // Something it started outside its group may keep the pipe open:
        // a second after the kill its output is no longer waited for.
        if (j.killed && now_us >= j.deadline + 1000000) j.eof = true;
    }
    // Before reap, so that an end of output found now can be reported in this same call.
    for (job& j : jobs)
        if (!j.eof) drain(j);
    reap();
}

// Queued commands count too: reap starts them as places come free, and one started after the time
// is up is killed on the next round.
void command_runner::finish(uint64_t us)
{
    const uint64_t end = clock.now_us() + us;
    while (!jobs.empty() || !queue.empty()) {
        if (clock.now_us() >= end)
            for (job& j : jobs)
                if (!j.killed) {
                    killpg(j.pid, SIGKILL);
                    j.killed = true;
                    // Moved to now so that the one second allowed for remaining output counts from
                    // this kill and not from the old deadline.
                    j.deadline = clock.now_us();
                }
        std::vector<pollfd> fds;
        add_fds(fds);
        // Waits 10 ms at most, so time-outs and exits are noticed even when no pipe has anything
        // to say.
        poll(fds.data(), fds.size(), 10);
        on_fds(fds);
        advance(clock.now_us());
    }
}
