// The files seam on a temporary folder: DOS paths, case, 8.3 find, batches,
// handles and injected faults.
#include "platform/files/dos_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the dos_ and files_ functions against real files in a fresh temporary folder. The functions
// share process-wide state (drive mappings, current folder, open handles, faults), so SetUp resets
// it before making the folder current, and TearDown resets it again before deleting the folder.
// Tests prepare files with put and check them with get and names, which go straight to the disk;
// what the seam itself sees comes from read_all, find_names and direct calls. A difference between
// the two views is what most checks would catch.
class files_test : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        // mkdtemp fills in the X characters in place, so the array must be writable and holds the
        // real name afterwards.
        char tmpl[] = "/tmp/slidecast-files-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        files_reset();
        files_set_current(dir);
    }
    void TearDown() override
    {
        // Closes handles that a test left open, which several tests rely on, and drops faults and
        // mappings before the files go away.
        files_reset();
        std::error_code ec;
        // With an error code the removal does not throw, so a failed clean-up cannot end the test
        // run.
        fs::remove_all(dir, ec);
    }

    std::string at(const std::string& rel) const { return dir + "/" + rel; }
    // Makes missing folders on the way and replaces an existing file. It goes past the seam, so
    // injected faults do not stop it and a batch does not learn of it.
    void put(const std::string& rel, const std::string& bytes = "x") const
    {
        fs::create_directories(fs::path(at(rel)).parent_path());
        std::ofstream(at(rel), std::ios::binary) << bytes;
    }
    std::string get(const std::string& rel) const
    {
        std::ifstream f(at(rel), std::ios::binary);
        std::ostringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Names keep the spelling on disk, so a file created in the wrong case, or one too many, fails
    // the comparison.
    std::set<std::string> names(const std::string& rel = "") const
    {
        std::set<std::string> r;
        for (const auto& e : fs::directory_iterator(rel.empty() ? dir : at(rel))) r.insert(e.path().filename());
        return r;
    }
};

// The whole content of a file read through the seam, "<none>" when it does not open.
std::string read_all(const char* path)
{
    // A failed read gives "<error>" even when earlier reads succeeded; the part already collected
    // is dropped.
    const int h = dos_open(path, dos_open_mode::read);
    if (h < 0) return "<none>";
    std::string s;
    char buf[7];   // small, so that reads end in the middle of the file
    int32_t n;
    while ((n = dos_read(h, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    dos_close(h);
    return n < 0 ? "<error>" : s;
}

// Returns the found names in the order dos_find gives them. When nothing is found it also checks
// that the vector was left empty.
std::vector<std::string> find_names(const char* pattern)
{
    std::vector<dos_find_entry> found;
    std::vector<std::string> r;
    if (dos_find(pattern, found))
        for (const dos_find_entry& e : found) r.push_back(e.name);
    else
        EXPECT_TRUE(found.empty());
    return r;
}

using names_t = std::vector<std::string>;

TEST_F(files_test, paths_resolve_through_separators_drives_case_and_blanks)
{
    put("Pics/Slide1.PIC", "one");
    put("Pics/Sub/deep.dat", "deep");
    put("top.dat", "top");
    // One letter is given in lower case and the other in upper case with a trailing slash on the
    // folder; the cases below use both letters in either case.
    ASSERT_TRUE(files_map_drive('c', at("Pics")));
    ASSERT_TRUE(files_map_drive('D', at("Pics/")));

    const std::string slide = at("Pics/Slide1.PIC");
    // Only the part below the temporary folder is in the wrong case, so the lookup must match
    // these names by ignoring case.
    const std::string absolute = dir + "/pics/slide1.pic";
    const struct {
        const char* path;
        std::string linux_path;   // "" when nothing can be named
    } cases[] = {
        {"top.dat", at("top.dat")},
        {"TOP.DAT", at("top.dat")},
        {"pics\\slide1.pic", slide},
        {"PICS/SLIDE1.pic", slide},
        {"pics\\\\.\\/slide1.pic", slide},            // empty parts and "."
        {"pics\\sub\\..\\slide1.pic", slide},          // ".." takes back a part
        {"pics\\nosuch\\..\\slide1.pic", slide},       // ... as text
        {"pics\\slide1.pic       ", slide},            // trailing blanks of a name
        {"pics   \\slide1.pic", slide},                // ... of a folder
        {"c:slide1.pic", slide},
        {"C:\\SLIDE1.PIC", slide},
        {"c:/slide1.pic  ", slide},
        {"d:sub\\DEEP.DAT", at("Pics/Sub/deep.dat")},
        {"c:", at("Pics")},
        {"C:\\", at("Pics")},
        {absolute.c_str(), slide},  // an absolute Linux path
        {"c:\\..\\top.dat", ""},                       // not above a drive's folder
        {"c:sub\\..\\..\\top.dat", ""},
        {"q:slide1.pic", ""},                          // unmapped drive
        {"nosuch\\slide1.pic", ""},                    // missing folder on the way
        {"pics\\New.Pic", at("Pics/New.Pic")},         // a new name keeps its case
        {"", dir},
    };
    for (const auto& c : cases) EXPECT_EQ(dos_linux_path(c.path), c.linux_path) << c.path;

    EXPECT_EQ(read_all("C:\\SLIDE1.PIC"), "one");
    EXPECT_EQ(read_all("pics\\slide1.pic   "), "one");

    // Without a drive, ".." may leave the current folder, and "\" starts at the root.
    files_set_current(at("Pics/Sub"));
    // From Pics/Sub two steps up lead to the temporary folder, which a path on a mapped drive was
    // not allowed to do above.
    EXPECT_EQ(read_all("..\\..\\TOP.DAT"), "top");
    // substr(1) drops the leading slash of the folder, and the backslash put in its place must
    // mean the root.
    EXPECT_EQ(read_all(("\\" + dir.substr(1) + "\\top.dat").c_str()), "top");
}

TEST_F(files_test, exact_name_wins_then_first_in_byte_order)
{
    put("a.pic", "lower");
    put("A.PIC", "upper-case");
    put("A.pic", "mixed!");
    EXPECT_EQ(read_all("a.pic"), "lower");
    EXPECT_EQ(read_all("A.PIC"), "upper-case");
    EXPECT_EQ(read_all("A.pic"), "mixed!");
    // In bytes "P" (0x50) comes before "p" (0x70) and "A" (0x41) before "a" (0x61), which gives
    // this order.
    EXPECT_EQ(read_all("a.PIC"), "upper-case");   // no exact match: "A.PIC" < "A.pic" < "a.pic"

    // Listed once, with the size of the upper-case spelling.
    std::vector<dos_find_entry> found;
    ASSERT_TRUE(dos_find("*.PIC", found));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_STREQ(found[0].name, "A.PIC");
    // The three contents are 5, 10 and 6 bytes long, so a size of 10 can only come from A.PIC.
    EXPECT_EQ(found[0].size, 10u);

    // On the way to a file, a folder is preferred over a file of the same name.
    put("SUB", "a file");
    put("Sub/x.dat", "in folder");
    // By byte order alone "SUB" would win over "Sub", since "U" sorts before "u". That is the
    // plain file, and the path could not go on through it.
    EXPECT_EQ(read_all("sub\\x.dat"), "in folder");
}

TEST_F(files_test, unmapped_drive_has_no_files)
{
    put("a.pic");
    std::vector<dos_find_entry> found;
    EXPECT_EQ(dos_open("x:a.pic", dos_open_mode::read), -1);
    EXPECT_EQ(dos_open("x:a.pic", dos_open_mode::create), -1);
    EXPECT_FALSE(dos_find("x:*.pic", found));
    EXPECT_FALSE(dos_find("X:\\*.*", found));
    EXPECT_EQ(dos_kind("x:"), dos_file_kind::none);
    EXPECT_FALSE(dos_remove("x:a.pic"));
    // Even compared with itself an unmapped drive is not the same folder, because it names no
    // folder at all.
    EXPECT_FALSE(dos_same_dir("x:", "x:"));

    // Refused in turn: a drive that is not a letter, a folder that does not exist, and no folder
    // given.
    EXPECT_FALSE(files_map_drive('1', dir));
    EXPECT_FALSE(files_map_drive('x', at("missing")));
    EXPECT_FALSE(files_map_drive('x', ""));
    EXPECT_EQ(dos_open("x:a.pic", dos_open_mode::read), -1);   // a refused mapping maps nothing
    // The failed create must not have left a file in the current folder under some spelling of
    // "x:a.pic".
    EXPECT_EQ(names(), (std::set<std::string>{"a.pic"}));
}

TEST_F(files_test, open_modes)
{
    put("OLD.DAT", "old contents");
    fs::create_directory(at("Folder"));
    // The mask is fixed so that the mode can be checked exactly: 0666 without the bits of 022 is
    // 0644. The caller's mask is put back after that check.
    const mode_t old_mask = umask(022);

    // create: a new file in the case written, mode 0666 less the umask.
    int h = dos_open("New.Dat", dos_open_mode::create);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos_write(h, "abc", 3), 3);
    EXPECT_TRUE(dos_close(h));
    EXPECT_EQ(get("New.Dat"), "abc");
    EXPECT_EQ(fs::status(at("New.Dat")).permissions(), fs::perms(0644));
    umask(old_mask);

    // create on a name that exists in another case truncates that file.
    h = dos_open("old.dat", dos_open_mode::create);
    ASSERT_GE(h, 0);
    dos_close(h);
    EXPECT_EQ(get("OLD.DAT"), "");
    EXPECT_EQ(names(), (std::set<std::string>{"Folder", "New.Dat", "OLD.DAT"}));

    // open_or_create keeps what is there, creates what is not.
    put("OLD.DAT", "kept");
    h = dos_open("Old.Dat", dos_open_mode::open_or_create);
    ASSERT_GE(h, 0);
    // Seeking to the end returns the size: 4 for "kept", so the file was not truncated. The new
    // file below gives 0.
    EXPECT_EQ(dos_seek(h, 0, SEEK_END), 4);
    dos_close(h);
    h = dos_open("cust.dat", dos_open_mode::open_or_create);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos_seek(h, 0, SEEK_END), 0);
    dos_close(h);
    EXPECT_TRUE(fs::exists(at("cust.dat")));

    // read and read_write need the file; read cannot write.
    EXPECT_EQ(dos_open("missing.dat", dos_open_mode::read), -1);
    EXPECT_EQ(dos_open("missing.dat", dos_open_mode::read_write), -1);
    EXPECT_FALSE(fs::exists(at("missing.dat")));
    h = dos_open("OLD.DAT", dos_open_mode::read);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos_write(h, "x", 1), -1);
    dos_close(h);

    // Folders, and paths ending in a separator, never open as files.
    for (dos_open_mode m : {dos_open_mode::read, dos_open_mode::read_write, dos_open_mode::create,
                            dos_open_mode::open_or_create}) {
        // A refused open must do no harm either: with create, "old.dat\" must not empty OLD.DAT,
        // and "newfile\" must not make a file.
        EXPECT_EQ(dos_open("folder", m), -1);
        EXPECT_EQ(dos_open("", m), -1);
        EXPECT_EQ(dos_open("old.dat\\", m), -1);
        EXPECT_EQ(dos_open("newfile\\", m), -1);
    }
    EXPECT_TRUE(fs::is_directory(at("Folder")));
    EXPECT_EQ(get("OLD.DAT"), "kept");
    // Handles opened above were closed, so any count left would come from a refused open that kept
    // its slot.
    EXPECT_EQ(files_open_count(), 0);
}

TEST_F(files_test, handles_read_write_seek_close_remove)
{
    // The length is given because of the zero byte in the middle. The literal is split before B,
    // since a B directly after \xff would be read as part of the hex escape. The CR, LF and 0x1a
    // bytes show that data passes without text translation.
    const std::string raw("A\r\n\x1a\0\xff" "B", 7);
    int h = dos_open("raw.bin", dos_open_mode::create);
    ASSERT_EQ(h, 0);   // handles are small integers from 0
    EXPECT_EQ(dos_write(h, raw.data(), static_cast<uint32_t>(raw.size())), 7);
    EXPECT_EQ(dos_seek(h, 0, SEEK_END), 7);
    // 7 - 3 = 4, which leaves 3 bytes. The read of 8 below therefore returns 3, and the one after
    // it 0 for the end of the file.
    EXPECT_EQ(dos_seek(h, -3, SEEK_END), 4);
    char b[8] = {};
    EXPECT_EQ(dos_read(h, b, 8), 3);
    EXPECT_EQ(std::string(b, 3), raw.substr(4));
    EXPECT_EQ(dos_read(h, b, 8), 0);
    EXPECT_EQ(dos_seek(h, 1, SEEK_SET), 1);
    EXPECT_EQ(dos_seek(h, 2, SEEK_CUR), 3);
    EXPECT_EQ(dos_seek(h, -10, SEEK_SET), -1);
    EXPECT_EQ(dos_seek(h, 0, 42), -1);
    // The file has 7 bytes, so writing at 10 leaves a gap of three, which reads back as zeros: 7 +
    // 3 + 1 = 11 bytes in the check further down.
    EXPECT_EQ(dos_seek(h, 10, SEEK_SET), 10);   // past the end, as DOS allows
    EXPECT_EQ(dos_write(h, "Z", 1), 1);
    EXPECT_EQ(dos_write(h, "", 0), 0);
    EXPECT_EQ(dos_read(h, nullptr, 0), 0);

    // A second handle on the same file takes slot 1 while 0 is in use. Once 0 is closed, the next
    // open gets 0 again.
    const int h2 = dos_open("RAW.BIN", dos_open_mode::read);
    EXPECT_EQ(h2, 1);
    EXPECT_TRUE(dos_close(h));
    EXPECT_FALSE(dos_close(h));
    EXPECT_EQ(dos_open("raw.bin", dos_open_mode::read), 0);   // the lowest free handle again
    EXPECT_EQ(files_open_count(), 2);
    dos_close(0);
    dos_close(h2);
    EXPECT_EQ(get("raw.bin"), raw + std::string(3, '\0') + "Z");

    // 0 was a good handle until it was closed above; now it must be refused like a negative number
    // or one never handed out.
    for (int bad : {-1, 0, 5, 1000}) {
        EXPECT_EQ(dos_read(bad, b, 1), -1);
        EXPECT_EQ(dos_write(bad, "x", 1), -1);
        EXPECT_EQ(dos_seek(bad, 0, SEEK_SET), -1);
        EXPECT_FALSE(dos_close(bad));
    }

    // The table of handles is bounded; a freed handle can be had again.
    std::vector<int> open;
    // The size test ends the loop even if the table had no bound, and the check for fewer than
    // 1000 would then fail.
    for (int h3; (h3 = dos_open("raw.bin", dos_open_mode::read)) >= 0 && open.size() < 1000;) open.push_back(h3);
    EXPECT_GE(open.size(), 20u);
    EXPECT_LT(open.size(), 1000u);
    dos_close(open.back());
    // The table is full except for the slot just freed, so that number is the only one that can
    // come back.
    EXPECT_EQ(dos_open("raw.bin", dos_open_mode::read), open.back());
    files_reset();   // closes them all
    EXPECT_EQ(files_open_count(), 0);
    // The test sets the current folder again after files_reset, so that the relative names below
    // lead to the temporary folder.
    files_set_current(dir);

    // Remove: a file in any case, never a folder.
    fs::create_directory(at("Folder"));
    EXPECT_TRUE(dos_remove("RAW.BIN  "));
    EXPECT_FALSE(dos_remove("raw.bin"));
    EXPECT_FALSE(dos_remove("folder"));
    EXPECT_FALSE(dos_remove(""));
    EXPECT_EQ(names(), (std::set<std::string>{"Folder"}));
}

TEST_F(files_test, rename_puts_a_whole_file_in_place_of_an_old_one)
{
    put("Disk/TOFC", "old");
    put("Disk/new.tmp", "new");
    fs::create_directory(at("Disk/Folder"));
    EXPECT_TRUE(dos_rename("disk\\NEW.TMP", "disk\\tofc"));   // the old one's spelling stays
    EXPECT_EQ(names("Disk"), (std::set<std::string>{"Folder", "TOFC"}));
    EXPECT_EQ(get("Disk/TOFC"), "new");
    EXPECT_TRUE(dos_rename("disk\\tofc", "disk\\Order.Dat"));   // a new name as written
    EXPECT_EQ(names("Disk"), (std::set<std::string>{"Folder", "Order.Dat"}));

    put("Disk/x.tmp");
    // Refused in turn: a source that is missing, a source that is a folder, a target that is a
    // folder, a target without a name, and a target on an unmapped drive.
    for (const auto& [from, to] : std::vector<std::pair<const char*, const char*>>{
             {"disk\\gone.tmp", "disk\\y"}, {"disk\\folder", "disk\\y"}, {"disk\\x.tmp", "disk\\folder"},
             {"disk\\x.tmp", "disk\\"}, {"disk\\x.tmp", "q:\\y"}}) {
        SCOPED_TRACE(std::string(from) + " -> " + to);
        EXPECT_FALSE(dos_rename(from, to));
    }
    // An open fault also stops a rename whose new name matches it. The source must stay where it
    // was, as the list of names below confirms.
    files_inject_open_failure("disk/y", true);   // nothing can be made there
    EXPECT_FALSE(dos_rename("disk\\x.tmp", "disk\\y"));
    EXPECT_EQ(names("Disk"), (std::set<std::string>{"Folder", "Order.Dat", "x.tmp"}));
}

TEST_F(files_test, names_that_fit_83)
{
    // A name fits with 1 to 8 characters, alone or followed by one dot and 1 to 3 more.
    // ABCDEFGHI.TGA has nine in front and A.PICT four behind; a dot with nothing before or after
    // it fails as well.
    const struct {
        const char* name;
        bool fits;
    } cases[] = {
        {"A.PIC", true},          {"abcdefgh.tga", true}, {"README", true},     {"A.P", true},
        {"$~!_-{}&.%#@", true},   {"ABCDEFGHI.TGA", false}, {"A.PICT", false},  {"A.", false},
        {".PIC", false},          {".hidden", false},     {"a.pic.bak", false}, {"A..PIC", false},
        {"a b.pic", false},       {"a+b.pic", false},     {"a\x01.pic", false}, {"\xc3\xa9.pic", false},
        {"", false},              {"a;1.pic", false},     {"a[1].pic", false},  {"a\\b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(dos_name_fits_83(c.name), c.fits) << c.name;
    EXPECT_FALSE(dos_name_fits_83(nullptr));
}

TEST_F(files_test, wildcards_match_as_on_dos)
{
    // Name and extension are matched apart, ignoring case. A star takes the rest of its part, so
    // "a*zz.pic" matches abc.pic whatever follows the star. A question mark may also stand for no
    // character at the end of a part: "A?.TGA" matches a.tga. A name too long for 8.3 is not cut
    // to fit.
    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.pic", "a.pic", true},          {"*.PIC", "A.pic", true},
        {"*.pic", "ABCDEFGH.PIC", true},   {"*.pic", "a.pic.bak", false},
        {"*.pic", "toolongname.pic", false}, {"*.pic", ".hidden.pic", false},
        {"*.pic", "a.pi", false},          {"*.pi", "a.pic", false},
        {"*.pic", "a", false},             {"A?.TGA", "AB.TGA", true},
        {"A?.TGA", "a.tga", true},         {"A?.TGA", "ABC.TGA", false},
        {"?.p?c", "x.pxc", true},          {"*", "README", true},
        {"*", "A.PIC", false},             {"*.", "README", true},
        {"*.*", "A.PIC", true},            {"*.*", "README", true},
        {"A*.P*", "ABC.PCX", true},        {"A*.P*", "BBC.PCX", false},
        {"a*zz.pic", "abc.pic", true},     {"slide1.pic   ", "SLIDE1.PIC", true},
        {"slide1.pic", "slide2.pic", false}, {"toolongnam.pic", "toolongn.pic", false},
        {"a.b.c", "a.b", false},           {"*.pic*", "a.pic", true},
        {"a b.pic", "a.pic", false},       {"", "a.pic", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dos_pattern_matches(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

TEST_F(files_test, find_lists_8_3_regular_files_in_upper_case_and_name_order)
{
    put("b.pic", "bb");
    put("A.PIC", "aaaa");
    put("a.pic", "a");
    put("c.PiC", "ccc");
    put("_.pic");
    put("a1.pic");
    put("a.pic.bak");
    put("toolongname.pic");
    put(".hidden.pic");
    put("sp ace.pic");
    put("z.tga");
    fs::create_directory(at("dir.pic"));
    // The target is relative to the folder of the link. A link to a regular file is listed under
    // its own name with the target's size; the dangling one below has no target and is left out.
    fs::create_symlink("b.pic", at("link.pic"));
    fs::create_symlink("nowhere", at("dangling.pic"));
    put("Sub/Inner.Pic", "12345");
    ASSERT_TRUE(files_map_drive('c', dir));

    // The order is that of the upper-case names: "." sorts before "1", and "_" (0x5F) after the
    // capitals. Sorted in lower case, "_.PIC" would come first. A.PIC and a.pic share one entry.
    const names_t pics{"A.PIC", "A1.PIC", "B.PIC", "C.PIC", "LINK.PIC", "_.PIC"};
    EXPECT_EQ(find_names("*.pic"), pics);
    EXPECT_EQ(find_names("*.PIC"), pics);
    EXPECT_EQ(find_names("c:*.pic"), pics);
    EXPECT_EQ(find_names("C:\\*.Pic   "), pics);
    EXPECT_EQ(find_names((dir + "/*.pic").c_str()), pics);
    EXPECT_EQ(find_names("a?.pic"), (names_t{"A.PIC", "A1.PIC"}));
    EXPECT_EQ(find_names("*.tga"), names_t{"Z.TGA"});
    EXPECT_EQ(find_names("SUB\\*.*"), names_t{"INNER.PIC"});
    EXPECT_EQ(find_names("*.gif"), names_t{});
    EXPECT_EQ(find_names("nosuch\\*.pic"), names_t{});
    EXPECT_EQ(find_names("c:"), names_t{});
    EXPECT_EQ(find_names(""), names_t{});

    // A plain name, as sizing does, in any case and blank-padded.
    std::vector<dos_find_entry> found;
    const struct {
        const char* pattern;
        const char* name;   // nullptr: not found
        uint32_t size;
    } plain[] = {
        {"b.pic", "B.PIC", 2},          {"B.PIC", "B.PIC", 2},          {"c.pic       ", "C.PIC", 3},
        {"sub\\inner.pic", "INNER.PIC", 5}, {"link.pic", "LINK.PIC", 2}, {"a.pic.bak", nullptr, 0},
        {"toolongname.pic", nullptr, 0}, {".hidden.pic", nullptr, 0},   {"dir.pic", nullptr, 0},
        {"dangling.pic", nullptr, 0},   {"missing.pic", nullptr, 0},
    };
    for (const auto& c : plain) {
        EXPECT_EQ(dos_find(c.pattern, found), c.name != nullptr) << c.pattern;
        // The size is tested first, so that a failed find is reported by the line above instead of
        // reading an element that is not there.
        if (c.name && found.size() == 1) {
            EXPECT_STREQ(found[0].name, c.name);
            EXPECT_EQ(found[0].size, c.size) << c.pattern;
        }
    }
}

TEST_F(files_test, find_reports_huge_sizes_as_the_largest_32_bit_value)
{
    put("big.pic", "");
    fs::resize_file(at("big.pic"), 5ull << 30);   // sparse
    std::vector<dos_find_entry> found;
    ASSERT_TRUE(dos_find("*.pic", found));
    // 5 << 30 is 5368709120. Cut to 32 bits it would read as 1073741824, a believable but wrong
    // size, so the value must stop at the maximum.
    EXPECT_EQ(found[0].size, 0xFFFFFFFFu);
}

TEST_F(files_test, same_dir_recognises_one_folder_however_spelt)
{
    put("Pics/Sub/x.pic");
    put("Other/x.pic");
    put("Pics/file.pic");
    // Texts alone cannot show that alias and Pics are one folder; the paths have to be followed to
    // what they name on disk.
    fs::create_directory_symlink("Pics", at("alias"));
    ASSERT_TRUE(files_map_drive('c', at("Pics")));
    ASSERT_TRUE(files_map_drive('d', at("alias")));
    const std::string abs = dir + "/Pics/";
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"pics\\", "PICS/", true},         // case
        {"pics", "pics\\", true},          // trailing separator
        {"c:", "pics\\", true},            // a drive mapping
        {"C:\\", abs.c_str(), true},       // an absolute path
        {"alias\\", "pics\\", true},       // a symbolic link
        {"d:", "c:\\", true},
        {"pics\\sub\\..", "Pics", true},
        {"", ".\\", true},
        {"pics\\", "", false},
        {"pics\\", "other\\", false},
        {"pics\\", "nosuch\\", false},
        {"pics\\file.pic", "pics\\file.pic", false},   // files are no folders
        {"q:", "q:", false},
    };
    for (const auto& c : cases) EXPECT_EQ(dos_same_dir(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST_F(files_test, kinds)
{
    put("a.pic");
    fs::create_directory(at("Folder"));
    ASSERT_EQ(mkfifo(at("board").c_str(), 0600), 0);
    EXPECT_EQ(dos_kind("A.PIC"), dos_file_kind::regular);
    EXPECT_EQ(dos_kind("folder"), dos_file_kind::directory);
    EXPECT_EQ(dos_kind("folder\\"), dos_file_kind::directory);
    EXPECT_EQ(dos_kind(""), dos_file_kind::directory);
    EXPECT_EQ(dos_kind("BOARD"), dos_file_kind::fifo);
    EXPECT_EQ(dos_kind("/dev/null"), dos_file_kind::char_device);
    EXPECT_EQ(dos_kind("missing"), dos_file_kind::none);
    // A trailing separator asks for a folder, so the regular file is not reported under this
    // spelling.
    EXPECT_EQ(dos_kind("a.pic\\"), dos_file_kind::none);
    // A FIFO is handed on by its path, never opened (or waited on) as a file.
    EXPECT_EQ(dos_open("board", dos_open_mode::read), -1);
    EXPECT_EQ(dos_open("board", dos_open_mode::read_write), -1);
    EXPECT_EQ(dos_linux_path("BOARD"), at("board"));
}

TEST_F(files_test, batch_reads_each_folder_once)
{
    constexpr int n = 50;
    for (int i = 0; i < n; ++i) put("pics/p" + std::to_string(i) + ".pic", "x");
    // Finds each of the 50 files by a blank-padded name in the wrong case, so none can be met by
    // its exact spelling. found[0] is read only when dos_find succeeded.
    auto size_all = [] {
        std::vector<dos_find_entry> found;
        int sized = 0;
        for (int i = 0; i < n; ++i) {
            const std::string name = "PICS\\P" + std::to_string(i) + ".PIC    ";
            sized += dos_find(name.c_str(), found) && found[0].size == 1;
        }
        return sized;
    };

    // Outside a batch nothing is kept: a listing per name in another case.
    const uint64_t before = files_listings_read();
    EXPECT_EQ(size_all(), n);
    const uint64_t unbatched = files_listings_read() - before;
    // At least one listing for each name; the exact number is left open, since the folder's own
    // name is in the wrong case too.
    EXPECT_GE(unbatched, static_cast<uint64_t>(n));

    // In a batch, one listing per folder (the current one and pics).
    files_batch_begin();
    // Counted from after the start of the batch. The current folder is listed to resolve "PICS",
    // and pics itself to resolve the names in it.
    const uint64_t start = files_listings_read();
    EXPECT_EQ(size_all(), n);
    EXPECT_EQ(find_names("pics\\*.pic").size(), static_cast<size_t>(n));
    EXPECT_LE(files_listings_read() - start, 2u);

    // Files this seam creates or removes are seen at once.
    const int h = dos_open("pics\\New.pic", dos_open_mode::create);
    ASSERT_GE(h, 0);
    dos_close(h);
    EXPECT_TRUE(dos_remove("pics\\P0.PIC"));
    names_t listed = find_names("pics\\*.pic");
    // One file was added and one removed, so the count is 50 again; the two checks below tell this
    // from a listing that did not change.
    EXPECT_EQ(listed.size(), static_cast<size_t>(n));
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "NEW.PIC"), 1);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "P0.PIC"), 0);

    // A file made behind the seam's back: its exact name is found, but the
    // batch's listing does not show it.
    put("pics/Late.pic", "late");
    EXPECT_EQ(read_all("pics\\Late.pic"), "late");
    EXPECT_EQ(read_all("pics\\LATE.PIC"), "<none>");
    files_batch_begin();   // nested
    files_batch_end();
    // The inner end must not drop the listing: the outer batch is still open, so Late.pic stays
    // out of sight.
    EXPECT_EQ(find_names("pics\\l*.pic"), names_t{});
    files_batch_end();

    // After the batch the disk is read afresh.
    EXPECT_EQ(read_all("pics\\LATE.PIC"), "late");
    EXPECT_EQ(find_names("pics\\l*.pic"), names_t{"LATE.PIC"});
    files_batch_end();   // an extra end is harmless
    EXPECT_EQ(read_all("pics\\LATE.PIC"), "late");
}

TEST_F(files_test, plain_names_as_written_need_no_listing)
{
    put("pics/p1.pic", "x");
    const uint64_t before = files_listings_read();
    std::vector<dos_find_entry> found;
    EXPECT_TRUE(dos_find("pics/p1.pic   ", found));
    EXPECT_EQ(read_all("pics\\p1.pic"), "x");
    // Both lookups use the spelling on disk, so the files are reached directly and the counter
    // does not move.
    EXPECT_EQ(files_listings_read(), before);
}

TEST_F(files_test, injected_write_failure_is_a_full_disk)
{
    int h = dos_open("ORDER.DAT", dos_open_mode::create);
    ASSERT_GE(h, 0);
    // The fault is set while the handle is already open and is written in lower case; it must
    // still apply to ORDER.DAT.
    files_inject_write_failure("order.dat", 10);
    EXPECT_EQ(dos_write(h, "123456", 6), 6);
    // 6 of the 10 bytes are used, so "789a" still reaches the disk although the call returns -1.
    // The file ends up with "123456789a".
    EXPECT_EQ(dos_write(h, "789abc", 6), -1);   // writes up to the limit, then fails
    EXPECT_EQ(dos_write(h, "d", 1), -1);
    dos_close(h);
    EXPECT_EQ(get("ORDER.DAT"), "123456789a");

    // The budget is shared by matching files; others write freely.
    h = dos_open("order.dat", dos_open_mode::create);
    // The file was truncated and opened anew, but the used-up budget does not come back with a new
    // handle.
    EXPECT_EQ(dos_write(h, "x", 1), -1);
    dos_close(h);
    h = dos_open("tofc", dos_open_mode::create);
    EXPECT_EQ(dos_write(h, "fine", 4), 4);
    dos_close(h);

    files_inject_write_failure("", 0);   // every file, nothing fits
    h = dos_open("tofc", dos_open_mode::read_write);
    EXPECT_EQ(dos_write(h, "x", 1), -1);
    files_clear_faults();
    // The same handle works again once the faults are cleared, so the limit is checked at each
    // write and not fixed at open.
    EXPECT_EQ(dos_write(h, "x", 1), 1);
    files_inject_write_failure("tofc", 0);
    files_reset();
    EXPECT_EQ(files_open_count(), 0);
    files_set_current(dir);
    h = dos_open("tofc", dos_open_mode::read_write);
    EXPECT_EQ(dos_write(h, "y", 1), 1);   // reset cleared the fault
    dos_close(h);
}

TEST_F(files_test, injected_read_failure_counts_per_handle)
{
    put("SLIDE1.PIC", std::string(300, 'p'));
    put("short.pic", std::string(50, 's'));
    put("other.dat", std::string(300, 'o'));
    // "pic" matches SLIDE1.PIC and short.pic but not other.dat, so the 300 bytes of the last one
    // can be read in full.
    files_inject_read_failure("pic", 100);
    char buf[64];
    for (int round = 0; round < 2; ++round) {   // a new handle starts afresh
        const int h = dos_open("slide1.pic", dos_open_mode::read);
        EXPECT_EQ(dos_read(h, buf, 64), 64);
        // 64 bytes have been read and 64 more would make 128, past the limit of 100. The read
        // fails as a whole; the 36 bytes still allowed are not handed out.
        EXPECT_EQ(dos_read(h, buf, 64), -1);
        EXPECT_EQ(dos_read(h, buf, 64), -1);
        dos_close(h);
    }
    EXPECT_EQ(read_all("short.pic"), std::string(50, 's'));   // ends before the limit
    EXPECT_EQ(read_all("other.dat"), std::string(300, 'o'));
    // With 7 bytes a read, 14 reads give 98 and the next would pass 100, so read_all ends in the
    // error.
    EXPECT_EQ(read_all("SLIDE1.PIC"), "<error>");
    files_clear_faults();
    EXPECT_EQ(read_all("SLIDE1.PIC"), std::string(300, 'p'));
}

TEST_F(files_test, injected_open_failure)
{
    put("cust.dat", "c");
    // With true, opening for reading still works while the modes that may create a file fail. With
    // false, further down, reading fails as well.
    files_inject_open_failure("CUST.DAT", true);
    EXPECT_EQ(read_all("cust.dat"), "c");
    EXPECT_EQ(dos_open("cust.dat", dos_open_mode::open_or_create), -1);
    EXPECT_EQ(dos_open("cust.dat", dos_open_mode::create), -1);
    // The refusal has to come before the truncation, or a failed create would destroy the old
    // contents.
    EXPECT_EQ(get("cust.dat"), "c");   // not truncated
    EXPECT_GE(dos_open("other.dat", dos_open_mode::create), 0);

    files_inject_open_failure("sub/", false);   // a whole folder
    put("sub/a.pic");
    EXPECT_EQ(dos_open("SUB\\A.PIC", dos_open_mode::read), -1);
    EXPECT_EQ(dos_open("sub\\new.dat", dos_open_mode::create), -1);
    EXPECT_FALSE(fs::exists(at("sub/new.dat")));
    // A second open fault takes the place of the first, so cust.dat can be created again while
    // sub/ is blocked.
    EXPECT_GE(dos_open("cust.dat", dos_open_mode::create), 0);   // replaced the earlier fault
}

TEST_F(files_test, injected_create_failure_is_a_full_directory)
{
    put("disk/old.dat", "old");
    files_inject_create_failure("disk/", 2);
    // These handles are not closed here; files_reset in TearDown closes them.
    for (const char* name : {"disk\\a", "disk\\b"}) EXPECT_GE(dos_open(name, dos_open_mode::create), 0);
    EXPECT_EQ(dos_open("disk\\c", dos_open_mode::create), -1);
    EXPECT_EQ(dos_open("disk\\c", dos_open_mode::open_or_create), -1);
    // Replacing or reopening a file needs no new entry; other folders are free.
    EXPECT_GE(dos_open("disk\\OLD.DAT", dos_open_mode::create), 0);
    // "a" used up one of the two new entries when it was made, but it exists now, so opening it
    // again costs nothing.
    EXPECT_GE(dos_open("disk\\a", dos_open_mode::open_or_create), 0);
    EXPECT_GE(dos_open("elsewhere", dos_open_mode::create), 0);
    EXPECT_EQ(names("disk"), (std::set<std::string>{"a", "b", "old.dat"}));
    files_clear_faults();
    EXPECT_GE(dos_open("disk\\c", dos_open_mode::create), 0);
}

TEST_F(files_test, injected_rename_failure_strikes_once)
{
    put("disk/a", "a");
    put("disk/b", "b");
    put("other/x", "x");
    // The 1 is the number of matching renames let through first. A rename matches by its old or
    // its new name, and the one after them fails.
    files_inject_rename_failure("disk/b", 1);
    EXPECT_TRUE(dos_rename("other\\x", "other\\y"));   // not counted
    EXPECT_TRUE(dos_rename("disk\\a", "disk\\b"));      // the new name matches: the first
    EXPECT_FALSE(dos_rename("disk\\b", "disk\\c"));     // the old one matches: the second fails
    // "a" had replaced "b", and the failed rename left it there: neither lost nor already moved to
    // "c".
    EXPECT_EQ(names("disk"), (std::set<std::string>{"b"}));
    EXPECT_TRUE(dos_rename("disk\\b", "disk\\c"));      // and the next works again
    EXPECT_EQ(get("disk/c"), "a");
}

TEST_F(files_test, stored_name_is_the_spelling_on_disk)
{
    put("Disk/Order.Dat");
    fs::create_directory(at("Disk/Sub"));
    // The blanks at the end are ignored, and the result is the last part only, without its folder.
    EXPECT_EQ(dos_stored_name("disk\\ORDER.DAT  "), "Order.Dat");
    EXPECT_EQ(dos_stored_name("DISK\\sub"), "Sub");
    EXPECT_EQ(dos_stored_name("disk\\missing"), "");
    // A path ending in a separator has no last name to look up, so the answer is empty although
    // the folder exists.
    EXPECT_EQ(dos_stored_name("disk\\"), "");
    EXPECT_EQ(dos_stored_name("q:\\x"), "");
}

TEST_F(files_test, bad_input_never_crashes_or_escapes)
{
    put("a.pic");
    ASSERT_TRUE(files_map_drive('c', dir));
    std::string dotdots;
    // 5000 steps of three characters make a path of 15000, far more levels than the temporary
    // folder is deep.
    for (int i = 0; i < 5000; ++i) dotdots += "..\\";
    const std::string texts[] = {
        "",
        "\x01\x1b]0;x\x07",
        std::string(100000, 'a'),
        std::string(5000, '\\'),
        dotdots + "a.pic",
        "c:" + dotdots,
        ":",
        "c",
        "*",
        "?",
        "*.*.*",
        "a.pic\\*.pic",
        "c:\\c:\\a.pic",
        "   ",
        "\\ \\ \\",
        "a.pic\x7f",
        "con",
        "$(touch pwned)",
        "`touch pwned`; touch pwned",
    };
    std::vector<dos_find_entry> found;
    // Results are not checked, since some of these texts may name something real; the calls only
    // have to return. A handle that does open is closed, or the count of open handles at the end
    // would be wrong.
    for (const std::string& t : texts) {
        const char* s = t.c_str();
        const int h = dos_open(s, dos_open_mode::read);
        if (h >= 0) dos_close(h);
        dos_find(s, found);
        dos_kind(s);
        dos_linux_path(s);
        dos_same_dir(s, s);
        dos_name_fits_83(s);
        dos_pattern_matches(s, "A.PIC");
    }
    EXPECT_EQ(dos_open(nullptr, dos_open_mode::read), -1);
    EXPECT_FALSE(dos_find(nullptr, found));
    EXPECT_EQ(dos_kind(nullptr), dos_file_kind::none);
    EXPECT_FALSE(dos_remove(nullptr));
    EXPECT_FALSE(dos_pattern_matches(nullptr, "A.PIC"));

    // A path too long for Linux fails cleanly, creating nothing.
    EXPECT_EQ(dos_open(std::string(100000, 'b').c_str(), dos_open_mode::create), -1);
    // The whole path would be short enough, but a single name of 304 bytes is over the 255 that
    // common Linux file systems allow.
    EXPECT_EQ(dos_open((std::string(300, 'b') + ".pic").c_str(), dos_open_mode::create), -1);
    EXPECT_EQ(files_open_count(), 0);
    // None of the texts, and neither of the long names, may have left a new file in the folder or
    // removed the old one.
    EXPECT_EQ(names(), (std::set<std::string>{"a.pic"}));
}

}  // namespace
