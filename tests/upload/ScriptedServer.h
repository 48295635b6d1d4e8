// A loopback HTTP server for the upload tests: records each request and plays one scripted reply
// per connection. Every wait in it is bounded.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace upload_test {

// Binds the socket to a port on 127.0.0.1 that the system picks, and says which.
std::uint16_t BindLoopback(int fd);

struct Reply {
    enum class End {
        Close,       // send, then close
        Reset,       // send, then close with a reset
        Hold,        // send, keep the connection open until the client closes it
        HoldAWhile,  // send, keep the connection open until the client closes it, 10 s at most
        Silent,      // read the request, send nothing, wait for the client to give up
        Deaf,        // read nothing at all (with a small receive buffer), wait for the client to give up
        Drip,        // send, then one byte "x" every 100 ms until the client gives up, 10 s at most
    };
    std::string bytes;
    End end = End::Close;
    // Reads only what the client sends first (a TLS hello, say) instead of a whole request.
    bool firstBytesOnly = false;
};

class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<Reply> replies);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Stops serving; afterwards the counts below are final.
    void Stop();
    std::vector<std::string> requests() const;
    // Connections that came in, including any never served.
    int connections() const;
    // Held connections the client had closed by the time its next connection arrived.
    int heldClosedBeforeNext() const;
    // After Stop: whether the client has ended the held connection `index` (in the order they
    // came), waiting at most `waitMs` for it to do so.
    bool HeldEndedByClient(std::size_t index, int waitMs) const;
    // After Stop: whether the client closed the connection `index` of those held a while before
    // the server gave up holding it.
    bool ClientEndedFirst(std::size_t index) const;

private:
    void Serve();

    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::vector<Reply> replies_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    int connections_ = 0;
    int heldClosed_ = 0;
    std::vector<int> held_;
    std::vector<bool> clientEndedFirst_;
    std::thread thread_;
};

// A listening socket on 127.0.0.1 whose queue is full, so a new connection attempt hangs.
class FullBacklog {
public:
    FullBacklog();
    ~FullBacklog();
    std::uint16_t port() const { return port_; }

private:
    int listen_ = -1;
    std::vector<int> fillers_;
    std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 that is bound but not listening: connecting to it is refused.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace upload_test
