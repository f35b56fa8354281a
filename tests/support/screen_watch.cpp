/*
 * Records what the program shows and the moments it asks for a key, so that tests can look back at
 * them. present picks messages and alerts out of the cell buffer, key_spy notes the cursor and
 * screen at each key, and the query methods search these records.
 */
#include "support/screen_watch.h"

#include <algorithm>

#include "platform/platform.h"

std::string text_of(const screen_state& s, int col, int row, int width)
{
    std::string t;
    for (int c = col; c < col + width && c < screen_cols; ++c) t += static_cast<char>(s.cells[row][c].ch);
    return t;
}

std::string trimmed(std::string t)
{
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

screen_watch::~screen_watch()
{
    // Detaches only itself, as another screen may have been installed since.
    if (plat.screen == this) plat.screen = nullptr;
}

void screen_watch::present(const screen_state& s)
{
    null_screen_sink::present(s);
    const std::string m = trimmed(text_of(s, 22, 21, screen_cols - 22));
    // A message that stays up over several presents is kept once; it is kept again if another came
    // between.
    if (!m.empty() && (messages.empty() || messages.back() != m)) messages.push_back(m);
    for (int row = 21; row <= 23; ++row) {
        std::string t;
        // An alert is the unbroken run of cells with attribute 79 from column 22. Each present
        // adds it again, and alert_texts joins the repeats.
        for (int c = 22; c < screen_cols && s.cells[row][c].attr == 79; ++c) t += static_cast<char>(s.cells[row][c].ch);
        if (!t.empty()) alerts.push_back({row, t});
    }
    if (keep_screens) screens.push_back(s);
}

bool screen_watch::prepare_picture(const picture_pixels& pic, const cell_area& area)
{
    const uint8_t* p = pic.rgba;
    pictures_given.push_back({area, pic.width, pic.height,
                              std::vector<uint8_t>(p, p + static_cast<size_t>(pic.width) * pic.height * 4)});
    return null_screen_sink::prepare_picture(pic, area);
}

bool screen_watch::saw(const std::string& text, int row) const
{
    return std::any_of(alerts.begin(), alerts.end(), [&](const alert& a) { return a.row == row && a.text == text; });
}

std::vector<std::string> screen_watch::alert_texts() const
{
    std::vector<std::string> out;
    for (const alert& a : alerts)
        if (out.empty() || out.back() != a.text) out.push_back(a.text);
    return out;
}

bool screen_watch::showed(int col, int row, const std::string& text) const
{
    // Finds nothing unless keep_screens was set while the screens were presented.
    return std::any_of(screens.begin(), screens.end(), [&](const screen_state& s) {
        return text_of(s, col, row, static_cast<int>(text.size())) == text;
    });
}

void screen_watch::clear()
{
    // pictures_given is kept.
    messages.clear();
    alerts.clear();
    screens.clear();
}

int key_spy::take_key()
{
    // Noted before the key is taken, so the record shows the screen the user would be answering.
    at.emplace_back(the_screen.cursor_col, the_screen.cursor_row);
    screens.push_back(the_screen);
    return inner->take_key();
}
