/*
 * Draws, shows and edits the billing and shipping form from one table. Each entry of `fields` ties
 * a place on the screen to the offset of a text in cust_rec, and the drawing, showing and editing
 * loops all walk that table. Edits go straight into prog.cust.customer; only ask_save_information,
 * at the end of edit_customer, deals with keeping them.
 */
#include "entry/billing_form.h"

#include <cstddef>
#include <cstring>

#include "entry/form_keys.h"
#include "entry/save_info.h"
#include "platform/terminal/keys.h"
#include "records/cust_rec.h"
#include "records/program_state.h"
#include "ui/editors.h"
#include "ui/video.h"

namespace {

// `width` and `max_len` may differ: the P.O. number has 14 cells but takes 13 characters. Raising
// max_len requires a larger array in cust_rec.
struct field {
    const char* label;
    int label_col, row;
    int value_col;
    int width;       // cells shown
    int max_len;     // characters taken; the storage holds one more
    size_t offset;   // of the text in cust_rec
};

#define AT(member) offsetof(cust_rec, member)
// The order here is the order in which Enter and Tab visit the fields, with the billing entries
// ahead of the shipping ones.
constexpr field fields[] = {
    {"Name:", 5, 4, 11, 30, 30, AT(bill_name)},
    {"Company:", 2, 5, 11, 30, 30, AT(bill_company)},
    {"Address:", 2, 6, 11, 30, 30, AT(bill_addr1)},
    {"Address:", 2, 7, 11, 30, 30, AT(bill_addr2)},
    {"City:", 5, 8, 11, 20, 20, AT(bill_city)},
    {"State:", 34, 8, 41, 2, 2, AT(bill_state)},
    {"Zip:", 44, 8, 49, 10, 10, AT(bill_zip)},
    {"Phone:", 4, 9, 11, 14, 14, AT(bill_phone)},
    {"Visa/MC/Amex:", 2, 10, 16, 19, 19, AT(card_number)},
    {"Expiration (mm/yy):", 36, 10, 56, 5, 5, AT(card_expiry)},
    {"P.O. #:", 4, 11, 11, 14, 13, AT(po_number)},
    {"Name:", 5, 15, 11, 30, 30, AT(ship_name)},
    {"Address:", 2, 16, 11, 30, 30, AT(ship_addr1)},
    {"Address:", 2, 17, 11, 30, 30, AT(ship_addr2)},
    {"City:", 5, 18, 11, 20, 20, AT(ship_city)},
    {"State:", 34, 18, 41, 2, 2, AT(ship_state)},
    {"Zip:", 44, 18, 49, 10, 10, AT(ship_zip)},
};
#undef AT
constexpr int field_count = sizeof fields / sizeof fields[0];
// Index of the shipping Name entry. It must move when a billing field is added or removed, or
// labels are drawn under the wrong bar.
constexpr int first_shipping = 11;

char* text_of(const field& f) { return reinterpret_cast<char*>(&prog.cust.customer) + f.offset; }

void draw_bar(int row, int col, const char* title)
{
    // The blank bar comes first; printed after the title, it would wipe it out.
    scr_print(2, row, text_attr::yellow_on_blue, 75, " ");
    scr_print(col, row, text_attr::yellow_on_blue, static_cast<int>(std::strlen(title)), "%s",
              title);
}

void draw_label(const field& f)
{
    scr_print(f.label_col, f.row, text_attr::yellow, static_cast<int>(std::strlen(f.label)), "%s",
              f.label);
}

}  // namespace

void draw_billing_form()
{
    draw_bar(2, 30, "Billing Information");
    for (int i = 0; i < first_shipping; ++i) draw_label(fields[i]);
    draw_bar(13, 29, "Shipping Information");
    for (int i = first_shipping; i < field_count; ++i) draw_label(fields[i]);
}

void show_billing_values()
{
    // Literal text, never more than the field holds: a record read from a
    // damaged file may lack its terminator.
    for (const field& f : fields)
        scr_print(f.value_col, f.row, text_attr::white, f.width, "%.*s", f.max_len, text_of(f));
}

void edit_billing_form()
{
    // Enter on the shipping Zip ends the form.
    int i = 0;
    for (;;) {
        const field& f = fields[i];
        // The field is edited in place, then form_step moves `i` by the key that ended the edit,
        // so `f` is looked up afresh on each pass.
        if (!form_step(edit_field(f.value_col, f.row, text_of(f), "", f.max_len), i, field_count)) return;
    }
}

bool edit_customer()
{
    clear_work_area();
    draw_billing_form();
    show_billing_values();
    edit_billing_form();
    return ask_save_information();
}
