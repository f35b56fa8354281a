/*
 * Keeps the customer record in memory and its file together through one open handle,
 * prog.cust.cust_handle. load_customer opens the file, fills the record and sets the handle;
 * save_customer writes through it, and close_customer sets it to -1, after which saving returns
 * false. A new file starts with the defaults.
 */
#include "entry/customer.h"

#include <cstdio>
#include <cstring>

#include "platform/files/dos_files.h"
#include "records/cust_rec.h"
#include "records/program_state.h"
#include "ui/prompts.h"

namespace {

constexpr const char* cust_file = "cust.dat";
constexpr int record_size = sizeof(cust_rec);

// The seek makes each write replace the first record instead of adding one; a short write counts
// as a failure.
bool write_record(int h)
{
    return dos_seek(h, 0, SEEK_SET) == 0 &&
           dos_write(h, &prog.cust.customer, record_size) == record_size;
}

// One pass of the load; *corrupt is set when the file had a bad length.
bool load_pass(bool* corrupt)
{
    *corrupt = false;
    const int h = dos_open(cust_file, dos_open_mode::open_or_create);
    if (h < 0) return false;
    const int64_t length = dos_seek(h, 0, SEEK_END);
    if (length < 0) {
        dos_close(h);
        return false;
    }
    // An empty file passes, being one just created, and gets the defaults below. A longer whole
    // multiple passes too, but only its first record is read.
    if (length != 0 && length % record_size != 0) {
        *corrupt = true;
        dos_close(h);
        return false;
    }
    bool ok;
    if (length != 0) {
        ok = dos_seek(h, 0, SEEK_SET) == 0 &&
             dos_read(h, &prog.cust.customer, record_size) == record_size;
    } else {
        customer_defaults(&prog.cust.customer);
        ok = write_record(h);
    }
    if (!ok) {
        dos_close(h);
        return false;
    }
    // Stored only on success; the failing paths close `h` themselves, so the global never holds a
    // closed handle from here.
    prog.cust.cust_handle = h;
    return true;
}

}  // namespace

void customer_defaults(cust_rec* rec)
{
    // Zeroing first leaves every text not set below empty and terminated.
    std::memset(rec, 0, sizeof *rec);
    std::strcpy(rec->ship_name, "Same As Above");
    std::snprintf(rec->dial_number, sizeof rec->dial_number, "%s", prog.cust.default_dial_number);
    std::strcpy(rec->auto_dial, "Y");
    std::strcpy(rec->tone_dial, "Y");
    rec->com_port = 1;
    rec->baud_rate = 1200;
}

bool load_customer()
{
    bool corrupt;
    if (load_pass(&corrupt)) return true;
    // Only a bad length leads to a second try; a file that cannot be opened or read is left alone.
    if (!corrupt) return false;
    show_msg(msg_row::prompt, "Corrupt Customer Information File");
    // load_pass has already closed the file. With it gone, the second pass creates an empty one
    // and writes the defaults.
    if (!dos_remove(cust_file)) return false;
    return load_pass(&corrupt);
}

bool save_customer()
{
    if (prog.cust.cust_handle < 0) return false;
    // Keep the record on disk whole: a write that fails partway puts the old one back.
    cust_rec old;
    const bool have_old = dos_seek(prog.cust.cust_handle, 0, SEEK_SET) == 0 &&
                          dos_read(prog.cust.cust_handle, &old, record_size) == record_size;
    if (write_record(prog.cust.cust_handle)) return true;
    // The old record goes back only if it was read whole. The caller still gets false, since the
    // new data was not kept.
    if (have_old && dos_seek(prog.cust.cust_handle, 0, SEEK_SET) == 0)
        dos_write(prog.cust.cust_handle, &old, record_size);
    return false;
}

void close_customer()
{
    if (prog.cust.cust_handle >= 0) dos_close(prog.cust.cust_handle);
    prog.cust.cust_handle = -1;
}
