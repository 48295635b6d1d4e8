#include "Answer.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "Cookies.h"
#include "Text.h"
#include "Upload.h"

namespace upload {
namespace {

constexpr std::size_t ReadPiece = 32768;

const char ClosedGracefully[] = "Connection Closed Gracefully.";

struct Head {
    std::string statusLine;
    int status = -1;
    std::vector<std::pair<std::string, std::string>> headers;

    std::optional<std::string_view> Find(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (IEquals(key, name)) return value;
        }
        return std::nullopt;
    }

    // A redirect may name its target in any of several Location lines; an empty one names none.
    bool HasLocation() const {
        return std::any_of(headers.begin(), headers.end(), [](const auto& header) {
            return IEquals(header.first, "Location") && !header.second.empty();
        });
    }
};

std::string MiB(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// What the heads of one answer have taken so far, status lines included.
class HeadBudget {
public:
    void Take(const std::string& line) {
        if (++lines_ > MaxHeadLines) {
            throw Error("The server's answer head has more than " + std::to_string(MaxHeadLines) +
                        " lines.");
        }
        bytes_ += line.size();
        if (bytes_ > MaxHeadBytes)
            throw Error("The server's answer head is larger than " + MiB(MaxHeadBytes) + ".");
    }

private:
    std::size_t lines_ = 0;
    std::size_t bytes_ = 0;
};

// Status line and header lines; a close while the header lines come ends the head quietly.
Head ReadHead(Reader& reader, HeadBudget& budget) {
    Head head;
    if (!reader.ReadLine(head.statusLine)) throw Error(ClosedGracefully);
    budget.Take(head.statusLine);
    head.status = StatusCode(head.statusLine);
    std::string line;
    while (reader.ReadLine(line) && !line.empty()) {
        budget.Take(line);
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        head.headers.emplace_back(std::string(Trim(std::string_view(line).substr(0, colon))),
                                  std::string(Trim(std::string_view(line).substr(colon + 1))));
    }
    return head;
}

void StoreCookies(const Head& head, CookieStore& cookies, std::string_view host, std::string_view path,
                  std::int64_t now) {
    for (const auto& [key, value] : head.headers) {
        if (IEquals(key, "Set-cookie")) cookies.Take(value, false, host, path, now);
        if (IEquals(key, "Set-cookie2")) cookies.Take(value, true, host, path, now);
    }
}

// -1 when absent or not a number, which means "up to the close".
std::int64_t ContentLength(const Head& head) {
    const auto value = head.Find("Content-Length");
    if (!value || value->empty() || value->size() > 18) return -1;
    std::int64_t n = 0;
    for (char c : *value) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Appends to `body` as the bytes arrive, so a failure midway leaves what came before it.
// With `body` null the bytes are dropped. A byte beyond MaxBodyBytes fails the answer.
class BodySink {
public:
    explicit BodySink(std::string* body) : body_(body) {}
    std::size_t Read(Reader& reader, std::size_t max) {
        scratch_.clear();
        if (taken_ == MaxBodyBytes) {
            // Full: the close ends the body, a byte more fails the answer.
            if (reader.ReadSome(scratch_, 1) == 0) return 0;
            throw Error("The server's answer body is larger than " + MiB(MaxBodyBytes) + ".");
        }
        const std::size_t n =
            reader.ReadSome(body_ ? *body_ : scratch_, std::min(max, MaxBodyBytes - taken_));
        taken_ += n;
        return n;
    }

private:
    std::string* body_;
    std::string scratch_;
    std::size_t taken_ = 0;
};

// Returns the bytes read, fewer than `count` if the server closed first.
std::uint64_t ReadCount(Reader& reader, BodySink& sink, std::uint64_t count) {
    std::uint64_t got = 0;
    while (got < count) {
        const std::size_t n =
            sink.Read(reader, static_cast<std::size_t>(std::min<std::uint64_t>(count - got, ReadPiece)));
        if (n == 0) break;
        got += n;
    }
    return got;
}

void ReadChunked(Reader& reader, BodySink& sink) {
    std::string line;
    for (;;) {
        if (!reader.ReadLine(line)) throw Error(ClosedGracefully);
        std::string_view size = Trim(std::string_view(line).substr(0, line.find(';')));
        if (size.empty() || size.size() > 15) throw Error("Invalid chunk size.");
        std::uint64_t count = 0;
        for (char c : size) {
            const char l = Lower(c);
            int digit = -1;
            if (l >= '0' && l <= '9') digit = l - '0';
            if (l >= 'a' && l <= 'f') digit = l - 'a' + 10;
            if (digit < 0) throw Error("Invalid chunk size.");
            count = count * 16 + static_cast<std::uint64_t>(digit);
        }
        if (count == 0) break;
        if (ReadCount(reader, sink, count) < count) throw Error(ClosedGracefully);
        if (!reader.ReadLine(line)) throw Error(ClosedGracefully);  // the CR LF after the data
    }
    while (reader.ReadLine(line) && !line.empty()) {
        // trailer lines carry nothing we use
    }
}

void ReadBody(Reader& reader, const Head& head, BodySink& sink) {
    if (const auto coding = head.Find("Transfer-Encoding"); coding && IContains(*coding, "chunked")) {
        ReadChunked(reader, sink);
        return;
    }
    const std::int64_t length = ContentLength(head);
    if (length == 0) return;
    ReadCount(reader, sink, length > 0 ? static_cast<std::uint64_t>(length) : UINT64_MAX);
}

bool KeepAlive(const Head& head) {
    for (const char* name : {"Connection", "Proxy-Connection"}) {
        if (const auto value = head.Find(name); value && IEquals(Trim(*value), "keep-alive")) return true;
    }
    return false;
}

}  // namespace

bool Reader::Fill() {
    if (closed_) return false;
    if (pos_ > 0) {
        buffer_.erase(0, pos_);
        pos_ = 0;
    }
    const std::size_t old = buffer_.size();
    buffer_.resize(old + ReadPiece);
    const std::size_t n = source_.Read(buffer_.data() + old, ReadPiece);
    buffer_.resize(old + n);
    if (n == 0) closed_ = true;
    return n > 0;
}

bool Reader::ReadLine(std::string& line) {
    std::size_t searched = pos_;
    for (;;) {
        const auto lf = buffer_.find('\n', searched);
        if (lf != std::string::npos) {
            std::size_t end = lf;
            if (end > pos_ && buffer_[end - 1] == '\r') --end;
            if (end - pos_ > MaxLineLength) throw Error("Max line length exceeded.");
            line.assign(buffer_, pos_, end - pos_);
            pos_ = lf + 1;
            return true;
        }
        // One more byte than the limit may still be the CR of a line of full length.
        if (buffer_.size() - pos_ > MaxLineLength + 1) throw Error("Max line length exceeded.");
        const std::size_t kept = buffer_.size() - pos_;
        if (!Fill()) {
            pos_ = buffer_.size();
            return false;
        }
        searched = kept;  // Fill moved the unread bytes to the front
    }
}

std::size_t Reader::ReadSome(std::string& into, std::size_t max) {
    if (pos_ == buffer_.size() && !Fill()) return 0;
    const std::size_t n = std::min(max, buffer_.size() - pos_);
    into.append(buffer_, pos_, n);
    pos_ += n;
    return n;
}

int StatusCode(std::string_view statusLine) {
    const auto first = statusLine.find(' ');
    if (first == std::string_view::npos) return -1;
    std::string_view word = statusLine.substr(first + 1);
    word = word.substr(0, word.find(' '));
    if (word.empty() || word.size() > 9) return -1;
    int code = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return -1;
        code = code * 10 + (c - '0');
    }
    return code;
}

bool ReadAnswer(Reader& reader, CookieStore& cookies, std::string_view host, std::string_view path,
                const std::function<std::int64_t()>& now, std::string& body) {
    HeadBudget budget;
    Head head = ReadHead(reader, budget);
    StoreCookies(head, cookies, host, path, now());
    while (head.status == 100) {
        head = ReadHead(reader, budget);
        StoreCookies(head, cookies, host, path, now());
    }

    const int status = head.status;
    const bool redirect = head.HasLocation() || (status >= 300 && status <= 399 && status != 304);
    if (!redirect && status == 204) return KeepAlive(head);
    if (!redirect && status >= 200 && status <= 299) {
        BodySink sink(&body);
        ReadBody(reader, head, sink);
        return KeepAlive(head);
    }

    // 1xx and 304 carry no body by definition; waiting for one could only hang.
    if (!(status >= 100 && status <= 199) && status != 304) {
        BodySink drop(nullptr);
        try {
            ReadBody(reader, head, drop);
        } catch (const Error&) {
            // the status line is the failure that matters
        }
    }
    throw Error(head.statusLine);
}

}  // namespace upload
