#include "web/inbox_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <semaphore>
#include <string_view>
#include <thread>
#include <vector>

#include "host/order_mark.h"
#include "platform/host_line/host_port_spool.h"
#include "platform/host_line/spool_view.h"
#include "web/inbox_catalogue.h"
#include "web/inbox_pages.h"
#include "web/inbox_read.h"
#include "web/inbox_routes.h"
#include "web/tar_stream.h"
#include "web/thumbnail.h"

// The server serves each connection itself (inbox_http below): the
// library's own serving bounds each read but not a request's whole time,
// and cannot drop a connection whose request broke a bound. It does so
// through the library's process_and_close_socket and process_request as
// this version has them; the build refuses another (see CMakeLists.txt).
static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "the inbox's server is written against cpp-httplib 0.11.4's process_and_close_socket");

namespace {

// Connections waiting in the kernel to be taken: room for a crowd (the
// library's own is 5, so that a crowd's connections were refused and
// tried again only seconds later).
constexpr int listen_backlog = 4096;

// Bounds on a client, whatever it sends or fails to read.
constexpr uint64_t op_wait_us = 5000000;         // for each piece read or written
constexpr uint64_t request_us = 10000000;         // for a whole request to arrive
constexpr size_t request_bytes = 64 * 1024;       // request line, headers and body together
constexpr uint64_t keep_alive_us = 3000000;       // idle between requests on one connection
constexpr int keep_alive_requests = 100;
constexpr size_t form_bytes = 8192;               // a POST's body

const char* security_policy =
    "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; script-src 'self'; connect-src 'self'; "
    "form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

// When the connection a worker serves was accepted: its first request's
// time counts from then, waiting for a worker included.
thread_local uint64_t accepted_us = 0;

// Workers that take accepted connections; when `queue` of them wait, the
// accepting thread waits too (new connections then wait in the kernel).
struct bounded_pool : httplib::TaskQueue {
    bounded_pool(unsigned workers, unsigned queue, clock_source& clock) : room(queue ? queue : 1), clock(clock)
    {
        // Made in the listening thread, which has the program's signals blocked.
        for (unsigned i = 0; i < std::max(workers, 1u); ++i) threads.emplace_back([this] { work(); });
    }
    void enqueue(std::function<void()> fn) override
    {
        std::unique_lock<std::mutex> hold(lock);
        space.wait(hold, [&] { return jobs.size() < room || ending; });
        jobs.push_back({std::move(fn), clock.now_us()});
        waiting = jobs.size();
        ready.notify_one();
    }
    // Whether connections wait for a worker: then none is kept idle.
    bool crowded() const { return waiting > 0; }
    void shutdown() override
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            ending = true;
        }
        ready.notify_all();
        space.notify_all();
        for (std::thread& t : threads) t.join();
    }

private:
    void work()
    {
        for (;;) {
            job j;
            {
                std::unique_lock<std::mutex> hold(lock);
                ready.wait(hold, [&] { return !jobs.empty() || ending; });
                if (jobs.empty()) return;
                j = std::move(jobs.front());
                jobs.pop_front();
                waiting = jobs.size();
            }
            space.notify_one();
            accepted_us = j.at;
            j.fn();
        }
    }
    struct job {
        std::function<void()> fn;
        uint64_t at = 0;
    };
    const size_t room;
    clock_source& clock;
    std::mutex lock;
    std::condition_variable ready, space;
    std::deque<job> jobs;
    std::vector<std::thread> threads;
    bool ending = false;
    std::atomic<size_t> waiting{0};
};

// A connection's socket with the bounds above: each wait is cut at the
// time left for the request, and a request that goes past its bytes or
// its time fails as a read error does (the library then drops it).
struct bounded_stream : httplib::Stream {
    bounded_stream(int fd, clock_source& clock) : fd(fd), clock(clock) {}

    void begin_request(uint64_t since)
    {
        request_ends = since + request_us;
        request_read = 0;
    }
    // Waits for the next request's first byte; false when none comes in time
    // or the server stops, or (after the first request) as soon as
    // `crowded` says other connections wait for the worker.
    bool wait_request(const std::function<bool()>& running, const std::function<bool()>& crowded)
    {
        if (buffered < filled) return true;
        const uint64_t end = clock.now_us() + keep_alive_us;
        while (running()) {
            const uint64_t now = clock.now_us();
            if (now >= end) return false;
            const bool others = crowded();
            pollfd p{fd, POLLIN, 0};
            const int rc =
                poll(&p, 1, others ? 0 : static_cast<int>(std::min<uint64_t>(end - now, 100000) / 1000) + 1);
            if (rc > 0) return (p.revents & (POLLIN | POLLHUP)) != 0;
            if (rc < 0 && errno != EINTR) return false;
            if (others) return false;
        }
        return false;
    }

    // A read refused for the bounds (or the time-outs): the library answers
    // such a request (400) but would go on reading the connection.
    bool cut = false;

    bool is_readable() const override { return buffered < filled || wait_for(POLLIN, read_wait()); }
    bool is_writable() const override { return wait_for(POLLOUT, op_wait_us); }
    ssize_t read(char* ptr, size_t size) override
    {
        if (size == 0) return 0;
        if (buffered == filled) {
            if (!wait_for(POLLIN, read_wait())) {
                cut = true;
                return -1;
            }
            ssize_t n;
            do n = ::recv(fd, buf, sizeof buf, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            buffered = 0;
            filled = static_cast<size_t>(n);
        }
        const size_t k = std::min(size, filled - buffered);
        if (request_read + k > request_bytes) {
            cut = true;
            return -1;
        }
        std::memcpy(ptr, buf + buffered, k);
        buffered += k;
        request_read += k;
        return static_cast<ssize_t>(k);
    }
    ssize_t write(const char* ptr, size_t size) override
    {
        if (!wait_for(POLLOUT, op_wait_us)) return -1;
        ssize_t n;
        do n = ::send(fd, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
    socket_t socket() const override { return fd; }

private:
    int fd;
    clock_source& clock;
    uint64_t request_ends = 0;
    size_t request_read = 0;
    char buf[4096];
    size_t buffered = 0, filled = 0;

    uint64_t read_wait() const
    {
        const uint64_t now = clock.now_us();
        return now >= request_ends ? 0 : std::min(op_wait_us, request_ends - now);
    }
    bool wait_for(short what, uint64_t us) const
    {
        const uint64_t end = clock.now_us() + us;
        for (;;) {
            const uint64_t now = clock.now_us();
            if (now >= end) return false;
            pollfd p{fd, what, 0};
            const int rc = poll(&p, 1, static_cast<int>((end - now + 999) / 1000));
            if (rc > 0) return (p.revents & (what | POLLHUP)) != 0 && !(p.revents & POLLNVAL);
            if (rc < 0 && errno != EINTR) return false;
        }
    }
    void address(bool peer, std::string& ip, int& port) const
    {
        sockaddr_storage a{};
        socklen_t n = sizeof a;
        ip.clear();
        port = -1;
        if ((peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) : getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n)) != 0)
            return;
        char text[INET6_ADDRSTRLEN] = "";
        if (a.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
            inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (a.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }
};

}  // namespace

// The server: the library's, with connections served through the bounded
// stream (its own reading of a socket has no bound on a request's time).
// A connection is kept between requests only while no other waits for a
// worker: under a crowd each is answered and closed, so that idle browsers
// do not hold the workers.
struct inbox_http : httplib::Server {
    explicit inbox_http(clock_source& c) : clock(c) {}
    clock_source& clock;
    std::atomic<bounded_pool*> pool{nullptr};   // the library's task queue, once it made it

    bool crowded() const
    {
        const bounded_pool* p = pool.load();
        return p && p->crowded();
    }

private:
    bool process_and_close_socket(socket_t sock) override
    {
        // Headers and body go in separate writes: without this each answer
        // would wait for the client's delayed acknowledgement.
        const int one = 1;
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        bounded_stream strm(sock, clock);
        bool closed = false;
        const std::function<bool()> running = [this] { return is_running(); };
        const std::function<bool()> never = [] { return false; };
        const std::function<bool()> others = [this] { return crowded(); };
        const uint64_t since = accepted_us ? accepted_us : clock.now_us();
        for (int left = keep_alive_requests; left > 0 && !closed && is_running(); --left) {
            const bool first = left == keep_alive_requests;
            if (!strm.wait_request(running, first ? never : others)) break;
            strm.begin_request(first ? since : clock.now_us());
            // The last request of a connection says so (Connection: close).
            const bool last = left == 1 || crowded();
            if (!process_request(strm, last, closed, [](httplib::Request&) {}) || strm.cut || last) break;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return true;
    }
};

struct inbox_state {
    inbox_settings set;
    clock_source* clock = nullptr;
    std::unique_ptr<inbox_http> http;
    std::unique_ptr<inbox_catalogue> catalogue;
    std::thread listener;
    int listen_fd = -1;
    std::mutex ended_lock;
    std::condition_variable ended;
    bool listening_ended = false;
    std::string token;                  // carried by the pages' forms
    std::atomic<unsigned> temp_count{0};
    std::counting_semaphore<2> decoding{2};   // thumbnails made at once: each holds a whole picture
    bool loopback = true;
    unsigned port = 0;

    void handle(const httplib::Request& req, httplib::Response& res);
    void page(httplib::Response& res, const std::string& html) { res.set_content(html, "text/html; charset=utf-8"); }
    void refuse(httplib::Response& res, int status, const std::string& title, const std::string& text)
    {
        res.status = status;
        page(res, message_page(title, text));
    }
    std::string temp_tag() { return token.substr(0, 16) + "-" + std::to_string(temp_count++) + ".new"; }
    void send_file(const std::string& dir, const std::string& name, httplib::Response& res);
    void send_thumb(const std::string& dir, const std::string& name, httplib::Response& res);
    void send_archive(const std::string& folder, httplib::Response& res);
    void mark(const inbox_route& r, const httplib::Request& req, httplib::Response& res);
};

namespace {

// A name for Content-Disposition: what is plain as it is, the rest as '_'.
std::string plain_name(const std::string& s)
{
    std::string out;
    for (char c : s)
        out += (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                       c == '_'
                   ? c
                   : '_';
    return out;
}

std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A file's bytes as the response, read as they are sent.
void stream_reader(httplib::Response& res, std::shared_ptr<spool_reader> r, const std::string& type)
{
    const uint64_t size = r->bytes;
    res.set_content_provider(
        static_cast<size_t>(size), type,
        [r, size](size_t offset, size_t length, httplib::DataSink& sink) {
            char buf[65536];
            const size_t want = std::min(length, sizeof buf);
            int64_t n = spool_read_at(*r, offset, buf, want);
            if (n <= 0) {
                // Shorter than when it was opened: zeros keep the length promised.
                if (offset >= size) return false;
                std::memset(buf, 0, want);
                n = static_cast<int64_t>(want);
            }
            return sink.write(buf, static_cast<size_t>(n));
        },
        [r](bool) { spool_close(*r); });
}

}  // namespace

void inbox_state::send_file(const std::string& dir, const std::string& name, httplib::Response& res)
{
    auto r = std::make_shared<spool_reader>();
    if (!spool_open_in(*r, dir, name)) return refuse(res, 404, "Not found", "There is no such file in this order.");
    const std::string shown = plain_name(name);
    res.set_header("Content-Disposition",
                   "attachment; filename=\"" + shown + "\"; filename*=UTF-8''" + url_segment(name));
    stream_reader(res, r, "application/octet-stream");
}

void inbox_state::send_thumb(const std::string& dir, const std::string& name, httplib::Response& res)
{
    const std::string cache = dir + "/.thumbs";
    std::string png;
    spool_entry pic;
    if (upper(name).size() < 5 || upper(name).compare(name.size() - 4, 4, ".TGA") != 0 ||
        !spool_entry_of(dir, name, pic) || pic.kind != spool_entry::file)
        return refuse(res, 404, "Not found", "There is no such picture in this order.");
    if (!spool_read_in(cache, name + ".png", size_t{16} << 20, png) || png.empty()) {
        std::string data;
        {
            decoding.acquire();
            spool_reader r;
            bool read = spool_open_in(r, dir, name);
            if (read) {
                // Bytes past what a picture within the decoder's bounds reads never matter.
                data.resize(static_cast<size_t>(std::min<uint64_t>(r.bytes, tga_max_file_bytes)));
                size_t got = 0;
                while (got < data.size()) {
                    const int64_t k = spool_read_at(r, got, data.data() + got, data.size() - got);
                    if (k <= 0) break;
                    got += static_cast<size_t>(k);
                }
                data.resize(got);
                spool_close(r);
            }
            const bool made = read && make_thumbnail(reinterpret_cast<const uint8_t*>(data.data()), data.size(), png);
            decoding.release();
            if (!made) return refuse(res, 404, "No preview", "This picture cannot be shown.");
        }
        // Cached beside the order; a spool that takes no file still gets its page.
        spool_entry e;
        if (!spool_entry_of(dir, ".thumbs", e)) spool_make_dir(cache);
        if (spool_entry_of(dir, ".thumbs", e) && e.kind == spool_entry::dir)
            spool_replace_file(cache + "/" + name + ".png", cache + "/." + name + ".png." + temp_tag(), png.data(),
                               png.size());
    }
    res.set_header("Cache-Control", "private, max-age=86400");
    res.set_content(png, "image/png");
}

void inbox_state::send_archive(const std::string& folder, httplib::Response& res)
{
    const std::string dir = set.spool + "/" + folder;
    spool_entry e;
    if (!is_order_folder_name(folder) || !spool_entry_of(set.spool, folder, e) || e.kind != spool_entry::dir)
        return refuse(res, 404, "Not found", "There is no such order.");
    struct archive {
        std::vector<tar_member> members;
        std::vector<std::string> names;
        std::vector<spool_reader> open;
    };
    auto a = std::make_shared<archive>();
    std::vector<spool_entry> entries = spool_entries(dir);
    std::sort(entries.begin(), entries.end(), [](const spool_entry& x, const spool_entry& y) { return x.name < y.name; });
    for (const spool_entry& f : entries) {
        if (f.kind != spool_entry::file || !is_member_name(f.name)) continue;
        tar_member m{folder + "/" + f.name, f.bytes, f.changed_ns / 1000000000};
        if (tar_header(m).empty()) continue;
        a->members.push_back(m);
        a->names.push_back(f.name);
        a->open.emplace_back();
    }
    const uint64_t size = tar_size(a->members);
    res.set_header("Content-Disposition", "attachment; filename=\"" + folder + ".tar\"");
    res.set_content_provider(
        static_cast<size_t>(size), "application/x-tar",
        [a, dir](size_t offset, size_t length, httplib::DataSink& sink) {
            char buf[65536];
            const size_t n = tar_read(a->members, offset, buf, std::min(length, sizeof buf),
                                      [&](size_t i, uint64_t at, char* out, size_t k) -> size_t {
                                          spool_reader& r = a->open[i];
                                          if (r.fd < 0 && !spool_open_in(r, dir, a->names[i])) return 0;
                                          const int64_t got = spool_read_at(r, at, out, k);
                                          return got > 0 ? static_cast<size_t>(got) : 0;
                                      });
            return n > 0 && sink.write(buf, n);
        },
        [a](bool) {
            for (spool_reader& r : a->open) spool_close(r);
        });
}

void inbox_state::mark(const inbox_route& r, const httplib::Request& req, httplib::Response& res)
{
    // The page's token, and no other site's page.
    const std::string origin = req.get_header_value("Origin");
    if (!same_secret(req.get_param_value("token"), token) ||
        (!origin.empty() && origin != "http://" + req.get_header_value("Host")))
        return refuse(res, 403, "Refused", "This page is out of date or came from elsewhere: reload the order and try again.");
    const std::string want = req.get_param_value("mark");
    inbox_order o;
    if ((want != "done" && want != "open") || !read_order(set.spool, r.folder, o))
        return refuse(res, 404, "Not found", "There is no such order.");
    std::string error;
    if (!write_order_mark(set.spool + "/" + r.folder, want == "done", clock->utc_seconds(), temp_tag(), error))
        return refuse(res, 500, "Not saved", error);
    catalogue->changed(r.folder);
    res.set_redirect("/orders/" + r.folder, 303);
}

void inbox_state::handle(const httplib::Request& req, httplib::Response& res)
{
    const inbox_route r = route_of(req.method, req.path);
    switch (r.want) {
    case inbox_want::none:
        return refuse(res, 404, "Not found", "There is nothing here.");
    case inbox_want::list: {
        const std::shared_ptr<const inbox_listing> l = catalogue->listing();
        const list_query q =
            parse_list_query(req.get_param_value("status"), req.get_param_value("q"), req.get_param_value("page"));
        return page(res, list_page(l->rows, q, l->stamp, l->unread));
    }
    case inbox_want::stamp:
        return res.set_content(catalogue->listing()->stamp, "text/plain; charset=utf-8");
    case inbox_want::script:
        return res.set_content(inbox_script(), "text/javascript; charset=utf-8");
    case inbox_want::order: {
        inbox_order o;
        if (!read_order(set.spool, r.folder, o)) return refuse(res, 404, "Not found", "There is no such order.");
        return page(res, order_page(o, token));
    }
    case inbox_want::file:
    case inbox_want::thumb: {
        spool_entry e;
        if (!is_order_folder_name(r.folder) || !spool_entry_of(set.spool, r.folder, e) || e.kind != spool_entry::dir)
            return refuse(res, 404, "Not found", "There is no such order.");
        const std::string dir = set.spool + "/" + r.folder;
        return r.want == inbox_want::file ? send_file(dir, r.name, res) : send_thumb(dir, r.name, res);
    }
    case inbox_want::archive:
        return send_archive(r.folder, res);
    case inbox_want::mark:
        return mark(r, req, res);
    }
}

inbox_server::inbox_server() = default;
inbox_server::~inbox_server() { stop(); }

unsigned inbox_server::port() const { return st ? st->port : 0; }

bool inbox_server::start(const inbox_settings& s, clock_source& clock, std::string& error)
{
    stop();
    st = std::make_unique<inbox_state>();
    st->set = s;
    st->clock = &clock;
    st->loopback = is_loopback_address(s.addr);
    st->token = spool_random_hex(24);
    if (st->token.empty()) {
        error = "no random bytes for the inbox's token";
        st.reset();
        return false;
    }
    st->catalogue = std::make_unique<inbox_catalogue>(s.spool, clock);
    st->http = std::make_unique<inbox_http>(clock);
    inbox_http& h = *st->http;
    inbox_state* state = st.get();
    const unsigned workers = s.workers, queue = s.queue;
    clock_source* c = &clock;
    h.new_task_queue = [workers, queue, c, &h] {
        bounded_pool* p = new bounded_pool(workers, queue, *c);
        h.pool = p;
        return p;
    };
    h.set_socket_options([state](socket_t sock) {
        // The library's default (SO_REUSEPORT) would let a second server
        // take the same port and share its connections without a word.
        const int one = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        state->listen_fd = sock;
    });
    h.set_payload_max_length(form_bytes);
    h.set_keep_alive_max_count(keep_alive_requests);
    h.set_keep_alive_timeout(static_cast<time_t>(keep_alive_us / 1000000));
    h.set_default_headers({{"Content-Security-Policy", security_policy},
                           {"X-Content-Type-Options", "nosniff"},
                           {"Referrer-Policy", "same-origin"},   // "no-referrer" would make our own forms' Origin "null"
                           {"Cache-Control", "no-store"}});
    h.set_pre_routing_handler([state](const httplib::Request& req, httplib::Response& res) {
        if (state->loopback && !loopback_host(req.get_header_value("Host"), state->port)) {
            state->refuse(res, 403, "Refused", "This inbox answers to its own address only.");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!state->set.secret.empty() && !carries_secret(req.get_header_value("Authorization"), state->set.secret)) {
            res.set_header("WWW-Authenticate", "Basic realm=\"slidecast inbox\", charset=\"UTF-8\"");
            state->refuse(res, 401, "Token needed", "Give the inbox's token as the password.");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    auto handler = [state](const httplib::Request& req, httplib::Response& res) { state->handle(req, res); };
    h.Get(".*", handler);
    h.Post(".*", handler);
    h.set_error_handler([state](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) state->page(res, message_page(std::to_string(res.status), "The request was refused."));
    });
    if (s.port == 0) {
        const int p = h.bind_to_any_port(s.addr);
        if (p <= 0) {
            error = "--web " + s.addr + ": cannot listen there";
            st.reset();
            return false;
        }
        st->port = static_cast<unsigned>(p);
    } else if (!h.bind_to_port(s.addr, static_cast<int>(s.port))) {
        error = "--web " + s.addr + ":" + std::to_string(s.port) + ": cannot listen there (" +
                "in use, or not an address of this machine)";
        st.reset();
        return false;
    }
    else {
        st->port = s.port;
    }
    // Listening again only sets the backlog.
    if (st->listen_fd >= 0) ::listen(st->listen_fd, listen_backlog);
    // Every order read once, beside the first requests.
    st->catalogue->start();
    st->listener = spool_quiet_thread([state] {
        state->http->listen_after_bind();
        std::lock_guard<std::mutex> hold(state->ended_lock);
        state->listening_ended = true;
        state->ended.notify_all();
    });
    return true;
}

void inbox_server::stop()
{
    if (!st) return;
    // A stop before the listening thread got going would find nothing to
    // stop: asked again until it has ended.
    {
        std::unique_lock<std::mutex> hold(st->ended_lock);
        while (st->listener.joinable() && !st->listening_ended) {
            st->http->stop();
            st->ended.wait_for(hold, std::chrono::milliseconds(10));
        }
    }
    if (st->listener.joinable()) st->listener.join();
    st->catalogue->stop();
    st.reset();
}
