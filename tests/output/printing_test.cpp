// The printed order form and picture list, sent to a file and compared
// character for character; printers that are not ready or fail mid-job.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "entry/customer.h"
#include "output/printing.h"
#include "platform/devices/printer_dest.h"
#include "platform/terminal/keys.h"
#include "records/cust_rec.h"
#include "records/image_table.h"
#include "records/order_table.h"
#include "records/program_state.h"
#include "support/order_fixture.h"
#include "ui/video.h"

namespace fs = std::filesystem;

namespace {

// Padded with blanks to at least n characters, never cut: a "%-*s" field.
std::string widen(const std::string& s, size_t n)
{
    // Text longer than n comes back whole, so it pushes whatever follows on the line to the right.
    // The header tests rely on this for over-long fields.
    std::string f = s;
    if (f.size() < n) f.resize(n, ' ');
    return f;
}

// A text with "\n" line ends as the printer receives it: CR LF.
std::string crlf(const std::string& s)
{
    std::string out;
    // A form feed passes through as it is. Expected texts can therefore be written with plain "\n"
    // and converted once, just before the comparison.
    for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// Must stay above headings and minimal_header: constants in one source file are built from top to
// bottom, and headings copies this string while it is being built.
const std::string rule(64, '_');
const std::string headings = rule + "\n" +
                             "     Image File                   Slide   Color    B&W    Over\n"
                             "                                          Print   Print   Head\n" +
                             rule + "\n\n";

// Two columns of the header block: from column 8, and from column 39.
std::string pair_line(const std::string& a, const std::string& b) { return "       " + widen(a, 30) + " " + widen(b, 40) + "\n"; }

// A printer that takes a limited number of writes, or fails at the end.
struct failing_printer : printer_port {
    // The limit is tested before it is lowered, so with 5 the first five writes succeed and the
    // sixth returns false. The default is large enough that a test never reaches it.
    int writes_left = 1 << 30;
    bool end_ok = true;
    // Counting ends and cancels apart lets a test tell a job that was closed normally from one
    // that was abandoned.
    int writes = 0, ends = 0, cancels = 0;
    bool ready() override { return true; }
    bool write(const char*, size_t) override
    {
        ++writes;
        return writes_left-- > 0;
    }
    bool end_job() override
    {
        ++ends;
        return end_ok;
    }
    void cancel_job() override { ++cancels; }
};

// Prepares a file printer and a customer with a short address. Tests add order lines or catalogue
// entries, queue the answer to the "Begin Printing" question, print, and compare the file. The
// fixture owns its printer while plat.printer merely points at it, so a test that installs a local
// printer sets plat.printer back to null before that printer is destroyed.
struct printing_test : order_test {
    std::unique_ptr<printer_port> printer;
    std::string out_path;

    void SetUp() override
    {
        // The base set-up goes first, so that the printer and the customer fields below are laid
        // over its state and not the other way round.
        order_test::SetUp();
        out_path = m.path("printout.txt");
        std::string error;
        // The caller owns what make_printer returns. The destination string selects the kind of
        // printer: a path gives a file, "lp" gives a print job.
        printer.reset(make_printer(out_path, error));
        ASSERT_TRUE(printer);
        plat.printer = printer.get();
        // No shipping name is set here, although a shipping city is. The expected header then
        // reads "Same As Above" beside the billing name and still prints the shipping city line.
        std::strcpy(prog.cust.customer.bill_name, "Ada Customer");
        std::strcpy(prog.cust.customer.bill_addr1, "1 Main St");
        std::strcpy(prog.cust.customer.bill_city, "Springfield");
        std::strcpy(prog.cust.customer.bill_state, "IL");
        std::strcpy(prog.cust.customer.bill_zip, "62701");
        std::strcpy(prog.cust.customer.bill_phone, "217-555-0100");
        std::strcpy(prog.cust.customer.ship_city, "Dover");
        std::strcpy(prog.cust.customer.ship_state, "DE");
        std::strcpy(prog.cust.customer.ship_zip, "19901");
    }
    // n order lines P1.PIC .. Pn.PIC with quantities that differ per column.
    void order_of(int n)
    {
        // The count decides how many lines belong to the order; entries left in the table by an
        // earlier, longer call are not cleared.
        prog.order.selected_count = static_cast<int16_t>(n);
        for (int i = 0; i < n; ++i) {
            order_line& l = prog.order.order_table[i];
            // The table is indexed from 0 but picture numbers start at 1, so entry 0 is P1.PIC.
            l.image_no = static_cast<int16_t>(i + 1);
            std::snprintf(l.file_name, sizeof l.file_name, "P%d.PIC", (i + 1) % 1000);
            // The four columns follow different patterns so that swapped columns show up. For
            // three lines, slides are 1, 2, 3 (total 6), colour 0, 1, 0 (total 1), B&W 2, 0, 0
            // (total 2) and overheads 99, 0, 0 (total 99).
            l.qty_slide = static_cast<int16_t>(1 + i % 3);
            l.qty_color = static_cast<int16_t>(i % 2);
            l.qty_bw = static_cast<int16_t>(i % 5 == 0 ? 2 : 0);
            l.qty_overhead = static_cast<int16_t>(i == 0 ? 99 : 0);
        }
    }
    std::string printed() const { return m.read_file("printout.txt"); }
    void print_order_yes()
    {
        // The answer has to be queued before print_order is called, because the call itself asks
        // the question and reads the key.
        m.key(key::enter);   // "Begin Printing": Yes
        print_order();
    }
};

// The header for the customer from SetUp. Unset fields such as company and second address line
// leave no line at all, while an empty right-hand column is still filled with 40 blanks, so
// trailing blanks count in the comparison.
const std::string minimal_header = "  Bill To:                         Ship To:\n" +
                                   pair_line("Ada Customer", "Same As Above") + pair_line("1 Main St", "") +
                                   pair_line("Springfield, IL  62701", "Dover, DE  19901") +
                                   "       217-555-0100\n\n";

TEST_F(printing_test, order_form_character_for_character)
{
    order_of(3);
    std::strcpy(prog.order.comment1, "Rush, please");
    // An empty comment is not skipped: it prints as a line of three blanks, which the end of the
    // expected text includes before the closing form feed.
    prog.order.comment2[0] = '\0';
    print_order_yes();
    const std::string expect = minimal_header + headings +
                               "           P1.PIC                    1       0       2     99\n"
                               "           P2.PIC                    2       1       0      0\n"
                               "           P3.PIC                    3       0       0      0\n" +
                               rule + "\n        TOTAL                        6       1       2     99\n" +
                               "\n   Rush, please\n" + "   \n\f";
    EXPECT_EQ(printed(), crlf(expect));
    // Positions: the file name ends in column 17, the quantities end in 38, 46, 54 and 61.
    const std::string line = "           P1.PIC                    1       0       2     99";
    // find counts from 0, so adding 1 gives the column. The six characters of the name then run
    // from column 12 to 17.
    EXPECT_EQ(line.find("P1.PIC") + 1, 12u);
    // The match starts at the blank before the digit, hence 2 is added: one for the blank and one
    // for counting from 1.
    EXPECT_EQ(line.find(" 1 ") + 2, 38u);
    // This is the column of the first 9, so the two-digit number ends in column 61.
    EXPECT_EQ(line.rfind("99") + 1, 60u);
    EXPECT_EQ(m.text(20, 23, 14), "Printing Order");
    EXPECT_TRUE(watch.messages.empty());
}

TEST_F(printing_test, header_block_prints_only_fields_that_are_filled)
{
    order_of(1);
    // Each of these fields adds a line or fills a column that is missing from minimal_header. The
    // company line has no shipping partner: "Acme Slides" is 11 characters, padded with 19 blanks
    // to 30, and the line ends there.
    std::strcpy(prog.cust.customer.bill_company, "Acme Slides");
    std::strcpy(prog.cust.customer.ship_addr2, "Suite 9");
    std::strcpy(prog.cust.customer.card_expiry, "12/29");
    std::strcpy(prog.cust.customer.po_number, "PO-77");
    // City, state and zip longer than 30 push the shipping text to the right.
    std::strcpy(prog.cust.customer.bill_city, "Twentycharactercity!");
    // City, state and zip now take 20 + 2 + 2 + 2 + 10 = 36 characters, six more than the column.
    // The shipping text therefore begins in column 45 instead of 39, and is still padded to 40
    // itself.
    std::strcpy(prog.cust.customer.bill_zip, "1234567890");
    print_order_yes();
    const std::string expect = std::string("  Bill To:                         Ship To:\n") +
                               pair_line("Ada Customer", "Same As Above") + "       Acme Slides" +
                               std::string(19, ' ') + "\n" + pair_line("1 Main St", "") + pair_line("", "Suite 9") +
                               "       Twentycharactercity!, IL  1234567890 Dover, DE  19901" + std::string(24, ' ') +
                               "\n" + "       217-555-0100\n\n" + "         Exp: 12/29\n" + "  PO # PO-77\n\n" + headings;
    // Compares just the beginning of the printout, up to the headings; the order lines and totals
    // after it are left to the other tests.
    EXPECT_EQ(printed().substr(0, crlf(expect).size()), crlf(expect));
}

TEST_F(printing_test, fields_of_a_damaged_record_stop_at_their_size)
{
    order_of(1);
    // Filling the whole field leaves no zero byte to stop at, so a printer that relied on one
    // would run on into the neighbouring fields.
    std::memset(prog.cust.customer.bill_name, 'N',
                sizeof prog.cust.customer.bill_name);   // no terminator
    std::memset(prog.cust.customer.bill_company, 'C', sizeof prog.cust.customer.bill_company);
    print_order_yes();
    const std::string p = printed();
    // 31 letters are one more than the column holds, so no padding is added and a single blank
    // separates the two columns. The line end in front and the text behind pin the length exactly.
    EXPECT_NE(p.find("\r\n       " + std::string(31, 'N') + " Same As Above"), std::string::npos);
    EXPECT_NE(p.find("\r\n       " + std::string(31, 'C') + "\r\n"), std::string::npos);
}

TEST_F(printing_test, pages_break_after_lines_40_and_100)
{
    // The page number takes two places, with a blank before a single digit, so page 2 reads "Page-
    // 2".
    auto page_line = [](int page) { return "\f\n" + std::string(59, ' ') + "Page-" + (page < 10 ? " " : "") + std::to_string(page) + "\n\n"; };
    // 40 puts a break right after the last line, 41 carries one line over to page 2, and 100
    // reaches both breaks: 40 lines on the first page and 60 on the second.
    for (int n : {40, 41, 100}) {
        SCOPED_TRACE(n);
        // A job is appended to an existing file, so without this the printout of the previous pass
        // would still stand in front.
        fs::remove(out_path);
        order_of(n);
        prog.order.comment1[0] = prog.order.comment2[0] = '\0';
        int totals[4] = {};
        std::string body;
        for (int i = 0; i < n; ++i) {
            const order_line& l = prog.order.order_table[i];
            char line[80];
            // The widths add up to the end columns: 17, then 17 + 21 = 38, 46, 54 and 61.
            std::snprintf(line, sizeof line, "%17s%21d%8d%8d%7d\n", l.file_name, l.qty_slide, l.qty_color, l.qty_bw,
                          l.qty_overhead);
            body += line;
            totals[0] += l.qty_slide, totals[1] += l.qty_color, totals[2] += l.qty_bw, totals[3] += l.qty_overhead;
            // The break depends on the line number alone, not on whether more lines follow. With
            // 40 lines, page 2 has its headings and then directly the rule and the totals.
            if (i + 1 == 40 || i + 1 == 100) body += page_line(i + 1 == 40 ? 2 : 3) + headings;
        }
        char total_line[80];
        // "        TOTAL" is 13 characters, and 13 + 25 = 38 puts the slide total under the slide
        // quantities.
        std::snprintf(total_line, sizeof total_line, "        TOTAL%25d%8d%8d%7d\n", totals[0], totals[1], totals[2],
                      totals[3]);
        print_order_yes();
        const std::string expect = minimal_header + headings + body + rule + "\n" + total_line + "\n   \n   \n\f";
        EXPECT_EQ(printed(), crlf(expect));
        // Each page break starts a new page; the last form feed ends the job.
        const std::string p = printed();
        // 40 and 41 lines both have one break plus the closing form feed; 100 lines have two
        // breaks plus the closing one. The file of this last pass is kept for the check after the
        // loop.
        EXPECT_EQ(std::count(p.begin(), p.end(), '\f'), n == 40 ? 2 : n == 41 ? 2 : 3);
    }
    // The sums of 100 lines: 1+2+3 repeating, every other colour print, a B&W pair every fifth.
    EXPECT_NE(printed().find("        TOTAL                      199      50      40     99\r\n"), std::string::npos);
}

TEST_F(printing_test, answering_no_prints_nothing)
{
    order_of(2);
    // Each printout asks its own question, so each needs its own answer in the queue.
    m.key('N');
    print_order();
    m.key('N');
    print_image_list();
    // Holds for making the printer too: SetUp has already called make_printer for this path, and
    // that must not create the file.
    EXPECT_FALSE(m.exists("printout.txt"));
}

TEST_F(printing_test, image_list_marks_selected_and_ends_pages_of_60)
{
    // The catalogue is filled from entry 1 up to and including last_index, so 61 pictures are one
    // more than a page holds.
    prog.catalogue.last_index = 61;
    for (int i = 1; i <= 61; ++i) {
        std::snprintf(prog.catalogue.image_table[i].description,
                      sizeof prog.catalogue.image_table[i].description, "Picture %d", i);
        std::strcpy(prog.catalogue.image_table[i].mark, i == 1 || i == 60 || i == 61 ? "DE" : "  ");
    }
    // Has to come after the loop, which writes blanks into this same mark.
    std::strcpy(prog.catalogue.image_table[2].mark, "de");   // only "DE" counts
    m.key(key::enter);
    print_image_list();
    std::string expect;
    for (int i = 1; i <= 61; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%s%3d  Picture %d\n", i == 1 || i == 60 || i == 61 ? " *" : "  ", i, i);
        expect += line;
        // 60 lines and six empty ones make 66, so picture 61 starts the next page by line count,
        // without a form feed.
        if (i == 60) expect += "\n\n\n\n\n\n";
    }
    expect += "        * = Selected Image\n";
    EXPECT_EQ(printed(), crlf(expect));
    // Spells out the first line independently of the format above: two places for the mark, three
    // for the number, two blanks, the description and CR LF, 18 bytes in all.
    EXPECT_EQ(printed().substr(0, 18), " *  1  Picture 1\r\n");
    EXPECT_EQ(printed().find('\f'), std::string::npos);
}

TEST_F(printing_test, jobs_are_appended_to_the_file)
{
    prog.catalogue.last_index = 1;
    std::strcpy(prog.catalogue.image_table[1].description, "Only");
    // Existing text shows that the first job does not truncate the file, and printing twice shows
    // the same for a later one.
    m.write_file("printout.txt", "earlier job\r\n");
    m.key(key::enter);
    print_image_list();
    m.key(key::enter);
    print_image_list();
    const std::string one = crlf("    1  Only\n        * = Selected Image\n");
    EXPECT_EQ(printed(), "earlier job\r\n" + one + one);
}

// Two printouts through `lp` (a stand-in first in PATH that keeps each
// job's arguments): two jobs, each titled for what it is and for whom.
TEST_F(printing_test, each_printout_is_a_job_of_its_own_titled_for_what_it_is)
{
    const std::string bin = m.path("bin");
    fs::create_directories(bin);
    {
        std::ofstream lp(bin + "/lp");
        // The number is taken from the files already in the folder, so jobs are named 0, 1, 2 in
        // order of printing. Reading standard input to its end lets the sending side write its
        // whole text without a broken pipe.
        lp << "#!/bin/sh\nn=$(ls \"$JOBS\" | wc -l)\nprintf '%s\\n' \"$@\" > \"$JOBS/$n\"\n/bin/cat >/dev/null\n";
    }
    // Without execute permission the search through PATH would pass over this script and could
    // start a real lp.
    chmod((bin + "/lp").c_str(), 0755);
    fs::create_directories(m.path("jobs"));
    // Copied into a string because setenv may invalidate the pointer that getenv returned. The old
    // folders stay in PATH behind the new one, since the script itself needs ls and wc.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    setenv("JOBS", m.path("jobs").c_str(), 1);
    std::string error;
    std::unique_ptr<printer_port> lp(make_printer("lp", error));
    plat.printer = lp.get();
    order_of(1);
    prog.catalogue.last_index = 1;

    auto job_args = [&](int n) { return m.read_file("jobs/" + std::to_string(n)); };
    print_order_yes();
    m.key(key::enter);
    print_image_list();
    EXPECT_EQ(job_args(0), "-s\n-t\nslidecast order form - Ada Customer\n");
    EXPECT_EQ(job_args(1), "-s\n-t\nslidecast picture list - Ada Customer\n");
    // No name: the printout's own title; a CP437 name reaches lp as UTF-8.
    for (const auto& [name, title] : {std::pair<const char*, const char*>{"", "slidecast order form"},
                                      {"  ", "slidecast order form"},
                                      {" Zo\x89 M\x81ller ", "slidecast order form - Zo\u00eb M\u00fcller"}}) {
        // A name of nothing but blanks counts as no name, and blanks around a name are dropped. In
        // CP437 the bytes 0x89 and 0x81 are e and u with diaeresis, each of which becomes two
        // bytes in UTF-8.
        std::strcpy(prog.cust.customer.bill_name, name);
        print_order_yes();
    }
    // Numbering goes on from the two jobs above, so the three names of the loop are jobs 2, 3 and
    // 4.
    EXPECT_EQ(job_args(2), "-s\n-t\nslidecast order form\n");
    EXPECT_EQ(job_args(3), "-s\n-t\nslidecast order form\n");
    EXPECT_EQ(job_args(4), "-s\n-t\nslidecast order form - Zo\u00eb M\u00fcller\n");
    EXPECT_TRUE(lp->failures.empty());
    // The environment belongs to the whole process, so later tests would otherwise go on finding
    // the script in place of lp.
    setenv("PATH", old_path.c_str(), 1);
    unsetenv("JOBS");
    plat.printer = nullptr;
}

TEST_F(printing_test, printer_failing_during_the_job_is_reported)
{
    order_of(3);
    failing_printer bad;
    plat.printer = &bad;
    bad.writes_left = 5;
    print_order_yes();
    // Five writes succeed and the sixth is refused. The job is then cancelled and not ended, which
    // the next two counts confirm.
    EXPECT_EQ(bad.writes, 6);   // nothing more after the failed write
    EXPECT_EQ(bad.ends, 0);
    EXPECT_EQ(bad.cancels, 1);
    EXPECT_EQ(watch.messages, std::vector<std::string>{"Printer Error - Printout Not Complete"});
    EXPECT_EQ(bad.failures,
              std::vector<std::string>{"the order form was not printed: the printout could not be written whole"});

    watch.messages.clear();
    // A fresh value resets the counters and empties the inherited failures list, while
    // plat.printer keeps pointing at the same object.
    bad = failing_printer{};
    // Here the writes succeed and the trouble appears when the job is closed, so a printout may
    // not count as complete before end_job has returned true.
    bad.end_ok = false;
    prog.catalogue.last_index = 2;
    m.key(key::enter);
    print_image_list();
    EXPECT_EQ(bad.ends, 1);
    EXPECT_EQ(watch.messages, std::vector<std::string>{"Printer Error - Printout Not Complete"});

    // A file printer whose folder went away after the readiness test.
    plat.printer = printer.get();
    fs::remove_all(m.path("gone"));
    std::string error;
    // The folder does not exist yet, and a printer is still returned: the destination is examined
    // when readiness is asked for, not when the printer is made.
    std::unique_ptr<printer_port> gone(make_printer(m.path("gone/out.txt"), error));
    fs::create_directories(m.path("gone"));
    plat.printer = gone.get();
    // Passes because the folder exists at this moment. It is removed again before printing, so the
    // failure happens inside the job and not at the readiness test.
    EXPECT_TRUE(printer_ready(printout::picture_list));
    fs::remove_all(m.path("gone"));
    watch.messages.clear();
    m.key(key::enter);
    print_image_list();
    EXPECT_EQ(watch.messages,
              (std::vector<std::string>{"Printer Error - Printout Not Complete", "No such file or directory"}));
    // The user sees the message and the system's reason on screen, while the failures list holds
    // one sentence that also names the printout.
    EXPECT_EQ(gone->failures, std::vector<std::string>{"the picture list was not printed: the printer did not take "
                                                       "the job: No such file or directory"});
    plat.printer = nullptr;
}

TEST_F(printing_test, printer_ready_follows_the_destination_and_notes_each_refusal)
{
    EXPECT_TRUE(printer_ready(printout::order_form));   // a new file in a folder that can be written
    EXPECT_TRUE(printer->failures.empty());
    std::string error;
    std::unique_ptr<printer_port> nowhere(make_printer(m.path("no/such/folder/out.txt"), error));
    // This printer is refused twice, once for each kind of printout. Both refusals must be noted
    // in order, each naming its printout, and the reason names the absent folder without the file
    // name.
    plat.printer = nowhere.get();
    EXPECT_FALSE(printer_ready(printout::order_form));
    EXPECT_FALSE(printer_ready(printout::picture_list));
    const std::string why = "the printer was not ready: no folder " + m.path("no/such/folder");
    EXPECT_EQ(nowhere->failures, (std::vector<std::string>{"the order form was not printed: " + why,
                                                            "the picture list was not printed: " + why}));
    // The destination is itself an existing folder, so no file can be written under that name.
    std::unique_ptr<printer_port> folder(make_printer(m.dir, error));
    plat.printer = folder.get();
    EXPECT_FALSE(printer_ready(printout::order_form));
    plat.printer = nullptr;
    // Having no printer at all is an ordinary "not ready" and must not be dereferenced.
    EXPECT_FALSE(printer_ready(printout::order_form));
}

// A printer that is never ready, for a reason a test sets.
struct refusing_printer : printer_port {
    std::string reason;
    bool ready() override { return false; }
    bool write(const char*, size_t) override { return false; }
    bool end_job() override { return false; }
    std::string why() const override { return reason; }
};

TEST_F(printing_test, printer_error_is_followed_by_its_reason_in_messages_that_fit_the_row)
{
    // The first piece ends after "Invalid" at 54 characters; adding a blank and "destination"
    // would make 66, more than the 58 that fit.
    const std::string lpstat = "lpstat -a NOPE failed (exit status 1): lpstat: Invalid destination name in list \"NOPE\".";
    const std::string word58(58, 'x');
    const struct {
        std::string reason;
        std::vector<std::string> after;   // the messages after "Printer Error"
    } cases[] = {
        {"", {}},
        {"a FIFO that nobody is reading", {"a FIFO that nobody is reading"}},
        {word58, {word58}},
        // Cut at the last blank that fits the 58 cells from column 22.
        {lpstat, {"lpstat -a NOPE failed (exit status 1): lpstat: Invalid", "destination name in list \"NOPE\"."}},
        // A word longer than the row is cut where the row ends.
        {word58 + "yz tail", {word58, "yz tail"}},
        // At most three messages; the third says that more was left out.
        {std::string(58, 'a') + " " + std::string(58, 'b') + " " + std::string(58, 'c') + " more",
         {std::string(58, 'a'), std::string(58, 'b'), std::string(55, 'c') + "..."}},
    };
    // A single printer serves all cases; the loop changes its reason and clears the watch, so
    // messages of one case cannot satisfy the next.
    refusing_printer refusing;
    plat.printer = &refusing;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        refusing.reason = c.reason;
        watch.clear();
        EXPECT_FALSE(printer_ready(printout::picture_list));
        show_printer_error();
        // The fixed message comes first in each case and is the only one when the reason is empty.
        // Its blanks are part of the text compared.
        std::vector<std::string> expect = {"      Printer Error      "};
        expect.insert(expect.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(watch.alert_texts(), expect);
        EXPECT_EQ(m.text(22, 21, 58), std::string(58, ' '));   // each blanked after its 2 s
    }
    plat.printer = nullptr;
}

// F8 through the main loop: no ready printer, no printout.
struct print_key_test : program_test {};

TEST_F(print_key_test, f8_without_a_ready_printer_shows_printer_error)
{
    screen_watch watch;
    plat.screen = &watch;
    // Gives the main loop two pictures to work with before F8 is pressed.
    make_picture_folder(m, "", numbered_pictures(2));
    std::string error;
    std::unique_ptr<printer_port> nowhere(make_printer(m.path("missing/out.txt"), error));
    // The two ways of having no usable printer: none installed, and one whose folder does not
    // exist. Both must lead to the same message, followed by a different reason.
    for (printer_port* p : {static_cast<printer_port*>(nullptr), nowhere.get()}) {
        plat.printer = p;
        watch.messages.clear();
        // run works on shared state, so keys left over from the first pass and the program's own
        // data are cleared before the second.
        m.keys.queue.clear();
        reset_program_state();
        m.key(key::enter);
        m.key(key::f8);
        EXPECT_EQ(run(""), -1);
        const auto error = std::find(watch.messages.begin(), watch.messages.end(), "      Printer Error");
        // Stops the test here if the message is absent, because the following lines step past this
        // position and read what is there.
        ASSERT_NE(error, watch.messages.end());
        // Then why, on the same row.
        ASSERT_NE(error + 1, watch.messages.end());
        const std::string why = p ? "no folder " + m.path("missing") : "no printer";
        EXPECT_EQ(*(error + 1), why.substr(0, 58));
    }
    plat.printer = nullptr;
}

}  // namespace
