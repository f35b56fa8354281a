// order.dat, the order's tofc and the transmission's file step, byte for byte.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "entry/customer.h"
#include "output/order_files.h"
#include "platform/files/dos_files.h"
#include "records/cust_rec.h"
#include "records/image_table.h"
#include "records/order_table.h"
#include "records/picture_paths.h"
#include "records/program_state.h"
#include "records/tofc_record.h"
#include "support/order_fixture.h"
#include "ui/video.h"

namespace {

// Checks the bytes that the order.dat and tofc writers put on disk, and the status or messages
// they give on failure. The writer tests lay out a picture folder, let load_order read it into the
// shared prog state, call a writer and compare the file with bytes built from the records or cut
// from the source tofc. The folder has to be complete before load_order runs, and faults are set
// only after it, so that they hit the writing and not the loading. write_order_tofc works on a
// handle that the caller opens and closes.
std::string header_record()
{
    tofc_record r;
    make_tofc_header(&r);
    return record_bytes(r);
}

// The tests start with a named customer, so the customer block at the head of order.dat has real
// contents to compare.
struct order_files_test : order_test {
    void SetUp() override
    {
        order_test::SetUp();
        std::strcpy(prog.cust.customer.bill_name, "Ada Customer");
        prog.cust.customer.bill_city[20] = 'x';   // bytes after a terminator travel as they are
    }
};

TEST_F(order_files_test, order_dat_is_customer_lines_and_two_comment_blocks)
{
    make_picture_folder(m, "pics", numbered_pictures(5));
    // The empty file is there so that the folder out exists before order.dat is created in it.
    m.write_file("out/keep", "");
    struct {
        std::vector<int> picked;
        // The size is 381 bytes of customer, 23 for each ordered picture and 61 for each of the
        // two comments: three pictures give 381 + 69 + 122 = 572.
        size_t size;
    } cases[] = {{{}, 503}, {{2}, 526}, {{1, 3, 5}, 572}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        catalogue_reset();
        load_order("pics\\", c.picked);
        for (int i = 0; i < prog.order.selected_count; ++i) {
            // Each line gets its own colour quantity (2, 3, 4), so the comparison covers more of a
            // line than its file name.
            prog.order.order_table[i].qty_color = static_cast<int16_t>(i + 2);
            prog.order.order_table[i].qty_bw = 99;
        }
        // One comment at its full length, 60 characters and the terminator in a 61-byte block, and
        // one empty comment, which must still take up its 61 bytes.
        std::memset(prog.order.comment1, 'c', 60);
        prog.order.comment1[60] = '\0';
        prog.order.comment2[0] = '\0';

        ASSERT_EQ(write_order_dat("out\\", false), order_file_status::ok);
        const std::string f = m.read_file("out/order.dat");
        ASSERT_EQ(f.size(), c.size);
        std::string expect = record_bytes(prog.cust.customer);
        for (int i = 0; i < prog.order.selected_count; ++i)
            expect += record_bytes(prog.order.order_table[i]);
        expect += std::string(60, 'c') + std::string(1, '\0') + std::string(61, '\0');
        EXPECT_EQ(f, expect);
        if (!c.picked.empty()) {
            // The first order line starts right after the customer, and the name sits two bytes
            // into it, padded with blanks as the tofc has it: picture 2 gives "P2.PIC" and six
            // blanks.
            EXPECT_EQ(f.substr(381 + 2, 12), pad("P" + std::to_string(c.picked[0]) + ".PIC", 12));
        }
    }
}

TEST_F(order_files_test, tofc_of_pictures_3_and_7_from_a_folder_with_a_tofc)
{
    // Record 0 is the header and picture n is record n, so picture 3 starts at byte 3 * 62 = 186.
    std::string source = tofc_bytes(numbered_pictures(8));
    // Bytes 12-19 of a record the program did not write travel unchanged.
    source.replace(3 * 62 + 12, 8, "extra-3!");
    make_picture_folder(m, "pics", numbered_pictures(8));
    // This replaces the tofc that make_picture_folder has just written, so it must come after that
    // call and before the list is loaded.
    m.write_file("pics/tofc", source);
    load_order("pics\\", {3, 7});
    m.write_file("out/keep", "");

    for (bool transmission : {false, true}) {
        SCOPED_TRACE(transmission);
        const int h = dos_open("out\\tofc", dos_open_mode::create);
        ASSERT_GE(h, 0);
        ASSERT_EQ(write_order_tofc(h, transmission), order_file_status::ok);
        dos_close(h);
        const std::string f = m.read_file("out/tofc");
        // Three records of 62 bytes: the header and the two ordered pictures, closed up in the
        // order of the selection.
        ASSERT_EQ(f.size(), 186u);
        // A transmission gets a newly made header, while a floppy keeps the one of the source
        // tofc. The picture records are copied unchanged in both cases.
        EXPECT_EQ(f.substr(0, 62), transmission ? header_record() : source.substr(0, 62));
        EXPECT_EQ(f.substr(62, 62), source.substr(3 * 62, 62));
        EXPECT_EQ(f.substr(124, 62), source.substr(7 * 62, 62));
        EXPECT_FALSE(prog.catalogue.from_scan);
    }
    EXPECT_EQ(files_open_count(), 0);
}

TEST_F(order_files_test, scanned_pictures_travel_under_their_normalised_names)
{
    m.write_file("pics/AB.TGA", "ab");
    m.write_file("pics/ABCDEFGH.TGA", "abcdefgh");
    load_order("pics\\", {1, 2});
    // With no tofc in the folder the list comes from the files themselves, and that is when names
    // are normalised: AB is filled up with zeros to eight characters and takes .PIC, while
    // ABCDEFGH.TGA stays as it is.
    ASSERT_TRUE(prog.catalogue.from_scan);
    ASSERT_STREQ(prog.order.order_table[0].file_name, "AB.TGA");
    // A copy of the table's raw bytes, used to show that writing does not change the table and to
    // compare with the lines written under their own names.
    const std::string table_before(reinterpret_cast<const char*>(prog.order.order_table),
                                   2 * sizeof(order_line));

    // With true the lines carry the normalised names. Only the written copy has them: the table in
    // memory must still hold AB.TGA afterwards.
    ASSERT_EQ(write_order_dat("", true), order_file_status::ok);
    const std::string sent = m.read_file("order.dat");
    EXPECT_EQ(sent.substr(381 + 2, 13), std::string("AB000000.PIC") + '\0');
    EXPECT_EQ(sent.substr(381 + 23 + 2, 13), std::string("ABCDEFGH.TGA") + '\0');
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(prog.order.order_table), 2 * sizeof(order_line)),
        table_before);

    ASSERT_EQ(write_order_dat("", false), order_file_status::ok);
    // With false the two lines, 2 * 23 = 46 bytes, go out exactly as they stand in the table.
    EXPECT_EQ(m.read_file("order.dat").substr(381, 46), table_before);

    for (bool transmission : {false, true}) {
        const int h = dos_open("t.new", dos_open_mode::create);
        ASSERT_EQ(write_order_tofc(h, transmission), order_file_status::ok);
        dos_close(h);
        const std::string f = m.read_file("t.new");
        ASSERT_EQ(f.size(), 186u);
        EXPECT_EQ(f.substr(0, 62), header_record());
        // Without a tofc to copy from, the record is made up: the name in 20 bytes, the same name
        // again as description in 40, then CR and LF, 62 in all.
        EXPECT_EQ(f.substr(62, 62), pad("AB000000.PIC", 20) + pad("AB000000.PIC", 40) + "\r\n");
        EXPECT_EQ(f.substr(124, 62), pad("ABCDEFGH.TGA", 20) + pad("ABCDEFGH.TGA", 40) + "\r\n");
    }
}

TEST_F(order_files_test, a_scanned_list_ignores_a_rejected_tofc_beside_it)
{
    // A tofc without its "GPC" header is rejected at load; its records describe other pictures.
    m.write_file("pics/tofc", std::string(62 * 4, 'x'));
    m.write_file("pics/AB.PIC", "ab");
    load_order("pics\\", {1});
    ASSERT_TRUE(prog.catalogue.from_scan);
    for (bool transmission : {false, true}) {
        const int h = dos_open("t.new", dos_open_mode::create);
        ASSERT_EQ(write_order_tofc(h, transmission), order_file_status::ok);
        dos_close(h);
        const std::string f = m.read_file("t.new");
        // One header and one picture. None of the rejected tofc's four records may get in, even
        // though record 1 is where picture 1 would be looked up.
        ASSERT_EQ(f.size(), 124u);
        EXPECT_EQ(f.substr(0, 62), header_record());
        EXPECT_EQ(f.substr(62, 62), pad("AB000000.PIC", 20) + pad("AB000000.PIC", 40) + "\r\n");
    }
}

// The tofc deleted after the list was read: each picture travels under its
// own file name, in upper case, in order.dat, in ordrtofc.new and on the
// line, never under its description; until the list is read again.
TEST_F(order_files_test, pictures_whose_tofc_has_gone_travel_under_their_own_names)
{
    make_picture_folder(m, "pics", {{"C001.PIC", "Call picture one", 10}, {"c002.pic", "Call picture two", 20}});
    // Kept so that the same tofc can be put back later in the test.
    const std::string tofc = m.read_file("pics/tofc");
    load_order("pics\\", {1, 2});
    ASSERT_FALSE(prog.catalogue.from_scan);
    // The tofc has to go after loading; had it been missing before, the list would be a scanned
    // one and take the other path.
    std::remove(m.path("pics/tofc").c_str());

    // A floppy makes its own records and leaves the names as the list has them.
    int h = dos_open("x", dos_open_mode::create);
    EXPECT_EQ(write_order_tofc(h, false), order_file_status::ok);
    dos_close(h);
    EXPECT_EQ(m.read_file("x").substr(124, 12), "c002.pic    ");
    // Writing for a floppy must not set this mark, because the names in the list would then change
    // for what follows.
    EXPECT_FALSE(prog.catalogue.tofc_gone);

    // The description in these records is the tofc's text cut to its first 12 characters, so "Call
    // picture one" and "Call picture two" both become "Call picture".
    const std::string records = header_record() + pad("C001.PIC", 20) + pad("Call picture", 40) + "\r\n" +
                                pad("C002.PIC", 20) + pad("Call picture", 40) + "\r\n";
    for (const char* round : {"the first transmission", "the next, with the tofc back"}) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(make_transmission_files());
        EXPECT_STREQ(travel_name(1), "C001.PIC");
        EXPECT_STREQ(travel_name(2), "C002.PIC");
        const std::string dat = m.read_file("pics/order.dat");
        // The name field is 13 bytes, and here the 8-character name is followed by five zero
        // bytes, not by the blanks of a tofc name.
        EXPECT_EQ(dat.substr(381 + 2, 13), std::string("C001.PIC") + std::string(5, '\0'));
        EXPECT_EQ(dat.substr(381 + 23 + 2, 13), std::string("C002.PIC") + std::string(5, '\0'));
        EXPECT_EQ(m.read_file("pics/ordrtofc.new"), records);
        m.write_file("pics/tofc", tofc);   // a tofc that comes back is not trusted for this list
    }
    EXPECT_FALSE(prog.catalogue.from_scan);
    EXPECT_STREQ(prog.order.order_table[1].file_name, "c002.pic    ");   // the table is as it was

    load_order("pics\\", {1, 2});   // read again, the list is the tofc's once more
    EXPECT_STREQ(travel_name(2), "c002.pic    ");
    ASSERT_TRUE(make_transmission_files());
    // Record 2 is again a straight copy from the tofc, with its lower-case name and full
    // description.
    EXPECT_EQ(m.read_file("pics/ordrtofc.new").substr(124, 62), tofc.substr(124, 62));
}

TEST_F(order_files_test, dir_writable_and_file_exists)
{
    // dir_writable tries the folder with a file called TEST.DAT, so a file of that name that is
    // already there must come through unchanged.
    m.write_file("mine/TEST.DAT", "user data");
    m.write_file("empty/.keep", "");
    ASSERT_TRUE(files_map_drive('a', m.path("empty")));
    EXPECT_TRUE(dir_writable("a:"));
    EXPECT_TRUE(dir_writable("A:\\"));
    EXPECT_TRUE(dir_writable(""));
    // Where there was no TEST.DAT before, the trial file must be gone again, both on the drive and
    // in the current folder.
    EXPECT_FALSE(m.exists("empty/TEST.DAT"));
    EXPECT_FALSE(m.exists("TEST.DAT"));
    EXPECT_TRUE(dir_writable("mine\\"));
    EXPECT_EQ(m.read_file("mine/TEST.DAT"), "user data");
    EXPECT_FALSE(dir_writable("b:"));          // an unmapped drive
    EXPECT_FALSE(dir_writable("nowhere\\"));
    files_inject_open_failure("mine", true);  // an existing TEST.DAT that cannot be written
    EXPECT_FALSE(dir_writable("mine\\"));
    files_inject_open_failure("empty", true);
    EXPECT_FALSE(dir_writable("a:"));
    EXPECT_EQ(m.read_file("mine/TEST.DAT"), "user data");

    EXPECT_TRUE(file_exists("mine\\test.dat"));
    EXPECT_FALSE(file_exists("mine\\other.dat"));
    // A folder alone does not count as a file.
    EXPECT_FALSE(file_exists("mine\\"));
    EXPECT_EQ(files_open_count(), 0);
}

TEST_F(order_files_test, failed_writes_leave_no_partial_file)
{
    make_picture_folder(m, "", numbered_pictures(3));
    load_order("", {1, 2, 3});
    m.write_file("out/order.dat", "old");

    // Byte 400 falls inside the first order line (381 to 403), so the customer is already written
    // when the disk fills up.
    files_inject_write_failure("order.dat", 400);
    EXPECT_EQ(write_order_dat("out\\", false), order_file_status::write_failed);
    // The old order.dat is not brought back: after a failed write there is no file of that name.
    EXPECT_FALSE(m.exists("out/order.dat"));
    files_clear_faults();

    files_inject_open_failure("order.dat", true);
    EXPECT_EQ(write_order_dat("out\\", false), order_file_status::create_failed);
    files_clear_faults();

    // Byte 100 lies in the record of picture 1, past the header, so the copying has begun when the
    // read fails.
    files_inject_read_failure("tofc", 100);
    int h = dos_open("out\\tofc", dos_open_mode::create);
    EXPECT_EQ(write_order_tofc(h, false), order_file_status::read_failed);
    // The handle stays the caller's after a failure too, and must be closed here for the open
    // count to reach 0.
    dos_close(h);
    files_clear_faults();

    files_inject_write_failure("out", 10);
    h = dos_open("out\\tofc", dos_open_mode::create);
    EXPECT_EQ(write_order_tofc(h, false), order_file_status::write_failed);
    dos_close(h);
    EXPECT_EQ(files_open_count(), 0);
}

TEST_F(order_files_test, transmission_file_step_writes_both_files_into_the_picture_folder)
{
    m.write_file("pics/AB.TGA", "ab");
    load_order("pics\\", {1});
    // The old file is longer than the new one and spelt in capitals, so bytes left over or a
    // second file beside the new one would show.
    m.write_file("pics/ORDRTOFC.NEW", std::string(1000, 'x'));   // replaced, whatever its case
    ASSERT_TRUE(make_transmission_files());
    EXPECT_EQ(m.text(2, 2, 31), "Creating Order Information file");
    EXPECT_EQ(m.attr(2, 2), 14);
    EXPECT_EQ(m.ch(1, 1), 201);
    EXPECT_EQ(m.text(20, 23, 22), "Creating new TOFC file");
    EXPECT_EQ(m.read_file("pics/order.dat").size(), 526u);
    // The transmission step asks for the normalised names, so AB.TGA appears here as AB000000.PIC.
    EXPECT_EQ(m.read_file("pics/order.dat").substr(383, 12), "AB000000.PIC");
    EXPECT_FALSE(m.exists("pics/ORDRTOFC.NEW"));
    const std::string tofc = m.read_file("pics/ordrtofc.new");
    ASSERT_EQ(tofc.size(), 124u);
    EXPECT_EQ(tofc.substr(0, 62), header_record());
    EXPECT_TRUE(watch.messages.empty());
}

TEST_F(order_files_test, transmission_file_step_failures)
{
    make_picture_folder(m, "pics", numbered_pictures(2));
    // When nothing can be created in the folder, the message is about the TOFC file, not the order
    // file. The order file is named only when it alone is refused.
    struct {
        const char* what;
        void (*fault)();
        std::vector<std::string> messages;
    } cases[] = {
        {"folder where nothing can be created", [] { files_inject_open_failure("pics", true); },
         {" Unable To Create TOFC File", "   Transmission Aborted"}},
        {"disk full in order.dat", [] { files_inject_write_failure("order.dat", 100); },
         {" Unable To Write Order File", "   Transmission Aborted"}},
        {"order.dat alone cannot be created", [] { files_inject_open_failure("order.dat", true); },
         {" Unable To Create Order File", "   Transmission Aborted"}},
        {"disk full in ordrtofc.new", [] { files_inject_write_failure("ordrtofc", 0); },
         {" Unable To Write TOFC File", "   Transmission Aborted"}},
        {"unreadable tofc", [] { files_inject_read_failure("tofc", 30); },
         {" Unable To Read TOFC File", "   Transmission Aborted"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        catalogue_reset();
        // The order is loaded before the fault is set, since an unreadable tofc would otherwise
        // already upset the loading.
        load_order("pics\\", {2});
        watch.messages.clear();
        c.fault();
        EXPECT_FALSE(make_transmission_files());
        files_clear_faults();
        EXPECT_EQ(watch.messages, c.messages);
        // Whichever step fails, no ordrtofc.new may remain, not even a partly written one.
        EXPECT_FALSE(m.exists("pics/ordrtofc.new"));
        EXPECT_EQ(files_open_count(), 0);
    }
}

}  // namespace
