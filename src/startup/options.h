#pragma once
// The command line: the start-up state that the options set, the option table and the
// table-driven parser that walks the arguments. Used once, by the entry point on the main
// thread, before anything else runs.

#include <functional>
#include <string>
#include <vector>

namespace zelk {

class Stream;

enum class RunMode { Run, Install, Uninstall, Start, Stop, Version };

// What the options decide; read by the run modes.
struct StartupOptions {
    std::string configPath;
    bool verbose = false;
    bool debug = false;  // console mode, never passed on to the service
    bool reset = false;  // only passed on in serviceArguments
    RunMode runMode = RunMode::Run;
};

// The arguments the service process is started with: "--config=" and the path (when the
// path is not empty), "--verbose", "--reset", in this order and nothing else.
std::vector<std::string> serviceArguments(const StartupOptions& options);

// Receives the option's value (empty when it takes none). Returning false ends parsing:
// the help, diagnostic and error handlers do so, because the program ends after them.
using OptionHandler = std::function<bool(const std::string& value)>;

// A name of one character, or one character and "=", is a short option; longer names are
// long options. A trailing "=" means the option takes a value. An empty name ends a table.
struct OptionEntry {
    std::string name;
    OptionHandler handler;
};

// Control names that no user can type: positional arguments and error messages.
inline const std::string kPositionalEntry = "\x01";
inline const std::string kErrorEntry = "\x02";

// Walks arguments from the second one on, calling each option's handler at once, in
// command-line order. True when every argument was consumed; false after a handler ended
// parsing (an error goes to the kErrorEntry handler first).
bool parseOptions(const std::vector<OptionEntry>& table, const std::vector<std::string>& arguments);

// Handlers for the options that end the program at once.
struct OptionActions {
    OptionHandler help;
    OptionHandler simulateCrash;
    OptionHandler error;
};

// The program's option table over options.
std::vector<OptionEntry> startupOptionTable(StartupOptions& options, const OptionActions& actions);

// The usage screen, one line each (the last one empty).
const std::vector<std::string>& usageLines();
void writeUsage(Stream& output);

}  // namespace zelk
