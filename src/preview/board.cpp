#include "preview/board.h"

#include "platform/platform.h"

bool probe_board()
{
    if (!plat.board || !plat.board->open()) return false;
    plat.board->close();
    return true;
}

void preview_picture(const char*) {}

bool send_to_board(int) { return false; }

void release_board() {}
