// The Content Type Filter and the Media Grabber through the built program: curl as the
// client, a recording origin that labels its answers by the path's extension (and serves
// one page with images), the saved copies in the program's directory.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/net/curl_client.h"
#include "support/net/proxy_program.h"
#include "support/net/recording_origin.h"

namespace zelk {
namespace {

using test::CurlRun;
using test::fetchThroughProxy;
using test::LoopbackConnection;
using test::ReceivedRequest;

bool respond(LoopbackConnection& connection, const ReceivedRequest& request, int) {
    std::string line = request.line();
    std::size_t start = line.find(' ') + 1;
    std::string path = line.substr(start, line.find(' ', start) - start);
    std::string type = "text/html";
    if (path.ends_with(".png")) type = "image/png";
    if (path.ends_with(".mp3")) type = "audio/mpeg";
    std::string body = "bytes of " + path;
    if (path == "/gallery.html") {
        body = "<p><img src=\"pics/a.png\"><IMG SRC=/logo alt=x><script src=ad.js></script></p>";
    }
    return connection.send("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(ContentTypeMediaProgram, BlockedTypesAreReplacedAndMediaIsSavedAsItPasses) {
    test::RecordingOrigin origin(respond);
    test::ProxyProgram program;
    std::filesystem::create_directory(program.directory().path("media"));
    program.directory().write(
        "filters.cfg",
        "type = Content Type Filter\r\nname = Images\r\nenabled = true\r\nlogging = true\r\n"
        "include = *\r\naction = redirect\r\ncontent_type = image/*\r\n\r\n"
        "type = Media Grabber\r\nname = Grab\r\nenabled = true\r\nlogging = true\r\n"
        "include = *\r\ndirectory = " +
            program.directory().path("media") + "\r\ncontent_type = audio\r\n\r\n");
    ASSERT_TRUE(program.start("crunch_log = true\r\n"));

    CurlRun run = fetchThroughProxy(program.proxyUrl(), {origin.url("/pics/a.png")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.responses.at(0).statusLine().substr(0, 12), "HTTP/1.1 302");
    EXPECT_EQ(run.responses.at(0).header("Location"), program.url("/null.gif"));

    for (const std::string path : {"/music/song.mp3", "/index.html", "/../../up.mp3"}) {
        SCOPED_TRACE(path);
        run = fetchThroughProxy(program.proxyUrl(), {origin.url(path)},
                                {.extraArguments = {"--path-as-is"}});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.responses.at(0).body, "bytes of " + path);
    }
    // In a page, the images point at the proxy's empty image before the browser asks for
    // them; the script is not of a blocked type.
    run = fetchThroughProxy(program.proxyUrl(), {origin.url("/gallery.html")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::string nullImage = program.url("/null.gif");
    EXPECT_EQ(run.responses.at(0).body, "<p><img src=\"" + nullImage + "\"><IMG SRC=\"" +
                                            nullImage + "\" alt=x><script src=ad.js></script></p>");
    run = fetchThroughProxy(program.proxyUrl(), {nullImage});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.responses.at(0).header("Content-Type"), "image/gif");

    program.stop();
    EXPECT_EQ(program.directory().read("media/song.mp3"), "bytes of /music/song.mp3");
    EXPECT_EQ(program.directory().read("media/up.mp3"), "bytes of /../../up.mp3");
    std::vector<std::string> saved;
    for (const auto& entry :
         std::filesystem::directory_iterator(program.directory().path("media"))) {
        saved.push_back(entry.path().filename().string());
    }
    std::sort(saved.begin(), saved.end());
    EXPECT_EQ(saved, (std::vector<std::string>{"song.mp3", "up.mp3"}));
    std::string log = program.directory().read("logs/crunch.log");
    EXPECT_NE(
        log.find("saving          = " + origin.url("/music/song.mp3") +
                 "\r\nas              = " + program.directory().path("media/song.mp3") + "\r\n"),
        std::string::npos)
        << log;
    EXPECT_NE(
        log.find("changed         = <img src=\"pics/a.png\">\r\nto              = <img src=\"" +
                 nullImage + "\">\r\n"),
        std::string::npos)
        << log;
}

}  // namespace
}  // namespace zelk
