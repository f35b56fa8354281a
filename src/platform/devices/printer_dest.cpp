/*
 * Turns a destination text into a printer object that gathers a job in memory and hands it over in
 * one go. Both kinds hold the text in a job_text, where a piece past the size limit marks the job
 * so that end_job refuses it whole. The queue printer copies the finished text to an unnamed file
 * that becomes the standard input of lp; run_command starts lp and also the lpstat queries behind
 * ready(). The file printer opens its path afresh at end_job and appends through fd_write_all. A
 * failing step leaves its reason in last_why, and end_job empties the job whether or not it was
 * sent.
 */
#include "platform/devices/printer_dest.h"

#include "platform/devices/fd_write.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

extern char** environ;

// Read anew for each command, so ready() without a named queue, which runs lpstat twice, can wait
// up to twice this long.
int printer_command_timeout_ms = 30000;

namespace {

constexpr size_t max_job_bytes = 16u << 20;     // far beyond any printout of the program
// Output past this is still read but dropped, so that a talkative command does not block on a full
// pipe.
constexpr size_t max_output_bytes = 64u << 10;  // of lpstat's answer
constexpr int stall_ms = 30000;                 // a device that takes nothing for this long has failed

// Milliseconds from a clock that setting the system time does not move, so a deadline built on it
// stays true.
uint64_t monotonic_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// The program file for a command name, searched in PATH as execvp would.
std::string find_in_path(const std::string& name)
{
    // A name with a slash is already a path and skips the search.
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty element of PATH stands for the current folder: "/bin::/opt" searches /bin, "."
        // and /opt.
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat st{};
        // Folders often carry the execute bit too, hence the test for a regular file.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string::npos) return "";
        start = colon + 1;
    }
}

// The environment of the parent with messages in the C locale, so that
// lpstat's answers can be read.
std::vector<std::string> c_locale_environment()
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const char* v = *e;
        // LC_ALL overrides the other locale variables; the inherited one is dropped so that the
        // list holds a single LC_ALL, the one added below.
        if (!std::strncmp(v, "LC_ALL=", 7) || !std::strncmp(v, "LC_MESSAGES=", 12) ||
            !std::strncmp(v, "LANG=", 5) || !std::strncmp(v, "LANGUAGE=", 9))
            continue;
        env.emplace_back(v);
    }
    env.emplace_back("LC_ALL=C");
    return env;
}

// How a command ran: its exit status (-1 when it did not run to its end,
// with the reason in `failure`) and its standard output and error.
struct command_run {
    // Stays -1 unless the command exited by itself; failed() relies on that to choose between
    // `failure` and the command's own output.
    int status = -1;
    std::string output;
    std::string failure;
};

// Runs a command from an argument vector (no shell), standard input from
// in_fd (or /dev/null). A command that takes longer than
// printer_command_timeout_ms is killed.
command_run run_command(const std::vector<std::string>& args, int in_fd)
{
    command_run res;
    // The search and the argument and environment arrays are finished before fork, because
    // allocating memory in the child is not async-signal-safe.
    const std::string program = find_in_path(args[0]);
    if (program.empty()) {
        res.failure = args[0] + " is not installed (not found in PATH)";
        return res;
    }
    std::vector<char*> argv;
    // The pointers refer into args, which must stay unchanged until execve; the cast only
    // satisfies its parameter type.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> env = c_locale_environment();
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int pipe_fds[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile. The copies dup2 makes
    // in the child do not carry the flag, so they survive execve.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        res.failure = args[0] + " could not be started: " + std::strerror(errno);
        return res;
    }
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) {
        res.failure = args[0] + " could not be started: " + std::strerror(errno);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return res;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        dup2(in_fd >= 0 ? in_fd : null_fd, 0);
        dup2(pipe_fds[1], 1);
        // Errors share the pipe with normal output, so that failed() can quote what the command
        // complained about.
        dup2(pipe_fds[1], 2);
        // Descriptors inherited from the program must not stay open in the command. Where the
        // kernel lacks close_range, the loop closes 3 to 1023 instead.
        if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
            for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        // An ignored SIGPIPE and the blocked signal mask both pass through execve, so they are set
        // back for the command.
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        // _exit leaves without flushing the stdio buffers copied from the parent, which would
        // otherwise be written twice.
        _exit(127);
    }
    // Saved first, since the closes may change errno. The parent must give up its write end, or
    // read() below would not see the end of the output.
    const int fork_errno = errno;
    ::close(pipe_fds[1]);
    ::close(null_fd);
    if (pid < 0) {
        ::close(pipe_fds[0]);
        res.failure = args[0] + " could not be started: " + std::strerror(fork_errno);
        return res;
    }

    // Read until the command closes its output (it has ended) or time runs out.
    const uint64_t deadline = monotonic_ms() + static_cast<uint64_t>(printer_command_timeout_ms);
    bool timed_out = false;
    char buf[4096];
    for (;;) {
        // The wait is worked out again each round, so output arriving in drips does not extend the
        // limit: with 30000 ms allowed and 12000 gone, poll waits at most 18000.
        const uint64_t now = monotonic_ms();
        if (now >= deadline) {
            timed_out = true;
            break;
        }
        pollfd p{pipe_fds[0], POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(deadline - now));
        if (r < 0 && errno == EINTR) continue;
        // Zero means the time ran out; a poll error takes the same way out, so that the command is
        // killed before the wait for its end.
        if (r <= 0) {
            timed_out = true;
            break;
        }
        const ssize_t got = ::read(pipe_fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // The size is tested before appending, so the kept text can pass the limit by less than
        // one buffer.
        if (res.output.size() < max_output_bytes) res.output.append(buf, static_cast<size_t>(got));
    }
    ::close(pipe_fds[0]);
    // The process has not been waited for yet, so its pid cannot have passed to another process.
    if (timed_out) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            res.failure = args[0] + " was lost: " + std::strerror(errno);
            return res;
        }
    }
    // Tested before the signal case, or the SIGKILL sent above would be reported as the cause.
    if (timed_out) {
        char limit[32];
        // %g drops needless zeros: 30000 ms gives "30" and 1500 ms gives "1.5".
        std::snprintf(limit, sizeof limit, "%g", printer_command_timeout_ms / 1000.0);
        res.failure = args[0] + " took longer than " + limit + " s and was stopped";
    } else if (!WIFEXITED(status)) {
        res.failure = args[0] + " was ended by signal " + std::to_string(WTERMSIG(status));
    } else if (WEXITSTATUS(status) == 127 && res.output.empty()) {
        // Silence with status 127 is what the child leaves when execve fails; a command that
        // printed something keeps its status and its words.
        res.failure = args[0] + " could not be run";
    } else {
        res.status = WEXITSTATUS(status);
    }
    return res;
}

// The words of one line of text.
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> w;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        // Nothing is left between i and j when the line ends in blanks, so no empty word is
        // stored.
        if (j > i) w.push_back(line.substr(i, j - i));
        i = j;
    }
    return w;
}

// Splits at LF, keeping empty lines inside the text. A final LF adds no extra line, and a last
// line without one still counts: "a\n\nb" gives "a", "" and "b".
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

// CUPS queue names: printable, no blanks, no "/", "\", "#", quotes or "?",
// and no leading "-" (lp would take it for an option).
bool queue_name_ok(const std::string& q)
{
    if (q.empty() || q.size() > 127 || q[0] == '-') return false;
    // Taken as unsigned, bytes of 128 and up fail the upper bound. The lower bound removes the
    // zero byte, which strchr would find as the end of its list.
    for (unsigned char c : q)
        if (c <= ' ' || c >= 127 || std::strchr("/\\#'\"?", c)) return false;
    return true;
}

// Job text with a ceiling. Once a piece is refused, later ones are refused too, even if they would
// fit, so the text has no hole in the middle; only clear() lifts this.
struct job_text {
    std::string text;
    bool overflow = false;

    bool add(const char* s, size_t n)
    {
        if (overflow || text.size() + n > max_job_bytes) {
            overflow = true;
            return false;
        }
        text.append(s, n);
        return true;
    }
    void clear()
    {
        text.clear();
        overflow = false;
    }
};

std::string too_large() { return "the printout is larger than " + std::to_string(max_job_bytes >> 20) + " MiB"; }

// The first line of a command's answer, for a message.
std::string first_line(const std::string& out)
{
    // Blank lines are skipped, so the message quotes the first line with words in it.
    for (const std::string& l : lines(out))
        if (!words(l).empty()) return l;
    return "";
}

// Why a command did not succeed: its own words when it gave some.
std::string failed(const std::string& what, const command_run& r)
{
    // A negative status means there is no exit status to report, and run_command has put the
    // reason in `failure`.
    if (r.status < 0) return r.failure;
    const std::string said = first_line(r.output);
    return what + " failed (exit status " + std::to_string(r.status) + ")" + (said.empty() ? "" : ": " + said);
}

// The words of a failed write or open.
std::string errno_text(int e)
{
    // Shown in seconds: 30000 ms reads as "30 s".
    if (e == ETIMEDOUT) return "it took nothing for " + std::to_string(stall_ms / 1000) + " s";
    if (e == EPIPE) return "its reader went away";
    return std::strerror(e);
}

// Prints through lp. The queue is asked about only in ready(); end_job does not check again and
// reports what lp itself answers.
struct lp_printer : printer_port {
    std::string queue;   // empty: the default destination
    std::string title = "slidecast";
    job_text job;
    std::string last_why;

    // The destination lp would use: the named queue, or the default that
    // lpstat reports ("system default destination: NAME").
    std::string destination()
    {
        if (!queue.empty()) return queue;
        // Asked on each call, so a default changed while the program runs is noticed.
        const command_run r = run_command({"lpstat", "-d"}, -1);
        if (r.status != 0) {
            last_why = failed("lpstat -d", r);
            return "";
        }
        const std::string tag = "system default destination:";
        for (const std::string& l : lines(r.output)) {
            if (l.compare(0, tag.size(), tag) != 0) continue;
            const std::vector<std::string> w = words(l.substr(tag.size()));
            // A default of "office/duplex" yields "office", the name to ask lpstat -a about.
            if (w.size() == 1) return w[0].substr(0, w[0].find('/'));   // an instance prints on its queue
        }
        const std::string said = first_line(r.output);
        last_why = "no default printer" + (said.empty() ? std::string() : " (lpstat -d: " + said + ")");
        return "";
    }

    bool ready() override
    {
        plat_show();
        const std::string name = destination();
        if (name.empty()) return false;
        const command_run r = run_command({"lpstat", "-a", name}, -1);
        if (r.status != 0) {
            last_why = failed("lpstat -a " + name, r);
            return false;
        }
        for (const std::string& l : lines(r.output)) {
            const std::vector<std::string> w = words(l);
            // The whole first word must equal the name, so a line about "office2" does not answer
            // for "office".
            if (w.size() >= 2 && w[0] == name) {
                if (w[1] == "accepting") return true;
                last_why = name + " is not accepting jobs";
                return false;
            }
        }
        last_why = "lpstat -a " + name + " does not list " + name;
        return false;
    }

    void begin_job(const std::string& t) override
    {
        // Also lifts the overflow mark that a previous oversized job may have left.
        job.clear();
        title = t.empty() ? "slidecast" : t;
    }

    bool write(const char* text, size_t n) override
    {
        if (job.add(text, n)) return true;
        last_why = too_large();
        return false;
    }

    bool end_job() override
    {
        plat_show();
        // Refuses the job even if the caller went on after write() returned false, so a cut-off
        // printout is not sent.
        if (job.overflow) {
            job.clear();
            last_why = too_large();
            return false;
        }
        // A file, unlike a pipe, can be filled completely before lp starts, so nobody has to feed
        // lp while its output is being read.
        int fd = memfd_create("slidecast-print", MFD_CLOEXEC);
        if (fd < 0) {
            char tmpl[] = "/tmp/slidecast-print-XXXXXX";
            fd = mkostemp(tmpl, O_CLOEXEC);
            // Unlinked at once: the data lives on through the descriptor and vanishes when that is
            // closed.
            if (fd >= 0) unlink(tmpl);
        }
        // The child shares the file offset, so without the rewind lp would start at the end and
        // read nothing. The chain stops at the first failure, which leaves errno for the message.
        bool ok = fd >= 0 && fd_write_all(fd, job.text.data(), job.text.size(), stall_ms) && lseek(fd, 0, SEEK_SET) == 0;
        if (!ok) last_why = std::string("no room for the job: ") + std::strerror(errno);
        job.clear();
        if (ok) {
            // The title is an argument of its own, so blanks and quotes in it need no escaping.
            std::vector<std::string> args = {"lp", "-s", "-t", title};
            if (!queue.empty()) {
                args.push_back("-d");
                args.push_back(queue);
            }
            const command_run r = run_command(args, fd);
            ok = r.status == 0;
            if (!ok) last_why = failed("lp", r);
        }
        // Kept open until here because the child takes its standard input from it at fork.
        if (fd >= 0) ::close(fd);
        return ok;
    }

    void cancel_job() override { job.clear(); }
    std::string why() const override { return last_why; }
};

// Appends jobs to a path. It does not override begin_job, so it relies on end_job and cancel_job
// to leave an empty job behind.
struct file_printer : printer_port {
    std::string path;
    job_text job;
    std::string last_why;

    bool ready() override
    {
        plat_show();
        // A trial open without O_CREAT, so asking leaves no file behind. O_NONBLOCK makes a FIFO
        // without a reader fail with ENXIO instead of waiting, and O_NOCTTY keeps a terminal from
        // becoming the controlling one.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        if (errno == ENXIO) {
            last_why = "a FIFO that nobody is reading";
            return false;
        }
        if (errno != ENOENT) {
            last_why = std::strerror(errno);
            return false;
        }
        // Not there yet: the first job creates it.
        const size_t slash = path.rfind('/');
        // "out.txt" gives ".", "/out.txt" gives "/" and "/tmp/out.txt" gives "/tmp".
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        struct stat st{};
        if (stat(dir.c_str(), &st) != 0) last_why = "no folder " + dir;
        else if (!S_ISDIR(st.st_mode)) last_why = dir + " is not a folder";
        else if (access(dir.c_str(), W_OK | X_OK) != 0) last_why = "no permission to create files in " + dir;
        else return true;
        return false;
    }

    bool write(const char* text, size_t n) override
    {
        if (job.add(text, n)) return true;
        last_why = too_large();
        return false;
    }

    bool end_job() override
    {
        plat_show();
        bool ok = !job.overflow;
        if (!ok) last_why = too_large();
        if (ok) {
            const int fd =
                ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
            if (fd < 0) {
                ok = false;
                last_why = errno == ENXIO ? "a FIFO that nobody is reading" : errno_text(errno);
            } else {
                ok = fd_write_all(fd, job.text.data(), job.text.size(), stall_ms);
                // errno is turned into words before close() can change it.
                if (!ok) last_why = "writing failed: " + errno_text(errno);
                // Some file systems report a failed write only at close. An earlier failure keeps
                // its own reason.
                if (::close(fd) != 0 && ok) {
                    ok = false;
                    last_why = "writing failed: " + errno_text(errno);
                }
            }
        }
        job.clear();
        return ok;
    }

    void cancel_job() override { job.clear(); }
    std::string why() const override { return last_why; }
};

}  // namespace

printer_port* make_printer(const std::string& dest, std::string& error)
{
    if (dest.empty()) {
        error = "--printer takes lp, lp:QUEUE or a file";
        return nullptr;
    }
    if (dest == "lp") return new lp_printer;
    // "lp:" alone leaves an empty name, which queue_name_ok refuses; a text such as "lpfile" falls
    // through and is a path.
    if (dest.compare(0, 3, "lp:") == 0) {
        const std::string q = dest.substr(3);
        if (!queue_name_ok(q)) {
            error = "--printer lp:QUEUE: not a printer queue name: " + q;
            return nullptr;
        }
        auto* p = new lp_printer;
        p->queue = q;
        return p;
    }
    auto* p = new file_printer;
    p->path = dest;
    // Fixed to the present folder now, so a later change of folder does not move the output. If
    // getcwd fails, the path stays relative.
    if (dest[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd)) p->path = std::string(cwd) + "/" + dest;
    }
    return p;
}
