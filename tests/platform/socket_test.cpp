#include "platform/socket.h"

#include <gtest/gtest.h>

#include "platform/process_info.h"

namespace zelk::platform {
namespace {

TEST(PlatformSocket, NamesInTheReservedInvalidDomainFailWithoutLookup) {
    for (const char* name : {"no-such-host.invalid", "INVALID", "a.b.Invalid.", ""}) {
        SCOPED_TRACE(name);
        std::vector<std::uint32_t> found{1};
        setLastError(0);
        EXPECT_FALSE(lookupHost(name, found));
        EXPECT_TRUE(found.empty());
        EXPECT_EQ(lastError(), kUnknownHost);
    }
}

TEST(PlatformSocket, ParseIpv4AcceptsOnlyAFullDottedQuad) {
    struct Case {
        const char* text;
        bool ok;
    };
    for (const Case& c :
         {Case{"192.0.2.1", true}, Case{"0.0.0.0", true}, Case{"255.255.255.255", true},
          Case{"1.2.3", false}, Case{"256.1.1.1", false}, Case{"1.2.3.4 ", false}, Case{"", false},
          Case{"localhost", false}}) {
        SCOPED_TRACE(c.text);
        std::uint32_t address = 0;
        EXPECT_EQ(parseIpv4(c.text, address), c.ok);
        if (c.ok) {
            EXPECT_EQ(formatIpv4(address), c.text);
        }
    }
}

}  // namespace
}  // namespace zelk::platform
