// Writing an order onto a floppy folder: the prompt, the files, the copies
// and what the user sees when something goes wrong.
#include <unistd.h>

#include <algorithm>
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
    // Writes to "a" on an empty disk with the fault injected, the screen
    // record started afresh; the fault is cleared again afterwards.
    void run_faulted(void (*fault)())
    {
        empty_disk();
        watch.clear();
        fault();
        run_floppy({"a"});
        files_clear_faults();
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

TEST_F(floppy_test, failed_copies_are_reported_and_leave_nothing_behind)
{
    make_picture_folder(m, "pics", {{"P1.PIC", "one", 100}, {"P2.PIC", "two", 70000}, {"P3.PIC", "three", 100}});
    const std::string p2 = picture("P2.PIC");
    struct {
        const char* what;
        void (*fault)();
        const char* notice;
    } cases[] = {
        {"disk full in the second picture", [] { files_inject_write_failure("disk", 248 + 572 + 100 + 40000); },
         "Error Writing a:P2.PIC       - Aborting"},
        {"read error in the second picture", [] { files_inject_read_failure("pics/P2.PIC", 33000); },
         "Error Reading pics\\P2.PIC       - Aborting"},
        {"second copy cannot be created", [] { files_inject_open_failure("disk/P2.PIC", true); },
         "Error Creating File - Aborting"},
    };
    load({1, 2, 3});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run_faulted(c.fault);
        EXPECT_TRUE(watch.showed(0, 23, c.notice));
        EXPECT_TRUE(std::any_of(watch.screens.begin(), watch.screens.end(),
                                [](const screen_state& s) { return s.cells[23][0].attr == 79; }));
        EXPECT_FALSE(watch.showed(20, 23, "All existing files successfully copied"));
        EXPECT_NE(m.text(20, 23, 38), "All existing files successfully copied");
        EXPECT_EQ(disk_files(), std::vector<std::string>{});
        EXPECT_EQ(picture("P2.PIC"), p2);
        EXPECT_EQ(files_open_count(), 0);
    }
}

TEST_F(floppy_test, order_files_that_cannot_be_written_abort)
{
    make_picture_folder(m, "pics", numbered_pictures(2));
    struct {
        const char* what;
        void (*fault)();
        std::vector<std::string> messages;
    } cases[] = {
        {"tofc cannot be created", [] { files_inject_open_failure("disk/tofc", true); },
         {" Cannot Create TOFC File", "    Function Aborted"}},
        {"disk full in tofc", [] { files_inject_write_failure("disk/tofc", 10); },
         {" Cannot Write TOFC File", "    Function Aborted"}},
        {"order.dat cannot be created", [] { files_inject_open_failure("order.dat", true); },
         {" Cannot Create Order File", "    Function Aborted"}},
        {"disk full in order.dat", [] { files_inject_write_failure("disk", 124 + 100); },
         {" Cannot Write Order File", "    Function Aborted"}},
    };
    load({1});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run_faulted(c.fault);
        EXPECT_EQ(watch.messages, c.messages);
        EXPECT_EQ(disk_files(), std::vector<std::string>{});
        EXPECT_FALSE(watch.showed(20, 23, "All existing files successfully copied"));
    }
}

// A disk that holds an older order: whatever fails, the disk keeps every
// name it had, its tofc and order.dat as they were, and every picture whole.
TEST_F(floppy_test, a_failed_copy_leaves_a_disk_holding_an_order_as_it_was)
{
    make_picture_folder(m, "pics", {{"P1.PIC", "one", 100}, {"P2.PIC", "two", 70000}});
    load({1, 2});
    const std::vector<std::string> before = {"NOTES.TXT", "P1.PIC", "order.dat", "tofc"};
    const auto old_order = [this] {
        empty_disk();
        m.write_file("disk/tofc", "the old tofc");
        m.write_file("disk/order.dat", "the old order");
        m.write_file("disk/P1.PIC", "the old first picture");
        m.write_file("disk/NOTES.TXT", "notes");
    };
    struct {
        const char* what;
        void (*fault)();
        const char* notice;   // on row 23, or empty: the messages of row 21
    } cases[] = {
        {"disk full in the tofc", [] { files_inject_write_failure("disk", 100); }, ""},
        {"disk full in order.dat", [] { files_inject_write_failure("disk", 186 + 100); }, ""},
        {"disk full in the first picture", [] { files_inject_write_failure("disk", 186 + 549 + 50); },
         "Error Writing a:P1.PIC       - Aborting"},
        {"disk full in the second picture", [] { files_inject_write_failure("disk", 186 + 549 + 100 + 40000); },
         "Error Writing a:P2.PIC       - Aborting"},
        {"the second picture cannot be made", [] { files_inject_open_failure("disk/P2.PIC", true); },
         "Error Creating File - Aborting"},
        {"the tofc cannot be put in place", [] { files_inject_open_failure("disk/tofc", true); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        old_order();
        watch.clear();
        c.fault();
        run_floppy({"a"}, {'C'});   // Continue past "Tofc Exists on a:"
        files_clear_faults();
        if (*c.notice) EXPECT_TRUE(watch.showed(0, 23, c.notice));
        else EXPECT_EQ(watch.messages.back(), "    Function Aborted");
        EXPECT_FALSE(watch.showed(20, 23, "All existing files successfully copied"));
        EXPECT_EQ(disk_files(), before);
        EXPECT_EQ(m.read_file("disk/tofc"), "the old tofc");
        EXPECT_EQ(m.read_file("disk/order.dat"), "the old order");
        const std::string p1 = m.read_file("disk/P1.PIC");
        EXPECT_TRUE(p1 == "the old first picture" || p1 == picture("P1.PIC"));
        EXPECT_EQ(files_open_count(), 0);
    }

    // A disk that takes nothing is refused at the prompt and stays as it was.
    old_order();
    watch.clear();
    files_inject_open_failure("disk/", true);
    run_floppy({"a"});
    files_clear_faults();
    EXPECT_TRUE(watch.showed(22, 23, "Illegal Drive/Path Name"));
    EXPECT_EQ(disk_files(), before);
    EXPECT_EQ(m.read_file("disk/tofc"), "the old tofc");

    // Without a fault the new order replaces the old one.
    old_order();
    run_floppy({"a"}, {'C'});
    EXPECT_EQ(disk_files(), (std::vector<std::string>{"NOTES.TXT", "P1.PIC", "P2.PIC", "order.dat", "tofc"}));
    EXPECT_EQ(m.read_file("disk/tofc").size(), 186u);
    EXPECT_EQ(m.read_file("disk/order.dat").size(), 549u);
    EXPECT_EQ(m.read_file("disk/P1.PIC"), picture("P1.PIC"));
}

}  // namespace
