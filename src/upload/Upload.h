// The picture upload: one HTTP/1.0 multipart POST over a plain socket or inside TLS, no Qt.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/Failure.h"

struct addrinfo;

namespace upload {

enum class Scheme { Http, Https };

// The port an address without one goes to: 80, or 443 for https.
std::uint16_t DefaultPort(Scheme scheme);

struct Address {
    std::string host;
    std::uint16_t port = 80;
    std::string path = "/ppost.php";
    Scheme scheme = Scheme::Http;
};

// "http://host[:port]/path" or "https://host[:port]/path"; throws Error on anything else.
Address ParseAddress(const std::string& url);

// Message() is the exact text the user sees, zero bytes included.
class Error : public base::Failure {
public:
    using Failure::Failure;
};

using Clock = std::chrono::system_clock;

// The UI thread is blocked during an upload, so no wait may last for ever.
inline constexpr std::chrono::milliseconds ConnectTimeout{30'000};
// Per wait for the server's next bytes (or for room to send), not for the whole exchange.
inline constexpr std::chrono::milliseconds WaitTimeout{60'000};
// The whole exchange, from the name lookup to the answer's last byte, so that a server that
// keeps each wait short (a byte now and then) cannot hold the program for ever either.
inline constexpr std::chrono::milliseconds ExchangeTimeout{120'000};

using ResolveFunction = int (*)(const char* node, const char* service, const addrinfo* hints,
                                addrinfo** result);

struct Options {
    std::chrono::milliseconds connectTimeout = ConnectTimeout;
    std::chrono::milliseconds waitTimeout = WaitTimeout;
    std::chrono::milliseconds exchangeTimeout = ExchangeTimeout;
    // Local time for the boundary and the time cookies expire against; empty means the system clock.
    std::function<Clock::time_point()> now;
    // getaddrinfo or a stand-in; its results are released with freeaddrinfo.
    ResolveFunction resolve = nullptr;
};

class CookieStore;
class Stream;

// The main window's HTTP client: its cookie store and kept connection live as long as it does.
class Client {
public:
    Client();
    explicit Client(Options options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Posts the file as the multipart form. `answer` receives the body after success; after a
    // failure it is empty, except when the failure strikes while a successful answer's body is
    // being read: then it holds the bytes received before. Throws Error on every failure.
    void PostFile(const Address& to, const std::string& path, std::string& answer);

private:
    void CloseKept();
    Clock::time_point Now() const;

    Options options_;
    std::unique_ptr<CookieStore> cookies_;
    std::unique_ptr<Stream> kept_;
};

}  // namespace upload
