// The host's check of the order files before a confirmation: the damage an
// 8-bit sum misses (a character lost and another doubled in one block) is
// seen where order.dat says something twice, or ends a text; bytes that are
// no customer record at all are taken as they always were.
#include "host/order_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "records/cust_rec.h"
#include "records/order_table.h"
#include "records/tofc_record.h"

namespace {

struct files {
    std::string dat, tofc;
};

files an_order()
{
    cust_rec c{};
    std::strcpy(c.bill_name, "Ada Customer");
    std::strcpy(c.bill_city, "Town");
    std::strcpy(c.bill_state, "NY");
    std::strcpy(c.bill_zip, "10001");
    std::strcpy(c.card_number, "4111111111111111");
    std::strcpy(c.po_number, "PO-17");
    std::strcpy(c.ship_name, "Same As Above");
    std::strcpy(c.dial_number, "18005550142");
    std::strcpy(c.tone_dial, "Y");
    std::strcpy(c.auto_dial, "Y");
    c.com_port = 1;
    c.baud_rate = 2400;
    files f;
    f.dat.assign(reinterpret_cast<const char*>(&c), sizeof c);
    auto tofc_line = [](const char* name, const char* what) {
        std::string r = std::string(name) + std::string(20 - std::strlen(name), ' ') + what;
        r.resize(60, ' ');
        return r + "\r\n";
    };
    f.tofc = tofc_line("GPC20c01.PIC31317", "Order");
    for (const char* name : {"P1.PIC", "TITLE.TGA"}) {
        order_line l{};
        l.image_no = 1;
        std::strcpy(l.file_name, name);
        l.qty_slide = 1;
        f.dat.append(reinterpret_cast<const char*>(&l), sizeof l);
        f.tofc += tofc_line(name, "A picture");
    }
    f.dat += std::string(61, '\0') + "Rush please" + std::string(50, '\0');
    return f;
}

std::string check(const files& f)
{
    return order_files_disagree(reinterpret_cast<const uint8_t*>(f.dat.data()), f.dat.size(),
                                reinterpret_cast<const uint8_t*>(f.tofc.data()), f.tofc.size());
}

// A zero lost at `lose` and the byte at `twice` doubled (twice > lose): what
// lies between moves one place back, and the sum stays.
files shifted(files f, size_t lose, size_t twice)
{
    f.dat.erase(lose, 1);
    f.dat.insert(twice - 1, 1, f.dat[twice - 1]);
    return f;
}

TEST(order_check, what_noise_did_unseen_by_the_sum_is_seen)
{
    const files good = an_order();
    ASSERT_EQ(check(good), "");
    const size_t zip = offsetof(cust_rec, bill_zip), line1 = sizeof(cust_rec);
    const struct {
        const char* what;
        files f;
        const char* says;
    } rows[] = {
        {"a text moved into the full field before it", shifted(good, zip - 1, zip + 8),
         "order.dat's bill_state has no end within its field"},
        {"a picture's name moved", shifted(good, line1 + 2 + 7, line1 + 23 + 4),
         "order line 2 of order.dat does not name the picture of ordrtofc.new"},
        {"another picture's name", [&] {
             files f = good;
             f.dat[line1 + 23 + 2] = 'X';
             return f;
         }(),
         "order line 2 of order.dat does not name the picture of ordrtofc.new"},
        {"a comment without its end", [&] {
             files f = good;
             std::memset(&f.dat[f.dat.size() - 61], 'Z', 61);
             return f;
         }(),
         "a comment of order.dat has no end within its field"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(r.f.dat.size(), good.dat.size());
        EXPECT_EQ(check(r.f), r.says);
    }
    // A name in another case, or with the blanks of a tofc, is the same name.
    files lower = good;
    std::memcpy(&lower.dat[line1 + 2], "p1.pic", 6);
    EXPECT_EQ(check(lower), "");
}

TEST(order_check, bytes_that_are_no_customer_record_are_taken_as_they_come)
{
    files f = an_order();
    f.dat = std::string(f.dat.size(), 'B');
    EXPECT_EQ(check(f), "");
    f.dat.pop_back();
    EXPECT_EQ(check(f), "order.dat is not as long as ordrtofc.new calls for");
}

}  // namespace
