// The simulated machine for component tests: the bare cell buffer, scripted
// keys, simulated time and a temporary current folder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

// n bytes of a test file: every value, and no 256-byte run like another.
inline std::string byte_pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return s;
}

// Thrown when the program waits for something that can never come
// (typically: the scripted keys ran out).
struct sim_stalled {};

struct sim_machine {
    sim_clock clock;
    scripted_keys keys;
    null_screen_sink screen;
    std::string dir;            // temporary current folder, removed at the end

    sim_machine();
    ~sim_machine();
    sim_machine(const sim_machine&) = delete;
    sim_machine& operator=(const sim_machine&) = delete;

    // Keys, available now (or at a moment of simulated time).
    void key(int code, uint64_t at_us = 0) { keys.push(code, at_us); }
    void type(const char* s) { keys.text(s); }
    void press(const std::vector<int>& codes)
    {
        for (int k : codes) key(k);
    }

    // Screen reading.
    std::string text(int col, int row, int width) const;
    uint8_t attr(int col, int row) const { return the_screen.cells[row][col].attr; }
    uint8_t ch(int col, int row) const { return the_screen.cells[row][col].ch; }
    // Every cell of (col..col+width-1, row) has this attribute.
    bool attrs_are(int col, int row, int width, uint8_t a) const;
    std::string dump() const;   // the whole screen, one line a row

    // Files in the temporary folder.
    std::string path(const std::string& name) const { return dir + "/" + name; }
    void write_file(const std::string& name, const std::string& bytes) const;
    std::string read_file(const std::string& name) const;
    bool exists(const std::string& name) const;
};

// A fresh program: every part of its state back to start-up, the screen
// blank, cust.dat closed.
void reset_program_state();
