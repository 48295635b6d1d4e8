// Cookies the upload server sets, kept for the program's life and sent back on later uploads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace upload {

struct Cookie {
    std::string name;
    std::string value;
    std::string domain;  // lower case, no leading dot
    std::string path;
    bool secure = false;
    std::optional<std::int64_t> expires;  // seconds since the epoch; none for a session cookie
};

class CookieStore {
public:
    // One "Set-cookie" (version2 false) or "Set-cookie2" header value from an answer to a request
    // for `requestPath` on `host`. Times are seconds since the epoch.
    void Take(std::string_view header, bool version2, std::string_view host, std::string_view requestPath,
              std::int64_t now);
    // The Cookie header's value for a request, empty when no stored cookie applies. Cookies
    // marked secure go only into a request that travels inside TLS.
    std::string HeaderFor(std::string_view host, std::string_view requestPath, std::int64_t now,
                          bool overTls = false);
    const std::vector<Cookie>& cookies() const { return cookies_; }

private:
    void TakeOne(std::string_view text, std::string_view host, std::string_view requestPath,
                 std::int64_t now);
    std::vector<Cookie> cookies_;
};

// Expires attribute dates in the usual forms (RFC 1123, RFC 850, asctime), in seconds since the
// epoch; none when the text is no date.
std::optional<std::int64_t> ParseCookieDate(std::string_view text);

}  // namespace upload
