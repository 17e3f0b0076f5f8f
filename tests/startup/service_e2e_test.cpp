// The program's command line and service control, through the built executable, against a
// registry in a temporary directory.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/service_manager.h"
#include "support/net/proxy_program.h"
#include "support/runtime/child_process.h"
#include "support/runtime/wait_for.h"

namespace zelk {
namespace {

using test::ProcessResult;

const std::string kBinary = test::programPath();

std::string crlf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

class ZelkProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // The proxy really listens and writes its logs and data: keep both to this test.
        program_.writeConfig("# test configuration\r\n");
        serviceDirectory_ = program_.serviceDirectory();
        configPath_ = program_.configPath();
    }

    // Nothing the test started may outlive it, whatever failed.
    void TearDown() override {
        platform::ServiceStatus status;
        if (manager().queryService("zelk", status)) seenPids_.insert(status.processId);
        for (int pid : seenPids_) test::killProcessRunning(pid, kBinary);
    }

    ProcessResult zelk(std::vector<std::string> arguments) {
        return program_.run(std::move(arguments));
    }

    platform::ServiceManager manager() const { return platform::ServiceManager(serviceDirectory_); }

    // Waits until the service process has reported that it runs; its id, or 0.
    int waitUntilRunning() {
        int pid = 0;
        test::waitFor(
            [&] {
                platform::ServiceStatus status;
                if (!manager().queryService("zelk", status)) return false;
                if (status.processId != 0) seenPids_.insert(status.processId);
                pid = status.state == platform::ServiceState::Running ? status.processId : 0;
                return pid != 0;
            },
            10000);
        return pid;
    }

    void install() {
        ProcessResult result = zelk({"-i", "-c", configPath_, "-v"});
        ASSERT_EQ(result.exitStatus, 0) << result.err;
    }

    // A blank in the configuration's path shows how the recorded command line quotes it.
    test::ProxyProgram program_{"my config/zelk.cfg"};
    std::string serviceDirectory_;
    std::string configPath_;
    std::set<int> seenPids_;
};

TEST_F(ZelkProgram, VersionPrintsTheProductAndVersion) {
    ProcessResult result = zelk({"--version"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "Zelk 1.3.0\r\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(ZelkProgram, SimulatedCrashLogsItsProbeToTestLogBesideTheProgram) {
    // A copy of the program, so that "test.log" lands in this test's directory.
    std::string copy = program_.directory().path("zelk");
    std::filesystem::copy_file(kBinary, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    ProcessResult result = test::runProcess({copy, "--simulate-crash"}, program_.processOptions());
    EXPECT_EQ(result.exitStatus, 1);
    std::string text = program_.directory().read("test.log");
    std::size_t probe = text.find("DEBUG: About to throw\r\n");
    ASSERT_NE(probe, std::string::npos) << text;
    EXPECT_NE(text.find("DEBUG: Done\r\n", probe), std::string::npos) << text;
}

TEST_F(ZelkProgram, OptionErrorsGoToStandardErrorWithStatusOne) {
    struct Row {
        std::vector<std::string> arguments;
        std::string message;
    };
    for (const Row& row :
         {Row{{"-cmy.cfg"}, "Option 'c' must have a value"},
          Row{{"--config"}, "Option \"config\" must have a value"},
          Row{{"--frobnicate"}, "Unknown option \"frobnicate\""}, Row{{"-x"}, "Unknown option 'x'"},
          Row{{"my.cfg"}, "Unexpected argument \"my.cfg\""}}) {
        SCOPED_TRACE(row.message);
        ProcessResult result = zelk(row.arguments);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.err, row.message + "\r\n");
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(ZelkProgram, HelpPrintsTheUsageScreenAndEndsWithStatusOne) {
    const std::string usage = crlf({
        "Zelk: Filtering HTTP Proxy",
        "",
        "Running:       zelk [-c file] [-v] [-d | -i | -u | -s | -t]",
        "",
        "Command line options:",
        "",
        "-i, --install  Install service. ",
        "-u, --uinstall Uninstall service.",
        "-s, --start    Start service. Assumed by default if service is installed.",
        "-t, --stop     Stop service.",
        "               Note: -i, -u, -s, and -t options are mutually exclusive.",
        "-c <file>, --config=<file>",
        "               Configuration file name.",
        "-d, --debug    Run in non-service mode. Assumed if not installed.",
        "-v, --verbose  More detailed logging. Useful for debugging only.",
        "               Assumed by default if -d is specified.",
        "--version      Show version. If specified, other options will be ignored.",
        "-h, --help     This help screen.",
        "",
    });
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"-h"}, {"--version", "-h"}, {"--help", "--frobnicat"}}) {
        SCOPED_TRACE(arguments.back());
        ProcessResult result = zelk(arguments);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.out, usage);
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(ZelkProgram, MissingConfigurationFileIsReportedBeforeAnythingElse) {
    for (const std::string& path :
         {program_.directory().path("absent.cfg"), program_.directory().root()}) {
        SCOPED_TRACE(path);
        ProcessResult result = zelk({"-d", "-c", path});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.err, "Configuration file " + path + " does not exist\r\n");
    }
}

TEST_F(ZelkProgram, DebugModeRunsInTheConsoleUntilInterruptedOrTerminated) {
    for (int signo : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signo);
        ASSERT_TRUE(program_.launch());
        // The console handler is in place once the process catches the signal.
        ASSERT_TRUE(test::waitFor([&] { return test::processCatchesSignal(program_.pid(), signo); },
                                  10000));
        ProcessResult result = program_.stop(signo, 10000);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(ZelkProgram, InstallTwiceReplacesTheServiceWithTheCurrentOptions) {
    ProcessResult first = zelk({"-i"});
    EXPECT_EQ(first.exitStatus, 0) << first.err;
    ProcessResult second = zelk({"--install", "--config=" + configPath_, "--verbose", "--reset"});
    EXPECT_EQ(second.exitStatus, 0) << second.err;
    EXPECT_EQ(second.out + second.err, "");

    std::ifstream record(serviceDirectory_ + "/zelk.service");
    std::string text((std::istreambuf_iterator<char>(record)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("command_line = " + kBinary + " \"--config=" + configPath_ +
                        "\" --verbose --reset\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("display_name = Zelk: Filtering HTTP Proxy\r\n"), std::string::npos);
}

TEST_F(ZelkProgram, ServiceOperationsWithoutAServiceFail) {
    struct Row {
        std::string option;
        std::string message;
    };
    for (const Row& row :
         {Row{"-u", "The specified service does not exist as an installed service."},
          Row{"-s", "The specified service does not exist as an installed service."},
          Row{"-t", "The specified service does not exist as an installed service."}}) {
        SCOPED_TRACE(row.option);
        ProcessResult result = zelk({row.option});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.err, row.message + "\r\n");
    }
}

TEST_F(ZelkProgram, StartedServiceRunsInTheBackgroundUntilStopped) {
    install();
    ProcessResult start = zelk({"-s"});
    ASSERT_EQ(start.exitStatus, 0) << start.err;
    EXPECT_EQ(start.out + start.err, "");

    int pid = waitUntilRunning();
    ASSERT_NE(pid, 0);
    EXPECT_EQ(test::processArguments(pid),
              (std::vector<std::string>{kBinary, "--config=" + configPath_, "--verbose"}));

    ProcessResult again = zelk({"-s"});
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_EQ(again.err, "An instance of the service is already running.\r\n");

    // By hand, without -d, while the service holds the one-instance lock.
    ProcessResult byHand = zelk({"-c", configPath_});
    EXPECT_EQ(byHand.exitStatus, 1);
    EXPECT_EQ(byHand.err, "An instance of the service is already running.\r\n");

    ProcessResult stop = zelk({"-t"});
    EXPECT_EQ(stop.exitStatus, 0) << stop.err;
    EXPECT_TRUE(test::waitFor([pid] { return !test::processIsAlive(pid); }, 10000));
    EXPECT_FALSE(manager().serviceIsRunning("zelk"));

    ProcessResult stopAgain = zelk({"-t"});
    EXPECT_EQ(stopAgain.exitStatus, 1);
    EXPECT_EQ(stopAgain.err, "The service has not been started.\r\n");
}

TEST_F(ZelkProgram, RunningByHandWhileTheServiceIsStoppedStartsTheService) {
    install();
    ProcessResult byHand = zelk({"-c", configPath_});
    EXPECT_EQ(byHand.exitStatus, 1);
    EXPECT_EQ(byHand.err, "Restarted in service mode\r\n");

    int pid = waitUntilRunning();
    ASSERT_NE(pid, 0);
    // The service runs with its recorded options, not with those of the hand-started copy.
    EXPECT_EQ(test::processArguments(pid),
              (std::vector<std::string>{kBinary, "--config=" + configPath_, "--verbose"}));
    ProcessResult stop = zelk({"-t"});
    EXPECT_EQ(stop.exitStatus, 0) << stop.err;
    EXPECT_TRUE(test::waitFor([pid] { return !test::processIsAlive(pid); }, 10000));
}

TEST_F(ZelkProgram, ServiceRecordedAsRunningByAnotherProcessCannotBeJoined) {
    install();
    // The record claims a running service whose process (this test) was not started by
    // the manager: the copy started by hand cannot become that service.
    platform::ServiceManager registry = manager();
    ASSERT_TRUE(registry.reportServiceStatus("zelk", platform::ServiceState::Running));
    ProcessResult byHand = zelk({"-c", configPath_});
    EXPECT_EQ(byHand.exitStatus, 1);
    EXPECT_EQ(byHand.err, "The service process could not connect to the service controller.\r\n");
    ASSERT_TRUE(registry.reportServiceStatus("zelk", platform::ServiceState::Stopped));
}

TEST_F(ZelkProgram, DebugModeRunsInTheConsoleEvenWhileTheServiceRuns) {
    install();
    ASSERT_EQ(zelk({"-s"}).exitStatus, 0);
    ASSERT_NE(waitUntilRunning(), 0);
    // A copy in the console with a listening address (and logs and data) of its own: with
    // the service's, it would end at once on "Failed to bind to", perhaps before the test
    // sees it running. It sees the service's registry.
    test::ProxyProgram console;
    console.setServiceDirectory(serviceDirectory_);
    console.writeConfig();
    ASSERT_TRUE(console.launch());
    ASSERT_TRUE(
        test::waitFor([&] { return test::processCatchesSignal(console.pid(), SIGINT); }, 10000));
    EXPECT_EQ(console.stop(SIGINT, 10000).exitStatus, 0);
    EXPECT_EQ(zelk({"-t"}).exitStatus, 0);
}

}  // namespace
}  // namespace zelk
