// The example filters file that is shipped beside zelk.cfg.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "filter/blacklist.h"
#include "filter/filter_manager.h"
#include "filters/filter_classes.h"
#include "runtime/string_stream.h"
#include "support/filter/fake_filter_context.h"
#include "support/runtime/log_capture.h"

namespace zelk {
namespace {

TEST(ShippedFilters, HoldAnExampleBlacklistThatOneEditSwitchesOn) {
    test::LogCapture capture;
    FilterManager manager;
    registerFilterClasses(manager);
    const std::string path = std::string(ZELK_SOURCE_DIR) + "/filters.cfg";
    ASSERT_TRUE(manager.load(path));
    ASSERT_EQ(manager.count(), 1);
    EXPECT_EQ(manager.at(0)->typeName(), "Blacklist");
    EXPECT_FALSE(manager.at(0)->enabled());
    EXPECT_TRUE(capture.messages(LogLevel::Error).empty());

    std::ifstream in(path, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    const std::string off = "enabled = false";
    ASSERT_EQ(text.find(off), text.rfind(off));
    text.replace(text.find(off), off.size(), "enabled = true");
    StringStream edited(text);
    ASSERT_TRUE(manager.load(edited));
    ASSERT_EQ(manager.count(), 1);
    const Filter& blacklist = *manager.at(0);
    EXPECT_TRUE(blacklist.enabled());

    struct Row {
        std::string url;
        std::string redirect;  // empty: the Blacklist leaves the URL alone
    };
    const Row rows[] = {
        {"http://ads.example.com/", "blocked.html"},
        {"http://www.ads.example.com/top.gif", "null.gif"},
        {"http://news.test/banners/b.swf", "null.swf"},
        {"http://www.example.com/banners/b.gif", ""},
        {"http://news.test/page", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        test::FakeFilterContext context(row.url);
        std::unique_ptr<HttpAction> action = blacklist.createHttpAction(context);
        ASSERT_EQ(action != nullptr, !row.redirect.empty());
        if (!action) continue;
        HttpRequest request;
        action->onRequest(request);
        EXPECT_EQ(action->redirectUrl(), row.redirect);
    }
}

}  // namespace
}  // namespace zelk
