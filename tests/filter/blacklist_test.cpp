#include "filter/blacklist.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "filter/block_cache.h"
#include "filter/filter_manager.h"
#include "proxy/proxy_settings.h"
#include "runtime/action_log.h"
#include "runtime/string_stream.h"
#include "support/filter/fake_filter_context.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::FakeFilterContext;

std::string settingsText(const Filter& filter) {
    StringStream out;
    EXPECT_TRUE(filter.writeSettings(out));
    return out.text();
}

TEST(Blacklist, ANewBlacklistIsSavedWithItsDefaults) {
    FilterManager manager;
    manager.registerType("Blacklist", [] { return std::make_unique<Blacklist>(); });
    ASSERT_NE(manager.create("Blacklist", "Ads"), nullptr);
    StringStream out;
    ASSERT_TRUE(manager.writeTo(out));
    EXPECT_EQ(out.text(),
              "type = Blacklist\r\nname = Ads\r\nenabled = true\r\nlogging = true\r\ntime = \r\n"
              "user = \r\ninclude = *\r\naction = disconnect\r\n\r\n");
}

TEST(Blacklist, ReadsItsBlockModeAfterTheCommonKeysAndForgetsItOnReset) {
    Blacklist filter;
    EXPECT_TRUE(filter.readSetting("name", "Ads"));
    EXPECT_TRUE(filter.readSetting("action", "Redirect : /x"));
    EXPECT_EQ(filter.blockMode(), (BlockMode{BlockMode::kRedirect, "/x"}));
    EXPECT_TRUE(filter.readSetting("redirect_to", "null.gif"));
    EXPECT_EQ(filter.blockMode(), (BlockMode{BlockMode::kRedirect, "null.gif"}));
    EXPECT_FALSE(filter.readSetting("colour", "blue"));
    EXPECT_EQ(settingsText(filter),
              "name = Ads\r\nenabled = true\r\nlogging = true\r\ntime = \r\nuser = \r\n"
              "include = *\r\naction = redirect:null.gif\r\n");

    std::unique_ptr<Filter> copy = filter.clone();
    EXPECT_EQ(copy->typeName(), "Blacklist");
    EXPECT_EQ(settingsText(*copy), settingsText(filter));

    filter.reset();
    EXPECT_EQ(filter.blockMode(), BlockMode());
    // The clone keeps its own settings.
    EXPECT_EQ(static_cast<Blacklist&>(*copy).blockMode().target, "null.gif");
}

TEST(Blacklist, EditorFormIsTheCommonFormAndTheBlockModeFields) {
    Blacklist filter;
    filter.readSetting("action", "redirect:/blocked.html");
    EXPECT_EQ(filter.writeEditorForm(),
              filter.Filter::writeEditorForm() + filter.blockMode().editorFields("Block mode"));
    EXPECT_NE(filter.writeEditorForm().find("Block mode:<br>\r\n"), std::string::npos);
}

// A Blacklist on the request's URL, blocking with the given mode.
class BlacklistActionTest : public ::testing::Test {
protected:
    BlacklistActionTest() {
        AddressSettings addresses;
        addresses.selfAddress = "proxy.test:8080";
        proxySettings().publishAddresses(addresses);
        BlockCache::instance().clear();
        EXPECT_TRUE(ActionLog::instance().open(dir_.path("crunch.log")));
        filter_.readSetting("name", "Ads");
        filter_.readSetting("include_list", "ads.test");
    }
    ~BlacklistActionTest() override {
        ActionLog::instance().close();
        BlockCache::instance().clear();
    }

    test::TempDirectory dir_;
    Blacklist filter_;
};

TEST_F(BlacklistActionTest, AMatchingRequestIsBlockedOrRedirectedAndTheDecisionRemembered) {
    struct Row {
        std::string name;
        std::string action;
        std::string url;
        int code;
        std::string redirectUrl;
        std::string logged;
    };
    const Row rows[] = {
        {"disconnect", "disconnect", "http://ads.test/page", FilterAction::kBlocked, "", "blocked"},
        {"page", "redirect", "http://ads.test/page", FilterAction::kRedirected, "blocked.html",
         "redirected      = blocked.html"},
        {"image", "redirect", "http://www.ads.test/b.gif", FilterAction::kRedirected, "null.gif",
         "redirected      = null.gif"},
        {"target", "redirect:http://x.test/", "http://ads.test/b", FilterAction::kRedirected,
         "http://x.test/", "redirected      = http://x.test/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        filter_.readSetting("action", row.action);
        FakeFilterContext context(row.url, "alice");
        context.referrer = Url("http://www.site.test/");
        std::unique_ptr<HttpAction> action = filter_.createHttpAction(context);
        ASSERT_NE(action, nullptr);
        HttpRequest request;
        action->onRequest(request);
        EXPECT_EQ(action->actionCode(), row.code);
        EXPECT_EQ(action->redirectUrl(), row.redirectUrl);

        std::optional<BlockCache::Entry> entry =
            BlockCache::instance().lookup(Url(row.url), "alice");
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->filter, "Ads");
        EXPECT_EQ(entry->mode.mode, row.code == FilterAction::kBlocked ? BlockMode::kDisconnect
                                                                       : BlockMode::kRedirect);
        EXPECT_EQ(entry->mode.target, row.redirectUrl);
        EXPECT_FALSE(BlockCache::instance().lookup(Url(row.url), "bob"));

        std::string log = dir_.read("crunch.log");
        std::string record = log.substr(log.rfind("time "));
        const std::regex expected(
            "time            = [-0-9: ]+\r\nuser            = alice\r\n"
            "filter          = Ads\r\nthread          = [0-9]+\r\n"
            "resource        = " +
            row.url + "\r\nreferrer        = http://www.site.test/\r\n" + row.logged + "\r\n\r\n");
        EXPECT_TRUE(std::regex_match(record, expected)) << record;

        // The response head passes.
        HttpResponse response;
        std::unique_ptr<HttpAction> forResponse = filter_.createHttpAction(context);
        forResponse->onResponse(response);
        EXPECT_EQ(forResponse->actionCode(), FilterAction::kNone);
    }
}

TEST_F(BlacklistActionTest, OtherUrlsMeetNoActionAndASilentFilterIsStillRemembered) {
    FakeFilterContext other("http://www.site.test/ads.test");
    EXPECT_EQ(filter_.createHttpAction(other), nullptr);

    filter_.readSetting("logging", "false");
    FakeFilterContext context("http://ads.test/x");
    std::unique_ptr<HttpAction> action = filter_.createHttpAction(context);
    ASSERT_NE(action, nullptr);
    HttpRequest request;
    action->onRequest(request);
    EXPECT_EQ(action->actionCode(), FilterAction::kBlocked);
    EXPECT_TRUE(BlockCache::instance().lookup(Url("http://ads.test/x"), ""));
    EXPECT_EQ(dir_.read("crunch.log"), "");
}

}  // namespace
}  // namespace zelk
