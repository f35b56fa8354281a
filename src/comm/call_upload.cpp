// The upload once logged on: order.dat as "BILLINGS.DAT", the new tofc and
// every picture, each announced by its 12-byte name and sent in blocks; then
// "DONEDONEDONE", the host's closing answer, and the reset ending.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "comm/block_proto.h"
#include "comm/block_stream.h"
#include "comm/call_steps.h"
#include "comm/closing_answer.h"
#include "comm/modem.h"
#include "comm/serial_port.h"
#include "platform/files/dos_files.h"
#include "records/image_table.h"
#include "records/order_files_layout.h"
#include "records/order_table.h"
#include "records/picture_paths.h"
#include "records/program_state.h"
#include "ui/prompts.h"
#include "ui/video.h"

namespace {

constexpr int name_len = 12;
constexpr int path_cap = 128;

struct upload {
    int port;
    int lines;                // selected_count
    uint16_t acked = 0;       // pictures acknowledged
    float kb_sent = 0.0f;
};

float percent(const upload& u)
{
    // An order of empty pictures has nothing to measure against.
    return prog.order.total_kb > 0.0f ? u.kb_sent / prog.order.total_kb * 100.0f : 0.0f;
}

void show_counts(const upload& u)
{
    scr_print(2, 8, text_attr::yellow, 7, "Sent   ");
    scr_print(2, 2, text_attr::yellow_on_blue, 3, "%3d", u.lines);
    scr_print(2, 3, text_attr::yellow_on_blue, 3, "%3d", u.acked);
}

void send_name(int port, const char* name12)
{
    uint16_t sent = 0;
    if (com_write(port, name_len, name12, sent) != 0) show_msg(msg_row::prompt, "error writing");
}

// The start of each file's transfer: the status text, the packet count, a
// pause and both queues emptied.
void before_blocks(int port)
{
    status_line(" File data is being transmitted...");
    scr_print(50, 8, text_attr::yellow, 18, "Packets Sent =   0");
    line_pause(port, 33);
    com_flush_tx(port);
    com_flush_rx(port);
}

// pk_send_file (pk_stream_file on a streaming link), unless the line has
// dropped: then the host can no more give the start signal, and the result
// is that of a host that never did, without its 79 seconds of waiting.
uint16_t send_file(int port, const char* path, uint16_t& blocks)
{
    blocks = 0;
    if (call_line_gone(port)) return send_status::no_start;
    return link_streams(port) ? pk_stream_file(path, blocks) : pk_send_file(path, blocks);
}

// One of the two order files; false when the call goes to the reset ending.
bool send_order_file(upload& u, const char* name)
{
    before_blocks(u.port);
    char path[path_cap];
    uint16_t blocks = 0;
    const uint16_t r = picture_path(path, sizeof path, name) ? send_file(u.port, path, blocks)
                                                             : send_status::open_failed;
    prog.link.call.bytes += 128u * blocks;
    if (r == 0) return true;
    show_msg(msg_row::prompt, "Error in Transmitting File");
    show_msg(msg_row::prompt, "Please Retry Call");
    scr_print(2, 14, text_attr::white, 15, "Error Code %3d", r);
    return false;
}

// One picture of the order.
call_outcome send_picture(upload& u, const order_line& line)
{
    const int index = line.image_no >= 1 && line.image_no < image_rows ? line.image_no : 0;
    status_line(" ");
    scr_print(2, 8, text_attr::yellow, 72, " ");
    scr_print(2, 8, text_attr::yellow, 39, "Sending %3d- %26s", line.image_no,
              prog.catalogue.image_table[index].description);
    scr_print(2, 8, text_attr::blinking_yellow, 7, "Sending");

    char file_name[sizeof line.file_name + 1] = {};
    std::memcpy(file_name, line.file_name, sizeof line.file_name);
    char path[path_cap];
    const int h = index && picture_path(path, sizeof path, file_name)
                      ? dos_open(path, dos_open_mode::read)
                      : -1;
    if (h < 0) {
        scr_print(0, 23, text_attr::white_on_red, 78, "File Not Found - Not Sent");
        tick_wait(36);
        return call_outcome::go_on;
    }

    com_flush_tx(u.port);
    uint16_t sent = 0;
    com_write(u.port, name_len, travel_name(index), sent);
    line_pause(u.port, 33);
    com_flush_tx(u.port);
    com_flush_rx(u.port);
    dos_close(h);

    status_line(" File data is being transmitted...");
    scr_print(50, 8, text_attr::yellow, 18, "Packets Sent =   0");
    uint16_t blocks = 0;
    uint16_t r = send_file(u.port, path, blocks);
    char text[40];
    std::snprintf(text, sizeof text, " Packets transmitted : %-5d", blocks);
    status_line(text);

    if (r >= 2 && r <= 255) r = 1;
    prog.link.call.bytes += 128u * blocks;
    switch (r) {
    case 0:
        ++u.acked;
        prog.link.call.pictures = u.acked;
        u.kb_sent += prog.catalogue.image_table[index].size_kb;
        show_counts(u);
        scr_print(60, 2, text_attr::yellow_on_blue, 6, "%4.2f%%", percent(u));
        line_pause(u.port, 18);
        return call_outcome::go_on;
    case 1: show_msg(msg_row::prompt, "Level One Error Condition"); return call_outcome::end;
    case pk_status::no_block:
    case pk_status::no_answer:
    case pk_status::retries_spent:
        show_msg(msg_row::prompt, "SPACK_DT ERROR");
        return call_outcome::end;
    case send_status::open_failed:
        show_msg(msg_row::prompt, "File Open Error");
        return call_outcome::go_on;
    case send_status::read_failed:
        show_msg(msg_row::prompt, "Error reading file");
        return call_outcome::go_on;
    case send_status::no_start:
        show_msg(msg_row::prompt, "No response from host");
        show_msg(msg_row::prompt, "Cancelling Call. Please Retry");
        return call_outcome::reset_ending;
    case send_status::no_eot_ack:
        show_msg(msg_row::prompt, "No End of Transmission Received");
        show_msg(msg_row::prompt, "Logging Off Host");
        return call_outcome::reset_ending;
    default: return call_outcome::go_on;
    }
}

// DONEDONEDONE, the closing answer and what it means.
call_outcome finish(const upload& u)
{
    com_flush_tx(u.port);
    uint16_t sent = 0;
    com_write(u.port, 13, "DONEDONEDONE", sent);   // with its NUL
    // On a streaming link the answer comes once the host has the order on
    // its disk: read as soon as all of it is in, or the line has gone.
    if (link_streams(u.port)) call_await_chars(u.port, 7, closing_wait_ticks, false);
    else tick_wait(54);
    char answer[13] = {};
    uint16_t got = 0, waiting = 0, errors = 0;
    com_read(u.port, 7, answer, got, waiting, errors);
    const closing_answer a = read_closing_answer(answer, got);
    switch (a.kind) {
    case closing_kind::nofiles:
        show_msg(msg_row::status, "No Image Files Were Received By Host");
        return call_outcome::reset_ending;
    case closing_kind::silence:
        // Nothing came back: the order is not confirmed, so no success is shown.
        show_msg(msg_row::prompt, "No response from host");
        return call_outcome::reset_ending;
    case closing_kind::doubtful:
        show_msg(msg_row::prompt, "Order Not Confirmed By Host");
        return call_outcome::reset_ending;
    case closing_kind::confirmation: break;
    }
    const int len = a.len;
    prog.link.call.confirmed = true;
    std::snprintf(prog.link.call.number, sizeof prog.link.call.number, "%.*s", len, answer);
    status_line("All existing files successfully Sent");
    con_bell();
    scr_print(2, 8, text_attr::yellow, 70, "Corvella has received your order.");
    scr_print(2, 12, text_attr::yellow, 70, "%3d Image Files have been received.", u.acked);
    static const char label[] = "Your Confirmation Number is ";
    constexpr int label_len = sizeof label - 1;
    scr_print(2, 14, text_attr::yellow, 40, "%s", label);
    call_show_received(2 + label_len, 14, 14, len, answer, len);
    status_line("Hit Any Key to Return to Main Menu");
    get_key();
    return call_outcome::reset_ending;
}

}  // namespace

call_outcome call_upload(int port)
{
    upload u{port, order_line_count()};

    scr_print(2, 2, text_attr::yellow_on_blue, 18, "%3d files in order", u.lines);
    scr_print(2, 3, text_attr::yellow_on_blue, 18, "%3d files sent    ", u.acked);
    com_flush_tx(port);
    com_flush_rx(port);
    line_pause(port, 19);

    send_name(port, "BILLINGS.DAT");
    scr_print(2, 8, text_attr::blinking_yellow, 7, "Sending");
    scr_print(10, 8, text_attr::yellow, 17, "Order Information");
    pk_init(&prog.link.program_pk);
    if (prog.link.program_pk) prog.link.program_pk->port = static_cast<uint16_t>(port);
    if (!send_order_file(u, "ORDER.DAT")) return call_outcome::reset_ending;
    u.kb_sent += static_cast<float>((order_customer_size + order_line_size * u.lines) / 1024);
    show_counts(u);
    scr_print(60, 2, text_attr::yellow_on_blue, 15, "%5.2f%% finished", percent(u));
    line_pause(port, 18);

    com_flush_tx(port);
    com_flush_rx(port);
    line_pause(port, 22);
    send_name(port, "ordrtofc.new");
    scr_print(2, 8, text_attr::blinking_yellow, 7, "Sending");
    scr_print(10, 8, text_attr::yellow, 17, "File Information");
    if (!send_order_file(u, "ordrtofc.new")) return call_outcome::reset_ending;
    u.kb_sent += static_cast<float>(order_tofc_size(u.lines) / 1024);
    show_counts(u);
    scr_print(60, 2, text_attr::yellow_on_blue, 6, "%5.2f%%", percent(u));
    line_pause(port, 18);

    for (int i = 0; i < u.lines; ++i) {
        const call_outcome o = send_picture(u, prog.order.order_table[i]);
        if (o != call_outcome::go_on) return o;
    }
    return finish(u);
}

void call_reset_ending(int port)
{
    status_line("Resetting Modem");
    com_flush_rx(port);
    com_flush_tx(port);
    // On a streaming link the modem hangs up when the port lets DTR go: no
    // escape, and none of its guard times.
    if (link_streams(port)) {
        port_close(port);
        return;
    }
    uint16_t sent = 0;
    tick_wait(32);
    md_command("+++", sent);
    tick_wait(32);
    md_command("H", sent);
    tick_wait(19);
    port_close(port);
}
