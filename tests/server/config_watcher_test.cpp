#include "server/config_watcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filters/filter_classes.h"
#include "proxy/proxy_settings.h"
#include "runtime/date_time.h"
#include "runtime/file_system.h"
#include "runtime/string_stream.h"
#include "support/filter/test_filter.h"
#include "support/runtime/log_capture.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::LogCapture;
using Phase = ConfigWatcher::Phase;

// A handler thread that only ends when the test lets it go.
class StuckHandler : public HandlerThread {
public:
    StuckHandler() : HandlerThread("Stuck handler") {}
    void run() override {}
};

// A watcher over a configuration in a temporary directory whose watched files do not exist
// yet (which is what the configuration remembers until a load).
class ConfigWatcherTest : public ::testing::Test {
protected:
    ConfigWatcherTest()
        : config_(directory_.root(), directory_.path("zelk.cfg")),
          watcher_(
              config_, components_, [this] { ++periodsEnded_; }, 0) {}

    void steps(int count) {
        for (int i = 0; i < count; ++i) watcher_.step();
    }
    // Steps until a check has compared the files (at most the steps of one interval).
    void stepsUntilChecked() {
        unsigned interval = watcher_.checkInterval();
        for (unsigned done = 0; done < interval && watcher_.phase() == Phase::Watching;
             done += ConfigWatcher::kPeriodMs) {
            watcher_.step();
        }
    }

    // A decision in the block cache, which a write-back empties.
    void rememberABlock() {
        BlockCache::Entry entry;
        entry.filter = "Ads";
        components_.blockCache.store(Url("http://ads.example.com/banner.gif"), "", entry);
    }

    test::TempDirectory directory_;
    ServerConfig config_;
    ServerComponents components_;
    int periodsEnded_ = 0;
    ConfigWatcher watcher_;
};

TEST_F(ConfigWatcherTest, UnchangedFilesLengthenTheCheckIntervalByOneMillisecondPerCheck) {
    EXPECT_EQ(watcher_.checkInterval(), 1000u);
    steps(1);
    EXPECT_EQ(watcher_.checkInterval(), 1000u);
    steps(1);  // 1000 ms have added up: the first check
    EXPECT_EQ(watcher_.checkInterval(), 1001u);
    steps(2);
    EXPECT_EQ(watcher_.checkInterval(), 1001u);
    steps(1);  // then every three steps
    EXPECT_EQ(watcher_.checkInterval(), 1002u);
    steps(300);
    EXPECT_EQ(watcher_.checkInterval(), 1102u);
    EXPECT_EQ(watcher_.phase(), Phase::Watching);
    EXPECT_EQ(periodsEnded_, 0);
}

TEST(ConfigWatcher, AnyWatchedFileEditedOrDeletedByHandEndsThePeriodAfterDraining) {
    struct Row {
        std::string name;
        std::vector<std::string> create;  // before the watcher's configuration is taken
        std::vector<std::string> edit;    // written afterwards
        std::vector<std::string> remove;  // deleted afterwards
        std::string reported;
    };
    const Row rows[] = {
        {"configuration", {}, {"zelk.cfg"}, {}, "zelk.cfg"},
        {"toggle", {}, {"toggle.cfg"}, {}, "toggle.cfg"},
        {"filters", {}, {"filters.cfg"}, {}, "filters.cfg"},
        {"whitelist", {}, {"whitelist.cfg"}, {}, "whitelist.cfg"},
        {"proxies", {}, {"proxies.cfg"}, {}, "proxies.cfg"},
        {"deleted whitelist", {"whitelist.cfg"}, {}, {"whitelist.cfg"}, "whitelist.cfg"},
        {"first in order", {}, {"whitelist.cfg", "filters.cfg", "toggle.cfg"}, {}, "toggle.cfg"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDirectory directory;
        for (const std::string& name : row.create) directory.write(name, "x\r\n");
        ServerConfig config(directory.root(), directory.path("zelk.cfg"));
        config.setWhitelistFileTime(lastWriteTime(config.whitelistFile()));
        ServerComponents components;
        int ended = 0;
        ConfigWatcher watcher(
            config, components, [&] { ++ended; }, 0);

        LogCapture capture;
        for (const std::string& name : row.edit) directory.write(name, "edited\r\n");
        for (const std::string& name : row.remove) std::filesystem::remove(directory.path(name));
        watcher.step();
        EXPECT_EQ(watcher.phase(), Phase::Watching);
        watcher.step();
        EXPECT_EQ(watcher.phase(), Phase::Draining);
        EXPECT_EQ(
            capture.messages(LogLevel::Info),
            std::vector<std::string>{"File " + directory.path(row.reported) + " modified by user"});
        // 700 ms of quiet per step; the third step passes 2000 ms.
        watcher.step();
        watcher.step();
        EXPECT_EQ(ended, 0);
        watcher.step();
        EXPECT_EQ(watcher.phase(), Phase::Done);
        EXPECT_EQ(ended, 1);
        watcher.step();
        EXPECT_EQ(ended, 1);
    }
}

TEST_F(ConfigWatcherTest, DrainingWaitsForEveryHandlerAndStopsThemAgain) {
    auto stuck = std::make_unique<StuckHandler>();
    directory_.write("filters.cfg", "edited\r\n");
    steps(2);
    ASSERT_EQ(watcher_.phase(), Phase::Draining);
    EXPECT_TRUE(stuck->stopRequested());
    steps(4);
    EXPECT_EQ(watcher_.phase(), Phase::Draining);
    stuck.reset();
    steps(2);
    EXPECT_EQ(periodsEnded_, 0);
    steps(1);
    EXPECT_EQ(watcher_.phase(), Phase::Done);
    EXPECT_EQ(periodsEnded_, 1);
}

TEST_F(ConfigWatcherTest, ToggleSwitchesChangedOnThePagesAreWrittenBackWithoutAReload) {
    LogCapture capture;
    rememberABlock();
    proxySettings().filtering = false;
    watcher_.step();
    EXPECT_EQ(directory_.read("toggle.cfg"), "filtering = 0\r\nforwarding = 1\r\n");
    EXPECT_FALSE(config_.filtering());
    EXPECT_EQ(components_.blockCache.size(), 0u);
    EXPECT_EQ(capture.messages(LogLevel::Debug),
              std::vector<std::string>{"Saving " + directory_.path("toggle.cfg")});
    // The watcher's own write is not taken for an edit.
    rememberABlock();
    stepsUntilChecked();
    EXPECT_EQ(watcher_.phase(), Phase::Watching);
    EXPECT_EQ(periodsEnded_, 0);
    EXPECT_EQ(components_.blockCache.size(), 1u);
    proxySettings().filtering = true;
}

TEST_F(ConfigWatcherTest, TheProxyFileSavedByThePagesIsNotTakenForAUsersEdit) {
    ProxyManager& manager = components_.proxyManager;
    manager.loadMappings(config_.proxyFile());
    rememberABlock();
    ASSERT_FALSE(manager.createMapping("Corp").empty());
    ASSERT_FALSE(directory_.read("proxies.cfg").empty());
    stepsUntilChecked();
    ASSERT_TRUE(manager.cloneMapping("Corp") == "Corp 2");
    stepsUntilChecked();  // saved between the steps: taken before the comparison too
    EXPECT_EQ(watcher_.phase(), Phase::Watching);
    EXPECT_EQ(periodsEnded_, 0);
    EXPECT_EQ(components_.blockCache.size(), 1u) << "nothing for the block cache";
    components_.blockCache.clear();
}

TEST_F(ConfigWatcherTest, FiltersAndWhitelistChangedOnThePagesAreSavedAtTheNextStep) {
    components_.filterManager.registerType(std::string(test::TestFilter::kTypeName),
                                           [] { return std::make_unique<test::TestFilter>(); });
    struct Row {
        std::string name;
        std::function<void()> edit;  // as the page would
        std::function<bool()> isModified;
        std::string file;
        std::string saved;
    };
    const Row rows[] = {
        {"filters",
         [this] { components_.filterManager.create(test::TestFilter::kTypeName, "Ads"); },
         [this] { return components_.filterManager.isModified(); }, config_.filterFile(),
         "type = Test Filter\r\nname = Ads\r\n"},
        {"whitelist", [this] { components_.whitelist.setIncludeLines("bank.com"); },
         [this] { return components_.whitelist.isModified(); }, config_.whitelistFile(),
         "include = bank.com\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture capture;
        rememberABlock();
        row.edit();
        watcher_.step();
        EXPECT_FALSE(row.isModified());
        EXPECT_EQ(capture.messages(LogLevel::Debug),
                  std::vector<std::string>{"Saving " + row.file});
        EXPECT_EQ(directory_.read(std::filesystem::path(row.file).filename().string())
                      .substr(0, row.saved.size()),
                  row.saved);
        EXPECT_EQ(components_.blockCache.size(), 0u);
        rememberABlock();
        watcher_.step();
        EXPECT_EQ(components_.blockCache.size(), 1u);
        components_.blockCache.clear();
    }
    // The watcher's own writes are not taken for edits.
    stepsUntilChecked();
    EXPECT_EQ(watcher_.phase(), Phase::Watching);
    // The process-wide models go back to empty for the tests after this one.
    StringStream empty;
    components_.filterManager.load(empty);
    components_.whitelist.load(empty);
}

TEST_F(ConfigWatcherTest, AFilterWhoseTimeIsOverTakesItsBlockCacheEntriesAtTheNextStep) {
    registerFilterClasses(components_.filterManager);
    // The process-wide manager may hold the filters of a test before.
    StringStream none("");
    ASSERT_TRUE(components_.filterManager.load(none));
    static const char* const kDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    {
        FilterManager::Editing editing(components_.filterManager);
        Filter* filter = components_.filterManager.create("Blacklist", "Ads");
        ASSERT_NE(filter, nullptr);
        // A day that is not today: the filter is inactive from the next evaluation on.
        filter->readSetting("time", kDays[(dayOfWeek(now()) + 3) % 7]);
    }
    // Saved, so that the step has nothing to write back (which would empty the cache).
    ASSERT_TRUE(components_.filterManager.save(config_.filterFile()));
    BlockCache::Entry entry;
    entry.filter = "Ads";
    components_.blockCache.store(Url("http://ads.example.com/1"), "", entry);
    components_.blockCache.store(Url("http://ads.example.com/2"), "", entry);
    entry.filter = "Other";
    components_.blockCache.store(Url("http://ads.example.com/3"), "", entry);
    LogCapture capture;
    watcher_.step();
    EXPECT_EQ(components_.blockCache.size(), 1u);
    EXPECT_TRUE(capture.contains(LogLevel::Debug,
                                 "Filter \"Ads\" is inactive, deleting block cache entries"));
    components_.blockCache.clear();
}

}  // namespace
}  // namespace zelk
