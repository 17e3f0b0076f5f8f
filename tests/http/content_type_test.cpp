#include "http/content_type.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(ContentClass, ComesFromTheExtensionOfTheLastSegment) {
    const struct {
        const char* path;
        ContentClass expected;
    } cases[] = {
        {"/img/B.JPG", ContentClass::kJpeg},    {"/a.html", ContentClass::kHtml},
        {"/a.Htm", ContentClass::kHtml},        {"/notes.txt", ContentClass::kText},
        {"x.png", ContentClass::kPng},          {"/a.gif", ContentClass::kGif},
        {"/a.bmp", ContentClass::kImage},       {"/m.swf", ContentClass::kFlash},
        {"/v.wmv", ContentClass::kWmv},         {"/s.mp3", ContentClass::kMp3},
        {"/dir.jpg/file", ContentClass::kNone}, {"c:\\dir.gif\\file", ContentClass::kNone},
        {"/noext", ContentClass::kNone},        {"/a.jpeg", ContentClass::kNone},
        {"/a.", ContentClass::kNone},           {"", ContentClass::kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(contentClassOfPath(c.path), c.expected);
    }
}

TEST(ContentClass, HasItsMimeType) {
    EXPECT_EQ(mimeTypeOf(ContentClass::kNone), "");
    EXPECT_EQ(mimeTypeOf(ContentClass::kHtml), "text/html");
    EXPECT_EQ(mimeTypeOf(ContentClass::kImage), "image");
    EXPECT_EQ(mimeTypeOf(ContentClass::kFlash), "application/x-shockwave-flash");
    EXPECT_EQ(mimeTypeOf(ContentClass::kMp3), "audio/mpeg3");
}

TEST(IsHtmlResponse, PrefersContentTypeOverThePathExtension) {
    const struct {
        const char* url;
        const char* contentType;
        bool html;
    } cases[] = {
        {"http://h/a.gif", "text/html; charset=utf-8", true},
        {"http://h/a.html", "Text/HTML", false},
        {"http://h/a.html", "image/png", false},
        {"http://h/a.HTML", nullptr, true},
        {"http://h/a.htm", "", true},
        {".htm", nullptr, false},
        {"http://h/.htm", nullptr, true},
        {"http://h/", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        HttpResponse response;
        if (c.contentType) response.add("Content-Type", c.contentType);
        EXPECT_EQ(isHtmlResponse(Url(c.url), response), c.html);
    }
}

}  // namespace
}  // namespace zelk
