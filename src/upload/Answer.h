// Reading the server's answer. Kept apart from the socket so it can be fed any bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace upload {

class CookieStore;

inline constexpr std::size_t MaxLineLength = 16384;
// Far above what any link answer needs, so that no server can fill the memory: the heads of one
// answer (a final head and the 100 Continue heads before it) together, and the body.
inline constexpr std::size_t MaxHeadLines = 1000;
inline constexpr std::size_t MaxHeadBytes = 1 << 20;
inline constexpr std::size_t MaxBodyBytes = 1 << 20;

// Bytes from the server. Read returns 0 once the server has closed; it throws Error on a
// network failure.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::size_t Read(char* into, std::size_t size) = 0;
};

class Reader {
public:
    explicit Reader(ByteSource& source) : source_(source) {}
    // One line without its LF and without a CR just before it. False when the server closed
    // before the LF came (a partial line is dropped). Throws Error on a line that is too long.
    bool ReadLine(std::string& line);
    // Appends up to `max` bytes, waiting only if none are buffered; 0 once the server has closed.
    std::size_t ReadSome(std::string& into, std::size_t max);

private:
    bool Fill();

    ByteSource& source_;
    std::string buffer_;
    std::size_t pos_ = 0;
    bool closed_ = false;
};

// "HTTP/1.1 404 Not Found" -> 404; -1 when the second word is not a decimal number.
int StatusCode(std::string_view statusLine);

// Reads one answer to a request for `path` on `host`: stores its cookies, and for a successful
// answer appends its body to `body` as it arrives. Throws Error for a failure outcome (the status
// line), for read failures and for an answer beyond the bounds above. Returns whether the server
// lets the connection stay open. `now` gives the seconds since the epoch against which cookies
// expire.
bool ReadAnswer(Reader& reader, CookieStore& cookies, std::string_view host, std::string_view path,
                const std::function<std::int64_t()>& now, std::string& body);

}  // namespace upload
