// Writing an order onto a floppy folder: the prompt, the files, the copies
// and what the user sees when something goes wrong.
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <functional>
#include <map>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/floppy.h"
#include "platform/files/dos_files.h"
#include "platform/terminal/keys.h"
#include "support/order_fixture.h"
#include "ui/video.h"

namespace fs = std::filesystem;

namespace {

// Notices on row 23 are read from every pushed screen.
struct floppy_test : order_test {
    void SetUp() override
    {
        order_test::SetUp();
        watch.keep_screens = true;
        fs::create_directories(m.path("disk"));
        ASSERT_TRUE(files_map_drive('a', m.path("disk")));
    }
    void load(std::initializer_list<int> picked)
    {
        load_order("pics\\", picked);
        scr_print(0, 21, 15, 80, " ");   // no status row: only messages show there
    }
    // Runs make_floppy with the given answers typed at the prompt (each
    // ended with Enter), then Esc for any prompt that comes back.
    void run_floppy(std::initializer_list<const char*> answers, std::initializer_list<int> more = {})
    {
        for (const char* a : answers) {
            m.type(a);
            m.key(key::enter);
        }
        for (int k : more) m.key(k);
        m.key(key::esc);
        make_floppy();
        m.keys.queue.clear();
    }
    // An empty floppy again.
    void empty_disk() const
    {
        fs::remove_all(m.path("disk"));
        fs::create_directories(m.path("disk"));
    }
    std::vector<std::string> disk_files() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m.path("disk"))) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string picture(const std::string& name) const { return m.read_file("pics/" + name); }
};

TEST_F(floppy_test, three_pictures_make_five_files_byte_for_byte)
{
    make_picture_folder(m, "pics", {{"BIG.PIC", "Big one", 70001}, {"EMPTY.PIC", "Nothing", 0},
                                    {"SMALL.PIC", "Small", 1024}, {"OTHER.PIC", "Not ordered", 10}});
    const std::string tofc = m.read_file("pics/tofc");
    load({1, 2, 3});
    run_floppy({"a"});

    EXPECT_EQ(disk_files(), (std::vector<std::string>{"BIG.PIC", "EMPTY.PIC", "SMALL.PIC", "order.dat", "tofc"}));
    EXPECT_EQ(m.read_file("disk/tofc"), tofc.substr(0, 4 * 62));
    const std::string dat = m.read_file("disk/order.dat");
    ASSERT_EQ(dat.size(), 572u);
    EXPECT_EQ(dat.substr(381 + 2, 12), "BIG.PIC     ");   // the name as found
    for (const char* name : {"BIG.PIC", "EMPTY.PIC", "SMALL.PIC"})
        EXPECT_EQ(m.read_file(std::string("disk/") + name), picture(name)) << name;
    EXPECT_EQ(m.text(20, 23, 40), "All existing files successfully copied  ");
    EXPECT_TRUE(watch.showed(20, 23, "Copying   1-Big one"));
    EXPECT_EQ(m.read_file("pics/tofc"), tofc);
    EXPECT_EQ(files_open_count(), 0);
}

TEST_F(floppy_test, destinations_are_normalised_and_names_are_not_case_sensitive)
{
    make_picture_folder(m, "pics", numbered_pictures(2));
    load({2});
    for (const char* input : {"a", "A:", "a:\\", "disk", "DISK/", "Disk\\"}) {
        SCOPED_TRACE(input);
        empty_disk();
        run_floppy({input});
        EXPECT_EQ(disk_files(), (std::vector<std::string>{"P2.PIC", "order.dat", "tofc"}));
    }
}

TEST_F(floppy_test, scanned_tga_is_copied_under_its_normalised_name)
{
    m.write_file("pics/AB.TGA", "tga bytes");
    m.write_file("pics/ABCDEFGH.TGA", "twelve");
    load({1, 2});
    run_floppy({"a:"});
    EXPECT_EQ(disk_files(), (std::vector<std::string>{"AB000000.PIC", "ABCDEFGH.TGA", "order.dat", "tofc"}));
    EXPECT_EQ(m.read_file("disk/AB000000.PIC"), "tga bytes");
    EXPECT_EQ(m.read_file("disk/order.dat").substr(381 + 2, 7), std::string("AB.TGA") + '\0');
    EXPECT_EQ(m.read_file("disk/tofc").substr(62, 12), "AB000000.PIC");
    EXPECT_EQ(m.read_file("disk/tofc").substr(62 + 20, 12), "AB000000.PIC");
}

TEST_F(floppy_test, prompt_and_giving_up)
{
    make_picture_folder(m, "pics", numbered_pictures(1));
    load({1});
    m.key(key::esc);
    make_floppy();
    EXPECT_EQ(m.text(2, 23, 44), "    Enter Floppy Disk Drive (ie a:)         ");
    EXPECT_EQ(m.attr(2, 23), 14);
    m.key(key::enter);   // empty input
    make_floppy();
    EXPECT_TRUE(disk_files().empty());
}

TEST_F(floppy_test, existing_tofc_asks_with_stop_first)
{
    make_picture_folder(m, "pics", numbered_pictures(2));
    load({1});
    m.write_file("disk/tofc", "old tofc");
    m.type("a");
    m.key(key::enter);
    EXPECT_THROW(make_floppy(), sim_stalled);   // waiting at the question
    EXPECT_EQ(m.text(0, 23, 40), "  Tofc Exists on a:  Continue  Stop     ");
    EXPECT_EQ(m.attr(31, 23), 244);
    EXPECT_EQ(m.attr(21, 23), 14);

    m.keys.queue.clear();
    run_floppy({"a"}, {key::enter});   // Enter takes Stop
    EXPECT_EQ(m.read_file("disk/tofc"), "old tofc");
    EXPECT_EQ(disk_files(), std::vector<std::string>{"tofc"});

    run_floppy({"a"}, {'C'});
    EXPECT_EQ(m.read_file("disk/tofc").size(), 124u);
    EXPECT_EQ(disk_files(), (std::vector<std::string>{"P1.PIC", "order.dat", "tofc"}));
}

TEST_F(floppy_test, the_picture_folder_itself_is_refused_however_spelt)
{
    make_picture_folder(m, "pics", numbered_pictures(2));
    const std::string tofc = m.read_file("pics/tofc"), p1 = picture("P1.PIC");
    ASSERT_TRUE(files_map_drive('p', m.path("pics")));
    ASSERT_EQ(symlink(m.path("pics").c_str(), m.path("link").c_str()), 0);
    load({1, 2});
    for (const char* input : {"pics", "PICS\\", "pics/", "p", "P:\\", "link", "./pics/", "q:", "nowhere"}) {
        SCOPED_TRACE(input);
        watch.clear();
        run_floppy({input});
        EXPECT_TRUE(watch.showed(22, 23, "Illegal Drive/Path Name"));
        EXPECT_EQ(m.read_file("pics/tofc"), tofc);
        EXPECT_EQ(picture("P1.PIC"), p1);
        EXPECT_FALSE(m.exists("pics/order.dat"));
        EXPECT_FALSE(m.exists("pics/TEST.DAT"));
    }
    // After the message the prompt comes back and a good answer is taken.
    run_floppy({"pics", "a"});
    EXPECT_EQ(disk_files(), (std::vector<std::string>{"P1.PIC", "P2.PIC", "order.dat", "tofc"}));
}

TEST_F(floppy_test, missing_picture_is_skipped_and_the_rest_counts_as_copied)
{
    make_picture_folder(m, "pics", {{"P1.PIC", "one", 10}, {"P2.PIC", "gone", 10}, {"P3.PIC", "three", 10}});
    load({1, 2, 3});
    fs::remove(m.path("pics/P2.PIC"));
    const uint64_t before = m.clock.now;
    run_floppy({"a"});
    EXPECT_TRUE(watch.showed(0, 23, "pics\\P2.PIC       Not Found - Not Copied"));
    EXPECT_GE(m.clock.now - before, 5'000'000u);   // 3 s notice, 2 s at the end
    EXPECT_EQ(disk_files(), (std::vector<std::string>{"P1.PIC", "P3.PIC", "order.dat", "tofc"}));
    EXPECT_EQ(m.text(20, 23, 38), "All existing files successfully copied");
}

// The disk as names and contents: a folder stands as "<folder>", the files
// in it as "FOLDER/name"; a long content by its size and a hash, so that a
// failure reads.
using disk_map = std::map<std::string, std::string>;

std::string shown(const std::string& bytes)
{
    if (bytes.size() <= 40) return bytes;
    return "<" + std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(bytes) % 100000) + ">";
}

struct disk_state_test : floppy_test {
    // Three pictures: one short, one over the 32000-byte buffer, one empty.
    const std::vector<picture_spec> pictures = {
        {"C001.PIC", "Call picture one", 100}, {"C002.PIC", "Call picture two", 40000}, {"C003.PIC", "Call picture three", 0}};
    // An older order on the disk, one of its names spelt in lower case, and a
    // file of the user's.
    const disk_map old_order = {{"tofc", "the old tofc"},    {"order.dat", "the old order"},
                                {"C001.PIC", "old one"},     {"c003.pic", "old three"},
                                {"NOTES.TXT", "the user's"}};
    disk_map fresh;    // what an empty disk holds after the order is written
    disk_map source;   // the picture folder, which no attempt may change

    void SetUp() override
    {
        floppy_test::SetUp();
        make_picture_folder(m, "pics", pictures);
        load({1, 2, 3});
        run_floppy({"a"});
        fresh = disk();
        ASSERT_EQ(fresh.size(), 5u);
        source = disk("pics");
    }
    disk_map disk(const std::string& folder = "disk") const
    {
        disk_map d;
        for (const auto& e : fs::recursive_directory_iterator(m.path(folder))) {
            const std::string rel = fs::relative(e.path(), m.path(folder));
            d[rel] = e.is_directory() ? "<folder>" : shown(m.read_file(folder + "/" + rel));
        }
        return d;
    }
    void make_disk(const disk_map& d) const
    {
        empty_disk();
        for (const auto& [name, bytes] : d) {
            if (bytes == "<folder>")
                fs::create_directories(m.path("disk/" + name));
            else
                m.write_file("disk/" + name, bytes);
        }
    }
    // The disk `before` with the whole new order on it: each file in place
    // of the old one of its name (ignoring case), in that one's spelling.
    disk_map with_new_order(disk_map before) const
    {
        for (const auto& [name, bytes] : fresh) {
            const auto old = std::find_if(before.begin(), before.end(), [&](const auto& e) {
                return strcasecmp(e.first.c_str(), name.c_str()) == 0;
            });
            if (old != before.end())
                old->second = bytes;
            else
                before[name] = bytes;
        }
        return before;
    }
    // Writes the order onto `before` with a fault set just before, answering
    // Continue to "Tofc Exists". True when it reported success.
    bool attempt(const disk_map& before, const std::function<void()>& fault)
    {
        make_disk(before);
        watch.clear();
        fault();
        run_floppy({"a"}, {'C'});
        files_clear_faults();
        return watch.showed(20, 23, "All existing files successfully copied");
    }
};

// Whatever fails, and wherever: the disk holds the whole new order, or
// exactly what it held before.
TEST_F(disk_state_test, every_failure_leaves_the_disk_whole_or_as_it_was)
{
    // Bytes written on the way: tofc, order.dat, then each picture; every
    // file's first and last byte, one past it, and the buffer's end.
    std::vector<uint64_t> full_at = {0, 1};
    uint64_t written = 0;
    for (uint64_t size : {248, 572, 100, 40000, 0}) {
        for (uint64_t at : {written + 1, written + size - (size > 0), written + size, written + size + 1})
            full_at.push_back(at);
        if (size > 32000) full_at.push_back(written + 32000);
        written += size;
    }
    struct fault_kind {
        const char* what;
        std::function<void(uint64_t)> set;
        std::vector<uint64_t> at;   // empty: 0, 1, 2 ... until it succeeds
    };
    const std::vector<fault_kind> faults = {
        {"rename n fails", [](uint64_t n) { files_inject_rename_failure("disk/", n); }, {}},
        {"directory full after n files", [](uint64_t n) { files_inject_create_failure("disk/", n); }, {}},
        {"disk full after n bytes", [](uint64_t n) { files_inject_write_failure("disk/", n); }, full_at},
        {"picture unreadable after n bytes", [](uint64_t n) { files_inject_read_failure("pics/C002", n); }, {0, 32000, 39999}},
        {"source tofc unreadable after n bytes", [](uint64_t n) { files_inject_read_failure("pics/tofc", n); }, {0, 61, 62 * 3}},
    };
    const char* read_only[] = {"disk/tofc", "disk/order.dat", "disk/C001.PIC", "disk/c003.pic", "disk/C002.PIC"};

    for (const disk_map& before : {disk_map{}, old_order}) {
        SCOPED_TRACE(before.empty() ? "empty disk" : "a disk holding an older order");
        const disk_map after = with_new_order(before);
        const auto check = [&](bool done) {
            EXPECT_EQ(disk(), done ? after : before);
            EXPECT_EQ(disk("pics"), source);
            EXPECT_EQ(files_open_count(), 0);
            if (!done) {
                EXPECT_TRUE(!watch.messages.empty() || !watch.alert_texts().empty());
            }
        };
        for (const fault_kind& f : faults) {
            SCOPED_TRACE(f.what);
            int failures = 0;
            bool done = false;
            for (uint64_t n = 0; f.at.empty() ? !done && n < 60 : n < f.at.size(); ++n) {
                const uint64_t at = f.at.empty() ? n : f.at[n];
                SCOPED_TRACE(at);
                done = attempt(before, [&] { f.set(at); });
                failures += !done;
                check(done);
            }
            EXPECT_GT(failures, 0);
            if (f.at.empty()) {
                EXPECT_TRUE(done);   // past the last step the fault meets nothing
            }
        }
        for (const char* name : read_only) {
            SCOPED_TRACE(std::string("read-only ") + name);
            check(attempt(before, [&] { files_inject_open_failure(name, true); }));
        }
        EXPECT_TRUE(attempt(before, [] {}));
        check(true);
    }
}

// The words of each failure, and the disk as it was. The disk holds an older
// order to begin with, plus what the case adds.
TEST_F(disk_state_test, each_failure_is_told_in_the_words_of_its_step)
{
    struct {
        const char* what;
        disk_map adds;
        std::function<void()> fault;
        std::vector<std::string> messages;   // on row 21; empty: none there
        const char* notice;                  // on row 23, or ""
    } cases[] = {
        {"a folder where the tofc should be: refused before anything is copied", {{"tofc", "<folder>"}, {"tofc/X", "x"}},
         [] {}, {" Cannot Create TOFC File", "    Function Aborted"}, ""},
        {"a read-only tofc", {}, [] { files_inject_open_failure("disk/tofc", true); },
         {" Cannot Create TOFC File", "    Function Aborted"}, ""},
        {"the source tofc unreadable", {}, [] { files_inject_read_failure("pics/tofc", 62); },
         {" Cannot Read TOFC File", "    Function Aborted"}, ""},
        {"disk full in the tofc", {}, [] { files_inject_write_failure("disk/", 10); },
         {" Cannot Write TOFC File", "    Function Aborted"}, ""},
        {"a folder where order.dat should be", {{"order.dat", "<folder>"}}, [] {},
         {" Cannot Create Order File", "    Function Aborted"}, ""},
        {"disk full in order.dat", {}, [] { files_inject_write_failure("disk/", 248 + 100); },
         {" Cannot Write Order File", "    Function Aborted"}, ""},
        {"a folder where the second picture should be", {{"C002.PIC", "<folder>"}}, [] {}, {},
         "Error Creating File - Aborting"},
        {"a read-only first picture", {}, [] { files_inject_open_failure("disk/C001.PIC", true); }, {},
         "Error Creating File - Aborting"},
        {"directory full at the second picture", {}, [] { files_inject_create_failure("disk/", 4); }, {},
         "Error Creating File - Aborting"},
        {"disk full in the second picture", {}, [] { files_inject_write_failure("disk/", 248 + 572 + 100 + 20000); },
         {}, "Error Writing a:C002.PIC     - Aborting"},
        {"read error in the second picture", {}, [] { files_inject_read_failure("pics/C002.PIC", 33000); }, {},
         "Error Reading pics\\C002.PIC     - Aborting"},
        {"a picture that cannot take its name", {}, [] { files_inject_rename_failure("disk/C002", 0); }, {},
         "Error Creating File - Aborting"},
        {"order.dat that cannot take its name", {}, [] { files_inject_rename_failure("disk/order.dat", 1); },
         {" Cannot Create Order File", "    Function Aborted"}, ""},
        {"the tofc that cannot take its name", {}, [] { files_inject_rename_failure("disk/tofc", 0); },
         {" Cannot Create TOFC File", "    Function Aborted"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        disk_map before = old_order;
        for (const auto& [name, bytes] : c.adds) before[name] = bytes;
        EXPECT_FALSE(attempt(before, c.fault));
        EXPECT_EQ(disk(), before);
        EXPECT_EQ(watch.messages, c.messages);
        if (*c.notice) {
            EXPECT_TRUE(watch.showed(0, 23, c.notice));
            EXPECT_TRUE(std::any_of(watch.screens.begin(), watch.screens.end(),
                                    [](const screen_state& s) { return s.cells[23][0].attr == 79; }));
        }
        if (c.adds.count("tofc")) {
            EXPECT_FALSE(watch.showed(20, 23, "Copying"));
        }
        EXPECT_EQ(files_open_count(), 0);
    }
}

TEST_F(disk_state_test, a_disk_that_takes_nothing_is_refused_at_the_prompt)
{
    make_disk(old_order);
    watch.clear();
    files_inject_open_failure("disk/", true);
    run_floppy({"a"});
    files_clear_faults();
    EXPECT_TRUE(watch.showed(22, 23, "Illegal Drive/Path Name"));
    EXPECT_EQ(disk(), old_order);
}

// Two pictures of one travel name: one file, the later picture's, as if
// each copy had replaced the one before.
TEST_F(floppy_test, pictures_of_one_travel_name_leave_the_later_one)
{
    m.write_file("pics/AB.PIC", "first");
    m.write_file("pics/AB0.PIC", "second");
    load({1, 2});
    run_floppy({"a"});
    EXPECT_EQ(disk_files(), (std::vector<std::string>{"AB000000.PIC", "order.dat", "tofc"}));
    EXPECT_EQ(m.read_file("disk/AB000000.PIC"), "second");
}

}  // namespace
