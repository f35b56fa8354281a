// Writing an order onto a disk folder for mailing. The tofc, order.dat and
// each picture are written under temporary names and take their own names
// together once all are whole, so that the disk ends up holding the whole
// new order or what it held before, whatever fails.
#include "output/floppy.h"

#include <cstdio>
#include <string>
#include <vector>

#include "output/order_files.h"
#include "output/staged_files.h"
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

// Every name the order may take on the disk.
std::vector<std::string> order_names()
{
    std::vector<std::string> names = {"tofc", "order.dat"};
    for (int i = 0; i < order_line_count(); ++i)
        if (valid_row(prog.order.order_table[i].image_no))
            names.emplace_back(travel_name(prog.order.order_table[i].image_no));
    return names;
}

// Copies the picture of an order line into the set under its travel name.
copy_result copy_picture(staging& s, const order_line& line)
{
    const char* dest = s.prefix.c_str();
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

    // A folder or a read-only file of the picture's name cannot give way.
    char name[13] = "", target[order_path_cap], temp_name[16], temp[order_path_cap];
    int out = -1;
    if (valid_row(line.image_no)) std::snprintf(name, sizeof name, "%s", travel_name(line.image_no));
    if (name[0] && prefix_path(target, sizeof target, dest, name) && staging_name_free(dest, name) &&
        staging_add(s, name, temp_name, sizeof temp_name) &&
        prefix_path(temp, sizeof temp, dest, temp_name))
        out = dos_open(temp, dos_open_mode::create);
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
    if (!read_error && !write_error) return copy_result::copied;

    char text[order_path_cap + 64];
    if (read_error)
        std::snprintf(text, sizeof text, "Error Reading %s - Aborting", shown);
    else
        std::snprintf(text, sizeof text, "Error Writing %s - Aborting", target);
    show_copy_notice(text);
    return copy_result::stop;
}

// Writes the tofc into the set. False: the floppy is given up, the user told.
bool stage_tofc(staging& s)
{
    char temp_name[16], temp[order_path_cap];
    const int tofc = staging_add(s, "tofc", temp_name, sizeof temp_name) &&
                             prefix_path(temp, sizeof temp, s.prefix.c_str(), temp_name)
                         ? dos_open(temp, dos_open_mode::create)
                         : -1;
    if (tofc < 0) {
        abort_with(" Cannot Create TOFC File");
        return false;
    }
    order_file_status st = write_order_tofc(tofc, false);
    if (!dos_close(tofc) && st == order_file_status::ok) st = order_file_status::write_failed;
    if (st == order_file_status::ok) return true;
    abort_with(failure_text(st, " Cannot Create TOFC File", " Cannot Write TOFC File", " Cannot Read TOFC File"));
    return false;
}

// Writes order.dat into the set, the names as found. False as above.
bool stage_order_dat(staging& s)
{
    char temp_name[16];
    order_file_status st = order_file_status::create_failed;
    if (staging_name_free(s.prefix.c_str(), "order.dat") &&
        staging_add(s, "order.dat", temp_name, sizeof temp_name))
        st = write_order_dat(s.prefix.c_str(), false, temp_name);
    if (st == order_file_status::ok) return true;
    abort_with(failure_text(st, " Cannot Create Order File", " Cannot Write Order File", " Cannot Write Order File"));
    return false;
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
    char tofc_path[order_path_cap];
    prefix_path(tofc_path, sizeof tofc_path, dest, "tofc");
    if (file_exists(tofc_path)) {
        char question[64];
        std::snprintf(question, sizeof question, "Tofc Exists on %s", dest);
        // "Continue": the new tofc takes its place once the order is on the disk.
        if (!ask_continue(question, 23)) return;
    }
    // A folder or a read-only file named tofc would refuse the new one at the
    // end: refused now, before anything is written.
    if (!staging_name_free(dest, "tofc")) {
        abort_with(" Cannot Create TOFC File");
        return;
    }
    staging s;
    staging_begin(s, dest, order_names());
    if (!stage_tofc(s)) {
        staging_drop(s);
        return;
    }
    status_line("Creating Order Information file");
    if (!stage_order_dat(s)) {
        staging_drop(s);
        return;
    }

    for (int i = 0; i < order_line_count(); ++i) {
        const order_line& line = prog.order.order_table[i];
        char status[64];
        const char* description =
            valid_row(line.image_no) ? prog.catalogue.image_table[line.image_no].description : "";
        std::snprintf(status, sizeof status, "Copying %3d-%.40s", line.image_no, description);
        status_line(status);
        if (copy_picture(s, line) == copy_result::stop) {
            staging_drop(s);
            return;
        }
    }

    // Every file is whole: they all take their names, or the disk keeps
    // what it held.
    const int failed = staging_commit(s);
    if (failed >= 0) {
        const std::string& name = s.files[failed].name;
        if (name == "tofc")
            abort_with(" Cannot Create TOFC File");
        else if (name == "order.dat")
            abort_with(" Cannot Create Order File");
        else
            show_copy_notice("Error Creating File - Aborting");
        return;
    }
    // Missing pictures were reported one by one; the rest are all there.
    status_line("All existing files successfully copied");
    wait_seconds(2);
}
