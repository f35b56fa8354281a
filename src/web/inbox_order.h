// The inbox's view of the orders in the spool: plain data read from each
// order folder (order.json, ordrtofc.new, status.json and the files there),
// which the pages are rendered from.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Quantities by kind, in the order of the order form.
enum qty_kind { qty_slide, qty_color, qty_bw, qty_overhead, qty_kinds };

// One row of the list.
struct inbox_summary {
    std::string folder;          // ORDER-<number>[-INCOMPLETE]
    unsigned number = 0;
    bool readable = false;       // order.json was there and made sense
    bool complete = false;       // neither the folder's name nor order.json says incomplete
    std::string reason;          // why it is incomplete
    bool done = false;           // marked done by the bureau
    std::string received;        // UTC ISO 8601; empty unknown
    std::string customer, company;
    std::string ship_to;         // the ship-to address, its lines joined by '\n'
    std::vector<std::string> comments;   // the customer's comments that are not empty
    unsigned pictures = 0;
    long qty[qty_kinds] = {0, 0, 0, 0};
    uint64_t bytes = 0;
};

// Rows as the list shows them: each read once, then shared by every
// request that shows it.
using inbox_rows = std::vector<std::shared_ptr<const inbox_summary>>;

struct inbox_party {
    std::string name, company, addr1, addr2, city, state, zip, phone;
};

// The lines of an address as on a label: name, company, the street lines,
// "City, ST  zip", phone; empty ones left out.
std::vector<std::string> address_lines(const inbox_party& p);

struct inbox_line {
    int image_no = 0;
    std::string file;
    std::string description;     // from ordrtofc.new
    long qty[qty_kinds] = {0, 0, 0, 0};
};

// A file of the order's folder.
struct inbox_file {
    std::string stored_as;       // the name in the folder
    std::string sent;            // the name as it came on the line
    std::string description;     // pictures: from ordrtofc.new
    uint64_t bytes = 0;
    bool on_disk = false;        // a regular file of that name is there
    bool picture = false;
    bool partial = false;        // broken off during the call
    bool tga = false;            // a thumbnail can be asked for
};

struct inbox_order {
    inbox_summary summary;
    std::string caller;
    std::string changed;         // when the mark was set
    bool has_customer = false;
    inbox_party bill, ship;
    std::string po_number, card_number, card_expiry;
    std::vector<inbox_line> lines;
    std::vector<inbox_file> files;   // pictures first, in the order they came, then the rest
    std::vector<std::string> notes;
};
