// The program: start-up, the main selection loop, the change of picture
// folder, the quit question and the exit path.
#pragma once

// Runs slidecast with its picture folder argument (null: none) and returns
// the exit status.
int run_slidecast(const char* picture_arg);

// The exit path: "working ... " on the status row, the board let go when
// the start-up probe found it, cust.dat closed, the screen cleared and the
// cursor shown. It runs once per run: at the end of run_slidecast after the
// quit, or from wherever the program is when it must end at once (Ctrl+C
// answered Yes, a signal); the caller then ends the program itself.
void exit_path();

// Version line of the banner and of --version.
extern const char* const slidecast_version;
