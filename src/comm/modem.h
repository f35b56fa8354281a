// Modem command layer: frames Hayes commands ("AT", the text, a carriage
// return) and collects the modem's short answers, through one current
// parameter block.
#pragma once
#include <cstdint>

#include "records/link_blocks.h"

// Creates the block when *block is null (11 when there is no memory), sets
// its fields to their start values and makes it the current one; 0.
uint16_t md_init(parm_md** block);
// Sends prefix, text and suffix; 0, or 266 (no block), 267 (prefix), 268
// (text), 269 (suffix) not accepted. sent counts the characters accepted.
uint16_t md_command(const char* text, uint16_t& sent);
// Reads up to count characters in at most three tries of answer_wait ticks
// each (a try ends as soon as the characters wanted have come); 0, 266, 270
// (line error or driver failure) or 271 (fewer arrived). The buffer is not
// terminated.
uint16_t md_answer(char* buf, uint16_t count, uint16_t& got);
// A pause of at most `ticks` ticks after a command, ended as soon as the
// modem's result code has come: a line ending in CR that is neither empty
// nor the command's echo (a line beginning with "AT"). What it reads is
// dropped. True when the result code came.
bool md_result_wait(uint16_t ticks);

// Releases a block made by md_init and sets *block to null; the current
// block is forgotten when it is this one.
void md_release(parm_md** block);
