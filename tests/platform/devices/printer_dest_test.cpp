// The real printer seam: lp and lpstat run from argument vectors (stand-ins
// for them are put first in PATH), and files or FIFOs as destinations.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/devices/printer_dest.h"

namespace fs = std::filesystem;

namespace {

// Checks printer ports from make_printer that send jobs to lp, to a plain file or to a FIFO. SetUp
// makes a temporary folder, writes shell scripts named lp and lpstat into its bin folder and puts
// that first in PATH. The scripts take their answers from FAKE_ variables and leave what they
// received in files. A test makes a port, asks ready() or writes and ends a job, then compares
// those files and the text of why(). PATH, the variables and the command timeout belong to the
// whole process, so TearDown restores or clears them.
struct printer_dest_test : ::testing::Test {
    std::string dir, bin, old_path;
    void SetUp() override
    {
        char tmpl[] = "/tmp/slidecast-printer-XXXXXX";
        dir = mkdtemp(tmpl);
        bin = dir + "/bin";
        fs::create_directory(bin);
        // Copied into a string at once, because the setenv below may invalidate the text that
        // getenv points to.
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (bin + ":" + old_path).c_str(), 1);
        setenv("FAKE_LP_DIR", dir.c_str(), 1);
        // lp: records its arguments, its locale and its standard input.
        script("lp", "printf '%s\\n' \"$@\" > \"$FAKE_LP_DIR/args\"\n"
                     "printf '%s' \"$LC_ALL\" > \"$FAKE_LP_DIR/locale\"\n"
                     "/bin/cat > \"$FAKE_LP_DIR/job\"\n"
                     "exit ${FAKE_LP_STATUS:-0}\n");
        // lpstat: answers -d and -a from the environment.
        script("lpstat", "printf '%s\\n' \"$@\" >> \"$FAKE_LP_DIR/lpstat_args\"\n"
                         "case \"$1\" in\n"
                         "  -d) printf '%s\\n' \"$FAKE_LPSTAT_D\" ;;\n"
                         "  -a) [ -n \"$FAKE_LPSTAT_SLEEP\" ] && exec /bin/sleep 10\n"
                         "      printf '%s\\n' \"$FAKE_LPSTAT_A\" ;;\n"
                         "esac\n");
    }
    void TearDown() override
    {
        setenv("PATH", old_path.c_str(), 1);
        for (const char* v : {"FAKE_LP_DIR", "FAKE_LP_STATUS", "FAKE_LPSTAT_D", "FAKE_LPSTAT_A", "FAKE_LPSTAT_SLEEP"})
            unsetenv(v);
        // One test lowers this global to 200 ms; left so, it would cut short the commands of later
        // tests too.
        printer_command_timeout_ms = 30000;
        fs::remove_all(dir);
    }
    // Writes or overwrites an executable in bin. The stream is a temporary, closed at the end of
    // its statement, so the script is complete before anything runs it. Tests call this again
    // midway to change how lp or lpstat behaves.
    void script(const std::string& name, const std::string& body)
    {
        const std::string p = bin + "/" + name;
        std::ofstream(p) << "#!/bin/sh\n" << body;
        chmod(p.c_str(), 0755);
    }
    std::string read(const std::string& n) const
    {
        std::ifstream f(dir + "/" + n, std::ios::binary);
        std::ostringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // EXPECT does not stop the caller: a refused destination is recorded with its error and comes
    // back as a null pointer.
    std::unique_ptr<printer_port> make(const std::string& dest)
    {
        std::string error;
        std::unique_ptr<printer_port> p(make_printer(dest, error));
        EXPECT_TRUE(p) << error;
        return p;
    }
};

TEST_F(printer_dest_test, destinations_that_are_refused)
{
    for (const char* dest : {"", "lp:", "lp:-o", "lp:two words", "lp:a/b", "lp:tab\there"}) {
        SCOPED_TRACE(dest);
        std::string error;
        EXPECT_EQ(make_printer(dest, error), nullptr);
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(printer_dest_test, lp_gets_one_job_on_stdin_and_its_arguments_without_a_shell)
{
    const std::string job = "line one\r\n\fpage two\r\n\f";
    struct {
        std::string dest;
        std::string title;   // empty: none given
        std::string args;
    } cases[] = {
        {"lp", "", "-s\n-t\nslidecast\n"},
        {"lp:office", "slidecast picture list", "-s\n-t\nslidecast picture list\n-d\noffice\n"},
        {"lp:q;touch${IFS}PWNED$(id)`x`|y&z>w", "-t $(touch PWNED) \"Zo\u00eb\"",
         "-s\n-t\n-t $(touch PWNED) \"Zo\u00eb\"\n-d\nq;touch${IFS}PWNED$(id)`x`|y&z>w\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dest);
        auto p = make(c.dest);
        if (!c.title.empty()) p->begin_job(c.title);
        // The first 10 bytes are exactly "line one" with its CR and LF. Two writes must still
        // reach lp as one unbroken job.
        EXPECT_TRUE(p->write(job.data(), 10));
        EXPECT_TRUE(p->write(job.data() + 10, job.size() - 10));
        EXPECT_TRUE(p->end_job());
        EXPECT_EQ(read("args"), c.args);
        EXPECT_EQ(read("job"), job);
        EXPECT_EQ(read("locale"), "C");
    }
    // The third case holds shell syntax in both queue name and title. Had a shell expanded it,
    // PWNED would appear in the working folder or the temporary one.
    EXPECT_FALSE(fs::exists("PWNED"));
    EXPECT_FALSE(fs::exists(dir + "/PWNED"));
}

TEST_F(printer_dest_test, lp_failures_fail_the_job_with_the_reason_and_the_next_job_starts_empty)
{
    auto p = make("lp");
    // Reads all its input before exiting with 1, so the failure comes from the exit status and not
    // from a broken pipe.
    script("lp", "echo 'lp: The printer or class does not exist.' >&2\n/bin/cat >/dev/null\nexit 1\n");
    p->write("first", 5);
    EXPECT_FALSE(p->end_job());
    EXPECT_EQ(p->why(), "lp failed (exit status 1): lp: The printer or class does not exist.");
    script("lp", "/bin/cat > \"$FAKE_LP_DIR/job\"\n");
    // The same port is used again after the failure; "first" must not turn up in this job.
    p->write("second", 6);
    EXPECT_TRUE(p->end_job());
    EXPECT_EQ(read("job"), "second");

    p->write("dropped", 7);
    // After a cancel the port takes a new job, and lp must see "kept" alone, not "droppedkept".
    p->cancel_job();
    p->write("kept", 4);
    EXPECT_TRUE(p->end_job());
    EXPECT_EQ(read("job"), "kept");

    fs::remove(bin + "/lp");   // no lp at all
    p->write("x", 1);
    EXPECT_FALSE(p->end_job());
    EXPECT_EQ(p->why(), "lp is not installed (not found in PATH)");
}

TEST_F(printer_dest_test, lp_ready_asks_lpstat_and_says_why_not)
{
    struct {
        const char* what;
        std::string dest, d, a;
        bool ready;
        // asked holds the arguments of the lpstat calls in order, one to a line. For the default
        // queue -d comes first, then -a with the name it gave; "office/duplex" is asked about as
        // office. Without a default no -a follows.
        std::string asked, why;
    } cases[] = {
        {"default accepting", "lp", "system default destination: office",
         "office accepting requests since Mon 01 Jan 2024", true, "-d\n-a\noffice\n", ""},
        {"default instance", "lp", "system default destination: office/duplex",
         "office accepting requests since Mon 01 Jan 2024", true, "-d\n-a\noffice\n", ""},
        {"default not accepting", "lp", "system default destination: office",
         "office not accepting requests since Mon 01 Jan 2024 -\n\tPaused", false, "-d\n-a\noffice\n",
         "office is not accepting jobs"},
        {"no default", "lp", "no system default destination", "", false, "-d\n",
         "no default printer (lpstat -d: no system default destination)"},
        {"named queue", "lp:lab", "", "lab accepting requests since Tue", true, "-a\nlab\n", ""},
        {"another queue answers", "lp:lab", "", "laboratory accepting requests since Tue", false, "-a\nlab\n",
         "lpstat -a lab does not list lab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir + "/lpstat_args");
        setenv("FAKE_LPSTAT_D", c.d.c_str(), 1);
        setenv("FAKE_LPSTAT_A", c.a.c_str(), 1);
        auto p = make(c.dest);
        EXPECT_EQ(p->ready(), c.ready);
        EXPECT_EQ(read("lpstat_args"), c.asked);
        if (!c.ready) {
            EXPECT_EQ(p->why(), c.why);
        }
    }
    // A queue that does not exist: lpstat's own words.
    script("lpstat", "echo 'lpstat: Invalid destination name in list \"NOPE\".' >&2\nexit 1\n");
    auto p = make("lp:NOPE");
    EXPECT_FALSE(p->ready());
    EXPECT_EQ(p->why(), "lpstat -a NOPE failed (exit status 1): lpstat: Invalid destination name in list \"NOPE\".");
}

TEST_F(printer_dest_test, lpstat_missing_or_hanging_means_not_ready)
{
    setenv("FAKE_LPSTAT_A", "lab accepting requests", 1);
    setenv("FAKE_LPSTAT_SLEEP", "1", 1);
    printer_command_timeout_ms = 200;
    const auto t0 = std::chrono::steady_clock::now();
    auto hung = make("lp:lab");
    EXPECT_FALSE(hung->ready());
    EXPECT_EQ(hung->why(), "lpstat took longer than 0.2 s and was stopped");
    // The bound lies between the 0.2 s limit and the 10 s sleep, so passing shows that the command
    // was not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    unsetenv("FAKE_LPSTAT_SLEEP");
    EXPECT_TRUE(make("lp:lab")->ready());
    fs::remove(bin + "/lpstat");
    auto none = make("lp:lab");
    EXPECT_FALSE(none->ready());
    EXPECT_EQ(none->why(), "lpstat is not installed (not found in PATH)");
}

TEST_F(printer_dest_test, file_destinations)
{
    const std::string out = dir + "/out.prn";
    auto p = make(out);
    EXPECT_TRUE(p->ready());
    EXPECT_FALSE(fs::exists(out));   // the readiness test creates nothing
    p->write("one\r\n", 5);
    EXPECT_TRUE(p->end_job());
    // The second job is added behind the first; opening the file again must not truncate it.
    p->write("two\r\n", 5);
    EXPECT_TRUE(p->end_job());
    EXPECT_EQ(read("out.prn"), "one\r\ntwo\r\n");

    // A FIFO nobody reads is not ready and does not block.
    mkfifo((dir + "/fifo").c_str(), 0600);
    auto f = make(dir + "/fifo");
    EXPECT_FALSE(f->ready());
    EXPECT_EQ(f->why(), "a FIFO that nobody is reading");
    // The result of write is not looked at here: end_job has to report the failure in any case.
    f->write("x", 1);
    EXPECT_FALSE(f->end_job());
    EXPECT_EQ(f->why(), "a FIFO that nobody is reading");

    // A file in a folder that is not there.
    auto lost = make(dir + "/no/such/out.prn");
    EXPECT_FALSE(lost->ready());
    EXPECT_EQ(lost->why(), "no folder " + dir + "/no/such");

    // A relative path stays where it was at start-up.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    // The port is made while the temporary folder is current and written to after the change back,
    // so the path must be fixed when the port is made, not when the job is sent.
    auto rel = make("relative.prn");
    fs::current_path(cwd);
    rel->write("r", 1);
    EXPECT_TRUE(rel->end_job());
    EXPECT_EQ(read("relative.prn"), "r");
}

}  // namespace
