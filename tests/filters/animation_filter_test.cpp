// The Animation Filter: where the looping marker of a GIF is found and damaged, which
// responses the filter takes part in, and its settings and form.

#include "filters/animation_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filter_test_helpers.h"
#include "forms/form_controls.h"
#include "runtime/action_log.h"
#include "runtime/string_stream.h"
#include "support/filter/fake_filter_context.h"
#include "support/runtime/temp_directory.h"
#include "test_images.h"

namespace zelk {
namespace {

using test::FakeFilterContext;
using test::gifImage;

class AnimationFilterTest : public ::testing::Test {
protected:
    AnimationFilterTest() {
        EXPECT_TRUE(ActionLog::instance().open(dir_.path("crunch.log")));
        test::loadSettings(filter_,
                           "name = Still\nenabled = true\nlogging = true\ninclude = *\n"
                           "src_include = *\n");
    }
    ~AnimationFilterTest() override { ActionLog::instance().close(); }

    // The body the client gets; "none" when the filter does not take part.
    std::string pass(const std::string& body, const std::string& type = "image/gif",
                     const std::string& url = "http://img.test/a.gif",
                     const std::string& referrer = "http://www.example.com/page") {
        FakeFilterContext context(url);
        context.referrer = Url(referrer);
        if (!type.empty()) context.responseHead.set("Content-Type", type);
        std::unique_ptr<RawFilter> raw = filter_.createRawFilter(context);
        if (!raw) return "none";
        StringStream source(body);
        raw->setSource(source);
        std::string got;
        EXPECT_TRUE(readAll(*raw, got));
        EXPECT_EQ(raw->actionCode(), FilterAction::kNone);
        return got;
    }

    test::TempDirectory dir_;
    AnimationFilter filter_;
};

TEST_F(AnimationFilterTest, OnlyTheFirstLoopingMarkerWithinTheLimitIsDamaged) {
    const std::string animated = gifImage(10, 10, 3, true);
    std::string stopped = animated;
    std::size_t marker = animated.find("NETSCAPE2.0");
    ASSERT_NE(marker, std::string::npos);
    stopped[marker + 3] = '-';

    std::string twice = animated + animated.substr(6);
    std::string twiceStopped = stopped + animated.substr(6);
    // The marker ends exactly at the limit, or one byte beyond it: a comment before it of
    // the length that puts it there.
    auto lateLoop = [](std::size_t markerEnd) {
        for (std::size_t padding = 0; padding < markerEnd; ++padding) {
            std::string bytes = gifImage(10, 10, 2, true, padding, true);
            if (bytes.find(kLoopingMarker) + kLoopingMarker.size() == markerEnd) return bytes;
        }
        return std::string();
    };
    std::string atLimit = lateLoop(AnimationFilter::kBodyLimit);
    std::string pastLimit = lateLoop(AnimationFilter::kBodyLimit + 1);
    ASSERT_EQ(atLimit.find(kLoopingMarker), AnimationFilter::kBodyLimit - 16);
    ASSERT_EQ(pastLimit.find(kLoopingMarker), AnimationFilter::kBodyLimit - 15);
    std::string atLimitStopped = atLimit;
    atLimitStopped[AnimationFilter::kBodyLimit - 10] = '-';
    // A marker at the very start is no GIF's.
    std::string atStart = std::string(kLoopingMarker) + "rest of the bytes";

    struct Row {
        const char* name;
        std::string body;
        std::string sent;
    };
    const Row rows[] = {
        {"animated", animated, stopped},
        {"two markers", twice, twiceStopped},
        {"at the limit", atLimit, atLimitStopped},
        {"past the limit", pastLimit, pastLimit},
        {"still", gifImage(10, 10, 1, false), gifImage(10, 10, 1, false)},
        {"jpeg", test::jpegImage(10, 10), test::jpegImage(10, 10)},
        {"png", test::pngImage(10, 10), test::pngImage(10, 10)},
        {"marker at the start", atStart, atStart},
        {"cut off in the marker", animated.substr(0, marker + 10), animated.substr(0, marker + 10)},
        {"empty", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string sent = pass(row.body);
        EXPECT_EQ(sent.size(), row.body.size());
        EXPECT_EQ(sent, row.sent);
    }
    EXPECT_NE(stopped.find("NET-CAPE2.0"), std::string::npos);

    // One record per changed image, with nothing but the request's own fields.
    std::string records = (ActionLog::instance().close(), dir_.read("crunch.log"));
    std::size_t count = 0;
    for (std::size_t at = records.find("filter          = Still"); at != std::string::npos;
         at = records.find("filter          = Still", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 3u) << records;
    EXPECT_NE(records.find(test::recordField("resource", "http://img.test/a.gif") +
                           test::recordField("referrer", "http://www.example.com/page") + "\r\n"),
              std::string::npos)
        << records;
}

TEST_F(AnimationFilterTest, TakesPartForImagesOfItsPagesAndImageAddresses) {
    const std::string animated = gifImage(10, 10, 3, true);
    struct Row {
        const char* name;
        std::string settings;
        std::string type;
        std::string url;
        std::string referrer;
        bool takesPart;
    };
    const Row rows[] = {
        {"gif", "", "image/gif", "http://img.test/a.gif", "http://www.example.com/", true},
        {"any image type", "", "image/x-anything", "http://img.test/a", "", true},
        {"gif in another type", "", "application/gif", "http://img.test/a", "", true},
        {"type in capitals", "", "IMAGE/GIF", "http://img.test/a.gif", "", false},
        {"page", "", "text/html", "http://img.test/a.gif", "", false},
        {"no type", "", "", "http://img.test/a.gif", "", false},
        {"page excluded", "exclude = www.example.com\n", "image/gif", "http://img.test/a.gif",
         "http://www.example.com/", false},
        {"image listed", "src_include_list = img.test\n", "image/gif", "http://img.test/a.gif",
         "http://www.example.com/", true},
        {"image not listed", "src_include_list = other.test\n", "image/gif",
         "http://img.test/a.gif", "http://www.example.com/", false},
        {"image excluded", "src_exclude = img.test/a.gif\n", "image/gif", "http://img.test/a.gif",
         "http://www.example.com/", false},
        {"no image list", "src_include_list = \n", "image/gif", "http://img.test/a.gif",
         "http://www.example.com/", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::loadSettings(filter_,
                           "name = Still\nenabled = true\nlogging = true\ninclude = *\n"
                           "src_include = *\n" +
                               row.settings);
        std::string sent = pass(animated, row.type, row.url, row.referrer);
        EXPECT_EQ(sent != "none", row.takesPart);
    }
}

TEST(AnimationFilter, SettingsAndForm) {
    AnimationFilter fresh;
    EXPECT_TRUE(fresh.images().matches(Url("http://any.test/a.gif")));
    EXPECT_TRUE(fresh.urls().matches(Url("http://any.test/")));

    AnimationFilter filter;
    test::loadSettings(filter,
                       "name = Still\nenabled = true\nsrc_include = img.test, *.cdn.test;x.test\n"
                       "src_exclude = img.test/keep, y\n");
    const std::string written =
        "name = Still\r\nenabled = true\r\nlogging = false\r\ntime = \r\nuser = \r\n"
        "src_include = img.test\r\nsrc_include = *.cdn.test\r\nsrc_include = x.test\r\n"
        "src_exclude = img.test/keep%2C y\r\n";
    EXPECT_EQ(test::settingsText(filter), written);
    std::unique_ptr<Filter> copy = filter.clone();
    EXPECT_EQ(copy->typeName(), "Animation Filter");
    EXPECT_EQ(test::settingsText(*copy), written);

    EXPECT_EQ(
        filter.writeEditorForm(),
        filter.Filter::writeEditorForm() +
            textArea("Image URL include", "src_include_list",
                     "img.test\r\n*.cdn.test\r\nx.test\r\n", 0, 60) +
            "<br>\r\n" +
            textArea("Image URL exclude", "src_exclude_list", "img.test/keep%2C y\r\n", 0, 60) +
            "<br>\r\n");

    // A record without image lines matches no image.
    test::loadSettings(filter, "name = Still\nenabled = true\ninclude = *\n");
    EXPECT_FALSE(filter.images().matches(Url("http://any.test/a.gif")));
}

}  // namespace
}  // namespace zelk
