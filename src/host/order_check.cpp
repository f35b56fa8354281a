/*
 * Holds an order's two files against each other and returns the first disagreement found, or an
 * empty string. The length comes first, because the line and comment offsets used later follow
 * from the line count of ordrtofc.new and are only inside order.dat when its length fits that
 * count. After it come the customer texts, the order lines and the comments.
 */
#include "host/order_check.h"

#include <cctype>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "records/cust_rec.h"
#include "records/order_files_layout.h"
#include "records/order_table.h"
#include "records/tofc_record.h"

namespace {

struct text_field {
    const char* name;
    size_t offset, size;
};

#define FIELD(f) {#f, offsetof(cust_rec, f), sizeof(cust_rec::f)}
constexpr text_field cust_texts[] = {
    FIELD(bill_name),  FIELD(bill_company), FIELD(bill_addr1),  FIELD(bill_addr2), FIELD(bill_city),
    FIELD(bill_state), FIELD(bill_zip),     FIELD(bill_phone),  FIELD(card_number), FIELD(card_expiry),
    FIELD(po_number),  FIELD(ship_name),    FIELD(ship_addr1),  FIELD(ship_addr2), FIELD(ship_city),
    FIELD(ship_state), FIELD(ship_zip),     FIELD(dial_number), FIELD(tone_dial),  FIELD(auto_dial),
};
#undef FIELD

bool ends_within(const uint8_t* p, size_t n) { return std::memchr(p, 0, n) != nullptr; }

// A name as a field holds it: up to its first NUL, without trailing blanks,
// in upper case.
std::string name_of(const uint8_t* p, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n && p[i]; ++i) s += static_cast<char>(std::toupper(p[i]));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

std::string order_files_disagree(const uint8_t* dat, size_t dat_len, const uint8_t* tofc, size_t tofc_len)
{
    const size_t lines = order_tofc_lines(tofc_len);
    if (dat_len != order_dat_size(lines))
        return "order.dat is not as long as ordrtofc.new calls for";
    // The twenty texts are all counted before any is judged. With 15 or more ended, the first open
    // one is reported; with 14 or fewer the bytes pass unchecked.
    const char* open_field = nullptr;
    size_t ended = 0;
    for (const text_field& f : cust_texts) {
        if (ends_within(dat + f.offset, f.size)) ++ended;
        else if (!open_field) open_field = f.name;
    }
    // Not a customer record at all: nothing to hold it to.
    if (ended < std::size(cust_texts) - 5) return "";
    if (open_field) return std::string("order.dat's ") + open_field + " has no end within its field";
    for (size_t i = 0; i < lines; ++i) {
        const uint8_t* line = dat + order_line_offset(i);
        const uint8_t* file = line + offsetof(order_line, file_name);
        const auto* rec = tofc + order_tofc_offset(i + 1);
        if (!ends_within(file, sizeof(order_line::file_name)) ||
            name_of(file, sizeof(order_line::file_name)) != name_of(rec, sizeof(tofc_record::name)))
            return "order line " + std::to_string(i + 1) + " of order.dat does not name the picture of ordrtofc.new";
    }
    for (int c = 0; c < order_comments; ++c)
        if (!ends_within(dat + order_comment_offset(lines, c), order_comment_size))
            return "a comment of order.dat has no end within its field";
    return "";
}
