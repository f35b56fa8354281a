// The table-of-contents file format: 62-byte records, a 60-character line
// plus CR LF. Record 0 is the header, record n describes picture n.
#pragma once
#include <cstdint>

struct tofc_record {
    char name[12];          // picture file name, 8.3
    char unused[8];         // not interpreted; blanks when written here
    char description[40];
    char crlf[2];
};
static_assert(sizeof(tofc_record) == 62, "tofc record is a file format");

constexpr int tofc_record_size = 62;

// The header this program writes: "GPC20c01.PIC31317" and its signature.
void make_tofc_header(tofc_record* out);
// A picture record made from an image row (for a folder without a tofc).
void make_tofc_picture(tofc_record* out, int image_index);
