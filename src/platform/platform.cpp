#include "platform/platform.h"

#include <cstring>

platform_seams plat;

namespace {

// What was last pushed, and where to.
screen_state last_pushed;
screen_sink* last_sink = nullptr;

void push()
{
    plat.screen->present(the_screen);
    std::memcpy(&last_pushed, &the_screen, sizeof last_pushed);
    last_sink = plat.screen;
}

struct wait_ctx {
    unsigned wake;
};

bool wake_ready(void* p)
{
    const unsigned wake = static_cast<wait_ctx*>(p)->wake;
    if ((wake & wake_key) && plat.keys && plat.keys->key_waiting()) return true;
    if ((wake & wake_serial) && plat.serial && plat.serial->rx_pending()) return true;
    return false;
}

int parties(waitable** out)
{
    int n = 0;
    // The far ends before the driver, so that what they did on waking
    // (bytes in, room made) reaches the ports in the same round.
    if (plat.keys) out[n++] = plat.keys;
    if (plat.extra) out[n++] = plat.extra;
    if (plat.serial) out[n++] = plat.serial;
    return n;
}

}  // namespace

void plat_show()
{
    if (!plat.screen) return;
    if (plat.screen == last_sink && std::memcmp(&last_pushed, &the_screen, sizeof last_pushed) == 0)
        return;
    push();
}

void plat_wait(uint64_t deadline_us, unsigned wake)
{
    if (plat.screen) push();
    waitable* list[3];
    const int n = parties(list);
    wait_ctx ctx{wake};
    plat.clock->wait(deadline_us, wake_ready, &ctx, list, n);
}

void plat_sleep_us(uint64_t us)
{
    plat_wait(plat.clock->now_us() + us, wake_none);
}

int plat_read_key()
{
    while (!plat.keys->key_waiting()) plat_wait(never_us, wake_key);
    return plat.keys->take_key();
}

bool plat_key_waiting()
{
    // A zero-length wait lets the real machine read pending terminal input.
    plat_wait(plat.clock->now_us(), wake_key);
    return plat.keys->key_waiting();
}

bool plat_show_picture(const picture_pixels& pic, const cell_area& area)
{
    if (!plat.screen || !plat.screen->prepare_picture(pic, area)) return false;
    the_screen.picture = area;
    return true;
}

void plat_end_picture() { the_screen.picture = {}; }
