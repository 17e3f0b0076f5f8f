// The proxy-mapping pages over the forwarding layer's own ProxyManager: what every command
// leaves in "proxies.cfg" and where it leads, credentials hidden on the pages but kept in
// the file, hostile names and proxies shown as text, forged requests refused, and the
// pages holding the manager's own lock.

#include "admin/forwarded_mappings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "admin/administration_site.h"
#include "admin/fake_exchange.h"
#include "forwarding/proxy_manager.h"
#include "http/url.h"
#include "proxy/proxy_settings.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::FakeExchange;

const std::string kIntranet =
    "name = Intranet\r\ninclude = *.corp.example\r\nproxy = gate.corp.example:3128\r\n"
    "direct = 0\r\n\r\n";

class ForwardedMappingPages : public ::testing::Test {
protected:
    ForwardedMappingPages() {
        AddressSettings addresses;
        addresses.listen = Endpoint("127.0.0.1", 8080);
        proxySettings().publishAddresses(addresses);
    }
    ~ForwardedMappingPages() override { proxySettings().forwarding = true; }

    void load(const std::string& file) {
        directory_.write("proxies.cfg", file);
        ASSERT_TRUE(manager_.loadMappings(directory_.path("proxies.cfg")));
    }
    std::string file() const { return directory_.read("proxies.cfg"); }
    // The page without the frame around it, whose menu is markup of its own.
    static std::string editor(const std::string& page) {
        const std::size_t at = page.find("<h3>Proxy Mapping Editor</h3>");
        EXPECT_NE(at, std::string::npos);
        return at == std::string::npos ? std::string() : page.substr(at);
    }

    std::string page(const std::string& target) {
        FakeExchange exchange("GET", target);
        site_.servePage("proxies", exchange);
        EXPECT_EQ(exchange.answer, FakeExchange::Answer::Content);
        return exchange.content;
    }
    // The redirect target.
    std::string post(const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& fields) {
        std::string body;
        for (const auto& [name, value] : fields) {
            if (!body.empty()) body += '&';
            body += encodeForm(name) + "=" + encodeForm(value);
        }
        FakeExchange exchange("POST", "/" + path, body);
        site_.servePage(path, exchange);
        EXPECT_EQ(exchange.answer, FakeExchange::Answer::Redirect);
        return exchange.location;
    }

    test::TempDirectory directory_;
    ProxyManager manager_{{.scheduled = false}};
    ForwardedMappings mappings_{manager_};
    FilterManager filters_;
    Whitelist whitelist_;
    AdministrationSite site_{
        {.filters = filters_, .whitelist = whitelist_, .mappings = &mappings_}};
};

TEST_F(ForwardedMappingPages, EveryCommandRewritesTheProxyFile) {
    load(kIntranet);
    const std::string office =
        "name = Office\r\ninclude = office.example\r\nproxy = up.example:8080\r\ndirect = 1\r\n"
        "\r\n";
    const std::string second =
        "name = Second\r\ninclude = a.example\r\nexclude = b.a.example\r\n"
        "proxy = up.example:8080\r\nproxy = gate.corp.example:3128\r\ndirect = 0\r\n\r\n";
    const std::string clone =
        "name = Second 2" + second.substr(std::string("name = Second").size());
    // The form fields of Second, as its form view sends them back.
    const std::vector<std::pair<std::string, std::string>> secondForm = {
        {"name", "Second"},
        {"new_name", "Second"},
        {"include_list", "a.example\r\n"},
        {"exclude_list", "b.a.example\r\n"},
        {"proxy_list", "up.example:8080\r\ngate.corp.example:3128\r\n"}};
    auto with = [](std::vector<std::pair<std::string, std::string>> fields,
                   std::vector<std::pair<std::string, std::string>> more) {
        fields.insert(fields.begin(), more.begin(), more.end());
        return fields;
    };
    struct Step {
        const char* name;
        std::string path;
        std::vector<std::pair<std::string, std::string>> fields;
        std::string location;
        std::string file;
    };
    const Step steps[] = {
        {"add",
         "add-proxy-mapping",
         {},
         "/proxies?no=*",
         kIntranet + "name = New Proxy Mapping\r\ninclude = *\r\ndirect = 1\r\n\r\n"},
        {"apply the form view",
         "update-proxy-mapping",
         {{"mapping_no", "1"},
          {"raw_view", "0"},
          {"name", "New Proxy Mapping"},
          {"new_name", " Office "},
          {"include_list", "office.example\r\n"},
          {"exclude_list", ""},
          {"proxy_list", "Up.Example:8080\r\n"},
          {"direct", "true"},
          {"cmd", "Apply"}},
         "/proxies?no=1&raw=0#submit",
         kIntranet + office},
        {"apply the raw view",
         "update-proxy-mapping",
         {{"mapping_no", "1"},
          {"raw_view", "1"},
          {"name", "Office"},
          {"raw_text", second},
          {"cmd", "Apply"}},
         "/proxies?no=1&raw=1#submit",
         kIntranet + second},
        {"clone", "update-proxy-mapping",
         with(secondForm, {{"mapping_no", "1"}, {"raw_view", "0"}, {"cmd", "Clone"}}),
         "/proxies?no=*&raw=0", kIntranet + second + clone},
        {"to the top", "update-proxy-mapping",
         with(secondForm, {{"mapping_no", "1"}, {"raw_view", "0"}, {"cmd", "<<"}}),
         "/proxies?no=0&raw=0", second + kIntranet + clone},
        {"down", "update-proxy-mapping",
         with(secondForm, {{"mapping_no", "0"}, {"raw_view", "1"}, {"cmd", " > "}}),
         "/proxies?no=1&raw=1", kIntranet + second + clone},
        {"to the bottom", "update-proxy-mapping",
         with(secondForm, {{"mapping_no", "1"}, {"raw_view", "0"}, {"cmd", ">>"}}),
         "/proxies?no=*&raw=0", kIntranet + clone + second},
        {"delete the last", "update-proxy-mapping",
         with(secondForm, {{"mapping_no", "2"}, {"raw_view", "0"}, {"cmd", "Delete"}}),
         "/proxies?no=1&raw=0", kIntranet + clone},
        {"help",
         "update-proxy-mapping",
         {{"mapping_no", "0"},
          {"name", "Intranet"},
          {"raw_text", "include = *.corp.example\r\ndirect = 1"},
          {"cmd", "Help"}},
         "/doc/proxy-mapping-editor.html",
         "name = Intranet\r\ninclude = *.corp.example\r\ndirect = 1\r\n\r\n" + clone},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(post(step.path, step.fields), step.location);
        EXPECT_EQ(file(), step.file);
    }

    for (const char* name : {"Intranet", "Second 2"}) {
        EXPECT_EQ(
            post("update-proxy-mapping", {{"mapping_no", "0"}, {"name", name}, {"cmd", "Delete"}}),
            "/proxies?no=0&raw=0");
    }
    EXPECT_EQ(file(), "");
    EXPECT_FALSE(proxySettings().forwarding);
}

TEST_F(ForwardedMappingPages, CredentialsAreHiddenOnThePagesAndKeptByAnApply) {
    load(
        "name = Corp\r\ninclude = *\r\nproxy = alice:s3cret@gate.corp.example:3128\r\n"
        "direct = 0\r\n\r\n");
    const std::string saved = file();
    for (const char* target : {"/proxies?no=0", "/proxies?no=0&raw=1"}) {
        SCOPED_TRACE(target);
        const std::string content = page(target);
        EXPECT_NE(content.find("alice:********@gate.corp.example:3128"), std::string::npos);
        EXPECT_EQ(content.find("s3cret"), std::string::npos);
    }
    // Both views send the placeholder back, which stands for the password kept.
    EXPECT_EQ(post("update-proxy-mapping", {{"mapping_no", "0"},
                                            {"name", "Corp"},
                                            {"new_name", "Corp"},
                                            {"include_list", "*"},
                                            {"proxy_list", "alice:********@gate.corp.example:3128"},
                                            {"cmd", "Apply"}}),
              "/proxies?no=0&raw=0#submit");
    EXPECT_EQ(file(), saved);
    EXPECT_EQ(post("update-proxy-mapping",
                   {{"mapping_no", "0"},
                    {"raw_view", "1"},
                    {"name", "Corp"},
                    {"raw_text",
                     "name = Corp\r\ninclude = *\r\nproxy = alice:********@gate.corp.example:3128"},
                    {"cmd", "Form"}}),
              "/proxies?no=0&raw=0#submit");
    EXPECT_EQ(file(), saved);
}

TEST_F(ForwardedMappingPages, HostileNamesAndProxiesAreShownAsText) {
    const std::string hostile = "<script>alert(1)</script>";
    const std::string escaped = "&lt;script&gt;alert(1)&lt;/script&gt;";
    load("name = " + hostile + "\r\ninclude = *\r\nproxy = \"><img src=x onerror=alert(1)>\r\n" +
         "direct = 1\r\n\r\n" + kIntranet);
    for (const char* target : {"/proxies?no=0", "/proxies?no=0&raw=1", "/proxies?no=1"}) {
        SCOPED_TRACE(target);
        const std::string content = editor(page(target));
        EXPECT_EQ(content.find("<script>"), std::string::npos);
        EXPECT_EQ(content.find("<img"), std::string::npos);
        // In the list, and for the selected one in its heading and its hidden name.
        EXPECT_NE(content.find(">" + escaped + "</"), std::string::npos);
    }
    EXPECT_NE(page("/proxies?no=0").find("<b>" + escaped + "</b>"), std::string::npos);
    EXPECT_NE(page("/proxies?no=0").find("&quot;&gt;&lt;img src=x onerror=alert(1)&gt;:8080"),
              std::string::npos);

    // The name comes back as the browser decoded it and still names the mapping.
    EXPECT_EQ(post("update-proxy-mapping", {{"mapping_no", "0"},
                                            {"name", hostile},
                                            {"new_name", hostile},
                                            {"include_list", "*"},
                                            {"direct", "true"},
                                            {"cmd", "Clone"}}),
              "/proxies?no=*&raw=0");
    EXPECT_EQ(manager_.mappingNames(),
              (std::vector<std::string>{hostile, "Intranet", hostile + " 2"}));
}

TEST_F(ForwardedMappingPages, ForgedChangesLeaveTheFileAlone) {
    load(kIntranet);
    const std::pair<const char*, const char*> changes[] = {
        {"update-proxy-mapping", "mapping_no=0&cmd=Delete&name=Intranet"},
        {"add-proxy-mapping", ""},
    };
    for (const auto& [path, body] : changes) {
        SCOPED_TRACE(path);
        FakeExchange exchange("POST", std::string("/") + path, body);
        exchange.header("Origin", "http://evil.example");
        site_.servePage(path, exchange);
        EXPECT_EQ(exchange.status, 403);
        EXPECT_EQ(manager_.mappingNames(), std::vector<std::string>{"Intranet"});
        EXPECT_EQ(file(), kIntranet);
    }
}

TEST_F(ForwardedMappingPages, ThePagesHoldTheManagersOwnLock) {
    load(kIntranet);
    std::atomic<bool> released{false};
    std::atomic<bool> sawReleased{false};
    std::thread chooser;
    {
        std::lock_guard outer(mappings_);
        std::lock_guard inner(mappings_);  // re-entered, as a page calling the model does
        chooser = std::thread([&] {
            ProxyManager::Editing editing(manager_);
            sawReleased = released.load();
        });
        // Gives the other thread the time to run into the lock; without it the check
        // below can only pass, never fail falsely.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        released = true;
    }
    chooser.join();
    EXPECT_TRUE(sawReleased) << "the other thread got the manager's lock while it was held";

    // A page leaves it free again: a handler thread gets it.
    EXPECT_NE(page("/proxies?no=0").find("Intranet"), std::string::npos);
    std::thread after([&] { EXPECT_EQ(manager_.mappingCount(), 1u); });
    after.join();
}

}  // namespace
}  // namespace zelk
