// The program: start-up, the main selection loop, the change of picture
// folder, the quit question and the exit path.
#pragma once

// Runs slidecast with its picture folder argument (null: none) and returns
// the exit status.
int run_slidecast(const char* picture_arg);

// Version line of the banner and of --version.
extern const char* const slidecast_version;
