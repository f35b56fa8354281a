// 8.3 names and DOS wildcards.
#include <cstring>

#include "platform/files/dos_files.h"
#include "platform/files/dos_internal.h"

namespace dos_detail {

namespace {

// Characters a DOS name may hold: printable ASCII except blanks and the ones
// DOS reserves. Bytes above 127 are left out: a Linux name holds them as
// UTF-8, which is no DOS name.
bool name_char(char ch)
{
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F) return false;
    return std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

// One field (base or extension) of a pattern into its blank-padded form.
bool compile_field(std::string_view f, char* out, size_t width)
{
    std::memset(out, ' ', width);
    size_t n = 0;
    for (char ch : f) {
        if (ch == '*') {
            // "*" fills the rest of the field; what follows it in the field
            // is ignored, as on DOS.
            std::memset(out + n, '?', width - n);
            return true;
        }
        if (n == width) return false;
        if (ch != '?' && !name_char(ch)) return false;
        out[n++] = ascii_upper(ch);
    }
    return true;
}

}  // namespace

bool fits_83(std::string_view name)
{
    const size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (base.empty() || base.size() > 8) return false;
    if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3)) return false;
    for (char c : base)
        if (!name_char(c)) return false;
    for (char c : ext)
        if (!name_char(c)) return false;   // also refuses a second dot
    return true;
}

bool compile_pattern(std::string_view text, fcb_pattern& out)
{
    const size_t dot = text.find('.');
    const std::string_view base = text.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    if (ext.find('.') != std::string_view::npos) return false;
    return compile_field(base, out.c, 8) && compile_field(ext, out.c + 8, 3);
}

bool fcb_matches(const fcb_pattern& p, std::string_view name)
{
    char n[11];
    std::memset(n, ' ', sizeof n);
    const size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    for (size_t i = 0; i < base.size() && i < 8; ++i) n[i] = ascii_upper(base[i]);
    if (dot != std::string_view::npos) {
        const std::string_view ext = name.substr(dot + 1);
        for (size_t i = 0; i < ext.size() && i < 3; ++i) n[8 + i] = ascii_upper(ext[i]);
    }
    for (int i = 0; i < 11; ++i)
        if (p.c[i] != '?' && p.c[i] != n[i]) return false;
    return true;
}

}  // namespace dos_detail

bool dos_name_fits_83(const char* name)
{
    return name != nullptr && dos_detail::fits_83(name);
}

bool dos_pattern_matches(const char* pattern, const char* name)
{
    using namespace dos_detail;
    if (pattern == nullptr || name == nullptr || !fits_83(name)) return false;
    fcb_pattern p;
    return compile_pattern(strip_trailing_blanks(pattern), p) && fcb_matches(p, name);
}
