// What the bureau reads of its orders: the digests, the times, the spool's
// list and one order shown, from folders as the host leaves them and as
// people may have left them.
#include "host/order_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "host/order_mark.h"
#include "host/sha256.h"
#include "records/cust_rec.h"
#include "support/sim_machine.h"

namespace fs = std::filesystem;

namespace {

// Checks what the bureau can read of its stored orders: digests, UTC times, the spool's list as
// text and JSON, one order shown, and the done mark. Most spool tests build a bureau directory in
// a sim_machine with make_order, which writes the raw files, has them described and then writes
// the report. Listing and showing work from what lies in those folders, so a folder without a
// readable order.json still gets its line, with the unknown parts marked. Many expected texts are
// spelled out in full, so a changed column or key has to be changed here too.
std::string digest(const std::string& s)
{
    // 37 does not divide the hash's 64-byte block, so pieces cross its edge: the second holds
    // bytes 37 to 73 and has to be split at 64. An empty text adds nothing and still has a digest.
    sha256 h;
    // In uneven pieces, as a file is read.
    for (size_t at = 0; at < s.size(); at += 37)
        h.add(reinterpret_cast<const uint8_t*>(s.data()) + at, std::min<size_t>(37, s.size() - at));
    return h.hex();
}

TEST(order_report, sha256_of_known_texts)
{
    EXPECT_EQ(digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 characters leave no room in the first 64-byte block for the end mark and the 8-byte
    // length, so the padding runs into a second block.
    EXPECT_EQ(digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes are exactly 15,625 blocks, so the padding takes a block of its own.
    EXPECT_EQ(digest(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(order_report, utc_times_in_iso_8601)
{
    EXPECT_EQ(iso_utc(0), "1970-01-01T00:00:00Z");
    // 2000 is a leap year although it divides by 100, because it also divides by 400.
    EXPECT_EQ(iso_utc(951782400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(iso_utc(1797931199), "2026-12-22T09:19:59Z");
    // This is past 2^31 - 1, so the seconds must not go through a signed 32-bit number.
    EXPECT_EQ(iso_utc(4102444800), "2100-01-01T00:00:00Z");
    // A time before 1970 gives an empty text, not a date.
    EXPECT_EQ(iso_utc(-1), "");
}

TEST(order_report, iso_8601_dates_and_times_read_as_utc)
{
    // An offset is taken off to reach UTC: 14:49:59+05:30 is 09:19:59Z, and 01:19:59-0800 is the
    // same moment. A fraction of a second is dropped, not rounded. A date alone means its midnight
    // in UTC and may carry no offset; a time needs at least its minutes.
    const struct {
        const char* text;
        bool ok;
        int64_t seconds;
    } cases[] = {
        {"2026-12-22", true, 1797897600},
        {"2026-12-22T09:19:59Z", true, 1797931199},
        {"2026-12-22T09:19:59", true, 1797931199},
        {"2026-12-22 09:19", true, 1797931140},
        {"2026-12-22t09:19:59.75z", true, 1797931199},
        {"2026-12-22T14:49:59+05:30", true, 1797931199},
        {"2026-12-22T01:19:59-0800", true, 1797931199},
        {"2026-12-22T10:19:59+01", true, 1797931199},
        {"2000-02-29", true, 951782400},
        {"1970-01-01T00:00:00Z", true, 0},
        {"2026-02-29", false, 0},
        {"2026-13-01", false, 0},
        {"2026-12-32", false, 0},
        {"2026-12-22T24:00", false, 0},
        {"2026-12-22T09:60", false, 0},
        {"2026-12-22T09", false, 0},
        {"2026-12-22T09:19:59.", false, 0},
        {"2026-12-22T09:19:59+5", false, 0},
        {"2026-12-22T09:19:59Z ", false, 0},
        {"2026-12-22+01:00", false, 0},
        {"26-12-22", false, 0},
        {"2026/12/22", false, 0},
        {"?", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        int64_t t = 0;
        EXPECT_EQ(parse_iso_utc(c.text, t), c.ok) << c.text;
        // For a refused text only the refusal is checked, not what is left in t.
        if (c.ok) {
            EXPECT_EQ(t, c.seconds) << c.text;
        }
    }
}

// An order folder as the host writes it: order.dat, ordrtofc.new, pictures
// and its description.
void make_order(sim_machine& m, const std::string& name, unsigned number, bool complete, const char* bill_name)
{
    const std::string dir = m.dir + "/bureau/" + name;
    fs::create_directories(dir);
    cust_rec c{};
    std::snprintf(c.bill_name, sizeof c.bill_name, "%s", bill_name);
    std::string dat(reinterpret_cast<const char*>(&c), sizeof c);
    // One order line of 23 bytes and two comment fields of 61, all zero, follow the customer
    // record as in a real order.dat.
    dat += std::string(23 + 122, '\0');
    m.write_file("bureau/" + name + "/order.dat", dat);
    m.write_file("bureau/" + name + "/ordrtofc.new", std::string(124, 'T'));
    m.write_file("bureau/" + name + "/A.PIC", std::string(1000, 'a'));
    // A partial picture counts in the bytes but not among the pictures. The lists therefore say 1
    // picture and 1660 bytes: 526 of order.dat, 124, 1000 and 10.
    m.write_file("bureau/" + name + "/B.PIC.partial", std::string(10, 'b'));
    order_facts f;
    // The folder is described before order.json and order.txt are written, so these two are not in
    // its byte count.
    describe_folder(dir, f);
    f.number = number;
    f.complete = complete;
    f.reason = complete ? "" : "the caller ended the call";
    // Each number gets its own second: 100002 is received at 1797931201, which is 09:20:01Z. The
    // subtraction is unsigned, so number must be at least 100000.
    f.received = 1797931199 + (number - 100000);
    std::string error;
    ASSERT_TRUE(write_order_report(dir, f, error)) << error;
}

TEST(order_report, the_list_has_one_line_per_order_oldest_first)
{
    sim_machine m;
    // The highest number is made first, so the order of the list cannot come from the order of
    // creation.
    make_order(m, "ORDER-100010", 100010, true, "Zed Last");
    // The escape byte in the name must come out as a visible arrow, so that a caller's text cannot
    // steer the terminal. The arrow takes one place in the column, though it is three bytes in
    // UTF-8.
    make_order(m, "ORDER-100002-INCOMPLETE", 100002, false, "Amy \x1B[2J First");
    fs::create_directories(m.dir + "/bureau/ORDER-100005");   // by hand: no description
    // An order.json that does not parse is listed just like a missing one.
    m.write_file("bureau/ORDER-100007/order.json", "{ not json");
    // An order still coming in and the log are no order folders, and neither may get a line.
    fs::create_directories(m.dir + "/bureau/.incoming-100011");
    m.write_file("bureau/orders.log", "");
    const std::string list = spool_list_text(m.dir + "/bureau");
    EXPECT_EQ(list,
              "100002   incomplete  2026-12-22T09:20:01Z  Amy \u2190[2J First                   1 picture        1660 bytes\n"
              "100005   complete    ?                     (no order.json)                  0 pictures          0 bytes\n"
              "100007   complete    ?                     (no order.json)                  0 pictures          0 bytes\n"
              "100010   complete    2026-12-22T09:20:09Z  Zed Last                         1 picture        1660 bytes\n")
        << list;
}

// The numbers of a list, text or JSON, in its order.
std::vector<unsigned> text_numbers(const std::string& list)
{
    std::vector<unsigned> v;
    // Reads the number from the first 8 characters of each line. The list must end in a newline:
    // without it find gives npos, npos + 1 is 0, and the loop starts over.
    for (size_t at = 0; at < list.size(); at = list.find('\n', at) + 1) v.push_back(std::stoul(list.substr(at, 8)));
    return v;
}

std::vector<unsigned> json_numbers(const std::string& list)
{
    std::vector<unsigned> v;
    // The array is taken as it comes, unsorted, so comparing the numbers also checks their order.
    for (const auto& o : nlohmann::json::parse(list)) v.push_back(o["order_number"].get<unsigned>());
    return v;
}

// Received 09:20:00 + (number - 100001) s: open, incomplete, done, done
// though incomplete; 100005 is a folder made by hand.
void make_marked_spool(sim_machine& m)
{
    make_order(m, "ORDER-100001", 100001, true, "Ann");
    make_order(m, "ORDER-100002-INCOMPLETE", 100002, false, "Bo");
    make_order(m, "ORDER-100003", 100003, true, "Cy");
    make_order(m, "ORDER-100004-INCOMPLETE", 100004, false, "Di");
    fs::create_directories(m.dir + "/bureau/ORDER-100005");
    std::string error;
    // The mark is written beside the report and does not touch it: 100004 stays incomplete in its
    // order.json and is done as well.
    for (const char* done : {"ORDER-100003", "ORDER-100004-INCOMPLETE"})
        ASSERT_TRUE(write_order_mark(m.dir + "/bureau/" + done, true, 1797931300, "t", error)) << error;
}

TEST(order_report, the_list_filters_by_status_and_time)
{
    sim_machine m;
    make_marked_spool(m);
    // Wraps the parsed time as the filter wants it; an empty optional there means no limit.
    const auto at = [](const char* text) {
        int64_t t = 0;
        EXPECT_TRUE(parse_iso_utc(text, t)) << text;
        return std::optional<int64_t>(t);
    };
    const struct {
        const char* what;
        // The fields are open, done and since. With both flags false any status passes; with both
        // true 100002 is still left out, being incomplete and not marked done. The since time
        // itself is included: 100003 came at 09:20:02Z and passes that very limit. An order whose
        // time is unknown passes no limit, so 100005 drops out as soon as one is set.
        order_list_filter filter;
        std::vector<unsigned> numbers;
    } cases[] = {
        {"all", {}, {100001, 100002, 100003, 100004, 100005}},
        // A folder without order.json is complete by its name, received unknown.
        {"open", {true, false, {}}, {100001, 100005}},
        {"done", {false, true, {}}, {100003, 100004}},
        {"open or done", {true, true, {}}, {100001, 100003, 100004, 100005}},
        {"since the second", {false, false, at("2026-12-22T09:20:02Z")}, {100003, 100004}},
        {"since the second, in another zone", {false, false, at("2026-12-22T10:20:02+01:00")}, {100003, 100004}},
        {"since the day", {false, false, at("2026-12-22")}, {100001, 100002, 100003, 100004}},
        {"since the next day", {false, false, at("2026-12-23")}, {}},
        {"open since a second later", {true, false, at("2026-12-22T09:20:01Z")}, {}},
        {"done since the last", {false, true, at("2026-12-22T09:20:03Z")}, {100004}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_numbers(spool_list_text(m.dir + "/bureau", c.filter)), c.numbers) << c.what;
        EXPECT_EQ(json_numbers(spool_list_json(m.dir + "/bureau", c.filter)), c.numbers) << c.what;
    }
}

TEST(order_report, the_json_list_says_what_the_text_shows_and_more)
{
    sim_machine m;
    make_marked_spool(m);
    const nlohmann::json list = nlohmann::json::parse(spool_list_json(m.dir + "/bureau"));
    ASSERT_EQ(list.size(), 5u);
    // Whole objects are compared, so a key too many fails as well as one missing. A complete order
    // has no reason key.
    EXPECT_EQ(list[0], nlohmann::json::parse(R"({"order_number": 100001, "folder": "ORDER-100001",
        "status": "complete", "done": false, "received": "2026-12-22T09:20:00Z", "customer": "Ann",
        "pictures": 1, "bytes": 1660})"));
    EXPECT_EQ(list[1], nlohmann::json::parse(R"({"order_number": 100002, "folder": "ORDER-100002-INCOMPLETE",
        "status": "incomplete", "done": false, "reason": "the caller ended the call",
        "received": "2026-12-22T09:20:01Z", "customer": "Bo", "pictures": 1, "bytes": 1660})"));
    // JSON keeps the outcome and the mark apart, where the text list has one word for both and
    // shows done.
    EXPECT_EQ(list[3]["status"], "incomplete");
    EXPECT_EQ(list[3]["done"], true);
    // What the folder cannot tell is null here, not the question mark of the text list.
    EXPECT_EQ(list[4], nlohmann::json::parse(R"({"order_number": 100005, "folder": "ORDER-100005",
        "status": "complete", "done": false, "received": null, "customer": null, "pictures": 0,
        "bytes": 0})"));
    EXPECT_EQ(spool_list_json(m.dir + "/bureau/ORDER-100005"), "[]\n");   // no orders
}

TEST(order_report, an_order_is_shown_by_its_folder_path_or_name)
{
    sim_machine m;
    make_order(m, "ORDER-100003", 100003, true, "Bo");
    std::string text, error;
    ASSERT_TRUE(order_show_text(m.dir + "/bureau", m.dir + "/bureau/ORDER-100003", text, error)) << error;
    EXPECT_EQ(text, m.read_file("bureau/ORDER-100003/order.txt"));
    // The 45 characters end inside the hour, after the 0 of 09:20:02.
    EXPECT_EQ(text.substr(0, 45), "Order 100003, complete, received 2026-12-22T0");
    ASSERT_TRUE(order_show_text(m.dir + "/bureau", "ORDER-100003", text, error)) << error;
    EXPECT_FALSE(order_show_text(m.dir + "/bureau", "ORDER-999999", text, error));
    EXPECT_EQ(error, "ORDER-999999: no such order folder");
    // A folder that is there but has no order.txt fails with another message than a folder that is
    // not there.
    fs::create_directories(m.dir + "/bureau/ORDER-100004");
    EXPECT_FALSE(order_show_text(m.dir + "/bureau", "ORDER-100004", text, error));
    EXPECT_NE(error.find("order.txt: cannot be read"), std::string::npos) << error;
    // By its number, as --list shows it, complete or not.
    make_order(m, "ORDER-100006-INCOMPLETE", 100006, false, "Cy");
    ASSERT_TRUE(order_show_text(m.dir + "/bureau", "100003", text, error)) << error;
    EXPECT_EQ(text, m.read_file("bureau/ORDER-100003/order.txt"));
    ASSERT_TRUE(order_show_text(m.dir + "/bureau", "100006", text, error)) << error;
    // The number alone finds the folder although its name ends in -INCOMPLETE.
    EXPECT_EQ(text, m.read_file("bureau/ORDER-100006-INCOMPLETE/order.txt"));
    EXPECT_FALSE(order_show_text(m.dir + "/bureau", "100009", text, error));
}

TEST(order_report, list_and_show_never_read_through_a_symbolic_link)
{
    sim_machine m;
    make_order(m, "ORDER-100003", 100003, true, "Bo");
    // This folder holds a full order, but its name does not start with ORDER-. Its customer could
    // reach the list only through one of the links below.
    make_order(m, "elsewhere", 100004, true, "Linked Customer");
    // A folder that is a link, and files of a real folder that are links.
    fs::create_symlink(m.dir + "/bureau/elsewhere", m.dir + "/bureau/ORDER-100004");
    fs::create_symlink("/etc", m.dir + "/bureau/ORDER-100006");
    fs::create_directories(m.dir + "/bureau/ORDER-100007");
    // Here the folder is real and only its files are links. It keeps its line in the list, but its
    // description counts as missing and it cannot be shown.
    fs::create_symlink(m.dir + "/bureau/elsewhere/order.json", m.dir + "/bureau/ORDER-100007/order.json");
    fs::create_symlink(m.dir + "/bureau/elsewhere/order.txt", m.dir + "/bureau/ORDER-100007/order.txt");
    const std::string list = spool_list_text(m.dir + "/bureau");
    EXPECT_EQ(list.find("100004"), std::string::npos) << list;
    EXPECT_EQ(list.find("100006"), std::string::npos) << list;
    EXPECT_EQ(list.find("Linked Customer"), std::string::npos) << list;
    EXPECT_NE(list.find("100007   complete    ?                     (no order.json)"), std::string::npos) << list;
    std::string text, error;
    for (const char* what : {"ORDER-100004", "100004", "ORDER-100006", "ORDER-100007"})
        EXPECT_FALSE(order_show_text(m.dir + "/bureau", what, text, error)) << what;
    // The real order can still be shown, so the refusals above come from the links and not from
    // the spool.
    EXPECT_TRUE(order_show_text(m.dir + "/bureau", "ORDER-100003", text, error)) << error;
}

TEST(order_report, a_card_number_shows_only_its_last_four_digits)
{
    // Blanks and hyphens are dropped and the rest is grouped in fours from the end, so 15 digits
    // start with a group of three. Short numbers show no more than half: four of 8, three of 6,
    // two of 4, none of 1. Other characters count as places to hide: the last row has 15
    // characters, of which 11 become stars.
    const struct {
        std::string card;
        const char* shown;
    } rows[] = {
        {"4111 1111 1111 1234", "**** **** **** 1234"},
        {"4111111111111234", "**** **** **** 1234"},
        {"3782-822463-10005", "*** **** **** 0005"},
        {"4111111111111111234", "*** **** **** **** 1234"},
        {"12345678", "****5678"},
        {"123456", "***456"},
        {"1234", "**34"},
        {"7", "*"},
        {"", ""},
        {"    ", ""},
        {std::string("12\x1B[2J345678901", 15), "*** **** **** 8901"},   // nothing of the rest shows
    };
    for (const auto& row : rows)
        EXPECT_EQ(masked_card(row.card.data(), row.card.size()), row.shown) << row.card;

    // order.json and order.txt of an order paid by card.
    cust_rec c{};
    std::snprintf(c.bill_name, sizeof c.bill_name, "%s", "Ann");
    // Reading the number must stop at the end of the field, or the expiry and whatever else
    // follows would run into it.
    std::memcpy(c.card_number, "4111 1111 1111 1234 ", sizeof c.card_number);   // the field full, no terminator
    std::snprintf(c.card_expiry, sizeof c.card_expiry, "%s", "12/27");
    std::vector<uint8_t> dat(reinterpret_cast<const uint8_t*>(&c), reinterpret_cast<const uint8_t*>(&c) + sizeof c);
    // The 381 bytes of the customer record and 122 for the two comments, with no order line
    // between them.
    dat.resize(503);
    order_facts f;
    f.number = 100001;
    f.complete = true;
    const std::string j = order_json_text(f, dat, {});
    const std::string t = order_txt_text(f, dat, {});
    EXPECT_NE(j.find("\"card_number\": \"**** **** **** 1234\""), std::string::npos) << j;
    EXPECT_NE(t.find("       **** **** **** 1234  Exp: 12/27\n"), std::string::npos) << t;
    // The first four digits must not turn up anywhere in either text, not just be masked in the
    // card's own line.
    for (const std::string& text : {j, t}) EXPECT_EQ(text.find("4111"), std::string::npos) << text;
}

TEST(order_report, a_short_order_dat_still_gives_a_description)
{
    // order.dat cut inside the customer record, contents missing.
    order_facts f;
    f.number = 100001;
    f.reason = "the caller ended the call";
    // 200 bytes end inside the 381 of the customer record, so none of it is used: the customer is
    // null and there are no lines. The reason comes from the facts and is still given.
    const std::vector<uint8_t> dat(200, 'x');
    const std::string j = order_json_text(f, dat, {});
    EXPECT_NE(j.find("\"customer\": null"), std::string::npos) << j;
    EXPECT_NE(j.find("\"lines\": []"), std::string::npos) << j;
    EXPECT_NE(j.find("\"reason\": \"the caller ended the call\""), std::string::npos) << j;
    EXPECT_NE(order_txt_text(f, dat, {}).find("no customer record"), std::string::npos);
}

}  // namespace

TEST(order_report, the_bureaus_mark_is_kept_in_status_json_and_listed)
{
    sim_machine m;
    make_order(m, "ORDER-100001", 100001, true, "Ann");
    make_order(m, "ORDER-100002-INCOMPLETE", 100002, false, "Bo");
    const std::string dir = m.dir + "/bureau/ORDER-100002-INCOMPLETE";
    // Without a status.json an order reads as not done.
    EXPECT_FALSE(read_order_mark(dir).done);
    std::string error;
    ASSERT_TRUE(write_order_mark(dir, true, 1797931199, "t1", error)) << error;
    EXPECT_EQ(m.read_file("bureau/ORDER-100002-INCOMPLETE/status.json"),
              "{\n  \"changed\": \"2026-12-22T09:19:59Z\",\n  \"status\": \"done\"\n}\n");
    // The t1 handed in ends the name of a temporary file beside status.json; nothing may be left
    // under that name once the write has succeeded.
    EXPECT_FALSE(m.exists("bureau/ORDER-100002-INCOMPLETE/.status.json.t1"));
    const order_mark done = read_order_mark(dir);
    EXPECT_TRUE(done.done);
    EXPECT_EQ(done.changed, "2026-12-22T09:19:59Z");
    const std::string list = spool_list_text(m.dir + "/bureau");
    EXPECT_NE(list.find("100001   complete "), std::string::npos) << list;
    // done takes the place of incomplete in the text list, though the folder keeps its name.
    EXPECT_NE(list.find("100002   done "), std::string::npos) << list;
    // Open again: the file stays and says so.
    ASSERT_TRUE(write_order_mark(dir, false, 1797931200, "t2", error)) << error;
    // Once reopened, the order shows its own outcome again, incomplete and not complete.
    EXPECT_NE(spool_list_text(m.dir + "/bureau").find("100002   incomplete "), std::string::npos);
}

TEST(order_report, a_status_json_that_is_not_a_mark_leaves_the_order_open)
{
    const struct {
        const char* text;
        // The two are checked apart, because a valid mark may also say open. The word must be
        // exactly done or open in lower case, and changed may be null.
        bool ok, done;
    } cases[] = {
        {"{\"status\": \"done\"}", true, true},
        {"{\"status\": \"open\", \"changed\": null}", true, false},
        {"{\"status\": \"DONE\"}", false, false},
        {"{\"status\": true}", false, false},
        {"[\"done\"]", false, false},
        {"{\"status\": \"done\"", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        // A new mark for each row, so that a done from the row before cannot carry over.
        order_mark m;
        EXPECT_EQ(parse_order_mark(c.text, m), c.ok) << c.text;
        // This is checked for refused texts too: the one cut off before its closing brace already
        // says done, yet must leave the order open.
        EXPECT_EQ(m.done, c.done) << c.text;
    }
}
