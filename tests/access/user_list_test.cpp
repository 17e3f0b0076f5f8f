#include "access/user_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace zelk {
namespace {

bool holds(std::string_view haystack, std::string_view needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

TEST(UserList, ReadsNamePasswordFlagsAndAddressFromAUserLine) {
    UserList users;
    EXPECT_TRUE(users.addLine(" Alice : s3cret : xA : 10.0.0.5 "));
    EXPECT_TRUE(users.addLine("bob"));
    EXPECT_TRUE(users.addLine("carol::"));
    EXPECT_FALSE(users.addLine(" :pw:a"));
    ASSERT_EQ(users.entries().size(), 3u);
    const UserEntry& alice = users.entries()[0];
    EXPECT_EQ(alice.name, "alice");
    EXPECT_TRUE(alice.hasPassword);
    EXPECT_TRUE(alice.administrator);
    EXPECT_EQ(alice.address, "10.0.0.5");
    for (const UserEntry& other : {users.entries()[1], users.entries()[2]}) {
        SCOPED_TRACE(other.name);
        EXPECT_FALSE(other.hasPassword);
        EXPECT_FALSE(other.administrator);
        EXPECT_EQ(other.address, "");
    }
}

TEST(UserList, AnIpv6AddressIsTheRestOfTheLineWrittenAsAClientsAddressIs) {
    struct Case {
        const char* line;
        const char* address;
    };
    for (const Case& c : {
             Case{"alice:pw:a:::1", "::1"},
             Case{"alice:pw::[2001:DB8::0:7]", "2001:db8::7"},
             Case{"alice:pw:: 2001:db8::7 ", "2001:db8::7"},
             Case{"alice:pw::::ffff:10.0.0.5", "10.0.0.5"},
             Case{"alice:pw::10.0.0.5:junk", "10.0.0.5"},
             Case{"alice:pw::fe80::zz", "fe80"},
         }) {
        SCOPED_TRACE(c.line);
        UserList users;
        ASSERT_TRUE(users.addLine(c.line));
        EXPECT_EQ(users.entries()[0].address, c.address);
    }
    UserList users;
    ASSERT_TRUE(users.addLine("alice::a:0:0:0:0:0:0:0:1"));
    ASSERT_TRUE(users.findByAddress("::1").has_value());
    EXPECT_EQ(users.findByAddress("::1")->name, "alice");
}

TEST(UserList, KeepsNoPasswordOnlyADigestThatMatchesIt) {
    const std::string password = "correct horse battery staple";
    UserList users;
    ASSERT_TRUE(users.addLine("alice:" + password + ":a:10.0.0.5"));
    const UserEntry& entry = users.entries()[0];
    const auto& digest = entry.password.bytes();
    std::string_view digestBytes(reinterpret_cast<const char*>(digest.data()), digest.size());
    for (std::string_view stored :
         {digestBytes, std::string_view(entry.name), std::string_view(entry.address)}) {
        EXPECT_FALSE(holds(stored, password));
        EXPECT_FALSE(holds(stored, password.substr(0, 8)));
    }
    EXPECT_TRUE(entry.password.matches(password));
    EXPECT_FALSE(entry.password.matches(password + " "));
    EXPECT_FALSE(entry.password.matches(""));
    EXPECT_FALSE(PasswordDigest::of("a") == PasswordDigest::of("b"));
}

TEST(UserList, CheckWantsTheExactNameThePasswordAndForAdministrationTheFlag) {
    UserList users;
    ASSERT_TRUE(users.addLine("alice:secret"));
    ASSERT_TRUE(users.addLine("root:toor:a"));
    ASSERT_TRUE(users.addLine("guest"));
    struct Case {
        const char* user;
        const char* password;
        bool administrative;
        bool passes;
    };
    for (const Case& c : {
             Case{"alice", "secret", false, true},
             Case{"Alice", "secret", false, false},
             Case{"alice", "Secret", false, false},
             Case{"alice", "", false, false},
             Case{"alice", "secret", true, false},
             Case{"root", "toor", true, true},
             Case{"guest", "", false, true},
             Case{"guest", "x", false, false},
             Case{"nobody", "", false, false},
         }) {
        SCOPED_TRACE(std::string(c.user) + ":" + c.password);
        EXPECT_EQ(users.check(c.user, c.password, c.administrative), c.passes);
    }
}

TEST(UserList, FindsTheUserBoundToAnAddressUnlessSeveralNamesShareIt) {
    UserList users;
    ASSERT_TRUE(users.addLine("alice::a:10.0.0.5"));
    ASSERT_TRUE(users.addLine("alice:pw::10.0.0.5"));
    ASSERT_TRUE(users.addLine("bob:::10.0.0.6"));
    ASSERT_TRUE(users.addLine("carol:::10.0.0.6"));
    ASSERT_TRUE(users.addLine("dave"));
    std::optional<UserEntry> alice = users.findByAddress("10.0.0.5");
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->name, "alice");
    EXPECT_TRUE(alice->administrator);
    EXPECT_FALSE(users.findByAddress("10.0.0.6"));
    EXPECT_FALSE(users.findByAddress("10.0.0.7"));
    EXPECT_FALSE(users.findByAddress(""));
}

TEST(UserList, ALogoutFlagIsTakenOnce) {
    UserList users;
    ASSERT_TRUE(users.addLine("alice:pw"));
    ASSERT_TRUE(users.addLine("alice:other"));
    EXPECT_FALSE(users.takeLogoutFlag("alice"));
    users.markLoggedOut("alice");
    users.markLoggedOut("nobody");
    EXPECT_TRUE(users.takeLogoutFlag("alice"));
    EXPECT_FALSE(users.takeLogoutFlag("alice"));
    EXPECT_FALSE(users.takeLogoutFlag("nobody"));
}

}  // namespace
}  // namespace zelk
