/*
 * Keeps the two handshake texts in fixed-size buffers that start as the defaults, accept only
 * replacements of the exact length and can be put back by logon_reset.
 */
#include "records/logon.h"

#include <cstring>

namespace {
constexpr char default_text[] = "SLCASTLOG";
constexpr char default_answer[] = "CORVELLA-OK ";
static_assert(sizeof default_text == logon_text_len + 1);
static_assert(sizeof default_answer == logon_answer_len + 1);
}  // namespace

char logon_text[logon_text_len + 1] = "SLCASTLOG";
char logon_answer[logon_answer_len + 1] = "CORVELLA-OK ";

bool set_logon_text(const char* text)
{
    // A text of any other length leaves the old value standing, so the copy of 9 + 1 bytes fills
    // the buffer exactly, terminator included.
    if (std::strlen(text) != logon_text_len) return false;
    std::memcpy(logon_text, text, logon_text_len + 1);
    return true;
}

bool set_logon_answer(const char* text)
{
    if (std::strlen(text) != logon_answer_len) return false;
    std::memcpy(logon_answer, text, logon_answer_len + 1);
    return true;
}

void logon_reset()
{
    std::memcpy(logon_text, default_text, sizeof default_text);
    std::memcpy(logon_answer, default_answer, sizeof default_answer);
}
