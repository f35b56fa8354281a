// The bureau host at the far end of the simulated line, in simulated time:
// whole calls made by the program's own send_order (the order's files in
// the spool byte for byte, connect speeds, manual dialling, the escape and
// hang-up, fault switches), and the dialogue driven directly for what the
// program never sends (names that try to leave the folder, oversized files,
// calls that drop, a wrong logon text).
#include "host/bureau_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "comm/send_order.h"
#include "host/order_mark.h"
#include "host/order_report.h"
#include "host/sha256.h"
#include "comm/serial_port.h"
#include "entry/customer.h"
#include "platform/files/dos_files.h"
#include "platform/host_line/host_port_spool.h"
#include "platform/serial/serial_sim.h"
#include "records/cust_rec.h"
#include "records/image_table.h"
#include "records/logon.h"
#include "records/picture_paths.h"
#include "records/program_state.h"
#include "shell/image_loader.h"
#include "shell/order_rebuild.h"
#include "support/program_fixture.h"
#include "support/serial_drive.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t ms = 1000, second = 1000000;
constexpr char soh = 1, eot = 4, ack = 6, nak = 21, can = 24;

// Bytes whose last one is never NUL (the line carries no length).
std::string picture(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + seed * 29 + 1) % 251 + 1);
    return s;
}

std::string frame(unsigned number, std::string data)
{
    data.resize(128, '\0');
    unsigned sum = 0;
    for (char c : data) sum += static_cast<uint8_t>(c);
    const uint8_t n = static_cast<uint8_t>(number & 0xFF);
    return std::string(1, soh) + static_cast<char>(n) + static_cast<char>(255 - n) + data +
           static_cast<char>(sum & 0xFF);
}

std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> v;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename() != ".order-number") v.push_back(e.path().filename().string());   // the counter
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<std::string> log_lines(const sim_machine& m)
{
    std::vector<std::string> v;
    if (!m.exists("bureau/orders.log")) return v;
    const std::string s = m.read_file("bureau/orders.log");
    for (size_t at = 0; at < s.size();) {
        const size_t nl = s.find('\n', at);
        v.push_back(s.substr(at, nl - at));
        at = nl == std::string::npos ? s.size() : nl + 1;
    }
    return v;
}

// The program's own call: send_order on COM1 with the host at the far end.
struct call_rig {
    sim_machine m;
    sim_serial line{m.clock};
    host_settings hs;
    std::unique_ptr<bureau_host> host;
    std::vector<std::string> notes;

    explicit call_rig(const std::function<void(host_settings&)>& tweak = {})
    {
        hs.spool = m.dir + "/bureau";
        hs.idle_timeout_us = 0;   // the confirmation screen waits for a key for an hour below
        if (tweak) tweak(hs);
        host = std::make_unique<bureau_host>(hs, &m.clock);
        host->on_note([this](const std::string& s) { notes.push_back(s); });
        plat.serial = &line;
        work_buffer_alloc();
        line.connect(1, host.get());
        customer_defaults(&prog.cust.customer);
        prog.cust.customer.baud_rate = 2400;
        // The key that ends the confirmation screen, long after the call.
        m.key('x', 3600 * second);
    }
    ~call_rig() { port_close(prog.cust.customer.com_port); }
    call_rig(const call_rig&) = delete;
    call_rig& operator=(const call_rig&) = delete;

    void order(const std::vector<picture_spec>& pics, const std::vector<std::string>& contents,
               std::initializer_list<int> picked)
    {
        make_picture_folder(m, "pics", pics);
        for (size_t i = 0; i < pics.size(); ++i)
            if (pics[i].bytes != std::string::npos) m.write_file("pics/" + pics[i].name, contents[i]);
        std::strcpy(prog.session.picture_dir, "pics\\");
        ASSERT_TRUE(find_catalogue(true));
        for (int i : picked) std::strcpy(prog.catalogue.image_table[i].mark, "DE");
        rebuild_order();
    }
    // One transmission, then the port closed as the output menu does.
    void call()
    {
        send_order();
        port_close(prog.cust.customer.com_port);
    }
    std::string text(int col, int row, int width) const { return m.text(col, row, width); }
    fs::path spool() const { return fs::path(m.dir) / "bureau"; }
    std::string stored(const std::string& folder, const std::string& name) const
    {
        return m.read_file("bureau/" + folder + "/" + name);
    }
};

TEST(bureau_host, an_order_sent_by_the_program_lands_in_its_folder_byte_for_byte)
{
    call_rig r;
    // A picture of several blocks, one of exactly two blocks, one of a byte.
    const std::vector<std::string> data = {picture(700, 1), picture(256, 2), picture(1, 3)};
    r.order({{"ONE.PIC", "First", 700}, {"TWO.PIC", "Second", 256}, {"SIX.PIC", "Third", 1}}, data,
            {1, 2, 3});
    r.call();

    EXPECT_EQ(r.text(2, 14, 40), "Your Confirmation Number is 100001      ");
    EXPECT_EQ(r.text(2, 12, 36), "  3 Image Files have been received. ");
    EXPECT_EQ(r.text(25, 2, 29), "Communication is at 2400 BAUD");
    ASSERT_EQ(names_in(r.spool()), (std::vector<std::string>{"ORDER-100001", "orders.log"}));
    EXPECT_EQ(names_in(r.spool() / "ORDER-100001"),
              (std::vector<std::string>{"ONE.PIC", "SIX.PIC", "TWO.PIC", "order.dat", "order.json", "order.txt", "ordrtofc.new"}));
    EXPECT_EQ(r.stored("ORDER-100001", "order.dat"), r.m.read_file("pics/order.dat"));
    EXPECT_EQ(r.stored("ORDER-100001", "order.dat").size(), 503u + 23 * 3);
    EXPECT_EQ(r.stored("ORDER-100001", "ordrtofc.new"), r.m.read_file("pics/ordrtofc.new"));
    EXPECT_EQ(r.stored("ORDER-100001", "ONE.PIC"), data[0]);
    EXPECT_EQ(r.stored("ORDER-100001", "TWO.PIC"), data[1]);
    EXPECT_EQ(r.stored("ORDER-100001", "SIX.PIC"), data[2]);
    const auto log = log_lines(r.m);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(" ORDER-100001 files=5 bytes=" + std::to_string(572 + 248 + 957) +
                          " confirmation=100001 complete"),
              std::string::npos)
        << log[0];
    // The time in UTC with its zone, as order.json has it.
    EXPECT_EQ(log[0].substr(0, 11), "2026-12-22T");
    EXPECT_EQ(log[0].substr(19, 2), "Z ");
    // The reset ending: the escape, then the hang-up.
    EXPECT_EQ(r.host->modem.escapes, 1u);
    EXPECT_EQ(r.host->modem.hangups, 1u);
    EXPECT_FALSE(r.host->modem.call_up);

    // The next call is the next order.
    r.m.key('x', r.m.clock.now + 3600 * second);
    r.call();
    EXPECT_EQ(r.text(2, 14, 40), "Your Confirmation Number is 100002      ");
    EXPECT_EQ(r.stored("ORDER-100002", "ONE.PIC"), data[0]);
    EXPECT_EQ(log_lines(r.m).size(), 2u);
}

std::string sha_of(const std::string& s)
{
    sha256 h;
    h.add(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    return h.hex();
}

TEST(bureau_host, every_order_folder_describes_its_order_in_order_json_and_order_txt)
{
    call_rig r;
    std::strcpy(prog.cust.customer.bill_name, "Ren\x82 \x1B Smith");   // e acute and an Esc in code page 437
    std::strcpy(prog.cust.customer.bill_city, "Springfield");
    std::strcpy(prog.cust.customer.bill_state, "IL");
    std::strcpy(prog.cust.customer.po_number, "PO-77");
    std::strcpy(prog.cust.customer.card_number, "4111 1111 1111 1234");
    std::strcpy(prog.order.comment1, "Rush, please");
    const std::vector<std::string> data = {picture(700, 1), picture(300, 2)};
    r.order({{"ONE.PIC", "First", 700}, {"TWO.PIC", "Second", 300}}, data, {1, 2});
    prog.order.order_table[1].qty_color = 3;
    r.call();
    ASSERT_EQ(r.text(2, 14, 34), "Your Confirmation Number is 100001");

    const nlohmann::json j = nlohmann::json::parse(r.stored("ORDER-100001", "order.json"), nullptr, false);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["order_number"], 100001);
    EXPECT_EQ(j["status"], "complete");
    EXPECT_FALSE(j.contains("reason"));
    EXPECT_EQ(j["received"], "2026-12-22T09:53:18Z");
    EXPECT_EQ(j["customer"]["bill_name"], "Ren\u00e9 \u2190 Smith");
    EXPECT_EQ(j["customer"]["ship_name"], "Same As Above");
    EXPECT_EQ(j["customer"]["dial_number"], "18005550142");
    EXPECT_EQ(j["customer"]["baud_rate"], 2400);
    EXPECT_EQ(j["customer"]["com_port"], 1);
    EXPECT_EQ(j["customer"].size(), 22u) << "every field of the customer record";
    ASSERT_EQ(j["lines"].size(), 2u);
    EXPECT_EQ(j["lines"][1], (nlohmann::json{{"image_no", 2}, {"file", "TWO.PIC"}, {"slide", 1},
                                             {"color_print", 3}, {"bw_print", 0}, {"overhead", 0}}));
    EXPECT_EQ(j["comments"], (nlohmann::json::array({"Rush, please", ""})));
    // Every file by its name on the line, as stored, byte for byte.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"BILLINGS.DAT", "order.dat"}, {"ordrtofc.new", "ordrtofc.new"}, {"ONE.PIC", "ONE.PIC"}, {"TWO.PIC", "TWO.PIC"}};
    ASSERT_EQ(j["files"].size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string stored = r.stored("ORDER-100001", files[i].second);
        EXPECT_EQ(j["files"][i]["name"], files[i].first);
        EXPECT_EQ(j["files"][i]["stored_as"], files[i].second);
        EXPECT_EQ(j["files"][i]["bytes"], stored.size());
        EXPECT_EQ(j["files"][i]["sha256"], sha_of(stored));
    }
    EXPECT_EQ(r.stored("ORDER-100001", "ONE.PIC"), data[0]);

    // The order as a person reads it, laid out like the printed form.
    const std::string txt = r.stored("ORDER-100001", "order.txt");
    for (const std::string& want :
         {std::string("Order 100001, complete, received 2026-12-22T09:53:18Z\n"),
          std::string("  Bill To:                         Ship To:\n"),
          std::string("       Ren\u00e9 \u2190 Smith                   Same As Above\n"),
          std::string("       Springfield, IL  "), std::string("  PO # PO-77\n"),
          std::string("          ONE.PIC                    1       0       0      0\n"),
          std::string("          TWO.PIC                    1       3       0      0\n"),
          std::string("        TOTAL                        2       3       0      0\n"),
          std::string("\n   Rush, please\n   \n"),
          "  order.dat               549 bytes  " + sha_of(r.stored("ORDER-100001", "order.dat")) + "  sent as BILLINGS.DAT\n",
          "  ONE.PIC                 700 bytes  " + sha_of(data[0]) + "\n"})
        EXPECT_NE(txt.find(want), std::string::npos) << want << "\n" << txt;
    for (char c : txt) EXPECT_TRUE(c == '\n' || static_cast<uint8_t>(c) >= 0x20) << "no control characters";

    // The card number whole in order.dat as it came, its last four digits
    // alone everywhere else.
    EXPECT_EQ(j["customer"]["card_number"], "**** **** **** 1234");
    EXPECT_NE(txt.find("       **** **** **** 1234  Exp: "), std::string::npos) << txt;
    EXPECT_NE(r.stored("ORDER-100001", "order.dat").find("4111 1111 1111 1234"), std::string::npos);
    std::string shown;
    ASSERT_TRUE(order_show_text(r.m.dir + "/bureau", "ORDER-100001", shown, shown));
    for (const auto& e : fs::recursive_directory_iterator(r.spool())) {
        if (e.is_regular_file() && e.path().filename() != "order.dat") {
            EXPECT_EQ(r.m.read_file(fs::relative(e.path(), r.m.dir).string()).find("4111"), std::string::npos)
                << e.path();
        }
    }
    for (const std::string& text : {shown, spool_list_text(r.m.dir + "/bureau")})
        EXPECT_EQ(text.find("4111"), std::string::npos) << text;
}

TEST(bureau_host, connect_speeds_and_manual_dialling)
{
    const struct {
        const char* what;
        unsigned host_speed;
        int16_t baud;
        bool auto_dial;
        const char* shown;
    } rows[] = {
        {"2400 both", 2400, 2400, true, "Communication is at 2400 BAUD"},
        {"host at 1200", 1200, 2400, true, "Communication is at 1200 BAUD"},
        {"caller at 1200", 2400, 1200, true, "Communication is at 1200 BAUD"},
        {"dialled by hand", 2400, 2400, false, "Communication is at 2400 BAUD"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        call_rig r([&](host_settings& s) { s.speed = row.host_speed; });
        r.order({{"ONE.PIC", "First", 200}}, {picture(200, 1)}, {1});
        std::strcpy(prog.cust.customer.auto_dial, row.auto_dial ? "Y" : "N");
        prog.cust.customer.baud_rate = row.baud;
        r.call();
        EXPECT_EQ(r.text(25, 2, 29), row.shown);
        EXPECT_EQ(r.text(2, 14, 34), "Your Confirmation Number is 100001");
        EXPECT_EQ(r.line.sent_text(1).find("ATD") == std::string::npos, !row.auto_dial);
        EXPECT_EQ(r.host->modem.manual_connects, row.auto_dial ? 0u : 1u);
    }
}

TEST(bureau_host, answers_to_faults_as_the_program_shows_them)
{
    const struct {
        const char* what;
        std::function<void(host_settings&)> tweak;
        int16_t pictures_found;   // of the two ordered
        const char* at_2_14;      // what row 14 shows from column 2 ("" nothing asserted)
        bool complete;            // the order's folder is complete
    } rows[] = {
        {"a NAK for every second block", [](host_settings& s) { s.nak_every = 2; }, 2,
         "Your Confirmation Number is 100001", true},
        {"the answer given", [](host_settings& s) { s.answer = "AB1234 "; }, 2,
         "Your Confirmation Number is AB1234 ", true},
        {"no picture on disk", [](host_settings&) {}, 0, "", false},
        {"NOFILES whatever arrived", [](host_settings& s) { s.nofiles = true; }, 2, "", false},
        {"silent after three blocks", [](host_settings& s) { s.silent_after_blocks = 3; }, 2,
         "Error Code 257", false},
        {"no start NAK", [](host_settings& s) { s.no_start_nak = true; }, 2, "Error Code 302", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        call_rig r(row.tweak);
        std::vector<picture_spec> pics = {{"ONE.PIC", "First", 300}, {"TWO.PIC", "Second", 300}};
        if (row.pictures_found == 0) pics[0].bytes = pics[1].bytes = std::string::npos;
        r.order(pics, {picture(300, 1), picture(300, 2)}, {1, 2});
        r.call();
        if (*row.at_2_14) {
            EXPECT_EQ(r.text(2, 14, static_cast<int>(std::strlen(row.at_2_14))), row.at_2_14);
        }
        const auto folders = names_in(r.spool());
        ASSERT_EQ(folders.size(), 2u) << folders[0];
        EXPECT_EQ(folders[0], row.complete ? "ORDER-100001" : "ORDER-100001-INCOMPLETE");
        const auto log = log_lines(r.m);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find(row.complete ? " complete" : " incomplete"), std::string::npos) << log[0];
        if (row.complete) {
            EXPECT_EQ(r.stored(folders[0], "ONE.PIC"), picture(300, 1));
            EXPECT_EQ(r.stored(folders[0], "TWO.PIC"), picture(300, 2));
        }
        if (std::string(row.what) == "no picture on disk" || std::string(row.what) == "NOFILES whatever arrived") {
            EXPECT_NE(log[0].find("confirmation=-"), std::string::npos) << log[0];
            EXPECT_EQ(r.host->dialogue.last_answer, "NOFILES");
            EXPECT_EQ(r.stored(folders[0], "order.dat"), r.m.read_file("pics/order.dat"));
        }
    }
}

TEST(bureau_host, a_file_the_program_gives_up_on_is_kept_apart_and_the_order_goes_on)
{
    call_rig r;
    r.order({{"ONE.PIC", "First", 1000}, {"TWO.PIC", "Second", 300}}, {picture(1000, 1), picture(300, 2)},
            {1, 2});
    // A read error in the first picture after 500 bytes: its name and four
    // blocks go, then the program goes on with the second.
    files_inject_read_failure("ONE.PIC", 500);
    r.call();
    EXPECT_EQ(r.text(2, 12, 36), "  1 Image Files have been received. ");
    EXPECT_EQ(names_in(r.spool() / "ORDER-100001"),
              (std::vector<std::string>{"ONE.PIC.partial", "TWO.PIC", "order.dat", "order.json", "order.txt", "ordrtofc.new"}));
    EXPECT_EQ(r.stored("ORDER-100001", "ONE.PIC.partial"), picture(1000, 1).substr(0, 384));
    EXPECT_EQ(r.stored("ORDER-100001", "TWO.PIC"), picture(300, 2));
    const auto log = log_lines(r.m);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("ONE.PIC broken off"), std::string::npos) << log[0];
}

TEST(bureau_host, a_wrong_logon_answer_ends_the_call_without_an_order)
{
    call_rig r([](host_settings& s) { s.wrong_logon = true; });
    r.order({{"ONE.PIC", "First", 200}}, {picture(200, 1)}, {1});
    r.call();
    EXPECT_EQ(r.text(8, 8, 12), "LOGON FAILED");
    EXPECT_EQ(r.host->modem.hangups, 1u);
    EXPECT_EQ(names_in(r.spool()), std::vector<std::string>{"orders.log"}) << "no order folder";
    const auto log = log_lines(r.m);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(" - files=0 bytes=0 confirmation=- incomplete; logon refused; the caller ended the call"),
              std::string::npos)
        << log[0];
}

// ------------------------------------------------- the dialogue driven directly

// The host on its own: what the caller sends goes in at the rig's time, and
// what the host answers is collected.
struct direct_rig {
    sim_machine m;
    host_settings hs;
    std::unique_ptr<bureau_host> h;
    uint64_t t = 0;
    std::string heard;
    std::vector<std::string> alarms;

    explicit direct_rig(const std::function<void(host_settings&)>& tweak = {})
    {
        hs.spool = m.dir + "/bureau";
        if (tweak) tweak(hs);
        h = std::make_unique<bureau_host>(hs, &m.clock);
        h->dialogue.alarm = [this](const std::string& a) { alarms.push_back(a); };
    }
    ~direct_rig() { spool_faults_clear(); }
    direct_rig(const direct_rig&) = delete;
    direct_rig& operator=(const direct_rig&) = delete;
    // Time passes; returns what the host said meanwhile.
    std::string wait(uint64_t us)
    {
        t += us;
        const std::string s = far_run(*h, t);
        heard += s;
        return s;
    }
    std::string type(const std::string& s, uint64_t then = 100 * ms)
    {
        far_type(*h, s, t);
        return wait(then);
    }
    // Up to the logon answer.
    void connect()
    {
        h->speed(2400, t);
        h->dtr(true, t);
        type("ATZ\r");
        type("ATV0E0X2\r");
        type("ATDT5551234\r");
        ASSERT_EQ(wait(hs.ring_us), "10\r");
        wait(2 * second);
        ASSERT_EQ(type(logon_text, 200 * ms), logon_answer);
    }
    // One file: its name, the start NAK after the caller's pause, the blocks.
    std::string file(const std::string& name12, const std::string& data, bool with_eot = true)
    {
        EXPECT_EQ(name12.size(), 12u);
        type(name12, 0);
        std::string answers = wait(hs.nak_delay_us);   // the start NAK comes then
        if (answers.empty() || answers[0] != nak) return answers;   // as the program: no blocks unasked
        for (size_t at = 0, n = 1; at < data.size(); at += 128, ++n)
            answers += type(frame(static_cast<unsigned>(n), data.substr(at, 128)), 10 * ms);
        if (with_eot) answers += type(std::string(1, eot), 10 * ms);
        return answers;
    }
    std::string done() { return type(std::string("DONEDONEDONE\0", 13), second); }
    void order_files()
    {
        file("BILLINGS.DAT", std::string(526, 'B'));
        file("ordrtofc.new", std::string(124, 'T'));
    }
    fs::path spool() const { return fs::path(m.dir) / "bureau"; }
};

TEST(bureau_host, names_from_the_line_become_safe_names_inside_the_folder)
{
    const struct {
        std::string sent;   // 12 bytes
        const char* stored;
    } rows[] = {
        {std::string("../../x\0\0\0\0\0", 12), "_._.__x"},
        {"/etc/passwd ", "_etc_passwd"},
        {"..\\..\\a.pic ", "_._.__a.pic"},
        {std::string("A\x01" "B\x1b[2JC.P\0\0", 12), "A_B__2JC.P"},
        {std::string("\0\0\0\0\0\0\0\0\0\0\0\0", 12), "UNNAMED"},
        {"TWO WORDS.PC", "TWO_WORDS.PC"},
        {"TITLE.PIC   ", "TITLE.PIC"},
        {"title.pic   ", "title-2.pic"},           // the same name but for case
        {"ORDER.DAT   ", "ORDER-2.DAT"},           // the order's own file keeps its name
        {std::string("\xC9\xCD.PIC\0\0\0\0\0\0", 12), "__.PIC"},
        {"A.PARTIAL   ", "A_PARTIAL"},                 // only a file broken off ends so
        {"order.json  ", "order-2.json"},              // the order's description keeps its name
    };
    direct_rig r;
    r.connect();
    r.order_files();
    for (const auto& row : rows) r.file(row.sent, "picture data");
    EXPECT_EQ(r.done(), "100001 ");
    std::vector<std::string> want = {"order.dat", "order.json", "order.txt", "ordrtofc.new"};
    for (const auto& row : rows) want.push_back(row.stored);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(r.spool() / "ORDER-100001"), want);
    // Nothing anywhere else.
    EXPECT_EQ(names_in(r.spool()), (std::vector<std::string>{"ORDER-100001", "orders.log"}));
    EXPECT_EQ(names_in(r.m.dir), std::vector<std::string>{"bureau"});
    // The log shows no byte from the line as it came.
    for (const std::string& line : log_lines(r.m))
        for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;
}

TEST(bureau_host, safe_names_table)
{
    const struct {
        std::string in;
        const char* out;
    } rows[] = {
        {"A.PIC", "A.PIC"},         {"..", "_."},           {".hidden", "_hidden"},
        {"a..b", "a._b"},           {"a/b\\c:d", "a_b_c_d"}, {std::string("x\0y", 3), "x_y"},
        {"   ", "UNNAMED"},         {"", "UNNAMED"},        {"a b  ", "a_b"},
        {"\x7f\x80\xff", "___"},    {"ok-name_1.tga", "ok-name_1.tga"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(safe_file_name(reinterpret_cast<const uint8_t*>(row.in.data()), row.in.size()), row.out)
            << row.in;
}

TEST(bureau_host, a_dropped_call_leaves_its_order_incomplete_and_apart)
{
    const struct {
        const char* what;
        std::function<void(host_settings&)> tweak;
        std::function<void(direct_rig&)> drop;
        const char* reason;
    } rows[] = {
        {"the caller drops DTR", {}, [](direct_rig& r) { r.h->dtr(false, r.t); }, "the caller ended the call"},
        {"the caller falls silent", [](host_settings& s) { s.idle_timeout_us = 60 * second; },
         [](direct_rig& r) { EXPECT_EQ(r.wait(61 * second), "3\r") << "NO CARRIER"; },
         "silence from the caller for 60 s"},
        // Logon, order.dat (5 blocks and EOT), the contents (1 and EOT), the
        // picture's name and its two blocks: then the host hangs up.
        {"the host drops the call",
         [](host_settings& s) { s.drop_after_bytes = 9 + (12 + 5 * 132 + 1) + (12 + 132 + 1) + 12 + 2 * 132; },
         [](direct_rig&) {}, "dropped by the host after"},
        {"the host stops", {}, [](direct_rig& r) { r.h->shutdown(r.t); }, "the host was stopped"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        direct_rig r(row.tweak);
        r.connect();
        r.order_files();
        // Two blocks of a picture, then the call goes.
        const std::string answers = r.file("BIG.PIC     ", picture(256, 1), false);
        row.drop(r);
        EXPECT_FALSE(r.h->modem.call_up);
        EXPECT_EQ(names_in(r.spool()), (std::vector<std::string>{"ORDER-100001-INCOMPLETE", "orders.log"}));
        EXPECT_EQ(names_in(r.spool() / "ORDER-100001-INCOMPLETE"),
                  (std::vector<std::string>{"BIG.PIC.partial", "order.dat", "order.json", "order.txt", "ordrtofc.new"}));
        EXPECT_EQ(r.m.read_file("bureau/ORDER-100001-INCOMPLETE/BIG.PIC.partial"), picture(256, 1));
        const auto log = log_lines(r.m);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find("ORDER-100001-INCOMPLETE files=3 bytes=906 confirmation=- incomplete"),
                  std::string::npos)
            << log[0];
        EXPECT_NE(log[0].find(row.reason), std::string::npos) << log[0];
        const nlohmann::json j =
            nlohmann::json::parse(r.m.read_file("bureau/ORDER-100001-INCOMPLETE/order.json"), nullptr, false);
        ASSERT_TRUE(j.is_object());
        EXPECT_EQ(j["status"], "incomplete");
        EXPECT_NE(j["reason"].get<std::string>().find(row.reason), std::string::npos) << j["reason"];
        EXPECT_EQ(j["files"].size(), 3u);

        // The next call is a complete order of its own, numbered after it.
        r.h->dialogue.set.drop_after_bytes = -1;
        r.h->dtr(false, r.t);
        r.connect();
        r.order_files();
        r.file("BIG.PIC     ", picture(256, 1));
        EXPECT_EQ(r.done(), "100002 ");
        EXPECT_EQ(r.m.read_file("bureau/ORDER-100002/BIG.PIC"), picture(256, 1));
    }
}

TEST(bureau_host, a_spool_that_cannot_take_files_is_refused_at_start)
{
    sim_machine m;
    m.write_file("plain", "a file, not a folder");
    std::string why;
    EXPECT_FALSE(order_spool_check(m.dir + "/plain/bureau", why));
    EXPECT_NE(why.find("Not a directory"), std::string::npos) << why;
    EXPECT_TRUE(order_spool_check(m.dir + "/new/bureau", why)) << why;
    EXPECT_EQ(names_in(fs::path(m.dir) / "new" / "bureau"), std::vector<std::string>{}) << "the probe is gone";
}

TEST(bureau_host, a_spool_that_fills_during_a_call_acknowledges_nothing_it_did_not_store)
{
    direct_rig r;
    r.connect();
    r.order_files();
    // Two blocks of the picture go to the disk, then it is full.
    spool_fail_writes_after(2);
    EXPECT_EQ(r.file("BIG.PIC     ", picture(600, 1)), std::string(1, nak) + ack + ack + can + can);
    EXPECT_EQ(r.m.read_file("bureau/.incoming-100001/BIG.PIC.partial"), picture(600, 1).substr(0, 256))
        << "every block acknowledged is on disk";
    // The next file is made, but its first block does not fit.
    r.wait(second);
    EXPECT_EQ(r.file("NEXT.PIC    ", picture(100, 2)), std::string(1, nak) + can + can);
    spool_fail_writes_after(-1);
    r.wait(second);
    EXPECT_EQ(r.done(), "NOFILES");
    EXPECT_EQ(names_in(r.spool()), (std::vector<std::string>{"ORDER-100001-INCOMPLETE", "orders.log"}));
    const auto log = log_lines(r.m);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("BIG.PIC not stored (cannot write BIG.PIC.partial: No space left on device), 256 bytes "
                          "kept as BIG.PIC.partial"),
              std::string::npos)
        << log[0];
    EXPECT_NE(log[0].find("NEXT.PIC not stored"), std::string::npos) << log[0];
    ASSERT_FALSE(r.alarms.empty());
    EXPECT_NE(r.alarms[0].find("No space left on device"), std::string::npos) << r.alarms[0];
}

TEST(bureau_host, with_no_folder_for_the_order_its_files_are_cancelled)
{
    direct_rig r;
    r.m.write_file("bureau", "the spool went away: a file stands in its place");
    r.connect();
    EXPECT_EQ(r.file("BILLINGS.DAT", picture(526, 1)), std::string(2, can));
    EXPECT_EQ(r.done(), "NOFILES");
    ASSERT_EQ(r.alarms.size(), 2u);
    EXPECT_NE(r.alarms[0].find("cannot make the spool folder"), std::string::npos) << r.alarms[0];
    EXPECT_NE(r.alarms[1].find("orders.log"), std::string::npos) << r.alarms[1];
}

TEST(bureau_host, a_log_line_that_cannot_be_written_is_said)
{
    direct_rig r;
    fs::create_directories(r.spool() / "orders.log");   // a folder where the log should be
    r.connect();
    r.order_files();
    r.file("ONE.PIC     ", picture(100, 1));
    // Not in the bureau's record, so not confirmed.
    EXPECT_EQ(r.done(), "NOFILES");
    EXPECT_EQ(names_in(r.spool()), (std::vector<std::string>{"ORDER-100001-INCOMPLETE", "orders.log"}));
    ASSERT_EQ(r.alarms.size(), 1u);
    EXPECT_NE(r.alarms[0].find("cannot write " + r.hs.spool + "/orders.log: Is a directory"), std::string::npos)
        << r.alarms[0];
}

TEST(bureau_host, a_confirmation_number_comes_only_after_the_order_is_synced_to_the_disk)
{
    direct_rig r;
    r.connect();
    std::vector<std::string> trace;
    spool_trace(&trace);
    r.order_files();
    r.file("ONE.PIC     ", picture(300, 1));
    r.type(std::string("DONEDONEDONE\0", 13), 0);
    const size_t before_answer = trace.size();
    r.h->on_note([&](const std::string& s) {
        if (s.find("complete") != std::string::npos) trace.push_back("said " + s);
    });
    EXPECT_EQ(r.wait(second), "100001 ");
    spool_trace(nullptr);
    const std::string in = fs::canonical(r.spool()).string() + "/.incoming-100001";
    const std::string spool = r.hs.spool;
    // Each file whole under its name as it ended; at the end of the order
    // (off the calls' way) every file synced, then the complete description
    // beside the one the folder had from its start, swapped in; the folder,
    // its new name, the spool folder and the log line, all before the
    // answer is given.
    const std::vector<std::string> files = {
        "rename " + spool + "/.incoming-100001/order.dat.partial " + spool + "/.incoming-100001/order.dat",
        "rename " + spool + "/.incoming-100001/ordrtofc.new.partial " + spool + "/.incoming-100001/ordrtofc.new",
        "rename " + spool + "/.incoming-100001/ONE.PIC.partial " + spool + "/.incoming-100001/ONE.PIC",
    };
    const std::vector<std::string> end = {
        "sync " + fs::canonical(r.spool()).string() + "/.order-number",   // the counter that gave the number
        "sync " + in + "/order.dat",    // cut to its length
        "sync " + in + "/ordrtofc.new",
        "sync " + in + "/ONE.PIC",
        "sync " + spool + "/.incoming-100001/.order.json.confirmed",
        "sync " + spool + "/.incoming-100001/.order.txt.confirmed",
        "swap " + spool + "/.incoming-100001/.order.json.confirmed " + spool + "/.incoming-100001/order.json",
        "swap " + spool + "/.incoming-100001/.order.txt.confirmed " + spool + "/.incoming-100001/order.txt",
        "sync-dir " + spool + "/.incoming-100001",
        "rename " + spool + "/.incoming-100001 " + spool + "/ORDER-100001",
        "sync-dir " + spool,
        "log " + spool + "/orders.log",
        "said order ORDER-100001 complete",
    };
    std::vector<std::string> want = files;
    want.insert(want.end(), end.begin(), end.end());
    EXPECT_EQ(trace, want);
    EXPECT_EQ(before_answer, files.size());
}

// Every view of order 100001 after a call that got no confirmation: not
// under the confirmed name; order.json and order.txt, as far as any could
// be written, incomplete with a reason; --list and the log incomplete;
// nothing left beside the description; one line on standard error with the
// cause, the last. Returns the folder's name.
std::string expect_told_incomplete(direct_rig& r, const std::string& cause)
{
    EXPECT_FALSE(fs::exists(r.spool() / "ORDER-100001"));
    std::string folder;
    for (const char* f : {"ORDER-100001-INCOMPLETE", ".incoming-100001"})
        if (fs::exists(r.spool() / f)) folder = f;
    EXPECT_FALSE(folder.empty()) << "the order is kept";
    if (folder.empty()) return folder;
    const fs::path dir = r.spool() / folder;
    for (const std::string& n : names_in(dir)) EXPECT_NE(n[0], '.') << n;
    if (fs::exists(dir / "order.json")) {
        const nlohmann::json j = nlohmann::json::parse(r.m.read_file("bureau/" + folder + "/order.json"), nullptr, false);
        EXPECT_TRUE(j.is_object());
        if (j.is_object()) {
            EXPECT_EQ(j.value("status", ""), "incomplete");
            EXPECT_NE(j.value("reason", ""), "") << j.dump();
        }
    }
    if (fs::exists(dir / "order.txt")) {
        const std::string txt = r.m.read_file("bureau/" + folder + "/order.txt");
        EXPECT_EQ(txt.substr(0, 24), "Order 100001, incomplete") << txt;
        EXPECT_NE(txt.find("\nNot confirmed: "), std::string::npos) << txt;
    }
    const std::string list = spool_list_text(r.hs.spool);
    if (folder[0] == '.') EXPECT_EQ(list, "") << "not an order folder until the host starts again";
    else EXPECT_EQ(list.substr(0, 20), "100001   incomplete ") << list;
    const auto log = log_lines(r.m);
    if (!log.empty()) {
        EXPECT_NE(log.back().find(" confirmation=- incomplete"), std::string::npos) << log.back();
    }
    const auto said = std::count_if(r.alarms.begin(), r.alarms.end(),
                                    [](const std::string& a) { return a.compare(0, 6, "order ") == 0; });
    EXPECT_EQ(said, 1);
    if (!r.alarms.empty()) {
        const std::string& last = r.alarms.back();
        EXPECT_EQ(last.find("order "), 0u) << last;
        EXPECT_NE(last.find(" incomplete: " + cause), std::string::npos) << last;
        EXPECT_EQ(last.find('\n'), std::string::npos) << last;
    }
    return folder;
}

// A complete order, with a fault set before its order files or before its
// closing words; returns the closing answer.
std::string finish_with(direct_rig& r, const std::function<void()>& fault, bool before_files = false)
{
    r.connect();
    if (before_files) fault();
    r.order_files();
    r.file("ONE.PIC     ", picture(300, 1));
    r.wait(second);   // after a file cancelled, the host waits for a name again
    if (!before_files) fault();
    const std::string answer = r.done();
    spool_faults_clear();
    return answer;
}

TEST(bureau_host, an_order_that_is_not_confirmed_says_why_whichever_step_of_its_end_fails)
{
    // An order's folder says it is not confirmed from its start (writes 4-5
    // of the call, after the spool folder, the order's folder, the counter). The
    // steps of finishing a complete order, counted from its closing words:
    // writes 1-2 the complete description beside that one, 3 the log line;
    // syncs 1 the order counter, 2-4 the order's three files, 5-6 the two of
    // the description, 7 the order's folder, 8 the spool folder, 9 the log
    // line; renames 1-2 the swaps into place, 3 the folder to its final name.
    const std::string unfinished = "the host could not finish storing the order, nor write why here";
    const struct {
        const char* what;
        bool full;             // the disk is full after `nth` writes; else the nth step fails once
        spool_step step;
        int nth;
        bool before_files;     // counted from the call's first file
        const char* cause;     // on standard error
        std::string reason;    // in order.json; empty: none could be written
    } rows[] = {
        {"no room even for the first description", true, spool_step::write, 3, true,
         "the order information did not arrive whole", ""},
        // The first description, order.dat's five blocks, the contents' one.
        {"the picture fills the disk", true, spool_step::write, 11, true, "no picture received", unfinished},
        {"no room for the complete description", true, spool_step::write, 0, false,
         "cannot write the order's description", unfinished},
        {"room for the complete order.json alone", true, spool_step::write, 1, false,
         "cannot write the order's description", unfinished},
        {"no room for the log line", true, spool_step::write, 2, false, "cannot write ", unfinished},
        {"a write of order.txt fails", false, spool_step::write, 2, false, "cannot write the order's description",
         "cannot write the order's description"},
        {"the order counter does not sync", false, spool_step::sync, 1, false, "cannot sync ", "cannot sync "},
        {"a picture does not sync", false, spool_step::sync, 4, false, "cannot sync ", "cannot sync "},
        {"the complete order.json does not sync", false, spool_step::sync, 5, false,
         "cannot write the order's description", "cannot write the order's description"},
        {"the order's folder does not sync", false, spool_step::sync, 7, false, "cannot sync ", "cannot sync "},
        {"the spool folder does not sync", false, spool_step::sync, 8, false, "cannot sync ", "cannot sync "},
        {"the log line does not sync", false, spool_step::sync, 9, false, "cannot write ", "cannot write "},
        {"order.txt is not swapped in", false, spool_step::rename, 2, false, "cannot rename ", "cannot rename "},
        {"the folder keeps its temporary name", false, spool_step::rename, 3, false, "cannot rename ",
         "cannot rename "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        direct_rig r;
        const std::string answer = finish_with(
            r,
            [&] {
                if (row.full) spool_fail_writes_after(row.nth);
                else spool_fail_once(row.step, row.nth);
            },
            row.before_files);
        EXPECT_EQ(answer, "NOFILES");
        const std::string folder = expect_told_incomplete(r, row.cause);
        if (folder.empty()) continue;
        const std::string json_path = "bureau/" + folder + "/order.json";
        if (row.reason.empty()) {
            EXPECT_FALSE(r.m.exists(json_path));
            continue;
        }
        const nlohmann::json j = nlohmann::json::parse(r.m.read_file(json_path), nullptr, false);
        ASSERT_TRUE(j.is_object());
        const std::string reason = j.value("reason", "");
        EXPECT_EQ(reason.find(row.reason), 0u) << reason;
        if (row.reason != unfinished && !r.alarms.empty()) {
            EXPECT_NE(r.alarms.back().find(reason), std::string::npos) << r.alarms.back() << " says why too";
        }
        if (row.step == spool_step::sync && row.nth == 9) {
            // The line may be in the log all the same: the one after it is the truth.
            const auto log = log_lines(r.m);
            ASSERT_EQ(log.size(), 2u);
            EXPECT_NE(log[0].find(" ORDER-100001 files=3 bytes=950 confirmation=100001 complete"), std::string::npos);
            EXPECT_NE(log[1].find(" ORDER-100001-INCOMPLETE files=3 bytes=950 confirmation=- incomplete"),
                      std::string::npos);
        }
        if (folder[0] == '.') {
            // Found at the next start, the order keeps its reason.
            host_dialogue next(r.hs);
            next.recover_spool();
            const nlohmann::json k =
                nlohmann::json::parse(r.m.read_file("bureau/ORDER-100001-INCOMPLETE/order.json"), nullptr, false);
            ASSERT_TRUE(k.is_object());
            EXPECT_EQ(k.value("status", ""), "incomplete");
            EXPECT_EQ(k.value("reason", ""), reason);
        }
    }
}

TEST(bureau_host, a_fault_at_any_step_of_the_end_of_an_order_leaves_it_unconfirmed_and_said)
{
    // The steps a confirmation waits for, counted in a call without fault.
    int64_t steps[3];
    {
        direct_rig r;
        int64_t before[3];
        const std::string answer = finish_with(r, [&] {
            for (int k = 0; k < 3; ++k) before[k] = spool_steps(static_cast<spool_step>(k));
        });
        ASSERT_EQ(answer, "100001 ");
        EXPECT_EQ(r.alarms, std::vector<std::string>{});
        for (int k = 0; k < 3; ++k) steps[k] = spool_steps(static_cast<spool_step>(k)) - before[k];
    }
    EXPECT_EQ(steps[0], 3);
    EXPECT_EQ(steps[1], 9);   // the counter, the order's three files, then as before
    EXPECT_EQ(steps[2], 3);
    for (int k = 0; k < 3; ++k)
        for (int n = 1; n <= steps[k]; ++n) {
            SCOPED_TRACE("step " + std::to_string(n) + " of kind " + std::to_string(k));
            direct_rig r;
            EXPECT_EQ(finish_with(r, [&] { spool_fail_once(static_cast<spool_step>(k), n); }), "NOFILES");
            expect_told_incomplete(r, "");
        }
    for (int n = 0; n < steps[0]; ++n) {
        SCOPED_TRACE("a full disk after " + std::to_string(n) + " writes");
        direct_rig r;
        EXPECT_EQ(finish_with(r, [&] { spool_fail_writes_after(n); }), "NOFILES");
        expect_told_incomplete(r, "");
    }
}

// The access of every folder and file under `dir`, the folder too.
void expect_access(const fs::path& dir, mode_t folders, mode_t files, gid_t group, bool with_group)
{
    std::vector<fs::path> all{dir};
    for (const auto& e : fs::recursive_directory_iterator(dir)) all.push_back(e.path());
    for (const fs::path& p : all) {
        struct stat st;
        ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? folders : files) << p;
        if (with_group) {
            EXPECT_EQ(st.st_gid, group) << p;
        }
    }
}

// A group the test may give files to that is not its own, where it has one.
gid_t some_group()
{
    std::vector<gid_t> mine(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
    if (!mine.empty()) mine.resize(static_cast<size_t>(std::max(getgroups(static_cast<int>(mine.size()), mine.data()), 0)));
    for (gid_t g : mine)
        if (g != getegid()) return g;
    if (geteuid() == 0)
        for (gid_t g = 1; g < 100; ++g)
            if (getgrgid(g)) return g;
    return getegid();
}

TEST(bureau_host, the_spool_is_the_bureaus_alone_whatever_the_umask)
{
    const mode_t umask_was = umask(022);
    const gid_t g = some_group();
    const struct {
        const char* what;
        int64_t group;
        mode_t folders, files;
    } rows[] = {
        {"the bureau's user alone", -1, 0700, 0600},
        {"and its group", static_cast<int64_t>(g), 02750, 0640},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        direct_rig r([&](host_settings& s) { s.spool_group = row.group; });
        // A spool of an earlier run that anyone could read.
        fs::create_directories(r.spool() / "ORDER-100000");
        fs::permissions(r.spool(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
        std::string why;
        ASSERT_TRUE(order_spool_check(r.hs.spool, why, row.group)) << why;
        fs::remove(r.spool() / "ORDER-100000");
        // A confirmed order, an incomplete one, the inbox's mark and thumbnails.
        r.connect();
        r.order_files();
        r.file("ONE.PIC     ", picture(300, 1));
        ASSERT_EQ(r.done(), "100001 ");
        r.h->dtr(false, r.t);
        r.connect();
        r.order_files();
        r.file("HALF.PIC    ", picture(300, 2), false);
        r.h->dtr(false, r.t);
        ASSERT_TRUE(fs::exists(r.spool() / "ORDER-100002-INCOMPLETE" / "HALF.PIC.partial"));
        ASSERT_TRUE(write_order_mark(r.hs.spool + "/ORDER-100001", true, 1797931199, "t", why)) << why;
        const std::string thumbs = r.hs.spool + "/ORDER-100001/.thumbs";
        ASSERT_TRUE(spool_make_dir(thumbs));
        ASSERT_TRUE(spool_replace_file(thumbs + "/ONE.PIC.png", thumbs + "/.ONE.PIC.png.t", "png", 3));
        expect_access(r.spool(), row.folders, row.files, g, row.group >= 0);
        // The folders on the way to a new spool are the bureau's too.
        ASSERT_TRUE(order_spool_check(r.m.dir + "/new/spool", why, row.group)) << why;
        expect_access(r.m.dir + "/new", row.folders, row.files, g, row.group >= 0);
    }
    umask(umask_was);
}

TEST(bureau_host, orders_left_by_an_ended_run_are_kept_as_incomplete_at_start)
{
    sim_machine m;
    const std::string spool = m.dir + "/bureau";
    fs::create_directories(spool + "/.incoming-100005");
    m.write_file("bureau/.incoming-100005/BIG.PIC.partial", std::string(256, 'p'));
    m.write_file("bureau/.incoming-100005/order.dat", std::string(526, 'o'));
    fs::create_directories(spool + "/.incoming-7");                 // an earlier numbering
    fs::create_directories(spool + "/ORDER-100003-INCOMPLETE");     // and one taken
    fs::create_directories(spool + "/.incoming-100003");
    fs::create_directories(spool + "/.incoming-100006");            // a call another host has now
    spool_lock other;
    ASSERT_TRUE(spool_lock_dir(other, spool + "/.incoming-100006"));

    host_settings hs;
    hs.spool = spool;
    bureau_host h(hs, &m.clock);
    const auto said = h.dialogue.recover_spool();
    EXPECT_EQ(said.size(), 3u);
    spool_unlock(other);
    EXPECT_EQ(names_in(spool), (std::vector<std::string>{".incoming-100006", "ORDER-100003-INCOMPLETE",
                                                         "ORDER-100005-INCOMPLETE", "ORDER-100007-INCOMPLETE",
                                                         "ORDER-7-INCOMPLETE", "orders.log"}));
    EXPECT_EQ(m.read_file("bureau/ORDER-100005-INCOMPLETE/BIG.PIC.partial"), std::string(256, 'p'));
    const nlohmann::json j =
        nlohmann::json::parse(m.read_file("bureau/ORDER-100005-INCOMPLETE/order.json"), nullptr, false);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["order_number"], 100005);
    EXPECT_EQ(j["status"], "incomplete");
    EXPECT_EQ(j["reason"], "the host stopped during this call");
    ASSERT_EQ(j["files"].size(), 2u);
    EXPECT_EQ(j["files"][0]["stored_as"], "BIG.PIC.partial");
    EXPECT_EQ(j["files"][0]["bytes"], 256);
    EXPECT_TRUE(m.exists("bureau/ORDER-7-INCOMPLETE/order.txt"));
    auto log = log_lines(m);
    ASSERT_EQ(log.size(), 3u);
    std::sort(log.begin(), log.end());
    EXPECT_NE(log[0].find(" ORDER-100005-INCOMPLETE files=2 bytes=782 confirmation=- incomplete; the host stopped "
                          "during this call"),
              std::string::npos)
        << log[0];
    EXPECT_NE(log[1].find(" ORDER-100007-INCOMPLETE files=0 "), std::string::npos) << log[1];
    EXPECT_NE(log[2].find(" ORDER-7-INCOMPLETE files=0 "), std::string::npos) << log[2];
    // The next order is numbered past all of them.
    ASSERT_TRUE(h.dialogue.spool.begin());
    EXPECT_EQ(h.dialogue.spool.number, 100008u);
}

TEST(bureau_host, order_numbers_stay_unique_across_restarts_and_hosts_sharing_a_spool)
{
    sim_machine m;
    const std::string spool = m.dir + "/bureau";
    {
        // Two orders open at once in one spool, ended in the other order.
        order_spool a, b;
        a.root = b.root = spool;
        ASSERT_TRUE(a.begin());
        ASSERT_TRUE(b.begin());
        std::string fa, fb;
        EXPECT_EQ(b.finish(true, "-", "", fb), 100002u);
        EXPECT_EQ(a.finish(false, "-", "", fa), 100001u);
        EXPECT_EQ(fa, "ORDER-100001-INCOMPLETE");
    }
    // The folders gone (the bureau took them away): the numbers are not
    // given again.
    fs::remove_all(spool + "/ORDER-100001-INCOMPLETE");
    fs::remove_all(spool + "/ORDER-100002");
    {
        order_spool c;
        c.root = spool;
        ASSERT_TRUE(c.begin());
        EXPECT_EQ(c.number, 100003u);
        std::string f;
        c.finish(false, "-", "", f);
    }
    // Several processes taking numbers at the same time.
    constexpr int procs = 4, each = 20;
    std::vector<pid_t> kids;
    for (int p = 0; p < procs; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < each; ++i) {
                order_spool o;
                o.root = spool;
                std::string f;
                if (!o.begin() || o.finish(false, "-", "", f) == 0) _exit(1);
            }
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t k : kids) {
        int status = 0;
        waitpid(k, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto names = names_in(spool);
    EXPECT_EQ(names.size(), 2u + procs * each) << "ORDER-100003-INCOMPLETE, orders.log and one folder per order";
    for (unsigned n = 100003; n <= 100003 + procs * each; ++n)
        EXPECT_TRUE(fs::is_directory(spool + "/ORDER-" + std::to_string(n) + "-INCOMPLETE")) << n;
}

TEST(bureau_host, a_caller_that_never_stops_is_bounded)
{
    // Past the file limit every name only adds a note: the notes are capped
    // and the call is hung up once it passes its byte bound.
    direct_rig r([](host_settings& s) {
        s.max_files = 2;
        s.max_call_bytes = 9 + (12 + 5 * 132 + 1) + (12 + 132 + 1) + 100 * 12;
    });
    r.connect();
    r.order_files();
    for (int i = 0; i < 120 && r.h->modem.call_up; ++i) r.type("EXTRA.PIC   ", 600 * ms);   // each after a pause, as the program does
    EXPECT_FALSE(r.h->modem.call_up);
    const auto log = log_lines(r.m);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("call longer than"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("more notes"), std::string::npos) << log[0];
    EXPECT_LT(log[0].size(), 4000u);
}

TEST(bureau_host, pictures_without_the_order_files_are_not_confirmed)
{
    direct_rig r;
    r.connect();
    r.file("ALONE.PIC   ", picture(300, 2));
    EXPECT_EQ(r.done(), "NOFILES");
    EXPECT_EQ(names_in(r.spool()), (std::vector<std::string>{"ORDER-100001-INCOMPLETE", "orders.log"}));
    const auto log = log_lines(r.m);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("the order information did not arrive whole"), std::string::npos) << log[0];
}

TEST(bureau_host, an_oversized_file_is_cut_off_at_the_bound)
{
    direct_rig r([](host_settings& s) { s.max_file_bytes = 700; });
    r.connect();
    r.order_files();
    const std::string answers = r.file("HUGE.PIC    ", picture(1000, 1));
    // Five blocks taken, the sixth cut at 700 bytes and refused; nothing
    // after, whatever the caller sends.
    EXPECT_EQ(answers, std::string(1, nak) + std::string(5, ack) + can + can);
    r.h->dtr(false, r.t);
    EXPECT_EQ(r.m.read_file("bureau/ORDER-100001-INCOMPLETE/HUGE.PIC.partial"), picture(1000, 1).substr(0, 700));
    const auto log = log_lines(r.m);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("HUGE.PIC cut off at 700 bytes"), std::string::npos) << log[0];
}

TEST(bureau_host, file_ends_padding_and_the_length_of_order_dat)
{
    direct_rig r;
    r.connect();
    // order.dat of two lines (549 bytes) ends in zero bytes: its length
    // comes from the two picture records of the contents.
    std::string order_dat = picture(427, 1) + std::string(122, '\0');
    std::string contents = std::string(60, 'H') + "\r\n" + std::string(60, 'A') + "\r\n" +
                           std::string(60, 'B') + "\r\n";
    r.file("BILLINGS.DAT", order_dat);
    r.file("ordrtofc.new", contents);
    // A TGA file's footer ends in a NUL, which the padding would take.
    const std::string tga = picture(200, 2) + std::string("TRUEVISION-XFILE.\0", 18);
    r.file("A.TGA       ", tga);
    r.file("EMPTY.PIC   ", "");
    EXPECT_EQ(r.done(), "100001 ");
    EXPECT_EQ(r.m.read_file("bureau/ORDER-100001/order.dat"), order_dat);
    EXPECT_EQ(r.m.read_file("bureau/ORDER-100001/ordrtofc.new"), contents);
    EXPECT_EQ(r.m.read_file("bureau/ORDER-100001/A.TGA"), tga);
    EXPECT_EQ(r.m.read_file("bureau/ORDER-100001/EMPTY.PIC"), "");
}

TEST(bureau_host, order_files_whose_lengths_disagree_are_not_confirmed)
{
    const std::string two_lines = std::string(60, 'H') + "\r\n" + std::string(60, 'A') + "\r\n" +
                                  std::string(60, 'B') + "\r\n";
    const struct {
        const char* what;
        std::string order_dat;     // as sent, before the block's filling
        std::string contents;
        const char* reason;        // empty: confirmed
        size_t stored;             // order.dat's length in the folder (with the filling when unknown)
    } rows[] = {
        {"549 bytes for two lines", picture(549, 1), two_lines, "", 549},
        {"SUB filling from another sender", picture(549, 1) + std::string(91, '\x1A'), two_lines, "", 549},
        {"three blocks where two lines call for 549", picture(384, 1), two_lines,
         "order.dat is 384 bytes where ordrtofc.new calls for 549", 384},
        {"a block too many", picture(549 + 128, 1), two_lines,
         "order.dat is 677 bytes where ordrtofc.new calls for 549", 768},
        {"data where the filling should be", picture(549, 1) + "xyz", two_lines,
         "order.dat is 552 bytes where ordrtofc.new calls for 549", 640},
        {"contents not whole records", picture(549, 1), two_lines.substr(0, 150),
         "ordrtofc.new is 150 bytes, not whole records of 62", 640},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        direct_rig r;
        r.connect();
        r.file("BILLINGS.DAT", row.order_dat);
        r.file("ordrtofc.new", row.contents);
        r.file("ONE.PIC     ", picture(300, 2));
        const std::string folder = *row.reason ? "ORDER-100001-INCOMPLETE" : "ORDER-100001";
        EXPECT_EQ(r.done(), *row.reason ? "NOFILES" : "100001 ");
        EXPECT_EQ(names_in(r.spool()), (std::vector<std::string>{folder, "orders.log"}));
        EXPECT_EQ(r.m.read_file("bureau/" + folder + "/order.dat").size(), row.stored);
        if (!*row.reason) {
            EXPECT_EQ(r.m.read_file("bureau/" + folder + "/order.dat"), picture(549, 1));
        }
        const auto log = log_lines(r.m);
        ASSERT_EQ(log.size(), 1u);
        if (*row.reason) {
            EXPECT_NE(log[0].find(row.reason), std::string::npos) << log[0];
        }
    }
}

TEST(bureau_host, every_call_that_reached_the_logon_has_one_log_line)
{
    const struct {
        const char* what;
        std::function<void(direct_rig&)> call;
        const char* line;
    } rows[] = {
        {"hangs up after the logon", [](direct_rig&) {}, " - files=0 bytes=0 confirmation=- incomplete; no file; "
                                                         "the caller ended the call"},
        {"DONEDONEDONE alone", [](direct_rig& r) { r.done(); }, "DONEDONEDONE without any file"},
        {"an order", [](direct_rig& r) {
             r.order_files();
             r.file("ONE.PIC     ", picture(100, 1));
             r.done();
         }, " ORDER-100001 files=3 "},
        {"an order broken off", [](direct_rig& r) { r.order_files(); }, "ORDER-100001-INCOMPLETE files=2 "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        direct_rig r;
        r.connect();
        row.call(r);
        r.h->dtr(false, r.t);
        // A call that never came to the logon leaves no line.
        r.h->dtr(true, r.t);
        r.h->dtr(false, r.t + second);
        const auto log = log_lines(r.m);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find(row.line), std::string::npos) << log[0];
    }
}

TEST(bureau_host, a_name_where_a_block_could_begin_starts_the_next_file)
{
    direct_rig r;
    r.connect();
    r.order_files();
    // The first picture: one block, then the caller goes on without EOT
    // (after the two seconds of its message); the second is never sent a
    // block either.
    r.file("ONE.PIC     ", picture(128, 1), false);
    r.wait(2 * second);
    r.type("TWO.PIC     ", 10 * second);
    r.file("SIX.PIC     ", picture(100, 3));
    EXPECT_EQ(r.done(), "100001 ");
    EXPECT_EQ(names_in(r.spool() / "ORDER-100001"),
              (std::vector<std::string>{"ONE.PIC.partial", "SIX.PIC", "order.dat", "order.json", "order.txt", "ordrtofc.new"}));
    const auto log = log_lines(r.m);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("ONE.PIC broken off"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("TWO.PIC never sent"), std::string::npos) << log[0];
}

TEST(bureau_host, a_file_broken_off_after_a_name_ending_in_a_dot_keeps_one_dot)
{
    direct_rig r;
    r.connect();
    r.order_files();
    r.file("ENDS.       ", picture(128, 1), false);
    r.h->dtr(false, r.t);
    EXPECT_EQ(names_in(r.spool() / "ORDER-100001-INCOMPLETE"),
              (std::vector<std::string>{"ENDS.partial", "order.dat", "order.json", "order.txt", "ordrtofc.new"}));
}

TEST(bureau_host, noise_between_blocks_is_not_taken_for_a_name)
{
    direct_rig r;
    r.connect();
    r.order_files();
    const std::string data = picture(300, 1);
    r.type("ONE.PIC     ", 0);
    EXPECT_EQ(r.wait(r.hs.nak_delay_us), std::string(1, nak));
    EXPECT_EQ(r.type(frame(1, data.substr(0, 128)), 10 * ms), std::string(1, ack));
    r.type("NOISE.PIC   ", 10 * ms);                     // right after a block: no name
    r.wait(2 * second);
    r.type("\xC9\xCD\xBB\xBA\xC8\xBC\xC9\xCD\xBB\xBA\xC8\xBC", 10 * ms);   // after a pause, but no name of the program's
    EXPECT_EQ(r.type(frame(2, data.substr(128, 128)), 10 * ms), std::string(1, ack));
    EXPECT_EQ(r.type(frame(3, data.substr(256)), 10 * ms), std::string(1, ack));
    EXPECT_EQ(r.type(std::string(1, eot), 10 * ms), std::string(1, ack));
    EXPECT_EQ(r.done(), "100001 ");
    EXPECT_EQ(r.m.read_file("bureau/ORDER-100001/ONE.PIC"), data);
}

TEST(bureau_host, the_logon_the_closing_answers_and_the_hang_up)
{
    // A wrong logon text is refused with 12 characters; nothing is kept.
    {
        direct_rig r;
        r.h->speed(2400, 0);
        r.h->dtr(true, 0);
        r.type("ATE0V0\rATDT1\r");
        r.wait(r.hs.ring_us);
        r.wait(2 * second);
        EXPECT_EQ(r.type("WRONGTEXT", 200 * ms), "LOGON FAILED");
        r.file("BILLINGS.DAT", "x");
        EXPECT_EQ(r.heard.find(nak), std::string::npos) << "no file after a refused logon";
        r.wait(2 * second);
        EXPECT_EQ(r.type("AT+++\r", 1500 * ms), "0\r");
        EXPECT_EQ(r.type("ATH\r"), "0\r");
        EXPECT_FALSE(r.h->modem.call_up);
        EXPECT_EQ(names_in(r.spool()), std::vector<std::string>{"orders.log"});
        ASSERT_EQ(log_lines(r.m).size(), 1u);
        EXPECT_NE(log_lines(r.m)[0].find("logon refused"), std::string::npos);
    }
    // DONEDONEDONE with nothing before it, and with only the order files.
    {
        direct_rig r;
        r.connect();
        const uint64_t asked = r.t;
        r.type(std::string("DONEDONEDONE\0", 13), 0);
        EXPECT_EQ(r.wait(r.hs.answer_delay_us), "NOFILES");
        EXPECT_LT(r.t - asked, second) << "the caller reads once, three seconds on";
        ASSERT_EQ(log_lines(r.m).size(), 1u);
        EXPECT_NE(log_lines(r.m)[0].find(" - files=0 bytes=0 confirmation=- incomplete"), std::string::npos);
    }
    {
        direct_rig r;
        r.connect();
        r.order_files();
        EXPECT_EQ(r.done(), "NOFILES");
        EXPECT_EQ(names_in(r.spool()), (std::vector<std::string>{"ORDER-100001-INCOMPLETE", "orders.log"}));
    }
    // The plain escape with its guard times, and manual dialling.
    {
        direct_rig r([](host_settings& s) { s.manual_delay_us = 5 * second; });
        r.h->speed(2400, 0);
        r.h->dtr(true, 0);
        r.type("ATZ\r");
        r.type("ATV0\r");
        r.type("ATE0\r");
        EXPECT_EQ(r.type("ATS2?\r", 4 * second), "043\r\n0\r") << "no connection while set-up goes on";
        EXPECT_EQ(r.wait(1 * second), "10\r");
        EXPECT_EQ(r.h->modem.manual_connects, 1u);
        r.wait(2 * second);
        EXPECT_EQ(r.type("a+++", 1500 * ms), "") << "no guard silence before the pluses";
        r.wait(2 * second);
        EXPECT_EQ(r.type("+++", 1500 * ms), "0\r");
        EXPECT_EQ(r.type("ATH\r"), "0\r");
        EXPECT_FALSE(r.h->modem.call_up);
    }
}

}  // namespace
