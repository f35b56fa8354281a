// The bureau host under 1,000 calls with random faults, in simulated time:
// batches of calls, each batch a host process of its own on the same spool
// (a restart between batches), every call checked against the spool.
// Prints the figures: crashes, confirmed orders byte-identical to what was
// sent, the others marked incomplete with a reason, descriptors and heap.
//
//   host_soak_bench [--calls=N] [--seed=S]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/host_soak.h"
#include "support/sim_machine.h"

// Each batch runs in a forked child, which passes its figures back as one text line through a
// pipe; the parent parses that line, adds it to the totals and judges them at the end. Exit status
// is 0 when every check held, 1 when one failed or a pipe could not be made, and 2 for an unknown
// argument.
int main(int argc, char** argv)
{
    unsigned calls = 1000, seed = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--calls=", 8) == 0) calls = static_cast<unsigned>(std::atoi(argv[i] + 8));
        else if (std::strncmp(argv[i], "--seed=", 7) == 0) seed = static_cast<unsigned>(std::atoi(argv[i] + 7));
        else {
            std::fprintf(stderr, "usage: host_soak_bench [--calls=N] [--seed=S]\n");
            return 2;
        }
    }
    sim_machine m;
    constexpr unsigned batch = 100;
    soak_figures all;
    unsigned crashes = 0, batches = 0;
    long fd_growth = 0, heap_growth = 0;
    // With --calls=250 the batches are 100, 100 and 50 calls, seeded seed, seed + 100 and seed +
    // 200, so each batch gets its own seed and a run can be repeated.
    for (unsigned done = 0; done < calls; done += batch, ++batches) {
        const unsigned n = std::min(batch, calls - done);
        int p[2];
        if (pipe(p) != 0) return 1;
        const pid_t pid = fork();
        if (pid == 0) {
            close(p[0]);
            const soak_figures f = run_host_soak(m.dir, n, seed + done);
            char line[256];
            // The ten fields and their order must match the sscanf in the parent; change both
            // together.
            const int len = std::snprintf(line, sizeof line, "%u %u %u %u %u %u %u %ld %ld %zu\n", f.calls, f.confirmed,
                                          f.confirmed_identical, f.not_confirmed, f.marked_incomplete, f.no_folder,
                                          f.faults, f.fds_at_end - f.fds_at_start, f.heap_at_end - f.heap_at_start,
                                          f.problems.size());
            for (const std::string& pr : f.problems) std::fprintf(stderr, "problem: %s\n", pr.c_str());
            if (write(p[1], line, static_cast<size_t>(len)) < 0) _exit(1);
            // _exit skips destructors and exit handlers, so the child does not destroy its copy of
            // m, whose folder later batches still use.
            _exit(0);
        }
        // The parent's write end must be closed before the read: otherwise a child that dies
        // without writing would never give end of file, and the read would block.
        close(p[1]);
        char buf[256] = {};
        const ssize_t got = read(p[0], buf, sizeof buf - 1);
        close(p[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        soak_figures f;
        size_t problems = 0;
        long fd = 0, heap = 0;
        // A batch with no line, an abnormal exit or fewer than ten fields counts as one crash, and
        // its figures stay out of the totals.
        if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            std::sscanf(buf, "%u %u %u %u %u %u %u %ld %ld %zu", &f.calls, &f.confirmed, &f.confirmed_identical,
                        &f.not_confirmed, &f.marked_incomplete, &f.no_folder, &f.faults, &fd, &heap, &problems) != 10) {
            ++crashes;
            continue;
        }
        all.calls += f.calls;
        all.confirmed += f.confirmed;
        all.confirmed_identical += f.confirmed_identical;
        all.not_confirmed += f.not_confirmed;
        all.marked_incomplete += f.marked_incomplete;
        all.no_folder += f.no_folder;
        all.faults += f.faults;
        // Growth is the worst of any batch, not a sum.
        fd_growth = std::max(fd_growth, fd);
        heap_growth = std::max(heap_growth, heap);
        // Only the number of problems crosses the pipe; the child has already printed their texts
        // to stderr.
        if (problems) all.problems.push_back(std::to_string(problems) + " in a batch");
    }
    std::printf("calls                          %u (%u host runs)\n", all.calls, batches);
    std::printf("faults put in                  %u\n", all.faults);
    std::printf("crashes                        %u\n", crashes);
    std::printf("confirmed                      %u\n", all.confirmed);
    std::printf("  byte-identical to what was sent %u\n", all.confirmed_identical);
    std::printf("not confirmed                  %u\n", all.not_confirmed);
    std::printf("  folder marked incomplete with a reason %u\n", all.marked_incomplete);
    std::printf("  no order folder made         %u\n", all.no_folder);
    std::printf("descriptors grown in a run     %ld\n", fd_growth);
    std::printf("heap grown in a run (bytes)    %ld\n", heap_growth);
    // Heap growth is printed but does not decide the result; descriptor growth does.
    const bool ok = crashes == 0 && all.problems.empty() && all.confirmed == all.confirmed_identical &&
                    all.not_confirmed == all.marked_incomplete + all.no_folder && fd_growth == 0;
    std::printf("%s\n", ok ? "every check held" : "CHECKS FAILED (see the problems above)");
    return ok ? 0 : 1;
}
