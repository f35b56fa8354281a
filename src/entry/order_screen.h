// The order screen: one line per order line with the picture's number and
// description and its four quantities, two comment lines, and the menu that
// sends the order on or quits.
#pragma once

// Draws the whole screen and runs its menu. True for "Send Order", false for "Quit".
bool order_screen();
void edit_quantities();
void edit_comments();
// Draws the window from order line `first`; sets first_shown and last_shown.
void draw_order_page(int first);
// Moves the window a page: forward for PgDn, else PgUp.
void page_order_lines(bool forward);
