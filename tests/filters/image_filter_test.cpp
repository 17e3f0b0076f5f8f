// The Image Filter: its settings and editor form, its size rules, and its three levels:
// the HTML stage on pages, the HTTP kind on directly requested images and the raw kind on
// image responses.

#include "filters/image_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "filter/block_cache.h"
#include "filter_test_helpers.h"
#include "forms/form_controls.h"
#include "html/html_token.h"
#include "html/html_tokenizer.h"
#include "pipeline/html_pipeline.h"
#include "pipeline/rewritten_page.h"
#include "proxy/proxy_settings.h"
#include "runtime/action_log.h"
#include "runtime/string_stream.h"
#include "support/filter/fake_filter_context.h"
#include "support/runtime/temp_directory.h"
#include "test_images.h"

namespace zelk {
namespace {

using test::FakeFilterContext;

const std::string kNull = "http://proxy.test:8080/null.gif";
const std::string kNullFlash = "http://proxy.test:8080/null.swf";
const std::string kLink = "<img src=\"http://proxy.test:8080/link.gif\" border=0>";
const std::string kPage = "http://www.example.com/news/page.html";

std::string emptied(const std::string& attributes = "") {
    return "<img src=\"" + kNull + "\"" + attributes + " width=\"1\" height=\"1\" border=\"0\">";
}

TEST(ImageFilter, NewAndResetFiltersDifferAsTheirDefaultsSay) {
    ImageFilter fresh;
    const ImageFilter::Settings& settings = fresh.settings();
    EXPECT_EQ(settings.size.mode, ImageSizeRule::kAny);
    EXPECT_EQ(settings.size.minWidth, 1);
    EXPECT_EQ(settings.size.minHeight, 1);
    EXPECT_TRUE(settings.keepSameDomain);
    EXPECT_FALSE(settings.keepMaps);
    EXPECT_FALSE(settings.replace);
    EXPECT_TRUE(settings.images.matches(Url("http://any.test/x.gif")));

    fresh.reset();
    EXPECT_EQ(fresh.settings().size.minWidth, 0);
    EXPECT_EQ(fresh.settings().size.minHeight, 0);
    EXPECT_FALSE(fresh.settings().keepSameDomain);
    EXPECT_FALSE(fresh.settings().images.matches(Url("http://any.test/x.gif")));
}

TEST(ImageFilter, SettingsReadAsWrittenAndWriteBackInTheirOrder) {
    ImageFilter filter;
    test::loadSettings(filter,
                       "name = Img\nsize_match = EXACT\nmin_size = at least 468 by 60\n"
                       "min_ratio = 1.50\nkeep_maps = yes\nkeep_same_domain = true\n"
                       "size = 468x60\nsize = none\naction = Replace: http://r.test/x.gif\n"
                       "src_include = ads.test, banners.test\nsrc_exclude = ads.test/keep\n");
    EXPECT_TRUE(filter.readSetting("size_list", "120 x 600\r\n\r\n  728*90 \nbogus\r300X250"));
    const std::string written =
        "name = Img\r\nenabled = false\r\nlogging = false\r\ntime = \r\nuser = \r\n"
        "size_match = exact\r\nmin_size = 468x60\r\nmin_ratio = 1.5\r\nkeep_maps = true\r\n"
        "keep_same_domain = true\r\nsize = 468x60\r\nsize = 120x600\r\nsize = 728x90\r\n"
        "size = 300x250\r\naction = replace:http://r.test/x.gif\r\n"
        "src_include = ads.test\r\nsrc_include = banners.test\r\nsrc_exclude = ads.test/keep\r\n";
    EXPECT_EQ(test::settingsText(filter), written);

    // What is written reads back the same, also through a clone.
    ImageFilter again;
    test::loadSettings(again, written);
    EXPECT_EQ(test::settingsText(again), written);
    std::unique_ptr<Filter> copy = again.clone();
    EXPECT_EQ(copy->typeName(), "Image Filter");
    EXPECT_EQ(test::settingsText(*copy), written);

    struct Row {
        std::string lines;
        std::string size;    // the size settings as written
        std::string action;  // the action as written
    };
    const Row rows[] = {
        {"", "size_match = any\r\nmin_size = 0x0\r\nmin_ratio = 0", "delete"},
        {"size_match = Min\nmin_width = 100\nmin_height = 50\nmin_ratio = 3",
         "size_match = min\r\nmin_size = 100x50\r\nmin_ratio = 3", "delete"},
        {"size_match = large\nmin_width = wide\nmin_ratio = ratio\naction = redirect",
         "size_match = any\r\nmin_size = 0x0\r\nmin_ratio = 0", "replace"},
        {"min_ratio = 0.3333333\naction = substitute",
         "size_match = any\r\nmin_size = 0x0\r\n"
         "min_ratio = 0.333333",
         "replace"},
        {"min_size = 12\naction = Del: x.gif",
         "size_match = any\r\nmin_size = 12x0\r\nmin_ratio = 0", "delete"},
        {"action = disconnect:x.gif", "size_match = any\r\nmin_size = 0x0\r\nmin_ratio = 0",
         "delete"},
        // The editor form sends the mode and then the target on its own.
        {"action = redirect\nredirect_to = /own.gif",
         "size_match = any\r\nmin_size = 0x0\r\nmin_ratio = 0", "replace:/own.gif"},
        {"redirect_to = /own.gif\naction = repl",
         "size_match = any\r\nmin_size = 0x0\r\nmin_ratio = 0", "replace"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lines);
        ImageFilter one;
        test::loadSettings(one, row.lines);
        std::string text = test::settingsText(one);
        EXPECT_NE(text.find(row.size +
                            "\r\nkeep_maps = false\r\nkeep_same_domain = false\r\n"
                            "action = " +
                            row.action + "\r\n"),
                  std::string::npos)
            << text;
    }
}

TEST(ImageFilter, TheEditorFormShowsEverySettingInItsControl) {
    ImageFilter filter;
    test::loadSettings(filter,
                       "name = Img\nsize_match = min\nmin_size = 100x50\nmin_ratio = 2.5\n"
                       "size = 468x60\nsize = 120x600\nkeep_maps = true\n"
                       "action = replace:http://r.test/x.gif\nsrc_include = ads.test\n"
                       "src_exclude = ads.test/keep\n");
    std::string expected =
        filter.Filter::writeEditorForm() +
        textArea("Image/link URL include", "src_include_list", "ads.test\r\n", 0, 60) +
        textArea("Image/link URL exclude", "src_exclude_list", "ads.test/keep\r\n", 0, 60) +
        "<br>\r\n"
        "Size match mode:<br>\r\n<table border=0 cellspacing=0 cellpadding=0>\r\n<tr><td>" +
        radioInput("Any", "size_match", "any", false) + "</td><td>&nbsp;</td></tr>\r\n<tr><td>" +
        radioInput("Min. size & ratio:", "size_match", "min", true) + "</td><td>&nbsp;</td><td>" +
        textInput("", "min_width", "100", 4) + " x " + textInput("", "min_height", "50", 4) +
        "&nbsp;&nbsp;" + textInput("W/H", "min_ratio", "2.5", 6) +
        "</td></tr>\r\n<tr valign=\"top\"><td>" +
        radioInput("Exact, one of:", "size_match", "exact", false) + "</td><td>&nbsp;</td><td>" +
        textArea("", "size_list", "468x60\r\n120x600\r\n", 0, 9) + "</td></tr>\r\n</table>\r\n" +
        checkboxInput("Keep images from the same domain", "keep_same_domain", "true", false) +
        "<br>\r\n" + checkboxInput("Keep image maps", "keep_maps", "true", true) + "<br>\r\n" +
        "<br>\r\nImage block mode:<br>\r\n" + radioInput("Delete", "action", "delete", false) +
        "<br>\r\n" + radioInput("Replace with", "action", "redirect", true) +
        textInput("", "redirect_to", "http://r.test/x.gif", 40) + "<br>\r\n";
    EXPECT_EQ(filter.writeEditorForm(), expected);
}

// What a browser sends for the form: the text fields, the checked boxes and buttons, and
// the text areas (without the line break that follows their start tag), in page order.
std::vector<std::pair<std::string, std::string>> submittedFields(const std::string& form) {
    auto unescape = [](std::string text) {
        for (auto [entity, plain] : {std::pair{"&quot;", "\""},
                                     {"&apos;", "'"},
                                     {"&lt;", "<"},
                                     {"&gt;", ">"},
                                     {"&amp;", "&"}}) {
            for (std::size_t at; (at = text.find(entity)) != std::string::npos;)
                text.replace(at, std::string(entity).size(), plain);
        }
        return text;
    };
    std::vector<std::pair<std::string, std::string>> fields;
    StringStream body(form);
    HtmlTokenizer tokenizer(body);
    HtmlTokenPtr token;
    bool inArea = false;
    while (tokenizer.nextToken(token)) {
        if (token->kind() == HtmlToken::kText && inArea) {
            std::string text = static_cast<const HtmlText&>(*token).text();
            if (text.starts_with("\r\n")) text.erase(0, 2);
            fields.back().second += unescape(text);
        }
        if (token->kind() != HtmlToken::kTag) continue;
        const auto& tag = static_cast<const HtmlTag&>(*token);
        if (tag.name() == "textarea") {
            inArea = tag.isStartTag();
            if (inArea) fields.emplace_back(tag.attribute("name"), "");
        } else if (tag.name() == "input") {
            const std::string& type = tag.attribute("type");
            if ((type == "checkbox" || type == "radio") && !tag.hasAttribute("checked")) continue;
            fields.emplace_back(tag.attribute("name"), unescape(tag.attribute("value")));
        }
    }
    return fields;
}

TEST(ImageFilter, TheSubmittedEditorFormGivesBackTheSameSettings) {
    const char* records[] = {
        "name = Img\nenabled = true\nlogging = true\ninclude = *\nsize_match = min\n"
        "min_size = 100x50\nmin_ratio = 2.5\nsize = 468x60\nsize = 120x600\nkeep_maps = true\n"
        "action = replace:http://r.test/x.gif?a=1&b=\"2\"\nsrc_include = ads.test\n"
        "src_exclude = ads.test/keep\n",
        "name = Other\nsize_match = exact\nkeep_same_domain = true\naction = delete\n",
    };
    for (const char* record : records) {
        SCOPED_TRACE(record);
        ImageFilter filter;
        test::loadSettings(filter, record);
        ImageFilter submitted;
        submitted.reset();
        submitted.readSetting("name", filter.name());  // the editor's rename goes elsewhere
        for (const auto& [name, value] : submittedFields(filter.writeEditorForm()))
            submitted.readSetting(name, value);
        EXPECT_EQ(test::settingsText(submitted), test::settingsText(filter));
    }
}

TEST(ImageSizeRule, SizesPassByModeMinimumAndRatioOrExactList) {
    ImageSizeRule minimum;
    minimum.mode = ImageSizeRule::kMinimum;
    minimum.minWidth = 100;
    minimum.minHeight = 50;
    minimum.minRatio = 3;
    ImageSizeRule exact;
    exact.mode = ImageSizeRule::kExact;
    exact.sizes = {{468, 60}, {120, 600}};
    ImageSizeRule any;
    struct Row {
        const char* name;
        const ImageSizeRule& rule;
        ImageSize size;
        bool passes;
    };
    const Row rows[] = {
        {"ratio 3", minimum, {300, 100}, true},
        {"ratio 2", minimum, {200, 100}, false},
        {"too narrow", minimum, {99, 10}, false},
        {"too low", minimum, {3000, 49}, false},
        {"no height", minimum, {300, 0}, false},
        {"listed", exact, {468, 60}, true},
        {"listed turned", exact, {60, 468}, false},
        {"second listed", exact, {120, 600}, true},
        {"any", any, {0, 0}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.rule.passes(row.size), row.passes);
    }
    // Just under the ratio still passes: the ratio is compared with a small tolerance.
    minimum.minRatio = 1.0 / 3;
    EXPECT_TRUE(minimum.passes({100, 300}));

    EXPECT_FALSE(any.needsSize());
    EXPECT_TRUE(exact.needsSize());
    EXPECT_TRUE(minimum.needsSize());
    ImageSizeRule low;
    low.mode = ImageSizeRule::kMinimum;
    low.minRatio = 2;  // a ratio alone needs no size: without one the image is judged as 0
    EXPECT_FALSE(low.needsSize());
    low.minHeight = 2;
    EXPECT_TRUE(low.needsSize());
}

TEST(ImageSizeRule, SizesAreFoundInUrlsAndSizeTexts) {
    struct Row {
        const char* url;
        std::optional<ImageSize> size;
    };
    const Row rows[] = {
        {"http://ads.test/show?size=468x60&width=1&height=2", ImageSize{468, 60}},
        {"http://ads.test/show?size=120X600", ImageSize{120, 600}},
        {"http://ads.test/show?size=big&width=300&height=250", ImageSize{300, 250}},
        {"http://ads.test/show?width=300", std::nullopt},
        {"http://ads.test/img?w=728&h=90", ImageSize{728, 90}},
        {"http://ads.test/banner_468x60.gif", ImageSize{468, 60}},
        {"http://ads.test/a1x/b2X3/c", ImageSize{2, 3}},
        {"http://ads.test/huge_5000x60.gif", std::nullopt},
        {"http://ads.test/zero_0x60.gif", std::nullopt},
        {"http://ads.test/x_99999999999999999999x1", std::nullopt},
        {"http://ads.test/banner.gif", std::nullopt},
        {"x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(sizeInUrl(row.url), row.size);
    }

    struct TextRow {
        const char* text;
        std::optional<ImageSize> size;
    };
    const TextRow texts[] = {
        {"468x60", ImageSize{468, 60}},
        {" 468 X 60 ", ImageSize{468, 60}},
        {"w468-h60", ImageSize{468, 60}},
        {"468", ImageSize{468, 0}},
        {"no digits", std::nullopt},
        {"", std::nullopt},
        {"9999999999x1", ImageSize{1000000000, 1}},
        {"4444444444 x 99999999999999999999", ImageSize{1000000000, 1000000000}},
    };
    for (const TextRow& row : texts) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parseSizeText(row.text), row.size);
    }
}

class ImageFilterStage : public ::testing::Test {
protected:
    ImageFilterStage() {
        AddressSettings addresses;
        addresses.selfAddress = "proxy.test:8080";
        proxySettings().publishAddresses(addresses);
        ImageMapPages::instance().clear();
        EXPECT_TRUE(ActionLog::instance().open(dir_.path("crunch.log")));
    }
    ~ImageFilterStage() override {
        ActionLog::instance().close();
        ImageMapPages::instance().clear();
    }

    // A filter of the common lines plus extra, which override them.
    static ImageFilter filterOf(const std::string& extra) {
        ImageFilter filter;
        test::loadSettings(filter,
                           "name = Img\nenabled = true\nlogging = true\ninclude = *\n"
                           "src_include = ads.test\n" +
                               extra);
        return filter;
    }

    std::string rewrite(const ImageFilter& filter, const std::string& page) {
        FakeFilterContext context(kPage);
        return test::rewritePage(filter, context, page);
    }

    std::string log() {
        ActionLog::instance().close();
        return dir_.read("crunch.log");
    }

    test::TempDirectory dir_;
};

struct PageRow {
    const char* name;
    std::string settings;
    std::string page;
    std::string rewritten;
};

class ImageFilterPages : public ImageFilterStage {
protected:
    void check(const std::vector<PageRow>& rows) {
        for (const PageRow& row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(rewrite(filterOf(row.settings), row.page), row.rewritten);
        }
    }
};

TEST_F(ImageFilterPages, ImagesAreEmptiedBySourceDomainAndSize) {
    const std::string replace = "action = replace:http://r.test/r.gif\n";
    check({
        {"listed source", "", "<p><img src=\"http://ads.test/b.gif\" alt=x></p>",
         "<p>" + emptied(" alt=x") + "</p>"},
        {"unlisted source", "", "<img src=\"http://cdn.test/b.gif\">",
         "<img src=\"http://cdn.test/b.gif\">"},
        {"no source", "src_include = *\n", "<img alt=x><img src=\"\"><img src>",
         "<img alt=x><img src=\"\"><img src>"},
        // The defaults of a new filter: every image of another domain, none of the page's.
        {"same domain kept", "src_include = *\nkeep_same_domain = true\n",
         "<img src=\"/logo.gif\"><img src=\"http://img.example.com/a.gif\">"
         "<img src=\"http://ads.test/x.gif\">",
         "<img src=\"/logo.gif\"><img src=\"http://img.example.com/a.gif\">" + emptied()},
        {"same domain not kept", "src_include = *\n", "<img src=\"logo.gif\">", emptied()},
        {"on the proxy itself", "src_include = *\n", "<img src=\"http://127.0.0.1:8080/zelk.jpg\">",
         "<img src=\"http://127.0.0.1:8080/zelk.jpg\">"},
        {"exact size listed", "size_match = exact\nsize = 468x60\n",
         "<img src=\"http://ads.test/b.gif\" width=468 height=60>"
         "<img src=\"http://ads.test/c.gif\" width=120 height=600>",
         "<img src=\"" + kNull + "\" width=\"1\" height=\"1\" border=\"0\">" +
             "<img src=\"http://ads.test/c.gif\" width=120 height=600>"},
        {"exact size not listed", "size_match = exact\nsize = 120x600\n",
         "<img src=\"http://ads.test/b.gif\" width=468 height=60>",
         "<img src=\"http://ads.test/b.gif\" width=468 height=60>"},
        {"size from the source", "size_match = exact\nsize = 468x60\n",
         "<img src=\"http://ads.test/banner_468x60.gif\"><img src=\"http://ads.test/b.gif\">",
         emptied() + "<img src=\"http://ads.test/b.gif\">"},
        {"attribute size wins", "size_match = exact\nsize = 468x60\n",
         "<img src=\"http://ads.test/banner_468x60.gif\" width=468>",
         "<img src=\"http://ads.test/banner_468x60.gif\" width=468>"},
        {"minimum and ratio", "size_match = min\nmin_size = 100x50\nmin_ratio = 3\n",
         "<img src=\"http://ads.test/a.gif\" width=300 height=100>"
         "<img src=\"http://ads.test/b.gif\" width=200 height=100>",
         "<img src=\"" + kNull + "\" width=\"1\" height=\"1\" border=\"0\">" +
             "<img src=\"http://ads.test/b.gif\" width=200 height=100>"},
        {"replaced", replace, "<img src=\"http://ads.test/b.gif\" width=5>",
         "<img src=\"http://r.test/r.gif\" width=5>"},
        {"replacement of another kind", "action = replace:/page.html\n",
         "<img src='http://ads.test/b.gif'>", "<img src=\"" + kNull + "\">"},
        {"image map kept", "keep_maps = true\n",
         "<img src=\"http://ads.test/m.gif\" usemap=\"#m\"><img src=\"http://ads.test/i.gif\" "
         "ismap>",
         "<img src=\"http://ads.test/m.gif\" usemap=\"#m\"><img src=\"http://ads.test/i.gif\" "
         "ismap>"},
        {"image map not kept", "", "<img src=\"http://ads.test/m.gif\" usemap=\"#m\">",
         emptied(" usemap=\"#m\"")},
    });

    // A new filter, as the editor creates it: every image of another domain goes.
    EXPECT_EQ(rewrite(ImageFilter(),
                      "<img src=\"http://cdn.test/a.jpg\"><img src=\"/b.jpg\">"
                      "<img src=\"http://static.example.com/c.jpg\">"),
              emptied() + "<img src=\"/b.jpg\"><img src=\"http://static.example.com/c.jpg\">");
}

TEST_F(ImageFilterPages, ImagesInLinksStayClickableAndLinksSelectTheirImages) {
    check({
        {"image in a link", "",
         "<a href=\"http://ads.test/click\"><img src=\"http://ads.test/b.gif\" width=468 "
         "height=60></a>",
         "<a href=\"http://ads.test/click\"><img src=\"" + kNull +
             "\" width=\"1\" height=\"1\" border=\"0\">" + kLink + "</a>"},
        {"web bug in a link", "",
         "<a href=\"http://ads.test/c\"><img src=\"http://ads.test/bug.gif\" width=1 height=1></a>",
         "<a href=\"http://ads.test/c\"><img src=\"" + kNull +
             "\" width=\"1\" height=\"1\" border=\"0\"></a>"},
        {"the link selects", "", "<a href=\"http://ads.test/click\"><img src=\"/pic.gif\"></a>",
         "<a href=\"http://ads.test/click\">" + emptied() + kLink + "</a>"},
        {"a foreign link makes a page image foreign", "src_include = *\nkeep_same_domain = true\n",
         "<a href=\"http://ads.test/c\"><img src=\"/pic.gif\"></a>"
         "<a href=\"/local\"><img src=\"/pic.gif\"></a>",
         "<a href=\"http://ads.test/c\">" + emptied() + kLink +
             "</a><a href=\"/local\"><img src=\"/pic.gif\"></a>"},
        {"after the link", "", "<a href=\"http://ads.test/c\">x</a><img src=\"/pic.gif\">",
         "<a href=\"http://ads.test/c\">x</a><img src=\"/pic.gif\">"},
        {"a link without a target", "",
         "<a name=top><img src=\"http://ads.test/b.gif\"></a><a href=\"\">"
         "<img src=\"http://ads.test/b.gif\"></a>",
         "<a name=top>" + emptied() + "</a><a href=\"\">" + emptied() + "</a>"},
        {"replaced in a link", "action = replace:http://r.test/r.gif\n",
         "<a href=\"http://ads.test/c\"><img src=\"http://ads.test/b.gif\"></a>",
         "<a href=\"http://ads.test/c\"><img src=\"http://r.test/r.gif\"></a>"},
    });
}

TEST_F(ImageFilterPages, FramesAndFlashObjectsAreReplacedWhole) {
    const std::string replace = "action = replace:http://r.test/r.gif\n";
    const std::string flash =
        "<object classid=\"clsid:d27cdb6e-ae6d-11cf-96b8-444553540000\" width=468 height=60>"
        "<param name=Movie value=\"http://ads.test/m.swf\"><param name=quality value=high>"
        "<embed src=\"http://ads.test/m.swf\" width=468 height=60></embed></object>";
    const std::string typed =
        "<object type=\"application/x-shockwave-flash\" data=\"http://ads.test/m.swf\">"
        "<p>fallback</p></object>";
    const std::string nested =
        "<object classid=\"clsid:D27CDB6E\"><object type=\"application/x-Shockwave-flash\">"
        "<param name=movie value=\"http://ads.test/m.swf\"></object></object>";
    const std::string foreign =
        "<object classid=\"clsid:D27CDB6E\"><param name=movie value=\"http://cdn.test/m.swf\">"
        "</object>";
    const std::string embedSized =
        "<object classid=\"clsid:D27CDB6E\"><embed src=\"http://ads.test/m.swf\" width=468 "
        "height=60></object>";
    check({
        {"frame deleted", "", "<iframe src=\"http://ads.test/f.html\" width=468>no frames</iframe>",
         "no frames</iframe>"},
        {"frame replaced", replace, "<iframe src=\"http://ads.test/f.html\"></iframe>",
         "<img src=\"http://r.test/r.gif\"></iframe>"},
        {"frame kept", "", "<iframe src=\"http://cdn.test/f.html\"></iframe>",
         "<iframe src=\"http://cdn.test/f.html\"></iframe>"},
        {"flash deleted", "", flash + "<p>after</p>", "<p>after</p>"},
        {"flash replaced", replace, "<p>" + flash + "</p>",
         "<p><img src=\"http://r.test/r.gif\"></p>"},
        {"flash by type and data", "", typed + "x", "x"},
        {"nested objects", "", nested + "<p>after</p>", "<p>after</p>"},
        {"movie not listed", "", foreign + "x", foreign + "x"},
        {"flash in a link", "", "<a href=\"/x\">" + flash + "</a>",
         "<a href=\"/x\">" + kLink + "</a>"},
        // A link left open inside an object goes on after it.
        {"a link opened inside a kept object", "",
         "<object classid=D27CDB6E><a href=\"http://ads.test/c\">x</object><img src=\"/pic.gif\">",
         "<object classid=D27CDB6E><a href=\"http://ads.test/c\">x</object>" + emptied() + kLink},
        {"size from the embed", "size_match = exact\nsize = 468x60\n", embedSized, ""},
        {"size not listed", "size_match = exact\nsize = 120x600\n", embedSized, embedSized},
        {"not flash", "src_include = *\n", "<object data=\"http://ads.test/v.mov\"></object>",
         "<object data=\"http://ads.test/v.mov\"></object>"},
        {"flash map kept", "keep_maps = true\n",
         "<object type=\"application/x-shockwave-flash\" data=\"http://ads.test/m.swf\" "
         "usemap=\"#m\"></object>",
         "<object type=\"application/x-shockwave-flash\" data=\"http://ads.test/m.swf\" "
         "usemap=\"#m\"></object>"},
        // An object that never ends is handed on as it came.
        {"unended object", "",
         "<object type=\"application/x-shockwave-flash\" "
         "data=\"http://ads.test/m.swf\"><p>rest of the page",
         "<object type=\"application/x-shockwave-flash\" data=\"http://ads.test/m.swf\">"
         "<p>rest of the page"},
    });
}

TEST_F(ImageFilterPages, ScriptsThatPlaceAdvertisementsAreEmptiedOrRemoved) {
    std::string longScript = "<script>DisplayAds();" + std::string(2000, ' ') + "</script>";
    check({
        {"reference in a string", "",
         "<script>document.write('<img src=\"http://ads.test/a.gif\">');</script>",
         "<script></script>"},
        {"unlisted reference", "",
         "<script>var u = 'http://cdn.test/x.js'; // advertisement</script>",
         "<script>var u = 'http://cdn.test/x.js'; // advertisement</script>"},
        {"written image", "src_include = *\n",
         "<script>document.write(\"<img src='/ads/x.gif'>\");</script>", "<script></script>"},
        {"page's own written image", "src_include = *\nkeep_same_domain = true\n",
         "<script>document.write(\"<img src='/ads/x.gif'>\");</script>",
         "<script>document.write(\"<img src='/ads/x.gif'>\");</script>"},
        {"DisplayAds", "", "<script>DisplayAds(1);</script>", "<script></script>"},
        {"advertisement", "", "<script>\n// ADVERTISEMENT\nshow();</script>", "<script></script>"},
        {"displayads in lower case", "", "<script>displayads()</script>",
         "<script>displayads()</script>"},
        {"long script", "", longScript, longScript},
        {"outside a script", "", "<p>advertisement</p>", "<p>advertisement</p>"},
        {"not when replacing", "action = replace:x.gif\n", "<script>DisplayAds()</script>",
         "<script>DisplayAds()</script>"},
        {"not when keeping maps", "keep_maps = true\n", "<script>DisplayAds()</script>",
         "<script>DisplayAds()</script>"},
        {"not when a size is needed", "size_match = exact\nsize = 1x1\n",
         "<script>DisplayAds()</script>", "<script>DisplayAds()</script>"},
        {"listed source", "", "<script src=\"http://ads.test/ad.js\">var x;</script><p>x</p>",
         "<p>x</p>"},
        {"listed source, self-closing", "", "<script src=\"http://ads.test/ad.js\"/><p>x</p>",
         "<p>x</p>"},
        {"unlisted source", "", "<script src=\"/site.js\">DisplayAds()</script>",
         "<script src=\"/site.js\"></script>"},
        {"source of the size", "size_match = exact\nsize = 468x60\n",
         "<script src=\"http://ads.test/ad.js?size=468x60\"></script>"
         "<script src=\"http://ads.test/ad.js\"></script>",
         "<script src=\"http://ads.test/ad.js\"></script>"},
    });
}

TEST_F(ImageFilterStage, EveryChangeIsRecordedAndMapPagesAreRemembered) {
    rewrite(filterOf(""),
            "<map name=m></map><img src=\"http://ads.test/b.gif\"><iframe "
            "src=\"http://ads.test/f\"></iframe><script>DisplayAds()</script>"
            "<script>x='http://ads.test/a.gif'</script><script src=\"http://ads.test/s.js\">"
            "</script><object type=\"application/x-shockwave-flash\" "
            "data=\"http://ads.test/m.swf\"></object>");
    EXPECT_TRUE(ImageMapPages::instance().contains(kPage));
    EXPECT_FALSE(ImageMapPages::instance().contains("http://www.example.com/other.html"));
    // Any element that uses a map marks its page; other elements do not.
    struct MapRow {
        const char* page;
        bool marks;
    };
    const MapRow maps[] = {
        {"<map name=m>", true},
        {"</map>", true},
        {"<img src=\"/a.gif\" usemap=\"#m\">", true},
        {"<iframe src=\"/f.html\" ismap></iframe>", true},
        {"<object data=\"/v.mov\" usemap=\"#m\"></object>", true},
        {"<object type=\"application/x-shockwave-flash\" usemap=\"#m\"><p>unended", true},
        {"<object data=\"/v.mov\" ismap></object><img src=\"/a.gif\"><a href=\"#map\">x</a>",
         false},
    };
    for (const MapRow& row : maps) {
        SCOPED_TRACE(row.page);
        ImageMapPages::instance().clear();
        rewrite(filterOf(""), row.page);
        EXPECT_EQ(ImageMapPages::instance().contains(kPage), row.marks);
    }

    rewrite(filterOf("action = replace:http://r.test/r.gif\n"),
            "<iframe src=\"http://ads.test/f\"></iframe><object classid=D27CDB6E "
            "data=\"http://ads.test/m.swf\"></object>");
    // Not logging: no record.
    rewrite(filterOf("logging = false\n"), "<img src=\"http://ads.test/quiet.gif\">");

    std::string records = log();
    for (std::string field : {
             test::recordField("filter", "Img"),
             test::recordField("resource", kPage) +
                 test::recordField("changed", "<img src=\"http://ads.test/b.gif\">") +
                 test::recordField("to", emptied()),
             test::recordField("deleted", "<iframe src=\"http://ads.test/f\">"),
             test::recordField("deleted", "advertisement script"),
             test::recordField("deleted", "script referencing http://ads.test/a.gif"),
             test::recordField("deleted", "<script src=\"http://ads.test/s.js\">"),
             test::recordField("deleted",
                               "<object type=\"application/x-shockwave-flash\" "
                               "data=\"http://ads.test/m.swf\">"),
             test::recordField("changed", "<iframe src=\"http://ads.test/f\">") +
                 test::recordField("to", "<img src=\"http://r.test/r.gif\">"),
             test::recordField("changed",
                               "<object classid=D27CDB6E data=\"http://ads.test/m.swf\">") +
                 test::recordField("to", "<img src=\"http://r.test/r.gif\">"),
         }) {
        EXPECT_NE(records.find(field), std::string::npos) << field << "\n" << records;
    }
    EXPECT_EQ(records.find("quiet.gif"), std::string::npos) << records;

    // A page URL outside the filter's list gets no stage.
    EXPECT_EQ(rewrite(filterOf("include_list = other.test\n"), "<img>"), "no stage");
}

TEST(ImageMapPages, TheOldestPagesAreForgottenBeyondTheLimit) {
    ImageMapPages& pages = ImageMapPages::instance();
    pages.clear();
    for (std::size_t k = 0; k <= ImageMapPages::kMaxPages; ++k)
        pages.add("http://h.test/" + std::to_string(k));
    pages.add("http://h.test/5");  // already known: not added again
    EXPECT_FALSE(pages.contains("http://h.test/0"));
    EXPECT_TRUE(pages.contains("http://h.test/1"));
    EXPECT_TRUE(pages.contains("http://h.test/" + std::to_string(ImageMapPages::kMaxPages)));
    pages.clear();
    EXPECT_FALSE(pages.contains("http://h.test/1"));
}

// The HTTP and raw kinds, with their redirects.
class ImageFilterRequests : public ImageFilterStage {
protected:
    ImageFilterRequests() { BlockCache::instance().clear(); }
    ~ImageFilterRequests() override { BlockCache::instance().clear(); }

    // Where the HTTP kind sends the request; empty when it does not take part.
    static std::string requested(const ImageFilter& filter, const std::string& url,
                                 const std::string& referrer) {
        FakeFilterContext context(url);
        context.referrer = Url(referrer);
        std::unique_ptr<HttpAction> action = filter.createHttpAction(context);
        if (!action) return {};
        HttpRequest request;
        action->onRequest(request);
        EXPECT_EQ(action->actionCode(), FilterAction::kRedirected);
        return action->redirectUrl();
    }

    // Where the raw kind sends the response ("passed" when it lets the body through
    // unchanged, "none" when it does not take part).
    static std::string responded(const ImageFilter& filter, const std::string& type,
                                 const std::string& body,
                                 const std::string& referrer = "http://www.example.com/page") {
        FakeFilterContext context("http://ads.test/image");
        context.referrer = Url(referrer);
        if (!type.empty()) context.responseHead.set("Content-Type", type);
        std::unique_ptr<RawFilter> raw = filter.createRawFilter(context);
        if (!raw) return "none";
        StringStream source(body);
        raw->setSource(source);
        std::string got;
        EXPECT_TRUE(readAll(*raw, got));
        if (raw->actionCode() == FilterAction::kRedirected) return raw->redirectUrl();
        EXPECT_EQ(got, body);
        return "passed";
    }
};

TEST_F(ImageFilterRequests, DirectImageRequestsAreRedirectedWhenNoSizeIsNeeded) {
    const std::string page = "http://www.example.com/page.html";
    struct Row {
        const char* name;
        std::string settings;
        std::string url;
        std::string referrer;
        std::string target;
    };
    const Row rows[] = {
        {"gif", "", "http://ads.test/b.gif", page, kNull},
        {"jpg in capitals", "", "http://ads.test/B.JPG", page, kNull},
        {"bmp with a query", "", "http://ads.test/b.bmp?x=1", page, kNull},
        {"flash", "", "http://ads.test/m.swf", page, kNullFlash},
        {"png", "", "http://ads.test/b.png", page, ""},
        {"page", "", "http://ads.test/b.html", page, ""},
        {"unlisted image", "", "http://cdn.test/b.gif", page, ""},
        {"referrer outside the list", "include_list = news.test\n", "http://ads.test/b.gif", page,
         ""},
        {"referrer in the list", "include_list = example.com\n", "http://ads.test/b.gif", page,
         kNull},
        {"size needed", "size_match = exact\nsize = 468x60\n", "http://ads.test/b.gif", page, ""},
        {"minimum of one pixel", "size_match = min\nmin_size = 1x1\n", "http://ads.test/b.gif",
         page, kNull},
        {"same domain kept", "src_include = *\nkeep_same_domain = true\n",
         "http://img.example.com/b.gif", page, ""},
        {"same domain not kept", "src_include = *\n", "http://img.example.com/b.gif", page, kNull},
        {"replacement", "action = replace:http://r.test/r.gif\n", "http://ads.test/m.swf", page,
         "http://r.test/r.gif"},
        {"own replacement", "action = replace:/own.gif\n", "http://ads.test/b.gif", page,
         "http://proxy.test:8080/own.gif"},
        {"replacement no image", "action = replace:/own.html\n", "http://ads.test/b.gif", page,
         kNull},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(requested(filterOf(row.settings), row.url, row.referrer), row.target);
    }

    // A page with an image map protects the images it requests while maps are kept.
    ImageFilter keeping = filterOf("keep_maps = true\n");
    rewrite(keeping, "<img src=\"http://ads.test/m.gif\" usemap=\"#m\">");
    EXPECT_EQ(requested(keeping, "http://ads.test/m.gif", kPage), "");
    EXPECT_EQ(requested(keeping, "http://ads.test/m.gif", page), kNull);
    EXPECT_EQ(requested(filterOf(""), "http://ads.test/m.gif", kPage), kNull);

    std::string records = log();
    EXPECT_NE(records.find(test::recordField("redirected", kNull)), std::string::npos) << records;
}

TEST_F(ImageFilterRequests, ImageResponsesAreJudgedByTheSizeInTheirFirstBytes) {
    using test::flashMovie;
    using test::gifImage;
    using test::jpegImage;
    using test::pngImage;
    const std::string exact = "size_match = exact\nsize = 468x60\n";
    struct Row {
        const char* name;
        std::string settings;
        std::string type;
        std::string body;
        std::string result;
    };
    const Row rows[] = {
        {"gif listed", exact, "image/gif", gifImage(468, 60, 1, false), kNull},
        {"gif not listed", exact, "image/gif", gifImage(120, 600, 1, false), "passed"},
        {"jpeg listed", exact, "image/jpeg", jpegImage(468, 60), kNull},
        {"jpeg not listed", exact, "image/jpeg", jpegImage(468, 61), "passed"},
        {"png has no size", exact, "image/png", pngImage(468, 60), "passed"},
        {"cut off", exact, "image/gif", gifImage(468, 60, 1, false).substr(0, 12), "passed"},
        {"png without a size rule", "", "image/png", pngImage(468, 60), kNull},
        {"minimum", "size_match = min\nmin_size = 100x50\n", "image/gif",
         gifImage(100, 50, 1, false), kNull},
        {"under the minimum", "size_match = min\nmin_size = 100x50\n", "image/gif",
         gifImage(99, 60, 1, false), "passed"},
        {"flash", "", "application/x-shockwave-flash", flashMovie(), kNullFlash},
        {"flash replacement for flash", "action = replace:http://r.test/r.swf\n",
         "application/x-shockwave-flash", flashMovie(), "http://r.test/r.swf"},
        {"flash replacement for an image", "action = replace:http://r.test/r.swf\n", "image/gif",
         gifImage(1, 1, 1, false), kNull},
        {"image replacement for an image", "action = replace:http://r.test/r.gif\n", "image/gif",
         gifImage(1, 1, 1, false), "http://r.test/r.gif"},
        {"image replacement for flash", "action = replace:http://r.test/r.gif\n",
         "application/x-shockwave-flash", flashMovie(), kNullFlash},
        {"not an image", "", "text/html", "<html></html>", "none"},
        {"no type", "", "", gifImage(1, 1, 1, false), "none"},
        {"referrer outside the list", "include_list = news.test\n", "image/gif",
         gifImage(1, 1, 1, false), "none"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(responded(filterOf(row.settings), row.type, row.body), row.result);
    }
    // Images of the page's own domain are the page's business when it keeps them.
    EXPECT_EQ(responded(filterOf("keep_same_domain = true\n"), "image/gif",
                        gifImage(1, 1, 1, false), "http://www.ads.test/"),
              "none");
}

}  // namespace
}  // namespace zelk
