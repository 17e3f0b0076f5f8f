#include "access/access_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk {
namespace {

constexpr std::uint32_t ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

struct Line {
    bool allow;
    const char* value;
};

IpAccessList listOf(const std::vector<Line>& lines) {
    IpAccessList list;
    for (const Line& line : lines) EXPECT_TRUE(list.addLine(line.value, line.allow));
    return list;
}

TEST(IpRange, ParsesEveryFormIntoLowAndHigh) {
    struct Case {
        const char* text;
        std::uint32_t low;
        std::uint32_t high;
    };
    for (const Case& c : {
             Case{"10.0.0.0/8", ip(10, 0, 0, 0), ip(10, 255, 255, 255)},
             Case{"10.0.0.0/255.0.0.0", ip(10, 0, 0, 0), ip(10, 255, 255, 255)},
             Case{"192.168.7.77/24", ip(192, 168, 7, 0), ip(192, 168, 7, 255)},
             Case{"192.168.7.77/255.255.255.0", ip(192, 168, 7, 0), ip(192, 168, 7, 255)},
             Case{"192.0.2.9/32", ip(192, 0, 2, 9), ip(192, 0, 2, 9)},
             Case{"192.0.2.9/1", ip(128, 0, 0, 0), ip(255, 255, 255, 255)},
             Case{"192.0.2.9/0", 0, ip(255, 255, 255, 255)},
             Case{"10.0.0.1-10.0.0.9", ip(10, 0, 0, 1), ip(10, 0, 0, 9)},
             Case{"10.0.0.1 - 10.0.0.9", ip(10, 0, 0, 1), ip(10, 0, 0, 9)},
             Case{"192.0.2.7", ip(192, 0, 2, 7), ip(192, 0, 2, 7)},
             Case{"localhost", ip(127, 0, 0, 1), ip(127, 0, 0, 1)},
             Case{"localhost/8", ip(127, 0, 0, 0), ip(127, 255, 255, 255)},
             Case{"nosuchhost.invalid", ip(255, 255, 255, 255), ip(255, 255, 255, 255)},
         }) {
        SCOPED_TRACE(c.text);
        IpRange range;
        ASSERT_TRUE(IpRange::parse(c.text, range));
        EXPECT_EQ(range, IpRange(c.low, c.high));
    }
}

TEST(IpRange, RejectsTextWithoutARangeForm) {
    for (const char* text : {"", "10.0.0.0/33", "10.0.0.0/x", "10.0.0.0/", "/8", "-10.0.0.1",
                             "10.0.0.1-", "10.0.0.0/255.0.0", "10.0.0.0/8x", "10.0.0.0/+8"}) {
        SCOPED_TRACE(text);
        IpRange range(1, 2);
        EXPECT_FALSE(IpRange::parse(text, range));
        EXPECT_EQ(range, IpRange(1, 2));
    }
}

IpAddress address(const char* text) {
    IpAddress parsed;
    EXPECT_TRUE(IpAddress::parseLiteral(text, parsed)) << text;
    return parsed;
}

IpRange::Ipv6Bytes bytes(const char* text) { return address(text).ipv6Bytes(); }

TEST(IpRange, ParsesIpv6AddressesPrefixesAndRanges) {
    struct Case {
        const char* text;
        const char* low;
        const char* high;
    };
    for (const Case& c : {
             Case{"::1", "::1", "::1"},
             Case{"[::1]", "::1", "::1"},
             Case{" 2001:db8::7 ", "2001:db8::7", "2001:db8::7"},
             Case{"2001:db8::7/64", "2001:db8::", "2001:db8::ffff:ffff:ffff:ffff"},
             Case{"2001:db8:abcd::/35",
                  "2001:db8:a000::", "2001:db8:bfff:ffff:ffff:ffff:ffff:ffff"},
             Case{"fe80::1/128", "fe80::1", "fe80::1"},
             Case{"fe80::1/0", "::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
             Case{"[fe80::1]/10", "fe80::", "febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
             Case{"fd00::10 - fd00::20", "fd00::10", "fd00::20"},
         }) {
        SCOPED_TRACE(c.text);
        IpRange range;
        ASSERT_TRUE(IpRange::parse(c.text, range));
        EXPECT_EQ(range, IpRange::ipv6(bytes(c.low), bytes(c.high)));
    }
    for (const char* text : {"::1/129", "::1/x", "::1/", "::1/255.255.0.0", "::1/0064",
                             "::1-10.0.0.1", "10.0.0.1-::1"}) {
        SCOPED_TRACE(text);
        IpRange range(1, 2);
        EXPECT_FALSE(IpRange::parse(text, range));
        EXPECT_EQ(range, IpRange(1, 2));
    }
}

TEST(IpRange, HoldsOnlyAddressesOfItsOwnFamilyExceptTheRangeOfEveryAddress) {
    IpRange v4;
    ASSERT_TRUE(IpRange::parse("0.0.0.0/0", v4));
    IpRange v6;
    ASSERT_TRUE(IpRange::parse("::/0", v6));
    IpRange every = IpAccessList::kEveryAddress;
    struct Case {
        const char* address;
        bool inV4, inV6, inEvery;
    };
    for (const Case& c : {
             Case{"10.1.2.3", true, false, true},
             Case{"2001:db8::7", false, true, true},
             Case{"::1", false, true, true},
             // An IPv4 client of a socket serving both families is its IPv4 address.
             Case{"::ffff:10.1.2.3", true, false, true},
             Case{"0.0.0.0", true, false, false},
             Case{"255.255.255.255", true, false, false},
             Case{"::", false, true, false},
             Case{"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false, true, false},
         }) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(v4.contains(address(c.address)), c.inV4);
        EXPECT_EQ(v6.contains(address(c.address)), c.inV6);
        EXPECT_EQ(every.contains(address(c.address)), c.inEvery);
    }
}

TEST(IpAccessList, AddsThePiecesOfALineInOrderAndStopsAtOneThatCannotBeParsed) {
    IpAccessList list;
    EXPECT_TRUE(list.addLine(" 10.0.0.1 , ,all, 10.0.0.0/8 ,*", true));
    EXPECT_FALSE(list.addLine("192.0.2.1, 10.0.0.0/40, 192.0.2.3", false));
    EXPECT_TRUE(list.addLine("", false));
    using Entry = IpAccessList::Entry;
    EXPECT_EQ(list.entries(), (std::vector<Entry>{
                                  {true, IpRange(ip(10, 0, 0, 1), ip(10, 0, 0, 1))},
                                  {true, IpAccessList::kEveryAddress},
                                  {true, IpRange(ip(10, 0, 0, 0), ip(10, 255, 255, 255))},
                                  {true, IpAccessList::kEveryAddress},
                                  {false, IpRange(ip(192, 0, 2, 1), ip(192, 0, 2, 1))},
                              }));
    IpAccessList upper;
    EXPECT_TRUE(upper.addLine("ALL", true));
    EXPECT_EQ(upper.entries(), (std::vector<Entry>{{true, IpAccessList::kEveryAddress}}));
}

TEST(IpAccessList, TheFirstEntryHoldingTheAddressDecides) {
    struct Case {
        const char* name;
        std::vector<Line> lines;
        const char* address;
        bool allowed;
        bool explicitly;
    };
    for (const Case& c : {
             Case{"empty list", {}, "10.0.0.5", true, false},
             Case{"deny first",
                  {{false, "10.0.0.5"}, {true, "10.0.0.0/8"}},
                  "10.0.0.5",
                  false,
                  false},
             Case{"deny first, other",
                  {{false, "10.0.0.5"}, {true, "10.0.0.0/8"}},
                  "10.1.2.3",
                  true,
                  true},
             Case{"allow first",
                  {{true, "10.0.0.0/8"}, {false, "10.0.0.5"}},
                  "10.0.0.5",
                  true,
                  true},
             Case{"held by none", {{false, "10.0.0.5"}}, "192.0.2.1", true, false},
             Case{"deny all", {{true, "192.0.2.1"}, {false, "*"}}, "192.0.2.2", false, false},
             Case{"by name", {{false, "localhost"}}, "127.0.0.1", false, false},
         }) {
        SCOPED_TRACE(c.name);
        IpAccessList list = listOf(c.lines);
        EXPECT_EQ(list.allows(c.address), c.allowed);
        EXPECT_EQ(list.explicitlyAllows(resolveAccessAddress(c.address)), c.explicitly);
    }
}

TEST(CheckAccess, DecidesFromBothListsAndKeepsAdministrationLocalUntilConfigured) {
    using enum AccessOutcome;
    struct Case {
        const char* name;
        std::vector<Line> clients;
        std::vector<Line> administrators;
        const char* address;
        bool administrative;
        AccessOutcome outcome;
    };
    const std::vector<Line> denyThenAllow{{false, "10.0.0.5"}, {true, "10.0.0.0/8"}};
    const std::vector<Line> allowThenDeny{{true, "10.0.0.0/8"}, {false, "10.0.0.5"}};
    for (const Case& c : {
             Case{"both empty", {}, {}, "192.0.2.1", false, kAllowed},
             Case{"client deny, admin list empty",
                  {{false, "10.0.0.5"}},
                  {},
                  "10.0.0.5",
                  false,
                  kDeniedAccess},
             Case{"deny then allow: denied", denyThenAllow, {}, "10.0.0.5", false, kDeniedAccess},
             Case{"deny then allow: allowed", denyThenAllow, {}, "10.1.2.3", false, kAllowed},
             Case{"allow then deny", allowThenDeny, {}, "10.0.0.5", false, kAllowed},
             Case{"admin allowed is a client",
                  {{false, "*"}},
                  {{true, "10.0.0.7"}},
                  "10.0.0.7",
                  false,
                  kAllowed},
             Case{"others must pass the clients",
                  {{false, "*"}},
                  {{true, "10.0.0.7"}},
                  "10.0.0.8",
                  false,
                  kDeniedAccess},
             Case{"admin deny only does not admit clients",
                  {{false, "*"}},
                  {{false, "10.0.0.9"}},
                  "10.0.0.8",
                  false,
                  kDeniedAccess},
             Case{"admin page, empty list, loopback", {}, {}, "127.0.0.2", true, kAllowed},
             Case{"admin page, empty list, network",
                  {},
                  {},
                  "192.0.2.1",
                  true,
                  kDeniedAdministrativeAccess},
             Case{"admin page, admin allow *", {}, {{true, "*"}}, "192.0.2.1", true, kAllowed},
             Case{"admin page, listed",
                  {},
                  {{true, "10.0.0.7"}, {false, "*"}},
                  "10.0.0.7",
                  true,
                  kAllowed},
             Case{"admin page, not listed",
                  {},
                  {{true, "10.0.0.7"}, {false, "*"}},
                  "192.0.2.1",
                  true,
                  kDeniedAdministrativeAccess},
             Case{"admin page, denied client",
                  {{false, "127.0.0.1"}},
                  {},
                  "127.0.0.1",
                  true,
                  kDeniedAccess},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            checkAccess(listOf(c.clients), listOf(c.administrators), c.address, c.administrative),
            c.outcome);
    }
}

TEST(CheckAccess, Ipv6ClientsPassTheSameListsAndOnlyIpv6LoopbackIsLocal) {
    using enum AccessOutcome;
    struct Case {
        const char* name;
        std::vector<Line> clients;
        std::vector<Line> administrators;
        const char* address;
        bool administrative;
        AccessOutcome outcome;
    };
    for (const Case& c : {
             Case{"both empty", {}, {}, "2001:db8::7", false, kAllowed},
             Case{"deny all holds IPv6", {{false, "*"}}, {}, "2001:db8::7", false, kDeniedAccess},
             Case{"an IPv4 allow does not admit IPv6",
                  {{true, "10.0.0.0/8"}, {false, "all"}},
                  {},
                  "2001:db8::7",
                  false,
                  kDeniedAccess},
             Case{"allow a prefix, deny the rest",
                  {{true, "2001:db8::/32"}, {false, "*"}},
                  {},
                  "2001:db8:1::5",
                  false,
                  kAllowed},
             Case{"outside the prefix",
                  {{true, "2001:db8::/32"}, {false, "*"}},
                  {},
                  "2001:db9::5",
                  false,
                  kDeniedAccess},
             Case{"deny one, allow the prefix",
                  {{false, "[2001:db8::5]"}, {true, "2001:db8::/32"}},
                  {},
                  "2001:db8::5",
                  false,
                  kDeniedAccess},
             Case{"an IPv6 deny leaves IPv4 alone",
                  {{false, "::/0"}},
                  {},
                  "10.0.0.1",
                  false,
                  kAllowed},
             Case{"mapped IPv4 is IPv4",
                  {{false, "10.0.0.1"}},
                  {},
                  "::ffff:10.0.0.1",
                  false,
                  kDeniedAccess},
             Case{"admin page, empty list, ::1", {}, {}, "::1", true, kAllowed},
             Case{"admin page, empty list, other IPv6",
                  {},
                  {},
                  "fd00::2",
                  true,
                  kDeniedAdministrativeAccess},
             Case{"admin page, listed IPv6",
                  {},
                  {{true, "fd00::/8"}, {false, "*"}},
                  "fd00::2",
                  true,
                  kAllowed},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            checkAccess(listOf(c.clients), listOf(c.administrators), c.address, c.administrative),
            c.outcome);
    }
}

TEST(CheckAccess, DenialMessagesNameTheAddress) {
    EXPECT_EQ(accessDeniedMessage(AccessOutcome::kDeniedAccess, "10.0.0.5"),
              "Denied access to 10.0.0.5");
    EXPECT_EQ(accessDeniedMessage(AccessOutcome::kDeniedAdministrativeAccess, "10.0.0.5"),
              "Denied administrative access to 10.0.0.5");
    EXPECT_EQ(accessDeniedMessage(AccessOutcome::kAllowed, "10.0.0.5"), "");
}

}  // namespace
}  // namespace zelk
