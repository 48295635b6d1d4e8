// TLS over the upload's TCP connection, with OpenSSL.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "Socket.h"

namespace upload {

struct OpenSslFree {
    void operator()(SSL_CTX* p) const;
    void operator()(SSL* p) const;
    void operator()(BIO* p) const;
};

// The same bytes as over the plain socket, inside TLS 1.2 or later. The server must show a
// certificate that the system's store trusts (or the one SSL_CERT_FILE or SSL_CERT_DIR names,
// which must be a file and folders) and whose subjectAltName names the host; nothing turns that
// check off.
//
// OpenSSL never touches the socket: it reads and writes a pair of buffers, and this class moves
// their bytes over the connection with its bounded waits and its failure messages.
class TlsStream : public Stream {
public:
    // Returns once the handshake is done, so no request byte goes out to a server that has not
    // proved who it is. Throws Error with a one-line reason.
    TlsStream(std::unique_ptr<Connection> socket, const std::string& host);
    // Says close_notify when the session is still sound, without waiting for the server.
    ~TlsStream() override;
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    void Send(const char* data, std::size_t size) override;
    // 0 once the server has closed the session; a connection that ends without that is cut,
    // which is an error, so a cut answer cannot pass for a whole one.
    std::size_t Read(char* into, std::size_t size) override;

private:
    void Handshake();
    // After a call that could not finish: moves bytes as the library asks (out, then in),
    // or fails for good.
    void Pump(int sslError);
    // What the library has written goes out over the socket.
    void Flush();
    void FlushWhatFits();
    // The socket's next bytes go to the library; false once the server has closed the socket.
    bool Feed();
    [[noreturn]] void Fail(int sslError);
    std::string Failure(int sslError) const;
    bool SpokeTls() const;

    std::unique_ptr<Connection> socket_;
    std::string host_;
    std::unique_ptr<SSL_CTX, OpenSslFree> context_;
    std::unique_ptr<BIO, OpenSslFree> network_;  // our end of the pair
    std::unique_ptr<SSL, OpenSslFree> ssl_;      // owns the other end
    unsigned char firstBytes_[2] = {};
    std::size_t firstCount_ = 0;
    bool sound_ = false;
};

}  // namespace upload
