#include "server/config_watcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "proxy/proxy_settings.h"
#include "runtime/file_system.h"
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
    proxySettings().filtering = false;
    watcher_.step();
    EXPECT_EQ(directory_.read("toggle.cfg"), "filtering = 0\r\nforwarding = 1\r\n");
    EXPECT_FALSE(config_.filtering());
    EXPECT_EQ(components_.blockCache.clearCount(), 1);
    EXPECT_EQ(capture.messages(LogLevel::Debug),
              std::vector<std::string>{"Saving " + directory_.path("toggle.cfg")});
    // The watcher's own write is not taken for an edit.
    stepsUntilChecked();
    EXPECT_EQ(watcher_.phase(), Phase::Watching);
    EXPECT_EQ(periodsEnded_, 0);
    EXPECT_EQ(components_.blockCache.clearCount(), 1);
    proxySettings().filtering = true;
}

TEST_F(ConfigWatcherTest, TheProxyFileSavedByThePagesIsNotTakenForAUsersEdit) {
    ProxyManager& manager = components_.proxyManager;
    manager.loadMappings(config_.proxyFile());
    ASSERT_FALSE(manager.createMapping("Corp").empty());
    ASSERT_FALSE(directory_.read("proxies.cfg").empty());
    stepsUntilChecked();
    ASSERT_TRUE(manager.cloneMapping("Corp") == "Corp 2");
    stepsUntilChecked();  // saved between the steps: taken before the comparison too
    EXPECT_EQ(watcher_.phase(), Phase::Watching);
    EXPECT_EQ(periodsEnded_, 0);
    EXPECT_EQ(components_.blockCache.clearCount(), 0) << "nothing for the block cache";
}

TEST_F(ConfigWatcherTest, FiltersAndWhitelistChangedOnThePagesAreSavedAtTheNextStep) {
    struct Row {
        std::string name;
        EditableStandIn& component;
        std::string file;
    };
    const Row rows[] = {
        {"filters", components_.filterManager, config_.filterFile()},
        {"whitelist", components_.whitelist, config_.whitelistFile()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture capture;
        int clears = components_.blockCache.clearCount();
        row.component.markModified();
        watcher_.step();
        EXPECT_FALSE(row.component.isModified());
        EXPECT_EQ(capture.messages(LogLevel::Debug),
                  std::vector<std::string>{"Saving " + row.file});
        EXPECT_EQ(components_.blockCache.clearCount(), clears + 1);
        watcher_.step();
        EXPECT_EQ(components_.blockCache.clearCount(), clears + 1);
    }
    EXPECT_EQ(watcher_.phase(), Phase::Watching);
}

}  // namespace
}  // namespace zelk
