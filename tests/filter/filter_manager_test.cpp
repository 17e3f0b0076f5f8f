#include "filter/filter_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "filter/filter_checksum.h"
#include "runtime/string_stream.h"
#include "support/filter/fake_filter_context.h"
#include "support/filter/test_filter.h"
#include "support/runtime/log_capture.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::FakeFilterContext;
using test::LogCapture;
using test::TempDirectory;
using test::TestFilter;

class FilterManagerTest : public ::testing::Test {
protected:
    FilterManagerTest() {
        manager.registerType(std::string(TestFilter::kTypeName),
                             [] { return std::make_unique<TestFilter>(); });
    }

    // The names in list order.
    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (int i = 0; i < manager.count(); ++i) result.push_back(manager.at(i)->name());
        return result;
    }
    Filter* add(const std::string& name) { return manager.create(TestFilter::kTypeName, name); }
    // A new filter given exactly this name (create would make it unique) and settings.
    Filter* add(const std::string& name,
                std::initializer_list<std::pair<const char*, const char*>> settings) {
        FilterManager::Editing editing(manager);
        Filter* filter = manager.create(TestFilter::kTypeName, name);
        filter->readSetting("name", name);
        for (const auto& [key, value] : settings) filter->readSetting(key, value);
        return filter;
    }
    void addAll(std::initializer_list<const char*> list) {
        for (const char* name : list) ASSERT_NE(add(name, {}), nullptr);
    }

    FilterManager manager;
};

TEST_F(FilterManagerTest, KeepsItsFactoriesInByteOrder) {
    auto none = [] { return std::unique_ptr<Filter>(); };
    manager.registerType("Blacklist", none);
    manager.registerType("Ad Filter", none);
    manager.registerType("Ad Filter", none);  // a second registration replaces the row
    ASSERT_EQ(manager.typeCount(), 3);
    EXPECT_EQ(manager.typeNameAt(0), "Ad Filter");
    EXPECT_EQ(manager.typeNameAt(1), "Blacklist");
    EXPECT_EQ(manager.typeNameAt(2), "Test Filter");
    EXPECT_EQ(manager.typeNameAt(3), "");
    EXPECT_EQ(manager.typeNameAt(-1), "");
    // A factory that fails gives no filter.
    EXPECT_EQ(manager.create("Blacklist", "x"), nullptr);
    EXPECT_EQ(manager.create("No Such Filter", "x"), nullptr);
    EXPECT_EQ(manager.count(), 0);
    EXPECT_FALSE(manager.isModified());
}

TEST_F(FilterManagerTest, CreatesNewFiltersWithTheConstructedDefaults) {
    Filter* filter = add("  Ads ");
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->name(), "Ads");
    EXPECT_TRUE(filter->enabled());
    EXPECT_TRUE(filter->logging());
    EXPECT_TRUE(filter->urls().matches(Url("http://any.where/")));
    EXPECT_TRUE(manager.isModified());
    EXPECT_EQ(manager.find("Ads"), filter);
    EXPECT_EQ(manager.find("ads"), nullptr);  // names are case-sensitive
}

TEST_F(FilterManagerTest, UniqueNameTrimsCutsTheNumberAndCountsOn) {
    addAll({"New Filter", "Ads", "Ads 2", "Solo 7"});
    struct Row {
        const char* requested;
        const char* unique;
    };
    const Row rows[] = {
        {"", "New Filter 2"}, {"   ", "New Filter 2"},
        {"Ads", "Ads 3"},     {"Ads 2", "Ads 3"},
        {"Ads 77", "Ads 3"},  {"Ads  2", "Ads 3"},
        {"Solo 7", "Solo"},   {"Other", "Other"},
        {"Ads 2x", "Ads 2x"}, {"Ads ", "Ads 3"},
        {"7", "7"},           {"New Filter 9", "New Filter 2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.requested);
        EXPECT_EQ(manager.uniqueName(row.requested), row.unique);
    }
    FilterManager empty;
    EXPECT_EQ(empty.uniqueName(""), "New Filter");
}

TEST_F(FilterManagerTest, ClonesTakeTheNextFreeNumber) {
    addAll({"Ads", "Ads 2"});
    manager.at(0)->readSetting("include_list", "a.com");
    Filter* clone = manager.cloneFilter("Ads 2");
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->name(), "Ads 3");
    ASSERT_NE(manager.cloneFilter("Ads"), nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"Ads", "Ads 2", "Ads 3", "Ads 4"}));
    EXPECT_TRUE(manager.at(3)->urls().matches(Url("http://a.com/")));
    EXPECT_FALSE(manager.at(3)->urls().matches(Url("http://b.com/")));
    EXPECT_EQ(manager.cloneFilter("Nope"), nullptr);
}

TEST_F(FilterManagerTest, ACloneOfANumberedNameMayTakeTheBareName) {
    addAll({"Ads 2"});
    ASSERT_NE(manager.cloneFilter("Ads 2"), nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"Ads 2", "Ads"}));
}

TEST_F(FilterManagerTest, RemovesByName) {
    addAll({"a", "b", "c"});
    EXPECT_FALSE(manager.remove("x"));
    EXPECT_TRUE(manager.remove("b"));
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "c"}));
}

TEST_F(FilterManagerTest, MovesWithinTheListAndClampsToTheEnd) {
    struct Row {
        const char* name;
        int target;
        bool result;
        std::vector<std::string> order;
        bool modified;
    };
    const Row rows[] = {
        {"a", 2, true, {"b", "c", "a"}, true},
        {"a", 99, true, {"b", "c", "a"}, true},
        {"c", 0, true, {"c", "a", "b"}, true},
        {"b", 1, true, {"a", "b", "c"}, false},  // its own place: nothing changes
        {"c", 5, true, {"a", "b", "c"}, false},  // already last
        {"a", -1, false, {"a", "b", "c"}, false},
        {"x", 0, false, {"a", "b", "c"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " to " + std::to_string(row.target));
        FilterManager fresh;
        fresh.registerType("Test Filter", [] { return std::make_unique<TestFilter>(); });
        for (const char* name : {"a", "b", "c"}) fresh.create("Test Filter", name);
        TempDirectory dir;
        ASSERT_TRUE(fresh.save(dir.path("filters.cfg")));  // clears modified
        EXPECT_EQ(fresh.move(row.name, row.target), row.result);
        std::vector<std::string> order;
        for (int i = 0; i < fresh.count(); ++i) order.push_back(fresh.at(i)->name());
        EXPECT_EQ(order, row.order);
        EXPECT_EQ(fresh.isModified(), row.modified);
    }
}

TEST_F(FilterManagerTest, UpdateResetsTheFilterAndReadsTheForm) {
    Filter* filter = add("Ads");
    filter->readSetting("include_list", "old.com");
    filter->readSetting("kinds", "http");
    FormParameters form = {{"name", "Ads"},
                           {"new_name", "Ads"},
                           {"Enabled", "true"},
                           {"time", " mon "},
                           {"include_list", "a.com\r\nb.com\r\n"},
                           {"exclude_list", ""},
                           {"cmd", "Save"}};
    ASSERT_TRUE(manager.update(form));
    EXPECT_EQ(filter->name(), "Ads");
    EXPECT_TRUE(filter->enabled());
    EXPECT_FALSE(filter->logging());  // the unchecked box is absent: false
    EXPECT_EQ(filter->schedule().toText(), "mon");
    EXPECT_TRUE(filter->urls().matches(Url("http://b.com/")));
    EXPECT_FALSE(filter->urls().matches(Url("http://old.com/")));
    StringStream settings;
    ASSERT_TRUE(filter->writeSettings(settings));
    EXPECT_NE(settings.text().find("kinds = \r\n"), std::string::npos);  // class settings too

    FormParameters emptied = {{"name", "Ads"}, {"include_list", ""}};
    ASSERT_TRUE(manager.update(emptied));
    EXPECT_FALSE(filter->urls().matches(Url("http://b.com/")));

    FormParameters missing = {{"name", "Nope"}};
    EXPECT_FALSE(manager.update(missing));
    FormParameters nameless = {{"enabled", "true"}};
    EXPECT_FALSE(manager.update(nameless));
}

TEST_F(FilterManagerTest, UpdateRenamesToAFreeName) {
    addAll({"Ads", "Other"});
    FormParameters form = {{"name", "Ads"}, {"new_name", "  Other "}};
    ASSERT_TRUE(manager.update(form));
    EXPECT_EQ(names(), (std::vector<std::string>{"Other 2", "Other"}));
    EXPECT_EQ(form[0].value, "Other 2");  // the page shows the filter under its new name

    FormParameters same = {{"name", "Other 2"}, {"new_name", "Other 2"}};
    ASSERT_TRUE(manager.update(same));
    EXPECT_EQ(manager.at(0)->name(), "Other 2");

    FormParameters blank = {{"name", "Other 2"}, {"new_name", "  "}};
    ASSERT_TRUE(manager.update(blank));
    EXPECT_EQ(manager.at(0)->name(), "Other 2");
}

TEST_F(FilterManagerTest, UpdateReadsTheRawRecordText) {
    add("Ads");
    FormParameters form = {{"name", "Ads"},
                           {"raw_text",
                            "type = Blacklist\r\nname = Renamed\nenabled = yes\rno equals here\r\n"
                            "include = a.com; b.com\r\nkinds = raw\r\nunknown = x"}};
    ASSERT_TRUE(manager.update(form));
    Filter* filter = manager.at(0);
    EXPECT_EQ(filter->name(), "Renamed");
    EXPECT_EQ(filter->typeName(), "Test Filter");
    EXPECT_TRUE(filter->enabled());
    EXPECT_TRUE(filter->urls().matches(Url("http://b.com/")));
    ASSERT_EQ(form.size(), 3u);
    EXPECT_EQ(form[0].value, "Renamed");
    EXPECT_EQ(form[2].name, "new_name");
    EXPECT_EQ(form[2].value, "Renamed");
}

TEST_F(FilterManagerTest, SavesAndLoadsTheSameFiltersWithTheirChecksum) {
    TempDirectory dir;
    Filter* first = add("Ads");
    first->readSetting("time", "mon-fri: 9-17:30");
    first->readSetting("user", "bob,alice");
    first->readSetting("include_list", "a.com\r\nb.com/x");
    first->readSetting("exclude", "c.a.com");
    first->readSetting("kinds", "http,raw");
    Filter* second = add("Quiet");
    second->readSetting("enabled", "false");
    second->readSetting("logging", "false");
    ASSERT_TRUE(manager.save(dir.path("filters.cfg")));
    EXPECT_FALSE(manager.isModified());
    EXPECT_EQ(dir.names(), std::vector<std::string>{"filters.cfg"});
    std::string saved = dir.read("filters.cfg");
    EXPECT_EQ(saved.substr(0, saved.find("kinds")),
              "type = Test Filter\r\nname = Ads\r\nenabled = true\r\nlogging = true\r\n"
              "time = mon-fri: 9:00-17:30\r\nuser = bob,alice\r\ninclude = a.com\r\n"
              "include = b.com/x\r\nexclude = c.a.com\r\n");

    FilterManager loaded;
    loaded.registerType("Test Filter", [] { return std::make_unique<TestFilter>(); });
    ASSERT_TRUE(loaded.load(dir.path("filters.cfg")));
    EXPECT_FALSE(loaded.isModified());
    ASSERT_EQ(loaded.count(), 2);
    ASSERT_TRUE(loaded.save(dir.path("again.cfg")));
    EXPECT_EQ(dir.read("again.cfg"), saved);

    // The checksum sums a CRC of every line that a filter knew.
    std::uint32_t expected = 0;
    std::size_t position = 0;
    std::string line, key, value;
    while (nextLine(saved, position, line)) {
        if (splitKeyValue(line, key, value) && key != "type") {
            expected += settingChecksum(key, value);
        }
    }
    EXPECT_NE(expected, 0u);
    EXPECT_EQ(loaded.checksum(), expected);
    EXPECT_EQ(loaded.at(0)->checksum() + loaded.at(1)->checksum(), expected);
    ASSERT_TRUE(loaded.load(dir.path("filters.cfg")));
    EXPECT_EQ(loaded.checksum(), expected);
}

TEST_F(FilterManagerTest, LoadsRecordsAsTheFileHasThem) {
    TempDirectory dir;
    dir.write("filters.cfg",
              "type = Test Filter\r\nname = First\r\nenabled = true\r\ninclude = a.com\r\n"
              "type = Test Filter\r\nname = Swallowed\r\n"  // no empty line before it
              "\r\n"
              "type = Unknown Kind\r\nname = Skipped\r\nenabled = true\r\n\r\n"
              "name = Stray\r\n\r\n"
              "TYPE = Test Filter\r\nname = Twin\r\n\r\n"
              "type = Test Filter\r\nname = Twin\r\nenabled = Yes\r\n\r\n"
              "  \t\r\n"
              "type=Test Filter\nname=Last\nlogging=true");
    ASSERT_TRUE(manager.load(dir.path("filters.cfg")));
    EXPECT_EQ(names(), (std::vector<std::string>{"Swallowed", "Twin", "Twin", "Last"}));
    Filter* first = manager.at(0);
    // The second "type" line and its name went into the first filter's record.
    EXPECT_TRUE(first->enabled());
    EXPECT_TRUE(first->urls().matches(Url("http://a.com/")));
    // Same names are kept; a lookup finds the first.
    EXPECT_EQ(manager.find("Twin"), manager.at(1));
    EXPECT_FALSE(manager.at(1)->enabled());
    // A record without "enabled" loads disabled, one without "include" matches nothing.
    Filter* last = manager.at(3);
    EXPECT_FALSE(last->enabled());
    EXPECT_TRUE(last->logging());
    EXPECT_FALSE(last->urls().matches(Url("http://any.where/")));
}

TEST_F(FilterManagerTest, ANameWithALineBreakStaysOnItsLineInTheFile) {
    add("Ads");
    FormParameters form = {{"name", "Ads"}, {"new_name", "Evil\r\nenabled = true"}};
    ASSERT_TRUE(manager.update(form));
    StringStream saved;
    ASSERT_TRUE(manager.writeTo(saved));
    EXPECT_NE(saved.text().find("name = Evil  enabled = true\r\nenabled = false\r\n"),
              std::string::npos);
    saved.seek(0, Stream::kBegin);
    ASSERT_TRUE(manager.load(saved));
    ASSERT_EQ(manager.count(), 1);
    EXPECT_EQ(manager.at(0)->name(), "Evil  enabled = true");
    EXPECT_FALSE(manager.at(0)->enabled());
}

TEST_F(FilterManagerTest, AMissingFileLoadsAsAnEmptyList) {
    add("Ads");
    TempDirectory dir;
    EXPECT_FALSE(manager.load(dir.path("missing.cfg")));
    EXPECT_EQ(manager.count(), 0);
    EXPECT_EQ(manager.checksum(), 0u);
    EXPECT_FALSE(manager.isModified());
}

TEST_F(FilterManagerTest, AFailedSaveKeepsTheFileAndTheModifiedFlag) {
    TempDirectory dir;
    add("Ads");
    ASSERT_TRUE(manager.save(dir.path("filters.cfg")));
    std::string before = dir.read("filters.cfg");
    add("More");
    EXPECT_FALSE(manager.save(dir.path("missing/filters.cfg")));
    EXPECT_TRUE(manager.isModified());
    EXPECT_EQ(dir.read("filters.cfg"), before);
}

TEST_F(FilterManagerTest, DeactivationIsReportedToTheBlockCache) {
    LogCapture logs;
    std::vector<std::string> told;
    int entries = 0;
    manager.setDeactivationHandler([&](const std::string& name) {
        told.push_back(name);
        return entries;
    });
    add("Weekdays")->readSetting("time", "mon-fri");
    add("Always");
    const DateTime monday{2026, 1, 5, 12, 0, 0}, saturday{2026, 1, 10, 12, 0, 0};
    manager.updateActive(monday);
    EXPECT_TRUE(told.empty());
    manager.updateActive(saturday);
    EXPECT_EQ(told, std::vector<std::string>{"Weekdays"});
    EXPECT_TRUE(logs.messagesStartingWith("Filter \"").empty());  // nothing was deleted

    manager.updateActive(monday);
    entries = 3;
    manager.updateActive(saturday);
    EXPECT_EQ(
        logs.messagesStartingWith("Filter \""),
        std::vector<std::string>{"Filter \"Weekdays\" is inactive, deleting block cache entries"});
}

class FilterManagerMatching : public FilterManagerTest {
protected:
    Filter* addFilter(const std::string& name, const char* kinds,
                      std::initializer_list<std::pair<const char*, const char*>> settings = {}) {
        Filter* filter = add(name, settings);
        FilterManager::Editing editing(manager);
        filter->readSetting("kinds", kinds);
        return filter;
    }
};

TEST_F(FilterManagerMatching, AsksTheFiltersThatTakePartInListOrder) {
    addFilter("One", "http");
    addFilter("Off", "http", {{"enabled", "false"}});
    addFilter("Bob only", "http", {{"user", "bob"}});
    addFilter("Other site", "http", {{"include_list", "other.com"}});
    addFilter("Raw only", "raw");
    addFilter("Two", "http");
    addFilter("Weekdays", "http", {{"time", "mon-fri"}});
    manager.updateActive(DateTime{2026, 1, 10, 12, 0, 0});  // a Saturday

    LogCapture logs;
    FakeFilterContext context("http://www.site.com/page", "alice");
    HttpActionList list(context);
    manager.matchHttp(context, list);
    ASSERT_EQ(list.memberCount(), 2u);
    EXPECT_EQ(list.at(0).filterName(), "One");
    EXPECT_EQ(list.at(1).filterName(), "Two");
    EXPECT_EQ(logs.messages(LogLevel::Debug),
              (std::vector<std::string>{"Matching HTTP filter: \"One\"",
                                        "Matching HTTP filter: \"Two\""}));

    FakeFilterContext bob("http://www.site.com/page", "bob");
    HttpActionList bobs(bob);
    manager.matchHttp(bob, bobs);
    EXPECT_EQ(bobs.memberCount(), 3u);
}

TEST_F(FilterManagerMatching, EachKindHasItsPassAndItsLogLine) {
    addFilter("All", "http,html,raw,raw_request,external");
    LogCapture logs;
    FakeFilterContext context("http://a.com/");
    HttpActionList http(context);
    std::vector<std::unique_ptr<HtmlStage>> html;
    RawFilterChain raw(context), rawRequest(context);
    std::vector<std::unique_ptr<FilterAction>> external;
    manager.matchHttp(context, http);
    manager.matchHtml(context, html);
    manager.matchRaw(context, raw);
    manager.matchRawRequest(context, rawRequest);
    manager.matchExternalRaw(context, external);
    EXPECT_EQ(http.memberCount(), 1u);
    EXPECT_EQ(html.size(), 1u);
    EXPECT_EQ(raw.memberCount(), 1u);
    EXPECT_EQ(rawRequest.memberCount(), 1u);
    EXPECT_EQ(external.size(), 1u);
    EXPECT_EQ(logs.messages(LogLevel::Debug),
              (std::vector<std::string>{
                  "Matching HTTP filter: \"All\"", "Matching HTML filter: \"All\"",
                  "Matching raw filter: \"All\"", "Matching raw request filter: \"All\"",
                  "Matching external raw filter: \"All\""}));
}

TEST_F(FilterManagerMatching, TheObjectsDecideAndRewriteAfterThePass) {
    addFilter("Redirect", "http", {{"redirect", "http://elsewhere/"}});
    addFilter("Rewrite", "raw", {{"from", "advert"}, {"to", "------"}});
    FakeFilterContext context("http://a.com/");

    HttpActionList list(context);
    manager.matchHttp(context, list);
    HttpRequest request;
    list.onRequest(request);
    EXPECT_EQ(list.actionCode(), FilterAction::kRedirected);
    EXPECT_EQ(list.redirectUrl(), "http://elsewhere/");

    // The filter is edited and removed meanwhile; the chain keeps what it copied.
    RawFilterChain chain(context);
    manager.matchRaw(context, chain);
    manager.remove("Rewrite");
    StringStream body("an advert here");
    chain.setSource(body);
    chain.start();
    std::string out;
    ASSERT_TRUE(readAll(chain, out));
    EXPECT_EQ(out, "an ------ here");
}

TEST_F(FilterManagerMatching, AnEditIsSeenByTheNextPass) {
    FakeFilterContext context("http://a.com/");
    auto count = [&] {
        HttpActionList list(context);
        manager.matchHttp(context, list);
        return list.memberCount();
    };
    EXPECT_EQ(count(), 0u);
    addFilter("New", "http");
    EXPECT_EQ(count(), 1u);
    {
        FilterManager::Editing editing(manager);
        manager.find("New")->readSetting("enabled", "false");
        // Not before the editing is over.
        EXPECT_EQ(count(), 1u);
    }
    EXPECT_EQ(count(), 0u);
    FormParameters form = {
        {"name", "New"}, {"enabled", "true"}, {"include", "*"}, {"kinds", "http"}};
    ASSERT_TRUE(manager.update(form));
    EXPECT_EQ(count(), 1u);
    manager.move("New", 0);
    EXPECT_EQ(count(), 1u);

    // A change through a pointer kept after its editing is published by the next
    // operation, at the latest by the periodic re-evaluation.
    Filter* kept = manager.find("New");
    kept->readSetting("enabled", "false");
    manager.updateActive();
    EXPECT_EQ(count(), 0u);

    TempDirectory dir;
    dir.write("filters.cfg", "");
    addFilter("Another", "http");
    ASSERT_TRUE(manager.load(dir.path("filters.cfg")));
    EXPECT_EQ(count(), 0u);
}

TEST_F(FilterManagerMatching, PassesOnManyThreadsWhileTheListIsEdited) {
    addFilter("Stable", "http,raw");
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            FakeFilterContext context("http://a.com/");
            while (!done) {
                HttpActionList list(context);
                manager.matchHttp(context, list);
                // Stable is always there once; Moving comes and goes, before or after it.
                int stable = 0;
                for (std::size_t i = 0; i < list.memberCount(); ++i) {
                    stable += list.at(i).filterName() == "Stable";
                }
                if (stable != 1 || list.memberCount() > 2) ++wrong;
            }
        });
    }
    for (int round = 0; round < 300; ++round) {
        addFilter("Moving", "http");
        manager.move("Moving", 0);
        manager.move("Moving", 5);
        manager.remove("Moving");
    }
    done = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace zelk
