/*
 * Turns the raw text of a request, or of the --web option, into decisions the server acts on,
 * keeping no state between calls. The server asks loopback_host and carries_secret about the
 * headers before routing. route_of then cuts the path into segments and matches their count, their
 * words and the method; what fits no shape stays inbox_want::none and is answered 404.
 * is_loopback_address, asked once at start, decides whether the Host check applies.
 */
#include "web/inbox_routes.h"

#include <openssl/evp.h>

#include <vector>

#include "platform/net/net.h"

namespace {

// The path must start with '/', which route_of checks first, as cutting begins at index 1. Empty
// segments are kept: "/orders/ORDER-7/" gives "orders", "ORDER-7" and "". The result holds at
// least one segment, so s[0] exists.
std::vector<std::string> segments(const std::string& path)
{
    std::vector<std::string> out;
    size_t at = 1;
    for (;;) {
        const size_t slash = path.find('/', at);
        out.push_back(path.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    return out;
}

bool is_folder_name(const std::string& s)
{
    if (s.size() < 7 || s.size() > 64 || s.compare(0, 6, "ORDER-") != 0) return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

// Base64 with its padding or without (the text up to the first '=');
// "" when it is no base64. OpenSSL decodes whole groups of four, the
// padding as zero bytes: the text is padded and those bytes dropped.
std::string base64_decode(const std::string& s)
{
    std::string text = s.substr(0, s.find('='));
    // One character left over carries only 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return "";
    const size_t pad = (4 - text.size() % 4) % 4;
    text.append(pad, '=');
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return "";
    // "YWI" gets one '=' and decodes to 3 bytes, of which 2 are kept.
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

// Only s is folded to lower case, so word must be given in lower case. rest is written only on a
// match.
bool starts_with_word(const std::string& s, const char* word, std::string& rest)
{
    size_t i = 0;
    for (; word[i]; ++i) {
        if (i >= s.size()) return false;
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    if (i >= s.size() || s[i] != ' ') return false;
    rest = s.substr(i + 1);
    while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    return true;
}

}  // namespace

bool is_member_name(const std::string& name)
{
    return !name.empty() && name.size() <= 255 && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

inbox_route route_of(const std::string& method, const std::string& path)
{
    inbox_route r;
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return r;
    const bool get = method == "GET" || method == "HEAD";
    if (path == "/") {
        if (get) r.want = inbox_want::list;
        return r;
    }
    const std::vector<std::string> s = segments(path);
    if (s.size() == 1 && get && s[0] == "stamp") r.want = inbox_want::stamp;
    else if (s.size() == 1 && get && s[0] == "inbox.js") r.want = inbox_want::script;
    if (r.want != inbox_want::none || s[0] != "orders" || s.size() < 2) return r;
    std::string folder = s[1];
    // The size test comes first, so that size() - 4 cannot wrap below zero.
    if (s.size() == 2 && get && folder.size() > 4 && folder.compare(folder.size() - 4, 4, ".tar") == 0) {
        folder.resize(folder.size() - 4);
        if (is_folder_name(folder)) r = {inbox_want::archive, folder, ""};
        return r;
    }
    if (!is_folder_name(folder)) return r;
    // The empty third segment is a trailing slash: "/orders/ORDER-7/" is the order's page too.
    if ((s.size() == 2 || (s.size() == 3 && s[2].empty())) && get) r = {inbox_want::order, folder, ""};
    else if (s.size() == 3 && s[2] == "mark" && method == "POST") r = {inbox_want::mark, folder, ""};
    else if (s.size() == 4 && get && (s[2] == "files" || s[2] == "thumbs") && is_member_name(s[3]))
        r = {s[2] == "files" ? inbox_want::file : inbox_want::thumb, folder, s[3]};
    return r;
}

bool same_secret(const std::string& a, const std::string& b)
{
    // Lengths must count on their own: missing bytes are read as 0 below, so "a" and "a" followed
    // by a NUL would otherwise compare equal.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::string& longer = a.size() >= b.size() ? a : b;
    for (size_t i = 0; i < longer.size(); ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        // Differences are gathered, with no early exit: the loop runs over the longer text
        // wherever the first mismatch lies.
        diff |= x ^ y;
    }
    // Two empty texts do not match, so an absent token is refused.
    return diff == 0 && !a.empty();
}

// Whole-text comparison: with port 8080, "LocalHost:8080" passes, while "localhost:9090" and
// "localhost.example" do not.
bool loopback_host(const std::string& host_header, unsigned port)
{
    std::string h = host_header;
    for (char& c : h)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const std::string p = ":" + std::to_string(port);
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
        if (h == name || h == std::string(name) + p) return true;
    return false;
}

bool carries_secret(const std::string& authorization, const std::string& secret)
{
    std::string rest;
    if (starts_with_word(authorization, "bearer", rest)) return same_secret(rest, secret);
    if (starts_with_word(authorization, "basic", rest)) {
        const std::string pair = base64_decode(rest);
        // The first colon ends the user name, so the secret may hold colons itself. Text that
        // fails to decode is "" and has none.
        const size_t colon = pair.find(':');
        return colon != std::string::npos && same_secret(pair.substr(colon + 1), secret);
    }
    return false;
}

bool parse_web_address(const std::string& text, std::string& addr, unsigned& port, std::string& error)
{
    // Set ahead of the checks, so each failing return carries it; only success clears it.
    error = "--web takes [ADDRESS:]PORT, for example 8080 or 0.0.0.0:8080";
    addr = "127.0.0.1";
    uint16_t n = 0;
    bool bracketed = false;
    if (!net_split_host_port(text, true, addr, n, bracketed) || addr.empty()) return false;
    if (!bracketed && addr.find(':') != std::string::npos) return false;   // IPv6 needs brackets
    for (char c : addr)
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@' || c == '[' || c == ']') return false;
    port = n;
    error.clear();
    return true;
}

bool is_loopback_address(const std::string& addr)
{
    if (addr == "localhost" || addr == "::1") return true;
    // 127.0.0.0/8 in dotted form.
    if (addr.compare(0, 4, "127.") != 0) return false;
    int dots = 0;
    for (char c : addr) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return false;
    }
    return dots == 3;
}
