#include "Upload.h"

#include <unistd.h>

#include <algorithm>

#include "Answer.h"
#include "Cookies.h"
#include "File.h"
#include "Request.h"
#include "Socket.h"
#include "Text.h"

namespace upload {
namespace {

bool HostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

}  // namespace

Address ParseAddress(const std::string& url) {
    const auto invalid = [&url]() { return Error("Invalid upload address \"" + url + "\"."); };
    constexpr std::string_view Scheme = "http://";
    if (url.size() < Scheme.size() || !IEquals(std::string_view(url).substr(0, Scheme.size()), Scheme)) {
        throw invalid();
    }
    const std::string_view rest = std::string_view(url).substr(Scheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) throw invalid();
    std::string_view authority = rest.substr(0, slash);
    Address address;
    address.path = std::string(rest.substr(slash));
    if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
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

Client::~Client() { CloseKept(); }

void Client::CloseKept() {
    if (kept_ >= 0) ::close(kept_);
    kept_ = -1;
}

Clock::time_point Client::Now() const { return options_.now ? options_.now() : Clock::now(); }

void Client::PostFile(const Address& to, const std::string& path, std::string& answer) {
    answer.clear();
    File file(path);
    // Every upload gets a fresh connection.
    CloseKept();

    const std::string boundary = Boundary(Now());
    const std::string partHead = FilePartHead(boundary, path);
    const std::string tail = BodyTail(boundary);
    const std::uint64_t length = partHead.size() + file.size() + tail.size();
    const auto seconds = [this]() {
        return std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
    };

    Connection connection(to, options_);
    const std::string head =
        RequestHead(to, boundary, length, cookies_->HeaderFor(to.host, to.path, seconds()));
    connection.Send(head.data(), head.size());
    connection.Send(partHead.data(), partHead.size());
    file.SendTo([&connection](const char* data, std::size_t size) { connection.Send(data, size); });
    connection.Send(tail.data(), tail.size());

    Reader reader(connection);
    if (ReadAnswer(reader, *cookies_, to.host, to.path, seconds, answer)) kept_ = connection.Release();
}

}  // namespace upload
