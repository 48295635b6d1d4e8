/*
 * Turns Set-cookie header values into stored cookies and builds the Cookie header of a later
 * request from them. Take cuts a header into single cookies; TakeOne parses one, fills in a
 * missing domain and path from the request, and replaces the stored cookie of the same name,
 * domain and path. HeaderFor drops what has expired and joins the cookies that apply. The caller
 * passes the time in, so nothing here reads a clock. Split parts are views into the header text
 * until TakeOne copies them into a Cookie.
 */
#include "Cookies.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "Text.h"

namespace upload {
namespace {

// Everything that reaches our request head must be free of line breaks and other controls.
bool HasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and count as controls without
        // this cast.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// A name holding one of these separators would break up the "name=value; name=value" list that
// HeaderFor writes.
bool ValidName(std::string_view name) {
    return !name.empty() && !HasControl(name) && name.find_first_of(" \t=;,") == std::string_view::npos;
}

std::string_view Unquote(std::string_view s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
    return s;
}

// "/ppost.php" -> "/"; "/a/b.php" -> "/a/".
std::string DirectoryOf(std::string_view path) {
    path = path.substr(0, path.find('?'));
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return "/";
    return std::string(path.substr(0, slash + 1));
}

bool DomainMatches(std::string_view domain, std::string_view host) {
    return ToLower(host).find(domain) != std::string::npos;
}

bool ParseInteger(std::string_view s, std::int64_t& out) {
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Eighteen digits fit in 64 bits, so the loop cannot overflow; longer numbers are refused.
    if (s.empty() || s.size() > 18) return false;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = negative ? -v : v;
    return true;
}

// Splits on `separator` outside double quotes.
std::vector<std::string_view> Split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"') quoted = !quoted;
        if (s[i] == separator && !quoted) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last part is added even when empty, so the result has at least one element, which
    // TakeOne relies on for front().
    parts.push_back(s.substr(start));
    return parts;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years start in March here, which puts the leap day last. For 1970-01-01, y becomes 1969, era
    // 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool AllDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks nothing itself: callers pass at most four characters that AllDigits has accepted, so the
// value stays small.
int ToInt(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

}  // namespace

std::optional<std::int64_t> ParseCookieDate(std::string_view text) {
    static constexpr std::array<std::string_view, 12> Months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                "jul", "aug", "sep", "oct", "nov", "dec"};
    // -1 marks a field not found yet. A token fills the first open field it fits, so in "06 Nov
    // 94" 06 is the day and 94, with the day taken, the year. Weekday names and GMT fit none and
    // are skipped.
    int hour = -1, minute = -1, second = -1, day = -1, month = -1, year = -1;
    std::size_t i = 0;
    while (i < text.size()) {
        // Tokens are runs of letters, digits and colons, as browsers read these dates.
        auto isTokenChar = [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':';
        };
        while (i < text.size() && !isTokenChar(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && isTokenChar(text[i])) ++i;
        const std::string_view token = text.substr(start, i - start);
        if (token.empty()) continue;
        if (hour < 0 && token.find(':') != std::string_view::npos) {
            const auto parts = Split(token, ':');
            if (parts.size() == 3 && std::all_of(parts.begin(), parts.end(), [](std::string_view p) {
                    return AllDigits(p) && p.size() <= 2;
                })) {
                hour = ToInt(parts[0]);
                minute = ToInt(parts[1]);
                second = ToInt(parts[2]);
                continue;
            }
        }
        if (day < 0 && AllDigits(token) && token.size() <= 2) {
            day = ToInt(token);
            continue;
        }
        if (month < 0 && token.size() >= 3) {
            const std::string prefix = ToLower(token.substr(0, 3));
            const auto it = std::find(Months.begin(), Months.end(), prefix);
            if (it != Months.end()) {
                month = static_cast<int>(it - Months.begin()) + 1;
                continue;
            }
        }
        if (year < 0 && AllDigits(token) && token.size() <= 4) {
            year = ToInt(token);
            // Short years mean 1970 to 2069: 94 becomes 1994, 69 becomes 2069.
            if (token.size() <= 2) year += year < 70 ? 2000 : 1900;
        }
    }
    if (hour < 0 || day < 1 || day > 31 || month < 0 || year < 1601 || hour > 23 || minute > 59 ||
        second > 59) {
        return std::nullopt;
    }
    return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
           hour * 3600 + minute * 60 + second;
}

void CookieStore::Take(std::string_view header, bool version2, std::string_view host,
                       std::string_view requestPath, std::int64_t now) {
    // A plain Set-cookie is not split at commas, because an Expires date such as "Sun, 06 Nov
    // 1994" holds one.
    if (!version2) {
        TakeOne(header, host, requestPath, now);
        return;
    }
    for (std::string_view one : Split(header, ',')) TakeOne(one, host, requestPath, now);
}

void CookieStore::TakeOne(std::string_view text, std::string_view host, std::string_view requestPath,
                          std::int64_t now) {
    const auto fields = Split(text, ';');
    const std::string_view pair = fields.front();
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) return;
    Cookie cookie;
    cookie.name = std::string(Trim(pair.substr(0, equals)));
    cookie.value = std::string(Trim(pair.substr(equals + 1)));
    if (!ValidName(cookie.name) || HasControl(cookie.value)) return;

    // Max-Age wins over Expires in either order: it overwrites an earlier date and blocks a later
    // one. A malformed one is ignored and blocks nothing.
    bool haveMaxAge = false;
    for (std::size_t i = 1; i < fields.size(); ++i) {
        const std::string_view field = fields[i];
        const auto eq = field.find('=');
        // Without an equals sign eq is npos and the whole field becomes the key, which is how a
        // bare "Secure" is recognised.
        const std::string key = ToLower(Trim(field.substr(0, eq)));
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : Unquote(Trim(field.substr(eq + 1)));
        if (key == "max-age") {
            std::int64_t seconds = 0;
            if (!ParseInteger(value, seconds)) continue;
            haveMaxAge = true;
            // Zero or less expires at now, which the check at the end counts as past. The cap
            // keeps the addition from overflowing.
            cookie.expires = seconds <= 0 ? now : now + std::min<std::int64_t>(seconds, 100'000'000'000);
        } else if (key == "expires" && !haveMaxAge) {
            if (const auto when = ParseCookieDate(value)) cookie.expires = when;
        } else if (key == "domain") {
            std::string domain = ToLower(value);
            if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
            if (!domain.empty()) cookie.domain = domain;
        } else if (key == "path") {
            if (!value.empty() && value.front() == '/') cookie.path = std::string(value);
        } else if (key == "secure") {
            cookie.secure = true;
        }
    }
    if (cookie.domain.empty()) cookie.domain = ToLower(host);
    if (cookie.path.empty()) cookie.path = DirectoryOf(requestPath);
    if (!DomainMatches(cookie.domain, host) || HasControl(cookie.domain) || HasControl(cookie.path)) {
        return;
    }

    // The old cookie goes before the expiry check below, so a server can delete one by sending it
    // again already expired.
    std::erase_if(cookies_, [&](const Cookie& c) {
        return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
    });
    if (cookie.expires && *cookie.expires <= now) return;
    cookies_.push_back(std::move(cookie));
}

std::string CookieStore::HeaderFor(std::string_view host, std::string_view requestPath, std::int64_t now,
                                   bool overTls) {
    std::erase_if(cookies_, [now](const Cookie& c) { return c.expires && *c.expires <= now; });
    const std::string directory = DirectoryOf(requestPath);
    std::string header;
    for (const Cookie& c : cookies_) {
        // The path is compared with the request's directory: for /a/b.php a cookie path of /a/
        // applies and /a/b.php does not. Cookies with an empty value are stored but not sent.
        if (!DomainMatches(c.domain, host) || !directory.starts_with(c.path) || c.value.empty() ||
            (c.secure && !overTls)) {
            continue;
        }
        if (!header.empty()) header += "; ";
        header += c.name + "=" + c.value;
    }
    return header;
}

}  // namespace upload
