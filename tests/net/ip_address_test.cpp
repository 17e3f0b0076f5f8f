#include "net/ip_address.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "net/socket.h"
#include "platform/process_info.h"
#include "platform/socket.h"

namespace zelk {
namespace {

TEST(IpAddress, ResolvesFixedFormsWithoutLookupAndEverythingElseThroughTheLookup) {
    std::vector<std::string> asked;
    HostLookup fake = [&asked](const std::string& name, std::vector<IpAddress>& found) {
        asked.push_back(name);
        found = {IpAddress::fromBytes(10, 9, 8, 7), IpAddress::fromBytes(10, 9, 8, 8)};
        return true;
    };
    struct Case {
        const char* host;
        IpAddress expected;
        bool looksUp;
    };
    const Case cases[] = {
        {"*", IpAddress(), false},
        {"127.0.0.1", IpAddress::loopback(), false},
        {"192.0.2.7", IpAddress::fromBytes(192, 0, 2, 7), false},
        {"0.0.0.0", IpAddress(), false},
        {"localhost", IpAddress::loopback(), false},
        {"LOCALHOST", IpAddress::fromBytes(10, 9, 8, 7), true},
        {"Localhost", IpAddress::fromBytes(10, 9, 8, 7), true},
        {"origin.test", IpAddress::fromBytes(10, 9, 8, 7), true},
        {"**", IpAddress::fromBytes(10, 9, 8, 7), true},
        {"1.2.3", IpAddress::fromBytes(10, 9, 8, 7), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        asked.clear();
        IpAddress address = IpAddress::fromBytes(1, 1, 1, 1);
        ASSERT_TRUE(IpAddress::resolve(c.host, address, fake));
        EXPECT_EQ(address, c.expected);
        EXPECT_EQ(asked, c.looksUp ? std::vector<std::string>{c.host} : std::vector<std::string>{});
    }
}

IpAddress ipv6(const char* text) {
    IpAddress address;
    EXPECT_TRUE(IpAddress::parseLiteral(text, address)) << text;
    EXPECT_TRUE(address.isIpv6()) << text;
    return address;
}

TEST(IpAddress, Ipv6TextIsItselfAndANameIsReachedOverIpv6OnlyWithoutIpv4Addresses) {
    std::vector<std::string> asked;
    auto lookupGiving = [&asked](std::vector<IpAddress> addresses) {
        return HostLookup(
            [&asked, addresses](const std::string& name, std::vector<IpAddress>& found) {
                asked.push_back(name);
                found = addresses;
                return !found.empty();
            });
    };
    const IpAddress v4 = IpAddress::fromBytes(10, 9, 8, 7);
    const IpAddress v6 = ipv6("2001:db8::7");
    const IpAddress v6b = ipv6("2001:db8::8");
    struct Case {
        const char* host;
        std::vector<IpAddress> named;
        bool ok;
        IpAddress expected;
        bool looksUp;
    };
    const Case cases[] = {
        {"::1", {v4}, true, IpAddress::ipv6Loopback(), false},
        {"[::1]", {v4}, true, IpAddress::ipv6Loopback(), false},
        {"[::]", {v4}, true, ipv6("::"), false},
        {"2001:DB8::7", {v4}, true, v6, false},
        {"only-v6.test", {v6, v6b}, true, v6, true},
        {"both.test", {v6, v4}, true, v4, true},
        {"both-v4-first.test", {v4, v6}, true, v4, true},
        {"[origin.test]", {v4}, false, IpAddress(), false},
        {"[127.0.0.1]", {v4}, false, IpAddress(), false},
        {"[::1", {v4}, true, v4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        asked.clear();
        IpAddress address = IpAddress::fromBytes(1, 1, 1, 1);
        EXPECT_EQ(IpAddress::resolve(c.host, address, lookupGiving(c.named)), c.ok);
        EXPECT_EQ(address, c.ok ? c.expected : IpAddress::fromBytes(1, 1, 1, 1));
        EXPECT_EQ(asked, c.looksUp ? std::vector<std::string>{c.host} : std::vector<std::string>{});
    }
}

TEST(IpAddress, TheIpv6WayOnIsTheFirstIpv6AddressOfAName) {
    const IpAddress v4 = IpAddress::fromBytes(10, 9, 8, 7);
    const IpAddress v6 = ipv6("2001:db8::7");
    HostLookup both = [&](const std::string&, std::vector<IpAddress>& found) {
        found = {v4, v6};
        return true;
    };
    HostLookup v4only = [&](const std::string&, std::vector<IpAddress>& found) {
        found = {v4};
        return true;
    };
    IpAddress address;
    EXPECT_TRUE(IpAddress::resolveIpv6("both.test", address, both));
    EXPECT_EQ(address, v6);
    address = IpAddress();
    EXPECT_FALSE(IpAddress::resolveIpv6("v4.test", address, v4only));
    EXPECT_EQ(address, IpAddress());
    // Forms that name their address need no way on.
    for (const char* host : {"*", "localhost", "127.0.0.1", "::1", "[::1]", "[x]"}) {
        SCOPED_TRACE(host);
        EXPECT_FALSE(IpAddress::resolveIpv6(host, address, both));
    }
}

TEST(IpAddress, Ipv6AddressesHaveTheirShortestTextAndTellLoopbackAndMappedOnes) {
    EXPECT_EQ(ipv6("0:0:0:0:0:0:0:1").toString(), "::1");
    EXPECT_EQ(ipv6("[2001:DB8:0::7]").toString(), "2001:db8::7");
    EXPECT_EQ(IpAddress::ipv6Loopback(), ipv6("::1"));
    EXPECT_TRUE(ipv6("::").isAny());
    EXPECT_FALSE(ipv6("::1").isAny());
    EXPECT_TRUE(ipv6("::1").isLoopback());
    EXPECT_TRUE(IpAddress::fromBytes(127, 1, 2, 3).isLoopback());
    EXPECT_FALSE(IpAddress::fromBytes(128, 0, 0, 1).isLoopback());
    EXPECT_FALSE(ipv6("::2").isLoopback());
    EXPECT_EQ(ipv6("::ffff:192.0.2.1").unmapped(), IpAddress::fromBytes(192, 0, 2, 1));
    EXPECT_EQ(ipv6("2001:db8::7").unmapped(), ipv6("2001:db8::7"));
    // The same four bytes are a different address in the other family.
    EXPECT_NE(ipv6("::ffff:192.0.2.1"), IpAddress::fromBytes(192, 0, 2, 1));
    IpAddress unchanged = IpAddress::fromBytes(1, 2, 3, 4);
    for (const char* text : {"", "localhost", "::1%lo", "[::1", "1.2.3", "[]"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(IpAddress::parseLiteral(text, unchanged));
        EXPECT_EQ(unchanged, IpAddress::fromBytes(1, 2, 3, 4));
    }
}

TEST(IpAddress, NameWithoutAddressFailsAsUnknownHost) {
    HostLookup nothing = [](const std::string&, std::vector<IpAddress>&) { return false; };
    IpAddress address = IpAddress::fromBytes(1, 2, 3, 4);
    EXPECT_FALSE(IpAddress::resolve("origin.test", address, nothing));
    EXPECT_EQ(platform::lastError(), platform::kUnknownHost);
    EXPECT_EQ(address, IpAddress::fromBytes(1, 2, 3, 4));

    // The reserved domain never resolves, so the system lookup must say so (locally).
    platform::setLastError(0);
    EXPECT_FALSE(IpAddress::resolve("no-such-host.invalid", address));
    EXPECT_EQ(platform::lastError(), platform::kUnknownHost);
    EXPECT_EQ(Socket().errorText(platform::kUnknownHost), "Unknown host");
}

TEST(IpAddress, TextFormIsTheDottedQuadOfTheBytesInNetworkOrder) {
    EXPECT_EQ(IpAddress::fromBytes(192, 0, 2, 1).toString(), "192.0.2.1");
    EXPECT_EQ(IpAddress::loopback().toString(), "127.0.0.1");
    EXPECT_EQ(IpAddress().toString(), "0.0.0.0");
    EXPECT_TRUE(IpAddress().isAny());
    std::uint32_t value = IpAddress::fromBytes(127, 0, 0, 1).value();
    const auto* raw = reinterpret_cast<const unsigned char*>(&value);
    EXPECT_EQ(raw[0], 127);
    EXPECT_EQ(raw[3], 1);
}

TEST(IpAddress, LocalAddressesAreDistinctRealAddressesHeadedByTheFirst) {
    std::vector<IpAddress> list = localAddressList();
    for (IpAddress a : list) {
        SCOPED_TRACE(a.toString());
        EXPECT_FALSE(a.isAny());
        EXPECT_FALSE(a.isIpv6() && a.isLoopback());
        EXPECT_EQ(std::count(list.begin(), list.end(), a), 1);
    }
    EXPECT_EQ(firstLocalAddress(), list.empty() ? IpAddress() : list.front());
    // IPv4 addresses come first, so the first address is one whenever the machine has one.
    auto firstIpv6 = std::find_if(list.begin(), list.end(), [](IpAddress a) { return a.isIpv6(); });
    EXPECT_TRUE(std::none_of(firstIpv6, list.end(), [](IpAddress a) { return !a.isIpv6(); }));
}

}  // namespace
}  // namespace zelk
