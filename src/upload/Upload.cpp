#include "Upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Answer.h"
#include "Cookies.h"
#include "Request.h"
#include "Socket.h"
#include "Text.h"

namespace upload {
namespace {

constexpr std::size_t FilePiece = 32768;

// The system's wording without the trailing full stop and white space.
std::string SystemText(int errnoValue) {
    std::string text = std::strerror(errnoValue);
    while (!text.empty() && (IsSpace(text.back()) || text.back() == '.')) text.pop_back();
    return text;
}

// The picture file, open from before anything is sent until the answer has been read.
class File {
public:
    explicit File(const std::string& path) : path_(path) {
        // Non-blocking, so that a FIFO under that name cannot hang the open.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0) Fail("Cannot open file", errno);
        struct stat st {};
        if (::fstat(fd_, &st) != 0) Fail("Cannot open file", errno);
        if (S_ISDIR(st.st_mode)) Fail("Cannot open file", EISDIR);
        // The length goes into the head before the bytes are read, so it must be knowable.
        if (!S_ISREG(st.st_mode)) Fail("Cannot open file", EINVAL);
        size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    std::uint64_t size() const { return size_; }

    // Sends exactly size() bytes, as many as were announced.
    void SendTo(Connection& connection) {
        std::string piece(FilePiece, '\0');
        std::uint64_t left = size_;
        while (left > 0) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, FilePiece));
            const ssize_t n = ::read(fd_, piece.data(), want);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) Fail("Cannot read file", errno);
            if (n == 0)
                throw Error("Cannot read file \"" + path_ + "\". It became shorter while being sent");
            connection.Send(piece.data(), static_cast<std::size_t>(n));
            left -= static_cast<std::uint64_t>(n);
        }
    }

private:
    [[noreturn]] void Fail(const char* what, int errnoValue) {
        throw Error(std::string(what) + " \"" + path_ + "\". " + SystemText(errnoValue));
    }

    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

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
    file.SendTo(connection);
    connection.Send(tail.data(), tail.size());

    Reader reader(connection);
    if (ReadAnswer(reader, *cookies_, to.host, to.path, seconds, answer)) kept_ = connection.Release();
}

}  // namespace upload
