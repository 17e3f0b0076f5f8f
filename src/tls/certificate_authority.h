#pragma once
// The proxy's own certificate authority for looking into HTTPS: one CA certificate and key
// kept in two PEM files, and the server certificates it signs on the fly for the hosts
// that clients reach through inspected tunnels. Every server certificate shares one key
// pair, made once per process, so that a new host costs a signature and no key
// generation; the certificates made are kept in a bounded cache.
//
// The CA's key is a secret: it is written with owner-only permissions, never logged and
// never leaves this object except into its file.
//
// Shared by every request handler; its operations lock what they change.

// The OpenSSL types this interface names, declared as OpenSSL declares them, so that
// users of the layer need no OpenSSL headers and a build without a TLS library offers the
// same interface.
typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zelk::tls {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const;
};
struct X509Deleter {
    void operator()(X509* certificate) const;
};
using PkeyPointer = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using X509Pointer = std::unique_ptr<X509, X509Deleter>;

// A certificate with the key that goes with it, as a TLS server presents them.
struct ServerIdentity {
    std::shared_ptr<X509> certificate;
    std::shared_ptr<EVP_PKEY> key;
};

class CertificateAuthority {
public:
    // At most this many server certificates are kept; the cache starts over when full.
    static constexpr std::size_t kCacheLimit = 1000;

    // Reads the CA from certificatePath and keyPath; when neither file exists, makes a new
    // CA and writes both (the key readable by its owner only), with created set. Null with
    // error set when the files cannot be read, do not match, or cannot be written.
    static std::unique_ptr<CertificateAuthority> loadOrCreate(const std::string& certificatePath,
                                                              const std::string& keyPath,
                                                              bool& created, std::string& error);
    // A CA made in memory only, for tests.
    static std::unique_ptr<CertificateAuthority> createInMemory(std::string& error);

    ~CertificateAuthority();

    // The CA certificate in PEM form, as the admin site serves it.
    const std::string& certificatePem() const { return certificatePem_; }
    X509* certificate() const { return certificate_.get(); }

    // A server certificate for host (a DNS name or an IPv4 address), signed by this CA;
    // made on first use and cached. Empty certificate when signing failed.
    ServerIdentity identityFor(const std::string& host);

private:
    CertificateAuthority(X509Pointer certificate, PkeyPointer key);
    bool makeServerKey();
    X509Pointer issue(const std::string& host);

    X509Pointer certificate_;
    PkeyPointer key_;
    std::string certificatePem_;
    std::mutex lock_;  // guards serverKey_'s creation and cache_
    std::shared_ptr<EVP_PKEY> serverKey_;
    std::map<std::string, std::shared_ptr<X509>> cache_;
};

// PEM text of a certificate and of a private key; empty on failure.
std::string certificateToPem(X509* certificate);
std::string privateKeyToPem(EVP_PKEY* key);

}  // namespace zelk::tls
