// The TLS layer of a build without a TLS library (the Windows build, for which the
// system's packages carry no OpenSSL): the same interface, and every operation that would
// need TLS fails with a message saying why, so that switching inspection on turns it off
// again with an Error line instead of failing quietly. Detecting a client's handshake
// needs no library and comes from tls_detection.cpp as in every build.

#include <memory>
#include <string>

#include "tls/certificate_authority.h"
#include "tls/tls_stream.h"

namespace zelk::tls {

namespace {

constexpr const char* kUnavailable = "this build of the proxy has no TLS library";

}  // namespace

void PkeyDeleter::operator()(EVP_PKEY*) const {}
void X509Deleter::operator()(X509*) const {}
void SslContextDeleter::operator()(SSL_CTX*) const {}

std::unique_ptr<CertificateAuthority> CertificateAuthority::loadOrCreate(const std::string&,
                                                                         const std::string&,
                                                                         bool& created,
                                                                         std::string& error) {
    created = false;
    error = kUnavailable;
    return nullptr;
}

std::unique_ptr<CertificateAuthority> CertificateAuthority::createInMemory(std::string& error) {
    error = kUnavailable;
    return nullptr;
}

CertificateAuthority::~CertificateAuthority() = default;

ServerIdentity CertificateAuthority::identityFor(const std::string&) { return {}; }

std::string certificateToPem(X509*) { return {}; }
std::string privateKeyToPem(EVP_PKEY*) { return {}; }

std::shared_ptr<ClientContext> ClientContext::create(const std::string&, std::string& error) {
    error = kUnavailable;
    return nullptr;
}

std::shared_ptr<ServerContext> ServerContext::create(std::shared_ptr<CertificateAuthority>,
                                                     std::string& error) {
    error = kUnavailable;
    return nullptr;
}

TlsStream::~TlsStream() = default;

std::unique_ptr<TlsStream> TlsStream::accept(Stream&, const ServerContext&, const std::string&,
                                             std::string& error) {
    error = kUnavailable;
    return nullptr;
}

std::unique_ptr<TlsStream> TlsStream::connect(Stream&, const ClientContext&, const std::string&,
                                              std::string& error) {
    error = kUnavailable;
    return nullptr;
}

int TlsStream::read(char*, int) { return 0; }
int TlsStream::readSome(char*, int) { return 0; }
bool TlsStream::hasBuffered() const { return false; }
int TlsStream::write(const char*, int) { return 0; }
void TlsStream::close() {}
std::string TlsStream::errorText(int) { return kUnavailable; }

bool tlsAvailable() { return false; }

}  // namespace zelk::tls
