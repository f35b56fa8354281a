// The pieces of one call to the bureau's host, shared by the connection
// and logon (call_connect.cpp), the upload and the reset ending
// (call_upload.cpp) and send_order, which strings them together.
#pragma once
#include <cstdint>

struct parm_md;

// How a stage of the call ended.
enum class call_outcome {
    go_on,         // the next stage follows
    end,           // send_order returns at once; output_menu closes the port
    reset_ending,  // "Resetting Modem", escape, hang-up, port close
};

// Opens and sets the port, prepares the modem, dials (or waits for a manual
// dial) and logs on. *md receives the modem layer's block (the caller
// releases it).
call_outcome call_connect(int port, parm_md** md);
// Sends order.dat, ordrtofc.new and the pictures, announces the end and
// shows the host's closing answer.
call_outcome call_upload(int port);
// Resets the modem and closes the port.
void call_reset_ending(int port);

// The logon answer's wait ends after this many ticks (60 s) without a full
// answer, so that a host that never answers cannot hold the program.
constexpr uint16_t logon_wait_ticks = 1092;
// On a streaming link the closing answer is read once it is all in; a host
// that syncs a large order to its disk is given up to this (30 s).
constexpr uint16_t closing_wait_ticks = 546;

// Sleeps until `count` received characters wait, the line has dropped, a key
// waits (left unread; with key_ends) or `ticks` have passed.
void call_await_chars(int port, uint16_t count, uint16_t ticks, bool key_ends);

// True when the driver knows that the far end or the adapter of the port
// has gone (the line has dropped): nothing will come from it any more.
bool call_line_gone(int port);

// Shows exactly `len` bytes received from the line at (col, row), each as
// its own cell (a NUL too), padded with blanks to `width`.
void call_show_received(int col, int row, int attr, int width, const char* text, int len);
