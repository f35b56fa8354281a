// Upload of one file with the block sender over a pty to lrzsz's rx, behind
// a relay paced at a line speed (default 240 characters a second: 2400
// bit/s). Reports the payload rate of the block phase against the
// stop-and-wait limit rate * 128 / 133 (132 bytes of block, 1 of ACK), and
// the sending process's CPU time against its wall time. (rx waits about a
// second before it acknowledges EOT; the block phase ends at the last ACK.)
//
//   serial_upload_bench [--size=BYTES] [--rate=CHARS_PER_SECOND]
//
// The default size (4 KiB, about 18 s) keeps a run short; --size=65536 is
// the full case (about 5 minutes at 240 characters a second).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "comm/block_proto.h"
#include "comm/serial_port.h"
#include "platform/platform.h"
#include "platform/serial/serial_termios.h"
#include "records/program_state.h"
#include "support/serial_pty.h"

namespace {

size_t g_size = 4096;
double g_rate = 240;

double cpu_seconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

// Notes the moment the screen, pushed at every wait, first shows the final
// block count: the last block has just been acknowledged and EOT is going.
struct block_count_watch : screen_sink {
    std::string want;
    uint64_t seen_at = 0;
    int video_mode() override { return 3; }
    void present(const screen_state& s) override
    {
        if (seen_at) return;
        std::string shown;
        for (int c = 64; c < 68; ++c) shown += static_cast<char>(s.cells[8][c].ch);
        if (shown == want) seen_at = plat.clock->now_us();
    }
};

struct upload_result {
    bool ok = false;
    double seconds = 0;   // the block phase: start signal in hand to the last ACK
    double whole = 0;     // the same to EOT acknowledged
    double cpu = 0;
    unsigned blocks = 0;
    std::string error;
};

upload_result upload_once()
{
    upload_result res;
    char tmpl[] = "/tmp/slidecast-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string src = dir + "/send.bin";
    {
        std::ofstream f(src, std::ios::binary);
        for (size_t i = 0; i < g_size; ++i) f.put(static_cast<char>((i * 131 + i / 7) & 0xFF));
    }
    test_pty pty;
    int sv[2], stop[2];
    if (!pty.ok() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0 ||
        pipe2(stop, O_CLOEXEC) != 0) {
        res.error = "no pty or socket pair";
        return res;
    }
    const pid_t rx = spawn_rx(sv[1], dir, "got.bin");
    close(sv[1]);
    // The paced line runs in a process of its own, so that its CPU time is
    // not the sender's.
    const pid_t relay = fork();
    if (relay == 0) {
        close(stop[1]);
        run_relay(pty.master, sv[0], g_rate, stop[0]);
        _exit(0);
    }
    close(sv[0]);
    close(stop[0]);

    real_clock clock;
    termios_serial driver;
    block_count_watch watch;
    char want[8];
    std::snprintf(want, sizeof want, "%4u", static_cast<unsigned>((g_size + 127) / 128));
    watch.want = want;
    plat = platform_seams{};
    plat.clock = &clock;
    plat.serial = &driver;
    plat.screen = &watch;
    serial_set_device(1, pty.slave);
    parm_pk* pk = nullptr;
    const line_parm lp{2400, 0, 8, 1, 0, 0, 0, 0, 1, 250};
    if (rx < 0 || relay < 0 || port_open(1, 1024, 1024, 0, 0) != 0 || line_set(1, lp) != 0 ||
        pk_init(&pk) != 0) {
        res.error = "set-up failed";
    } else {
        // Wait (sleeping) for the receiver's start signal, so that only the
        // block phase is timed.
        uint16_t waiting = 0, errors = 0;
        const uint64_t give_up = clock.now_us() + 30000000;
        while (com_rx_status(1, waiting, errors) == 0 && waiting == 0 && clock.now_us() < give_up)
            plat_wait(give_up, wake_serial);
        const uint64_t t0 = clock.now_us();
        const double cpu0 = cpu_seconds();
        uint16_t blocks = 0;
        const uint16_t st = pk_send_file(src.c_str(), blocks);
        const uint64_t t1 = clock.now_us();
        res.cpu = cpu_seconds() - cpu0;
        res.whole = (t1 - t0) / 1e6;
        res.seconds = ((watch.seen_at ? watch.seen_at : t1) - t0) / 1e6;
        res.blocks = blocks;
        res.ok = st == 0;
        if (!res.ok) res.error = "pk_send_file returned " + std::to_string(st);
        port_close(1);
    }
    int status = 0;
    if (rx > 0) wait_child(rx, 10000, status);
    (void)!write(stop[1], "x", 1);
    if (relay > 0) waitpid(relay, &status, 0);
    close(stop[1]);
    plat = platform_seams{};
    delete pk;
    link_reset();
    serial_devices_reset();
    (void)!std::system(("rm -rf '" + dir + "'").c_str());
    return res;
}

void BM_serial_upload(benchmark::State& state)
{
    for (auto _ : state) {
        const upload_result r = upload_once();
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        state.SetIterationTime(r.seconds);
        const double payload = g_size / r.seconds;
        const double limit = g_rate * 128.0 / 133.0;
        state.counters["bytes"] = static_cast<double>(g_size);
        state.counters["blocks"] = r.blocks;
        state.counters["payload_Bps"] = payload;
        state.counters["limit_Bps"] = limit;
        state.counters["of_limit"] = payload / limit;
        state.counters["cpu_of_wall"] = r.cpu / r.whole;
        std::fprintf(stderr,
                     "upload %zu bytes: block phase %.2f s, %.1f B/s = %.3f of the stop-and-wait"
                     " limit %.1f B/s; with EOT %.2f s; CPU %.3f s = %.3f%% of wall\n",
                     g_size, r.seconds, payload, payload / limit, limit, r.whole, r.cpu,
                     100.0 * r.cpu / r.whole);
    }
}
BENCHMARK(BM_serial_upload)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    // Our own flags first; the rest go to the benchmark library.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--size=", 7) == 0) g_size = std::strtoul(argv[i] + 7, nullptr, 10);
        else if (std::strncmp(argv[i], "--rate=", 7) == 0) g_rate = std::strtod(argv[i] + 7, nullptr);
        else argv[kept++] = argv[i];
    }
    argc = kept;
    if (!have_rx()) {
        std::fprintf(stderr, "lrzsz's rx is not installed (tools/deps.sh installs it)\n");
        return 1;
    }
    if (g_size == 0 || g_rate <= 0) {
        std::fprintf(stderr, "--size and --rate must be positive\n");
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
