#include "startup/entry.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/process_info.h"
#include "platform/service_manager.h"
#include "runtime/file_logger.h"
#include "runtime/file_system.h"
#include "runtime/handle_stream.h"
#include "runtime/log.h"
#include "runtime/path.h"
#include "runtime/thread.h"
#include "server/server.h"
#include "startup/options.h"
#include "startup/service_host.h"

namespace zelk {

namespace {

constexpr char kServiceName[] = "zelk";
constexpr char kDisplayName[] = "Zelk: Filtering HTTP Proxy";
constexpr char kVersionLine[] = "Zelk 1.3.0";
constexpr char kDefaultConfigName[] = "zelk.cfg";
// Lets the system finish removing the old service before the new one is created.
constexpr unsigned kReinstallPauseMs = 300;

// A diagnostic aid: one worker thread that logs and ends, run to completion.
class CrashProbe : public Thread {
public:
    void run() override {
        log(LogLevel::Debug, "About to throw");
        log(LogLevel::Debug, "Done");
    }
};

void simulateCrash() {
    // The probe's lines are Debug lines: a diagnostic run that hid them would show nothing.
    GlobalLog& global = GlobalLog::instance();
    global.setTarget(std::make_unique<FileLogger>("test.log", FileLogger::kMainLogSizeLimit));
    global.setLevel(LogLevel::Debug);
    ThreadHandle probe;
    if (probe.start(std::make_unique<CrashProbe>())) probe.join();
}

// Service operations report success only to the log (which has no target yet) and a
// failure as the text of its code on standard error.
int serviceOutcome(bool succeeded, const char* success, const platform::ServiceManager& manager,
                   Stream& errors) {
    if (succeeded) {
        log(LogLevel::Info, success);
        return 0;
    }
    errors.writeLine(platform::serviceErrorText(manager.lastError()));
    return 1;
}

std::string hostFailureText(int code) {
    if (code == ServiceHost::kRestartedInServiceMode) return "Restarted in service mode";
    if (code == ServiceHost::kInstanceLockFailed) return "Error starting service";
    return platform::serviceErrorText(code);
}

int runProxy(const StartupOptions& options, Stream& errors) {
    if (!fileExists(options.configPath)) {
        errors.writeLine("Configuration file " + options.configPath + " does not exist");
        return 1;
    }
    // From here on the process's arguments are those it would give its service.
    std::vector<std::string> arguments = serviceArguments(options);
    Server server(options.configPath, options.verbose);
    ServiceHost host(std::move(arguments));
    if (!host.run(server, !options.debug)) {
        errors.writeLine(hostFailureText(host.lastError()));
        return 1;
    }
    return 0;
}

int runMode(const StartupOptions& options, Stream& output, Stream& errors) {
    platform::ServiceManager manager;
    switch (options.runMode) {
        case RunMode::Version:
            output.writeLine(kVersionLine);
            return 0;
        case RunMode::Install:
            // An install replaces an existing service with the current options.
            if (manager.uninstallService(kServiceName)) platform::sleepMillis(kReinstallPauseMs);
            return serviceOutcome(
                manager.installService(kServiceName, platform::executablePath(),
                                       serviceArguments(options), kDisplayName, true),
                "Installed", manager, errors);
        case RunMode::Uninstall:
            return serviceOutcome(manager.uninstallService(kServiceName), "Uninstalled", manager,
                                  errors);
        case RunMode::Start:
            return serviceOutcome(manager.startService(kServiceName, serviceArguments(options)),
                                  "Started", manager, errors);
        case RunMode::Stop:
            return serviceOutcome(manager.stopService(kServiceName), "Stopped", manager, errors);
        case RunMode::Run:
            return runProxy(options, errors);
    }
    return 0;
}

}  // namespace

int runEntry(int argc, char** argv) {
    try {
        std::vector<std::string> arguments(argv, argv + argc);
        // Relative paths on the command line and in the configuration are read from here.
        std::string directory = directoryOf(platform::executablePath());
        if (!directory.empty()) platform::setCurrentDirectory(directory);

        StartupOptions options;
        options.configPath = joinPath(directory, kDefaultConfigName);
        HandleStream output(platform::standardOutput());
        HandleStream errors(platform::standardError());

        // The handlers that end the program leave their status here and end parsing.
        int status = 1;
        OptionActions actions;
        actions.help = [&](const std::string&) {
            writeUsage(output);
            status = 1;
            return false;
        };
        actions.simulateCrash = [&](const std::string&) {
            simulateCrash();
            status = 1;
            return false;
        };
        actions.error = [&](const std::string& message) {
            errors.writeLine(message);
            log(LogLevel::Error, message);
            status = 1;
            return false;
        };
        if (!parseOptions(startupOptionTable(options, actions), arguments)) return status;
        return runMode(options, output, errors);
    } catch (...) {
        // Whatever escapes the run modes ends the program quietly.
        return 0;
    }
}

}  // namespace zelk
