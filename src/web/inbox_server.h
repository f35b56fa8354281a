// The inbox over HTTP: the pages and downloads of one spool, served by
// cpp-httplib in threads of its own beside the host's line. Only this file
// pair sees the library. The host never waits for it: a request reads the
// spool (every folder it reads is final) and writes only status.json and
// thumbnails, each by a rename.
#pragma once
#include <memory>
#include <string>

#include "platform/clock/clock.h"

struct inbox_settings {
    std::string addr = "127.0.0.1";
    unsigned port = 0;              // 0: any free port
    std::string spool;
    std::string secret;             // every request must carry it (--web-token); empty: none
    unsigned workers = 16;          // requests served at once
    unsigned queue = 64;            // connections waiting for a worker, beyond them none is taken
};

struct inbox_state;

struct inbox_server {
    inbox_server();
    ~inbox_server();   // stops it
    inbox_server(const inbox_server&) = delete;
    inbox_server& operator=(const inbox_server&) = delete;

    // Binds the address and serves from then on; false with the reason.
    // The clock must outlive the server.
    bool start(const inbox_settings& s, clock_source& clock, std::string& error);
    // The port it listens on.
    unsigned port() const;
    // Stops taking connections and ends those it has (each within its time-outs).
    void stop();

private:
    std::unique_ptr<inbox_state> st;
};
