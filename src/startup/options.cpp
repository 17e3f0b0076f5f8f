#include "startup/options.h"

#include <algorithm>

#include "runtime/stream.h"

namespace zelk {

namespace {

// Error messages quote at most this much of what the user typed.
constexpr std::size_t kQuotedLength = 50;
// A long option name given with "=value" is cut to this length before it is looked up.
constexpr std::size_t kLongNameLength = 31;

std::string quoted(const std::string& text) { return text.substr(0, kQuotedLength); }

bool isControlName(const std::string& name) {
    return name == kPositionalEntry || name == kErrorEntry;
}

bool isShortName(const std::string& name) {
    return name.size() == 1 || (name.size() == 2 && name[1] == '=');
}

bool takesValue(const std::string& name) { return !name.empty() && name.back() == '='; }

class OptionParser {
public:
    explicit OptionParser(const std::vector<OptionEntry>& table) {
        for (const OptionEntry& entry : table) {
            if (entry.name.empty()) break;
            entries_.push_back(&entry);
        }
    }

    bool parse(const std::vector<std::string>& arguments) {
        bool onlyPositional = false;
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            const std::string& argument = arguments[i];
            if (onlyPositional || argument.empty() || argument[0] != '-' || argument == "-") {
                if (!positional(argument)) return false;
            } else if (argument == "--") {
                onlyPositional = true;
            } else if (argument[1] == '-') {
                if (!longOption(arguments, i)) return false;
            } else {
                if (!shortCluster(arguments, i)) return false;
            }
        }
        return true;
    }

private:
    static bool hasValueAfter(const std::vector<std::string>& arguments, std::size_t i) {
        return i + 1 < arguments.size() && !arguments[i + 1].starts_with('-');
    }

    const OptionEntry* control(const std::string& name) const {
        for (const OptionEntry* entry : entries_) {
            if (entry->name == name) return entry;
        }
        return nullptr;
    }

    const OptionEntry* shortEntry(char letter) const {
        for (const OptionEntry* entry : entries_) {
            if (isShortName(entry->name) && !isControlName(entry->name) && entry->name[0] == letter)
                return entry;
        }
        return nullptr;
    }

    // The first long entry that begins with the given text: abbreviations are allowed and
    // an ambiguous one takes the earlier entry.
    const OptionEntry* longEntry(const std::string& given) const {
        if (given.empty()) return nullptr;  // "--=value" names no option
        for (const OptionEntry* entry : entries_) {
            if (!isShortName(entry->name) && entry->name.starts_with(given)) return entry;
        }
        return nullptr;
    }

    bool error(const std::string& message) const {
        if (const OptionEntry* entry = control(kErrorEntry)) entry->handler(message);
        return false;
    }

    bool positional(const std::string& argument) const {
        if (const OptionEntry* entry = control(kPositionalEntry)) return entry->handler(argument);
        return error("Unexpected argument \"" + quoted(argument) + "\"");
    }

    bool longOption(const std::vector<std::string>& arguments, std::size_t& i) const {
        std::string name = arguments[i].substr(2);
        std::string value;
        bool valueGiven = false;
        std::size_t equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, std::min(equals, kLongNameLength));
            valueGiven = true;
        }
        const OptionEntry* entry = longEntry(name);
        if (!entry) return error("Unknown option \"" + quoted(name) + "\"");
        if (takesValue(entry->name) && !valueGiven) {
            if (!hasValueAfter(arguments, i)) {
                return error("Option \"" + quoted(name) + "\" must have a value");
            }
            value = arguments[++i];
        }
        return entry->handler(value);
    }

    bool shortCluster(const std::vector<std::string>& arguments, std::size_t& i) const {
        const std::string cluster = arguments[i];
        for (std::size_t k = 1; k < cluster.size(); ++k) {
            char letter = cluster[k];
            const OptionEntry* entry = shortEntry(letter);
            if (!entry) return error(std::string("Unknown option '") + letter + "'");
            std::string value;
            if (takesValue(entry->name)) {
                // A value is never attached to its letter: it is the next argument.
                if (k + 1 != cluster.size() || !hasValueAfter(arguments, i)) {
                    return error(std::string("Option '") + letter + "' must have a value");
                }
                value = arguments[++i];
            }
            if (!entry->handler(value)) return false;
        }
        return true;
    }

    std::vector<const OptionEntry*> entries_;
};

}  // namespace

std::vector<std::string> serviceArguments(const StartupOptions& options) {
    std::vector<std::string> arguments;
    if (!options.configPath.empty()) arguments.push_back("--config=" + options.configPath);
    if (options.verbose) arguments.push_back("--verbose");
    if (options.reset) arguments.push_back("--reset");
    return arguments;
}

bool parseOptions(const std::vector<OptionEntry>& table,
                  const std::vector<std::string>& arguments) {
    return OptionParser(table).parse(arguments);
}

std::vector<OptionEntry> startupOptionTable(StartupOptions& options, const OptionActions& actions) {
    auto mode = [&options](RunMode runMode) {
        return [&options, runMode](const std::string&) {
            options.runMode = runMode;
            return true;
        };
    };
    auto debug = [&options](const std::string&) {
        options.verbose = true;
        options.debug = true;
        return true;
    };
    auto verbose = [&options](const std::string&) {
        options.verbose = true;
        return true;
    };
    auto config = [&options](const std::string& value) {
        options.configPath = value;
        return true;
    };
    auto reset = [&options](const std::string&) {
        options.reset = true;
        return true;
    };
    // Long names in this order decide the abbreviations: "--ver" is verbose, "--s" start.
    return {
        {"install", mode(RunMode::Install)},
        {"i", mode(RunMode::Install)},
        {"uninstall", mode(RunMode::Uninstall)},
        {"u", mode(RunMode::Uninstall)},
        {"debug", debug},
        {"d", debug},
        {"verbose", verbose},
        {"v", verbose},
        {"config=", config},
        {"c=", config},
        {"start", mode(RunMode::Start)},
        {"s", mode(RunMode::Start)},
        {"stop", mode(RunMode::Stop)},
        {"t", mode(RunMode::Stop)},
        {"reset", reset},
        {"r", reset},
        {"help", actions.help},
        {"h", actions.help},
        {"version", mode(RunMode::Version)},
        {"simulate-crash", actions.simulateCrash},
        {kErrorEntry, actions.error},
        {"", nullptr},
    };
}

const std::vector<std::string>& usageLines() {
    static const std::vector<std::string> lines = {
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
    };
    return lines;
}

void writeUsage(Stream& output) {
    for (const std::string& line : usageLines()) output.writeLine(line);
}

}  // namespace zelk
