// Keys, one-line menus and questions, timed messages and the status line.
#pragma once

int get_key();              // waits for a key: character code, or 256 + scan code
bool key_hit();             // a key is waiting (keyboard status, does not read it)

// Ctrl+C wherever the program reads keys (get_key, key_hit): the quit
// question comes at once, over what is shown. No puts the screen back and
// the key counts as not pressed; Yes calls `quit`, which ends the program
// and does not return. Until one is set (null), Ctrl+C is an ordinary key.
void set_quit_action(void (*quit)());
// The quit question: the help rows blanked, "Quit the Program" asked on
// row 23; true for Yes. A Ctrl+C while it is asked is not asked again.
bool ask_quit();

char menu_bar(const char* prompt, const char* choices, int row, char def);
bool ask_continue(const char* prompt, int row);
bool ask_yes_no(const char* prompt, int row);

// The rows a message can flash on.
namespace msg_row {
constexpr int status = 21;        // the status row under the frame
constexpr int prompt = 22;        // the first help row, where prompts go
constexpr int status_line = 23;   // the second help row, status_line's
}   // namespace msg_row
// A message starts at this column and is cut at the row's end.
constexpr int msg_col = 22;
constexpr int msg_width = 80 - msg_col;

// Blanks the two help rows (22 and 23).
void clear_help_rows();
void show_msg(int row, const char* text);
void status_line(const char* text);
// Waits whole seconds of the time of day.
void wait_seconds(int seconds);
