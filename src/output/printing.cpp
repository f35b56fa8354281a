#include "output/printing.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/terminal/cp437.h"
#include "records/cust_rec.h"
#include "records/image_table.h"
#include "records/order_table.h"
#include "records/program_state.h"
#include "ui/prompts.h"
#include "ui/video.h"

namespace {

// One printout on its way to the printer. Lines are formatted as on a text
// stream: every "\n" reaches the printer as CR LF. After the first failed
// write nothing more is sent.
struct print_job {
    bool ok = true;
};

void put_text(print_job& job, const char* text)
{
    printer_port* p = plat.printer;
    if (!job.ok || !p) {
        job.ok = false;
        return;
    }
    const char* start = text;
    for (const char* c = text;; ++c) {
        if (*c != '\n' && *c != '\0') continue;
        if (c > start && !p->write(start, static_cast<size_t>(c - start))) job.ok = false;
        if (*c == '\0' || !job.ok) break;
        if (!p->write("\r\n", 2)) {
            job.ok = false;
            break;
        }
        start = c + 1;
    }
}

__attribute__((format(printf, 2, 3))) void pr(print_job& job, const char* fmt, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    put_text(job, line);
}

const char* printout_name(printout which)
{
    return which == printout::order_form ? "order form" : "picture list";
}

// Notes a printout that did not print, with the printer's reason.
void note_failure(printout which, const char* what)
{
    printer_port* p = plat.printer;
    if (!p) return;
    const std::string why = p->why();
    p->failures.push_back(std::string("the ") + printout_name(which) + " was not printed: " + what +
                          (why.empty() ? "" : ": " + why));
}

// The job's title: "slidecast order form" or "slidecast picture list",
// then the customer's name when there is one. The name is CP437 text, the
// title goes out as UTF-8.
std::string job_title(printout which)
{
    std::string title = std::string("slidecast ") + printout_name(which);
    const char* name = prog.cust.customer.bill_name;
    size_t n = strnlen(name, sizeof prog.cust.customer.bill_name);
    while (n > 0 && name[n - 1] == ' ') --n;
    size_t start = 0;
    while (start < n && name[start] == ' ') ++start;
    if (start == n) return title;
    title += " - ";
    title += cp437_utf8(name + start, n - start);
    return title;
}

// The printer's reason on the status row, after its "Printer Error": cut
// at blanks into messages that fit the row, at most three (the whole
// reason is told on standard error at the end).
void show_reason()
{
    constexpr size_t width = msg_width;
    constexpr int most = 3;
    std::string rest = plat.printer ? plat.printer->why() : "no printer";
    for (int part = 1; part <= most && !rest.empty(); ++part) {
        std::string piece;
        if (rest.size() <= width) {
            piece.swap(rest);
        } else {
            const size_t room = part < most ? width : width - 3;   // the last may end in "..."
            size_t cut = rest.rfind(' ', room);
            if (cut == std::string::npos || cut == 0) cut = room;
            piece = rest.substr(0, cut);
            const size_t next = rest.find_first_not_of(' ', cut);
            rest = next == std::string::npos ? "" : rest.substr(next);
            if (part == most && !rest.empty()) piece += "...";
        }
        show_msg(msg_row::status, piece.c_str());
    }
}

void start(printout which)
{
    if (plat.printer) plat.printer->begin_job(job_title(which));
}

// Sends the job, or drops it after a failure; tells the user when it did
// not reach the printer whole.
void finish(print_job& job, printout which)
{
    if (job.ok && plat.printer && plat.printer->end_job()) return;
    if (plat.printer && !job.ok) plat.printer->cancel_job();
    note_failure(which, job.ok ? "the printer did not take the job" : "the printout could not be written whole");
    show_msg(msg_row::status, "Printer Error - Printout Not Complete");
    show_reason();
}

// A text field of a record, bounded by its size even without a terminator.
template <size_t N>
struct field_text {
    char s[N + 1];
    explicit field_text(const char (&f)[N])
    {
        const size_t n = strnlen(f, N);
        std::memcpy(s, f, n);
        s[n] = '\0';
    }
};
bool empty(const char* f) { return f[0] == '\0'; }

template <size_t N>
field_text<N> field(const char (&f)[N])
{
    return field_text<N>(f);
}

const char rule[] = "________________________________________________________________";
static_assert(sizeof rule == 65);

void heading_block(print_job& job)
{
    pr(job, "%s\n", rule);
    pr(job, "     Image File                   Slide   Color    B&W    Over\n");
    pr(job, "                                          Print   Print   Head\n");
    pr(job, "%s\n\n", rule);
}

void customer_block(print_job& job)
{
    const cust_rec& c = prog.cust.customer;
    pr(job, "  Bill To: %32s\n", "Ship To:");
    pr(job, "       %-30s %-40s\n", field(c.bill_name).s, field(c.ship_name).s);
    if (!empty(c.bill_company)) pr(job, "       %-30s\n", field(c.bill_company).s);
    pr(job, "       %-30s %-40s\n", field(c.bill_addr1).s, field(c.ship_addr1).s);
    if (!empty(c.bill_addr2) || !empty(c.ship_addr2))
        pr(job, "       %-30s %-40s\n", field(c.bill_addr2).s, field(c.ship_addr2).s);
    char bill_city[48], ship_city[48];
    std::snprintf(bill_city, sizeof bill_city, "%s, %s  %s", field(c.bill_city).s, field(c.bill_state).s,
                  field(c.bill_zip).s);
    std::snprintf(ship_city, sizeof ship_city, "%s, %s  %s", field(c.ship_city).s, field(c.ship_state).s,
                  field(c.ship_zip).s);
    pr(job, "       %-30s %-40s\n", bill_city, ship_city);
    pr(job, "       %s\n\n", field(c.bill_phone).s);
    if (!empty(c.card_number) || !empty(c.card_expiry))
        pr(job, "       %s  Exp: %s\n", field(c.card_number).s, field(c.card_expiry).s);
    if (!empty(c.po_number)) pr(job, "  PO # %s\n\n", field(c.po_number).s);
}

}  // namespace

bool printer_ready(printout which)
{
    if (!plat.printer) return false;
    if (plat.printer->ready()) return true;
    note_failure(which, "the printer was not ready");
    return false;
}

void show_printer_error()
{
    show_msg(msg_row::status, "      Printer Error      ");
    show_reason();
}

void print_order()
{
    scr_print(0, 22, text_attr::white, 80, " ");
    scr_print(0, 23, text_attr::white, 80, " ");
    if (!ask_yes_no("Begin Printing", 23)) return;
    status_line("Printing Order");

    start(printout::order_form);
    print_job job;
    customer_block(job);
    heading_block(job);

    int slides = 0, colour = 0, bw = 0, overhead = 0, page = 1;
    const int n = order_line_count();
    for (int i = 0; i < n && job.ok; ++i) {
        const order_line& l = prog.order.order_table[i];
        pr(job, "     %12s                  %3d     %3d     %3d    %3d\n", field(l.file_name).s, l.qty_slide,
           l.qty_color, l.qty_bw, l.qty_overhead);
        slides += l.qty_slide;
        colour += l.qty_color;
        bw += l.qty_bw;
        overhead += l.qty_overhead;
        // 40 lines on the first page, 60 on every later one.
        if ((i + 21) % 60 == 0) {
            ++page;
            pr(job, "\f");
            pr(job, "\n%64s%2d\n\n", "Page-", page);
            heading_block(job);
        }
    }
    pr(job, "%s", rule);
    pr(job, "\n        TOTAL                      %3d     %3d     %3d    %3d\n", slides, colour, bw, overhead);
    pr(job, "\n   %s\n", field(prog.order.comment1).s);
    pr(job, "   %s\n\f", field(prog.order.comment2).s);
    finish(job, printout::order_form);
}

void print_image_list()
{
    if (!ask_yes_no("Begin Printing", 21)) return;

    start(printout::picture_list);
    print_job job;
    const int last = prog.catalogue.last_index < 0              ? 0
                     : prog.catalogue.last_index > max_pictures ? max_pictures
                                                                : prog.catalogue.last_index;
    for (int i = 1; i <= last && job.ok; ++i) {
        pr(job, "%2s%3d  %s\n", is_selected(i) ? "*" : "", i,
           field(prog.catalogue.image_table[i].description).s);
        // 66-line pages: 60 entries and 6 empty lines.
        if (i % 60 == 0) pr(job, "\n\n\n\n\n\n");
    }
    pr(job, "%s\n", "        * = Selected Image");
    finish(job, printout::picture_list);
}
