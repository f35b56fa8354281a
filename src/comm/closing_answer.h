// What the host's closing answer means, as the program read it (up to seven
// characters, once): a confirmation number only when it has the form of one
// (seven characters, or six and a blank or NUL, none a control character)
// and line noise cannot have made it from "NOFILES". The noise of a
// telephone line (characters made up, lost, doubled, a bit flipped) is
// counted as faults; an answer that three faults or fewer could have made
// from "NOFILES" confirms nothing, and one that two could have made is
// taken for "NOFILES" itself.
#pragma once
#include <cstdint>

enum class closing_kind {
    silence,        // nothing came
    nofiles,        // "NOFILES", or what noise made of it
    doubtful,       // not a confirmation number, or too near "NOFILES"
    confirmation,
};

struct closing_answer {
    closing_kind kind;
    int len;        // the characters of the number shown (6 or 7)
};

closing_answer read_closing_answer(const char* answer, int got);

// The fewest faults that make the characters read from "NOFILES": made-up,
// lost and doubled characters one each, a changed character one for each
// bit flipped (two at most: lost and made up). When seven came, what
// follows them is not seen, so the end of "NOFILES" may lie beyond them.
int faults_from_nofiles(const char* answer, int got);
