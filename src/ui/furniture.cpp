// The title row with the date, the busy indicator, the blanking of the rows
// between title and bottom, and the frame around the list.
#include "ui/furniture.h"

#include <cstdio>

#include "platform/platform.h"
#include "ui/video.h"

void title_bar()
{
    scr_clear();
    scr_print(0, 0, text_attr::yellow_on_blue, 79, " slideCAST ");
    // Printed after the title, whose 79-cell field also covers these columns.
    scr_print(50, 0, text_attr::yellow_on_blue, 28, "%s", date_string());
    scr_goto(0, 3);
}

// The text sits in one static buffer, so the next call overwrites it. Without a clock the date is
// Tuesday January 1, 1980; a weekday or month out of range takes the first name of its table.
const char* date_string()
{
    static const char* const weekdays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
    static const char* const months[12] = {"January", "February", "March",     "April",
                                           "May",     "June",     "July",      "August",
                                           "September", "October", "November", "December"};
    static char text[35];
    dos_date d{1980, 1, 1, 2};
    if (plat.clock) d = plat.clock->date();
    const int wd = d.weekday >= 0 && d.weekday < 7 ? d.weekday : 0;
    const int mo = d.month >= 1 && d.month <= 12 ? d.month - 1 : 0;
    std::snprintf(text, sizeof text, "%s %s %d, %d", weekdays[wd], months[mo], d.day, d.year);
    return text;
}

void show_working(int row)
{
    scr_print(26, row, text_attr::blinking_red_on_cyan, 12, "working ... ");
}

void clear_rows()
{
    // Rows 0 and 24 are left alone.
    for (int r = 1; r <= 23; ++r) scr_print(0, r, text_attr::white, 80, " ");
}

// The border encloses columns 2 to 76 and rows 2 to 19, the area that clear_work_area blanks.
void draw_frame() { draw_dbox(1, 1, 77, 20); }
