// The program's state, grouped by the module that owns each part and all
// reached through `prog`. Every field has its start-up value as its default;
// each part has one reset that puts it back, and program_reset() does all.
// Field names are the names the program has always used for them.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "records/cust_rec.h"
#include "records/image_table.h"
#include "records/link_blocks.h"
#include "records/order_files_layout.h"
#include "records/order_table.h"

// The image table: the pictures of the picture folder, rows 1 to last_index.
struct catalogue_state {
    image_entry image_table[image_rows] = {};
    int16_t last_index = 0;
    bool from_scan = false;   // the table came from a folder search, not from the tofc
    // The table came from a tofc that a transmission has since found gone:
    // its records are no longer copied, and the pictures travel under their
    // own file names. Until the next load.
    bool tofc_gone = false;
};

// The order: one line per selected picture, and the two comment lines.
struct order_state {
    order_line order_table[order_lines] = {};
    int16_t selected_count = 0;
    float total_kb = 0.0f;
    char comment1[order_comment_size] = "";
    char comment2[order_comment_size] = "";
};

// The customer record, in memory for the whole run, and cust.dat held open.
struct customer_state {
    cust_rec customer = {};
    int cust_handle = -1;
    char default_dial_number[31] = "18005550142";   // the number to call in a new record (--number)
};

// The program shell: the picture folder, the display board probe (and
// whether the terminal stands in for the board) and the buffer lent to
// every bulk copy (allocated once, freed by the reset).
constexpr size_t work_buffer_size = 32000;
struct session_state {
    char picture_dir[100] = "";   // "" or a prefix ending in ":", "\" or "/"
    bool board_present = false;
    bool terminal_preview = false;   // F2 draws the picture on the terminal, not the board
    uint8_t* work_buffer = nullptr;
};

// The selection screen's position in the picture list.
struct selection_state {
    int16_t cur_index = 1;
    int16_t top_index = 1;
    int16_t page_end = 0;
    bool remove_mode = false;
};

// The window of the order screen onto the order lines.
struct order_window_state {
    int first_shown = 0;   // order line on screen row 5
    int last_shown = -1;   // last order line shown (at most 14 lines: rows 5 to 18)
    int cur_line = 0;      // order line whose quantities are being edited
};

// The attribute table that maps colour attributes as-is.
constexpr std::array<uint8_t, 128> identity_attr_map()
{
    std::array<uint8_t, 128> m{};
    for (int a = 0; a < 128; ++a) m[a] = static_cast<uint8_t>(a);
    return m;
}

// The video layer, set by scr_init; until then a colour screen.
struct video_state {
    bool scr_colour = true;   // the video mode is not 7
    bool scr_snow = false;    // writes would wait for retrace (never on this machine)
    std::array<uint8_t, 128> scr_attr_map = identity_attr_map();   // attribute translation
    // Where the console output writes next, as last set by scr_goto (possibly
    // off the screen); the cell buffer keeps the same position clamped.
    int con_col = 0;
    int con_row = 0;
    char last_msg[61] = "";   // the text of the last timed message (show_msg)
};

// What one call to the host came to, for the record of sent orders.
struct call_tally {
    uint16_t pictures = 0;   // acknowledged
    uint32_t bytes = 0;      // of the files acknowledged, in whole blocks
    bool confirmed = false;
    char number[8] = "";     // the confirmation number shown
};

// The transmission: the serial ports' queue memory, the current modem and
// block protocol parameter blocks, and the protocol block kept for the run.
struct link_state {
    uint8_t* port_buf[8] = {};       // queue memory per port 1-8, held while open (malloc)
    uint32_t last_ticks_read = 0;    // the tick count last read, for the midnight flag
    parm_md* md_current = nullptr;   // not owned: the caller of md_init holds it
    bool md_heard = false;           // a character came from the modem since md_init
    parm_pk* pk_current = nullptr;   // not owned
    parm_pk* program_pk = nullptr;   // owned: lives for the whole run
    call_tally call;                 // the call in progress, or the last one
};

struct program_state {
    catalogue_state catalogue;
    order_state order;
    customer_state cust;
    session_state session;
    selection_state selection;
    order_window_state order_window;
    video_state video;
    link_state link;
};

extern program_state prog;

void catalogue_reset();
void order_reset();
// The order's lines in use: selected_count, kept within 0 and order_lines.
int order_line_count();
// Forgets the cust.dat handle; whoever reset the files seam closed it.
void customer_reset();
void session_reset();   // frees the work buffer
void selection_reset();
void order_window_reset();
void video_reset();
void link_reset();   // frees queue memory and the protocol block
// Every part above back to its start-up values, and the logon settings too.
void program_reset();

// Allocates the work buffer unless there is one; false when there is no memory.
bool work_buffer_alloc();
