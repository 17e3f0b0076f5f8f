#include "filter/block_target.h"

#include <gtest/gtest.h>

#include <string>

#include "proxy/proxy_settings.h"

namespace zelk {
namespace {

TEST(BlockTarget, ABlockedRequestGetsAReplacementItsKindCanTake) {
    struct Row {
        std::string url;
        std::string target;
        std::string expected;
    };
    const Row rows[] = {
        // No target configured: by the kind of the request.
        {"http://ads.test/movie.swf", "", "null.swf"},
        {"http://ads.test/banner.jpg", "", "null.gif"},
        {"http://ads.test/banner.GIF", "", "null.gif"},
        {"http://ads.test/clip.wmv", "", "null.gif"},
        {"http://ads.test/page.html", "", "blocked.html"},
        {"http://ads.test/page", "", "blocked.html"},
        {"http://ads.test/song.mp3", "", "blocked.html"},
        // A target of a kind the request cannot take is replaced.
        {"http://ads.test/banner.gif", "/blocked.html", "null.gif"},
        {"http://ads.test/banner.gif", "http://other.test/text.txt", "null.gif"},
        {"http://ads.test/movie.swf", "http://other.test/image.gif", "null.swf"},
        // One it can take, or of no known kind, is used as it is.
        {"http://ads.test/banner.gif", "http://other.test/empty.png",
         "http://other.test/empty.png"},
        {"http://ads.test/banner.gif", "http://other.test/nothing", "http://other.test/nothing"},
        {"http://ads.test/movie.swf", "other.swf", "other.swf"},
        {"http://ads.test/page.html", "http://other.test/image.gif", "http://other.test/image.gif"},
        {"http://ads.test/page", "/blocked.html", "/blocked.html"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url + " with target " + row.target);
        EXPECT_EQ(chooseBlockTarget(Url(row.url), row.target), row.expected);
    }
}

TEST(BlockTarget, ARemovedObjectGetsAnImageOrMovieOrItsPlaceholder) {
    struct Row {
        std::string target;
        bool flash;
        std::string expected;
    };
    const Row rows[] = {
        {"", false, "null.gif"},
        {"", true, "null.swf"},
        {"http://other.test/empty.png", false, "http://other.test/empty.png"},
        {"http://other.test/empty.png", true, "http://other.test/empty.png"},
        {"http://other.test/nothing", true, "http://other.test/nothing"},
        {"/blocked.html", false, "null.gif"},
        {"/blocked.html", true, "null.swf"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target + (row.flash ? " for Flash" : " for an image"));
        EXPECT_EQ(chooseMediaTarget(row.target, row.flash), row.expected);
    }
}

TEST(BlockTarget, SelfUrlPutsATargetOnTheProxyItself) {
    AddressSettings addresses;
    addresses.selfAddress = "192.168.1.5:8080";
    proxySettings().publishAddresses(addresses);
    EXPECT_EQ(selfUrl("null.gif"), "http://192.168.1.5:8080/null.gif");
    EXPECT_EQ(selfUrl("/blocked.html"), "http://192.168.1.5:8080/blocked.html");
    EXPECT_EQ(selfUrl(""), "http://192.168.1.5:8080/");
    EXPECT_EQ(selfUrl("http://other.test/x"), "http://other.test/x");
}

}  // namespace
}  // namespace zelk
