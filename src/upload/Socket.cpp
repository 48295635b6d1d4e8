/*
 * Opens an IPv4 TCP connection and moves bytes over it, turning system and resolver failures into
 * Windows Sockets numbers with their texts. The constructor fixes deadline_ before it resolves and
 * connects, and every later wait is cut off there too. Send and Read share one pattern: Wait polls
 * the descriptor up to the nearer of its own timeout and deadline_, then the system call runs, and
 * a call that would block goes round again. An errno passes through SocketErrorNumber and then
 * SocketErrorMessage, while a timeout in Wait throws a plain sentence without a number.
 */
#include "Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace upload {
namespace {

struct Text {
    int number;
    const char* text;
};

constexpr Text Texts[] = {
    {10004, "Interrupted system call."},
    {10009, "Bad file number."},
    {10013, "Access denied."},
    {10014, "Buffer fault."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Operation would block."},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported on socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Net dropped connection or reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send or receive after socket is closed."},
    {10059, "Too many references, cannot splice."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "Too many levels of symbolic links."},
    {10063, "File name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Directory not empty"},
    {11001, "Host not found."},
};

struct FromErrno {
    int errnoValue;
    int number;
};

// Several errno values may share one number: EACCES and EPERM both give 10013, ECONNRESET and
// EPIPE both 10054. The first match wins, so a second row for the same errno would have no effect.
constexpr FromErrno ErrnoNumbers[] = {
    {EINTR, 10004},           {EBADF, 10009},           {EACCES, 10013},        {EPERM, 10013},
    {EFAULT, 10014},          {EINVAL, 10022},          {EMFILE, 10024},        {ENFILE, 10024},
    {EWOULDBLOCK, 10035},     {EINPROGRESS, 10036},     {EALREADY, 10037},      {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},
    {ENETUNREACH, 10051},     {ENETRESET, 10052},       {ECONNABORTED, 10053},  {ECONNRESET, 10054},
    {EPIPE, 10054},           {ENOBUFS, 10055},         {ENOMEM, 10055},        {EISCONN, 10056},
    {ENOTCONN, 10057},        {ESHUTDOWN, 10058},       {ETOOMANYREFS, 10059},  {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},    {ELOOP, 10062},           {ENAMETOOLONG, 10063},  {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},
};

[[noreturn]] void Fail(int number) { throw Error(SocketErrorMessage(number)); }
[[noreturn]] void FailErrno(int errnoValue) { Fail(SocketErrorNumber(errnoValue)); }

using Deadline = std::chrono::steady_clock::time_point;

// poll() on one descriptor until `deadline`, through interruptions. False on timeout.
bool PollUntil(int fd, short events, Deadline deadline) {
    for (;;) {
        // Worked out afresh on each pass, so an interrupted poll resumes with the time that is
        // left instead of the full span.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, events, 0};
        // poll takes a negative timeout as no limit, so a deadline 5 ms in the past must become 0,
        // which checks once and returns.
        const int r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        // Errors and hang-ups count as ready too, so true means only that the next call has
        // something to report, not that it will succeed.
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) FailErrno(errno);
    }
}

// "120 s", "1.5 s".
std::string Seconds(std::chrono::milliseconds span) {
    std::string text = std::to_string(span.count() / 1000);
    if (const auto rest = span.count() % 1000; rest != 0) {
        // Adding 1000 keeps the leading zeros: for 1050 ms the rest is 50, "1050" loses its first
        // digit to give "050", and the result is "1.05 s". The rest is not zero here, so the
        // trimming loop stops at a digit.
        std::string fraction = std::to_string(1000 + rest).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text + " s";
}

}  // namespace

std::string SocketErrorMessage(int number) {
    const char* text = "";
    for (const Text& t : Texts) {
        if (t.number == number) text = t.text;
    }
    return "Socket Error # " + std::to_string(number) + "\r\n" + text;
}

int SocketErrorNumber(int errnoValue) {
    for (const FromErrno& e : ErrnoNumbers) {
        if (e.errnoValue == errnoValue) return e.number;
    }
    return errnoValue;  // outside the table: the number alone, with no text
}

int ResolverErrorNumber(int eaiValue, int errnoValue) {
    // EAI_SYSTEM says only that the reason is in errno.
    if (eaiValue == EAI_SYSTEM) return SocketErrorNumber(errnoValue);
    if (eaiValue == EAI_MEMORY) return 10055;
    return 11001;  // no such name, no IPv4 address, resolver unreachable
}

// A constructor that throws never reaches the destructor, so each failure after the socket is
// created has to close fd_ itself.
Connection::Connection(const Address& to, const Options& options)
    : waitTimeout_(options.waitTimeout),
      exchangeTimeout_(options.exchangeTimeout),
      deadline_(std::chrono::steady_clock::now() + options.exchangeTimeout) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const ResolveFunction resolve = options.resolve ? options.resolve : &::getaddrinfo;
    // Cleared so that an EAI_SYSTEM result is not explained by an errno left over from an earlier
    // call.
    errno = 0;
    const int rc = resolve(to.host.c_str(), nullptr, &hints, &found);
    if (rc != 0) Fail(ResolverErrorNumber(rc, errno));
    // Releases the list on every way out, including the throws below.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, &::freeaddrinfo);
    if (!found) Fail(11001);

    sockaddr_in address{};
    // Only the first address found is tried. The lookup was given no service, so the port is
    // filled in separately, in network byte order.
    std::memcpy(&address, found->ai_addr, sizeof address);
    address.sin_port = htons(to.port);

    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd_ < 0) FailErrno(errno);
    // Counted from after the lookup: a slow lookup uses up the exchange's time but not the connect
    // timeout.
    const auto connectEnd = std::chrono::steady_clock::now() + options.connectTimeout;
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            // Saved first, because close may overwrite errno.
            const int e = errno;
            ::close(fd_);
            FailErrno(e);
        }
        bool ready = false;
        try {
            ready = PollUntil(fd_, POLLOUT, std::min(connectEnd, deadline_));
        } catch (...) {
            ::close(fd_);
            throw;
        }
        // Tells which limit ran out. With 30 s to connect and 120 s in all, a lookup of 100 s puts
        // connectEnd at 130 s, so the exchange's limit is blamed; after a lookup of 10 s it is 40
        // s, and the failure becomes ETIMEDOUT.
        if (!ready && connectEnd > deadline_) {
            ::close(fd_);
            TookTooLong("still connecting.");
        }
        int error = ready ? 0 : ETIMEDOUT;
        socklen_t length = sizeof error;
        // Writable means only that the attempt has ended; SO_ERROR holds its outcome, 0 for
        // connected.
        if (ready && ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error != 0) {
            ::close(fd_);
            FailErrno(error);
        }
    }
}

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

void Connection::SendWhatFits(const char* data, std::size_t size) {
    // Without MSG_NOSIGNAL, sending to a peer that has gone would raise SIGPIPE, which ends the
    // process by default.
    if (fd_ >= 0) (void)::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void Connection::Wait(short events, const char* timeoutMessage, const char* doing) {
    const auto waitEnd = std::chrono::steady_clock::now() + waitTimeout_;
    if (PollUntil(fd_, events, std::min(waitEnd, deadline_))) return;
    // With 60 s per wait and 120 s in all, a wait begun at 50 s ends at 110 s with timeoutMessage;
    // one begun at 70 s is cut at 120 s and reported by TookTooLong.
    if (waitEnd <= deadline_) throw Error(timeoutMessage);
    TookTooLong(doing);
}

void Connection::TookTooLong(const char* doing) const {
    throw Error("The upload took longer than " + Seconds(exchangeTimeout_) + ": " + doing);
}

void Connection::Send(const char* data, std::size_t size) {
    while (size > 0) {
        Wait(POLLOUT, "Write timed out.", "still sending.");
        // May take only part of the data. The loop moves on by what was taken, and the next piece
        // gets a fresh waitTimeout_.
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            // Readiness can be gone again by the time of the call, so this is a reason to wait
            // again and not a failure.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            FailErrno(errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::size_t Connection::Read(char* into, std::size_t size) {
    for (;;) {
        Wait(POLLIN, "Read timed out.", "still waiting for the server.");
        const ssize_t n = ::recv(fd_, into, size, 0);
        // Returns what has arrived, which may be less than size; 0 means that the server has
        // closed its side.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        FailErrno(errno);
    }
}

}  // namespace upload
