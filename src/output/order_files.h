// The files an order leaves the program as: order.dat (customer record,
// order lines, comments) and a tofc of the ordered pictures, plus the file
// step that opens a transmission.
#pragma once

// How writing an order file went. Every failure leaves no partial file
// behind under the file's name.
enum class order_file_status {
    ok,
    create_failed,   // the file could not be created
    read_failed,     // the picture folder's tofc could not be read
    write_failed,    // a write failed (disk full, device gone)
    no_buffer,       // work_buffer was never allocated
};

// Room for any path built here: a 99-character prefix plus a 12-character name.
constexpr int order_path_cap = 128;

// True when a file can be created under `prefix` (empty, or ending in ":" or
// a separator). Leaves no TEST.DAT behind and an existing one as it was.
bool dir_writable(const char* prefix);
// True when the file can be opened for reading.
bool file_exists(const char* path);

// Forms prefix + name into out ("%s%s"). A name holding a separator or a
// drive would leave the folder: false, out empty; false also when it does
// not fit.
bool prefix_path(char* out, int cap, const char* prefix, const char* name);

// Writes prefix + name (order.dat, or a name to give it later) anew.
// for_transmission: the order records carry each picture's travel_name;
// otherwise the name as found. The order table in memory is not changed. On
// failure the file is removed.
order_file_status write_order_dat(const char* prefix, bool for_transmission,
                                  const char* name = "order.dat");

// Writes the tofc records of the order into the open file `dest` (from its
// current position), taking what it can from picture_dir's tofc. With
// for_transmission the program's own header comes first even when that tofc
// exists, otherwise its header is copied. A transmission that finds the
// tofc of a list read from one gone sets tofc_gone: its records are made
// here from then on, and the pictures travel under their own names. The
// caller closes `dest` (and removes it on failure).
order_file_status write_order_tofc(int dest, bool for_transmission);

// The start of a transmission: writes order.dat and ordrtofc.new into
// picture_dir, showing progress and, on failure, the messages that end the
// transmission. False: send_order must end at once, without touching the
// serial port.
bool make_transmission_files();
