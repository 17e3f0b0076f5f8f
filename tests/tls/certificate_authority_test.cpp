#include "tls/certificate_authority.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>

#include "support/runtime/temp_directory.h"

namespace zelk::tls {
namespace {

TEST(CertificateAuthorityTest, MadeOnceKeptPrivateAndReadBack) {
    test::TempDirectory directory;
    std::string certificatePath = directory.path("zelk-ca.pem");
    std::string keyPath = directory.path("zelk-ca.key");
    bool created = false;
    std::string error;
    auto first = CertificateAuthority::loadOrCreate(certificatePath, keyPath, created, error);
    ASSERT_NE(first, nullptr) << error;
    EXPECT_TRUE(created);
    auto permissions = std::filesystem::status(keyPath).permissions();
    using std::filesystem::perms;
    EXPECT_EQ(permissions & (perms::group_all | perms::others_all), perms::none);
    EXPECT_NE(directory.read("zelk-ca.key").find("PRIVATE KEY"), std::string::npos);
    // The certificate served to users holds no key.
    EXPECT_EQ(first->certificatePem().find("PRIVATE"), std::string::npos);

    auto second = CertificateAuthority::loadOrCreate(certificatePath, keyPath, created, error);
    ASSERT_NE(second, nullptr) << error;
    EXPECT_FALSE(created);
    EXPECT_EQ(second->certificatePem(), first->certificatePem());
}

TEST(CertificateAuthorityTest, RefusesFilesThatDoNotMakeAnAuthority) {
    test::TempDirectory directory;
    bool created = false;
    std::string error;
    auto own = CertificateAuthority::loadOrCreate(directory.path("a.pem"), directory.path("a.key"),
                                                  created, error);
    auto other = CertificateAuthority::loadOrCreate(directory.path("b.pem"),
                                                    directory.path("b.key"), created, error);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(other, nullptr);
    directory.write("garbage.pem", "not a certificate\n");
    struct Case {
        const char* certificate;
        const char* key;
        const char* expected;
    } cases[] = {
        {"a.pem", "b.key", "does not belong"},
        {"a.pem", "missing.key", "needs both"},
        {"garbage.pem", "a.key", "holds no certificate"},
        {"a.pem", "garbage.pem", "holds no private key"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::string(row.certificate) + " + " + row.key);
        error.clear();
        auto loaded = CertificateAuthority::loadOrCreate(directory.path(row.certificate),
                                                         directory.path(row.key), created, error);
        EXPECT_EQ(loaded, nullptr);
        EXPECT_NE(error.find(row.expected), std::string::npos) << error;
        EXPECT_EQ(error.find("BEGIN"), std::string::npos);
    }
}

TEST(CertificateAuthorityTest, SignsCachedCertificatesForNamesAndAddresses) {
    std::string error;
    auto authority = CertificateAuthority::createInMemory(error);
    ASSERT_NE(authority, nullptr) << error;
    ServerIdentity named = authority->identityFor("www.example.test");
    ASSERT_TRUE(named.certificate);
    EXPECT_EQ(X509_check_host(named.certificate.get(), "www.example.test", 0, 0, nullptr), 1);
    EXPECT_NE(X509_check_host(named.certificate.get(), "other.example.test", 0, 0, nullptr), 1);
    EXPECT_EQ(authority->identityFor("www.example.test").certificate, named.certificate);
    EVP_PKEY* caKey = X509_get0_pubkey(authority->certificate());
    EXPECT_EQ(X509_verify(named.certificate.get(), caKey), 1);

    ServerIdentity address = authority->identityFor("127.0.0.1");
    ASSERT_TRUE(address.certificate);
    EXPECT_EQ(X509_check_ip_asc(address.certificate.get(), "127.0.0.1", 0), 1);
    EXPECT_EQ(address.key, named.key);

    // A name that would add to the certificate's extensions is not signed.
    EXPECT_FALSE(authority->identityFor("a.test,DNS:bank.test").certificate);
    EXPECT_FALSE(authority->identityFor("").certificate);
}

}  // namespace
}  // namespace zelk::tls
