#include "filters/shortcut_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filter/block_cache.h"
#include "filter_test_helpers.h"
#include "forms/form_controls.h"
#include "support/filter/fake_filter_context.h"

namespace zelk {
namespace {

using test::FakeFilterContext;

TEST(ShortcutFilter, ReadsKeywordsAndTargetsAndIgnoresTheUrlList) {
    ShortcutFilter filter;
    test::loadSettings(filter,
                       "name = Short\nenabled = true\ninclude = */nothing/\nexclude = *\n"
                       "shortcut = News : news.example.com/today\n"
                       "shortcut = http://old.example.com/x: http://new.example.com/y\n"
                       "shortcut = nocolon\nshortcut = : empty.example\nshortcut = empty:\n"
                       "include_list = x\n");
    filter.readSetting("shortcut_list", "Mail: mail.example.net\r\n\r\nbad line\r\nwiki:w.test");
    EXPECT_EQ(filter.shortcuts(),
              (ShortcutFilter::Shortcuts{{"http://old.example.com/x", "http://new.example.com/y"},
                                         {"mail", "mail.example.net"},
                                         {"news", "news.example.com/today"},
                                         {"wiki", "w.test"}}));
    EXPECT_EQ(test::settingsText(filter),
              "name = Short\r\nenabled = true\r\nlogging = false\r\ntime = \r\nuser = \r\n"
              "include = *\r\n"
              "shortcut = http://old.example.com/x: http://new.example.com/y\r\n"
              "shortcut = mail: mail.example.net\r\nshortcut = news: news.example.com/today\r\n"
              "shortcut = wiki: w.test\r\n");
    EXPECT_EQ(filter.writeEditorForm(),
              filter.Filter::writeEditorForm() +
                  textArea("Shortcuts", "shortcut_list",
                           "http://old.example.com/x: http://new.example.com/y\r\n"
                           "mail: mail.example.net\r\nnews: news.example.com/today\r\n"
                           "wiki: w.test\r\n",
                           0, 60) +
                  "<br>\r\n");
    EXPECT_FALSE(filter.readSetting("action", "x"));
    std::unique_ptr<Filter> copy = filter.clone();
    EXPECT_EQ(copy->typeName(), "Shortcut Filter");
    EXPECT_EQ(test::settingsText(*copy), test::settingsText(filter));
    filter.reset();
    EXPECT_TRUE(filter.shortcuts().empty());
    // Without shortcuts nothing is made for a request.
    FakeFilterContext context("http://news/");
    EXPECT_EQ(filter.createHttpAction(context), nullptr);
}

TEST(ShortcutFilter, RedirectsKeywordHostsAndAddresses) {
    ShortcutFilter filter;
    test::loadSettings(filter,
                       "name = Short\nenabled = true\n"
                       "shortcut = news: news.example.com/today\n"
                       "shortcut = http://old.example.com/x: new.example.com/y\n"
                       "shortcut = http://site.example.org/: https://secure.example.org/\n"
                       "shortcut = http://port.example.org:8080: port.example.org/p\n"
                       "shortcut = http://oldsite/: 127.0.0.1:5/new\n");
    // The first colon after the scheme separates: a keyword cannot hold a port.
    EXPECT_EQ(filter.shortcuts().at("http://port.example.org"), "8080: port.example.org/p");
    struct Row {
        std::string url;
        std::string redirect;  // empty: the request goes on
    };
    const Row rows[] = {
        {"http://news/", "http://news.example.com/today"},
        {"http://NEWS/", "http://news.example.com/today"},
        {"http://news", "http://news.example.com/today"},
        {"http://news/sports", "http://news.example.com/sports"},
        {"http://old.example.com/x", "http://new.example.com/y"},
        {"http://old.example.com/x/y", ""},
        {"http://site.example.org/any/page", "https://secure.example.org/"},
        {"http://www.news.test/", ""},
        {"http://oldsite/", "http://127.0.0.1:5/new"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        BlockCache::instance().clear();
        FakeFilterContext context(row.url);
        std::unique_ptr<HttpAction> action = filter.createHttpAction(context);
        ASSERT_NE(action, nullptr);
        HttpRequest request;
        action->onRequest(request);
        if (row.redirect.empty()) {
            EXPECT_EQ(action->actionCode(), FilterAction::kNone);
        } else {
            EXPECT_EQ(action->actionCode(), FilterAction::kRedirected);
            EXPECT_EQ(action->redirectUrl(), row.redirect);
        }
    }
    BlockCache::instance().clear();
}

}  // namespace
}  // namespace zelk
