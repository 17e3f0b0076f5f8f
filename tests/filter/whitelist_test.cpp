#include "filter/whitelist.h"

#include <gtest/gtest.h>

#include <string>

#include "filter/filter_checksum.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::TempDirectory;

TEST(Whitelist, ExemptsEverythingUntilItIsLoaded) {
    Whitelist whitelist;
    EXPECT_TRUE(whitelist.matches(Url("http://any.where/")));
    EXPECT_FALSE(whitelist.isModified());
    EXPECT_EQ(whitelist.checksum(), 0u);
}

TEST(Whitelist, LoadsIncludesAndExcludesAndChecksumsEveryKeyValueLine) {
    TempDirectory dir;
    dir.write("whitelist.cfg",
              "Include = bank.com; intranet.local\r\n"
              "exclude = ads.bank.com ; x\n"
              "\n"
              "comment line without equals\r"
              "other = ignored\r\n"
              "include=/static/");
    Whitelist whitelist;
    EXPECT_TRUE(whitelist.load(dir.path("whitelist.cfg")));
    EXPECT_TRUE(whitelist.matches(Url("http://www.bank.com/")));
    EXPECT_TRUE(whitelist.matches(Url("http://intranet.local/x")));
    EXPECT_TRUE(whitelist.matches(Url("http://cdn.net/static/a.js")));
    EXPECT_FALSE(whitelist.matches(Url("http://other.com/")));
    // The exclude is one template, whose host (read up to the ';') keeps its blank and
    // so names no real host; its text shows the blank as an escape.
    EXPECT_TRUE(whitelist.matches(Url("http://ads.bank.com/")));
    EXPECT_EQ(whitelist.includeText(), "bank.com\r\nintranet.local\r\n*/static/\r\n");
    EXPECT_EQ(whitelist.excludeText(), "ads.bank.com%20\r\n");

    std::uint32_t expected = 0;
    expected = chainSettingChecksum(expected, "include", "bank.com; intranet.local");
    expected = chainSettingChecksum(expected, "exclude", "ads.bank.com ; x");
    expected = chainSettingChecksum(expected, "other", "ignored");
    expected = chainSettingChecksum(expected, "include", "/static/");
    EXPECT_EQ(whitelist.checksum(), expected);

    // Loading again starts the checksum afresh.
    EXPECT_TRUE(whitelist.load(dir.path("whitelist.cfg")));
    EXPECT_EQ(whitelist.checksum(), expected);
}

TEST(Whitelist, AnEmptyOrMissingFileExemptsNothing) {
    TempDirectory dir;
    dir.write("empty.cfg", "");
    Whitelist whitelist;
    EXPECT_TRUE(whitelist.load(dir.path("empty.cfg")));
    EXPECT_FALSE(whitelist.matches(Url("http://any.where/")));

    Whitelist missing;
    EXPECT_FALSE(missing.load(dir.path("missing.cfg")));
    EXPECT_FALSE(missing.matches(Url("http://any.where/")));
    EXPECT_EQ(missing.checksum(), 0u);
}

TEST(Whitelist, EditsAreSeenAtOnceAndSavedAsTheyRead) {
    TempDirectory dir;
    Whitelist whitelist;
    whitelist.setIncludeLines("a.com\r\nb.com/x");
    EXPECT_TRUE(whitelist.isModified());
    EXPECT_TRUE(whitelist.matches(Url("http://a.com/")));
    EXPECT_FALSE(whitelist.matches(Url("http://c.com/")));
    whitelist.setExcludeLines("sub.a.com");
    EXPECT_FALSE(whitelist.matches(Url("http://sub.a.com/")));

    ASSERT_TRUE(whitelist.save(dir.path("whitelist.cfg")));
    EXPECT_FALSE(whitelist.isModified());
    EXPECT_EQ(dir.read("whitelist.cfg"),
              "include = a.com\r\ninclude = b.com/x\r\nexclude = sub.a.com\r\n");
    // Nothing but the file itself is left in the directory.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"whitelist.cfg"});

    Whitelist reloaded;
    ASSERT_TRUE(reloaded.load(dir.path("whitelist.cfg")));
    EXPECT_EQ(reloaded.includeText(), whitelist.includeText());
    EXPECT_EQ(reloaded.excludeText(), whitelist.excludeText());
}

TEST(Whitelist, AFailedSaveKeepsTheEditsMarkedAsModified) {
    TempDirectory dir;
    Whitelist whitelist;
    whitelist.setIncludeLines("a.com");
    EXPECT_FALSE(whitelist.save(dir.path("no/such/dir/whitelist.cfg")));
    EXPECT_TRUE(whitelist.isModified());
}

}  // namespace
}  // namespace zelk
