// The cookie store: what is kept, what is sent back, and that nothing can break our request head.
#include <gtest/gtest.h>

#include "Cookies.h"

namespace {

constexpr std::int64_t Now = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

struct Case {
    const char* name;
    std::vector<std::string> setCookies;  // "2:" in front marks a Set-cookie2 header
    std::string sent;                     // Cookie header for /ppost.php on img.example.org, now
    std::string sentLater = "";           // and a day later
};

// Setting a name again drops the old cookie and puts the new one last: a=1, b=2, a=3 goes out as
// "b=2; a=3". An attribute that makes no sense, such as max-age=soon or a relative path, is
// ignored and the cookie kept, while a pair without a name and value is dropped and its neighbours
// stay.
TEST(UploadCookies, StoreAndSend) {
    // A version 2 header may hold several cookies, split at commas outside quotes: b="x,y" stays
    // whole and goes back with its quotes, without Version or Path.
    const std::vector<Case> cases = {
        {"plain", {"sid=abc"}, "sid=abc", "sid=abc"},
        {"in order", {"a=1; path=/", "b=2"}, "a=1; b=2", "a=1; b=2"},
        {"replaced", {"a=1", "b=2", "a=3"}, "b=2; a=3", "b=2; a=3"},
        {"white space trimmed", {"  a = 1 ;Path = / "}, "a=1", "a=1"},
        {"expired date", {"a=1; expires=Thu, 01 Jan 1970 00:00:00 GMT"}, ""},
        {"expired removes", {"a=1", "a=2; Expires=Wed, 09 Jun 2021 10:18:14 GMT"}, ""},
        {"future date", {"a=1; expires=Fri, 01 Jan 2100 00:00:00 GMT"}, "a=1", "a=1"},
        {"max-age", {"a=1; max-age=3600"}, "a=1", ""},
        {"max-age beats expires", {"a=1; max-age=3600; expires=Fri, 01 Jan 2100 00:00:00 GMT"}, "a=1", ""},
        {"max-age zero removes", {"a=1", "a=1; Max-Age=0"}, ""},
        {"bad max-age ignored", {"a=1; max-age=soon"}, "a=1", "a=1"},
        {"secure", {"a=1; secure"}, ""},
        {"empty value", {"a=", "b=2"}, "b=2", "b=2"},
        {"other path", {"a=1; path=/admin"}, ""},
        {"relative path ignored", {"a=1; path=admin"}, "a=1", "a=1"},
        {"parent domain", {"a=1; domain=.example.org"}, "a=1", "a=1"},
        {"foreign domain", {"a=1; domain=other.net"}, ""},
        {"no equals", {"justtext", "b=2"}, "b=2", "b=2"},
        {"empty name", {"=1"}, ""},
        {"CR in value", {"a=1\r\nX-Injected: 1"}, ""},
        {"LF in name", {"a\nb=1"}, ""},
        {"control in value", {std::string("a=1\x01", 4)}, ""},
        {"DEL in value", {"a=1\x7f"}, ""},
        {"space in name", {"a b=1"}, ""},
        {"version 2 list",
         {"2:a=1;Version=1, b=\"x,y\";Version=1;Path=\"/\""},
         "a=1; b=\"x,y\"",
         "a=1; b=\"x,y\""},
        {"version 2 max-age", {"2:a=1;Max-Age=60"}, "a=1", ""},
    };
    for (const Case& c : cases) {
        upload::CookieStore store;
        for (const std::string& header : c.setCookies) {
            // The mark is the table's own and must not reach the store: "2:a=1;Max-Age=60" is
            // taken as "a=1;Max-Age=60" with v2 true.
            const bool v2 = header.starts_with("2:");
            store.Take(v2 ? header.substr(2) : header, v2, "img.example.org", "/ppost.php", Now);
        }
        EXPECT_EQ(store.HeaderFor("img.example.org", "/ppost.php", Now), c.sent) << c.name;
        // A day is 86400 seconds, so max-age=3600 has run out by now, while a cookie with no
        // expiry is still sent.
        EXPECT_EQ(store.HeaderFor("img.example.org", "/ppost.php", Now + 86400), c.sentLater) << c.name;
    }
}

TEST(UploadCookies, DomainAndPathDecideWhereTheyGo) {
    upload::CookieStore store;
    store.Take("a=1; domain=example.org; path=/", false, "img.example.org", "/up/ppost.php", Now);
    store.Take("b=2", false, "img.example.org", "/up/ppost.php", Now);  // path defaults to /up/
    EXPECT_EQ(store.HeaderFor("img.example.org", "/up/ppost.php", Now), "a=1; b=2");
    // The host fits both, but this path is not below /up/, so b stays behind.
    EXPECT_EQ(store.HeaderFor("img.example.org", "/ppost.php", Now), "a=1");
    // Here the path fits both and the host decides: a names the parent domain, b belongs to the
    // host that set it.
    EXPECT_EQ(store.HeaderFor("cdn.example.org", "/up/x.php", Now), "a=1");
    EXPECT_EQ(store.HeaderFor("elsewhere.net", "/up/ppost.php", Now), "");
}

TEST(UploadCookies, SecureOnesGoOnlyInsideTls) {
    upload::CookieStore store;
    store.Take("a=1; secure", false, "img.example.org", "/ppost.php", Now);
    store.Take("b=2", false, "img.example.org", "/ppost.php", Now);
    // The secure cookie was taken all the same; it is held back when sending, unless the last
    // argument says the request goes inside TLS.
    EXPECT_EQ(store.HeaderFor("img.example.org", "/ppost.php", Now), "b=2");
    EXPECT_EQ(store.HeaderFor("img.example.org", "/ppost.php", Now, true), "a=1; b=2");
}

// The three date forms of HTTP give the same second, with two-digit years read as 1994 and 2023.
// Text that is no full, valid date gives nullopt and not 0, because 0 is itself a date, the start
// of 1970. The year 9999 needs more than 32 bits.
TEST(UploadCookies, Dates) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
        {"Wed, 01-Mar-23 00:00:01 GMT", 1677628801},
        {"tomorrow", std::nullopt},
        {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
        {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, when] : cases) EXPECT_EQ(upload::ParseCookieDate(text), when) << text;
}

}  // namespace
