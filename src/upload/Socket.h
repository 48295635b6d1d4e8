// The TCP connection to the upload server, with its failures in the words users know them by.
#pragma once

#include <chrono>
#include <string>

#include "Answer.h"
#include "Upload.h"

namespace upload {

// "Socket Error # 10061\r\nConnection refused."; numbers without a text give an empty one.
std::string SocketErrorMessage(int number);
// The Windows Sockets number of an errno value or a getaddrinfo result.
int SocketErrorNumber(int errnoValue);
int ResolverErrorNumber(int eaiValue, int errnoValue);

// The exchange's bytes both ways, whatever carries them: the request goes out through Send and
// the answer comes in through Read, so the request and answer code is the same for every scheme.
class Stream : public ByteSource {
public:
    // Throws Error on a network failure, after a wait that is always bounded.
    virtual void Send(const char* data, std::size_t size) = 0;
};

// A TCP connection, non-blocking underneath, every wait bounded: each by its own timeout, and
// all of them together by options.exchangeTimeout from the start of the name lookup.
class Connection : public Stream {
public:
    // Resolves the host to IPv4 and connects within options.connectTimeout. The name lookup
    // itself is bounded only by the resolver's own limits, though its time counts.
    Connection(const Address& to, const Options& options);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void Send(const char* data, std::size_t size) override;
    std::size_t Read(char* into, std::size_t size) override;
    // As much as the socket takes at once, without waiting and without failing: for last words
    // before closing.
    void SendWhatFits(const char* data, std::size_t size);

private:
    // `doing` ends the message when the whole exchange's time is up meanwhile.
    void Wait(short events, const char* timeoutMessage, const char* doing);
    [[noreturn]] void TookTooLong(const char* doing) const;

    int fd_ = -1;
    std::chrono::milliseconds waitTimeout_;
    std::chrono::milliseconds exchangeTimeout_;
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace upload
