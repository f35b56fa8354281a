// The bureau host behind a real modem, in simulated time, against a modem
// double: a Hayes answering emulation that rings, takes ATA and connects to
// a scripted caller, whose carrier and DTR the host sees through fake modem
// lines. Orders through it; the carrier dropping, seen on DCD or, with no
// modem lines, from the modem's NO CARRIER; the host's own hang-up when the
// carrier stays; a modem that takes no set-up; the speeds of CONNECT.
#include "host/answering_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "support/scripted_caller.h"
#include "support/sim_machine.h"

namespace {

constexpr uint64_t ms = 1000, second = 1000000;
constexpr uint64_t char_us = 4167;   // 2400 bit/s

std::string picture(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 17 + seed * 41 + 7) % 247 + 1);
    return s;
}

// A Hayes modem answering calls, with a scripted caller behind it.
struct modem_double : serial_far_end {
    scripted_caller* caller = nullptr;
    bool dtr_hangs_up = true;         // &D2: DTR dropped hangs up
    uint64_t mute_until = 0;          // answers nothing at all before this
    std::string connect = "10";       // what ATA brings, numeric
    // What happened.
    std::vector<std::string> commands;
    bool online = false, carrier = false;
    unsigned hangups = 0;

    void call_at(uint64_t t)
    {
        ring_at = t;
        rings_left = 8;
    }
    // The host's DTR, through the fake lines.
    void host_dtr(bool on, uint64_t t)
    {
        if (!on && dtr_hangs_up && carrier) hang_up(t, false);
    }

    void receive(uint8_t b, uint64_t t) override
    {
        if (online) {
            // The escape: +++ after a second's silence, then a second more.
            if (b == '+' && (plus > 0 || t >= last_data + second)) {
                ++plus;
                plus_at = t;
            } else {
                plus = 0;
            }
            last_data = t;
            caller->receive(b, t);
            return;
        }
        if (t < mute_until) return;
        if (b != '\r') {
            if (echo) result_text(std::string(1, static_cast<char>(b)), t);
            if (line.size() < 80) line += static_cast<char>(b);
            return;
        }
        if (echo) result_text("\r", t);
        std::string cmd = line;
        line.clear();
        for (char& c : cmd) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // What comes before the AT (a +++ typed in command mode) is no command.
        const size_t at = cmd.rfind("AT");
        if (at == std::string::npos) return;
        cmd = cmd.substr(at);
        commands.push_back(cmd);
        execute(cmd, t);
    }
    uint64_t next_output_us() override
    {
        const uint64_t c = online ? caller->next_output_us() : never_us;
        return std::min(out.next(), c);
    }
    line_symbol take_output(uint64_t t) override
    {
        const uint64_t c = online ? caller->next_output_us() : never_us;
        if (out.next() <= c) return out.take();
        return caller->take_output(t);
    }
    uint64_t next_event_us() override
    {
        uint64_t t = std::min({ring_at, connect_at, no_carrier_at});
        if (plus == 3) t = std::min(t, plus_at + second);
        if (online) t = std::min(t, caller->next_event_us());
        return t;
    }
    void advance(uint64_t t) override
    {
        if (online) {
            caller->advance(t);
            if (caller->hangs_up(t)) {
                // The caller hung up: the carrier goes, and after S10 the result.
                hang_up(t, false);
                no_carrier_at = t + 1400 * ms;
            }
        }
        if (online && plus == 3 && t >= plus_at + second) {
            online = false;   // to commands, the call still up
            plus = 0;
            commands.push_back("+++");
            result(0, "OK", t);
        }
        if (t >= ring_at) {
            result(2, "RING", t);
            ring_at = --rings_left ? t + 2 * second : never_us;
        }
        if (t >= connect_at) {
            connect_at = never_us;
            online = carrier = true;
            last_data = t;
            out.put(verbose ? "\r\nCONNECT\r\n" : connect + "\r", t);
            caller->dtr(true, t);
        }
        if (t >= no_carrier_at) {
            no_carrier_at = never_us;
            result(3, "NO CARRIER", t);
        }
    }

private:
    bool echo = true, verbose = true;
    std::string line;
    timed_output out;
    uint64_t ring_at = never_us, connect_at = never_us, no_carrier_at = never_us;
    unsigned rings_left = 0;
    int plus = 0;
    uint64_t plus_at = 0, last_data = 0;

    void result_text(const std::string& s, uint64_t t) { out.put(s, t); }
    void result(int code, const char* words, uint64_t t)
    {
        out.put(verbose ? "\r\n" + std::string(words) + "\r\n" : std::to_string(code) + "\r", t + 20 * ms);
    }
    void hang_up(uint64_t t, bool say)
    {
        if (carrier) ++hangups;
        if (carrier && caller && !caller->ended) caller->dtr(false, t);
        online = carrier = false;
        plus = 0;
        if (say) result(0, "OK", t);
    }
    void execute(const std::string& cmd, uint64_t t)
    {
        if (cmd.compare(0, 2, "AT") != 0) return result(4, "ERROR", t);
        const std::string rest = cmd.substr(2);
        if (rest == "Z") {
            echo = verbose = true;
            return result(0, "OK", t);
        }
        if (rest == "A") {
            if (ring_at == never_us && rings_left == 0) return result(3, "NO CARRIER", t);
            ring_at = never_us;
            rings_left = 0;
            connect_at = t + 600 * ms;
            return;
        }
        if (rest == "H" || rest == "H0") return hang_up(t, true);
        for (size_t i = 0; i < rest.size(); ++i) {
            const char c = rest[i];
            const char v = i + 1 < rest.size() ? rest[i + 1] : '0';
            if (c == 'E') echo = v == '1';
            else if (c == 'V') verbose = v == '1';
            else if (c == 'S' && rest.compare(i, 4, "S0=0") == 0) i += 2;
            else if (c != '0' && c != '1') return result(4, "ERROR", t);
            ++i;
        }
        result(0, "OK", t);
    }
};

struct fake_lines : modem_lines {
    modem_double* modem = nullptr;
    bool has_lines = true;
    const uint64_t* now = nullptr;
    std::vector<bool> dtrs;
    carrier_t carrier() override
    {
        if (!has_lines) return carrier_t::unknown;
        return modem->carrier ? carrier_t::up : carrier_t::down;
    }
    bool set_dtr(bool on) override
    {
        if (!has_lines) return false;
        dtrs.push_back(on);
        modem->host_dtr(on, *now);
        return true;
    }
};

struct answer_rig {
    sim_machine m;
    host_settings hs;
    answer_settings as;
    modem_double modem;
    fake_lines lines;
    scripted_caller caller;
    std::unique_ptr<answering_host> host;
    std::vector<std::string> notes;
    uint64_t now = 0, to_modem_free = 0, to_host_free = 0;
    unsigned most_bps = 0;   // the speed the host paced at during calls

    explicit answer_rig(bool with_lines = true)
    {
        hs.spool = m.dir + "/bureau";
        modem.caller = &caller;
        lines.modem = &modem;
        lines.has_lines = with_lines;
        lines.now = &now;
    }
    void start()
    {
        host = std::make_unique<answering_host>(hs, as, lines, &m.clock);
        host->note = [this](const std::string& s) { notes.push_back(s); };
        host->dialogue.note = host->note;
        host->speed(2400, now);
        host->dtr(true, now);
    }
    // The line between host and modem, both ways at 2400 bit/s, up to `until`.
    void run(uint64_t until)
    {
        for (int guard = 0; guard < 20000000; ++guard) {
            const uint64_t h = host->next_output_us(), d = modem.next_output_us();
            const uint64_t th = h == never_us ? never_us : std::max(h, to_modem_free);
            const uint64_t td = d == never_us ? never_us : std::max(d, to_host_free);
            const uint64_t t = std::min({th, td, host->next_event_us(), modem.next_event_us()});
            if (t > until) break;
            now = m.clock.now = std::max(now, t);
            if (th <= now) {
                const uint8_t b = host->take_output(now).byte;
                to_modem_free = now + char_us;
                modem.receive(b, now);
            } else if (td <= now) {
                const uint8_t b = modem.take_output(now).byte;
                to_host_free = now + char_us;
                host->receive(b, now);
            }
            if (host->phase == answering_host::online) most_bps = std::max(most_bps, host->line_bps());
            if (host->next_event_us() <= now) host->advance(now);
            if (modem.next_event_us() <= now) modem.advance(now);
        }
        now = m.clock.now = std::max(now, until);
    }
    bool noted(const std::string& text) const
    {
        return std::any_of(notes.begin(), notes.end(),
                           [&](const std::string& n) { return n.find(text) != std::string::npos; });
    }
    std::string stored(const std::string& folder, const std::string& name) const
    {
        return m.read_file("bureau/" + folder + "/" + name);
    }
    // A new call from a caller with these files, ringing at `at`.
    void call(uint64_t at, const std::vector<scripted_caller::file>& files)
    {
        caller = scripted_caller{};
        caller.files = files;
        modem.call_at(at);
    }
};

using cmds = std::vector<std::string>;

TEST(answering_host, orders_through_the_modem_and_a_new_set_up_after_each_call)
{
    answer_rig r;
    r.start();
    r.run(5 * second);
    EXPECT_EQ(r.modem.commands, (cmds{"ATZ", "ATE0V0S0=0"}));
    EXPECT_EQ(r.host->phase, answering_host::waiting);
    EXPECT_EQ(r.lines.dtrs, (std::vector<bool>{true, false, true})) << "hung up by DTR at the start";

    const std::string pic = picture(1000, 1);
    r.call(10 * second, scripted_caller::order("ONE.PIC", pic));
    r.run(60 * second);
    EXPECT_EQ(r.caller.answer, "100001 ");
    EXPECT_EQ(r.stored("ORDER-100001", "ONE.PIC"), pic);
    EXPECT_EQ(r.most_bps, 2400u);
    EXPECT_TRUE(r.noted("connected at 2400 bit/s"));
    // The caller hung up: seen on DCD, and the modem set up again.
    EXPECT_TRUE(r.noted("call ended: the carrier dropped"));
    EXPECT_EQ(r.modem.commands, (cmds{"ATZ", "ATE0V0S0=0", "ATA", "ATZ", "ATE0V0S0=0"}));
    EXPECT_EQ(r.host->phase, answering_host::waiting);

    // The next call, at 1200 bit/s, is paced at that speed.
    r.modem.connect = "5";
    r.most_bps = 0;
    r.call(70 * second, scripted_caller::order("TWO.PIC", picture(300, 2)));
    r.run(130 * second);
    EXPECT_EQ(r.caller.answer, "100002 ");
    EXPECT_EQ(r.most_bps, 1200u);
    EXPECT_EQ(r.host->rings, 2u);
}

TEST(answering_host, when_the_carrier_stays_after_dtr_the_host_escapes_and_sends_ath)
{
    answer_rig r;
    r.modem.dtr_hangs_up = false;   // &D0
    r.hs.idle_timeout_us = 20 * second;
    r.start();
    r.call(5 * second, scripted_caller::order("ONE.PIC", picture(1000, 1)));
    r.caller.stop_after_blocks = 5 + 1 + 2;   // then silent, the line up
    r.run(60 * second);
    EXPECT_TRUE(r.noted("ORDER-100001-INCOMPLETE: silence from the caller for 20 s"));
    EXPECT_TRUE(r.noted("the carrier stays: escape and ATH"));
    EXPECT_EQ(r.modem.commands, (cmds{"ATZ", "ATE0V0S0=0", "ATA", "+++", "ATH", "ATZ", "ATE0V0S0=0"}));
    EXPECT_FALSE(r.modem.carrier);
    EXPECT_TRUE(r.caller.ended);
    EXPECT_EQ(r.stored("ORDER-100001-INCOMPLETE", "ONE.PIC.partial"), picture(256, 1));
    EXPECT_EQ(r.host->phase, answering_host::waiting);
}

TEST(answering_host, without_modem_lines_the_modems_no_carrier_ends_the_call_and_data_does_not)
{
    answer_rig r(false);
    r.start();
    EXPECT_EQ(r.host->phase, answering_host::setting_up) << "no DTR to hang up with at the start";
    // Pictures full of NO CARRIER results, which are data here.
    std::string full_of_it;
    while (full_of_it.size() < 1000) full_of_it += "\r3\r\r\nNO CARRIER\r\n";
    r.call(5 * second, scripted_caller::order("ONE.PIC", full_of_it));
    r.run(60 * second);
    EXPECT_EQ(r.caller.answer, "100001 ");
    EXPECT_EQ(r.stored("ORDER-100001", "ONE.PIC"), full_of_it);
    EXPECT_TRUE(r.noted("the modem says NO CARRIER"));
    EXPECT_EQ(r.host->sent, (cmds{"ATZ", "ATE0V0S0=0", "ATA", "+++", "ATH", "ATZ", "ATE0V0S0=0"}))
        << "the carrier cannot be told: escape and ATH after every call";
    EXPECT_EQ(r.modem.commands, (cmds{"ATZ", "ATE0V0S0=0", "ATA", "ATH", "ATZ", "ATE0V0S0=0"}))
        << "the modem had hung up already: the +++ came in command mode";

    // A caller that goes midway through a picture.
    r.call(70 * second, scripted_caller::order("TWO.PIC", picture(1000, 2)));
    r.caller.stop_after_blocks = 5 + 1 + 3;
    r.caller.hang_up_when_silent = true;
    r.run(120 * second);
    EXPECT_EQ(r.stored("ORDER-100002-INCOMPLETE", "TWO.PIC.partial"), picture(384, 2));
    EXPECT_EQ(r.host->phase, answering_host::waiting);
}

TEST(answering_host, a_modem_that_takes_no_set_up_is_said_and_tried_again)
{
    const struct {
        const char* what;
        std::string init;
        bool mute;
        const char* said;
    } rows[] = {
        {"mute", "ATZ", true, "no answer from the modem to ATZ; trying again in 30 s"},
        {"error", "AT&Q", false, "the modem answered ERROR to AT&Q; trying again in 30 s"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        answer_rig r;
        r.as.init = row.init;
        if (row.mute) r.modem.mute_until = 20 * second;
        r.start();
        r.run(20 * second);
        EXPECT_TRUE(r.noted(row.said));
        EXPECT_EQ(r.host->phase, answering_host::resting);
        if (!row.mute) continue;
        // The modem wakes up: the next try sets it up.
        r.run(60 * second);
        EXPECT_EQ(r.host->phase, answering_host::waiting);
        EXPECT_TRUE(r.noted("modem ready, waiting for a call"));
    }
}

TEST(answering_host, the_speed_of_a_connect_result)
{
    const struct {
        const char* result;
        unsigned bps;
    } rows[] = {{"1", 300},     {"5", 1200},  {"10", 2400},         {"12", 9600},          {"CONNECT", 300},
                {"CONNECT 2400", 2400}, {"CONNECT 1200/ARQ", 1200}, {"3", 0}, {"NO CARRIER", 0},
                {"2", 0},       {"0", 0}};
    for (const auto& row : rows) EXPECT_EQ(connect_result_bps(row.result), row.bps) << row.result;
}

}  // namespace
