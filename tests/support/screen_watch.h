// Seams that watch what the program showed on the simulated machine: a screen
// sink that notes the message rows at every push, and a key source that notes
// the cursor and the screen as each key is read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/terminal/keys.h"
#include "platform/terminal/screen.h"

// Cells col..col+width-1 of a row of a kept screen (cut at the right edge).
std::string text_of(const screen_state& s, int col, int row, int width);
// The text without its trailing blanks.
std::string trimmed(std::string t);

// A screen sink for tests. Set it as plat.screen; it takes itself out again
// when it goes.
struct screen_watch : null_screen_sink {
    // Row 21 from column 22 on, trailing blanks cut: each new text once, in
    // order (the timed messages, and whatever else stood there).
    std::vector<std::string> messages;
    // A white-on-red (attribute 79) text from column 22 of rows 21-23, as
    // show_msg puts it up while it waits: one entry per push and row.
    struct alert {
        int row;
        std::string text;
    };
    std::vector<alert> alerts;
    // Every pushed screen, when keep_screens is set.
    bool keep_screens = false;
    std::vector<screen_state> screens;
    // Every picture handed over, with a copy of its pixels.
    struct picture_given {
        cell_area area;
        int width;
        int height;
        std::vector<uint8_t> rgba;
    };
    std::vector<picture_given> pictures_given;

    ~screen_watch() override;
    void present(const screen_state& s) override;
    bool prepare_picture(const picture_pixels& pic, const cell_area& area) override;
    // Was `text` up in white on red on that row?
    bool saw(const std::string& text, int row = 21) const;
    // The white-on-red texts of rows 21-23 in order, each new one once.
    std::vector<std::string> alert_texts() const;
    // Did a kept screen show `text` at (col, row)?
    bool showed(int col, int row, const std::string& text) const;
    void clear();
};

// Passes scripted keys through and notes, as each key is read, where the
// cursor stood (the field being edited) and what the screen showed.
struct key_spy : key_source {
    scripted_keys* inner;
    std::vector<std::pair<int, int>> at;   // cursor (col, row) per key
    std::vector<screen_state> screens;     // the screen per key

    explicit key_spy(scripted_keys& keys) : inner(&keys) {}
    bool key_waiting() override { return inner->key_waiting(); }
    int take_key() override;
    uint64_t next_event_us() override { return inner->next_event_us(); }
    void advance(uint64_t now) override { inner->advance(now); }
};
