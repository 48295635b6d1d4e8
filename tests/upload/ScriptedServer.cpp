/*
 * Plays a script of replies on a thread of its own: Serve accepts one connection per reply,
 * records the request, then ends the connection in the way the reply asks. Results go into members
 * guarded by a mutex, which the accessors read from the test's thread. Stop joins that thread and
 * counts the connections still queued, so final figures are to be read after it. Two smaller
 * helpers provide ports that hang or refuse a connection attempt.
 */
#include "ScriptedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace upload_test {
namespace {

constexpr int WaitMs = 10'000;  // per wait; a test that hangs fails instead

// poll also reports a hang-up or an error here, so true means that recv won't block, not that
// there are bytes. A timeout gives false.
bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// Head up to the empty line, then as many body bytes as Content-Length says.
std::string ReadRequest(int fd) {
    std::string data;
    char buf[65536];
    // Stays at the largest value until the head is complete, so the loop keeps reading; afterwards
    // it is the full size of the request.
    std::size_t want = std::string::npos;
    for (int i = 0; i < 100'000 && data.size() < want; ++i) {
        if (!Readable(fd, WaitMs)) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        const auto end = data.find("\r\n\r\n");
        if (want == std::string::npos && end != std::string::npos) {
            const auto at = data.find("\r\nContent-Length: ");
            // The header name with its line break, colon and space is 18 characters. A match after
            // the head, or none at all (npos), is not below end and gives length 0. With the empty
            // line at 80 and a length of 1000, want becomes 1084.
            const std::size_t length = at < end ? std::strtoull(data.c_str() + at + 18, nullptr, 10) : 0;
            want = end + 4 + length;
        }
    }
    return data;
}

std::string ReadFirstBytes(int fd) {
    char buf[65536];
    if (!Readable(fd, WaitMs)) return {};
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

void SendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return, where SIGPIPE would end the whole test program.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// True once the peer has closed (reads until EOF, bounded).
bool WaitForClose(int fd) {
    char buf[4096];
    for (int i = 0; i < 1000; ++i) {
        if (!Readable(fd, WaitMs)) return false;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // A reset counts as closed, just like an orderly end of stream. Bytes that arrive before
        // it are thrown away.
        if (n <= 0) return true;
    }
    return false;
}

// A byte every 100 ms, each wait short of any the client makes, while the client stays; bounded.
void Drip(int fd, const std::atomic<bool>& stop) {
    char buf[4096];
    // 100 rounds at most. The wait for input paces the bytes, and reading what the client sends
    // lets its departure be noticed.
    for (int i = 0; i < WaitMs / 100 && !stop; ++i) {
        if (Readable(fd, 100) && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
        if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1) return;
    }
}

}  // namespace

// The port is left at 0 for the kernel to fill in, and getsockname writes the chosen one back into
// the same struct.
std::uint16_t BindLoopback(int fd) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

ScriptedServer::ScriptedServer(std::vector<Reply> replies) : replies_(std::move(replies)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // One Deaf reply shrinks the buffer for all connections of this server, since the option sits
    // on the listening socket. It is set before listen so that accepted sockets start out with it.
    for (const Reply& r : replies_) {
        if (r.end != Reply::End::Deaf) continue;
        const int small = 4096;  // inherited by accepted sockets, so the client's sends stall soon
        ::setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    port_ = BindLoopback(listen_);
    ::listen(listen_, 16);
    // Started last, because Serve uses the listening socket and the replies at once.
    thread_ = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer() {
    Stop();
    for (int fd : held_) ::close(fd);
    ::close(listen_);
}

void ScriptedServer::Stop() {
    // Lets the destructor call Stop again after a test already has.
    if (!thread_.joinable()) return;
    // Seen by the accept wait and by Drip; other waits run to their own limits, so the join can
    // take that long.
    stop_ = true;
    thread_.join();
    // Connections that arrived but were never served still count.
    ::fcntl(listen_, F_SETFL, O_NONBLOCK);
    // The socket no longer blocks, so accept fails as soon as the queue is empty.
    for (int i = 0; i < 100; ++i) {
        const int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0) break;
        ::close(fd);
        std::lock_guard lock(mutex_);
        ++connections_;
    }
}

void ScriptedServer::Serve() {
    for (const Reply& reply : replies_) {
        int fd = -1;
        // 500 waits of 20 ms make 10 s for a client to come, in slices short enough to notice a
        // stop quickly.
        for (int i = 0; i < WaitMs / 20 && fd < 0 && !stop_; ++i) {
            if (Readable(listen_, 20)) fd = ::accept(listen_, nullptr, nullptr);
        }
        if (fd < 0) return;
        int closed = 0;
        // Before the new request is read, each held connection gets up to 10 s of quiet to show
        // that the client closed it. Those that did are dropped, which moves later ones to lower
        // indexes.
        std::erase_if(held_, [&closed](int h) {
            if (!WaitForClose(h)) return false;
            ::close(h);
            ++closed;
            return true;
        });
        if (reply.end == Reply::End::Deaf) {
            std::lock_guard lock(mutex_);
            ++connections_;
            held_.push_back(fd);  // closed when the server goes
            continue;
        }
        // Read without the lock, so the accessors aren't blocked while a request trickles in.
        std::string request = reply.firstBytesOnly ? ReadFirstBytes(fd) : ReadRequest(fd);
        {
            std::lock_guard lock(mutex_);
            ++connections_;
            heldClosed_ += closed;
            requests_.push_back(std::move(request));
        }
        switch (reply.end) {
            case Reply::End::Silent:
                WaitForClose(fd);
                ::close(fd);
                break;
            case Reply::End::Deaf:  // handled above
            case Reply::End::Hold:
                SendAll(fd, reply.bytes);
                held_.push_back(fd);
                break;
            case Reply::End::Reset: {
                SendAll(fd, reply.bytes);
                // Lingering switched on with a time of 0 makes close send a reset instead of an
                // orderly end.
                linger l{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                ::close(fd);
                break;
            }
            case Reply::End::Close:
                SendAll(fd, reply.bytes);
                ::close(fd);
                break;
            case Reply::End::HoldAWhile: {
                SendAll(fd, reply.bytes);
                // False when the client stayed silent but connected for 10 s, so the server is the
                // one to close.
                const bool first = WaitForClose(fd);
                std::lock_guard lock(mutex_);
                clientEndedFirst_.push_back(first);
                ::close(fd);
                break;
            }
            case Reply::End::Drip:
                SendAll(fd, reply.bytes);
                Drip(fd, stop_);
                ::close(fd);
                break;
        }
    }
}

std::vector<std::string> ScriptedServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int ScriptedServer::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

int ScriptedServer::heldClosedBeforeNext() const {
    std::lock_guard lock(mutex_);
    return heldClosed_;
}

bool ScriptedServer::HeldEndedByClient(std::size_t index, int waitMs) const {
    std::lock_guard lock(mutex_);
    if (index >= held_.size()) return false;
    const int fd = held_[index];
    if (!Readable(fd, waitMs)) return false;
    char byte;
    // Peeking leaves any byte in place, so asking again gives the same view. A waiting byte
    // returns 1, meaning the client has not been seen to end.
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;  // end of stream or a reset
}

bool ScriptedServer::ClientEndedFirst(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return index < clientEndedFirst_.size() && clientEndedFirst_[index];
}

FullBacklog::FullBacklog() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    port_ = BindLoopback(listen_);
    ::listen(listen_, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    // With a backlog of 0 the queue holds one connection; further SYNs are dropped.
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, so that connect returns at once even for the attempts the full queue
        // leaves hanging.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // Kept open until the destructor, since the fillers are what occupies the queue.
        fillers_.push_back(fd);
    }
    ::usleep(50'000);  // let the handshakes settle so the queue is full before the test connects
}

FullBacklog::~FullBacklog() {
    for (int fd : fillers_) ::close(fd);
    ::close(listen_);
}

// Without a listen call the kernel refuses connections, while the open socket keeps the port from
// being handed to another program.
RefusingPort::RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    port_ = BindLoopback(fd_);
}

RefusingPort::~RefusingPort() { ::close(fd_); }

}  // namespace upload_test
