#include "access/authentication.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/base64.h"
#include "support/runtime/log_capture.h"

namespace zelk {
namespace {

TEST(ParseBasicCredentials, SplitsTheDecodedTextAtItsFirstColon) {
    struct Case {
        std::string header;
        bool found;
        const char* user;
        const char* password;
    };
    for (const Case& c : {
             Case{"Basic " + base64Encode("alice:se:cret"), true, "alice", "se:cret"},
             Case{"bAsIc   " + base64Encode("Alice:") + "  ", true, "Alice", ""},
             Case{"Basic " + base64Encode(":pw"), true, "", "pw"},
             Case{"Basic " + base64Encode("alice"), false, "", ""},
             Case{"Digest " + base64Encode("alice:pw"), false, "", ""},
             Case{"Basic" + base64Encode("alice:pw"), false, "", ""},
             Case{"", false, "", ""},
         }) {
        SCOPED_TRACE(c.header);
        std::optional<Credentials> credentials = parseBasicCredentials(c.header);
        ASSERT_EQ(credentials.has_value(), c.found);
        if (!credentials) continue;
        EXPECT_EQ(credentials->user, c.user);
        EXPECT_EQ(credentials->password, c.password);
    }
    EXPECT_EQ(credentialsHeader(true), "Authorization");
    EXPECT_EQ(credentialsHeader(false), "Proxy-Authorization");
}

// A user list, a login cache on a clock the test moves, and the log.
class AuthenticateTest : public ::testing::Test {
protected:
    void SetUp() override { cache_.setTimeout(30); }

    void addUsers(std::initializer_list<const char*> lines) {
        for (const char* line : lines) ASSERT_TRUE(users_.addLine(line));
    }
    AuthenticationResult login(const char* user, const char* password, const char* address,
                               bool administrative = false) {
        return authenticate(users_, cache_, Credentials(user, password), address, administrative);
    }
    AuthenticationResult anonymous(const char* address, bool administrative = false) {
        return authenticate(users_, cache_, std::nullopt, address, administrative);
    }

    UserList users_;
    std::uint64_t now_ = 5000;
    LoginCache cache_{[this] { return now_; }};
    test::LogCapture log_;
};

void expectResult(const AuthenticationResult& result, bool authenticated, const char* user) {
    EXPECT_EQ(result.authenticated, authenticated);
    EXPECT_EQ(result.userName, user);
}

TEST_F(AuthenticateTest, WithoutUsersEveryRequestPassesAnonymously) {
    expectResult(anonymous("192.0.2.1"), true, "");
    expectResult(login("alice", "pw", "192.0.2.1", true), true, "");
}

TEST_F(AuthenticateTest, CredentialsPassWithTheRightPasswordAndExactName) {
    addUsers({"alice:secret"});
    expectResult(login("alice", "secret", "10.0.0.5"), true, "alice");
    expectResult(login("Alice", "secret", "10.0.0.6"), false, "Alice");
    expectResult(login("alice", "wrong", "10.0.0.7"), false, "alice");
    EXPECT_EQ(
        log_.messages(LogLevel::Error),
        (std::vector<std::string>{"Login failed from 10.0.0.6", "Login failed from 10.0.0.7"}));
    for (const test::LogRecord& record : log_.records()) {
        EXPECT_EQ(record.message.find("secret"), std::string::npos) << record.message;
    }
}

TEST_F(AuthenticateTest, ARecentLoginLetsTheAddressPassUntilItHasBeenIdleForTheTimeout) {
    addUsers({"alice:secret"});
    expectResult(anonymous("10.0.0.5"), false, "");
    ASSERT_TRUE(login("alice", "secret", "10.0.0.5").authenticated);
    now_ += 29'000;
    expectResult(anonymous("10.0.0.5"), true, "alice");
    expectResult(anonymous("10.0.0.6"), false, "");
    now_ += 29'000;
    expectResult(anonymous("10.0.0.5"), true, "alice");
    now_ += 30'000;
    expectResult(anonymous("10.0.0.5"), false, "");
}

TEST_F(AuthenticateTest, AFailedLoginForgetsTheEarlierOne) {
    addUsers({"alice:secret"});
    ASSERT_TRUE(login("alice", "secret", "10.0.0.5").authenticated);
    ASSERT_FALSE(login("alice", "guess", "10.0.0.5").authenticated);
    expectResult(anonymous("10.0.0.5"), false, "");
}

TEST_F(AuthenticateTest, TwoUsersAtOneAddressMustSendCredentials) {
    addUsers({"alice:secret", "bob:hunter2"});
    ASSERT_TRUE(login("alice", "secret", "10.0.0.5").authenticated);
    ASSERT_TRUE(login("bob", "hunter2", "10.0.0.5").authenticated);
    expectResult(anonymous("10.0.0.5"), false, "");
}

TEST_F(AuthenticateTest, AUserBoundToTheAddressWithoutPasswordNeedsNoCredentials) {
    addUsers({"kiosk:::10.0.0.9", "alice:secret:a:10.0.0.5"});
    expectResult(anonymous("10.0.0.9"), true, "kiosk");
    expectResult(anonymous("10.0.0.9", true), false, "");  // not an administrator
    // With a password the binding counts only after a login.
    expectResult(anonymous("10.0.0.5", true), false, "");
    ASSERT_TRUE(login("alice", "secret", "10.0.0.5", true).authenticated);
    expectResult(anonymous("10.0.0.5", true), true, "alice");
}

TEST_F(AuthenticateTest, AdministrationWantsAnAdministratorAndIgnoresLoginsByAddress) {
    addUsers({"alice:secret", "root:toor:a"});
    expectResult(login("alice", "secret", "10.0.0.5", true), false, "alice");
    expectResult(login("root", "toor", "10.0.0.6", true), true, "root");
    expectResult(anonymous("10.0.0.6", true), false, "");
    expectResult(anonymous("10.0.0.6"), true, "root");
}

TEST_F(AuthenticateTest, AfterALogoutTheNextCredentialsAreRefusedOnce) {
    addUsers({"alice:secret"});
    ASSERT_TRUE(login("alice", "secret", "10.0.0.5").authenticated);
    users_.markLoggedOut("alice");
    cache_.remove("alice");
    expectResult(anonymous("10.0.0.5"), false, "");
    expectResult(login("alice", "secret", "10.0.0.5"), false, "alice");
    expectResult(anonymous("10.0.0.5"), true, "alice");
    expectResult(login("alice", "secret", "10.0.0.5"), true, "alice");
}

TEST_F(AuthenticateTest, AWrongPasswordAfterALogoutLeavesNoLoginBehind) {
    addUsers({"alice:secret"});
    users_.markLoggedOut("alice");
    expectResult(login("alice", "guess", "10.0.0.66"), false, "alice");
    expectResult(anonymous("10.0.0.66"), false, "");
}

TEST_F(AuthenticateTest, ALoggedOutUserRecognisedByAddressIsRefusedOnce) {
    addUsers({"alice:secret"});
    ASSERT_TRUE(login("alice", "secret", "10.0.0.5").authenticated);
    users_.markLoggedOut("alice");
    expectResult(anonymous("10.0.0.5"), false, "alice");
    expectResult(anonymous("10.0.0.5"), true, "alice");
}

}  // namespace
}  // namespace zelk
