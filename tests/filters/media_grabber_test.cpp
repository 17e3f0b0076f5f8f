#include "filters/media_grabber.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "filter_test_helpers.h"
#include "forms/form_controls.h"
#include "runtime/action_log.h"
#include "runtime/string_stream.h"
#include "support/filter/fake_filter_context.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::FakeFilterContext;

TEST(MediaGrabber, FileNamesFromUrlsStayPlainNamesInsideTheDirectory) {
    struct Row {
        std::string segment;
        std::string host;
        std::string name;
    };
    const Row rows[] = {
        {"song.mp3", "h.test", "song.mp3"},
        {"", "h.test", "h.test"},
        {"..", "h.test", "h.test"},
        {".", "", "download"},
        {"...", "..", "download"},
        {"..\\..\\evil.exe", "h.test", ".._.._evil.exe"},
        {"a/b", "h.test", "a_b"},
        {"C:boot.ini", "h.test", "C_boot.ini"},
        {"bad\x01name\x7f", "h.test", "bad_name_"},
        {"CON", "h.test", "_CON"},
        {"lpt1.txt", "h.test", "_lpt1.txt"},
        {"com10", "h.test", "com10"},
        {"trailing. . ", "h.test", "trailing"},
        {"a?b*c|d\"e<f>g", "h.test", "a_b_c_d_e_f_g"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.segment);
        EXPECT_EQ(mediaFileName(row.segment, row.host), row.name);
    }
    std::string longName = mediaFileName(std::string(500, 'x') + ".mp3", "h.test");
    EXPECT_EQ(longName.size(), kMaxMediaFileName);
    EXPECT_TRUE(longName.ends_with("xx.mp3")) << longName;
}

class MediaGrabberTest : public ::testing::Test {
protected:
    MediaGrabberTest() {
        EXPECT_TRUE(ActionLog::instance().open(dir_.path("crunch.log")));
        test::loadSettings(filter_,
                           "name = Grab\nenabled = true\nlogging = true\ninclude = *\n"
                           "content_type = audio\ncontent_type = video/x-ms-wmv\n"
                           "directory = " +
                               dir_.path("saved") + "\n");
        std::filesystem::create_directory(dir_.path("saved"));
    }
    ~MediaGrabberTest() override { ActionLog::instance().close(); }

    // The body the client gets; null when the grabber does not take part.
    std::optional<std::string> pass(const std::string& url, const std::string& type,
                                    const std::string& body) {
        FakeFilterContext context(url);
        if (!type.empty()) context.responseHead.set("Content-Type", type);
        std::unique_ptr<RawFilter> raw = filter_.createRawFilter(context);
        if (!raw) return std::nullopt;
        StringStream source(body);
        raw->setSource(source);
        std::string got;
        char buffer[7];
        for (int n; (n = raw->read(buffer, sizeof buffer)) > 0;) got.append(buffer, n);
        return got;
    }

    test::TempDirectory dir_;
    MediaGrabber filter_;
};

TEST_F(MediaGrabberTest, SavesMediaOfItsTypesAsTheClientGetsIt) {
    struct Row {
        std::string url;
        std::string type;
        std::string savedAs;  // empty: not taken
    };
    const Row rows[] = {
        {"http://h.test/music/song.mp3", "audio/mpeg", "song.mp3"},
        {"http://h.test/clip.wmv", "", "clip.wmv"},
        {"http://h.test/track.mp3", "text/plain", "track.mp3"},
        {"http://h.test/radio/", "audio/x-stream", "h.test"},
        {"http://h.test/a.mp3", "audio/mpeg; charset=x", "a.mp3"},
        {"http://h.test/page.html", "text/html", ""},
        {"http://h.test/notes.txt", "text/plain", ""},
        {"http://h.test/%2e%2e%2fescape.mp3", "audio/mpeg", "escape"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        std::string body = "body of " + row.url;
        std::optional<std::string> got = pass(row.url, row.type, body);
        ASSERT_EQ(got.has_value(), !row.savedAs.empty());
        if (!got) continue;
        EXPECT_EQ(*got, body);
    }
    // Nothing left the directory.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path("saved"))) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names.size(), 6u) << ::testing::PrintToString(names);
    EXPECT_EQ(dir_.names(), (std::vector<std::string>{"crunch.log", "saved"}));
    EXPECT_EQ(dir_.read("saved/song.mp3"), "body of http://h.test/music/song.mp3");
    EXPECT_EQ(dir_.read("saved/h.test"), "body of http://h.test/radio/");
    EXPECT_EQ(dir_.read("saved/track.mp3"), "body of http://h.test/track.mp3");

    // The same name again replaces the copy.
    pass("http://h.test/other/song.mp3", "audio/mpeg", "second");
    EXPECT_EQ(dir_.read("saved/song.mp3"), "second");
}

TEST_F(MediaGrabberTest, AMissingDirectoryIsRecordedAndTheBodyStillPasses) {
    test::loadSettings(filter_,
                       "name = Grab\nenabled = true\nlogging = true\ninclude = *\n"
                       "content_type = audio\ndirectory = " +
                           dir_.path("missing") + "\n");
    EXPECT_EQ(pass("http://h.test/song.mp3", "audio/mpeg", "music"), "music");
    ActionLog::instance().close();
    std::string log = dir_.read("crunch.log");
    EXPECT_NE(log.find(test::recordField("failed to save", "http://h.test/song.mp3") +
                       test::recordField("as", dir_.path("missing/song.mp3"))),
              std::string::npos)
        << log;
}

TEST(MediaGrabber, SettingsFormAndClone) {
    MediaGrabber filter;
    test::loadSettings(filter,
                       "name = Grab\ndirectory = /srv/media\ncontent_type = audio/*\n"
                       "content_type_list = swf\n");
    EXPECT_EQ(test::settingsText(filter),
              "name = Grab\r\nenabled = false\r\nlogging = false\r\ntime = \r\nuser = \r\n"
              "directory = /srv/media\r\ncontent_type = application/x-shockwave-flash\r\n"
              "content_type = audio\r\n");
    EXPECT_EQ(filter.writeEditorForm(),
              filter.Filter::writeEditorForm() +
                  textArea("Content-Type values", "content_type_list",
                           "application/x-shockwave-flash\r\naudio/*\r\n", 0, 60) +
                  "<br><br>\r\n" + textInput("Save directory", "directory", "/srv/media", 40) +
                  "<br>");
    std::unique_ptr<Filter> copy = filter.clone();
    EXPECT_EQ(copy->typeName(), "Media Grabber");
    EXPECT_EQ(test::settingsText(*copy), test::settingsText(filter));
    filter.reset();
    EXPECT_TRUE(filter.directory().empty());
    EXPECT_TRUE(filter.contentTypes().empty());
}

}  // namespace
}  // namespace zelk
