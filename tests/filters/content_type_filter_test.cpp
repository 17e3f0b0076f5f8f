#include "filters/content_type_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filter/block_cache.h"
#include "filter/block_target.h"
#include "filter_test_helpers.h"
#include "forms/form_controls.h"
#include "support/filter/fake_filter_context.h"

namespace zelk {
namespace {

using test::FakeFilterContext;

TEST(ContentTypeSet, NormalisesEntriesAndDerivesItsFlags) {
    struct Row {
        std::string entry;
        std::string stored;
    };
    const Row rows[] = {
        {" image/* ", "image"},
        {"image/", "image"},
        {"GIF", "image/gif"},
        {"*", "*/*"},
        {"*anything", "*/*"},
        {"Text/HTML", "text/html"},
        {"htm", "text/html"},
        {"jpg", "image/jpeg"},
        {"flash", "application/x-shockwave-flash"},
        {"js", "text/javascript"},
        {"audio\\*", "audio"},
        {"video\\mp4", "video\\mp4"},
        {"audio", "audio"},
        {"   ", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entry);
        EXPECT_EQ(ContentTypeSet::normalise(row.entry), row.stored);
    }

    ContentTypeSet set;
    set.insert("jpg");
    EXPECT_TRUE(set.jpeg());
    EXPECT_FALSE(set.png() || set.gif() || set.image() || set.all() || set.javascript());
    set.insert("image/*");
    EXPECT_TRUE(set.image() && set.png() && set.gif());
    EXPECT_FALSE(set.javascript());
    set.insert("*");
    EXPECT_TRUE(set.all() && set.javascript());
    EXPECT_EQ(set.editorLines(), "*/*\r\nimage/*\r\nimage/jpeg\r\n");
}

TEST(ContentTypeSet, MatchesWholeTypesOrTheirMajorType) {
    struct Row {
        std::string entries;
        std::string type;
        bool contained;
    };
    const Row rows[] = {
        {"image", "image/png", true},
        {"text/html", "text/html; charset=utf-8", false},
        {"text", "text/html; charset=utf-8", true},
        {"text/html", "TEXT/HTML", true},
        {"*/*", "", true},
        {"text", "", false},
        {"image/gif", "image/png", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entries + " " + row.type);
        ContentTypeSet set;
        set.insertLines(row.entries);
        EXPECT_EQ(set.contains(row.type), row.contained);
    }
}

TEST(ContentTypeFilter, BlocksResponsesOfItsTypes) {
    ContentTypeFilter filter;
    test::loadSettings(filter,
                       "name = Types\nenabled = true\ninclude = *\n"
                       "action = redirect\ncontent_type = image/*\ncontent-type = flash\n");
    struct Row {
        std::string url;
        std::string type;
        int code;
        std::string target;
    };
    const Row rows[] = {
        {"http://site.test/a.png", "image/png", FilterAction::kRedirected, "null.gif"},
        {"http://site.test/a", "image/jpeg", FilterAction::kRedirected, "blocked.html"},
        {"http://site.test/m.swf", "application/x-shockwave-flash", FilterAction::kRedirected,
         "null.swf"},
        {"http://site.test/page", "text/html", FilterAction::kNone, ""},
        {"http://site.test/page", "", FilterAction::kNone, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url + " " + row.type);
        BlockCache::instance().clear();
        FakeFilterContext context(row.url);
        if (!row.type.empty()) context.responseHead.set("Content-Type", row.type);
        std::unique_ptr<HttpAction> action = filter.createHttpAction(context);
        ASSERT_NE(action, nullptr);
        HttpRequest request;
        action->onRequest(request);
        EXPECT_EQ(action->actionCode(), FilterAction::kNone);
        action->onResponse(context.responseHead);
        EXPECT_EQ(action->actionCode(), row.code);
        EXPECT_EQ(action->redirectUrl(), row.target);
    }
    BlockCache::instance().clear();
}

TEST(ContentTypeFilter, SettingsFormAndClone) {
    ContentTypeFilter filter;
    test::loadSettings(filter,
                       "name = Types\nenabled = true\naction = redirect:/x.gif\n"
                       "content_type = image/*\ncontent_type = GIF\n");
    filter.readSetting("content_type_list", "js\r\n\r\n*");
    EXPECT_EQ(test::settingsText(filter),
              "name = Types\r\nenabled = true\r\nlogging = false\r\ntime = \r\nuser = \r\n"
              "action = redirect:/x.gif\r\ncontent_type = */*\r\ncontent_type = image\r\n"
              "content_type = image/gif\r\ncontent_type = text/javascript\r\n");
    EXPECT_EQ(filter.writeEditorForm(),
              filter.Filter::writeEditorForm() +
                  textArea("Content-Type values", "content_type_list",
                           "*/*\r\nimage/*\r\nimage/gif\r\ntext/javascript\r\n", 0, 60) +
                  "<br>\r\n" + filter.blockMode().editorFields("Block mode"));
    std::unique_ptr<Filter> copy = filter.clone();
    EXPECT_EQ(copy->typeName(), "Content Type Filter");
    EXPECT_EQ(test::settingsText(*copy), test::settingsText(filter));
    filter.reset();
    EXPECT_TRUE(filter.contentTypes().empty());
    EXPECT_EQ(filter.blockMode(), BlockMode());
}

// The page as a filter of these types and this block mode rewrites it; "SELF/" in the
// expected text stands for the proxy's own address.
std::string expandSelf(std::string text) {
    for (std::size_t at; (at = text.find("SELF/")) != std::string::npos;)
        text.replace(at, 5, selfUrl("/"));
    return text;
}

TEST(ContentTypeFilter, PagesGetTheReplacementsForImagesAndScriptsOfBlockedTypes) {
    struct Row {
        std::string types;
        std::string action;
        std::string page;
        std::string rewritten;  // empty: the page is unchanged
    };
    const Row rows[] = {
        // Images by the extension of their path, against the flags of the types.
        {"jpg", "disconnect", "<p><img src=\"a.jpg\" alt=x></p>",
         "<p><img src=\"SELF/null.gif\" alt=x></p>"},
        {"jpg", "disconnect", "<img src=b.png>", ""},
        {"jpg", "disconnect", "</img src=a.jpg>", ""},
        {"image/gif", "disconnect", "<img src='/p/a.GIF'/>", "<img src=\"SELF/null.gif\"/>"},
        {"png", "disconnect", "<img src=a.gif><img src=a.png>",
         "<img src=a.gif><img src=\"SELF/null.gif\">"},
        {"text/html", "disconnect", "<img src=a.jpg>", ""},
        // All images, whatever their path says; an img without a source keeps none.
        {"image/*", "disconnect", "<IMG SRC=/counter?id=1>", "<IMG SRC=\"SELF/null.gif\">"},
        {"*", "disconnect", "<img src=x.bmp>", "<img src=\"SELF/null.gif\">"},
        {"image", "disconnect", "<img alt=none>", ""},
        // Redirect mode: the target when an image may take its place.
        {"image", "redirect", "<img src=a.jpg>", "<img src=\"SELF/null.gif\">"},
        {"image", "redirect:/blank.png", "<img src=a.jpg>", "<img src=\"SELF/blank.png\">"},
        {"image", "redirect:http://cdn.test/x.gif", "<img src=a.jpg>",
         "<img src=\"http://cdn.test/x.gif\">"},
        {"image", "redirect:/page.html", "<img src=a.jpg>", "<img src=\"SELF/null.gif\">"},
        // Scripts only in redirect mode to a script, and only JavaScript ones.
        {"js", "redirect:/empty.js", "<script src=\"ad.js\"></script>",
         "<script src=\"SELF/empty.js\"></script>"},
        {"js", "redirect:/empty.JS", "<script language=JavaScript1.2 src=ad.js>x</script>",
         "<script language=JavaScript1.2 src=\"SELF/empty.JS\">x</script>"},
        {"js", "redirect:/empty.js", "<script language=vbscript src=ad.vbs></script>", ""},
        {"js", "redirect:/empty.js", "<script>var a = 1;</script>", ""},
        {"js", "redirect:/empty.txt", "<script src=ad.js></script>", ""},
        {"js", "disconnect", "<script src=ad.js></script>", ""},
        {"image", "redirect:/empty.js", "<script src=ad.js></script>", ""},
        {"js", "redirect:/empty.js", "<img src=a.jpg>", ""},
    };
    test::FakeFilterContext context("http://www.site.test/dir/page.html");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.types + " " + row.action + " " + row.page);
        ContentTypeFilter filter;
        test::loadSettings(filter, "name = Types\nenabled = true\ninclude = *\naction = " +
                                       row.action + "\ncontent_type = " + row.types + "\n");
        EXPECT_EQ(test::rewritePage(filter, context, row.page),
                  row.rewritten.empty() ? row.page : expandSelf(row.rewritten));
    }
}

TEST(ContentTypeFilter, TheListPicksSitesForPagesAndSourcesWithinThem) {
    test::FakeFilterContext context("http://www.site.test:8080/dir/page.html?x=1");
    const std::string page = "<img src=keep.jpg><img src=/dir/keep.jpg><img src=pic.jpg>";
    ContentTypeFilter filter;
    // Asked about the page's site alone: a template with a path never matches there.
    for (const char* include : {"other.test", "site.test/dir/*"}) {
        SCOPED_TRACE(include);
        test::loadSettings(filter, std::string("enabled = true\ncontent_type = image\ninclude = ") +
                                       include + "\n");
        EXPECT_EQ(test::rewritePage(filter, context, page), "no stage");
    }
    // The sources are resolved against the page before the list is asked about them.
    test::loadSettings(filter,
                       "enabled = true\ncontent_type = image\ninclude = site.test\n"
                       "exclude = */dir/keep.jpg\n");
    EXPECT_EQ(test::rewritePage(filter, context, page),
              expandSelf("<img src=keep.jpg><img src=/dir/keep.jpg><img src=\"SELF/null.gif\">"));
}

}  // namespace
}  // namespace zelk
