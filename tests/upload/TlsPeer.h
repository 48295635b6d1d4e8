// For the HTTPS tests: certificates from a certificate authority made for the test, and nginx on
// loopback ending TLS with them. Every wait in here is bounded.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace upload_test {

// The program's full path from PATH, then the system folders; empty when there is none.
std::string FindProgram(const std::string& name);

// A folder of its own under the temporary directory, removed with everything in it.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Made with the openssl command, EC P-256 keys throughout.
class TestCa {
public:
    struct Leaf {
        std::string certificate;
        std::string key;
    };

    // The authority's certificate and key go to DIR/NAME.pem and DIR/NAME.key.
    TestCa(const std::string& dir, const std::string& name);
    // Its certificate, for SSL_CERT_FILE.
    const std::string& file() const { return certificate_; }
    // A server certificate for `altNames` ("DNS:localhost,IP:127.0.0.1"), valid from now for
    // `days`; negative days make one that has expired. Its subject's common name is `name`;
    // empty `altNames` make one without the subjectAltName extension, named by that alone.
    Leaf Issue(const std::string& name, const std::string& altNames, int days) const;
    // One that the authority did not sign: it signs itself.
    Leaf SelfSigned(const std::string& name, const std::string& altNames) const;

private:
    std::string dir_;
    std::string certificate_;
    std::string key_;
};

// A server block or two for nginx, with its own configuration in `dir`. Its listening port is
// written where the configuration says "PORT".
class Nginx {
public:
    // `stream` and `http` are the contents of those blocks of nginx.conf (either may be empty).
    Nginx(const std::string& dir, const std::string& stream, const std::string& http);
    ~Nginx();
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    // Whether it came up; otherwise log() says why.
    bool running() const { return pid_ > 0; }
    std::uint16_t port() const { return port_; }
    std::string log() const;

private:
    std::string dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// A TLS server of the test's own for one connection: it reads the request, sends `bytes` inside
// TLS and then drops the TCP connection without closing the session, as a cut line would. With
// `awaitClient` it first waits for the client to end the connection.
class CuttingTlsServer {
public:
    CuttingTlsServer(const TestCa::Leaf& leaf, std::string bytes, bool awaitClient = false);
    ~CuttingTlsServer();
    CuttingTlsServer(const CuttingTlsServer&) = delete;
    CuttingTlsServer& operator=(const CuttingTlsServer&) = delete;
    std::uint16_t port() const { return port_; }
    // After the connection has ended: the request as it came out of TLS.
    std::string Request();
    // After the connection has ended, with `awaitClient`: whether the client closed the session
    // (close_notify) before it ended the connection.
    bool ClientClosedTheSession();

private:
    void Serve(const TestCa::Leaf& leaf);

    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::string bytes_;
    bool awaitClient_ = false;
    std::string request_;
    bool clientClosedTheSession_ = false;
    std::thread thread_;
};

// The reason nginx cannot run here with the modules the tests use; empty when it can.
std::string NginxMissing();

// PHP-FPM serving one pool on a socket in `dir`, for nginx to pass PHP scripts to.
class PhpFpm {
public:
    PhpFpm(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& env);
    ~PhpFpm();
    PhpFpm(const PhpFpm&) = delete;
    PhpFpm& operator=(const PhpFpm&) = delete;
    bool running() const { return pid_ > 0; }
    const std::string& socket() const { return socket_; }

private:
    std::string socket_;
    pid_t pid_ = -1;
};

// The program's path, or empty.
std::string PhpFpmProgram();

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// A port on 127.0.0.1 that nothing listens on now, below the range the kernel hands out by
// itself, so no connection of another test gets it meanwhile.
std::uint16_t UnusedPort();

}  // namespace upload_test
