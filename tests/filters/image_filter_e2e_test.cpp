// The Image Filter through the built program: curl as the client, a recording origin on
// 127.0.0.1 with pages and images made by the test. One filter rewrites the pages under
// /pages/ and redirects the images they request directly; another judges the images that
// pages under /shop/ request by the size their first bytes give.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/net/curl_client.h"
#include "support/net/proxy_program.h"
#include "support/net/recording_origin.h"
#include "test_images.h"

namespace zelk {
namespace {

using test::CurlOptions;
using test::CurlResponse;
using test::CurlRun;
using test::fetchThroughProxy;
using test::LoopbackConnection;
using test::ReceivedRequest;

const std::string kFilters =
    "type = Image Filter\r\nname = Pictures\r\nenabled = true\r\nlogging = true\r\n"
    "include = */pages/*\r\nsrc_include = */ads/*\r\n\r\n"
    "type = Image Filter\r\nname = Banners\r\nenabled = true\r\nlogging = true\r\n"
    "include = */shop/*\r\nsize_match = exact\r\nsize = 468x60\r\nsrc_include = */img/*\r\n\r\n"
    "type = Image Filter\r\nname = Maps\r\nenabled = true\r\nlogging = true\r\n"
    "include = */maps/*\r\nkeep_maps = true\r\nsrc_include = */mapads/*\r\n\r\n";

// Written as the tokenizer writes tags back, so that what no rule changes comes back
// byte for byte.
const std::string kNewsPage =
    "<html><head><title>News</title></head><body>\n<p>Today</p>\n"
    "<img src=\"/ads/banner.gif\" width=468 height=60>\n"
    "<a href=\"/ads/click\"><img src=\"/ads/button.gif\"></a>\n"
    "<iframe src=\"/ads/frame.html\" width=300 height=250>frame</iframe>\n"
    "<script src=\"/ads/ad.js\"></script>\n"
    "<img src=\"/photos/cat.jpg\" alt=\"A cat\">\n</body></html>\n";
const std::string kPlainPage =
    "<html><head><title>Plain</title><script>var seen = 1;</script></head><body>\n"
    "<p class=intro>Nothing to remove &amp; nothing to change.</p>\n"
    "<a href=\"/photos/\"><img src=\"/photos/cat.jpg\" width=468 height=60></a>\n"
    "<!-- a comment --><iframe src=\"/photos/frame.html\"></iframe>\n</body></html>\n";

const std::string kMapPage =
    "<html><body><img src=\"/mapads/map.gif\" usemap=\"#m\"><map name=m>"
    "<area href=\"/a\" coords=\"0,0,9,9\"></map></body></html>";

std::string pathOf(const ReceivedRequest& request) {
    std::string line = request.line();
    std::size_t start = line.find(' ') + 1;
    return line.substr(start, line.find(' ', start) - start);
}

bool respond(LoopbackConnection& connection, const ReceivedRequest& request, int) {
    std::string path = pathOf(request);
    std::string type = "image/gif";
    std::string body = test::gifImage(1, 1, 1, false);
    if (path == "/maps/page.html") {
        type = "text/html";
        body = kMapPage;
    } else if (path == "/pages/news.html") {
        type = "text/html";
        body = kNewsPage;
    } else if (path == "/pages/plain.html") {
        type = "text/html";
        body = kPlainPage;
    } else if (path.starts_with("/img/banner") && path.ends_with(".gif")) {
        body = test::gifImage(468, 60, 1, false);
    } else if (path == "/img/square.gif") {
        body = test::gifImage(100, 100, 1, false);
    } else if (path == "/img/banner.jpg") {
        type = "image/jpeg";
        body = test::jpegImage(468, 60);
    } else if (path == "/img/banner.png") {
        type = "image/png";
        body = test::pngImage(468, 60);
    }
    return connection.send("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body);
}

class ImageFilterProgram : public ::testing::Test {
protected:
    void SetUp() override {
        program_.directory().write("filters.cfg", kFilters);
        // The link marker as the program ships it.
        std::filesystem::create_directories(program_.directory().path("httproot"));
        std::filesystem::copy_file(ZELK_SOURCE_DIR "/httproot/link.gif",
                                   program_.directory().path("httproot/link.gif"));
        ASSERT_TRUE(program_.start("crunch_log = true\r\n"));
        self_ = program_.proxyUrl();
    }

    CurlResponse fetch(const std::string& path, const std::string& referrer = {}) {
        CurlOptions options;
        if (!referrer.empty()) options.extraArguments = {"-e", origin_.url(referrer)};
        CurlRun run = fetchThroughProxy(program_.proxyUrl(), {origin_.url(path)}, options);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        if (run.responses.size() != 1) {
            ADD_FAILURE() << "responses: " << run.responses.size();
            return {};
        }
        return run.responses[0];
    }
    bool originAsked(const std::string& path) const {
        for (const ReceivedRequest& request : origin_.requests())
            if (pathOf(request) == path) return true;
        return false;
    }
    std::string actionLog() {
        program_.stop();
        return program_.directory().read("logs/crunch.log");
    }

    test::RecordingOrigin origin_{respond};
    test::ProxyProgram program_;
    std::string self_;  // the proxy's own URLs begin with it
};

TEST_F(ImageFilterProgram, PagesLoseTheirListedImagesAndPagesWithoutThemPassByteForByte) {
    const std::string null = self_ + "/null.gif";
    const std::string emptied = "<img src=\"" + null + "\" width=\"1\" height=\"1\" border=\"0\">";
    const std::string rewritten = "<html><head><title>News</title></head><body>\n<p>Today</p>\n" +
                                  emptied + "\n" + "<a href=\"/ads/click\">" + emptied +
                                  "<img src=\"" + self_ + "/link.gif\" border=0></a>\n" +
                                  "frame</iframe>\n" + "\n" +
                                  "<img src=\"/photos/cat.jpg\" alt=\"A cat\">\n</body></html>\n";
    CurlResponse news = fetch("/pages/news.html");
    EXPECT_EQ(news.body, rewritten);
    EXPECT_EQ(fetch("/pages/plain.html").body, kPlainPage);

    // The replacements are the proxy's own: the empty image and the link marker.
    CurlRun own = fetchThroughProxy({}, {null, self_ + "/link.gif"});
    ASSERT_EQ(own.exitStatus, 0) << own.err;
    ASSERT_EQ(own.responses.size(), 2u);
    for (const CurlResponse& response : own.responses) {
        EXPECT_NE(response.statusLine().find("200"), std::string::npos) << response.head;
        EXPECT_EQ(response.header("Content-Type"), "image/gif") << response.head;
        EXPECT_TRUE(response.body.starts_with("GIF89a")) << response.body;
    }

    std::string log = actionLog();
    for (const std::string& line : std::vector<std::string>{
             "filter          = Pictures\r\n",
             "resource        = " + origin_.url("/pages/news.html") + "\r\n",
             "changed         = <img src=\"/ads/banner.gif\" width=468 height=60>\r\n"
             "to              = <img src=\"" +
                 null + "\" width=\"1\" height=\"1\" border=\"0\">\r\n",
             "deleted         = <iframe src=\"/ads/frame.html\" width=300 height=250>\r\n",
             "deleted         = <script src=\"/ads/ad.js\">\r\n",
         }) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(log.find("plain.html"), std::string::npos) << log;
}

TEST_F(ImageFilterProgram, ImagesRequestedFromListedPagesAreRedirectedBeforeTheServerIsAsked) {
    struct Row {
        const char* path;
        const char* referrer;
        const char* target;  // empty: the image comes from the origin as it is
        bool originAsked;
    };
    const Row rows[] = {
        {"/ads/banner.gif", "/pages/news.html", "/null.gif", false},
        {"/ads/movie.swf", "/pages/news.html", "/null.swf", false},
        // Not a file type judged before the answer: the answer's image type is.
        {"/ads/banner.png", "/pages/other.html", "/null.gif", true},
        {"/ads/banner2.gif", "/elsewhere/page.html", "", true},
        {"/photos/cat.gif", "/pages/news.html", "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        CurlResponse response = fetch(row.path, row.referrer);
        if (*row.target != '\0') {
            EXPECT_NE(response.statusLine().find("302"), std::string::npos) << response.head;
            EXPECT_EQ(response.header("Location"), self_ + row.target) << response.head;
        } else {
            EXPECT_NE(response.statusLine().find("200"), std::string::npos) << response.head;
            EXPECT_EQ(response.body, test::gifImage(1, 1, 1, false));
        }
        EXPECT_EQ(originAsked(row.path), row.originAsked);
    }
    std::string log = actionLog();
    EXPECT_NE(log.find("resource        = " + origin_.url("/ads/banner.gif") +
                       "\r\nreferrer        = " + origin_.url("/pages/news.html") +
                       "\r\nredirected      = " + self_ + "/null.gif\r\n"),
              std::string::npos)
        << log;
}

TEST_F(ImageFilterProgram, ImageResponsesOfTheListedSizeAreReplacedAndOthersPassByteForByte) {
    struct Row {
        const char* path;
        std::string body;  // empty: redirected to the empty image
    };
    const Row rows[] = {
        {"/img/banner.gif", ""},
        {"/img/banner.jpg", ""},
        {"/img/square.gif", test::gifImage(100, 100, 1, false)},
        // A PNG's size is not read, so a rule that needs one leaves it alone.
        {"/img/banner.png", test::pngImage(468, 60)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        CurlResponse response = fetch(row.path, "/shop/index.html");
        EXPECT_TRUE(originAsked(row.path));
        if (row.body.empty()) {
            EXPECT_NE(response.statusLine().find("302"), std::string::npos) << response.head;
            EXPECT_EQ(response.header("Location"), self_ + "/null.gif") << response.head;
        } else {
            EXPECT_NE(response.statusLine().find("200"), std::string::npos) << response.head;
            EXPECT_EQ(response.body, row.body);
        }
    }
    // From a page the filter does not list, the banner arrives as it is.
    EXPECT_EQ(fetch("/img/banner-again.gif", "/other/index.html").body,
              test::gifImage(468, 60, 1, false));

    std::string log = actionLog();
    EXPECT_NE(log.find("filter          = Banners\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("resource        = " + origin_.url("/img/banner.jpg") +
                       "\r\nreferrer        = " + origin_.url("/shop/index.html") +
                       "\r\nredirected      = " + self_ + "/null.gif\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("square.gif"), std::string::npos) << log;
}

TEST_F(ImageFilterProgram, ImagesOfAPageWithAnImageMapAreKeptOnEveryLevel) {
    // The page keeps its map image, and the proxy remembers that the page uses a map.
    EXPECT_EQ(fetch("/maps/page.html").body, kMapPage);
    struct Row {
        const char* path;
        const char* referrer;
        bool kept;
    };
    const Row rows[] = {
        {"/mapads/map.gif", "/maps/page.html", true},
        {"/mapads/other.gif", "/maps/page.html", true},
        // A page of the filter that was not seen to use a map.
        {"/mapads/map2.gif", "/maps/other.html", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        CurlResponse response = fetch(row.path, row.referrer);
        if (row.kept) {
            EXPECT_EQ(response.body, test::gifImage(1, 1, 1, false)) << response.head;
        } else {
            EXPECT_EQ(response.header("Location"), self_ + "/null.gif") << response.head;
        }
        EXPECT_EQ(originAsked(row.path), row.kept);
    }
}

}  // namespace
}  // namespace zelk
