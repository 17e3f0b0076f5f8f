#include "net/endpoint.h"

#include <gtest/gtest.h>

#include <climits>

namespace zelk {
namespace {

TEST(Endpoint, ParseSplitsAtTheFirstColonAndReadsThePortLikeAtoi) {
    struct Case {
        const char* text;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"proxy.example:8080", "proxy.example", 8080},
        {"bare-name", "bare-name", 0},
        {"", "", 0},
        {"host:", "host", 0},
        {":81", "", 81},
        {"a:b:3", "a", 0},
        {"h:80x", "h", 80},
        {"h: 42", "h", 42},
        {"h:+7", "h", 7},
        {"h:-1", "h", -1},
        {"h:99999999999999999999", "h", INT_MAX},
        {"h:-99999999999999999999", "h", INT_MIN},
        {"*:3128", "*", 3128},
        {"[::1]:8080", "[::1]", 8080},
        {"[::]:3128", "[::]", 3128},
        {"[2001:db8::7]", "[2001:db8::7]", 0},
        {"[::1]", "[::1]", 0},
        {"[::1]:", "[::1]", 0},
        {"[::1]x:81", "[::1]x", 81},
        {"[::1:80", "[", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Endpoint e = Endpoint::parse(c.text);
        EXPECT_EQ(e.host, c.host);
        EXPECT_EQ(e.port, c.port);
    }
}

TEST(Endpoint, TextFormIsHostColonPortAndParsesBackToTheSameEndpoint) {
    const Endpoint cases[] = {{"proxy.example", 8080}, {"127.0.0.1", 0}, {"*", 3128}, {"", 1}};
    for (const Endpoint& e : cases) {
        SCOPED_TRACE(e.toString());
        EXPECT_EQ(Endpoint::parse(e.toString()), e);
    }
    EXPECT_EQ(Endpoint("proxy.example", 8080).toString(), "proxy.example:8080");
    EXPECT_EQ(Endpoint::parse("bare").toString(), "bare:0");
}

TEST(Endpoint, AnIpv6AddressStandsInBracketsInTheTextForm) {
    // As written in a URL or setting, the brackets are part of the host; as a socket
    // reports it, the address has none, and the text form adds them.
    for (const Endpoint& e : {Endpoint("[::1]", 8080), Endpoint("[2001:db8::7]", 443)}) {
        SCOPED_TRACE(e.toString());
        EXPECT_EQ(Endpoint::parse(e.toString()), e);
    }
    EXPECT_EQ(Endpoint("[::1]", 8080).toString(), "[::1]:8080");
    EXPECT_EQ(Endpoint("::1", 8080).toString(), "[::1]:8080");
    EXPECT_EQ(Endpoint::parse(Endpoint("fe80::1:2", 80).toString()), Endpoint("[fe80::1:2]", 80));
}

TEST(Endpoint, EqualOnlyWhenHostBytesAndPortAreEqual) {
    struct Case {
        Endpoint a, b;
        bool equal;
    };
    const Case cases[] = {
        {{"host", 80}, {"host", 80}, true},
        {{"host", 80}, {"host", 81}, false},
        {{"host", 80}, {"Host", 80}, false},
        {{"host", 80}, {"host.", 80}, false},
        {{"127.0.0.1", 80}, {"localhost", 80}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.toString() + " vs " + c.b.toString());
        EXPECT_EQ(c.a == c.b, c.equal);
    }
}

}  // namespace
}  // namespace zelk
