// What the administration pages change reaches the files, through the watcher of a running
// serving period ("filters.cfg", "whitelist.cfg" and "toggle.cfg") or at once through the
// proxy manager ("proxies.cfg"), each rewritten in one step (a new file put in place of
// the old, which a reader that had the old one open keeps whole).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "filter/filter_manager.h"
#include "http/url.h"
#include "proxy/proxy_settings.h"
#include "runtime/string_stream.h"
#include "server/server.h"
#include "support/filter/test_filter.h"
#include "support/net/loopback_port.h"
#include "support/net/raw_client.h"
#include "support/runtime/temp_directory.h"
#include "support/runtime/wait_for.h"

namespace zelk {
namespace {

class AdminSaving : public ::testing::Test {
protected:
    void SetUp() override {
        FilterManager::instance().registerType(std::string(test::TestFilter::kTypeName),
                                               [] { return std::make_unique<test::TestFilter>(); });
        directory_.write("filters.cfg",
                         "type = Test Filter\r\nname = Old\r\nenabled = true\r\n\r\n");
        directory_.write("whitelist.cfg", "include = old.example.com\r\n");
        directory_.write("toggle.cfg", "filtering = 1\r\nforwarding = 1\r\n");
        std::filesystem::create_directory(directory_.path("data"));
        port_ = test::unusedLoopbackPort();
        ASSERT_NE(port_, 0);
        ServerTiming timing;
        timing.handlerGraceMs = 2000;
        timing.watcherSettleMs = 0;
        server_ =
            std::make_unique<Server>(directory_.root(), directory_.path("zelk.cfg"), false, timing);
        // Loaded from its file, so that the watcher knows the files as they are now.
        directory_.write("zelk.cfg", "bind_to = 127.0.0.1:" + std::to_string(port_) + "\r\n" +
                                         "data_dir = " + directory_.path("data") + "\r\n" +
                                         "log_dir = " + directory_.path("logs") + "\r\n" +
                                         "log = false\r\n");
        server_->config().load();
        period_ = std::thread([this] { server_->servingPeriod(); });
        ASSERT_TRUE(
            test::waitFor([this] { return server_->listeningEndpoint().port == port_; }, 5000));
    }
    void TearDown() override {
        if (period_.joinable()) {
            server_->stop();
            period_.join();
        }
        StringStream empty;
        FilterManager::instance().load(empty);
        proxySettings().filtering = true;
        proxySettings().forwarding = true;
    }

    // Posts a form as a page of the proxy would; the 302 target.
    std::string post(const std::string& path, const std::string& body) {
        test::RawClient client(Endpoint("127.0.0.1", port_), 5000);
        EXPECT_TRUE(client.connected());
        const std::string self = "127.0.0.1:" + std::to_string(port_);
        client.send("POST /" + path + " HTTP/1.1\r\nHost: " + self + "\r\nOrigin: http://" + self +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        std::string head = client.receiveUntil("\r\n\r\n");
        std::size_t at = head.find("Location: ");
        if (at == std::string::npos) return head;
        return head.substr(at + 10, head.find("\r\n", at) - at - 10);
    }
    // Keeps the file as it is now under a second name: a hard link shares the file's
    // contents, so an in-place rewrite would change it too, while a replacement leaves it
    // holding the old text.
    void keepOld(const std::string& name) {
        std::filesystem::create_hard_link(directory_.path(name), directory_.path(name + ".old"));
    }
    bool becomes(const std::string& name, const std::string& content) {
        return test::waitFor([&] { return directory_.read(name) == content; }, 5000);
    }
    bool replacedWhole(const std::string& name, const std::string& oldContent) {
        return directory_.read(name + ".old") == oldContent && directory_.read(name) != oldContent;
    }

    test::TempDirectory directory_;
    int port_ = 0;
    std::unique_ptr<Server> server_;
    std::thread period_;
};

TEST_F(AdminSaving, FilterEditsAreSavedToTheFiltersFile) {
    const std::string old = directory_.read("filters.cfg");
    keepOld("filters.cfg");
    EXPECT_EQ(post("add-filter",
                   "cmd=Add&type=Test+Filter&name=" + encodeForm("<script>alert(1)</script>")),
              "/filters?no=*");
    const std::string record =
        "type = Test Filter\r\nname = <script>alert(1)</script>\r\nenabled = true\r\n"
        "logging = true\r\ntime = \r\nuser = \r\ninclude = *\r\nkinds = \r\nredirect = \r\n"
        "status = 0\r\nfrom = \r\nto = \r\nlimit = 4096\r\n\r\n";
    const std::string oldRecord =
        "type = Test Filter\r\nname = Old\r\nenabled = true\r\nlogging = false\r\ntime = \r\n"
        "user = \r\nkinds = \r\nredirect = \r\nstatus = 0\r\nfrom = \r\nto = \r\n"
        "limit = 4096\r\n\r\n";
    EXPECT_TRUE(becomes("filters.cfg", oldRecord + record)) << directory_.read("filters.cfg");
    EXPECT_TRUE(replacedWhole("filters.cfg", old));

    EXPECT_EQ(post("update-filter", "filter_no=0&raw_view=0&cmd=%3E%3E&name=Old&enabled=true"),
              "/filters?no=*&raw=0");
    EXPECT_TRUE(becomes("filters.cfg", record + oldRecord)) << directory_.read("filters.cfg");

    // Deleting every filter empties the file and switches filtering off.
    EXPECT_EQ(post("update-filter", "filter_no=1&cmd=Delete&name=Old"), "/filters?no=0&raw=0");
    EXPECT_EQ(post("update-filter",
                   "filter_no=0&cmd=Delete&name=" + encodeForm("<script>alert(1)</script>")),
              "/filters?no=0&raw=0");
    EXPECT_TRUE(becomes("filters.cfg", ""));
    EXPECT_TRUE(becomes("toggle.cfg", "filtering = 0\r\nforwarding = 1\r\n"));
}

TEST_F(AdminSaving, TheWhitelistIsSavedToItsFile) {
    const std::string old = directory_.read("whitelist.cfg");
    keepOld("whitelist.cfg");
    EXPECT_EQ(post("update-whitelist",
                   "cmd=Apply&include_list=a.example.com%0D%0Ab.example.com&exclude_list="
                   "a.example.com%2Fads"),
              "/");
    EXPECT_TRUE(becomes("whitelist.cfg",
                        "include = a.example.com\r\ninclude = b.example.com\r\n"
                        "exclude = a.example.com/ads\r\n"))
        << directory_.read("whitelist.cfg");
    EXPECT_TRUE(replacedWhole("whitelist.cfg", old));
}

TEST_F(AdminSaving, TheSwitchesAreSavedToTheToggleFile) {
    const std::string old = directory_.read("toggle.cfg");
    keepOld("toggle.cfg");
    EXPECT_EQ(post("toggle-update", "cmd=Apply&forwarding=true"), "/");
    EXPECT_TRUE(becomes("toggle.cfg", "filtering = 0\r\nforwarding = 1\r\n"));
    EXPECT_TRUE(replacedWhole("toggle.cfg", old));
    EXPECT_EQ(post("toggle-update", "cmd=Apply&filtering=true"), "/");
    EXPECT_TRUE(becomes("toggle.cfg", "filtering = 1\r\nforwarding = 0\r\n"));
}

TEST_F(AdminSaving, ProxyMappingEditsAreSavedToTheProxyFile) {
    EXPECT_EQ(post("add-proxy-mapping", ""), "/proxies?no=*");
    const std::string created = "name = New Proxy Mapping\r\ninclude = *\r\ndirect = 1\r\n\r\n";
    EXPECT_EQ(directory_.read("proxies.cfg"), created);
    keepOld("proxies.cfg");
    EXPECT_EQ(post("update-proxy-mapping",
                   "mapping_no=0&raw_view=0&cmd=Apply&name=New+Proxy+Mapping&new_name=Corp&"
                   "include_list=*.corp.example&proxy_list=bob%3Apw%40gate.corp.example%3A3128"),
              "/proxies?no=0&raw=0#submit");
    EXPECT_EQ(directory_.read("proxies.cfg"),
              "name = Corp\r\ninclude = *.corp.example\r\n"
              "proxy = bob:pw@gate.corp.example:3128\r\ndirect = 0\r\n\r\n");
    EXPECT_TRUE(replacedWhole("proxies.cfg", created));

    // Deleting the last mapping switches forwarding off, which the watcher writes back.
    EXPECT_EQ(post("update-proxy-mapping", "mapping_no=0&cmd=Delete&name=Corp"),
              "/proxies?no=0&raw=0");
    EXPECT_EQ(directory_.read("proxies.cfg"), "");
    EXPECT_TRUE(becomes("toggle.cfg", "filtering = 1\r\nforwarding = 0\r\n"));
}

TEST_F(AdminSaving, AForgedChangeSavesNothing) {
    test::RawClient client(Endpoint("127.0.0.1", port_), 5000);
    ASSERT_TRUE(client.connected());
    client.send("POST /toggle-update HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                "\r\nReferer: http://evil.example/\r\nContent-Length: 9\r\n\r\ncmd=Apply");
    EXPECT_EQ(client.receiveUntil("\r\n").rfind("HTTP/1.1 403 ", 0), 0u);
    EXPECT_TRUE(proxySettings().filtering);
    EXPECT_EQ(directory_.read("toggle.cfg"), "filtering = 1\r\nforwarding = 1\r\n");
}

}  // namespace
}  // namespace zelk
