/*
 * Fills whole 62-byte records for the header and for picture rows. Both start from blank, so
 * whatever the fields leave uncovered stays blanks.
 */
#include "records/tofc_record.h"

#include <cstring>

#include "records/image_table.h"
#include "records/picture_paths.h"
#include "records/program_state.h"

namespace {

void blank(tofc_record* r)
{
    // The 60 bytes span name, unused and description (12 + 8 + 40).
    std::memset(r, ' ', 60);
    r->crlf[0] = '\r';
    r->crlf[1] = '\n';
}

// Copies up to n characters of text, blank-padding the field to n.
void put_field(char* field, const char* text, size_t n)
{
    // No terminator is written: "CAT.PIC" in a 12-byte field becomes 7 characters and 5 blanks.
    const size_t len = strnlen(text, n);
    std::memcpy(field, text, len);
    std::memset(field + len, ' ', n - len);
}

}  // namespace

void make_tofc_header(tofc_record* out)
{
    blank(out);
    std::memcpy(out->name, "GPC20c01.PIC31317", 17);
    std::memcpy(out->description, "Created by Corvella slideCAST", 29);
}

void make_tofc_picture(tofc_record* out, int index)
{
    blank(out);
    put_field(out->name, travel_name(index), 12);
    put_field(out->description, prog.catalogue.image_table[index].description, 12);
}
