#include "tls/certificate_authority.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <utility>

#include "platform/socket.h"
#include "runtime/file_replacement.h"
#include "runtime/file_stream.h"
#include "runtime/file_system.h"
#include "runtime/stream.h"

namespace zelk::tls {

void PkeyDeleter::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
void X509Deleter::operator()(X509* certificate) const { X509_free(certificate); }

namespace {

constexpr long kDay = 24L * 60 * 60;
// Browsers refuse server certificates valid for longer than about 13 months.
constexpr long kServerValidity = 390 * kDay;
constexpr long kCaValidity = 10 * 365 * kDay;
// Clocks of clients a little behind the proxy's still accept a certificate made now.
constexpr long kBackdate = kDay;

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPointer = std::unique_ptr<BIO, BioDeleter>;

std::string bioText(BIO* bio) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

PkeyPointer makeKey() {
    // P-256: fast to make and to sign with, accepted by every client in use.
    return PkeyPointer(EVP_EC_gen("P-256"));
}

bool setRandomSerial(X509* certificate) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    bytes[0] &= 0x7f;  // a positive number
    BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
    if (number == nullptr) return false;
    ASN1_INTEGER* serial = X509_get_serialNumber(certificate);
    bool ok = BN_to_ASN1_INTEGER(number, serial) != nullptr;
    BN_free(number);
    return ok;
}

bool addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) return false;
    bool ok = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return ok;
}

bool setName(X509_NAME* name, const std::string& commonName) {
    return X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>("Zelk"), -1, -1,
                                      0) == 1 &&
           X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                      -1, -1, 0) == 1;
}

X509Pointer makeCaCertificate(EVP_PKEY* key) {
    X509Pointer certificate(X509_new());
    if (!certificate || X509_set_version(certificate.get(), 2) != 1 ||
        !setRandomSerial(certificate.get()) ||
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kBackdate) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kCaValidity) == nullptr ||
        !setName(X509_get_subject_name(certificate.get()), "Zelk local certificate authority") ||
        X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get())) != 1 ||
        X509_set_pubkey(certificate.get(), key) != 1) {
        return nullptr;
    }
    X509* self = certificate.get();
    if (!addExtension(self, self, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
        !addExtension(self, self, NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !addExtension(self, self, NID_subject_key_identifier, "hash") ||
        X509_sign(self, key, EVP_sha256()) == 0) {
        return nullptr;
    }
    return certificate;
}

bool readFile(const std::string& path, std::string& text) {
    FileStream file;
    if (!file.open(path, FileStream::kReadExisting)) return false;
    return readAll(file, text);
}

bool writeFile(const std::string& path, const std::string& text, bool secret) {
    FileReplacement replacement;
    if (!replacement.open(path)) return false;
    if (secret && !replacement.restrictToOwner()) return false;
    return replacement.stream().writeAll(text.data(), static_cast<int>(text.size())) &&
           replacement.commit();
}

}  // namespace

std::string certificateToPem(X509* certificate) {
    BioPointer bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) return {};
    return bioText(bio.get());
}

std::string privateKeyToPem(EVP_PKEY* key) {
    BioPointer bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return {};
    }
    return bioText(bio.get());
}

CertificateAuthority::CertificateAuthority(X509Pointer certificate, PkeyPointer key)
    : certificate_(std::move(certificate)),
      key_(std::move(key)),
      certificatePem_(certificateToPem(certificate_.get())) {}

CertificateAuthority::~CertificateAuthority() = default;

std::unique_ptr<CertificateAuthority> CertificateAuthority::createInMemory(std::string& error) {
    PkeyPointer key = makeKey();
    X509Pointer certificate = key ? makeCaCertificate(key.get()) : nullptr;
    if (!certificate) {
        error = "Cannot make a certificate authority";
        return nullptr;
    }
    return std::unique_ptr<CertificateAuthority>(
        new CertificateAuthority(std::move(certificate), std::move(key)));
}

std::unique_ptr<CertificateAuthority> CertificateAuthority::loadOrCreate(
    const std::string& certificatePath, const std::string& keyPath, bool& created,
    std::string& error) {
    created = false;
    bool haveCertificate = fileExists(certificatePath);
    bool haveKey = fileExists(keyPath);
    if (!haveCertificate && !haveKey) {
        std::unique_ptr<CertificateAuthority> authority = createInMemory(error);
        if (!authority) return nullptr;
        std::string keyPem = privateKeyToPem(authority->key_.get());
        // The key first: a certificate without its key would be of no use next time.
        bool keyWritten = !keyPem.empty() && writeFile(keyPath, keyPem, true);
        OPENSSL_cleanse(keyPem.data(), keyPem.size());
        if (!keyWritten) {
            error = "Cannot write " + keyPath;
            return nullptr;
        }
        if (!writeFile(certificatePath, authority->certificatePem_, false)) {
            error = "Cannot write " + certificatePath;
            return nullptr;
        }
        created = true;
        return authority;
    }
    if (!haveCertificate || !haveKey) {
        error = "The certificate authority needs both " + certificatePath + " and " + keyPath;
        return nullptr;
    }
    std::string certificateText;
    std::string keyText;
    if (!readFile(certificatePath, certificateText)) {
        error = "Cannot read " + certificatePath;
        return nullptr;
    }
    if (!readFile(keyPath, keyText)) {
        error = "Cannot read " + keyPath;
        return nullptr;
    }
    BioPointer certificateBio(
        BIO_new_mem_buf(certificateText.data(), static_cast<int>(certificateText.size())));
    BioPointer keyBio(BIO_new_mem_buf(keyText.data(), static_cast<int>(keyText.size())));
    X509Pointer certificate(certificateBio
                                ? PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr)
                                : nullptr);
    PkeyPointer key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr)
                           : nullptr);
    // The key text is a secret and is not kept beyond this point.
    OPENSSL_cleanse(keyText.data(), keyText.size());
    if (!certificate) {
        error = certificatePath + " holds no certificate";
        return nullptr;
    }
    if (!key) {
        error = keyPath + " holds no private key";
        return nullptr;
    }
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        error = "The key in " + keyPath + " does not belong to " + certificatePath;
        return nullptr;
    }
    return std::unique_ptr<CertificateAuthority>(
        new CertificateAuthority(std::move(certificate), std::move(key)));
}

bool CertificateAuthority::makeServerKey() {
    if (serverKey_) return true;
    PkeyPointer key = makeKey();
    if (!key) return false;
    serverKey_ = std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free);
    return true;
}

X509Pointer CertificateAuthority::issue(const std::string& host) {
    X509Pointer certificate(X509_new());
    if (!certificate || X509_set_version(certificate.get(), 2) != 1 ||
        !setRandomSerial(certificate.get()) ||
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kBackdate) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kServerValidity) == nullptr ||
        !setName(X509_get_subject_name(certificate.get()), host.substr(0, 64)) ||
        X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate_.get())) != 1 ||
        X509_set_pubkey(certificate.get(), serverKey_.get()) != 1) {
        return nullptr;
    }
    std::uint32_t address;
    bool literal = platform::parseIpv4(host, address);
    std::string altName = (literal ? "IP:" : "DNS:") + host;
    X509* leaf = certificate.get();
    if (!addExtension(leaf, certificate_.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(leaf, certificate_.get(), NID_key_usage, "critical,digitalSignature") ||
        !addExtension(leaf, certificate_.get(), NID_ext_key_usage, "serverAuth") ||
        !addExtension(leaf, certificate_.get(), NID_subject_alt_name, altName) ||
        !addExtension(leaf, certificate_.get(), NID_authority_key_identifier, "keyid:always") ||
        X509_sign(leaf, key_.get(), EVP_sha256()) == 0) {
        return nullptr;
    }
    return certificate;
}

ServerIdentity CertificateAuthority::identityFor(const std::string& host) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!makeServerKey()) return {};
    auto found = cache_.find(host);
    if (found != cache_.end()) return {found->second, serverKey_};
    // A name that the configuration syntax of a certificate extension would read as more
    // than a name is refused rather than signed.
    if (host.empty() || host.find_first_of(",:\r\n\\\"=") != std::string::npos) return {};
    X509Pointer made = issue(host);
    if (!made) return {};
    if (cache_.size() >= kCacheLimit) cache_.clear();
    std::shared_ptr<X509> certificate(made.release(), X509_free);
    cache_.emplace(host, certificate);
    return {certificate, serverKey_};
}

}  // namespace zelk::tls
