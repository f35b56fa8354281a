// Keys, the one-line menu bar and its two fixed questions, timed messages
// and the status line.
#include "ui/prompts.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/terminal/keys.h"
#include "records/program_state.h"
#include "ui/video.h"

namespace {

void (*quit_action)() = nullptr;
bool asking_quit = false;
int held_key = -1;   // taken by key_hit to see that it is no Ctrl+C; get_key's next

bool is_quit_key(int k) { return k == key::ctrl_c && quit_action; }

// Ctrl+C: the quit question over the screen, which comes back on No.
void quit_in_place()
{
    if (asking_quit) return;
    screen_cell cells[screen_rows][screen_cols];
    std::memcpy(cells, the_screen.cells, sizeof cells);
    const int col = the_screen.cursor_col, row = the_screen.cursor_row;
    const uint8_t start = the_screen.cursor_start, end = the_screen.cursor_end;
    if (ask_quit()) quit_action();
    std::memcpy(the_screen.cells, cells, sizeof cells);
    the_screen.cursor_col = col;
    the_screen.cursor_row = row;
    the_screen.cursor_start = start;
    the_screen.cursor_end = end;
}

}  // namespace

void set_quit_action(void (*quit)())
{
    quit_action = quit;
    held_key = -1;
}

void clear_help_rows()
{
    scr_print(0, 22, text_attr::white, 80, " ");
    scr_print(0, 23, text_attr::white, 80, " ");
}

bool ask_quit()
{
    clear_help_rows();
    asking_quit = true;
    const bool yes = ask_yes_no("Quit the Program", 23);
    asking_quit = false;
    return yes;
}

int get_key()
{
    for (;;) {
        int k = held_key;
        held_key = -1;
        if (k < 0) k = plat_read_key();
        if (!is_quit_key(k)) return k;
        quit_in_place();
    }
}

bool key_hit()
{
    if (!quit_action) return plat_key_waiting();
    // The waiting key is taken to be looked at: a Ctrl+C is answered here.
    while (held_key < 0 && plat_key_waiting()) {
        const int k = plat_read_key();
        if (is_quit_key(k)) quit_in_place();
        else held_key = k;
    }
    return held_key >= 0;
}

namespace {

constexpr int max_choices = 8;
constexpr int max_choice_len = 24;

struct menu_choice {
    char text[max_choice_len + 1];
    int col;
    char hotkey;
};

void draw_choice(const menu_choice& c, int row, int attr)
{
    // Keep the choice on its row even when a long menu reaches the edge.
    if (c.col >= 80) return;
    int w = static_cast<int>(std::strlen(c.text));
    if (c.col + w > 80) w = 80 - c.col;
    scr_print(c.col, row, attr, w, "%s", c.text);
}

uint32_t time_of_day() { return plat.clock->time_of_day_cs(); }

void sleep_cs(uint32_t cs) { plat_sleep_us(static_cast<uint64_t>(cs ? cs : 1) * 10000); }

// Waits `seconds` changes of the seconds of the time of day, then until the
// hundredths reach their value at the start (above 90 counts as 90), so the
// wait lasts the whole seconds. Sleeps up to the next moment worth looking at.
void wait_time_of_day(int seconds)
{
    uint32_t t = time_of_day();
    uint32_t hund = t % 100;
    if (hund > 90) hund = 90;
    for (int i = 0; i < seconds; ++i) {
        const uint32_t sec = t / 100;
        while ((t = time_of_day()) / 100 == sec) sleep_cs(100 - t % 100);
    }
    while ((t = time_of_day()) % 100 < hund) sleep_cs(hund - t % 100);
}

}  // namespace

char menu_bar(const char* prompt, const char* choices, int row, char def)
{
    menu_choice menu[max_choices];
    int count = 0;
    // Every choice ends with a slash; text after the last slash is ignored.
    for (const char* p = choices; p && *p && count < max_choices;) {
        const char* slash = std::strchr(p, '/');
        if (!slash) break;
        int n = static_cast<int>(slash - p);
        if (n > max_choice_len) n = max_choice_len;
        std::memcpy(menu[count].text, p, n);
        menu[count].text[n] = '\0';
        menu[count].hotkey = menu[count].text[0];
        ++count;
        p = slash + 1;
    }

    if (!prompt) prompt = "";
    const int plen = static_cast<int>(std::strlen(prompt));
    scr_print(0, row, text_attr::white, 80, " ");
    scr_print(2, row, text_attr::white, plen < 78 ? plen : 78, "%s", prompt);
    int col = plen + 4;
    for (int i = 0; i < count; ++i) {
        menu[i].col = col;
        draw_choice(menu[i], row, text_attr::yellow);
        col += static_cast<int>(std::strlen(menu[i].text)) + 2;
    }
    if (count == 0) return '\0';   // nothing to choose from

    int sel = 0;
    for (int i = 0; i < count; ++i)
        if (menu[i].hotkey == def) {
            sel = i;
            break;
        }
    draw_choice(menu[sel], row, text_attr::red_on_grey);

    for (;;) {
        const int k = get_key();
        if (k == 13) break;
        draw_choice(menu[sel], row, text_attr::yellow);
        if (k == 333 || k == 9 || k == 32 || k == 4) {
            sel = (sel + 1) % count;
        } else if (k == 331 || k == 19) {
            sel = (sel + count - 1) % count;
        } else if ((k >= 'a' && k <= 'z') || (k >= 'A' && k <= 'Z')) {
            const char up = static_cast<char>(k >= 'a' ? k - 'a' + 'A' : k);
            int hit = -1;
            for (int i = 0; i < count && hit < 0; ++i)
                if (menu[i].hotkey == up) hit = i;
            if (hit >= 0) {
                sel = hit;
                draw_choice(menu[sel], row, text_attr::red_on_grey);
                break;
            }
        }
        draw_choice(menu[sel], row, text_attr::red_on_grey);
    }
    return menu[sel].hotkey;
}

bool ask_continue(const char* prompt, int row)
{
    const char answer = menu_bar(prompt, "Continue/Stop/", row, 'S');
    scr_print(0, row, text_attr::yellow, 78, " ");
    return answer == 'C';
}

bool ask_yes_no(const char* prompt, int row)
{
    const char answer = menu_bar(prompt, "Yes/No/", row, 'Y');
    scr_print(0, row, text_attr::white, 50, " ");
    return answer == 'Y';
}

void show_msg(int row, const char* text)
{
    if (!text) text = "";
    int len = static_cast<int>(std::strlen(text));
    if (len > msg_width) len = msg_width;   // the message stays on its row
    std::snprintf(prog.video.last_msg, sizeof prog.video.last_msg, "%.*s", len, text);
    scr_goto(msg_col, row);
    scr_print(msg_col, row, text_attr::white_on_red, len, "%s", text);
    con_bell();
    wait_time_of_day(2);
    scr_print(msg_col, row, text_attr::white, len, " ");
}

void status_line(const char* text)
{
    scr_print(0, 23, text_attr::white_on_blue, 78, " ");
    scr_print(20, 23, text_attr::white_on_blue, 40, "%s", text ? text : "");
}

void wait_seconds(int seconds)
{
    if (seconds > 0) wait_time_of_day(seconds);
}
