#include "comm/block_stream.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "comm/block_proto.h"
#include "comm/call_steps.h"
#include "comm/serial_port.h"
#include "platform/files/dos_files.h"
#include "platform/platform.h"
#include "records/program_state.h"
#include "ui/video.h"

namespace {

constexpr size_t frame_len = 132;
// Frames put to the port at once: what its 1024-byte queue takes.
constexpr size_t frames_staged = 7;
// The file is read this much at a time (whole blocks of the work buffer).
constexpr size_t read_cap = work_buffer_size / 128 * 128;

uint64_t ticks_us(uint32_t ticks) { return static_cast<uint64_t>(std::ceil(ticks * us_per_tick)); }

struct sender {
    parm_pk& b;
    int handle = -1;
    uint8_t* buf = nullptr;           // the file, a work buffer at a time
    size_t buf_len = 0, buf_at = 0;
    bool eof = false;
    uint8_t stage[frames_staged * frame_len];
    size_t stage_len = 0, stage_at = 0;
    uint32_t sent = 0;                // blocks numbered and staged
    uint32_t acked = 0;
    uint16_t result = 0;
    uint64_t heard_at = 0;            // the last answer (or the start)
    uint32_t shown = ~0u;

    explicit sender(parm_pk& block) : b(block) {}

    void show()
    {
        if (acked == shown) return;
        shown = acked;
        scr_print(64, 8, text_attr::yellow, 4, "%4d", static_cast<uint16_t>(acked));
    }

    bool stalled() const { return plat.clock->now_us() >= heard_at + ticks_us(stream_stall_ticks); }

    // More of the file when the buffer is spent; false on a read error.
    bool fill()
    {
        if (buf_at < buf_len || eof) return true;
        const int32_t got = pk_read_full(handle, buf, static_cast<uint32_t>(read_cap));
        if (got < 0) return false;
        const size_t have = static_cast<size_t>(got);
        buf_len = have;
        buf_at = 0;
        eof = have < read_cap;
        return true;
    }

    // Frames for the next blocks, as far as the stage and the window go.
    bool stage_blocks()
    {
        bool moved = false;
        if (stage_at == stage_len) stage_at = stage_len = 0;
        while (stage_len + frame_len <= sizeof stage && sent - acked < stream_window) {
            if (!fill()) {
                result = send_status::read_failed;
                return moved;
            }
            if (buf_at == buf_len) break;
            const size_t n = std::min<size_t>(128, buf_len - buf_at);
            uint8_t* f = stage + stage_len;
            const uint8_t number = static_cast<uint8_t>((sent + 1) & 0xFF);
            f[0] = b.soh;
            f[1] = number;
            f[2] = static_cast<uint8_t>(255 - number);
            std::memcpy(f + 3, buf + buf_at, n);
            std::memset(f + 3 + n, 0, 128 - n);
            unsigned sum = 0;
            for (size_t i = 3; i < 131; ++i) sum += f[i];
            f[131] = static_cast<uint8_t>(sum & 0xFF);
            stage_len += frame_len;
            buf_at += n;
            ++sent;
            moved = true;
        }
        return moved;
    }

    bool put_stage()
    {
        if (stage_at == stage_len) return false;
        uint16_t taken = 0;
        const uint16_t st = com_write(b.port, static_cast<uint16_t>(stage_len - stage_at), stage + stage_at, taken);
        if (st == com_status::bad_port || st == com_status::not_open) result = st;
        stage_at += std::min<size_t>(taken, stage_len - stage_at);
        return taken > 0;
    }

    // The answers that have come: ACKs counted, anything else ends the file.
    bool take_answers()
    {
        bool moved = false;
        for (;;) {
            uint8_t got_bytes[256];
            uint16_t got = 0, waiting = 0, errors = 0;
            const uint16_t st = com_read(b.port, sizeof got_bytes, got_bytes, got, waiting, errors);
            if (st != com_status::ok && st != com_status::rx_empty) {
                result = st;
                return moved;
            }
            if (got == 0) return moved;
            moved = true;
            heard_at = plat.clock->now_us();
            if (errors & line_err::mask) {
                result = pk_status::retries_spent;
                return moved;
            }
            for (uint16_t i = 0; i < got; ++i) {
                if (got_bytes[i] != b.ack || acked == sent) {
                    // A block refused, or an answer to nothing sent.
                    result = pk_status::retries_spent;
                    return moved;
                }
                ++acked;
            }
        }
    }

    bool all_acked() const { return eof && buf_at == buf_len && stage_at == stage_len && acked == sent; }

    // Sleeps until an answer comes or a tick has passed; false when the
    // line has gone or nothing was heard for too long.
    bool pause()
    {
        show();
        if (call_line_gone(b.port) || stalled()) return false;
        tick_wait_or_rx(b.port, 1);
        return true;
    }

    uint16_t blocks()
    {
        while (result == 0 && !all_acked()) {
            bool moved = stage_blocks();
            if (result) break;
            moved |= put_stage();
            moved |= take_answers();
            if (result || moved) continue;
            if (!pause()) result = pk_status::no_answer;
        }
        show();
        return result;
    }

    uint16_t end_of_file()
    {
        heard_at = plat.clock->now_us();
        while (com_putc(b.port, b.eot) == com_status::tx_full)
            if (!pause()) return send_status::no_eot_ack;
        for (;;) {
            uint8_t c = 0;
            uint16_t waiting = 0, errors = 0;
            const uint16_t st = com_getc(b.port, c, waiting, errors);
            if (st == com_status::ok) return c == b.ack && !(errors & line_err::mask) ? 0 : send_status::no_eot_ack;
            if (st != com_status::rx_empty || !pause()) return send_status::no_eot_ack;
        }
    }
};

}  // namespace

uint16_t pk_stream_file(const char* path, uint16_t& blocks)
{
    blocks = 0;
    if (!prog.link.pk_current) return pk_status::no_block;
    parm_pk& b = *prog.link.pk_current;
    if (const uint16_t st = pk_check_line(b); st != 0) return st;

    sender s(b);
    s.handle = dos_open(path, dos_open_mode::read);
    if (s.handle < 0) return send_status::open_failed;
    // The work buffer is lent to bulk copies; without one, a buffer of our own.
    uint8_t* own = nullptr;
    s.buf = prog.session.work_buffer;
    if (!s.buf) s.buf = own = static_cast<uint8_t*>(std::malloc(read_cap));
    if (!s.buf) {
        dos_close(s.handle);
        return port_status::no_memory;
    }
    s.heard_at = plat.clock->now_us();
    uint16_t r = s.blocks();
    std::free(own);
    dos_close(s.handle);
    blocks = static_cast<uint16_t>(s.acked);
    if (r == 0) r = s.end_of_file();
    return r;
}
