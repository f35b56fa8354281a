/*
 * Checks how the picture table is filled, either from a tofc or by scanning for files, by calling
 * the loader directly without the shell's screens. A test writes its files to the simulated
 * machine, sets prog.session.picture_dir when they are in a subfolder, loads, and then reads
 * prog.catalogue. Rows count from 1, so last_index is also the number of pictures.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "records/image_table.h"
#include "records/picture_paths.h"
#include "records/program_state.h"
#include "shell/image_loader.h"
#include "support/program_fixture.h"

namespace {

// GoogleTest builds a new fixture object for each test, so each one starts with its own machine.
struct loader_test : ::testing::Test {
    sim_machine m;
};

TEST_F(loader_test, tofc_fills_rows_with_names_descriptions_and_sizes)
{
    make_picture_folder(m, "", {{"A.PIC", "First", 512}, {"B.PIC", "Second", 2048}, {"C.PIC", "Gone", std::string::npos}});
    ASSERT_TRUE(load_tofc());
    EXPECT_EQ(prog.catalogue.last_index, 3);
    EXPECT_FALSE(prog.catalogue.from_scan);
    // Names from a tofc are blank-padded to 12 characters: "A.PIC" is followed by seven blanks.
    EXPECT_STREQ(prog.catalogue.image_table[1].file_name, "A.PIC       ");
    EXPECT_EQ(std::string(prog.catalogue.image_table[2].description).substr(0, 6), "Second");
    EXPECT_EQ(std::strlen(prog.catalogue.image_table[2].description), 40u);
    EXPECT_STREQ(prog.catalogue.image_table[1].mark, "  ");
    // 512 bytes / 1024 = 0.5 Kb.
    EXPECT_FLOAT_EQ(prog.catalogue.image_table[1].size_kb, 0.5f);
    EXPECT_FLOAT_EQ(prog.catalogue.image_table[2].size_kb, 2.0f);
    EXPECT_FLOAT_EQ(prog.catalogue.image_table[3].size_kb, 0.0f);   // listed but missing
}

// A record is 62 bytes and the first one is the header, so the picture count is the number of
// whole records less one. For example, 62 * 3 + 30 = 216 bytes hold three whole records, which
// gives two pictures, and the 30 bytes left over are ignored.
TEST_F(loader_test, tofc_shape_decides_acceptance)
{
    const std::string good = tofc_bytes(numbered_pictures(3));
    struct {
        const char* what;
        std::string bytes;
        bool accepted;
        int last;
    } cases[] = {
        {"61 bytes", good.substr(0, 61), false, 0},
        {"wrong header", "XPC" + good.substr(3), false, 0},
        {"header only", good.substr(0, 62), true, 0},
        {"partial last record", good.substr(0, 62 * 3 + 30), true, 2},
        {"empty", "", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        catalogue_reset();
        prog.catalogue.last_index = 77;   // a failed load leaves the table as it was
        m.write_file("tofc", c.bytes);
        EXPECT_EQ(load_tofc(), c.accepted);
        // A tofc with only a header counts as loaded, so there the 77 must become 0; a caller
        // cannot take true to mean that there are pictures.
        EXPECT_EQ(prog.catalogue.last_index, c.accepted ? c.last : 77);
    }
}

TEST_F(loader_test, tofc_of_more_than_399_records_yields_398_pictures)
{
    m.write_file("tofc", tofc_bytes(numbered_pictures(450)));
    ASSERT_TRUE(load_tofc());
    // 398 pictures and the header make 399 records; the rest of the 451 are dropped from the end.
    EXPECT_EQ(prog.catalogue.last_index, 398);
    EXPECT_EQ(std::string(prog.catalogue.image_table[398].file_name).substr(0, 7), "P398.PI");
}

TEST_F(loader_test, blank_padded_names_in_another_case_find_their_files)
{
    // The fourth value is the name on disk. The lookup has to drop the padding and ignore case, or
    // the size would be 0 as for a missing file.
    make_picture_folder(m, "", {{"slide1.pic", "Lower case in the tofc", 1024, "SLIDE1.PIC"}});
    ASSERT_TRUE(load_tofc());
    EXPECT_FLOAT_EQ(prog.catalogue.image_table[1].size_kb, 1.0f);
}

TEST_F(loader_test, names_that_leave_the_folder_are_never_sized)
{
    // Lies one level above "pics" and would show as 4.0 Kb if the first name were followed out of
    // the folder.
    m.write_file("secret.pic", std::string(4096, 'x'));
    make_picture_folder(m, "pics", {{"..\\SECRET.PIC", "Escapes", std::string::npos},
                                    {"*.PIC", "Wildcard", std::string::npos},
                                    {"REAL.PIC", "Real"}});
    std::strcpy(prog.session.picture_dir, "pics\\");
    ASSERT_TRUE(load_tofc());
    EXPECT_FLOAT_EQ(prog.catalogue.image_table[1].size_kb, 0.0f);
    EXPECT_FLOAT_EQ(prog.catalogue.image_table[2].size_kb, 0.0f);   // not REAL.PIC's size
    EXPECT_FLOAT_EQ(prog.catalogue.image_table[3].size_kb, 1.0f);
}

// The stem is filled with zeros to eight characters and given the extension PIC, so "ABCDEFG"
// becomes "ABCDEFG0.PIC". A stem that already has eight characters keeps its name, TGA extension
// included. File names themselves are put in upper case.
TEST_F(loader_test, scan_normalises_descriptions_to_travel_names)
{
    make_picture_folder(m, "", {{"A.PIC", ""}, {"ABCDEFG.TGA", ""}, {"ABCDEFGH.TGA", ""}, {"b.tga", "", 512}}, false);
    ASSERT_TRUE(scan_pictures("*.tga"));
    EXPECT_TRUE(prog.catalogue.from_scan);
    ASSERT_EQ(prog.catalogue.last_index, 3);
    EXPECT_STREQ(prog.catalogue.image_table[1].file_name, "ABCDEFG.TGA");
    EXPECT_STREQ(prog.catalogue.image_table[1].description, "ABCDEFG0.PIC");
    EXPECT_STREQ(prog.catalogue.image_table[2].description, "ABCDEFGH.TGA");
    EXPECT_STREQ(prog.catalogue.image_table[3].file_name, "B.TGA");
    EXPECT_STREQ(prog.catalogue.image_table[3].description, "B0000000.PIC");
    EXPECT_FLOAT_EQ(prog.catalogue.image_table[3].size_kb, 0.5f);
    // A second scan starts again at row 1 instead of adding to the TGA rows.
    ASSERT_TRUE(scan_pictures("*.pic"));
    EXPECT_STREQ(prog.catalogue.image_table[1].description, "A0000000.PIC");
}

TEST_F(loader_test, scan_of_500_files_keeps_the_first_398_in_name_order)
{
    for (int i = 0; i < 500; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.PIC", i);
        m.write_file(name, "x");
    }
    ASSERT_TRUE(scan_pictures("*.pic"));
    EXPECT_EQ(prog.catalogue.last_index, 398);
    EXPECT_STREQ(prog.catalogue.image_table[1].file_name, "F000.PIC");
    // The files are numbered from 0 and the rows from 1, so row 398 holds F397.
    EXPECT_STREQ(prog.catalogue.image_table[398].file_name, "F397.PIC");
}

TEST_F(loader_test, catalogue_search_order)
{
    make_picture_folder(m, "both", {{"X.PIC", ""}, {"Y.TGA", ""}}, false);
    make_picture_folder(m, "tga", {{"Y.TGA", ""}}, false);
    std::strcpy(prog.session.picture_dir, "both\\");
    ASSERT_TRUE(find_catalogue(true));
    // Without a tofc, PIC files are looked for first; once one is found, Y.TGA is not added to the
    // list.
    EXPECT_EQ(prog.catalogue.last_index, 1);
    EXPECT_STREQ(prog.catalogue.image_table[1].file_name, "X.PIC");
    std::strcpy(prog.session.picture_dir, "tga\\");
    // The folder is the same in both calls, so the argument alone decides whether TGA files count.
    EXPECT_TRUE(find_catalogue(true));
    EXPECT_FALSE(find_catalogue(false));   // F4 does not search for TGA files
}

}  // namespace
