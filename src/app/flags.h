// Command-line settings of slidecast.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "host/host_dialogue.h"
#include "host/order_report.h"
#include "platform/net/net.h"
#include "platform/terminal/terminal.h"

struct app_settings {
    std::vector<std::pair<char, std::string>> drives;   // --drive X=DIR
    std::string com[4] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
    std::string printer = "lp";          // lp, lp:QUEUE or a path
    std::string board;                   // none: the probe fails
    std::string preview;                 // "terminal", "board", or "": the board when one is named
    picture_mode preview_mode = picture_mode::best;
    std::string logon;                   // empty: the shared default
    std::string logon_answer;            // empty: the shared default
    std::string number;                  // empty: the built-in default
    std::string spool = "bureau";
    std::string tls_ca;                  // empty: the system's trusted certificates
    bool pace = false;                   // pace virtual modems at the connection's speed
    uint64_t connect_timeout_us = 30000000;   // a virtual modem's dial to an open connection
    bool mono = false;
    bool help = false;
    bool version = false;
    std::string picture_arg;             // the picture folder, may be empty
    bool has_picture_arg = false;
};

// A port's device that is a virtual modem: "tcp:HOST:PORT" or "tls:HOST:PORT"
// (an IPv6 address in brackets). is_net_device only looks at the prefix.
bool is_net_device(const std::string& dev);
bool parse_net_target(const std::string& dev, net_target& out, std::string& error);

// Parses argv. On an error returns false with a message for standard error.
bool parse_flags(int argc, char** argv, app_settings& out, std::string& error);
const char* usage_text();

// Command-line settings of slidecast-host.
struct host_app_settings {
    bool pty = false;                    // make a pty pair and print the slave's path
    std::string device;                  // or serve this tty
    std::vector<std::string> answer;     // drive the Hayes modem on each of these ttys
    std::string init = "ATZ";            // their set-up command, before ATE0V0S0=0
    bool listen = false;                 // take calls over the network
    std::string listen_addr = "127.0.0.1";
    uint16_t listen_port = 0;            // 0: a free one
    std::string tls_cert, tls_key;       // both: the listener speaks TLS
    unsigned max_calls = 16;             // network calls at once
    unsigned max_per_address = 2;        // of them from one address
    bool proxy_protocol = false;         // calls come behind a load balancer (PROXY headers)
    uint64_t stop_timeout_us = 20000000; // SIGTERM: calls in progress go on this long
    std::string on_order;                // a command run for each order that ends
    uint64_t on_order_timeout_us = 60000000;
    bool watch_dsr = false;              // on a tty: the caller's DTR from DSR
    std::string logon;                   // empty: the shared default
    std::string logon_answer;            // empty: the shared default
    host_settings host;
    std::string group;                   // --group NAME: the spool's group; empty: the bureau's user alone
    int64_t close_after_bytes = -1;      // fault: close the line and exit after that many bytes
    bool quiet = false;                  // no messages on standard error
    bool list = false;                   // print the spool's orders and exit
    order_list_filter list_filter;       // --open, --done, --since DATE: which of them
    bool list_json = false;              // --json: as one JSON array
    std::string show;                    // print this order folder's order.txt and exit
    std::string web;                     // --web [ADDR:]PORT: serve the spool's inbox; empty none
    std::string web_addr;                // its address and port
    unsigned web_port = 0;
    std::string web_token;               // --web-token FILE: the secret every request must carry
    bool help = false;
    bool version = false;
};

// --listen's [ADDR:]PORT: the address (127.0.0.1 when none is given; an
// IPv6 address in brackets) and the port (0: a free one).
bool parse_listen_address(const std::string& v, std::string& addr, uint16_t& port, std::string& error);

bool parse_host_flags(int argc, char** argv, host_app_settings& out, std::string& error);
const char* host_usage_text();
