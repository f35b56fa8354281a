// The inbox reading a spool as the host leaves it and as people may have
// left it: damaged and half-written folders, links that lead out of the
// spool.
#include "web/inbox_read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/sim_machine.h"

namespace fs = std::filesystem;

namespace {

// The reason is written for an incomplete order alone. The name goes into the JSON as it is, so it
// must not hold quotes or backslashes. The tests rely on the fixed values: slides 2 + 1, black and
// white 0 + 4, overheads 3 + 0, and four files of 772 bytes together.
std::string order_json(unsigned number, const std::string& status, const std::string& name)
{
    return "{\"order_number\": " + std::to_string(number) + ", \"status\": \"" + status + "\", " +
           (status == "complete" ? "" : "\"reason\": \"the caller ended the call\", ") +
           "\"received\": \"2026-12-22T09:20:01Z\", "
           "\"caller\": \"pseudo-terminal\", \"customer\": {\"bill_name\": \"" + name +
           "\", \"bill_company\": \"Acme\", \"ship_name\": \"Bo\", \"ship_addr1\": \"\", \"ship_city\": \"Shelby\", "
           "\"ship_state\": \"OH\", \"ship_zip\": \"44875\"}, "
           "\"lines\": [{\"image_no\": 1, \"file\": \"ONE.TGA\", \"slide\": 2, \"color_print\": 1, \"bw_print\": 0, "
           "\"overhead\": 3}, {\"image_no\": 2, \"file\": \"two.pic\", \"slide\": 1, \"color_print\": 0, "
           "\"bw_print\": 4, \"overhead\": 0}], \"comments\": [\"Rush\", \"\"], "
           "\"files\": [{\"name\": \"BILLINGS.DAT\", \"stored_as\": \"order.dat\", \"bytes\": 549}, "
           "{\"name\": \"ordrtofc.new\", \"stored_as\": \"ordrtofc.new\", \"bytes\": 186}, "
           "{\"name\": \"ONE.TGA\", \"stored_as\": \"ONE.TGA\", \"bytes\": 30}, "
           "{\"name\": \"TWO.PIC\", \"stored_as\": \"TWO.PIC.partial\", \"bytes\": 7}], \"notes\": [\"a note\"]}";
}

std::string contents()
{
    // The parameters are taken by value because resize pads or cuts them to their fixed width. A
    // record is 12 + 8 + 40 characters and the line end, 62 bytes; three of them make the 186 that
    // order_json lists for ordrtofc.new.
    auto record = [](std::string name, std::string description) {
        name.resize(12, ' ');
        description.resize(40, ' ');
        return name + std::string(8, ' ') + description + "\r\n";
    };
    // The first record has no description and names no picture, so pairing has to go by name and
    // not by position. Byte 82 is é in code page 437.
    return record("GPC", "") + record("ONE.TGA", "Title \x82 slide") + record("TWO.PIC", "Growth chart");
}

}  // namespace

TEST(inbox_read, one_order_pairs_its_pictures_with_their_descriptions_and_lines)
{
    std::vector<spool_entry> entries;
    // Of the two dot names, the second character tells the folder .thumbs from the file. Each
    // entry has size 11, unlike any size in order_json, so a test can tell which source a size
    // came from. TWO.PIC.partial is missing here on purpose.
    for (const char* n : {"order.dat", "ordrtofc.new", "ONE.TGA", "order.json", "order.txt", "status.json", "EXTRA.PIC",
                          ".thumbs", ".status.json.x.new"})
        entries.push_back({n, n[0] == '.' && n[1] == 't' ? spool_entry::dir : spool_entry::file, 11, 0});
    entries.push_back({"LINK.TGA", spool_entry::other, 0, 0});
    const inbox_order o = order_of("ORDER-100002-INCOMPLETE", order_json(100002, "incomplete", "Ann"),
                                   "{\"status\": \"done\", \"changed\": \"2026-12-23T08:00:00Z\"}", contents(), entries);
    const inbox_summary& s = o.summary;
    EXPECT_TRUE(s.readable);
    EXPECT_FALSE(s.complete);
    // Done comes from the status text and does not depend on whether the order was confirmed: this
    // one is incomplete and done at once.
    EXPECT_TRUE(s.done);
    EXPECT_EQ(o.changed, "2026-12-23T08:00:00Z");
    EXPECT_EQ(s.reason, "the caller ended the call");
    EXPECT_EQ(s.customer, "Ann");
    EXPECT_EQ(s.company, "Acme");
    EXPECT_EQ(s.pictures, 1u);   // the broken-off one is not a picture
    // The sum over both lines, 2 + 1.
    EXPECT_EQ(s.qty[qty_slide], 3);
    EXPECT_EQ(s.qty[qty_bw], 4);
    EXPECT_EQ(s.qty[qty_overhead], 3);
    // The sum of the sizes that the description gives, 772, not of the sizes found on disk. The
    // broken-off file counts here although it is not counted as a picture.
    EXPECT_EQ(s.bytes, 549u + 186 + 30 + 7);
    ASSERT_EQ(o.lines.size(), 2u);
    EXPECT_EQ(o.lines[0].description, "Title \xC3\xA9 slide");   // code page 437 as UTF-8
    EXPECT_EQ(o.lines[1].description, "Growth chart");             // names match in any case
    EXPECT_EQ(s.comments, std::vector<std::string>{"Rush"});   // the empty second one left out
    // The empty address line leaves no blank line behind, and city, state and zip share the last
    // one.
    EXPECT_EQ(s.ship_to, "Bo\nShelby, OH  44875");
    EXPECT_EQ(o.bill.name, "Ann");
    EXPECT_EQ(o.ship.name, "Bo");
    // Pictures first, then the other files; the inbox's own and links left out.
    std::vector<std::string> names;
    for (const inbox_file& f : o.files) names.push_back(f.stored_as);
    // The files that the order names come first, its pictures ahead of the rest. Those found just
    // on disk follow, with EXTRA.PIC before order.json although it comes later in entries.
    EXPECT_EQ(names, (std::vector<std::string>{"ONE.TGA", "TWO.PIC.partial", "order.dat", "ordrtofc.new",
                                                "EXTRA.PIC", "order.json", "order.txt", "status.json"}));
    EXPECT_TRUE(o.files[0].picture && o.files[0].tga && o.files[0].on_disk);
    // The order says 30 bytes, but for a file that is there the size on disk wins.
    EXPECT_EQ(o.files[0].bytes, 11u);   // as it is on disk
    EXPECT_EQ(o.files[0].description, "Title \xC3\xA9 slide");
    // A file that the order names stays in the list even when the disk has none, with on_disk
    // telling the page not to link to it.
    EXPECT_TRUE(o.files[1].partial && !o.files[1].on_disk && !o.files[1].tga);
    // The description is found under the name sent, TWO.PIC; the stored name with its .partial
    // ending would match no record.
    EXPECT_EQ(o.files[1].description, "Growth chart");
    EXPECT_FALSE(o.files[4].picture);   // not named by the order: a file, not one of its pictures
}

TEST(inbox_read, damaged_descriptions_are_unreadable_and_offer_the_files_on_disk)
{
    const std::vector<spool_entry> entries = {{"A.TGA", spool_entry::file, 5, 0},
                                              {"order.json", spool_entry::file, 9, 0},
                                              {"B.PIC.partial", spool_entry::file, 3, 0}};
    // An order needs a positive whole order number to count as readable: text, a missing number
    // and -4 all fail. The last case is given its length so that the NUL inside it stays part of
    // the text.
    for (const std::string& bad : std::vector<std::string>{"", "{ not json", "[]", "{\"order_number\": \"1\", \"status\": \"complete\"}",
                                  "{\"status\": \"complete\"}", "{\"order_number\": -4, \"status\": \"complete\"}",
                                  std::string("{\"order_number\": 1, \"status\": \"complete\"\0}", 43)}) {
        // The status text is broken as well, and must then read as not done.
        const inbox_order o = order_of("ORDER-100005", bad, "{ broken", "", entries);
        EXPECT_FALSE(o.summary.readable) << bad;
        EXPECT_FALSE(o.summary.done) << bad;
        // With no usable number in the description, the one in the folder name is taken.
        EXPECT_EQ(o.summary.number, 100005u);
        ASSERT_EQ(o.files.size(), 3u) << bad;
        EXPECT_TRUE(o.files[0].tga);
        // Here the names on disk are all there is to go by, so the ending decides what is a
        // picture, and .partial is looked through to the .PIC before it. In a readable order, a
        // picture file that the order does not name is not treated as one.
        EXPECT_TRUE(o.files[1].partial && o.files[1].picture);
        EXPECT_FALSE(o.files[2].picture);   // order.json itself
    }
    // Fields of the wrong kinds are left out, the rest is read.
    const inbox_order o = order_of("ORDER-1", "{\"order_number\": 1, \"status\": \"complete\", \"customer\": 5, "
                                   "\"lines\": [{\"slide\": \"9\"}, 7], \"files\": {\"a\": 1}, \"comments\": [3]}",
                                   "", "", {});
    // A valid number and status are enough; damage in the other fields must not hide the whole
    // order.
    EXPECT_TRUE(o.summary.readable);
    // The text "9" is not converted to a number, so the line adds nothing to the sum.
    EXPECT_EQ(o.summary.qty[qty_slide], 0);
    EXPECT_TRUE(o.summary.comments.empty());
}

TEST(inbox_read, an_order_is_complete_only_when_neither_its_name_nor_its_description_says_incomplete)
{
    // A reason in order.json goes before the one made from the folder name. Without order.json the
    // name alone decides complete, and the reason stays empty because there is nothing to quote.
    const struct {
        const char* folder;
        const char* status;   // of order.json; null: no order.json
        bool complete;
        const char* reason;
    } cases[] = {
        {"ORDER-7", "complete", true, ""},
        {"ORDER-7", "incomplete", false, "the caller ended the call"},
        // An old folder renamed INCOMPLETE whose order.json still says complete.
        {"ORDER-7-INCOMPLETE", "complete", false, "its folder is named INCOMPLETE"},
        {"ORDER-7-INCOMPLETE", "incomplete", false, "the caller ended the call"},
        {"ORDER-7", nullptr, true, ""},
        {"ORDER-7-INCOMPLETE", nullptr, false, ""},
    };
    for (const auto& c : cases) {
        // An empty text stands for a missing order.json, the same as for a damaged one.
        const inbox_summary s = summary_of(c.folder, c.status ? order_json(7, c.status, "Ann") : "", "");
        EXPECT_EQ(s.readable, c.status != nullptr) << c.folder << " " << (c.status ? c.status : "-");
        EXPECT_EQ(s.complete, c.complete) << c.folder << " " << (c.status ? c.status : "-");
        EXPECT_EQ(s.reason, c.reason) << c.folder << " " << (c.status ? c.status : "-");
    }
}

TEST(inbox_read, an_order_is_read_from_its_own_folder_of_the_spool_only)
{
    sim_machine m;
    const std::string spool = m.dir + "/bureau";
    m.write_file("bureau/ORDER-100002-INCOMPLETE/order.json", order_json(100002, "incomplete", "Bo"));
    fs::create_directories(spool + "/ORDER-100004");                  // half-written: nothing in it
    fs::create_directories(spool + "/.incoming-100005");
    // This order is valid and readable, so when it is refused below, the cause is the way it was
    // reached and not its contents.
    m.write_file("outside/ORDER-1/order.json", order_json(1, "complete", "Eve"));
    fs::create_directory_symlink(m.dir + "/outside/ORDER-1", spool + "/ORDER-100009");   // a link out
    inbox_order o;
    EXPECT_TRUE(read_order(spool, "ORDER-100002-INCOMPLETE", o));
    EXPECT_EQ(o.summary.customer, "Bo");
    // True means that the folder is there, not that its order could be read; that is what readable
    // tells.
    EXPECT_TRUE(read_order(spool, "ORDER-100004", o));
    // The same object still held Bo's readable order, so this also shows that a second read leaves
    // nothing of the first in this field.
    EXPECT_FALSE(o.summary.readable);
    EXPECT_FALSE(read_order(spool, "ORDER-100009", o));   // the link
    // This folder exists, but its name is not that of an order, so one still arriving is not
    // shown.
    EXPECT_FALSE(read_order(spool, ".incoming-100005", o));
    EXPECT_FALSE(read_order(spool, "ORDER-100099", o));
    // The path leads to a real order from the spool, so it is the name that must be refused before
    // it is used as a path.
    EXPECT_FALSE(read_order(spool, "../outside/ORDER-1", o));
}

TEST(inbox_read, files_are_read_inside_their_folder_only)
{
    sim_machine m;
    m.write_file("bureau/ORDER-1/A.TGA", "picture");
    m.write_file("secret.txt", "secret");
    // The link has an ordinary picture name and its target can be read, so nothing but the check
    // for links can stop it.
    fs::create_symlink(m.dir + "/secret.txt", m.dir + "/bureau/ORDER-1/LINK.TGA");
    fs::create_directories(m.dir + "/bureau/ORDER-1/SUB");
    const std::string dir = m.dir + "/bureau/ORDER-1";
    std::string text;
    EXPECT_TRUE(spool_read_in(dir, "A.TGA", 100, text));
    EXPECT_EQ(text, "picture");
    // The picture is 7 bytes and the limit 3. The read fails as a whole instead of returning the
    // first part, so a caller does not take a piece for the file.
    EXPECT_FALSE(spool_read_in(dir, "A.TGA", 3, text));   // larger than asked for
    // These are a link, a folder, the two dot names, paths leading up or from the root, an empty
    // name and a file that is not there. They all fail alike, without an exception.
    for (const char* bad : {"LINK.TGA", "SUB", "..", ".", "../../secret.txt", "/etc/passwd", "", "MISSING"})
        EXPECT_FALSE(spool_read_in(dir, bad, 100, text)) << bad;
    // A folder that is a link is not entered.
    fs::create_directory_symlink(dir, m.dir + "/bureau/ORDER-2");
    // A.TGA can be read through the real folder, as shown above, so this failure comes from the
    // folder being a link.
    EXPECT_FALSE(spool_read_in(m.dir + "/bureau/ORDER-2", "A.TGA", 100, text));
}
