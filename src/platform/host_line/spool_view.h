// The spool as the bureau's inbox reads it, from threads of its own while
// the host goes on writing: folder entries with their kind, size and change
// time, and files opened inside one folder without following a symbolic
// link there (a link, or anything but a regular file, is not opened). Also
// the few things the inbox needs of the machine besides: random bytes for
// its tokens and threads that leave the program's signals to its main
// thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

struct spool_entry {
    enum kind_t { file, dir, other };   // other: a symbolic link, a device, a FIFO, a socket
    std::string name;
    kind_t kind = other;
    uint64_t bytes = 0;
    int64_t changed_ns = 0;             // last change, nanoseconds since 1970
};

// The entries of a folder (without "." and ".."), in no particular order,
// each as it is itself (a symbolic link is `other`, whatever it points at).
std::vector<spool_entry> spool_entries(const std::string& dir);
// The same from the folder's listing alone, kind only (bytes and
// changed_ns are 0): no look at each entry where the file system tells the
// kind in the listing, which it does on every usual one.
std::vector<spool_entry> spool_entry_kinds(const std::string& dir);
// One entry of a folder; false when there is none.
bool spool_entry_of(const std::string& dir, const std::string& name, spool_entry& e);
// What is at `path`, a symbolic link followed (the spool's own folder may be
// one); false when there is nothing.
bool spool_path_entry(const std::string& path, spool_entry& e);

// A regular file opened for reading.
struct spool_reader {
    int fd = -1;
    uint64_t bytes = 0;
    int64_t changed_ns = 0;
};
// Opens `name` (one name, no '/') in the folder `dir`; false when `dir`
// itself or the name is a symbolic link, when it is not a regular file, or
// when it cannot be opened.
bool spool_open_in(spool_reader& r, const std::string& dir, const std::string& name);
// Up to n bytes from offset `at`; the count read (0 at the end), -1 on an error.
int64_t spool_read_at(const spool_reader& r, uint64_t at, void* buf, size_t n);
void spool_close(spool_reader& r);
// The whole file, as for spool_open_in; false when it cannot be read or
// holds more than `max` bytes.
bool spool_read_in(const std::string& dir, const std::string& name, size_t max, std::string& out);

// `n` random bytes from the system as hex digits (2n of them); empty when the
// system has none to give.
std::string spool_random_hex(size_t n);

// A thread with SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE blocked (and the
// threads it makes, which inherit that): those signals always reach the
// program's main thread, and a peer that goes away gives EPIPE, not death.
std::thread spool_quiet_thread(std::function<void()> run);
