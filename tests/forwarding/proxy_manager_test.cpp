#include "forwarding/proxy_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "runtime/string_stream.h"
#include "support/runtime/log_capture.h"
#include "support/runtime/temp_directory.h"
#include "support/runtime/wait_for.h"

namespace zelk {
namespace {

using test::LogCapture;
using test::TempDirectory;

std::vector<std::string> texts(const std::vector<Endpoint>& endpoints) {
    std::vector<std::string> result;
    for (const Endpoint& endpoint : endpoints) result.push_back(endpoint.toString());
    return result;
}

// A manager whose rank saves the test makes itself, over files in a directory of its own.
class ProxyManagerTest : public ::testing::Test {
protected:
    void load(const std::string& proxyFile, const std::string& rankFile = {}) {
        dir.write("proxies.cfg", proxyFile);
        manager.loadMappings(dir.path("proxies.cfg"));
        if (!rankFile.empty()) dir.write("proxies", rankFile);
        manager.loadRanks(dir.path("proxies"));
    }
    // The proxies for the host at port 80, best first.
    std::vector<std::string> choose(const std::string& host, bool* direct = nullptr) {
        std::vector<Endpoint> proxies;
        bool allowed = false;
        bool listed = manager.chooseProxies(Endpoint(host, 80), proxies, allowed);
        EXPECT_EQ(listed, !proxies.empty());
        if (direct) *direct = allowed;
        return texts(proxies);
    }
    int rankOf(const std::string& text) {
        for (const ProxyRank& rank : manager.ranks()) {
            if (rank.endpoint.toString() == text) return rank.rank;
        }
        ADD_FAILURE() << text << " has no rank";
        return -1;
    }
    std::string savedMappings() { return dir.read("proxies.cfg"); }

    TempDirectory dir;
    ProxyManager manager{ProxyManager::Options{false}};
};

using Names = std::vector<std::string>;

TEST_F(ProxyManagerTest, TheBetterRankGoesFirstAndAFailureHalvesIt) {
    load("name = m\r\ninclude = *\r\nproxy = a:3128\r\nproxy = b:3128\r\n\r\n",
         "address = b:3128\r\nrank = 25\r\n\r\n");
    EXPECT_EQ(choose("x.test"), (Names{"b:3128", "a:3128"}));
    manager.adjustRank(Endpoint("b", 3128), -1);
    EXPECT_EQ(rankOf("b:3128"), 12);
    EXPECT_EQ(choose("x.test"), (Names{"a:3128", "b:3128"}));
}

TEST_F(ProxyManagerTest, RanksStayBetweenZeroAndAHundred) {
    load("include = *\r\nproxy = top\r\nproxy = low\r\nproxy = zero\r\n\r\n",
         "address = top:8080\r\nrank = 100\r\n\r\naddress = low:8080\r\nrank = 1\r\n\r\n"
         "address = zero:8080\r\nrank = 0\r\n\r\n");
    LogCapture log;
    manager.adjustRank(Endpoint("top", 8080), +1);
    manager.adjustRank(Endpoint("low", 8080), -1);
    manager.adjustRank(Endpoint("zero", 8080), -1);
    EXPECT_EQ(rankOf("top:8080"), 100);
    EXPECT_EQ(rankOf("low:8080"), 0);
    EXPECT_EQ(rankOf("zero:8080"), 0);
    EXPECT_TRUE(log.contains(LogLevel::Debug, "Promoting proxy top:8080, new rank = 100"));
    EXPECT_TRUE(log.contains(LogLevel::Debug, "Demoting proxy low:8080, new rank = 0"));
    EXPECT_TRUE(manager.ranksModified());

    // A proxy that no mapping names is no business of the manager.
    ProxyManager fresh{ProxyManager::Options{false}};
    fresh.adjustRank(Endpoint("top", 8080), +1);
    EXPECT_FALSE(fresh.ranksModified());
}

TEST_F(ProxyManagerTest, TheFirstMatchingMappingDecidesAndNoMatchMeansDirect) {
    load(
        "name = corp\r\ninclude = *.corp.test\r\nexclude = open.corp.test\r\nproxy = inner\r\n"
        "direct = 0\r\n\r\n"
        "name = all\r\ninclude = *\r\nproxy = outer:3128\r\nproxy = outer:3128\r\ndirect = "
        "1\r\n\r\n"
        "name = never\r\ninclude = www.corp.test\r\nproxy = never\r\n\r\n");
    bool direct = true;
    EXPECT_EQ(choose("www.corp.test", &direct), Names{"inner:8080"});
    EXPECT_FALSE(direct);
    EXPECT_EQ(choose("open.corp.test", &direct), Names{"outer:3128"}) << "the repeat is dropped";
    EXPECT_TRUE(direct);

    load(
        "name = only\r\ninclude = only.test\r\n\r\nname = none\r\ninclude = *\r\ndirect = 0\r\n\r\n"
        "name = one\r\ninclude = *\r\nproxy = p\r\n\r\n");
    // A matching mapping without proxies lists none, which the caller takes for a direct
    // connection whatever its flag says.
    EXPECT_EQ(choose("only.test"), Names{});
    EXPECT_EQ(choose("else.test"), Names{});

    load("name = one\r\ninclude = one.test\r\nproxy = p\r\n\r\n");
    direct = false;
    EXPECT_EQ(choose("two.test", &direct), Names{});
    EXPECT_TRUE(direct) << "no matching mapping";
}

TEST_F(ProxyManagerTest, AProxyWrittenTwiceIsTriedOnceEvenWithOthersBetween) {
    load("include = *\r\nproxy = a\r\nproxy = b\r\nproxy = a\r\nproxy = c\r\n\r\n",
         "address = c:8080\r\nrank = 30\r\n\r\n");
    EXPECT_EQ(choose("x.test"), (Names{"c:8080", "a:8080", "b:8080"}));
}

TEST_F(ProxyManagerTest, ReadsTheProxyFileAsItsRecordsHaveIt) {
    load(
        "\r\n\r\nname = first\r\ninclude = a.test\r\nproxy = Proxy1\r\nproxy = "
        "http://proxy1:8080\r\n"
        "direct = true\r\n   \r\n"
        "include = b.test\r\nproxy = second:1\r\n\r\n"
        "name = third\r\nno key here\r\nproxy = proxy1:8080");
    ASSERT_EQ(manager.mappingCount(), 3u);
    EXPECT_EQ(manager.mappingNames(), (Names{"first", "first", "third"}))
        << "a record without a name keeps the one before it";
    std::optional<ProxyMapping> first = manager.mappingAt(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->proxies().size(), 2u);
    EXPECT_TRUE(first->direct());
    EXPECT_FALSE(manager.mappingAt(1)->direct());
    EXPECT_FALSE(manager.mappingAt(3));
    EXPECT_EQ(manager.ranks(), (std::vector<ProxyRank>{{Endpoint("proxy1", 8080), 20},
                                                       {Endpoint("second", 1), 20}}));
    EXPECT_EQ(manager.findMapping("third"), 2u);
    EXPECT_FALSE(manager.findMapping("Third"));
}

TEST_F(ProxyManagerTest, SavesAndReadsBackEveryMapping) {
    load(
        "name = a\r\ninclude = a.test\r\nexclude = x.a.test\r\nproxy = alice:secret@p:1\r\n"
        "direct = 1\r\n\r\nname = b\r\ninclude = *\r\ndirect = 0\r\n\r\n");
    ASSERT_TRUE(manager.saveMappings());
    std::string saved = savedMappings();
    EXPECT_EQ(saved,
              "name = a\r\ninclude = a.test\r\nexclude = x.a.test\r\nproxy = alice:secret@p:1\r\n"
              "direct = 1\r\n\r\nname = b\r\ninclude = *\r\ndirect = 0\r\n\r\n");
    EXPECT_TRUE(manager.takeMappingsSaved());
    EXPECT_FALSE(manager.takeMappingsSaved());

    ProxyManager again{ProxyManager::Options{false}};
    ASSERT_TRUE(again.loadMappings(dir.path("proxies.cfg")));
    StringStream written;
    ASSERT_TRUE(again.writeMappings(written));
    EXPECT_EQ(written.text(), saved);
}

TEST_F(ProxyManagerTest, AMissingProxyFileGivesNoMappingsAndNothingIsSavedWithoutAPath) {
    load("name = a\r\ninclude = *\r\n\r\n");
    EXPECT_FALSE(manager.loadMappings(dir.path("missing.cfg")));
    EXPECT_EQ(manager.mappingCount(), 0u);

    ProxyManager unloaded{ProxyManager::Options{false}};
    EXPECT_EQ(unloaded.createMapping(""), "New Proxy Mapping");
    EXPECT_FALSE(unloaded.saveMappings());
}

TEST_F(ProxyManagerTest, ReadsRanksOnlyForKnownProxiesAndOnlyFromWholeRecords) {
    load("include = *\r\nproxy = a:1\r\nproxy = b:1\r\nproxy = c:1\r\nproxy = d:1\r\n\r\n",
         "address = a:1\r\nrank = 70 points\r\n\r\n"
         "address = gone:1\r\nrank = 99\r\n\r\n"
         "rank = 5\r\n\r\naddress = b:1\r\n\r\n"  // the rank before the address counts
         "address = C:1\r\nrank = 60\r\n\r\n"     // letter case matters
         "address = d:1\r\nrank = 90");           // cut off by the end
    EXPECT_EQ(rankOf("a:1"), 70);
    EXPECT_EQ(rankOf("b:1"), 5);
    EXPECT_EQ(rankOf("c:1"), 20);
    EXPECT_EQ(rankOf("d:1"), 20);

    manager.adjustRank(Endpoint("a", 1), +1);
    ASSERT_TRUE(manager.saveRanks());
    EXPECT_FALSE(manager.ranksModified());
    EXPECT_EQ(dir.read("proxies"),
              "address = a:1\r\nrank = 71\r\n\r\naddress = b:1\r\nrank = 5\r\n\r\n"
              "address = c:1\r\nrank = 20\r\n\r\naddress = d:1\r\nrank = 20\r\n\r\n");
}

TEST_F(ProxyManagerTest, LoadingTheMappingsStartsEveryProxyAtTheFirstRankAgain) {
    load("include = *\r\nproxy = a\r\n\r\n", "address = a:8080\r\nrank = 80\r\n\r\n");
    EXPECT_EQ(rankOf("a:8080"), 80);
    dir.write("proxies.cfg", "include = *\r\nproxy = b\r\nproxy = a\r\n\r\n");
    manager.loadMappings(dir.path("proxies.cfg"));
    EXPECT_EQ(manager.ranks(),
              (std::vector<ProxyRank>{{Endpoint("b", 8080), 20}, {Endpoint("a", 8080), 20}}));
}

TEST_F(ProxyManagerTest, SavesRanksEveryRunAtFirstAndLaterOnlyEverySixteenth) {
    load("include = *\r\nproxy = a\r\n\r\n");
    auto changeAndRun = [&] {
        manager.adjustRank(Endpoint("a", 8080), +1);
        manager.rankSaveStep();
        return !manager.ranksModified();
    };
    EXPECT_TRUE(changeAndRun());
    EXPECT_EQ(dir.read("proxies"), "address = a:8080\r\nrank = 21\r\n\r\n");
    manager.rankSaveStep();  // nothing changed: nothing written
    for (int run = 3; run < 299; ++run) manager.rankSaveStep();
    EXPECT_TRUE(changeAndRun()) << "run 299";
    std::vector<int> savedRuns;
    for (int run = 300; run <= 320; ++run) {
        if (changeAndRun()) savedRuns.push_back(run);
    }
    EXPECT_EQ(savedRuns, (std::vector<int>{304, 320}));
}

TEST_F(ProxyManagerTest, AFailedRankSaveIsTriedAgainAndLoggedOnce) {
    dir.write("proxies.cfg", "include = *\r\nproxy = a\r\n\r\n");
    manager.loadMappings(dir.path("proxies.cfg"));
    std::string unwritable = dir.path("no/such/dir/proxies");
    manager.loadRanks(unwritable);
    LogCapture log;
    for (int i = 0; i < 3; ++i) {
        manager.adjustRank(Endpoint("a", 8080), -1);
        manager.rankSaveStep();
        EXPECT_TRUE(manager.ranksModified());
    }
    EXPECT_EQ(log.messages(LogLevel::Error),
              std::vector<std::string>{"Failed to save proxy ranks to " + unwritable});
}

TEST_F(ProxyManagerTest, TheScheduledSaveWritesChangedRanksSoon) {
    ProxyManager scheduled;
    dir.write("proxies.cfg", "include = *\r\nproxy = a\r\n\r\n");
    scheduled.loadMappings(dir.path("proxies.cfg"));
    scheduled.loadRanks(dir.path("proxies"));
    scheduled.adjustRank(Endpoint("a", 8080), -1);
    EXPECT_TRUE(test::waitFor(
        [&] { return dir.read("proxies").find("rank = 10") != std::string::npos; }, 5000));
}

TEST_F(ProxyManagerTest, GivesUniqueNames) {
    EXPECT_EQ(manager.uniqueMappingName(""), "New Proxy Mapping");
    EXPECT_EQ(manager.createMapping("  "), "New Proxy Mapping");
    EXPECT_EQ(manager.uniqueMappingName(""), "New Proxy Mapping 2");
    EXPECT_EQ(manager.createMapping("New Proxy Mapping 7"), "New Proxy Mapping 2");
    EXPECT_EQ(manager.uniqueMappingName("Office  12"), "Office");
    EXPECT_EQ(manager.uniqueMappingName("Office 12b"), "Office 12b");
    EXPECT_EQ(manager.uniqueMappingName("Office "), "Office");
}

TEST_F(ProxyManagerTest, EditsTheListAndSavesEachChangeAtOnce) {
    load("");
    EXPECT_EQ(manager.createMapping("A"), "A");
    EXPECT_EQ(savedMappings(), "name = A\r\ninclude = *\r\ndirect = 1\r\n\r\n");
    EXPECT_EQ(manager.createMapping("B"), "B");
    EXPECT_EQ(manager.cloneMapping("A"), "A 2");
    EXPECT_EQ(manager.cloneMapping("nothing"), "A 2") << "the last mapping";
    EXPECT_EQ(manager.mappingNames(), (Names{"A", "B", "A 2"}));

    EXPECT_TRUE(manager.moveMapping("A 2", 0));
    EXPECT_EQ(manager.mappingNames(), (Names{"A 2", "A", "B"}));
    EXPECT_TRUE(manager.moveMapping("A 2", 2));
    EXPECT_EQ(manager.mappingNames(), (Names{"A", "B", "A 2"}));
    EXPECT_TRUE(manager.moveMapping("B", 1)) << "where it is already";
    EXPECT_FALSE(manager.moveMapping("B", 3));
    EXPECT_FALSE(manager.moveMapping("B", -1));
    EXPECT_FALSE(manager.moveMapping("C", 0));
    EXPECT_EQ(manager.mappingNames(), (Names{"A", "B", "A 2"}));

    EXPECT_EQ(manager.renameMapping("B", "A"), "A 3");
    EXPECT_EQ(manager.renameMapping("nothing", "X"), "");
    EXPECT_EQ(manager.renameMapping("A", " "), "");
    EXPECT_TRUE(manager.removeMapping("A"));
    EXPECT_FALSE(manager.removeMapping("A"));
    EXPECT_EQ(manager.mappingNames(), (Names{"A 3", "A 2"}));
    EXPECT_EQ(savedMappings(),
              "name = A 3\r\ninclude = *\r\ndirect = 1\r\n\r\nname = A 2\r\ninclude = *\r\n"
              "direct = 1\r\n\r\n");
}

TEST_F(ProxyManagerTest, RemovingAMappingKeepsTheRanksOfItsProxies) {
    load("name = a\r\ninclude = *\r\nproxy = p\r\n\r\n", "address = p:8080\r\nrank = 50\r\n\r\n");
    EXPECT_TRUE(manager.removeMapping("a"));
    EXPECT_EQ(manager.ranks(), (std::vector<ProxyRank>{{Endpoint("p", 8080), 50}}));
}

TEST_F(ProxyManagerTest, TheEditorsSubmissionReplacesTheSettings) {
    load(
        "name = Corp\r\ninclude = old.test\r\nproxy = old\r\ndirect = 1\r\n\r\n"
        "name = Other\r\ninclude = *\r\n\r\n");
    FormParameters form = {{"name", "Corp"},        {"mapping_no", "0"},
                           {"new_name", " Other "}, {"include_list", "a.test\r\nb.test/path"},
                           {"exclude_list", ""},    {"proxy_list", "cache:3128\r\nbackup"},
                           {"cmd", "Apply"}};
    ASSERT_TRUE(manager.updateMapping(form));
    EXPECT_EQ(form[0].value, "Other 2") << "the new name, made unique";
    std::optional<ProxyMapping> mapping = manager.mappingAt(0);
    ASSERT_TRUE(mapping);
    EXPECT_EQ(mapping->name(), "Other 2");
    EXPECT_EQ(mapping->hosts().includeText(), "a.test\r\nb.test\r\n");
    EXPECT_EQ(mapping->proxyListText(), "cache:3128\r\nbackup:8080\r\n");
    EXPECT_FALSE(mapping->direct()) << "an unchecked box sends nothing";
    EXPECT_EQ(manager.ranks().size(), 3u) << "old:8080 stays";
    EXPECT_NE(savedMappings().find("name = Other 2\r\ninclude = a.test\r\ninclude = b.test\r\n"),
              std::string::npos);

    FormParameters unknown = {{"name", "Nobody"}, {"direct", "true"}};
    EXPECT_FALSE(manager.updateMapping(unknown));
}

TEST_F(ProxyManagerTest, TheRawViewsLinesReplaceTheSettingsAndItsNameLineRenames) {
    load("name = Corp\r\ninclude = *\r\nproxy = old\r\n\r\n");
    FormParameters form = {{"name", "Corp"},
                           {"RAW_TEXT",
                            "ignored line\r\nname = Renamed\r\ninclude = x.test\r\nDirect = 1\r\n"
                            "proxy = new:1\r\n"},
                           {"raw_view", "1"}};
    // Parameter names are lower-cased, so "RAW_TEXT" is the raw text.
    ASSERT_TRUE(manager.updateMapping(form));
    EXPECT_EQ(manager.mappingNames(), Names{"Renamed"});
    EXPECT_EQ(manager.mappingSettingsText("Renamed"),
              "name = Renamed\r\ninclude = x.test\r\nproxy = new:1\r\ndirect = 1\r\n\r\n");
    EXPECT_TRUE(manager.setMappingSettingsText("Renamed", "include = y.test\r\n"));
    EXPECT_EQ(manager.mappingSettingsText("Renamed"),
              "name = Renamed\r\ninclude = y.test\r\ndirect = 0\r\n\r\n");
    EXPECT_EQ(manager.mappingSettingsText("Corp"), "");
    EXPECT_EQ(manager.mappingForm("Corp"), "");
}

TEST_F(ProxyManagerTest, PagesShowPlaceholdersAndAnEditThatSendsThemBackKeepsThePasswords) {
    load(
        "name = A\r\ninclude = a.test\r\nproxy = alice:first@p:1\r\nproxy = bob:second@q:1\r\n\r\n"
        "name = B\r\ninclude = *\r\nproxy = carol:third@r:1\r\n\r\n");
    std::string raw = manager.mappingSettingsText("A");
    std::string form = manager.mappingForm("A");
    for (const std::string& shown : {raw, form}) {
        EXPECT_EQ(shown.find("first"), std::string::npos);
        EXPECT_EQ(shown.find("second"), std::string::npos);
        EXPECT_NE(shown.find("alice:********@p:1"), std::string::npos);
    }

    // The raw text sent back unchanged, plus a line copied from mapping B and a new
    // password for bob.
    std::string edited = raw;
    edited.replace(edited.find("bob:********"), 12, "bob:fourth");
    edited.insert(edited.find("direct"),
                  "proxy = carol:********@r:1\r\nproxy = dave:********@s:1\r\n");
    ASSERT_TRUE(manager.setMappingSettingsText("A", edited));
    EXPECT_EQ(
        savedMappings(),
        "name = A\r\ninclude = a.test\r\nproxy = alice:first@p:1\r\nproxy = bob:fourth@q:1\r\n"
        "proxy = carol:third@r:1\r\nproxy = dave:********@s:1\r\ndirect = 0\r\n\r\n"
        "name = B\r\ninclude = *\r\nproxy = carol:third@r:1\r\ndirect = 0\r\n\r\n");

    // Another user name at the same proxy is another login: nothing to keep.
    FormParameters form2 = {{"name", "A"}, {"proxy", "mallory:********@p:1"}};
    ASSERT_TRUE(manager.updateMapping(form2));
    EXPECT_EQ(manager.mappingAt(0)->proxies().at(0).password, "********");
}

TEST_F(ProxyManagerTest, AuthorizationComesFromTheLineOfTheMatchingMapping) {
    load(
        "name = a\r\ninclude = a.test\r\nproxy = alice:one@p:1\r\nproxy = bob:two@p:1\r\n\r\n"
        "name = rest\r\ninclude = *\r\nproxy = p:1\r\nproxy = carol:three@q:1\r\n\r\n");
    EXPECT_EQ(manager.proxyAuthorization(Endpoint("a.test", 443), Endpoint("p", 1)),
              "Basic YWxpY2U6b25l");  // alice:one
    EXPECT_EQ(manager.proxyAuthorization(Endpoint("b.test", 80), Endpoint("p", 1)), "");
    EXPECT_EQ(manager.proxyAuthorization(Endpoint("b.test", 80), Endpoint("q", 1)),
              "Basic Y2Fyb2w6dGhyZWU=");  // carol:three
    EXPECT_EQ(manager.proxyAuthorization(Endpoint("a.test", 80), Endpoint("q", 1)), "");
}

TEST_F(ProxyManagerTest, ChoosingRankingAndEditingMayRunAtOnce) {
    load("name = m\r\ninclude = *\r\nproxy = a\r\nproxy = b\r\n\r\n");
    std::atomic<bool> done{false};
    std::vector<std::thread> handlers;
    for (int t = 0; t < 4; ++t) {
        handlers.emplace_back([&, t] {
            std::vector<Endpoint> proxies;
            bool direct = false;
            while (!done) {
                manager.chooseProxies(Endpoint("x.test", 80), proxies, direct);
                for (const Endpoint& proxy : proxies) manager.adjustRank(proxy, t % 2 ? 1 : -1);
                (void)manager.proxyAuthorization(Endpoint("x.test", 80), Endpoint("a", 8080));
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        std::string name = manager.cloneMapping("m");
        manager.moveMapping(name, 0);
        manager.rankSaveStep();
        manager.removeMapping(name);
    }
    done = true;
    for (std::thread& handler : handlers) handler.join();
    EXPECT_EQ(manager.mappingNames(), Names{"m"});
}

}  // namespace
}  // namespace zelk
