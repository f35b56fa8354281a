#include "output/order_files.h"

#include <cstdio>
#include <cstring>

#include "platform/files/dos_files.h"
#include "records/cust_rec.h"
#include "records/image_table.h"
#include "records/order_files_layout.h"
#include "records/order_table.h"
#include "records/picture_paths.h"
#include "records/program_state.h"
#include "records/tofc_record.h"
#include "ui/furniture.h"
#include "ui/prompts.h"
#include "ui/video.h"

namespace {

// Writes the whole of buf into a new file at path (any old one deleted
// first). On any failure the file is removed again, so a short file never
// stands under the name.
order_file_status write_whole_file(const char* path, const uint8_t* buf, uint32_t n)
{
    dos_remove(path);
    const int h = dos_open(path, dos_open_mode::create);
    if (h < 0) return order_file_status::create_failed;
    const bool written = dos_write(h, buf, n) == static_cast<int32_t>(n);
    const bool closed = dos_close(h);
    if (written && closed) return order_file_status::ok;
    dos_remove(path);
    return order_file_status::write_failed;
}

void show_abort(const char* first)
{
    show_msg(msg_row::status, first);
    show_msg(msg_row::status, "   Transmission Aborted    ");
}

const char* order_dat_failure(order_file_status s)
{
    switch (s) {
    case order_file_status::no_buffer: return " Not Enough Memory";
    case order_file_status::write_failed: return " Unable To Write Order File";
    default: return " Unable To Create Order File";
    }
}

const char* tofc_failure(order_file_status s)
{
    switch (s) {
    case order_file_status::no_buffer: return " Not Enough Memory";
    case order_file_status::read_failed: return " Unable To Read TOFC File";
    default: return " Unable To Write TOFC File";
    }
}

}  // namespace

bool prefix_path(char* out, int cap, const char* prefix, const char* name)
{
    out[0] = '\0';
    if (std::strpbrk(name, "\\/:")) return false;
    const int n = std::snprintf(out, cap, "%s%s", prefix, name);
    if (n < 0 || n >= cap) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool dir_writable(const char* prefix)
{
    char path[order_path_cap];
    if (!prefix_path(path, sizeof path, prefix, "TEST.DAT")) return false;
    const dos_file_kind kind = dos_kind(path);
    if (kind == dos_file_kind::none) {
        const int h = dos_open(path, dos_open_mode::create);
        if (h < 0) return false;
        dos_close(h);
        dos_remove(path);
        return true;
    }
    // A TEST.DAT of the user's stays as it is: only opened and closed.
    const int h = dos_open(path, dos_open_mode::read_write);
    if (h < 0) return false;
    dos_close(h);
    return true;
}

bool file_exists(const char* path)
{
    const int h = dos_open(path, dos_open_mode::read);
    if (h < 0) return false;
    dos_close(h);
    return true;
}

order_file_status write_order_dat(const char* prefix, bool for_transmission, const char* name)
{
    char path[order_path_cap];
    if (!prefix_path(path, sizeof path, prefix, name)) return order_file_status::create_failed;
    if (!prog.session.work_buffer) return order_file_status::no_buffer;

    // The whole file (at most order_dat_size(order_lines) bytes) is put
    // together in work_buffer and written at once.
    static_assert(order_dat_size(order_lines) <= work_buffer_size);
    uint8_t* p = prog.session.work_buffer;
    std::memcpy(p, &prog.cust.customer, sizeof prog.cust.customer);
    p += sizeof prog.cust.customer;
    const int n = order_line_count();
    for (int i = 0; i < n; ++i) {
        order_line line = prog.order.order_table[i];
        // A copy carries the travel name, so the table itself stays as it is.
        if (for_transmission && (prog.catalogue.from_scan || prog.catalogue.tofc_gone))
            std::memcpy(line.file_name, travel_name(line.image_no), 13);
        std::memcpy(p, &line, sizeof line);
        p += sizeof line;
    }
    for (const char* c : {prog.order.comment1, prog.order.comment2}) {
        std::memset(p, 0, order_comment_size);
        std::memcpy(p, c, strnlen(c, order_comment_size - 1));
        p += order_comment_size;
    }
    return write_whole_file(path, prog.session.work_buffer,
                            static_cast<uint32_t>(p - prog.session.work_buffer));
}

order_file_status write_order_tofc(int dest, bool for_transmission)
{
    if (!prog.session.work_buffer) return order_file_status::no_buffer;
    static_assert(order_tofc_size(order_lines) <= work_buffer_size);
    const int n = order_line_count();
    tofc_record* out = reinterpret_cast<tofc_record*>(prog.session.work_buffer);

    // A list that came from a folder search has no tofc behind it: a tofc
    // there now (one the load rejected, or one written since) describes
    // other pictures, so its records are not copied; nor are those of a
    // tofc that came back after a transmission found it gone.
    const bool copy = !prog.catalogue.from_scan && !prog.catalogue.tofc_gone;
    char source_path[order_path_cap];
    const int source = copy && picture_path(source_path, sizeof source_path, "tofc")
                           ? dos_open(source_path, dos_open_mode::read)
                           : -1;
    if (source >= 0) {
        bool ok = true;
        if (for_transmission)
            make_tofc_header(&out[0]);
        else
            ok = dos_seek(source, 0, SEEK_SET) == 0 &&
                 dos_read(source, &out[0], tofc_record_size) == tofc_record_size;
        // Each picture's own record, as the source has it.
        for (int i = 0; ok && i < n; ++i) {
            const int64_t at = int64_t(order_tofc_offset(prog.order.order_table[i].image_no));
            ok = prog.order.order_table[i].image_no > 0 && dos_seek(source, at, SEEK_SET) == at &&
                 dos_read(source, &out[1 + i], tofc_record_size) == tofc_record_size;
        }
        dos_close(source);
        if (!ok) return order_file_status::read_failed;
    } else {
        // The tofc the list came from has gone: from here on the pictures
        // travel under their own names (also on the line and on later
        // floppies).
        if (for_transmission && copy) prog.catalogue.tofc_gone = true;
        make_tofc_header(&out[0]);
        for (int i = 0; i < n; ++i)
            make_tofc_picture(&out[1 + i], prog.order.order_table[i].image_no);
    }
    const int32_t bytes = static_cast<int32_t>(order_tofc_size(n));
    if (dos_write(dest, prog.session.work_buffer, bytes) != bytes)
        return order_file_status::write_failed;
    return order_file_status::ok;
}

bool make_transmission_files()
{
    clear_rows();
    draw_frame();
    scr_print(2, 2, text_attr::yellow, 31, "Creating Order Information file");
    // A tofc gone since the list was read is noted before order.dat is
    // written, so that it names the pictures as they will travel.
    char tofc_path[order_path_cap];
    if (!prog.catalogue.from_scan && !prog.catalogue.tofc_gone &&
        !(picture_path(tofc_path, sizeof tofc_path, "tofc") && file_exists(tofc_path)))
        prog.catalogue.tofc_gone = true;
    const order_file_status dat = write_order_dat(prog.session.picture_dir, true);

    status_line("Creating new TOFC file");
    char path[order_path_cap];
    int h = -1;
    if (prefix_path(path, sizeof path, prog.session.picture_dir, "ordrtofc.new")) {
        dos_remove(path);
        h = dos_open(path, dos_open_mode::create);
    }
    if (h < 0) {
        show_abort(" Unable To Create TOFC File");
        return false;
    }
    // An order.dat that could not be written is reported only now, so that a
    // folder where nothing can be created gets the TOFC message above.
    if (dat != order_file_status::ok) {
        dos_close(h);
        dos_remove(path);
        show_abort(order_dat_failure(dat));
        return false;
    }
    const order_file_status tofc = write_order_tofc(h, true);
    const bool closed = dos_close(h);
    if (tofc != order_file_status::ok || !closed) {
        dos_remove(path);
        show_abort(tofc_failure(tofc == order_file_status::ok ? order_file_status::write_failed : tofc));
        return false;
    }
    return true;
}
