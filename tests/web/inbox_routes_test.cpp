// What a request to the inbox may ask for: routes from decoded paths (an
// encoded slash is a slash by then), the file names a request may name,
// the secret and the address rules.
#include "web/inbox_routes.h"

#include <gtest/gtest.h>

#include <string>

// A refused request is a row too: it has to give inbox_want::none with folder and name both empty,
// so nothing half parsed is left in the route. The closest call is "/orders/..tar", where taking
// ".tar" off the end leaves ".", which is no folder name.
TEST(inbox_routes, paths_name_a_page_or_nothing)
{
    const struct {
        const char* method;
        // A std::string and not a const char*, because one row holds a NUL inside its path. That
        // row gives its length, 8 + 7 + 7 + 3 = 25; without it the path would end at "A", a name
        // that may be asked for.
        std::string path;
        inbox_want want;
        const char* folder;
        const char* name;
    } cases[] = {
        {"GET", "/", inbox_want::list, "", ""},
        {"HEAD", "/", inbox_want::list, "", ""},
        {"GET", "/stamp", inbox_want::stamp, "", ""},
        {"GET", "/inbox.js", inbox_want::script, "", ""},
        {"GET", "/orders/ORDER-100001", inbox_want::order, "ORDER-100001", ""},
        {"GET", "/orders/ORDER-100001/", inbox_want::order, "ORDER-100001", ""},
        {"GET", "/orders/ORDER-100002-INCOMPLETE/files/A.TGA", inbox_want::file, "ORDER-100002-INCOMPLETE", "A.TGA"},
        {"GET", "/orders/ORDER-1/thumbs/A.TGA", inbox_want::thumb, "ORDER-1", "A.TGA"},
        {"GET", "/orders/ORDER-1.tar", inbox_want::archive, "ORDER-1", ""},
        {"POST", "/orders/ORDER-1/mark", inbox_want::mark, "ORDER-1", ""},
        // Changing takes POST, reading takes GET.
        {"GET", "/orders/ORDER-1/mark", inbox_want::none, "", ""},
        {"POST", "/orders/ORDER-1", inbox_want::none, "", ""},
        {"DELETE", "/orders/ORDER-1", inbox_want::none, "", ""},
        // Out of the order's folder, however it is spelt once decoded.
        {"GET", "/orders/ORDER-1/files/..", inbox_want::none, "", ""},
        {"GET", "/orders/ORDER-1/files/.", inbox_want::none, "", ""},
        {"GET", "/orders/ORDER-1/files/../../etc/passwd", inbox_want::none, "", ""},
        {"GET", "/orders/ORDER-1/files//etc/passwd", inbox_want::none, "", ""},
        {"GET", "/orders/ORDER-1/files/", inbox_want::none, "", ""},
        {"GET", "/orders/../etc/files/passwd", inbox_want::none, "", ""},
        {"GET", "/orders/ORDER-1/files/.thumbs", inbox_want::none, "", ""},
        {"GET", "/orders/ORDER-1/files/.status.json.x", inbox_want::none, "", ""},
        {"GET", std::string("/orders/ORDER-1/files/A\0B", 25), inbox_want::none, "", ""},
        {"GET", "/orders/..tar", inbox_want::none, "", ""},
        {"GET", "/orders/ORDER-1/../ORDER-2.tar", inbox_want::none, "", ""},
        // Only the host's folder names.
        {"GET", "/orders/orders.log", inbox_want::none, "", ""},
        {"GET", "/orders/.incoming-100001", inbox_want::none, "", ""},
        {"GET", "/orders/ORDER-1 ", inbox_want::none, "", ""},
        {"GET", "/orders/ORDER-", inbox_want::none, "", ""},
        {"GET", "orders/ORDER-1", inbox_want::none, "", ""},
        {"GET", "", inbox_want::none, "", ""},
        {"GET", "/orders", inbox_want::none, "", ""},
        {"GET", "/etc/passwd", inbox_want::none, "", ""},
    };
    for (const auto& c : cases) {
        // The path goes in as the table spells it, already decoded. route_of does no file access
        // here: none of these orders exists, and the accepted rows still get their route.
        const inbox_route r = route_of(c.method, c.path);
        EXPECT_EQ(r.want, c.want) << c.method << " " << c.path;
        EXPECT_EQ(r.folder, c.folder) << c.path;
        EXPECT_EQ(r.name, c.name) << c.path;
    }
}

TEST(inbox_routes, member_names_are_one_visible_name)
{
    // Only a leading dot counts against a name, so "x..y" passes. Spaces and the characters & < >
    // pass as well, so being a member name does not make a name ready to be put into HTML as it
    // stands.
    for (const char* ok : {"A.TGA", "order.json", "ONE.PIC.partial", "a b&c<d>.pic", "x..y"})
        EXPECT_TRUE(is_member_name(ok)) << ok;
    // The name with a NUL needs its length of 3, or it would shrink to "a" and be accepted. The
    // last one is 256 letters long, so length alone can refuse a name made of good letters.
    for (const std::string& bad : {std::string(""), std::string("."), std::string(".."), std::string(".thumbs"), std::string("..x"),
                                  std::string("a/b"), std::string("/etc/passwd"), std::string("a\0b", 3),
                                  std::string(256, 'a')})
        EXPECT_FALSE(is_member_name(bad)) << bad;
}

TEST(inbox_routes, secrets_and_the_authorization_that_carries_them)
{
    // A secret that is merely the start of the other fails whichever side is the shorter. Two
    // empty strings are equal but still do not match, so an inbox with no secret set is not opened
    // by an empty one.
    EXPECT_TRUE(same_secret("s3cret", "s3cret"));
    EXPECT_FALSE(same_secret("s3cret", "s3cre"));
    EXPECT_FALSE(same_secret("s3cre", "s3cret"));
    EXPECT_FALSE(same_secret("", ""));
    EXPECT_TRUE(carries_secret("Bearer s3cret", "s3cret"));
    // The scheme's case does not matter, and spaces before and after the secret are dropped.
    EXPECT_TRUE(carries_secret("bearer  s3cret ", "s3cret"));
    // Basic carries a user name and a password with a colon between them. Only the part after the
    // colon is compared, so the user may be anything, or empty as in the next line.
    EXPECT_TRUE(carries_secret("Basic " + std::string("dXPvrjmhM5NsYBI="), "s3cret"));   // user:s3cret
    EXPECT_TRUE(carries_secret("Basic OnMzY3JldA==", "s3cret"));                          // :s3cret
    EXPECT_FALSE(carries_secret("Basic czNjcmV0", "s3cret"));                             // no colon
    EXPECT_FALSE(carries_secret("Basic dXNlcjpzM2NyZXQ", "other"));
    // The padding may be left out; a length no base64 has, or a letter
    // outside it, carries nothing.
    for (const char* pair : {"dXNlcjpzM2NyZXQ", "OnMzY3JldA", "OnMzY3JldA=", "dXPvrjmhM5NsYBI=junk"})
        EXPECT_TRUE(carries_secret(std::string("Basic ") + pair, "s3cret")) << pair;
    // Eleven letters are a possible length, but their 66 bits make eight bytes where ":s3cret" has
    // seven, so the password differs. Thirteen leave one letter over after three groups of four,
    // and its six bits cannot fill a byte. The last two have a space and an asterisk among the
    // letters.
    for (const char* pair : {"OnMzY3JldAx", "OnMzY3JldAxyz", "OnMz Y3JldA==", "OnMzY3Jld*A=="})
        EXPECT_FALSE(carries_secret(std::string("Basic ") + pair, "s3cret")) << pair;
    // The scheme has to end at a space; a secret run together with it is not found.
    EXPECT_FALSE(carries_secret("Bearers3cret", "s3cret"));
    EXPECT_FALSE(carries_secret("", "s3cret"));
    // Four characters are a whole base64 group, so it is the letters that refuse this one and not
    // the length.
    EXPECT_FALSE(carries_secret("Basic !!!!", "s3cret"));
}

TEST(inbox_routes, a_loopback_inbox_answers_to_its_own_names_only)
{
    // The port may be left out, as in the last name, but one that is given has to be the port
    // passed in. IPv6 keeps its brackets here.
    for (const char* ok : {"127.0.0.1:8080", "localhost:8080", "LOCALHOST:8080", "[::1]:8080", "127.0.0.1"})
        EXPECT_TRUE(loopback_host(ok, 8080)) << ok;
    // Name and port are each compared whole: "127.0.0.1.evil.example" only starts like a loopback
    // address, and "80800" only starts like 8080.
    for (const char* bad : {"evil.example:8080", "127.0.0.1:8081", "127.0.0.1.evil.example:8080", "", "localhost:80800"})
        EXPECT_FALSE(loopback_host(bad, 8080)) << bad;
}

TEST(inbox_routes, web_addresses)
{
    const struct {
        const char* text;
        bool ok;
        const char* addr;
        unsigned port;
    } cases[] = {
        {"8080", true, "127.0.0.1", 8080},
        {"0", true, "127.0.0.1", 0},
        {"0.0.0.0:80", true, "0.0.0.0", 80},
        {"localhost:9000", true, "localhost", 9000},
        {"[::1]:8080", true, "::1", 8080},
        {"[::]:8080", true, "::", 8080},
        {"::1:8080", false, "", 0},
        {"65536", false, "", 0},
        {"http", false, "", 0},
        {"", false, "", 0},
        {":8080", false, "", 0},
        {"host:", false, "", 0},
        {"[::1]8080", false, "", 0},
        {"a b:80", false, "", 0},
    };
    for (const auto& c : cases) {
        std::string addr, error;
        // No row expects 99, so a parse that reports success without setting the port is caught.
        unsigned port = 99;
        EXPECT_EQ(parse_web_address(c.text, addr, port, error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_NE(error.find("--web takes [ADDRESS:]PORT"), std::string::npos) << c.text;
            // After a refusal only the message is checked; the empty address and the 0 in those
            // rows are never compared.
            continue;
        }
        EXPECT_EQ(addr, c.addr) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
    for (const char* l : {"127.0.0.1", "127.1.2.3", "localhost", "::1"}) EXPECT_TRUE(is_loopback_address(l)) << l;
    for (const char* n : {"0.0.0.0", "::", "192.0.2.1", "127.0.0.1.example", "1270.0.0.1", "example"})
        EXPECT_FALSE(is_loopback_address(n)) << n;
}
