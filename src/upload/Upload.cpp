/*
 * Checks and splits an upload address, then runs one whole upload for it. PostFile works out the
 * body's length, opens a plain or TLS stream, sends the head, the part head, the file and the tail
 * in that order, and has ReadAnswer fill in the answer. The cookie store lasts as long as the
 * Client and is used both for the request and for the answer. A stream that is kept afterwards is
 * closed by the next upload or by the destructor.
 */
#include "Upload.h"

#include <algorithm>

#include "Answer.h"
#include "Cookies.h"
#include "File.h"
#include "Request.h"
#include "Socket.h"
#include "Text.h"
#include "Tls.h"

namespace upload {
namespace {

bool HostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

// The connection an upload goes over: the socket itself, or TLS over it.
std::unique_ptr<Stream> Open(const Address& to, const Options& options) {
    auto socket = std::make_unique<Connection>(to, options);
    // TlsStream takes over the socket, so whichever stream is returned owns the connection.
    if (to.scheme == Scheme::Http) return socket;
    return std::make_unique<TlsStream>(std::move(socket), to.host);
}

}  // namespace

std::uint16_t DefaultPort(Scheme scheme) { return scheme == Scheme::Https ? 443 : 80; }

Address ParseAddress(const std::string& url) {
    const auto invalid = [&url]() { return Error("Invalid upload address \"" + url + "\"."); };
    const auto starts = [&url](std::string_view prefix) {
        return url.size() >= prefix.size() &&
               IEquals(std::string_view(url).substr(0, prefix.size()), prefix);
    };
    Address address;
    std::string_view rest = url;
    if (starts("http://")) {
        rest.remove_prefix(7);
    } else if (starts("https://")) {
        rest.remove_prefix(8);
        address.scheme = Scheme::Https;
    } else {
        throw invalid();
    }
    address.port = DefaultPort(address.scheme);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) throw invalid();
    std::string_view authority = rest.substr(0, slash);
    address.path = std::string(rest.substr(slash));
    if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        // Five digits at most keep the value below 100000, so it cannot overflow; the range check
        // below then refuses 0 and 65536 to 99999. Leading zeros pass: "00080" is port 80.
        if (port.empty() || port.size() > 5) throw invalid();
        unsigned value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') throw invalid();
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535) throw invalid();
        address.port = static_cast<std::uint16_t>(value);
        authority = authority.substr(0, colon);
    }
    // Checked once the port is cut off, so ":80" alone fails as an empty host, and "user@host"
    // fails on the "@".
    if (authority.empty() || !std::all_of(authority.begin(), authority.end(), HostChar)) throw invalid();
    address.host = std::string(authority);
    // The path goes into the request line as it is: visible ASCII only, no fragment.
    for (char c : address.path) {
        if (c <= ' ' || c > '~' || c == '#') throw invalid();
    }
    return address;
}

Client::Client() : Client(Options{}) {}

Client::Client(Options options) : options_(std::move(options)), cookies_(std::make_unique<CookieStore>()) {}

// Defined here because the header only declares CookieStore and Stream, and unique_ptr needs the
// complete types to delete them.
Client::~Client() { CloseKept(); }

void Client::CloseKept() { kept_.reset(); }

Clock::time_point Client::Now() const { return options_.now ? options_.now() : Clock::now(); }

void Client::PostFile(const Address& to, const std::string& path, std::string& answer) {
    answer.clear();
    File file(path);
    // Every upload gets a fresh connection.
    CloseKept();

    const std::string boundary = Boundary(Now());
    const std::string partHead = FilePartHead(boundary, path);
    const std::string tail = BodyTail(boundary);
    // Has to match the three body pieces sent below byte for byte, as it is announced in the head
    // before them.
    const std::uint64_t length = partHead.size() + file.size() + tail.size();
    // A function, not a value, so each use reads the clock again and time spent on the exchange
    // counts.
    const auto seconds = [this]() {
        return std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
    };

    std::unique_ptr<Stream> connection = Open(to, options_);
    const std::string cookie = cookies_->HeaderFor(to.host, to.path, seconds(), to.scheme == Scheme::Https);
    const std::string head = RequestHead(to, boundary, length, cookie);
    connection->Send(head.data(), head.size());
    connection->Send(partHead.data(), partHead.size());
    file.SendTo([&connection](const char* data, std::size_t size) { connection->Send(data, size); });
    connection->Send(tail.data(), tail.size());

    Reader reader(*connection);
    // The reader refers to the stream itself, which stays where it is when its ownership moves. If
    // the result is false or something throws, the connection closes on leaving.
    if (ReadAnswer(reader, *cookies_, to.host, to.path, seconds, answer)) kept_ = std::move(connection);
}

}  // namespace upload
