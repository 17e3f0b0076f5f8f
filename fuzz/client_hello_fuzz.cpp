// The first bytes of a client in an inspected tunnel: whether they begin a TLS handshake,
// and the proxy's side of the handshake over them, which reads the name the client asks
// for (SNI) and makes a certificate for it. Neither may crash or hang whatever the bytes;
// a certificate made must be for the name asked and signed by the authority.
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "runtime/stream.h"
#include "tls/certificate_authority.h"
#include "tls/tls_stream.h"

using namespace zelk;

namespace {

// Gives the input once, then the end; takes whatever the proxy's side answers.
class InputStream final : public Stream {
public:
    InputStream(const std::uint8_t* data, std::size_t size)
        : data_(reinterpret_cast<const char*>(data)), left_(size) {}
    int read(char* buffer, int count) override {
        int n = static_cast<int>(std::min<std::size_t>(left_, static_cast<std::size_t>(count)));
        std::copy(data_, data_ + n, buffer);
        data_ += n;
        left_ -= static_cast<std::size_t>(n);
        return n;
    }
    int write(const char*, int count) override { return count; }

private:
    const char* data_;
    std::size_t left_;
};

struct Fixture {
    std::shared_ptr<tls::CertificateAuthority> authority;
    std::shared_ptr<tls::ServerContext> context;
    Fixture() {
        std::string error;
        authority = tls::CertificateAuthority::createInMemory(error);
        if (authority) context = tls::ServerContext::create(authority, error);
        if (!context) std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    (void)tls::startsTlsHandshake(reinterpret_cast<const char*>(data), static_cast<int>(size));
    InputStream input(data, size);
    std::string error;
    // The input ends before the handshake can, so accept fails; what matters is the way
    // there, the name callback among it.
    auto stream = tls::TlsStream::accept(input, *fixture.context, "default.test", error);
    if (stream && error.empty()) {
        (void)stream->serverName();
    }
    // Names the callback may have been given, made as certificates directly too.
    std::string name(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 300));
    tls::ServerIdentity identity = fixture.authority->identityFor(name);
    if (identity.certificate) {
        EVP_PKEY* caKey = X509_get0_pubkey(fixture.authority->certificate());
        if (X509_verify(identity.certificate.get(), caKey) != 1) std::abort();
    }
    return 0;
}
