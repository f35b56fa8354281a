// An order as one tar archive (POSIX ustar), made as it is sent: the size is
// known from the members' sizes, each member is a 512-byte header and its
// data padded to 512 bytes, and two zero blocks end it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct tar_member {
    std::string name;     // the path in the archive, at most 99 bytes
    uint64_t bytes = 0;
    int64_t mtime = 0;    // seconds since 1970
};

// The header block of a member; empty when its name does not fit.
std::string tar_header(const tar_member& m);
// The archive's length.
uint64_t tar_size(const std::vector<tar_member>& members);
// Up to n bytes of the archive from `offset` into buf; the members' data
// come from `data(index, offset in member, buf, n)`, which returns the bytes
// it gave (a member that gives fewer than its size is padded with zeros).
// Returns the bytes filled (0 past the end).
size_t tar_read(const std::vector<tar_member>& members, uint64_t offset, char* buf, size_t n,
                const std::function<size_t(size_t, uint64_t, char*, size_t)>& data);
