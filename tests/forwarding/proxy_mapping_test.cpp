#include "forwarding/proxy_mapping.h"

#include <gtest/gtest.h>

#include <string>

#include "forms/form_controls.h"
#include "runtime/string_stream.h"

namespace zelk {
namespace {

std::string record(const ProxyMapping& mapping,
                   ProxyMapping::Passwords passwords = ProxyMapping::Passwords::kWritten) {
    StringStream out;
    EXPECT_TRUE(mapping.writeMappingSettings(out, passwords));
    return out.text();
}

TEST(UpstreamProxy, ReadsAProxyLineIntoHostPortAndCredentials) {
    const struct {
        const char* text;
        bool parsed;
        std::string host;
        int port;
        std::string user;
        std::string password;
    } rows[] = {
        {"Proxy1", true, "proxy1", 8080, "", ""},
        {"proxy1:8080", true, "proxy1", 8080, "", ""},
        {"http://proxy1:8080", true, "proxy1", 8080, "", ""},
        {"  HTTP://PROXY1  ", true, "proxy1", 8080, "", ""},
        {"cache.corp:3128", true, "cache.corp", 3128, "", ""},
        {"cache.corp:squid", true, "cache.corp", 8080, "", ""},
        {"cache.corp:", true, "cache.corp", 8080, "", ""},
        {"Alice:S3cret@Cache.Corp:3128", true, "cache.corp", 3128, "Alice", "S3cret"},
        {"http://alice:pa:ss@cache:3128", true, "cache", 3128, "alice", "pa:ss"},
        {"alice:p@ss@cache:3128", true, "cache", 3128, "alice", "p@ss"},
        {"alice@cache", true, "cache", 8080, "alice", ""},
        {"@cache:1", true, "cache", 1, "", ""},
        {"http://  alice:pw @  cache:1", true, "cache", 1, "alice", "pw "},
        {":3128", false, "", 0, "", ""},
        {"alice:secret@:3128", false, "", 0, "", ""},
        {"", false, "", 0, "", ""},
        {"http://", false, "", 0, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        UpstreamProxy proxy;
        ASSERT_EQ(UpstreamProxy::parse(row.text, proxy), row.parsed);
        if (!row.parsed) continue;
        EXPECT_EQ(proxy.endpoint, Endpoint(row.host, row.port));
        EXPECT_EQ(proxy.user, row.user);
        EXPECT_EQ(proxy.password, row.password);
    }
}

TEST(UpstreamProxy, ShowsThePasswordOnlyWhenAskedAndReadsBackWhatItWrites) {
    UpstreamProxy proxy;
    ASSERT_TRUE(UpstreamProxy::parse("alice:p@ss:w@cache:3128", proxy));
    EXPECT_EQ(proxy.text(false), "alice:********@cache:3128");
    EXPECT_EQ(proxy.text(true), "alice:p@ss:w@cache:3128");
    UpstreamProxy again;
    ASSERT_TRUE(UpstreamProxy::parse(proxy.text(true), again));
    EXPECT_EQ(again, proxy);
    // "alice:p@ss:w" in Base64.
    EXPECT_EQ(proxy.authorization(), "Basic YWxpY2U6cEBzczp3");

    // Credentials that begin like the scheme the reader drops keep it in front, so that
    // what is written reads back as the same user and password.
    for (const char* line : {"http://http://p:// u:p@h", "HTTP://Http://x@cache:1"}) {
        SCOPED_TRACE(line);
        UpstreamProxy odd;
        ASSERT_TRUE(UpstreamProxy::parse(line, odd));
        EXPECT_EQ(odd.user.size(), 4u);
        EXPECT_EQ(odd.password.rfind("//", 0), 0u);
        UpstreamProxy oddAgain;
        ASSERT_TRUE(UpstreamProxy::parse(odd.text(true), oddAgain));
        EXPECT_EQ(oddAgain, odd);
    }

    UpstreamProxy plain;
    ASSERT_TRUE(UpstreamProxy::parse("cache", plain));
    EXPECT_EQ(plain.text(false), "cache:8080");
    EXPECT_EQ(plain.authorization(), "");
}

TEST(ProxyMapping, StartsEmptyFromTheFileAndCoveringEverythingWhenCreated) {
    ProxyMapping read;
    EXPECT_FALSE(read.matches(Url("http://any.where/")));
    EXPECT_FALSE(read.direct());
    ProxyMapping created = ProxyMapping::created("Office");
    EXPECT_TRUE(created.matches(Url("http://any.where/")));
    EXPECT_TRUE(created.direct());
    EXPECT_TRUE(created.proxies().empty());
    EXPECT_EQ(record(created), "name = Office\r\ninclude = *\r\ndirect = 1\r\n\r\n");
}

TEST(ProxyMapping, HostEntriesKeepOnlyTheirHost) {
    const struct {
        const char* key;
        const char* value;
        const char* includes;
        const char* excludes;
    } rows[] = {
        {"include", "example.com/ads/x.gif", "example.com\r\n", ""},
        {"include", "http://example.com/x", "example.com\r\n", ""},
        {"include", "a.com/x, b.com; c.com/y", "a.com\r\nb.com\r\nc.com\r\n", ""},
        {"include", "/only/a/path", "", ""},
        {"exclude", "http://intranet.corp/login", "", "intranet.corp\r\n"},
        {"include_list", " a.com/x \r\n\r\nb.com,c.com\nd.com",
         "a.com\r\nb.com\r\nc.com\r\nd.com\r\n", ""},
        {"exclude_list", "a.com/x\rb.com", "", "a.com\r\nb.com\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " " + row.value);
        ProxyMapping mapping;
        mapping.readMappingSetting(row.key, row.value);
        EXPECT_EQ(mapping.hosts().includeText(), row.includes);
        EXPECT_EQ(mapping.hosts().excludeText(), row.excludes);
    }
}

TEST(ProxyMapping, WritesItsRecordWithPasswordsOnlyForTheFile) {
    ProxyMapping mapping;
    mapping.readMappingSetting("name", "Corp");
    mapping.readMappingSetting("include", "*.corp.example");
    mapping.readMappingSetting("exclude", "intranet.corp.example");
    mapping.readMappingSetting("proxy", "http://Cache1:3128");
    mapping.readMappingSetting("proxy_list", "alice:secret@cache2\r\n\r\n  cache1:3128 \r\n:80");
    mapping.readMappingSetting("direct", "yes");
    mapping.readMappingSetting("colour", "blue");
    EXPECT_EQ(mapping.proxies().size(), 3u);
    EXPECT_EQ(record(mapping),
              "name = Corp\r\ninclude = *.corp.example\r\nexclude = intranet.corp.example\r\n"
              "proxy = cache1:3128\r\nproxy = alice:secret@cache2:8080\r\nproxy = cache1:3128\r\n"
              "direct = 1\r\n\r\n");
    std::string shown = record(mapping, ProxyMapping::Passwords::kHidden);
    EXPECT_NE(shown.find("proxy = alice:********@cache2:8080\r\n"), std::string::npos);
    EXPECT_EQ(shown.find("secret"), std::string::npos);

    mapping.readMappingSetting("direct", "maybe");
    EXPECT_FALSE(mapping.direct()) << "direct reads with the default false";
}

TEST(ProxyMapping, ANameWithALineBreakStaysOnItsLine) {
    ProxyMapping mapping;
    mapping.readMappingSetting("name", "Evil\r\nproxy = attacker:80");
    mapping.addProxy("cache:1\r\ndirect = 1");
    EXPECT_EQ(record(mapping),
              "name = Evil  proxy = attacker:80\r\nproxy = cache:1\r\ndirect = 0\r\n\r\n");
}

TEST(ProxyMapping, TheEditorFormShowsTheSettingsWithoutPasswords) {
    ProxyMapping mapping;
    mapping.readMappingSetting("name", "Corp <1>");
    mapping.readMappingSetting("include", "a.com, b.com");
    mapping.readMappingSetting("exclude", "c.com");
    mapping.readMappingSetting("proxy", "alice:s3cr<t@cache:3128");
    mapping.readMappingSetting("proxy", "other");
    mapping.setDirect(true);
    EXPECT_EQ(mapping.proxyListText(), "alice:********@cache:3128\r\nother:8080\r\n");
    std::string expected =
        "<table border=0 cellpadding=0 cellspacing=0>\r\n<tr><td>Name &nbsp;</td><td>" +
        textInput("", "new_name", "Corp <1>", 40) + "</td></tr>\r\n</table><br>\r\n" +
        textArea("Hosts include", "include_list", "a.com\r\nb.com\r\n", 0, 60) + "<br>\r\n" +
        textArea("Hosts exclude", "exclude_list", "c.com\r\n", 0, 60) + "<br>\r\n<br>\r\n" +
        textArea("Forward to one of these proxies", "proxy_list",
                 "alice:********@cache:3128\r\nother:8080\r\n", 0, 60) +
        "<br><br>\r\n" +
        checkboxInput("Direct connect if no proxies available", "direct", "true", true) +
        "<br>\r\n";
    std::string form = mapping.writeMappingForm();
    EXPECT_EQ(form, expected);
    EXPECT_EQ(form.find("s3cr"), std::string::npos);
    EXPECT_NE(form.find("Corp &lt;1&gt;"), std::string::npos);
}

}  // namespace
}  // namespace zelk
