/*
 * Renders the inbox as HTML: the filtered and paged list, the page of a single order, a plain
 * message page, and the script the first two load. The pages are built by appending to one string;
 * text from orders and requests goes through html_escape, and names placed in links through
 * url_segment or url_query_value. Filtering and counting share one set of status rules, so the
 * counts in the list's header agree with the rows their links show. The list page carries a stamp
 * in its body, which the script compares with the server's to decide when to reload.
 */
#include "web/inbox_pages.h"

#include <cstdlib>

#include "host/order_report.h"

namespace {

// Placed inside each page by head(). The st-* classes are formed from the words status_word()
// returns, so a new word needs a rule here. On narrow screens the table head is hidden and the
// cells show their data-l attribute as a label, which is why the list's cells carry one.
const char* style_sheet =
    "*{box-sizing:border-box}"
    "body{margin:0;font:15px/1.4 system-ui,sans-serif;color:#1d2329;background:#f4f5f7}"
    "header{background:#1f3a5a;color:#fff;padding:10px 16px;display:flex;flex-wrap:wrap;gap:4px 16px;"
    "align-items:baseline}"
    "header h1{font-size:20px;margin:0}header a{color:#fff}main{padding:12px 16px;max-width:1260px}"
    "a{color:#1c5b9a}h2{font-size:17px;margin:18px 0 6px}"
    "form.filter{display:flex;flex-wrap:wrap;gap:8px;margin-bottom:10px}"
    "input,select,button{font:inherit;padding:5px 8px}"
    "button{border:1px solid #1f3a5a;background:#1f3a5a;color:#fff;border-radius:4px;cursor:pointer}"
    "button.quiet{background:#fff;color:#1f3a5a}"
    "table{border-collapse:collapse;width:100%;background:#fff}"
    "th,td{padding:6px 8px;border-bottom:1px solid #e1e4e8;text-align:left;vertical-align:top}"
    "th{background:#e9edf2;font-weight:600}td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}"
    ".st{display:inline-block;padding:1px 7px;border-radius:9px;font-size:13px;white-space:nowrap}"
    ".st-complete{background:#d8f0dc;color:#14532d}.st-incomplete{background:#fde7c8;color:#7a3e00}"
    ".st-done{background:#dde3ea;color:#333}.st-unreadable{background:#f7d4d4;color:#7f1d1d}"
    ".why{color:#7a3e00;font-size:13px}.muted{color:#66707a}"
    ".parties{display:flex;flex-wrap:wrap;gap:12px 40px}address{font-style:normal}"
    ".pics{display:grid;grid-template-columns:repeat(auto-fill,minmax(200px,1fr));gap:12px;"
    "list-style:none;padding:0}"
    ".pics li{background:#fff;border:1px solid #e1e4e8;padding:8px}"
    ".pics img,.pics .none{display:block;width:100%;height:150px;object-fit:contain;background:#eee}"
    ".pics .none{display:flex;align-items:center;justify-content:center;color:#66707a}"
    ".pager{margin:10px 0;display:flex;gap:16px}"
    "header .counts a{color:#fff}td .addr,td .said{font-size:13px}td .said{max-width:26em}"
    ".confirmation b{font-size:18px;letter-spacing:1px}.actions{display:flex;gap:8px;margin:12px 0}"
    "@media (max-width:700px){"
    "table.orders thead{display:none}table.orders tr{display:block;border-bottom:2px solid #c9ced4;"
    "padding:6px 0}"
    "table.orders td{display:flex;justify-content:space-between;gap:10px;border:0;padding:2px 8px;"
    "text-align:right}"
    "table.orders td::before{content:attr(data-l);font-weight:600;text-align:left}"
    "main{padding:8px}}"
    // On paper an order is its job ticket: what to produce and where it
    // goes, without the page's navigation, buttons and thumbnails.
    "@media print{@page{margin:12mm}"
    "body{background:#fff;color:#000;font-size:11pt}"
    "header{background:none;color:#000;padding:0 0 4px;border-bottom:2px solid #000}"
    "header nav,form,button,.noprint,.pager,.pics img,.pics .none{display:none!important}"
    "main{padding:0;max-width:none}a{color:#000;text-decoration:none}h2{margin:12px 0 4px}"
    "th{background:none;border-bottom:1px solid #000}tr{break-inside:avoid}"
    ".st{border:1px solid #000;background:none;color:#000}"
    ".pics{display:grid;grid-template-columns:repeat(3,1fr);gap:4px 16px}"
    ".pics li{border:0;padding:0;break-inside:avoid}.muted,.why{color:#000}}";

// Indexed by qty_kind, so the order must follow that enum: entry 0 is qty_slide.
const char* kind_names[qty_kinds] = {"Slides", "Colour prints", "B&W prints", "Overheads"};

// Continuation bytes have the form 10xxxxxx: 0xA9 & 0xC0 is 0x80, while the lead byte 0xC3 gives
// 0xC0.
bool utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::string with_commas(uint64_t n)
{
    const std::string digits = std::to_string(n);
    std::string s;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, itself included, are a multiple of
        // three: 1234567 gets one at i = 1 (6 left) and at i = 4 (3 left), giving 1,234,567. The
        // test on i keeps 123456 from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
        s += digits[i];
    }
    return s;
}

// Changes ASCII letters only; the bytes of UTF-8 sequences stay as they are, so an accented
// capital does not match its small form.
std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Whether `hay` holds `needle` (lower case already), ignoring the case of
// ASCII letters; no copy of `hay` is made.
bool contains_lower(const std::string& hay, const std::string& needle)
{
    if (needle.size() > hay.size()) return false;
    // Tries each start at which the needle still fits. Only `hay` is folded, so a capital left in
    // `needle` could not match.
    for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size()) {
            char c = hay[i + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != needle[k]) break;
            ++k;
        }
        if (k == needle.size()) return true;
    }
    return false;
}

// row_matches with the search in lower case already: one copy for a page,
// not one a row.
bool matches(const inbox_summary& s, const list_query& q, const std::string& needle)
{
    // "open" and "incomplete" split the orders not done by `complete` alone, the way list_page()
    // counts them. A row that is neither readable nor complete therefore appears under
    // "incomplete" as well as under its own word "unreadable". The other choices compare with
    // status_word().
    if (q.status == "open" || q.status == "incomplete") {
        if (s.done || s.complete != (q.status == "open")) return false;
    } else if (q.status != "all" && q.status != status_word(s)) {
        return false;
    }
    if (needle.empty()) return true;
    if (contains_lower(s.customer, needle) || contains_lower(s.company, needle)) return true;
    // A search of digits alone also matches the start of the order number: "12" finds 12, 120 and
    // 1234, but not 312.
    return needle.find_first_not_of("0123456789") == std::string::npos &&
           std::to_string(s.number).compare(0, needle.size(), needle) == 0;
}

// "2026-12-22T09:20:01Z" as "2026-12-22 09:20 UTC" in a <time>.
std::string time_html(const std::string& iso)
{
    if (iso.empty()) return "<span class=muted>unknown</span>";
    std::string shown = iso;
    // Only text of exactly this shape is shortened; other text is shown as it came. The datetime
    // attribute keeps the full value, which the script reads.
    if (iso.size() == 20 && iso[10] == 'T' && iso[19] == 'Z') shown = iso.substr(0, 10) + " " + iso.substr(11, 5) + " UTC";
    return "<time datetime=\"" + html_escape(iso) + "\">" + html_escape(shown) + "</time>";
}

std::string status_html(const inbox_summary& s)
{
    // Goes into the markup unescaped, as status_word() returns one of four fixed words.
    const std::string w = status_word(s);
    std::string h = "<span class=\"st st-" + w + "\">" + w + "</span>";
    // An order whose description could not be read gets a fixed remark in place of a reason. For a
    // done order neither is shown.
    if (!s.done && !s.complete && !s.readable) h += " <span class=why>not confirmed</span>";
    else if (!s.done && !s.complete && !s.reason.empty()) h += " <span class=why>" + html_escape(s.reason) + "</span>";
    return h;
}

// Lines of text, each escaped, with <br> between.
std::string lines_html(const std::string& text)
{
    std::string h;
    size_t at = 0;
    for (;;) {
        const size_t end = text.find('\n', at);
        // The last piece has no newline after it and runs to the end of the text, so "a\nb"
        // becomes a<br>b and empty text gives an empty string.
        h += html_escape(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) return h;
        h += "<br>";
        at = end + 1;
    }
}

// Opens the document and closes its head; the caller adds the body and the closing tags. The title
// is escaped here, so callers pass it plain.
std::string head(const std::string& title)
{
    return "<!DOCTYPE html>\n<html lang=en><head><meta charset=utf-8>"
           "<meta name=viewport content=\"width=device-width,initial-scale=1\">"
           "<title>" + html_escape(title) + "</title><style>" + style_sheet + "</style></head>\n";
}

// The result is percent-encoded and holds no character special to HTML, so callers put it in
// attributes without escaping.
std::string folder_url(const std::string& folder) { return "/orders/" + url_segment(folder); }

// Returns a bare address with plain & between the parameters; the caller escapes it for an
// attribute. Page 1 is written without a page parameter.
std::string list_url(const list_query& q, unsigned page)
{
    std::string u = "/?status=" + url_query_value(q.status);
    if (!q.search.empty()) u += "&q=" + url_query_value(q.search);
    if (page > 1) u += "&page=" + std::to_string(page);
    return u;
}

// `title` is put in as markup, so it must be fixed text from the code, while the address lines are
// escaped.
std::string party_html(const char* title, const inbox_party& p)
{
    std::string h = "<div><h2>" + std::string(title) + "</h2><address>";
    const std::vector<std::string> lines = address_lines(p);
    for (const std::string& line : lines) h += html_escape(line) + "<br>";
    if (lines.empty()) h += "<span class=muted>none given</span>";
    return h + "</address></div>";
}

// The form posts the state to change to, not the present one: a done order sends "open" and its
// button reads Reopen. Both button strings bring the > that closes the tag.
std::string mark_form(const inbox_order& o, const std::string& token)
{
    const bool done = o.summary.done;
    return "<form method=post action=\"" + folder_url(o.summary.folder) + "/mark\">"
           "<input type=hidden name=token value=\"" + html_escape(token) + "\">"
           "<input type=hidden name=mark value=\"" + (done ? "open" : "done") + "\">"
           "<button id=mark" + (done ? " class=quiet>Reopen" : ">Mark done") + "</button></form>";
}

}  // namespace

// Makes text fit for element content and for quoted attributes, both quote characters included.
// Control characters other than tab and newline become U+FFFD, a carriage return among them.
std::string html_escape(const std::string& s)
{
    std::string out;
    out.reserve(s.size() + 16);
    // The step is taken in the body, because a pass consumes from one to four bytes.
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                if (c < 0x20 && c != '\t' && c != '\n') out += "\uFFFD";
                else if (c == 0x7F) out += "\uFFFD";
                else out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // A whole, shortest-form UTF-8 sequence passes; anything else is U+FFFD.
        size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        // The length test comes first, so a sequence cut off by the end of the string is refused
        // without reading past it; `n` of 0 marks a byte that cannot begin one, such as a lone
        // continuation byte.
        bool ok = n > 0 && i + n <= s.size();
        for (size_t k = 1; ok && k < n; ++k) ok = utf8_continuation(static_cast<unsigned char>(s[i + k]));
        if (ok && n == 3) {
            const unsigned char d = static_cast<unsigned char>(s[i + 1]);
            // E0 9F BF would be U+07FF, which fits in two bytes, and ED A0 80 would be the
            // surrogate U+D800.
            ok = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);   // overlong, surrogates
        }
        if (ok && n == 4) {
            const unsigned char d = static_cast<unsigned char>(s[i + 1]);
            // F0 8F BF BF would be U+FFFF, which fits in three bytes, and F4 90 80 80 would be
            // U+110000, beyond the last code point.
            ok = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
        }
        if (ok) {
            out.append(s, i, n);
            i += n;
        } else {
            // Skips one byte only, so the text after it is kept: C3 followed by "A" gives U+FFFD
            // and then "A".
            out += "\uFFFD";
            ++i;
        }
    }
    return out;
}

// Works byte by byte: a space becomes %20, a slash %2F, and the two bytes C3 A9 become %C3%A9. As
// the slash is encoded, a name stays a single segment of the path.
std::string url_segment(const std::string& s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            // The high four bits give the first hex digit and the low four the second.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The unreserved characters of a segment suit a query value too; a space is sent as %20, not as a
// plus sign.
std::string url_query_value(const std::string& s) { return url_segment(s); }

list_query parse_list_query(const std::string& status, const std::string& search, const std::string& page)
{
    list_query q;
    // A status outside these six is ignored, and the default of list_query stands.
    for (const char* s : {"all", "open", "complete", "incomplete", "done", "unreadable"})
        if (status == s) q.status = s;
    // The limit counts bytes, so the cut can fall inside a character. As long as the first byte
    // cut off is a continuation byte, one more byte is removed: with C3 kept and A9 cut, C3 goes
    // too. Spaces at both ends are trimmed after that.
    q.search = search.substr(0, list_search_max);
    // Not inside a UTF-8 sequence.
    while (!q.search.empty() && search.size() > list_search_max &&
           utf8_continuation(static_cast<unsigned char>(search[q.search.size()])))
        q.search.pop_back();
    while (!q.search.empty() && q.search.back() == ' ') q.search.pop_back();
    while (!q.search.empty() && q.search.front() == ' ') q.search.erase(0, 1);
    // Six digits at most keep the number within 999999, so strtol cannot overflow. "007" is page
    // 7; "0", signs and other text leave the default.
    if (!page.empty() && page.size() <= 6 && page.find_first_not_of("0123456789") == std::string::npos) {
        const long n = std::strtol(page.c_str(), nullptr, 10);
        if (n >= 1) q.page = static_cast<unsigned>(n);
    }
    return q;
}

// The order of the tests matters: a done order is "done" even if its description is unreadable.
// "open" is a filter, not a word returned here.
std::string status_word(const inbox_summary& s)
{
    if (s.done) return "done";
    if (!s.readable) return "unreadable";
    return s.complete ? "complete" : "incomplete";
}

bool row_matches(const inbox_summary& s, const list_query& q)
{
    return matches(s, q, lower(q.search));
}

// One pass over the rows gathers the counts and the rows to show, then the page is written. Rows
// are shown in the order given, and the pointers kept are into `rows`, which the caller must hold
// until the return.
std::string list_page(const inbox_rows& rows, const list_query& q, const std::string& stamp, size_t unread)
{
    // The rows of the page asked for and of the first (shown instead when
    // the page asked for is past the last), not every matching row.
    std::vector<const inbox_summary*> first_rows, asked_rows;
    size_t open = 0, incomplete = 0, done = 0, unreadable = 0, matched = 0;
    // The page number must be at least 1, or the subtraction would wrap. With 50 rows to a page,
    // page 3 would begin at match 100, counting from 0.
    const size_t asked_from = (static_cast<size_t>(q.page) - 1) * list_page_rows;
    const std::string needle = lower(q.search);
    for (const auto& r : rows) {
        // Counted before the filter, so the header speaks of the whole list. A row goes into
        // exactly one of these three; the unreadable ones are a part of them, counted a second
        // time on their own.
        ++(r->done ? done : r->complete ? open : incomplete);
        if (!r->done && !r->readable) ++unreadable;
        if (!matches(*r, q, needle)) continue;
        // `matched` is still the number of matches before this row, that is its place among them.
        // On page 1 a row goes into both lists.
        if (matched < list_page_rows) first_rows.push_back(r.get());
        if (matched >= asked_from && matched < asked_from + list_page_rows) asked_rows.push_back(r.get());
        ++matched;
    }
    // Rounds up: 101 matches at 50 to a page make (101 + 49) / 50 = 3 pages. No match still counts
    // as one page, so "page 1" exists.
    const size_t pages = matched == 0 ? 1 : (matched + list_page_rows - 1) / list_page_rows;
    // A page past the last, as after a narrower search or orders gone, falls back to the first,
    // whose rows were kept for this.
    const unsigned page = q.page <= pages ? q.page : 1;
    const std::vector<const inbox_summary*>& shown = page == q.page ? asked_rows : first_rows;

    std::string h = head("Inbox");
    // Each count links to the rows it counts.
    auto count = [](size_t n, const char* status) {
        return "<a href=\"/?status=" + std::string(status) + "\">" + with_commas(n) + " " + status + "</a>";
    };
    // The script compares data-stamp with the server's answer; a page without it is not polled.
    h += "<body data-stamp=\"" + html_escape(stamp) + "\"><header><h1>Inbox</h1><span class=counts>" +
         with_commas(rows.size()) + (rows.size() == 1 ? " order: " : " orders: ") + count(open, "open") + ", " +
         count(incomplete, "incomplete") + ", " + count(done, "done");
    if (unreadable > 0) h += "; " + count(unreadable, "unreadable");
    h += "</span></header>\n<main>\n";
    h += "<form class=filter method=get action=\"/\"><select name=status aria-label=Status>";
    // The options have no value attribute, so the browser sends their text, which must be the
    // words parse_list_query() accepts.
    for (const char* s : {"all", "open", "complete", "incomplete", "done", "unreadable"})
        h += std::string("<option") + (q.status == s ? " selected" : "") + ">" + s + "</option>";
    h += "</select><input type=search name=q placeholder=\"Customer or company\" aria-label=Search value=\"" +
         html_escape(q.search) + "\" maxlength=" + std::to_string(list_search_max) +
         "><button>Show</button></form>\n";
    if (unread > 0)
        h += "<p class=why>Still reading the spool: " + with_commas(unread) + (unread == 1 ? " order is" : " orders are") +
             " not listed yet. This page reloads as they come.</p>\n";
    if (shown.empty()) {
        // While folders are still unread nothing is said here: the notice above explains the gap,
        // and "no orders" could be untrue.
        h += unread > 0    ? ""
             : rows.empty() ? "<p class=muted>No orders in the spool yet.</p>\n"
                            : "<p class=muted>No order matches.</p>\n";
    } else {
        // Closing tags of cells and head rows are left out throughout, as HTML allows; the next
        // cell or row ends the one before.
        h += "<table class=orders><thead><tr><th>Order<th>Received<th>Status<th>Customer<th>Ship to"
             "<th class=n>Pictures";
        for (const char* k : kind_names) h += "<th class=n>" + html_escape(k);
        h += "<th class=n>Bytes<th>Comments</tr></thead><tbody>\n";
        for (const inbox_summary* row : shown) {
            const inbox_summary& r = *row;
            h += "<tr id=\"" + html_escape(r.folder) + "\"><td data-l=Order><a href=\"" + folder_url(r.folder) +
                 "\">" + std::to_string(r.number) + "</a><td data-l=Received>" + time_html(r.received) +
                 "<td data-l=Status>" + status_html(r) + "<td data-l=Customer>";
            // An unreadable description is told apart from one that was read but names nobody.
            if (!r.readable) h += "<span class=muted>unreadable</span>";
            else if (r.customer.empty() && r.company.empty()) h += "<span class=muted>no customer</span>";
            else {
                h += html_escape(r.customer);
                if (!r.company.empty()) h += "<br><span class=muted>" + html_escape(r.company) + "</span>";
            }
            h += "<td data-l=\"Ship to\">";
            if (!r.ship_to.empty()) h += "<div class=addr>" + lines_html(r.ship_to) + "</div>";
            h += "<td class=n data-l=Pictures>" + std::to_string(r.pictures);
            // The same index picks the label and the quantity, so the columns agree with the head
            // written from kind_names.
            for (int k = 0; k < qty_kinds; ++k)
                h += "<td class=n data-l=\"" + html_escape(kind_names[k]) + "\">" + std::to_string(r.qty[k]);
            h += "<td class=n data-l=Bytes>" + with_commas(r.bytes) + "<td data-l=Comments>";
            if (!r.comments.empty()) {
                h += "<div class=said>";
                for (size_t i = 0; i < r.comments.size(); ++i) h += (i ? "<br>" : "") + html_escape(r.comments[i]);
                h += "</div>";
            }
            h += "</tr>\n";
        }
        h += "</tbody></table>\n";
        if (pages > 1) {
            h += "<nav class=pager>";
            // "Newer" leads to the lower page number, as the rows come highest order number first.
            // The links carry the filter along, so paging stays within the same search.
            if (page > 1) h += "<a href=\"" + html_escape(list_url(q, page - 1)) + "\">Newer</a>";
            h += "<span>Page " + std::to_string(page) + " of " + std::to_string(pages) + "</span>";
            if (page < pages) h += "<a href=\"" + html_escape(list_url(q, page + 1)) + "\">Older</a>";
            h += "</nav>\n";
        }
    }
    h += "</main><script src=\"/inbox.js\"></script></body></html>\n";
    return h;
}

// Builds the page in the order it is read on paper, as it is also the job ticket. Parts that
// depend on order.json are left out when it was unreadable, while the pictures and files are
// listed either way.
std::string order_page(const inbox_order& o, const std::string& token)
{
    const inbox_summary& s = o.summary;
    const std::string base = folder_url(s.folder);
    std::string h = head("Order " + std::to_string(s.number));
    h += "<body><header><h1>Order " + std::to_string(s.number) + "</h1>" + status_html(s) +
         "<nav><a href=\"/\">Inbox</a></nav></header>\n<main>\n";
    // Depends on `complete` alone, so a complete order that is marked done still shows its number.
    if (s.complete) h += "<p class=confirmation>Confirmation number <b>" + order_confirmation(s.number) + "</b></p>\n";
    h += "<p>Received " + time_html(s.received);
    if (!o.caller.empty()) h += " from " + html_escape(o.caller);
    if (s.done && !o.changed.empty()) h += "; marked done " + time_html(o.changed);
    h += ".</p>\n";
    // The unreadable case is tested first, so such an order gets this explanation and not an
    // incomplete reason that may be empty.
    if (!s.readable)
        h += "<p class=why>This order's description (order.json) is unreadable: only the files in its folder "
             "are shown.</p>\n";
    else if (!s.complete)
        h += "<p class=why>Not confirmed to the customer: " + html_escape(s.reason) + "</p>\n";
    // The page's script shows the print button; without it the browser's
    // own print gives the same ticket.
    h += "<div class=\"actions noprint\"><button id=print type=button class=quiet hidden>Print job ticket</button>" +
         mark_form(o, token) + "</div>\n";

    if (s.readable) {
        if (o.has_customer) {
            h += "<section class=parties>" + party_html("Bill to", o.bill) + party_html("Ship to", o.ship) + "</section>\n";
            if (!o.po_number.empty()) h += "<p>PO number: " + html_escape(o.po_number) + "</p>\n";
            if (!o.card_number.empty()) {
                const std::string& c = o.card_number;
                // Shows the last four characters; the size test keeps size() - 4 from wrapping for
                // a shorter number.
                const std::string tail = c.size() > 4 ? c.substr(c.size() - 4) : c;
                h += "<p>Card ending " + html_escape(tail);
                if (!o.card_expiry.empty()) h += ", expires " + html_escape(o.card_expiry);
                h += " (the whole number is in order.txt)</p>\n";
            }
        } else {
            h += "<p class=why>No customer record: order.dat did not arrive whole.</p>\n";
        }
        h += "<h2>Lines</h2>\n";
        if (o.lines.empty()) {
            h += "<p class=muted>No lines.</p>\n";
        } else {
            h += "<table class=lines><thead><tr><th class=n>Image<th>File<th>Description";
            for (const char* k : kind_names) h += "<th class=n>" + html_escape(k);
            h += "</tr></thead><tbody>\n";
            for (const inbox_line& l : o.lines) {
                h += "<tr><td class=n>" + std::to_string(l.image_no) + "<td>" + html_escape(l.file) + "<td>" +
                     html_escape(l.description);
                for (long q : l.qty) h += "<td class=n>" + std::to_string(q);
                h += "</tr>\n";
            }
            // The totals are those of the summary, the same figures the list shows, and are not
            // added up from the lines above. The heading spans Image, File and Description.
            h += "<tr class=total><th colspan=3>Total";
            for (long q : s.qty) h += "<th class=n>" + std::to_string(q);
            h += "</tr></tbody></table>\n";
        }
        h += "<h2>Comments</h2>\n";
        if (s.comments.empty()) h += "<p class=muted>None.</p>\n";
        for (const std::string& c : s.comments) h += "<p class=comment>" + html_escape(c) + "</p>\n";
    }

    h += "<h2>Pictures</h2>\n<ul class=pics>\n";
    bool any = false;
    // The files are gone through twice: here for the pictures, below for the rest. Each pass skips
    // what the other shows.
    for (const inbox_file& f : o.files) {
        if (!f.picture) continue;
        any = true;
        const std::string file_url = base + "/files/" + url_segment(f.stored_as);
        h += "<li>";
        // A thumbnail is asked for only where one can be made, and it links to the file itself.
        // Other pictures get a box saying whether the file is there but has no preview, or is not
        // in the folder.
        if (f.tga)
            h += "<a href=\"" + file_url + "\"><img loading=lazy src=\"" + base + "/thumbs/" +
                 url_segment(f.stored_as) + "\" alt=\"" + html_escape(f.sent) + "\"></a>";
        else
            h += "<div class=none>" + std::string(f.on_disk ? "no preview" : "not in the folder") + "</div>";
        h += "<b>" + html_escape(f.sent) + "</b>";
        if (f.description.empty()) h += "<br><span class=muted>no description</span>";
        else h += "<br>" + html_escape(f.description);
        h += "<br><span class=muted>" + with_commas(f.bytes) + " bytes";
        if (f.partial) h += ", broken off";
        // The stored name is mentioned only when it differs from the one the caller sent.
        if (f.stored_as != f.sent) h += ", stored as " + html_escape(f.stored_as);
        h += "</span>";
        if (f.on_disk) h += "<span class=noprint><br><a download href=\"" + file_url + "\">Download</a></span>";
        h += "</li>\n";
    }
    h += "</ul>\n";
    // Said after the list is closed, because only the loop shows whether there was a picture; the
    // list is then empty.
    if (!any) h += "<p class=muted>No pictures.</p>\n";

    // The archive's address is the order's own with .tar added, not a name below /files/.
    h += "<h2>Files</h2>\n<p class=noprint><a download href=\"" + base +
         ".tar\">Download the whole order (tar)</a></p>\n<ul>\n";
    for (const inbox_file& f : o.files) {
        if (f.picture) continue;
        h += "<li>";
        // A file without a copy on disk is still named, but without a link.
        if (f.on_disk) h += "<a download href=\"" + base + "/files/" + url_segment(f.stored_as) + "\">" +
                            html_escape(f.stored_as) + "</a>";
        else h += html_escape(f.stored_as) + " <span class=muted>(not in the folder)</span>";
        h += " <span class=muted>" + with_commas(f.bytes) + " bytes</span></li>\n";
    }
    h += "</ul>\n";
    if (!o.notes.empty()) {
        h += "<h2>Notes</h2>\n<ul>\n";
        for (const std::string& n : o.notes) h += "<li>" + html_escape(n) + "</li>\n";
        h += "</ul>\n";
    }
    // The same script as on the list. This body has no stamp, so here it converts times and shows
    // the print button but does not poll.
    h += "</main><script src=\"/inbox.js\"></script></body></html>\n";
    return h;
}

// Both texts are escaped here, so callers pass them plain. No script is loaded, as there is no
// time, print button or stamp to serve.
std::string message_page(const std::string& title, const std::string& text)
{
    return head(title) + "<body><header><h1>" + html_escape(title) + "</h1><a href=\"/\">Inbox</a></header>\n<main><p>" +
           html_escape(text) + "</p></main></body></html>\n";
}

// One function run at load. Times not in the exact UTC form stay as written. If the browser cannot
// name its zone, the offset is used: getTimezoneOffset() of -330 gives m = 330 and "UTC+05:30".
// Polling runs every three seconds; an error status counts as the page's own stamp and a failed
// request is swallowed, so a server that is down causes no reload. The answer is trimmed before
// comparing, so a newline at its end does no harm. Backslashes are doubled because this is a C++
// string.
const char* inbox_script()
{
    // Times come as UTC text in <time datetime>; here they are shown in the
    // browser's own zone, the UTC text kept as the title. The print button
    // works only with the script, so only the script shows it. The list
    // polls /stamp: cheap for the server (the list is cached), and it holds
    // no connection open.
    return "(function(){\n"
           "function two(n){return (n<10?'0':'')+n}\n"
           "function zone(d){try{var p=new Intl.DateTimeFormat(undefined,{timeZoneName:'short'}).formatToParts(d);\n"
           "for(var i=0;i<p.length;i++)if(p[i].type==='timeZoneName')return p[i].value}catch(e){}\n"
           "var m=-d.getTimezoneOffset(),a=Math.abs(m);return 'UTC'+(m<0?'-':'+')+two(Math.floor(a/60))+':'+two(a%60)}\n"
           "document.querySelectorAll('time[datetime]').forEach(function(t){var v=t.getAttribute('datetime');\n"
           "if(!/^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$/.test(v))return;var d=new Date(v);if(isNaN(d))return;\n"
           "t.title=t.textContent;t.textContent=d.getFullYear()+'-'+two(d.getMonth()+1)+'-'+two(d.getDate())+' '+\n"
           "two(d.getHours())+':'+two(d.getMinutes())+' '+zone(d)});\n"
           "var b=document.getElementById('print');if(b){b.hidden=false;b.addEventListener('click',function(){window.print()})}\n"
           "var s=document.body.dataset.stamp;if(!s)return;\n"
           "setInterval(function(){fetch('/stamp',{cache:'no-store'}).then(function(r){return r.ok?r.text():s})\n"
           ".then(function(t){if(t.trim()!==s)location.reload()}).catch(function(){})},3000)})();\n";
}
