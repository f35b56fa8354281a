// Writing an order onto a disk folder for mailing. The tofc, order.dat and
// each picture are written under temporary names and take their own once
// whole, the order files after the last picture, so that a copy that fails
// leaves the disk holding what it held.
#include "output/floppy.h"

#include <cstdio>
#include <cstring>

#include "output/order_files.h"
#include "platform/files/dos_files.h"
#include "platform/terminal/keys.h"
#include "records/image_table.h"
#include "records/order_table.h"
#include "records/picture_paths.h"
#include "records/program_state.h"
#include "ui/editors.h"
#include "ui/prompts.h"
#include "ui/video.h"

namespace {

// A line on row 23 in bright white on red, left for 3 seconds.
void show_copy_notice(const char* text)
{
    scr_print(0, 23, text_attr::white_on_red, 78, "%s", text);
    wait_seconds(3);
}

void abort_with(const char* first)
{
    show_msg(msg_row::status, first);
    show_msg(msg_row::status, "    Function Aborted    ");
}

const char* failure_text(order_file_status s, const char* create, const char* write,
                         const char* read)
{
    switch (s) {
    case order_file_status::create_failed: return create;
    case order_file_status::read_failed: return read;
    case order_file_status::no_buffer: return " Not Enough Memory";
    default: return write;
    }
}

// Asks for the destination until it is one that can be written and is not
// the picture folder itself. False: the user gave up (Esc or empty input).
bool ask_destination(char* dest, size_t cap)
{
    for (;;) {
        char input[31] = "";
        scr_print(0, 23, text_attr::yellow, 79, " ");
        scr_print(2, 23, text_attr::yellow, 44, "    Enter Floppy Disk Drive (ie a:)");
        if (edit_field(38, 23, input, "", 30) == key::esc || input[0] == '\0') return false;
        std::snprintf(dest, cap, "%s", input);
        normalise_path(dest, cap);
        // Writing into the picture folder would delete the tofc and each
        // picture before copying it onto itself.
        if (!dos_same_dir(dest, prog.session.picture_dir) && dir_writable(dest)) return true;
        scr_print(0, 23, text_attr::white, 78, " ");
        show_msg(msg_row::status_line, "Illegal Drive/Path Name");
    }
}

enum class copy_result { copied, missing, stop };

bool valid_row(int image_no) { return image_no >= 1 && image_no < image_rows; }

// The names the order files and each picture have on the disk until they
// are whole: a copy that fails leaves the old files of those names as they
// were.
constexpr char tofc_temp[] = "TOFC.$$$";
constexpr char order_temp[] = "ORDER.$$$";
constexpr char copy_temp[] = "COPY.$$$";

// What one attempt put on the disk that was not there before.
struct attempt {
    const char* dest;
    bool added[order_lines];   // order line i's copy has a name the disk did not hold
};

void remove_in(const char* dest, const char* name)
{
    char path[order_path_cap];
    if (prefix_path(path, sizeof path, dest, name)) dos_remove(path);
}

// Takes back what a failed attempt wrote: its temporary files and every
// picture it added. A copy that replaced a picture of the same name stays,
// so the disk holds every name it held before, and a tofc or order.dat left
// as it was names only pictures that are there.
void take_back(const attempt& a, int lines)
{
    for (const char* name : {tofc_temp, order_temp, copy_temp}) remove_in(a.dest, name);
    for (int i = 0; i < lines; ++i)
        if (a.added[i]) remove_in(a.dest, travel_name(prog.order.order_table[i].image_no));
}

// Copies the picture of an order line to the destination under its travel
// name, through a temporary name. added: the name is new on the disk.
copy_result copy_picture(const char* dest, const order_line& line, bool& added)
{
    added = false;
    char shown[order_path_cap + 16];
    std::snprintf(shown, sizeof shown, "%s%.12s", prog.session.picture_dir, line.file_name);
    char source_path[order_path_cap];
    const int source = picture_path(source_path, sizeof source_path, line.file_name)
                           ? dos_open(source_path, dos_open_mode::read)
                           : -1;
    if (source < 0) {
        char text[order_path_cap + 64];
        std::snprintf(text, sizeof text, "%s Not Found - Not Copied", shown);
        show_copy_notice(text);
        return copy_result::missing;
    }

    char target[order_path_cap], temp[order_path_cap];
    int out = -1;
    if (valid_row(line.image_no) && prefix_path(target, sizeof target, dest, travel_name(line.image_no)) &&
        prefix_path(temp, sizeof temp, dest, copy_temp)) {
        dos_remove(temp);
        out = dos_open(temp, dos_open_mode::create);
    }
    if (out < 0) {
        show_copy_notice("Error Creating File - Aborting");
        dos_close(source);
        return copy_result::stop;
    }

    bool read_error = false, write_error = false;
    for (;;) {
        const int32_t got = dos_read(source, prog.session.work_buffer, work_buffer_size);
        if (got < 0) {
            read_error = true;
            break;
        }
        if (got == 0) break;
        if (dos_write(out, prog.session.work_buffer, got) != got) {
            write_error = true;
            break;
        }
    }
    if (!dos_close(out)) write_error = true;
    dos_close(source);
    if (!read_error && !write_error) {
        const bool is_new = dos_kind(target) == dos_file_kind::none;
        if (dos_rename(temp, target)) {
            added = is_new;
            return copy_result::copied;
        }
        dos_remove(temp);
        show_copy_notice("Error Creating File - Aborting");
        return copy_result::stop;
    }

    dos_remove(temp);
    char text[order_path_cap + 64];
    if (read_error)
        std::snprintf(text, sizeof text, "Error Reading %s - Aborting", shown);
    else
        std::snprintf(text, sizeof text, "Error Writing %s - Aborting", target);
    show_copy_notice(text);
    return copy_result::stop;
}

// Gives a whole temporary file its name in the destination.
bool put_in_place(const char* dest, const char* temp, const char* name)
{
    char from[order_path_cap], to[order_path_cap];
    return prefix_path(from, sizeof from, dest, temp) && prefix_path(to, sizeof to, dest, name) &&
           dos_rename(from, to);
}

}  // namespace

void make_floppy()
{
    char dest[34];
    if (!ask_destination(dest, sizeof dest)) return;
    if (!prog.session.work_buffer) {
        abort_with(" Not Enough Memory");
        return;
    }

    status_line("Creating new TOFC file");
    char tofc_path[order_path_cap], temp_path[order_path_cap];
    prefix_path(tofc_path, sizeof tofc_path, dest, "tofc");
    if (file_exists(tofc_path)) {
        char question[64];
        std::snprintf(question, sizeof question, "Tofc Exists on %s", dest);
        // "Continue": the new tofc takes its place once the order is on the disk.
        if (!ask_continue(question, 23)) return;
    }
    attempt a{dest, {}};
    prefix_path(temp_path, sizeof temp_path, dest, tofc_temp);
    dos_remove(temp_path);
    const int tofc = dos_open(temp_path, dos_open_mode::create);
    if (tofc < 0) {
        abort_with(" Cannot Create TOFC File");
        return;
    }
    order_file_status st = write_order_tofc(tofc, false);
    if (!dos_close(tofc) && st == order_file_status::ok) st = order_file_status::write_failed;
    if (st != order_file_status::ok) {
        take_back(a, 0);
        abort_with(failure_text(st, " Cannot Create TOFC File", " Cannot Write TOFC File",
                                " Cannot Read TOFC File"));
        return;
    }

    status_line("Creating Order Information file");
    st = write_order_dat(dest, false, order_temp);
    if (st != order_file_status::ok) {
        take_back(a, 0);
        abort_with(failure_text(st, " Cannot Create Order File", " Cannot Write Order File",
                                " Cannot Write Order File"));
        return;
    }

    const int n = prog.order.selected_count < 0             ? 0
                  : prog.order.selected_count > order_lines ? order_lines
                                                            : prog.order.selected_count;
    for (int i = 0; i < n; ++i) {
        const order_line& line = prog.order.order_table[i];
        char status[64];
        const char* description =
            valid_row(line.image_no) ? prog.catalogue.image_table[line.image_no].description : "";
        std::snprintf(status, sizeof status, "Copying %3d-%.40s", line.image_no, description);
        status_line(status);
        if (copy_picture(dest, line, a.added[i]) == copy_result::stop) {
            take_back(a, i);
            return;
        }
    }
    // Every picture is there: the order files take their names.
    if (!put_in_place(dest, order_temp, "order.dat")) {
        take_back(a, n);
        abort_with(" Cannot Create Order File");
        return;
    }
    if (!put_in_place(dest, tofc_temp, "tofc")) {
        take_back(a, n);
        remove_in(dest, "order.dat");
        abort_with(" Cannot Create TOFC File");
        return;
    }
    // Missing pictures were reported one by one; the rest are all there.
    status_line("All existing files successfully copied");
    wait_seconds(2);
}
