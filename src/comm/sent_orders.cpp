#include "comm/sent_orders.h"

#include <cstdio>

#include "platform/files/dos_files.h"
#include "platform/platform.h"
#include "records/program_state.h"

bool record_sent_order(int port)
{
    const call_tally& c = prog.link.call;
    const dos_date d = plat.clock->date();
    const uint32_t cs = plat.clock->time_of_day_cs();
    // The failure is the last message the call showed (without the blank
    // some begin with); none when the customer broke the call off.
    const char* why = prog.video.last_msg;
    while (*why == ' ') ++why;
    if (!*why) why = "the call was broken off";
    char outcome[96];
    if (c.confirmed) std::snprintf(outcome, sizeof outcome, "confirmed %-8s", c.number);
    else std::snprintf(outcome, sizeof outcome, "not confirmed: %s", why);
    char line[200];
    const int n = std::snprintf(line, sizeof line, "%04d-%02d-%02d %02u:%02u:%02u  COM%d  %s  %3u pictures  %8u bytes\r\n",
                                d.year, d.month, d.day, cs / 360000, cs / 6000 % 60, cs / 100 % 60, port,
                                outcome, c.pictures, c.bytes);
    const int h = dos_open(sent_orders_file, dos_open_mode::open_or_create);
    if (h < 0) return false;
    const bool ok = dos_seek(h, 0, SEEK_END) >= 0 && dos_write(h, line, static_cast<uint32_t>(n)) == n &&
                    dos_commit(h);
    return dos_close(h) && ok;
}
