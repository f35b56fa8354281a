/*
 * Plays the customer's side of a call as a state machine moved on by the host's bytes and by
 * simulated time. advance() sends the logon once its moment has come; after that receive() answers
 * each byte according to `step`, and next_file() and send_block() queue the next name, block or
 * end mark in `out`, each byte with its due moment. file_at and block_at move forward only on an
 * ACK, so a NAK repeats the same block. dtr(true) has to come first, since it sets the logon
 * moment.
 */
#include "support/scripted_caller.h"

#include <algorithm>

#include "records/logon.h"
#include "records/order_files_layout.h"

namespace {

constexpr uint8_t soh = 1, eot = 4, ack = 6, nak = 21;

}  // namespace

std::vector<scripted_caller::file> scripted_caller::order(const std::string& picture_name,
                                                          const std::string& picture)
{
    std::string billing(order_dat_size(1), 'B');
    std::string contents = std::string(60, 'T') + "\r\n" + std::string(60, 'P') + "\r\n";
    return {{"BILLINGS.DAT", billing}, {"ordrtofc.new", contents}, {picture_name, picture}};
}

void scripted_caller::send(const std::string& s, uint64_t t)
{
    for (char c : s) {
        // The gap holds across calls too: with byte_gap_us 1000 and t 5000, three bytes are due at
        // 5000, 6000 and 7000. sent_any exempts the first byte, which has no predecessor.
        if (sent_any) t = std::max(t, last_out + byte_gap_us);
        out.put(static_cast<uint8_t>(c), t);
        last_out = t;
        sent_any = true;
    }
}

void scripted_caller::dtr(bool on, uint64_t at_us)
{
    // `up` stays true after the call has ended, so raising DTR again does not start a second call.
    if (on && !up) {
        up = true;
        logon_at = at_us + logon_after_us;
    } else if (!on && up) {
        ended = true;
        out.clear();
    }
}

void scripted_caller::next_file(uint64_t t)
{
    if (file_at == files.size()) {
        // The explicit length keeps the closing NUL, which a plain literal would lose.
        send(std::string("DONEDONEDONE\0", 13), t);
        step = closing;
        return;
    }
    std::string name = files[file_at].name;
    name.resize(12, '\0');
    send(name, t);
    block_at = 0;
    step = naming;
}

void scripted_caller::send_block(uint64_t t)
{
    const std::string& data = files[file_at].data;
    // An empty file gets its EOT at once, and 256 bytes make exactly two blocks. 300 bytes make
    // three, the last with 44 data bytes and 84 NULs.
    if (block_at * 128 >= data.size()) {
        send(std::string(1, eot), t);
        step = ending_file;
        return;
    }
    std::string b = data.substr(block_at * 128, 128);
    b.resize(128, '\0');
    unsigned sum = 0;
    for (char c : b) sum += static_cast<uint8_t>(c);
    // Numbers start at 1 and wrap: the 256th block goes out as 0 with complement 255.
    const uint8_t n = static_cast<uint8_t>((block_at + 1) & 0xFF);
    send(std::string(1, soh) + static_cast<char>(n) + static_cast<char>(255 - n) + b +
             static_cast<char>(sum & 0xFF),
         t);
    step = in_block;
}

void scripted_caller::receive(uint8_t byte, uint64_t at_us)
{
    if (ended) return;
    heard += static_cast<char>(byte);
    switch (step) {
    case waiting_logon:
        if (logon_at != never_us) break;   // nothing is expected before the logon
        logon_reply += static_cast<char>(byte);
        if (logon_reply.size() < static_cast<size_t>(logon_answer_len)) break;
        if (logon_reply != std::string(logon_answer, logon_answer_len)) {
            step = done;
            hang_up_at = at_us + hang_up_after_us;
            break;
        }
        next_file(at_us + 1000000);
        break;
    case naming:
        if (byte == nak) send_block(at_us);
        break;
    case in_block:
        if (byte == ack) {
            ++block_at;
            ++blocks_acked;
            // Checked before the next block is sent; the count runs over all files, not per file.
            if (stop_after_blocks >= 0 && blocks_acked >= static_cast<unsigned>(stop_after_blocks)) {
                step = silent;
                if (hang_up_when_silent) hang_up_at = at_us;
                break;
            }
            send_block(at_us);
        } else if (byte == nak) {
            send_block(at_us);
        }
        break;
    case ending_file:
        if (byte == ack) {
            ++file_at;
            next_file(at_us);
        }
        break;
    case closing:
        answer += static_cast<char>(byte);
        if (answer.size() == 7) {
            step = done;
            hang_up_at = at_us + hang_up_after_us;
        }
        break;
    default: break;
    }
}

uint64_t scripted_caller::next_event_us()
{
    if (ended) return never_us;
    return std::min(logon_at, hang_up_at);
}

void scripted_caller::advance(uint64_t now_us)
{
    if (ended) return;
    if (now_us >= logon_at) {
        // Clearing the moment makes the logon go out once, and lets receive() start collecting the
        // reply.
        logon_at = never_us;
        send(logon.empty() ? std::string(logon_text, logon_text_len) : logon, now_us);
    }
}
