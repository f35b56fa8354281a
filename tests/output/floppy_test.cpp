// Writing an order onto a floppy folder: the prompt, the files, the copies
// and what the user sees when something goes wrong.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "entry/customer.h"
#include "output/floppy.h"
#include "platform/dos_files.h"
#include "platform/keys.h"
#include "records/cust_rec.h"
#include "records/image_table.h"
#include "records/order_table.h"
#include "records/shell_state.h"
#include "shell/image_loader.h"
#include "shell/order_rebuild.h"
#include "support/program_fixture.h"
#include "ui/video.h"

namespace fs = std::filesystem;

namespace {

// What rows 21 and 23 looked like at every push of the screen.
struct row_log : null_screen_sink {
    std::vector<std::string> row21, row23;
    std::vector<uint8_t> attr23_0;
    void present(const screen_state& s) override
    {
        null_screen_sink::present(s);
        auto row = [&](int r) {
            std::string t;
            for (const auto& c : s.cells[r]) t += static_cast<char>(c.ch);
            return t;
        };
        row21.push_back(row(21));
        row23.push_back(row(23));
        attr23_0.push_back(s.cells[23][0].attr);
    }
    static bool any_has(const std::vector<std::string>& rows, const std::string& text, size_t col)
    {
        return std::any_of(rows.begin(), rows.end(),
                           [&](const std::string& r) { return r.compare(col, text.size(), text) == 0; });
    }
    // The messages flashed at column 22 of row 21, in order, once each time.
    std::vector<std::string> messages21() const
    {
        std::vector<std::string> out;
        for (const std::string& r : row21) {
            std::string t = r.substr(22);
            while (!t.empty() && t.back() == ' ') t.pop_back();
            if (!t.empty() && (out.empty() || out.back() != t)) out.push_back(t);
        }
        return out;
    }
};

struct floppy_test : ::testing::Test {
    sim_machine m;
    row_log log;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(work_buffer_size);

    void SetUp() override
    {
        plat.screen = &log;
        scr_init();
        work_buffer = buffer.data();
        customer_defaults(&customer);
        fs::create_directories(m.path("disk"));
        ASSERT_TRUE(files_map_drive('a', m.path("disk")));
    }
    void TearDown() override
    {
        work_buffer = nullptr;
        files_clear_faults();
    }
    void load(std::initializer_list<int> picked)
    {
        std::snprintf(picture_dir, sizeof picture_dir, "pics\\");
        ASSERT_TRUE(find_catalogue(true));
        for (int i : picked) std::strcpy(image_table[i].mark, "DE");
        rebuild_order();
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
    EXPECT_TRUE(row_log::any_has(log.row23, "Copying   1-Big one", 20));
    EXPECT_EQ(m.read_file("pics/tofc"), tofc);
    EXPECT_EQ(files_open_count(), 0);
}

TEST_F(floppy_test, destinations_are_normalised_and_names_are_not_case_sensitive)
{
    make_picture_folder(m, "pics", numbered_pictures(2));
    load({2});
    for (const char* input : {"a", "A:", "a:\\", "disk", "DISK/", "Disk\\"}) {
        SCOPED_TRACE(input);
        fs::remove_all(m.path("disk"));
        fs::create_directories(m.path("disk"));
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
        log.row23.clear();
        run_floppy({input});
        EXPECT_TRUE(row_log::any_has(log.row23, "Illegal Drive/Path Name", 22));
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
    EXPECT_TRUE(row_log::any_has(log.row23, "pics\\P2.PIC       Not Found - Not Copied", 0));
    EXPECT_GE(m.clock.now - before, 5'000'000u);   // 3 s notice, 2 s at the end
    EXPECT_EQ(disk_files(), (std::vector<std::string>{"P1.PIC", "P3.PIC", "order.dat", "tofc"}));
    EXPECT_EQ(m.text(20, 23, 38), "All existing files successfully copied");
}

TEST_F(floppy_test, failed_copies_are_reported_and_not_left_looking_whole)
{
    make_picture_folder(m, "pics", {{"P1.PIC", "one", 100}, {"P2.PIC", "two", 70000}, {"P3.PIC", "three", 100}});
    const std::string p2 = picture("P2.PIC");
    struct {
        const char* what;
        void (*fault)();
        const char* notice;
        std::vector<std::string> files;
    } cases[] = {
        {"disk full in the second picture", [] { files_inject_write_failure("disk", 124 + 572 + 100 + 40000); },
         "Error Writing a:P2.PIC       - Aborting", {"P1.PIC", "order.dat", "tofc"}},
        {"read error in the second picture", [] { files_inject_read_failure("pics/P2.PIC", 33000); },
         "Error Reading pics\\P2.PIC       - Aborting", {"P1.PIC", "order.dat", "tofc"}},
        {"second copy cannot be created", [] { files_inject_open_failure("disk/P2.PIC", true); },
         "Error Creating File - Aborting", {"P1.PIC", "order.dat", "tofc"}},
    };
    load({1, 2, 3});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m.path("disk"));
        fs::create_directories(m.path("disk"));
        log.row23.clear();
        log.attr23_0.clear();
        c.fault();
        run_floppy({"a"});
        files_clear_faults();
        EXPECT_TRUE(row_log::any_has(log.row23, c.notice, 0));
        EXPECT_NE(std::find(log.attr23_0.begin(), log.attr23_0.end(), 79), log.attr23_0.end());
        EXPECT_FALSE(row_log::any_has(log.row23, "All existing files successfully copied", 20));
        EXPECT_NE(m.text(20, 23, 38), "All existing files successfully copied");
        EXPECT_EQ(disk_files(), c.files);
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
        std::vector<std::string> files;
    } cases[] = {
        {"tofc cannot be created", [] { files_inject_open_failure("disk/tofc", true); },
         {" Cannot Create TOFC File", "    Function Aborted"}, {}},
        {"disk full in tofc", [] { files_inject_write_failure("disk/tofc", 10); },
         {" Cannot Write TOFC File", "    Function Aborted"}, {}},
        {"order.dat cannot be created", [] { files_inject_open_failure("order.dat", true); },
         {" Cannot Create Order File", "    Function Aborted"}, {"tofc"}},
        {"disk full in order.dat", [] { files_inject_write_failure("disk", 124 + 100); },
         {" Cannot Write Order File", "    Function Aborted"}, {"tofc"}},
    };
    load({1});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m.path("disk"));
        fs::create_directories(m.path("disk"));
        log.row21.clear();
        log.row23.clear();
        c.fault();
        run_floppy({"a"});
        files_clear_faults();
        EXPECT_EQ(log.messages21(), c.messages);
        EXPECT_EQ(disk_files(), c.files);
        EXPECT_FALSE(row_log::any_has(log.row23, "All existing files successfully copied", 20));
    }
}

}  // namespace
