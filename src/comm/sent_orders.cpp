#include "comm/sent_orders.h"

#include <cstdio>
#include <ctime>

#include "platform/files/dos_files.h"
#include "platform/platform.h"
#include "records/program_state.h"

bool record_sent_order(int port)
{
    const call_tally& c = prog.link.call;
    // The moment in UTC, as the bureau's records have it.
    const time_t now = static_cast<time_t>(plat.clock->utc_seconds());
    tm t{};
    gmtime_r(&now, &t);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &t);
    // The failure is the last message the call showed (without the blank
    // some begin with); none when the customer broke the call off.
    const char* why = prog.video.last_msg;
    while (*why == ' ') ++why;
    if (!*why) why = "the call was broken off";
    char outcome[96];
    if (c.confirmed) std::snprintf(outcome, sizeof outcome, "confirmed %-8s", c.number);
    else std::snprintf(outcome, sizeof outcome, "not confirmed: %s", why);
    char line[200];
    const int n = std::snprintf(line, sizeof line, "%s  COM%d  %s  %3u %-8s  %8u bytes\r\n", when, port, outcome,
                                c.pictures, c.pictures == 1 ? "picture" : "pictures", c.bytes);
    const int h = dos_open(sent_orders_file, dos_open_mode::open_or_create);
    if (h < 0) return false;
    const bool ok = dos_seek(h, 0, SEEK_END) >= 0 && dos_write(h, line, static_cast<uint32_t>(n)) == n &&
                    dos_commit(h);
    return dos_close(h) && ok;
}
