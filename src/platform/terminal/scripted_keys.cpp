/*
 * Queues scripted keys with a due time; the front key waits until the clock reaches it, or is
 * ready without a clock.
 */
#include "platform/terminal/keys.h"

void scripted_keys::text(const char* s, uint64_t at_us)
{
    for (; *s; ++s) push(static_cast<unsigned char>(*s), at_us);
}

bool scripted_keys::key_waiting()
{
    return !queue.empty() && (!now || queue.front().at_us <= *now);
}

int scripted_keys::take_key()
{
    const int k = queue.front().code;
    queue.pop_front();
    return k;
}

uint64_t scripted_keys::next_event_us()
{
    if (queue.empty()) return never_us;
    return queue.front().at_us;
}
