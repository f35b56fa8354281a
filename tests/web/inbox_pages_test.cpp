// The inbox's pages from data: everything that came from outside shows as
// text, the list filters, searches and pages, and one order shows what the
// bureau needs to produce it.
#include "web/inbox_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// This is a plain, case-sensitive substring search over the whole page, so a negative check means
// the text occurs nowhere on the page, not just in one cell.
bool has(const std::string& page, const std::string& part) { return page.find(part) != std::string::npos; }

// The folder suffix and the reason follow from complete, so the name and the flag agree unless a
// test changes one of them afterwards. Quantities other than slides and overheads keep their
// default, which the list test expects to show as 0.
inbox_summary row(unsigned number, const std::string& customer, bool complete = true, bool done = false)
{
    inbox_summary s;
    s.number = number;
    s.folder = "ORDER-" + std::to_string(number) + (complete ? "" : "-INCOMPLETE");
    s.readable = true;
    s.complete = complete;
    s.reason = complete ? "" : "the caller ended the call";
    s.done = done;
    s.received = "2026-12-22T09:20:01Z";
    s.customer = customer;
    s.pictures = 2;
    s.qty[qty_slide] = 3;
    s.qty[qty_overhead] = 1;
    s.bytes = 1234567;
    return s;
}

// Each summary is copied into its own shared object, so a test may go on using or changing its
// vector without affecting the rows already handed to the page.
inbox_rows shared(const std::vector<inbox_summary>& rows)
{
    inbox_rows out;
    for (const inbox_summary& r : rows) out.push_back(std::make_shared<const inbox_summary>(r));
    return out;
}

// The markup a hostile text could make: none of these may appear unescaped.
const char* hostile[] = {"<script>alert(1)</script>", "\"><img src=x onerror=alert(1)>", "'><svg onload=alert(1)>",
                         "</textarea><script>", "&lt;already&gt;"};

}  // namespace

TEST(inbox_pages, escaping_leaves_only_text)
{
    EXPECT_EQ(html_escape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
    // These are é in two bytes and a left arrow in three; well-formed sequences must pass through
    // whole rather than be judged byte by byte.
    EXPECT_EQ(html_escape("caf\xC3\xA9 \xE2\x86\x90"), "caf\xC3\xA9 \xE2\x86\x90");   // UTF-8 as it is
    // Bytes that are not UTF-8, overlong forms, surrogates, controls: U+FFFD each.
    EXPECT_EQ(html_escape("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // C0 BC is the overlong form of "<" (3C). Each of its two bytes becomes one U+FFFD, so a
    // lenient decoder further on has no "<" to find.
    EXPECT_EQ(html_escape("\xC0\xBC"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // ED A0 80 would decode to the surrogate U+D800, which UTF-8 does not allow; its three bytes
    // give three replacements.
    EXPECT_EQ(html_escape("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    // This is the arrow from above without its last byte. The text ends inside the sequence, and
    // both bytes left are replaced one by one.
    EXPECT_EQ(html_escape("\xE2\x86"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // The explicit length 8 keeps the NUL in the string, which would otherwise end after "a". The
    // expected literal is split before "b" because a hex escape would take that letter as a
    // further digit.
    EXPECT_EQ(html_escape(std::string("a\0b\x1B[2J\x7F", 8)), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD[2J\xEF\xBF\xBD");
    // The slash must become %2F, or one name would turn into several path segments. Dots stay as
    // they are, so coding alone does not change a name made of dots.
    EXPECT_EQ(url_segment("A b/..%?#&\"<"), "A%20b%2F..%25%3F%23%26%22%3C");
}

TEST(inbox_pages, hostile_texts_show_as_text_on_both_pages)
{
    for (const char* h : hostile) {
        inbox_summary s = row(100001, h);
        s.company = h;
        // Set after row() has built the folder name, so the folder has no INCOMPLETE suffix. An
        // incomplete order shows its reason, which brings that text onto the page as well.
        s.complete = false;
        s.reason = h;
        // Two lines, so that the text stands on both sides of the line break that the page turns
        // into markup.
        s.ship_to = std::string(h) + "\n" + h;
        s.comments = {h, h};
        list_query q;
        // The search is set directly and not through parse_list_query, so it reaches the page
        // untrimmed and uncut. It equals the customer, so the row still matches and is shown.
        q.search = h;
        // The stamp is the hostile text too, since it is written into an attribute of the page.
        const std::string list = list_page(shared({s}), q, h);
        inbox_order o;
        o.summary = s;
        o.caller = h;
        o.has_customer = true;
        o.bill = {h, h, h, h, h, h, h, h};
        o.ship = o.bill;
        o.po_number = o.card_number = o.card_expiry = h;
        o.lines.push_back({1, h, h, {1, 2, 3, 4}});
        o.notes = {h};
        inbox_file f;
        f.stored_as = h;
        f.sent = h;
        f.description = h;
        // The same file goes in twice, first as a TGA picture and then as a plain file, because
        // the page shows the two kinds differently. push_back copies, so clearing the flags
        // afterwards leaves the first one alone.
        f.on_disk = f.picture = f.tga = true;
        o.files.push_back(f);
        f.picture = f.tga = false;
        o.files.push_back(f);
        const std::string order = order_page(o, h);
        for (const std::string& page : {list, order}) {
            // This holds for the already escaped text as well: its "&" must be escaped again to
            // "&amp;lt;", or the reader would see "<already>" instead of what was sent.
            EXPECT_FALSE(has(page, h)) << h;
            // The inbox's own script tag has a src attribute, so it does not contain this exact
            // string and cannot upset the check.
            EXPECT_FALSE(has(page, "<script>")) << h;
            EXPECT_FALSE(has(page, "<img src=x")) << h;
            EXPECT_FALSE(has(page, "<svg")) << h;
        }
        // The checks above would also pass if the page dropped the text altogether; this one makes
        // sure that it is shown.
        EXPECT_TRUE(has(order, html_escape(h))) << h;
        // The name in a link is a path segment of its own.
        EXPECT_TRUE(has(order, "/files/" + url_segment(h) + "\"")) << order;
    }
    // Only the one script of the inbox, from its own address.
    inbox_order o;
    o.summary = row(1, "x");
    for (const std::string& page : {list_page(shared({row(1, "x")}), list_query{}, "s"), order_page(o, "t")}) {
        // First and last occurrence being the same means at most one script tag. With none, both
        // would be npos and still equal, so the next check is needed to prove that there is one.
        EXPECT_EQ(page.find("<script"), page.rfind("<script"));
        EXPECT_TRUE(has(page, "<script src=\"/inbox.js\"></script>"));
    }
}

TEST(inbox_pages, the_list_shows_each_order_newest_first_with_its_sums)
{
    // readable is left at its default, which is what makes the page show this row as unreadable.
    inbox_summary unreadable;
    unreadable.number = 100004;
    unreadable.folder = "ORDER-100004";
    unreadable.complete = true;   // as its name says
    // By status these are open (100004 and 100001), done (100003) and incomplete (100002), which
    // adds up to 4. The unreadable 100004 is counted a second time in the unreadable figure, so
    // that figure is not part of the sum.
    std::vector<inbox_summary> rows = {unreadable, row(100003, "Ann Lee", true, true), row(100002, "Bo", false),
                                       row(100001, "Cy")};
    rows[1].company = "Acme Slides";
    rows[3].ship_to = "Di Ship\n2 Side St\nShelby, OH  44875";
    rows[3].comments = {"Rush, please", "Matte & glossy"};
    const std::string page = list_page(shared(rows), list_query{}, "abc123");
    EXPECT_TRUE(has(page, "data-stamp=\"abc123\""));
    // The incomplete one is not open; each count links to its rows.
    EXPECT_TRUE(has(page, "4 orders: <a href=\"/?status=open\">2 open</a>, <a href=\"/?status=incomplete\">1 "
                          "incomplete</a>, <a href=\"/?status=done\">1 done</a>; <a href=\"/?status=unreadable\">1 "
                          "unreadable</a>"));
    // With nothing unreadable the count and its link are left out instead of showing 0.
    EXPECT_FALSE(has(list_page(shared({row(1, "x")}), list_query{}, "s"), "unreadable</a>"));
    EXPECT_TRUE(has(page, "<td data-l=\"Ship to\"><div class=addr>Di Ship<br>2 Side St<br>Shelby, OH  44875</div>"));
    EXPECT_TRUE(has(page, "<td data-l=Comments><div class=said>Rush, please<br>Matte &amp; glossy</div></tr>"));
    const size_t a = page.find("id=\"ORDER-100004\""), b = page.find("id=\"ORDER-100003\""),
                 c = page.find("id=\"ORDER-100002-INCOMPLETE\""), d = page.find("id=\"ORDER-100001\"");
    // npos is the largest size_t, so once d is known to be found, the chain a < b < c < d below
    // also proves that the other three were found.
    ASSERT_NE(d, std::string::npos);
    EXPECT_TRUE(a < b && b < c && c < d);
    EXPECT_TRUE(has(page, "<a href=\"/orders/ORDER-100003\">100003</a>"));
    EXPECT_TRUE(has(page, "<span class=\"st st-done\">done</span>"));
    EXPECT_TRUE(has(page, "<span class=\"st st-incomplete\">incomplete</span> <span class=why>the caller ended the call</span>"));
    EXPECT_TRUE(has(page, "<span class=\"st st-unreadable\">unreadable</span>"));
    EXPECT_TRUE(has(page, "Ann Lee<br><span class=muted>Acme Slides</span>"));
    EXPECT_TRUE(has(page, "<time datetime=\"2026-12-22T09:20:01Z\">2026-12-22 09:20 UTC</time>"));
    // The cells are checked as one string so that their order is fixed too: a swap of two
    // quantities would fail here even if each number were somewhere on the page.
    EXPECT_TRUE(has(page, "<td class=n data-l=Pictures>2<td class=n data-l=\"Slides\">3<td class=n data-l=\"Colour prints\">0"
                          "<td class=n data-l=\"B&amp;W prints\">0<td class=n data-l=\"Overheads\">1"
                          "<td class=n data-l=Bytes>1,234,567"));
    EXPECT_TRUE(has(list_page({}, list_query{}, "s"), "No orders in the spool yet."));
    // While the spool is first read, the list says what it lacks.
    const std::string reading = list_page({}, list_query{}, "s", 1234);
    EXPECT_TRUE(has(reading, "Still reading the spool: 1,234 orders are not listed yet."));
    // An empty list during the first reading says nothing about the spool, so the page must not
    // claim that there are no orders.
    EXPECT_FALSE(has(reading, "No orders"));
    // This page was made without the fourth argument, whose default means that nothing is left to
    // read.
    EXPECT_FALSE(has(page, "Still reading"));
}

TEST(inbox_pages, the_list_filters_by_status_and_searches_by_customer)
{
    std::vector<inbox_summary> rows = {row(100004, "Dee"), row(100003, "Ann Lee", true, true),
                                       row(100002, "Bo Leeds", false), row(100001, "Cy")};
    rows[3].company = "LEE & Co";
    // Unreadable: one its name says is complete, one incomplete.
    for (const char* folder : {"ORDER-100000", "ORDER-99999-INCOMPLETE"}) {
        rows.push_back(inbox_summary{});
        rows.back().folder = folder;
        // Index 11 is the last digit of "ORDER-100000" but the dash after the number in
        // "ORDER-99999-INCOMPLETE", which tells the two folders apart.
        rows.back().number = folder[11] == '0' ? 100000 : 99999;
        rows.back().complete = rows.back().number == 100000;
    }
    // The row 100000 separates "open" from "complete": it is not done and its name says complete,
    // so it is open, but being unreadable it does not count as complete. An unknown status falls
    // back to all, and the search loses its outer spaces.
    const struct {
        const char* status;
        const char* search;
        std::vector<unsigned> shown;
    } cases[] = {
        {"all", "", {100004, 100003, 100002, 100001, 100000, 99999}},
        {"open", "", {100004, 100001, 100000}},   // confirmed, not done
        {"complete", "", {100004, 100001}},
        {"incomplete", "", {100002, 99999}},      // not confirmed, not done
        {"done", "", {100003}},
        {"unreadable", "", {100000, 99999}},
        {"nonsense", "", {100004, 100003, 100002, 100001, 100000, 99999}},
        {"all", "lee", {100003, 100002, 100001}},   // customer or company, any case
        {"open", " LEE ", {100001}},
        {"all", "10000", {100004, 100003, 100002, 100001, 100000}},   // the number's start
        {"all", "100002", {100002}},
        {"all", "nobody", {}},
    };
    for (const auto& c : cases) {
        const list_query q = parse_list_query(c.status, c.search, "");
        std::vector<unsigned> shown, on_page;
        const std::string page = list_page(shared(rows), q, "s");
        // The filter function and the finished page are held against the same expected list, so
        // the page cannot filter by rules of its own without failing. Both lists are gathered in
        // the order of rows, which is newest first.
        for (const inbox_summary& r : rows) {
            if (row_matches(r, q)) shown.push_back(r.number);
            // The closing quote belongs to the search; without it "ORDER-100002" would also be
            // found in the id of an incomplete folder.
            if (has(page, "id=\"" + r.folder + "\"")) on_page.push_back(r.number);
        }
        EXPECT_EQ(shown, c.shown) << c.status << " " << c.search;
        EXPECT_EQ(on_page, c.shown) << c.status << " " << c.search;
    }
    // Only 100001 is shown here, yet the counts cover all six rows: open 100004, 100001 and
    // 100000, incomplete 100002 and 99999, done 100003. The two unreadable ones are already among
    // these.
    const std::string page = list_page(shared(rows), parse_list_query("open", "lee", ""), "s");
    EXPECT_TRUE(has(page, "6 orders: <a href=\"/?status=open\">3 open</a>, <a href=\"/?status=incomplete\">2 "
                          "incomplete</a>, <a href=\"/?status=done\">1 done</a>; <a href=\"/?status=unreadable\">2 "
                          "unreadable</a>"));   // of the spool, whatever is shown
    EXPECT_TRUE(has(page, "<option selected>open</option>"));
    // An unreadable one among the incomplete says why it is there.
    EXPECT_TRUE(has(list_page(shared(rows), parse_list_query("incomplete", "", ""), "s"),
                    "<span class=\"st st-unreadable\">unreadable</span> <span class=why>not confirmed</span>"));
    EXPECT_TRUE(has(page, "value=\"lee\""));
    // Ann Lee matches the search but is done, so status and search must both hold for a row to be
    // shown.
    EXPECT_FALSE(has(page, "id=\"ORDER-100003\""));
    // This wording differs from that for an empty spool, so a filter that finds nothing does not
    // look like a lack of orders.
    EXPECT_TRUE(has(list_page(shared(rows), parse_list_query("all", "nobody", ""), "s"), "No order matches."));
}

TEST(inbox_pages, queries_are_bounded)
{
    // The page number has 11 digits, more than 32 bits can hold. It must fall back to page 1
    // rather than wrap round to some other page.
    const list_query q = parse_list_query("all", std::string(5000, 'x'), "99999999999");
    EXPECT_EQ(q.search.size(), list_search_max);
    EXPECT_EQ(q.page, 1u);
    // A search cut inside a UTF-8 sequence drops the piece.
    const list_query u = parse_list_query("all", std::string(99, 'x') + "\xC3\xA9", "");
    // The input is 101 bytes, 99 letters and a two-byte é. The cut falls between the two bytes of
    // é, and the half left over goes too, so the result is one byte shorter than the cut.
    EXPECT_EQ(u.search, std::string(99, 'x'));
    EXPECT_EQ(parse_list_query("all", "", "-1").page, 1u);
    EXPECT_EQ(parse_list_query("all", "", "3").page, 3u);
}

TEST(inbox_pages, a_long_list_comes_in_pages)
{
    // 250 orders from 100250 down to 100001 at 100 a page: the first page ends at 100151, the
    // second at 100051, and the third holds the last 50.
    std::vector<inbox_summary> all;
    for (unsigned n = 100250; n > 100000; --n) all.push_back(row(n, "C"));
    const inbox_rows rows = shared(all);
    const std::string first = list_page(rows, parse_list_query("all", "", ""), "s");
    EXPECT_TRUE(has(first, "id=\"ORDER-100250\""));
    EXPECT_TRUE(has(first, "id=\"ORDER-100151\""));
    EXPECT_FALSE(has(first, "id=\"ORDER-100150\""));
    EXPECT_TRUE(has(first, "Page 1 of 3"));
    // The link carries the status along so that the filter survives paging, and its "&" is escaped
    // as in any attribute. An empty search is not added.
    EXPECT_TRUE(has(first, "<a href=\"/?status=all&amp;page=2\">Older</a>"));
    const std::string last = list_page(rows, parse_list_query("all", "", "3"), "s");
    EXPECT_TRUE(has(last, "id=\"ORDER-100001\""));
    EXPECT_TRUE(has(last, "<a href=\"/?status=all&amp;page=2\">Newer</a>"));
    // The last page has nothing older to lead to, so the link is left out and not merely disabled.
    EXPECT_FALSE(has(last, "Older"));
    // Past the last page: the first.
    EXPECT_TRUE(has(list_page(rows, parse_list_query("all", "", "9"), "s"), "Page 1 of 3"));
}

TEST(inbox_pages, one_order_shows_what_to_produce_and_how_to_mark_it)
{
    inbox_order o;
    o.summary = row(100007, "Ann Lee");
    // With this the sums of the summary are 3, 5, 0 and 1, the same as the quantities of the
    // single line below, so the order is consistent in itself.
    o.summary.qty[qty_color] = 5;
    o.caller = "pseudo-terminal /dev/pts/3";
    o.has_customer = true;
    // The values stand in the order name, company, two address lines, city, state, zip and phone.
    // The empty ones here and in ship test that a missing part leaves no blank line.
    o.bill = {"Ann Lee", "Acme Slides", "1 Main St", "", "Springfield", "IL", "62701", "555-0100"};
    o.ship = {"Bo Ship", "", "2 Side St", "Unit 4", "Shelby", "OH", "44875", ""};
    o.card_number = "4111111111111111";
    o.card_expiry = "12/27";
    o.lines.push_back({1, "TITLE.TGA", "Title slide", {3, 5, 0, 1}});
    o.summary.comments = {"Rush, please"};
    // The values are the stored name, the name sent, description and bytes, then four flags: on
    // disk, picture, partial, TGA. The four files cover a whole picture, a broken-off one under
    // another name, one missing from the folder, and a file that is not a picture.
    inbox_file pic{"TITLE.TGA", "TITLE.TGA", "Title slide", 9000, true, true, false, true};
    inbox_file pic2{"CHART-2.PIC", "chart.pic", "", 500, true, true, true, false};
    inbox_file gone{"LOST.PIC", "LOST.PIC", "", 10, false, true, false, false};
    inbox_file dat{"order.dat", "BILLINGS.DAT", "", 526, true, false, false, false};
    o.files = {pic, pic2, gone, dat};
    const std::string page = order_page(o, "tok123");
    EXPECT_TRUE(has(page, "<h1>Order 100007</h1>"));
    EXPECT_TRUE(has(page, "<nav><a href=\"/\">Inbox</a></nav>"));
    EXPECT_TRUE(has(page, "<p class=confirmation>Confirmation number <b>100007</b></p>"));
    // The print button is the script's to show.
    EXPECT_TRUE(has(page, "<button id=print type=button class=quiet hidden>Print job ticket</button>"));
    // Without the script the time reads as UTC.
    EXPECT_TRUE(has(page, "Received <time datetime=\"2026-12-22T09:20:01Z\">2026-12-22 09:20 UTC</time> from "));
    EXPECT_TRUE(has(page, "Ann Lee<br>Acme Slides<br>1 Main St<br>Springfield, IL  62701<br>555-0100<br>"));
    EXPECT_TRUE(has(page, "Bo Ship<br>2 Side St<br>Unit 4<br>Shelby, OH  44875<br>"));
    EXPECT_TRUE(has(page, "Card ending 1111, expires 12/27"));
    // The full number must not be anywhere in the page, hidden fields and attributes included; the
    // last four digits are all that is shown.
    EXPECT_FALSE(has(page, "4111111111111111"));
    EXPECT_TRUE(has(page, "<tr><td class=n>1<td>TITLE.TGA<td>Title slide<td class=n>3<td class=n>5<td class=n>0"
                          "<td class=n>1</tr>"));
    EXPECT_TRUE(has(page, "<th colspan=3>Total<th class=n>3<th class=n>5<th class=n>0<th class=n>1</tr>"));
    EXPECT_TRUE(has(page, "<p class=comment>Rush, please</p>"));
    EXPECT_TRUE(has(page, "<img loading=lazy src=\"/orders/ORDER-100007/thumbs/TITLE.TGA\" alt=\"TITLE.TGA\">"));
    // The heading is the name the customer sent. The stored name is added because CHART-2.PIC
    // differs from chart.pic, and someone looking in the folder needs it.
    EXPECT_TRUE(has(page, "<b>chart.pic</b><br><span class=muted>no description</span><br><span class=muted>500 bytes, "
                          "broken off, stored as CHART-2.PIC</span>"));
    EXPECT_TRUE(has(page, "<div class=none>not in the folder</div><b>LOST.PIC</b>"));
    // A missing file is still listed so that the gap is noticed, but a link to it would lead
    // nowhere.
    EXPECT_FALSE(has(page, "/files/LOST.PIC"));
    EXPECT_TRUE(has(page, "<a download href=\"/orders/ORDER-100007/files/order.dat\">order.dat</a>"));
    EXPECT_TRUE(has(page, "<a download href=\"/orders/ORDER-100007.tar\">"));
    // The hidden mark is the state to change to, not the present one: an open order posts "done",
    // a done one posts "open". The token given to order_page goes back with the form.
    EXPECT_TRUE(has(page, "<form method=post action=\"/orders/ORDER-100007/mark\"><input type=hidden name=token "
                          "value=\"tok123\"><input type=hidden name=mark value=\"done\"><button id=mark>Mark done"));
    o.summary.done = true;
    o.changed = "2026-12-23T08:00:00Z";
    const std::string done = order_page(o, "tok123");
    EXPECT_TRUE(has(done, "name=mark value=\"open\"><button id=mark class=quiet>Reopen"));
    EXPECT_TRUE(has(done, "marked done <time datetime=\"2026-12-23T08:00:00Z\">"));
    // Not confirmed: no confirmation number, the reason instead.
    o.summary = row(100008, "Ann Lee", false);
    const std::string incomplete = order_page(o, "tok123");
    // The label itself must be missing, not just the number, since this customer was never given a
    // confirmation.
    EXPECT_FALSE(has(incomplete, "Confirmation number"));
    EXPECT_TRUE(has(incomplete, "Not confirmed to the customer: the caller ended the call"));
    // The number is padded with zeros to at least six digits and never cut: 1000123 keeps its
    // seven, and 42 below becomes 000042.
    o.summary.number = 1000123;
    o.summary.complete = true;
    EXPECT_TRUE(has(order_page(o, "t"), "Confirmation number <b>1000123</b>"));
    o.summary.number = 42;
    EXPECT_TRUE(has(order_page(o, "t"), "Confirmation number <b>000042</b>"));
}

TEST(inbox_pages, an_unreadable_order_still_offers_its_files)
{
    // The order has just a number and a folder; readable and has_customer keep their defaults, as
    // nothing could be taken from its description.
    inbox_order o;
    o.summary.number = 100009;
    o.summary.folder = "ORDER-100009";
    o.files = {{"A.TGA", "A.TGA", "", 100, true, true, false, true}, {"order.json", "", "", 9, true, false, false, false}};
    const std::string page = order_page(o, "t");
    EXPECT_TRUE(has(page, "<span class=\"st st-unreadable\">unreadable</span>"));
    EXPECT_TRUE(has(page, "order.json) is unreadable"));
    // Without customer data the address part is left out entirely, instead of standing there
    // empty.
    EXPECT_FALSE(has(page, "Bill to"));
    EXPECT_TRUE(has(page, "/orders/ORDER-100009/thumbs/A.TGA"));
    // The damaged description can itself be fetched, so that a person can read what the inbox
    // could not.
    EXPECT_TRUE(has(page, "/orders/ORDER-100009/files/order.json"));
}
