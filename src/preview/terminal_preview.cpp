#include "preview/terminal_preview.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/files/dos_files.h"
#include "platform/platform.h"
#include "preview/tga_decode.h"
#include "records/picture_paths.h"
#include "ui/prompts.h"
#include "ui/video.h"

namespace {

// Inside the main frame: the rows and columns of the picture list.
constexpr cell_area frame_inside{2, 2, 75, 18};

const char* const not_available = " Preview not available for this picture";

// The message reaches over the transmission size at column 52 of the status
// row; what it covers is put back afterwards, so nothing else changes.
void say_not_available()
{
    saved_cells under;
    scr_save(22, msg_row::status, static_cast<int>(std::strlen(not_available)), under);
    show_msg(msg_row::status, not_available);
    scr_restore(under);
}

// PIC pictures are the presentation software's own format: nothing here draws them.
bool is_pic_name(const char* name)
{
    size_t n = std::strlen(name);
    while (n > 0 && name[n - 1] == ' ') --n;
    return n >= 4 && strncasecmp(name + n - 4, ".PIC", 4) == 0;
}

enum class read_status { ok, cannot_open, read_error, no_memory };

// The picture file's bytes, as many as a picture within the decoder's bounds can use.
read_status read_picture(const char* path, std::unique_ptr<uint8_t[]>& data, size_t& size)
{
    size = 0;
    const int h = dos_open(path, dos_open_mode::read);
    if (h < 0) return read_status::cannot_open;
    const int64_t end = dos_seek(h, 0, SEEK_END);
    if (end < 0 || dos_seek(h, 0, SEEK_SET) != 0) {
        dos_close(h);
        return read_status::read_error;
    }
    const size_t want = static_cast<uint64_t>(end) < tga_max_file_bytes ? static_cast<size_t>(end)
                                                                       : tga_max_file_bytes;
    data.reset(new (std::nothrow) uint8_t[want + 1]);
    if (!data) {
        dos_close(h);
        return read_status::no_memory;
    }
    while (size < want) {
        const size_t chunk = want - size < (size_t{1} << 20) ? want - size : size_t{1} << 20;
        const int32_t got = dos_read(h, data.get() + size, static_cast<uint32_t>(chunk));
        if (got < 0) {
            dos_close(h);
            return read_status::read_error;
        }
        if (got == 0) break;   // the file got shorter meanwhile
        size += static_cast<size_t>(got);
    }
    dos_close(h);
    return read_status::ok;
}

}  // namespace

void preview_on_terminal(const char* file_name)
{
    if (is_pic_name(file_name)) {
        say_not_available();
        return;
    }
    tga_picture picture;
    {
        char path[128];
        std::unique_ptr<uint8_t[]> data;
        size_t size = 0;
        const read_status r = picture_path(path, sizeof path, file_name)
                                  ? read_picture(path, data, size)
                                  : read_status::cannot_open;
        if (r == read_status::cannot_open) {
            // As on the board: the notice, then why, then the notice goes.
            scr_print(2, 20, text_attr::yellow, 27, "Previewing Image");
            show_msg(msg_row::status, "Can't find picture file");
            clear_prompt_area();
            return;
        }
        if (r == read_status::read_error) {
            show_msg(msg_row::status, "Error Reading Picture File");
            return;
        }
        if (r != read_status::ok || tga_decode(data.get(), size, picture) != tga_status::ok) {
            say_not_available();
            return;
        }
    }
    // The terminal renders the picture now; the pixels are not needed after.
    const bool shown = plat_show_picture({picture.rgba.get(), picture.width, picture.height},
                                         frame_inside);
    picture = tga_picture{};
    if (!shown) {
        say_not_available();
        return;
    }
    scr_print(2, 20, text_attr::yellow, 27, "Previewing Image");
    get_key();
    plat_end_picture();
    clear_prompt_area();
}
