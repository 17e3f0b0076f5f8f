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
        EXPECT_EQ(std::count(list.begin(), list.end(), a), 1);
    }
    EXPECT_EQ(firstLocalAddress(), list.empty() ? IpAddress() : list.front());
}

}  // namespace
}  // namespace zelk
