// In-place editors for a text field and a small number, and the two help
// lines that explain their keys.
#include "ui/editors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/prompts.h"
#include "ui/video.h"

namespace {

// Keys that end an edit and go back to the form. Tab and Ctrl+X move to the
// next field, Ctrl+E to the previous one, in every form.
bool is_end_key(int k)
{
    // Codes from 256 up are 256 + scan code: 328 and 336 are Up and Down, 329 and 337 PgUp and
    // PgDn. 13 is Enter and 27 is Esc.
    switch (k) {
    case 13: case 27: case 328: case 336: case 329: case 337:
    case 9: case 24: case 5:
        return true;
    default:
        return false;
    }
}

bool in_set(const char* allowed, int k)
{
    // Extended keys lie above 255 and can never match. The cast below lets characters from 128 up
    // compare correctly where char is signed.
    if (k < 1 || k > 255) return false;
    for (const char* p = allowed; *p; ++p)
        if (static_cast<unsigned char>(*p) == k) return true;
    return false;
}

void draw_field(int col, int row, const char* text, int len, int max_len)
{
    scr_print(col, row, text_attr::white, len, "%s", text);
    for (int pos = len; pos < max_len; ++pos) scr_print(col + pos, row, text_attr::yellow, 1, "_");
}

}  // namespace

// Edits `text` in place and returns the key that ended the edit, so the caller decides where to go
// next. No copy of the old text is kept, so Esc leaves the changes in place too.
int edit_field(int col, int row, char* text, const char* allowed, int max_len)
{
    if (max_len < 0) max_len = 0;
    if (!allowed) allowed = "";
    // The buffer holds max_len + 1 bytes: a longer text is cut to fit.
    int len = static_cast<int>(strnlen(text, max_len));
    text[len] = '\0';
    int cur = 0;
    bool insert = false;
    int k;
    for (;;) {
        draw_field(col, row, text, len, max_len);
        cursor_mode(insert);
        scr_goto(col + cur, row);
        k = get_key();
        switch (k) {
        case 8:
            if (cur > 0) {
                // The terminator is not moved along; it is written again after the switch.
                std::memmove(text + cur - 1, text + cur, len - cur);
                --cur;
                --len;
            }
            break;
        case 339:
            if (cur < len) {
                std::memmove(text + cur, text + cur + 1, len - cur - 1);
                --len;
            }
            break;
        case 327: cur = 0; break;
        case 335: cur = len; break;
        case 331: if (cur > 0) --cur; break;
        case 333: if (cur < len) ++cur; break;
        case 338: insert = !insert; break;
        default:
            // This leaves only the switch; the same test below it ends the loop.
            if (is_end_key(k)) break;
            // An empty set lets every printable character through; with a set, any other key that
            // has no case above just sounds the bell.
            if (*allowed && !in_set(allowed, k)) {
                con_putc(7);
                break;
            }
            if (k < 32 || k > 126) break;   // only printable characters are stored
            // Inserting needs a free cell to push the rest into, so in a full field insert mode
            // overwrites. Without insert, only a character typed at the end lengthens the text.
            if (insert && len < max_len) {
                std::memmove(text + cur + 1, text + cur, len - cur);
                ++len;
            } else if (cur == len && len < max_len) {
                ++len;
            }
            // Past the last cell of a full field the character is dropped.
            if (cur < max_len) {
                text[cur] = static_cast<char>(k);
                ++cur;
            }
            break;
        }
        text[len] = '\0';
        if (is_end_key(k)) break;
    }
    // The width is max_len, so the underscores after the text turn blank.
    scr_print(col, row, text_attr::white, max_len, "%s", text);
    cursor_mode(false);
    cursor_off();
    return k;
}

// Repeats edit_field until the number may be stored, then returns the ending key. An empty field
// converts to 0.
int edit_number(int col, int row, int16_t* value, int low, int high)
{
    char range_msg[40];
    std::snprintf(range_msg, sizeof range_msg, "Must be in range %3d to %3d", low, high);
    // An upside-down range becomes two values: low 5 and high 0 accept 5 to 6.
    if (high < low) high = low + 1;
    const int max_len = high > 1000 ? 4 : 2;
    char text[8] = "";   // a 16-bit value has at most 5 digits
    for (;;) {
        // After a refused entry a positive *value is put back into the field; otherwise the
        // refused text stays there to be corrected.
        if (*value > 0) std::snprintf(text, sizeof text, "%d", *value);
        const int k = edit_field(col, row, text, "1234567890", max_len);
        const int v = std::atoi(text);
        const bool empty = text[0] == '\0';
        if (empty && low == 1) {
            *value = 0;   // an empty field stands for none
            return k;
        }
        // PgUp, PgDn and Esc on an empty field store the number whatever the range; any other
        // ending key needs it within low to high.
        if ((k == 27 && empty) || k == 329 || k == 337 || (v >= low && v <= high)) {
            *value = static_cast<int16_t>(v);
            return k;
        }
        show_msg(msg_row::status, range_msg);
    }
}

namespace {

struct help_item {
    int col, width, attr;
    const char* text;
};

// The reference to an array of exactly 6 items makes the compiler reject a table of another size.
// Row 22 is blanked only on request, so a caller can keep its contents.
void show_help(bool blank_row_22, const help_item (&items)[6])
{
    if (blank_row_22) scr_print(0, 22, text_attr::blue, 80, " ");
    scr_print(0, 23, text_attr::blue, 80, " ");
    for (const auto& it : items) scr_print(it.col, 23, it.attr, it.width, "%s", it.text);
}

}  // namespace

void show_edit_help(bool blank_row_22)
{
    static const help_item items[6] = {
        {1, 3, text_attr::white_on_blue, "ESC"},
        {4, 9, text_attr::yellow_on_blue, "-Finished"},
        {15, 16, text_attr::white_on_blue, "Up & Down Arrows"},
        {31, 13, text_attr::yellow_on_blue, "-Change Field"},
        {46, 21, text_attr::white_on_blue, "Rgt/Lft/Del/Home/End"},
        {66, 11, text_attr::yellow_on_blue, "-Edit Field"},
    };
    show_help(blank_row_22, items);
}

void show_page_help(bool blank_row_22)
{
    static const help_item items[6] = {
        {1, 3, text_attr::white_on_blue, "ESC"},
        {4, 9, text_attr::yellow_on_blue, "-Finished"},
        {15, 16, text_attr::white_on_blue, "Up & Down Arrows"},
        {31, 13, text_attr::yellow_on_blue, "-Change Field"},
        {46, 9, text_attr::white_on_blue, "PgUp/PgDn"},
        {55, 20, text_attr::yellow_on_blue, "-Change Order Screen"},
    };
    show_help(blank_row_22, items);
}
