#include "Tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace upload {
namespace {

// Room for a whole 32768-byte piece of the file once it is in records, so it goes out in one
// send as over the plain socket.
constexpr std::size_t PairBuffer = 40 * 1024;

const char NotTls[] = "TLS handshake failed: the server does not speak TLS.";
const char ClosedInHandshake[] = "TLS handshake failed: the server closed the connection.";
const char Cut[] = "TLS connection cut short by the server.";
const char OldTls[] = "TLS handshake failed: the server offers no TLS version from 1.2 on.";

bool IsIpv4(const std::string& host) {
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

// Whether `path`, if it names anything, names a thing of `kind` (S_IFREG, S_IFDIR).
bool NamesNothingElse(const std::string& path, mode_t kind) {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IFMT) == kind;
}

// The library opens what SSL_CERT_FILE and SSL_CERT_DIR name as it finds it, and a FIFO there
// would hold the upload for good. A name of nothing trusts nothing, and the handshake says so.
void CheckStoreNames() {
    const char* fileVariable = X509_get_default_cert_file_env();
    if (const char* file = std::getenv(fileVariable); file && !NamesNothingElse(file, S_IFREG)) {
        throw Error(std::string(fileVariable) + " \"" + file + "\" is not a regular file.");
    }
    // Folders separated by colons, each looked in; the library also opens the whole value.
    const char* dirVariable = X509_get_default_cert_dir_env();
    const char* dirs = std::getenv(dirVariable);
    if (!dirs) return;
    std::vector<std::string> names = {dirs};
    for (std::string_view rest = dirs; !rest.empty();) {
        const std::string_view name = rest.substr(0, rest.find(':'));
        if (!name.empty()) names.emplace_back(name);
        rest.remove_prefix(std::min(name.size() + 1, rest.size()));
    }
    for (const std::string& name : names) {
        if (!NamesNothingElse(name, S_IFDIR)) {
            throw Error(std::string(dirVariable) + " \"" + name + "\" is not a folder.");
        }
    }
}

std::string ReasonText(unsigned long error) {
    const char* text = ERR_reason_error_string(error);
    return text ? text : "error " + std::to_string(ERR_GET_REASON(error));
}

}  // namespace

void OpenSslFree::operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
void OpenSslFree::operator()(SSL* p) const { SSL_free(p); }
void OpenSslFree::operator()(BIO* p) const { BIO_free(p); }

TlsStream::TlsStream(std::unique_ptr<Connection> socket, const std::string& host)
    : socket_(std::move(socket)), host_(host) {
    ERR_clear_error();
    context_.reset(SSL_CTX_new(TLS_client_method()));
    if (!context_) Fail(SSL_ERROR_SSL);
    if (SSL_CTX_set_min_proto_version(context_.get(), TLS1_2_VERSION) != 1) Fail(SSL_ERROR_SSL);
    SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
    // A store that cannot be read trusts nothing, so the handshake fails on the certificate.
    CheckStoreNames();
    SSL_CTX_set_default_verify_paths(context_.get());
    ERR_clear_error();  // notes about default places that do not exist

    ssl_.reset(SSL_new(context_.get()));
    if (!ssl_) Fail(SSL_ERROR_SSL);
    BIO* inner = nullptr;
    BIO* outer = nullptr;
    if (BIO_new_bio_pair(&inner, PairBuffer, &outer, PairBuffer) != 1) Fail(SSL_ERROR_SSL);
    network_.reset(outer);
    SSL_set_bio(ssl_.get(), inner, inner);

    X509_VERIFY_PARAM* check = SSL_get0_param(ssl_.get());
    if (IsIpv4(host)) {
        // An address is checked against the certificate's addresses and never sent as a name.
        if (X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str()) != 1) Fail(SSL_ERROR_SSL);
    } else {
        // As browsers check names: only in subjectAltName, a wildcard only as a whole label.
        X509_VERIFY_PARAM_set_hostflags(
            check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        if (X509_VERIFY_PARAM_set1_host(check, host.c_str(), host.size()) != 1 ||
            SSL_set_tlsext_host_name(ssl_.get(), host.c_str()) != 1) {
            Fail(SSL_ERROR_SSL);
        }
    }
    SSL_set_connect_state(ssl_.get());
    Handshake();
    sound_ = true;
}

TlsStream::~TlsStream() {
    if (sound_) {
        ERR_clear_error();
        SSL_shutdown(ssl_.get());
        FlushWhatFits();
    }
    ERR_clear_error();
}

void TlsStream::Handshake() {
    for (;;) {
        ERR_clear_error();
        const int r = SSL_do_handshake(ssl_.get());
        const int error = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), r);
        if (error == SSL_ERROR_ZERO_RETURN) throw Error(ClosedInHandshake);
        if (error != SSL_ERROR_NONE && error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            const std::string message = Failure(error);
            ERR_clear_error();
            FlushWhatFits();  // the alert that tells the server why
            throw Error(message);
        }
        Flush();
        if (error == SSL_ERROR_NONE) return;
        if (error == SSL_ERROR_WANT_READ && !Feed()) {
            throw Error(SpokeTls() ? ClosedInHandshake : NotTls);
        }
    }
}

void TlsStream::Send(const char* data, std::size_t size) {
    while (size > 0) {
        ERR_clear_error();
        std::size_t done = 0;
        if (SSL_write_ex(ssl_.get(), data, size, &done) == 1) {
            data += done;
            size -= done;
            continue;
        }
        Pump(SSL_get_error(ssl_.get(), 0));  // then the same call again, as the library wants
    }
    Flush();
}

void TlsStream::Pump(int sslError) {
    if (sslError != SSL_ERROR_WANT_READ && sslError != SSL_ERROR_WANT_WRITE) {
        sound_ = false;
        Fail(sslError);
    }
    Flush();
    if (sslError == SSL_ERROR_WANT_READ && !Feed()) {
        sound_ = false;
        throw Error(Cut);
    }
}

std::size_t TlsStream::Read(char* into, std::size_t size) {
    for (;;) {
        ERR_clear_error();
        std::size_t got = 0;
        if (SSL_read_ex(ssl_.get(), into, size, &got) == 1) return got;
        const int error = SSL_get_error(ssl_.get(), 0);
        if (error == SSL_ERROR_ZERO_RETURN) return 0;
        Pump(error);
    }
}

void TlsStream::Flush() {
    char* data = nullptr;
    for (int n; (n = BIO_nread0(network_.get(), &data)) > 0;) {
        socket_->Send(data, static_cast<std::size_t>(n));
        BIO_nread(network_.get(), &data, n);
    }
}

void TlsStream::FlushWhatFits() {
    char* data = nullptr;
    for (int n; (n = BIO_nread0(network_.get(), &data)) > 0;) {
        socket_->SendWhatFits(data, static_cast<std::size_t>(n));
        BIO_nread(network_.get(), &data, n);
    }
}

bool TlsStream::Feed() {
    char* room = nullptr;
    const int space = BIO_nwrite0(network_.get(), &room);
    // The library asks for more only once it has taken everything it was given.
    if (space <= 0) throw Error("TLS error: the receive buffer is full.");
    const std::size_t n = socket_->Read(room, static_cast<std::size_t>(space));
    if (n == 0) return false;
    for (std::size_t i = 0; i < n && firstCount_ < sizeof firstBytes_; ++i) {
        firstBytes_[firstCount_++] = static_cast<unsigned char>(room[i]);
    }
    BIO_nwrite(network_.get(), &room, static_cast<int>(n));
    return true;
}

// A TLS record starts with its type (20 to 24) and the major version 3; an HTTP server's answer
// starts with "HT".
bool TlsStream::SpokeTls() const {
    if (firstCount_ == 0) return true;  // said nothing: no telling
    if (firstBytes_[0] < 20 || firstBytes_[0] > 24) return false;
    return firstCount_ < 2 || firstBytes_[1] == 3;
}

void TlsStream::Fail(int sslError) {
    const std::string message = Failure(sslError);
    ERR_clear_error();
    throw Error(message);
}

std::string TlsStream::Failure(int sslError) const {
    if (!SpokeTls()) return NotTls;
    const unsigned long error = ERR_peek_error();
    if (ERR_GET_LIB(error) == ERR_LIB_SSL) {
        const int reason = ERR_GET_REASON(error);
        if (reason == SSL_R_CERTIFICATE_VERIFY_FAILED) {
            const long result = SSL_get_verify_result(ssl_.get());
            if (result == X509_V_ERR_HOSTNAME_MISMATCH || result == X509_V_ERR_IP_ADDRESS_MISMATCH) {
                return "TLS certificate rejected: not issued for " + host_ + ".";
            }
            return std::string("TLS certificate rejected: ") + X509_verify_cert_error_string(result) + ".";
        }
        // An alert from the server comes as its code above this offset; one about the version
        // means that the server wants one that is not offered.
        if (reason == SSL_R_UNSUPPORTED_PROTOCOL || reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION)
            return OldTls;
        if (reason >= SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256) {
            return std::string("TLS alert from the server: ") +
                   SSL_alert_desc_string_long(reason - SSL_AD_REASON_OFFSET) + ".";
        }
    }
    if (error != 0) return "TLS error: " + ReasonText(error) + ".";
    return "TLS error " + std::to_string(sslError) + ".";
}

}  // namespace upload
