#include "preview/board.h"

#include "platform/files/dos_files.h"
#include "platform/platform.h"
#include "records/picture_paths.h"
#include "records/program_state.h"
#include "ui/prompts.h"
#include "ui/video.h"

bool probe_board()
{
    if (!plat.board || !plat.board->open()) return false;
    plat.board->close();
    return true;
}

void preview_picture(const char* file_name)
{
    scr_print(2, 20, text_attr::yellow, 27, "Previewing Image");
    char path[128];
    const int h = picture_path(path, sizeof path, file_name) ? dos_open(path, dos_open_mode::read) : -1;
    if (h < 0)
        show_msg(msg_row::status, "Can't find picture file");
    else
        send_to_board(h);
    clear_prompt_area();
}

bool send_to_board(int picture_handle)
{
    // The seam opens the device raw (no translation of the bytes) and only
    // when it is a device, never a regular file.
    if (!plat.board || !prog.session.work_buffer || !plat.board->open()) {
        show_msg(msg_row::status, "Drivers Not Loaded");
        dos_close(picture_handle);
        return false;
    }
    // The bytes go out unchanged, in pieces of at most work_buffer_size.
    // A failed write is not shown; the copy goes on to the end of the file.
    bool read_error = false;
    for (;;) {
        const int32_t got = dos_read(picture_handle, prog.session.work_buffer, work_buffer_size);
        if (got < 0) read_error = true;
        if (got <= 0) break;
        plat.board->write(prog.session.work_buffer, static_cast<size_t>(got));
    }
    plat.board->close();
    dos_close(picture_handle);
    if (read_error) show_msg(msg_row::status, "Error Reading Picture File");
    return true;
}

void release_board()
{
    if (!plat.board || !plat.board->open()) return;
    plat.board->control("PC", 2);
    plat.board->close();
}
