#include "host/host_dialogue.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/order_check.h"
#include "host/order_report.h"
#include "records/logon.h"
#include "records/order_files_layout.h"
#include "records/stream_link.h"

namespace {

constexpr uint8_t soh = 1, eot = 4;
constexpr char refusal[] = "LOGON FAILED";
static_assert(sizeof refusal == logon_answer_len + 1);
constexpr uint64_t name_gap_us = 1000000;     // a pause inside a name starts it again
constexpr uint64_t quiet_before_name_us = 500000;

bool same_name(const uint8_t* name, const char* text)
{
    // Ignoring case and the NULs or blanks that fill the 12 bytes.
    const size_t n = std::strlen(text);
    for (size_t i = 0; i < 12; ++i) {
        const int a = std::toupper(name[i]);
        if (i < n) {
            if (a != std::toupper(static_cast<unsigned char>(text[i]))) return false;
        } else if (name[i] != 0 && name[i] != ' ') {
            return false;
        }
    }
    return true;
}

bool ends_with_ci(const std::string& s, const char* tail)
{
    const size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(s[s.size() - n + i])) != std::toupper(static_cast<unsigned char>(tail[i])))
            return false;
    return true;
}

// The last block of a file is filled up with NULs (SUB from some senders):
// how many of the file's last bytes are such filling (at most a block's
// worth less one, since a last block holds at least one byte).
size_t padding(const std::vector<uint8_t>& tail, bool sub_too)
{
    size_t n = 0;
    while (n < 127 && n < tail.size()) {
        const uint8_t c = tail[tail.size() - 1 - n];
        if (c != 0 && !(sub_too && c == 0x1A)) break;
        ++n;
    }
    return n;
}

constexpr size_t tail_keep = 256;

// The name as it came, without the NULs and blanks that fill its 12 bytes.
std::string sent_name(const uint8_t* n)
{
    size_t k = 12;
    while (k > 0 && (n[k - 1] == 0 || n[k - 1] == ' ')) --k;
    return std::string(reinterpret_cast<const char*>(n), k);
}

}  // namespace

void host_dialogue::put(std::string_view s, uint64_t t)
{
    if (t <= silent_at) out.put(s, t);
}

void host_dialogue::say(const std::string& text)
{
    if (note) note(text);
}

void host_dialogue::shout(const std::string& text)
{
    if (alarm) alarm(text);
    else say(text);
}

// The log's time, in UTC as order.json and --list have it: "2026-12-25T14:05:09Z".
std::string host_dialogue::time_text()
{
    const std::string t = wall ? iso_utc(wall->utc_seconds()) : "";
    return t.empty() ? "-" : t;
}

void host_dialogue::dtr(bool on, uint64_t at_us)
{
    if (!on) {
        end_call(at_us, hangup_reason.empty() ? "the caller ended the call" : hangup_reason);
        return;
    }
    if (state != idle) end_call(at_us, "a new call began");
    state = logon;
    out.clear();
    rx = block_receiver{};
    buf.clear();
    sniff.clear();
    last_rx_at = at_us;
    answer_at = never_us;
    idle_fired = false;
    silent_at = never_us;
    hangup_wanted = false;
    hangup_reason.clear();
    bytes_heard = 0;
    blocks_in_call = 0;
    pictures = 0;
    files_announced = 0;
    file_open = false;
    reached_logon = logged = false;
    have_billing = have_contents = billing_cut = false;
    billing_size = contents_size = 0;
    billing_tail.clear();
    streaming = set.streaming;
    ended_meanwhile.clear();
    offer_listening = false;
    offer_have = 0;
    unwritten.clear();
    ++calls;
    say(streaming ? "call connected, streaming" : "call connected");
}

void host_dialogue::end_call(uint64_t /*at_us*/, const std::string& why)
{
    if (state == idle) return;
    // The order's end is under way elsewhere: the call ends with it.
    if (finishing) {
        if (ended_meanwhile.empty()) ended_meanwhile = why;
        return;
    }
    if (spool.open) {
        if (file_open) file_broken("broken off (" + why + ")");
        else spool.note(why, true);
        std::string folder;
        const unsigned n = spool.finish(false, time_text(), "", folder);
        last_folder = folder;
        if (spool.log_failed) shout(spool.error);
        say("order kept as incomplete in " + folder + ": " + why);
        if (order_ended && !folder.empty()) order_ended(folder, false, n);
    } else {
        // Every call that came as far as the logon has its line.
        if (reached_logon && !logged) {
            const std::string what = state == refused ? "logon refused; " + why : "no file; " + why;
            if (!spool.log_no_order(time_text(), what)) shout(spool.error);
        }
        say("call ended: " + why);
    }
    logged = true;
    state = idle;
    out.clear();
    rx = block_receiver{};
    unwritten.clear();
    file_open = false;
    answer_at = never_us;
    hangup_wanted = false;
    hangup_reason.clear();
}

void host_dialogue::heard(uint64_t n, uint64_t at_us)
{
    last_rx_at = at_us;
    idle_fired = false;
    bytes_heard += n;
    if (set.drop_after_bytes >= 0 && bytes_heard >= static_cast<uint64_t>(set.drop_after_bytes) &&
        !hangup_wanted) {
        hangup_wanted = true;
        hangup_reason = "dropped by the host after " + std::to_string(bytes_heard) + " bytes (fault switch)";
    }
    // A caller that never stops (names past the file limit, one block resent
    // for ever) is hung up once the call passes its bound.
    if (set.max_call_bytes && bytes_heard > set.max_call_bytes && !hangup_wanted) {
        hangup_wanted = true;
        hangup_reason = "call longer than " + std::to_string(set.max_call_bytes) + " bytes";
    }
}

void host_dialogue::receive(uint8_t byte, uint64_t at_us)
{
    if (state == idle) return;
    const uint64_t before = last_rx_at;
    heard(1, at_us);
    switch (state) {
    case logon:
        buf.push_back(byte);
        if (buf.size() == logon_text_len) on_logon(at_us);
        break;
    case name:
        if (offer_listening && take_offer(byte, at_us)) break;
        if (!buf.empty() && at_us > buf_last_at + name_gap_us) buf.clear();
        buf.push_back(byte);
        buf_last_at = at_us;
        if (buf.size() == 12) {
            const std::vector<uint8_t> n = buf;
            buf.clear();
            on_name(n.data(), at_us);
        }
        break;
    case file: feed_file(byte, at_us, before); break;
    default: break;   // refused, closing, finished: nothing more is expected
    }
}

void host_dialogue::receive_run(const uint8_t* bytes, size_t n, uint64_t at_us)
{
    size_t i = 0;
    while (i < n) {
        // The blocks of a streaming call go to the receiver a block at a
        // time (a fault switch counting bytes wants them one by one).
        if (state == file && streaming && set.drop_after_bytes < 0 && rx.takes_run(bytes[i])) {
            const size_t k = rx.receive_some(bytes + i, n - i, at_us);
            heard(k, at_us);
            sniff.clear();
            i += k;
            check_rx(at_us);
            continue;
        }
        receive(bytes[i++], at_us);
    }
}

bool host_dialogue::take_offer(uint8_t b, uint64_t t)
{
    if (b == static_cast<uint8_t>(stream_offer[offer_have])) {
        if (++offer_have < static_cast<size_t>(stream_offer_len)) return true;
        offer_listening = false;
        // Accepted only while the logon answer has still to go, so that the
        // acceptance reaches the caller ahead of it.
        if (out.next() != never_us) {
            streaming = true;
            out.put_front(std::string_view(stream_accept, stream_accept_len), t);
            say("the caller streams");
        }
        return true;
    }
    // Not the offer: what came of it is the start of a name after all.
    offer_listening = false;
    buf.assign(stream_offer, stream_offer + offer_have);
    buf_last_at = t;
    return false;
}

void host_dialogue::on_logon(uint64_t t)
{
    const bool ok = !set.wrong_logon && std::memcmp(buf.data(), logon_text, logon_text_len) == 0;
    const std::string heard = shown_name(buf.data(), buf.size());
    buf.clear();
    reached_logon = true;
    if (ok) {
        put(std::string_view(logon_answer, logon_answer_len), t + (streaming ? 0 : set.logon_reply_us));
        state = name;
        ++work;
        offer_listening = set.stream_offers && !streaming;
        offer_have = 0;
        say("logon accepted");
    } else {
        put(refusal, t + set.logon_reply_us);
        state = refused;
        say("logon refused: \"" + heard + "\"");
    }
}

void host_dialogue::on_name(const uint8_t* n, uint64_t t)
{
    if (std::memcmp(n, "DONEDONEDONE", 12) == 0) {
        state = closing;
        answer_at = t + (streaming ? 0 : set.answer_delay_us);
        return;
    }
    start_file(n, t);
}

void host_dialogue::start_file(const uint8_t* n, uint64_t t)
{
    state = file;
    sniff.clear();
    rx = block_receiver{};
    file_open = false;
    tail.clear();
    line_name = shown_name(n, 12);
    if (!spool.open) {
        if (!spool.begin()) {
            // Nowhere to keep it: the file is cancelled, never asked for.
            shout(spool.error);
            refuse_file(t);
            return;
        }
        spool.facts.received = wall ? wall->utc_seconds() : -1;
        spool.facts.caller = set.caller;
    }
    if (files_announced >= set.max_files) {
        spool.note("more than " + std::to_string(set.max_files) + " files: " + line_name + " refused");
        return;
    }
    ++files_announced;
    if (same_name(n, "BILLINGS.DAT") && !have_billing) {
        role = billing;
        file_name = "order.dat";
    } else if (same_name(n, "ordrtofc.new") && !have_contents) {
        role = contents;
        file_name = "ordrtofc.new";
    } else {
        role = picture;
        // ".partial" marks a file broken off: a whole picture never ends so.
        std::string safe = safe_file_name(n, 12);
        if (ends_with_ci(safe, ".partial")) safe[safe.size() - 8] = '_';
        file_name = spool.claim(safe);
    }
    // Written as NAME.partial until it is whole (after a name ending in a
    // dot the suffix would make two in a row).
    const bool dot = !file_name.empty() && file_name.back() == '.';
    partial_name = spool.claim(file_name + (dot ? "partial" : ".partial"));
    if (!spool.begin_file(partial_name, sent_name(n))) {
        spool.note(line_name + " not stored: " + spool.error);
        shout(spool.error);
        refuse_file(t);
        return;
    }
    file_open = true;
    if (silent_at != never_us || set.no_start_nak) return;
    block_receiver_settings s;
    s.start_on_dtr = false;
    s.start_delay_us = set.nak_delay_us;
    s.start_interval_us = set.nak_interval_us;
    s.start_limit = set.nak_limit;
    s.block_timeout_us = set.block_timeout_us;
    s.max_bytes = set.max_file_bytes;
    s.nak_every = set.nak_every;
    s.streaming = streaming;
    if (set.silent_after_blocks >= 0)
        s.silent_after = std::max(0, set.silent_after_blocks - static_cast<int>(blocks_in_call));
    rx = block_receiver(s);
    rx.store = [this](const uint8_t* p, size_t k) { return keep_block(p, k); };
    rx.finish = [this] { return end_of_file(); };
    if (streaming) rx.flush = [this] { return write_kept(); };
    unwritten.clear();
    rx.start(t);
}

void host_dialogue::refuse_file(uint64_t t)
{
    // Where the start NAK would come, after the caller's pause.
    if (silent_at != never_us) return;
    put("\x18\x18", t + (streaming ? 0 : set.nak_delay_us));
}

bool host_dialogue::keep_block(const uint8_t* p, size_t n)
{
    ++work;
    // Streaming: kept in memory until the blocks that came together are
    // written at once (write_kept), before any of them is acknowledged.
    if (streaming) unwritten.insert(unwritten.end(), p, p + n);
    else if (!spool.add_to_file(p, n)) return false;
    tail.insert(tail.end(), p, p + n);
    if (tail.size() > tail_keep) tail.erase(tail.begin(), tail.end() - static_cast<long>(tail_keep));
    return true;
}

bool host_dialogue::write_kept()
{
    if (unwritten.empty()) return true;
    const bool ok = spool.add_to_file(unwritten.data(), unwritten.size());
    unwritten.clear();
    return ok;
}

bool host_dialogue::end_of_file()
{
    // The file's length: what arrived less the filling of its last block
    // (order.dat keeps it until the contents give its length).
    uint64_t size = rx.received;
    if (role == contents) size -= padding(tail, true);
    if (role == picture) {
        size -= padding(tail, false);
        // A TGA file's footer ends with a NUL that the padding rule took.
        const size_t kept = tail.size() - static_cast<size_t>(rx.received - size);
        if (ends_with_ci(file_name, ".tga") && kept >= 17 && kept < tail.size() &&
            std::memcmp(tail.data() + kept - 17, "TRUEVISION-XFILE.", 17) == 0)
            ++size;
    }
    file_size = size;
    return spool.end_file(size, file_name);
}

void host_dialogue::feed_file(uint8_t b, uint64_t t, uint64_t before)
{
    const bool listening = rx.state == block_receiver::starting || rx.state == block_receiver::receiving;
    const bool in_block = listening && !rx.between_blocks();
    if (in_block || (listening && (b == soh || b == eot))) {
        sniff.clear();
        rx.receive(b, t);
        check_rx(t);
        return;
    }
    // Where a block could begin only a name can come: the caller gave up on
    // this file (or was never asked for it) and goes on with the next. Such
    // a name is the program's own: printable ASCII filled up with NULs, after
    // a pause (the program shows its message for the file first). Noise on
    // the line between blocks is neither.
    const bool printable = b >= 0x20 && b < 0x7F;
    const bool fits = sniff.empty() ? printable
                                    : (b == 0 ? true : printable && sniff.back() != 0);
    if (!fits) {
        sniff.clear();
        return;
    }
    if (sniff.empty() && t < before + quiet_before_name_us) return;
    sniff.push_back(b);
    if (sniff.size() < 12) return;
    const std::vector<uint8_t> n = sniff;
    sniff.clear();
    if (file_open)
        file_broken(rx.blocks == 0 ? "never sent (the caller went on to the next file)"
                                   : "broken off (the caller went on to the next file)");
    on_name(n.data(), t);
}

void host_dialogue::check_rx(uint64_t t)
{
    if (set.silent_after_blocks >= 0 &&
        blocks_in_call + rx.blocks >= static_cast<unsigned>(set.silent_after_blocks) && silent_at == never_us) {
        // What was answered up to now still goes; nothing after it.
        silent_at = t;
        say("falling silent after " + std::to_string(blocks_in_call + rx.blocks) + " blocks (fault switch)");
    }
    if (!file_open) return;
    if (rx.complete()) {
        file_received(t);
    } else if (rx.state == block_receiver::failed) {
        if (rx.store_failed) {
            shout(spool.error);
            file_broken("not stored (" + spool.error + ")");
        } else if (rx.cut_off)
            file_broken("cut off at " + std::to_string(rx.received) + " bytes");
        else if (rx.blocks == 0 && rx.naks_sent >= set.nak_limit)
            file_broken("never sent (no answer to the start NAKs)");
        else
            file_broken("given up after damaged or out-of-step blocks");
    }
}

void host_dialogue::file_received(uint64_t /*t*/)
{
    blocks_in_call += rx.blocks;
    file_open = false;
    state = name;
    buf.clear();
    switch (role) {
    case billing:
        have_billing = true;
        billing_size = rx.received;
        billing_tail = tail;
        say("received " + line_name + " (" + std::to_string(billing_size) + " bytes with padding)");
        break;
    case contents:
        have_contents = true;
        contents_size = file_size;
        say("received " + line_name + " as " + file_name + " (" + std::to_string(file_size) + " bytes)");
        break;
    case picture:
        ++pictures;
        say("received " + line_name + " as " + file_name + " (" + std::to_string(file_size) + " bytes)");
        break;
    }
    cut_billing();
}

void host_dialogue::cut_billing()
{
    // order.dat: the customer record, 23 bytes per order line, two 61-byte
    // comments; the contents hold a header and one record a line. What its
    // last block holds past that length is the block's filling (NULs, or
    // SUB from some senders), dropped once the contents tell the length.
    if (!have_billing || !have_contents || billing_cut) return;
    billing_cut = true;
    billing_final = billing_size - padding(billing_tail, true);
    if (contents_size % 62 != 0 || contents_size < 62) return;
    const uint64_t exact = order_dat_size(order_tofc_lines(contents_size));
    if (exact > billing_size || billing_size >= exact + 128) return;
    const size_t pad = static_cast<size_t>(billing_size - exact);
    if (pad > billing_tail.size()) return;
    const auto from = billing_tail.end() - static_cast<long>(pad);
    const bool filling = std::all_of(from, billing_tail.end(), [](uint8_t c) { return c == 0; }) ||
                         std::all_of(from, billing_tail.end(), [](uint8_t c) { return c == 0x1A; });
    if (!filling) return;
    if (pad && !spool.cut_file("order.dat", billing_size, exact)) {
        spool.note(spool.error);
        shout(spool.error);
        return;
    }
    billing_final = exact;
}

void host_dialogue::file_broken(const std::string& how)
{
    blocks_in_call += rx.blocks;
    file_open = false;
    // What came of it is kept with it, acknowledged or not.
    if (!rx.store_failed) write_kept();
    unwritten.clear();
    const uint64_t got = spool.file_bytes();
    if (spool.drop_file())
        spool.note(line_name + " " + how + ", " + std::to_string(got) + " bytes kept as " + partial_name);
    else
        spool.note(line_name + " " + how);
    say(line_name + " " + how);
}

std::string host_dialogue::order_files_fault() const
{
    if (!have_billing || !have_contents) return "the order information did not arrive whole";
    if (contents_size % 62 != 0 || contents_size < 62)
        return "ordrtofc.new is " + std::to_string(contents_size) + " bytes, not whole records of 62";
    const uint64_t exact = order_dat_size(order_tofc_lines(contents_size));
    if (billing_final != exact)
        return "order.dat is " + std::to_string(billing_final) + " bytes where ordrtofc.new calls for " +
               std::to_string(exact);
    // What the two say twice must agree (host/order_check.h).
    std::string dat, tofc;
    const auto into = [](std::string& s) {
        return [&s](const uint8_t* p, size_t n) { s.append(reinterpret_cast<const char*>(p), n); };
    };
    if (!spool_read_file(spool.temp + "/order.dat", into(dat)) ||
        !spool_read_file(spool.temp + "/ordrtofc.new", into(tofc)))
        return "the order files cannot be read back: " + spool_last_error();
    return order_files_disagree(reinterpret_cast<const uint8_t*>(dat.data()), dat.size(),
                                reinterpret_cast<const uint8_t*>(tofc.data()), tofc.size());
}

void host_dialogue::finish_order(uint64_t t)
{
    std::string answer = "NOFILES";
    logged = true;
    if (!spool.open) {
        if (!spool.log_no_order(time_text(), "DONEDONEDONE without any file")) shout(spool.error);
        last_folder.clear();
    } else {
        // An order is only confirmed with its billing file and its contents
        // whole and of the lengths they give each other, and at least one
        // whole picture.
        const std::string fault = order_files_fault();
        const bool complete = pictures > 0 && fault.empty() && !set.nofiles && !spool.write_failed;
        if (!complete)
            spool.note(set.nofiles ? "answered NOFILES (fault switch)"
                       : !fault.empty() ? fault
                       : pictures == 0 ? "no picture received"
                                       : "a file could not be stored", true);
        const std::string when = time_text();
        if (!off_loop) {
            std::string folder;
            const unsigned n = spool.finish(complete, when, set.answer, folder);
            answer_order(n, folder, t);
            return;
        }
        // The syncs off the loop; the answer once they are done.
        finishing = true;
        auto number = std::make_shared<unsigned>(0);
        auto folder = std::make_shared<std::string>();
        off_loop([this, complete, when, number, folder] { *number = spool.finish(complete, when, set.answer, *folder); },
                 [this, number, folder, t] {
                     finishing = false;
                     answer_order(*number, *folder, t);
                     if (!ended_meanwhile.empty()) end_call(t, ended_meanwhile);
                 });
        return;
    }
    if (set.nofiles) answer = "NOFILES";
    last_answer = answer;
    put(answer, t);
    state = finished;
}

void host_dialogue::answer_order(unsigned n, const std::string& folder, uint64_t t)
{
    std::string answer = "NOFILES";
    last_folder = folder;
    if (spool.confirmed) {
        std::string number = order_confirmation(n);
        if (number.size() < 7) number += ' ';
        // The caller reads seven characters at most.
        answer = set.answer.empty() ? number : set.answer.substr(0, 7);
    }
    // One line with the cause; a failure of the spool is heard also when quiet.
    const std::string outcome = "order " + folder + (spool.confirmed ? " complete" : " incomplete: " + spool.reason) +
                                (spool.spool_failure.empty() ? "" : "; " + spool.spool_failure);
    if (spool.spool_failed || !spool.spool_failure.empty()) shout(outcome);
    else say(outcome);
    if (set.nofiles) answer = "NOFILES";
    last_answer = answer;
    put(answer, t);
    state = finished;
    if (order_ended && !folder.empty()) order_ended(folder, spool.confirmed, n);
}

uint64_t host_dialogue::next_output_us()
{
    if (state == idle) return never_us;
    const uint64_t t = std::min(out.next(), rx.next_output_us());
    return t <= silent_at ? t : never_us;
}

line_symbol host_dialogue::take_output(uint64_t now_us)
{
    if (out.next() <= rx.next_output_us()) return out.take();
    return rx.take_output(now_us);
}

uint64_t host_dialogue::next_event_us()
{
    if (state == idle) return never_us;
    uint64_t t = answer_at;
    if (state == file) t = std::min(t, rx.next_event_us());
    if (!idle_fired && set.idle_timeout_us) t = std::min(t, last_rx_at + set.idle_timeout_us);
    return t;
}

void host_dialogue::advance(uint64_t now_us)
{
    if (state == idle) return;
    if (state == file) {
        rx.advance(now_us);
        check_rx(now_us);
    }
    if (state == closing && now_us >= answer_at) {
        const uint64_t at = answer_at;
        answer_at = never_us;
        finish_order(at);
    }
    if (!idle_fired && set.idle_timeout_us && now_us >= last_rx_at + set.idle_timeout_us) {
        idle_fired = true;
        if (!hangup_wanted) {
            hangup_wanted = true;
            hangup_reason = "silence from the caller for " + std::to_string(set.idle_timeout_us / 1000000) + " s";
        }
    }
}
