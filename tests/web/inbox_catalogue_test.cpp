// The list's rows kept in memory as the spool changes under them: orders
// that arrive, go INCOMPLETE after the fact or are taken away, marks set by
// this inbox and by another program, damaged descriptions mended, links put
// in. The same changes with the kernel's watch, without one and with too few
// watches for every folder. A spool too large to read for one request is
// read in turn, newest first, while the list says what it lacks.
#include "web/inbox_catalogue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/order_mark.h"
#include "support/sim_machine.h"

namespace fs = std::filesystem;

namespace {

// Changes a spool directory on disk step by step and checks that the catalogue's next listing
// shows the result. The first test runs one chain of changes under three ways of noticing them;
// where the kernel's watch does not cover a folder, the catalogue is told to look again before it
// lists. The second test limits how much one request may read and follows the unread count down to
// zero, first by explicit calls and then by the keeper thread. Listings are shared objects whose
// stamp changes with their content, so the tests compare pointers and stamps as well as rows.
std::string order_json(unsigned number, const std::string& status, const std::string& name)
{
    // The texts are put in without escaping, so a status or name with a quote or backslash would
    // give a damaged description.
    return "{\"order_number\": " + std::to_string(number) + ", \"status\": \"" + status +
           "\", \"reason\": \"the caller ended the call\", \"received\": \"2026-12-22T09:20:01Z\", "
           "\"customer\": {\"bill_name\": \"" + name + "\"}, \"lines\": [], \"files\": []}";
}

// Each row as "folder state customer".
std::vector<std::string> shown(const inbox_listing& l)
{
    std::vector<std::string> out;
    for (const auto& r : l.rows) {
        // Done is tested first, so a finished order shows as done whether it is complete,
        // incomplete or unreadable. Complete is looked at only for a readable order.
        const char* state = r->done ? "done" : !r->readable ? "unreadable" : r->complete ? "complete" : "incomplete";
        out.push_back(r->folder + " " + state + (r->customer.empty() ? "" : " " + r->customer));
    }
    return out;
}

}  // namespace

TEST(inbox_catalogue, every_change_of_the_spool_is_on_the_next_list)
{
    // The chain of steps is the same in all three modes; only the way in which a change inside a
    // folder is noticed differs. With a single watch, the folders inside the spool have none of
    // their own.
    const struct {
        const char* name;
        catalogue_options opt;
        bool looks;   // a change inside a folder waits for its turn to be looked at
    } modes[] = {
        {"watched", {}, false},
        {"no watch", {.watch = false}, true},
        {"one watch only", {.max_watches = 1}, true},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        sim_machine m;
        real_clock clock;
        const std::string spool = m.dir + "/bureau";
        m.write_file("bureau/ORDER-100001/order.json", order_json(100001, "complete", "Ann"));
        m.write_file("bureau/ORDER-100002-INCOMPLETE/order.json", order_json(100002, "incomplete", "Bo"));
        m.write_file("bureau/ORDER-100003/order.json", "{ half");   // damaged
        // A folder with an order's name but no description still gets a row, marked unreadable, so
        // it is not silently missed.
        fs::create_directories(spool + "/ORDER-100004");          // nothing in it
        // Together with the log file below, this checks what must stay off the list: a folder
        // still being written and a plain file.
        fs::create_directories(spool + "/.incoming-100005");
        m.write_file("bureau/orders.log", "");
        m.write_file("outside/ORDER-1/order.json", order_json(1, "complete", "Eve"));
        // The link leads to a valid order outside the spool. If links were followed, Eve would
        // appear as a row, so her absence shows that they are not.
        fs::create_directory_symlink(m.dir + "/outside/ORDER-1", spool + "/ORDER-100009");
        inbox_catalogue cat(spool, clock, mode.opt);

        std::shared_ptr<const inbox_listing> before = cat.listing();
        // Rows come newest first, by falling order number, whether or not the folder can be read.
        EXPECT_EQ(shown(*before), (std::vector<std::string>{"ORDER-100004 unreadable", "ORDER-100003 unreadable",
                                                            "ORDER-100002-INCOMPLETE incomplete Bo",
                                                            "ORDER-100001 complete Ann"}));
        EXPECT_EQ(before->unread, 0u);
        // Nothing changed: the same list, not made again.
        EXPECT_EQ(cat.listing(), before);

        std::string error;
        auto mark = [&](const std::string& folder, bool done) {
            // A failed ASSERT only leaves this lambda, not the test; the step's row check still
            // runs afterwards.
            ASSERT_TRUE(write_order_mark(spool + "/" + folder, done, 1797931199, "t", error)) << error;
        };
        // As the host stores an order: written aside, then renamed into place.
        auto arrive = [&](const std::string& folder, unsigned number, const std::string& status) {
            // The folder is complete before the rename gives it an order's name, so no listing can
            // meet it half written. The rename also frees the temporary name for the next arrival.
            m.write_file("bureau/.incoming-x/order.json", order_json(number, status, "New"));
            fs::rename(spool + "/.incoming-x", spool + "/" + folder);
        };
        // The steps build on one another: each starts from the spool that the one before has left,
        // and its rows are the full list expected afterwards. A step cannot be moved or removed
        // without working out the later rows again.
        const struct {
            const char* what;
            bool here;   // by this inbox, which says so
            std::function<void()> change;
            std::vector<std::string> rows;
        } steps[] = {
            {"marked done by another program", false, [&] { mark("ORDER-100001", true); },
             {"ORDER-100004 unreadable", "ORDER-100003 unreadable", "ORDER-100002-INCOMPLETE incomplete Bo",
              "ORDER-100001 done Ann"}},
            {"reopened here", true,
             [&] {
                 mark("ORDER-100001", false);
                 // Called after the mark is on disk. This is what lets the step pass without
                 // another look in the modes that do not watch the folders.
                 cat.changed("ORDER-100001");
             },
             {"ORDER-100004 unreadable", "ORDER-100003 unreadable", "ORDER-100002-INCOMPLETE incomplete Bo",
              "ORDER-100001 complete Ann"}},
            {"a new order", false, [&] { arrive("ORDER-100010", 100010, "complete"); },
             {"ORDER-100010 complete New", "ORDER-100004 unreadable", "ORDER-100003 unreadable",
              "ORDER-100002-INCOMPLETE incomplete Bo", "ORDER-100001 complete Ann"}},
            {"made INCOMPLETE after its rename", false,
             [&] {
                 const std::string to = spool + "/ORDER-100010-INCOMPLETE";
                 // For a moment the folder's name says INCOMPLETE while its description still says
                 // complete. The new description is then written beside the old one and renamed
                 // over it, so a reader finds either the old or the new text, not a part of one.
                 fs::rename(spool + "/ORDER-100010", to);
                 m.write_file("bureau/ORDER-100010-INCOMPLETE/.order.json.new", order_json(100010, "incomplete", "New"));
                 fs::rename(to + "/.order.json.new", to + "/order.json");
             },
             {"ORDER-100010-INCOMPLETE incomplete New", "ORDER-100004 unreadable", "ORDER-100003 unreadable",
              "ORDER-100002-INCOMPLETE incomplete Bo", "ORDER-100001 complete Ann"}},
            {"an INCOMPLETE order", false, [&] { arrive("ORDER-100011-INCOMPLETE", 100011, "incomplete"); },
             {"ORDER-100011-INCOMPLETE incomplete New", "ORDER-100010-INCOMPLETE incomplete New",
              "ORDER-100004 unreadable", "ORDER-100003 unreadable", "ORDER-100002-INCOMPLETE incomplete Bo",
              "ORDER-100001 complete Ann"}},
            {"renamed, then marked here", true,
             [&] {
                 fs::rename(spool + "/ORDER-100001", spool + "/ORDER-100001-INCOMPLETE");
                 mark("ORDER-100001-INCOMPLETE", true);
                 // Only the new name is reported. The row under the old name has to disappear as
                 // well, because the folder no longer exists.
                 cat.changed("ORDER-100001-INCOMPLETE");
             },
             {"ORDER-100011-INCOMPLETE incomplete New", "ORDER-100010-INCOMPLETE incomplete New",
              "ORDER-100004 unreadable", "ORDER-100003 unreadable", "ORDER-100002-INCOMPLETE incomplete Bo",
              "ORDER-100001-INCOMPLETE done Ann"}},
            // Its order.json still says complete: the name wins.
            {"and reopened by another program", false, [&] { mark("ORDER-100001-INCOMPLETE", false); },
             {"ORDER-100011-INCOMPLETE incomplete New", "ORDER-100010-INCOMPLETE incomplete New",
              "ORDER-100004 unreadable", "ORDER-100003 unreadable", "ORDER-100002-INCOMPLETE incomplete Bo",
              "ORDER-100001-INCOMPLETE incomplete Ann"}},
            {"a damaged description mended in place", false,
             [&] { m.write_file("bureau/ORDER-100003/order.json", order_json(100003, "complete", "Cy")); },
             {"ORDER-100011-INCOMPLETE incomplete New", "ORDER-100010-INCOMPLETE incomplete New",
              "ORDER-100004 unreadable", "ORDER-100003 complete Cy", "ORDER-100002-INCOMPLETE incomplete Bo",
              "ORDER-100001-INCOMPLETE incomplete Ann"}},
            {"folders taken away, a link put in", false,
             [&] {
                 // Two rows must go, and the new link must not add one, although its name looks
                 // like that of an order.
                 fs::remove_all(spool + "/ORDER-100002-INCOMPLETE");
                 fs::remove_all(spool + "/ORDER-100004");
                 fs::create_directory_symlink(m.dir + "/outside/ORDER-1", spool + "/ORDER-100012");
             },
             {"ORDER-100011-INCOMPLETE incomplete New", "ORDER-100010-INCOMPLETE incomplete New",
              "ORDER-100003 complete Cy", "ORDER-100001-INCOMPLETE incomplete Ann"}},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            step.change();
            // Without a watch on the folder, a mark or a mended description changes nothing that
            // the spool directory itself shows, so the catalogue is made to look inside. Steps
            // made by this inbox skip this, which tests that changed() is enough.
            if (mode.looks && !step.here) cat.look_again(100);
            const std::shared_ptr<const inbox_listing> after = cat.listing();
            EXPECT_EQ(shown(*after), step.rows);
            // Each step alters the rows, so the stamp must differ too; someone who holds the old
            // stamp can tell that the list has moved on.
            EXPECT_NE(after->stamp, before->stamp);
            before = after;
        }
        // Rows are shared, not copied: an unchanged row is the same one.
        EXPECT_EQ(before->rows.back(), cat.listing()->rows.back());
    }
}

TEST(inbox_catalogue, a_large_spool_is_read_newest_first_while_the_list_is_asked_for)
{
    sim_machine m;
    real_clock clock;
    const std::string spool = m.dir + "/bureau";
    for (unsigned n = 100001; n <= 100005; ++n)
        m.write_file("bureau/ORDER-" + std::to_string(n) + "/order.json", order_json(n, "complete", "C"));
    // Allows one request to read two folders at most, so five orders are already too many for it.
    inbox_catalogue cat(spool, clock, {.read_at_once = 2});
    // More than a request reads: it reads none and says so.
    std::shared_ptr<const inbox_listing> l = cat.listing();
    EXPECT_TRUE(l->rows.empty());
    EXPECT_EQ(l->unread, 5u);
    // Reads two of the five, the newest ones. The next listing finds three waiting, still more
    // than a request may read, so it shows two rows and counts three as unread.
    EXPECT_TRUE(cat.read_waiting(2));
    l = cat.listing();
    EXPECT_EQ(shown(*l), (std::vector<std::string>{"ORDER-100005 complete C", "ORDER-100004 complete C"}));
    EXPECT_EQ(l->unread, 3u);
    // Kept to show that the list gets another stamp when it fills up, although no order has
    // changed on disk in between.
    const std::string partial = l->stamp;
    // Two left: few enough for the request itself.
    EXPECT_TRUE(cat.read_waiting(1));
    l = cat.listing();
    EXPECT_EQ(l->rows.size(), 5u);
    EXPECT_EQ(l->unread, 0u);
    EXPECT_NE(l->stamp, partial);

    // The keeper thread does the same by itself.
    for (unsigned n = 100100; n < 100300; ++n)
        m.write_file("bureau/ORDER-" + std::to_string(n) + "/order.json", order_json(n, "complete", "D"));
    // Started with 200 new orders waiting. A request reads none while more than two are unread, so
    // the thread has to do nearly all of the work before the loop below can end.
    cat.start();
    // Twenty seconds by the real clock is a limit, not an expected time: if the reading gets
    // stuck, the loop ends and the checks below fail instead of the test hanging.
    const uint64_t end = clock.now_us() + 20000000;
    // A condition that is not met, so each wait in the loop lasts until its time of 10 ms is up.
    auto never = [](void*) { return false; };
    while (cat.listing()->unread > 0 && clock.now_us() < end) clock.wait(clock.now_us() + 10000, never, nullptr, nullptr, 0);
    l = cat.listing();
    EXPECT_EQ(l->unread, 0u);
    // 5 old and 200 new orders. The check is fatal because front() on an empty list below would be
    // undefined. It also catches a loop that ended at once because the new folders had not been
    // noticed.
    ASSERT_EQ(l->rows.size(), 205u);
    EXPECT_EQ(l->rows.front()->folder, "ORDER-100299");
    // The thread is stopped while the catalogue, the clock and the machine still exist; they go
    // out of scope right after this.
    cat.stop();
}
