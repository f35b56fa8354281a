// What a request to the inbox asks for, and the rules it must meet: pure
// functions, unit-tested without a server.
#pragma once
#include <cstdint>
#include <string>

enum class inbox_want {
    none,      // nothing here: 404
    list,      // GET /
    stamp,     // GET /stamp: what the list's script polls
    script,    // GET /inbox.js
    order,     // GET /orders/FOLDER
    file,      // GET /orders/FOLDER/files/NAME
    thumb,     // GET /orders/FOLDER/thumbs/NAME: the picture NAME as a PNG thumbnail
    archive,   // GET /orders/FOLDER.tar
    mark,      // POST /orders/FOLDER/mark
};

struct inbox_route {
    inbox_want want = inbox_want::none;
    std::string folder;   // an order folder's name
    std::string name;     // a file of it
};

// From the method and the path as decoded (an encoded '/' is a '/' by then,
// so it separates segments like any other and matches no route). Folder
// and file names must each be one name (see is_member_name); whether they
// exist is for the caller.
inbox_route route_of(const std::string& method, const std::string& path);
// A file name of an order folder that a request may name: one name (no
// '/', no NUL), not "." or "..", not hidden (the inbox's own files start with
// a dot), at most 255 bytes.
bool is_member_name(const std::string& name);
// Equal secrets, compared in a time that does not depend on where they differ.
bool same_secret(const std::string& a, const std::string& b);
// Whether a request's Host header names this server on the loopback
// (127.0.0.1, localhost or [::1], with the port or without): a page that
// another site's name was made to point at here is refused.
bool loopback_host(const std::string& host_header, unsigned port);
// Whether an Authorization header carries the secret: "Bearer SECRET", or
// Basic with SECRET as the password (any user name).
bool carries_secret(const std::string& authorization, const std::string& secret);
// [ADDR:]PORT of --web: an IPv4 address, a name, or an IPv6 address in
// brackets; 127.0.0.1 when none is given. Port 0: any free port.
bool parse_web_address(const std::string& text, std::string& addr, unsigned& port, std::string& error);
// Whether an address given to listen on is the loopback only.
bool is_loopback_address(const std::string& addr);
