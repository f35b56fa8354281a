// The order screen: one line per order line with the picture's number and
// description and its four quantities, two comment lines, and the menu that
// sends the order on or quits.
#pragma once

// Window over the order table, kept between calls for the whole run.
extern int first_shown;   // order line on screen row 5
extern int last_shown;    // last order line shown (at most 14 lines: rows 5 to 18)
extern int cur_line;      // order line whose quantities are being edited

// Draws the whole screen and runs its menu. True for "Send Order", false for "Quit".
bool order_screen();
void edit_quantities();
void edit_comments();
// Draws the window from order line `first`; sets first_shown and last_shown.
void draw_order_page(int first);
// Moves the window a page: forward for PgDn, else PgUp.
void page_order_lines(bool forward);

// Puts the window state back to its start-up values.
void order_screen_reset();
