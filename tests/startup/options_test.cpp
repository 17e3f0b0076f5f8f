#include "startup/options.h"

#include <gtest/gtest.h>

#include "platform/service_manager.h"

namespace zelk {
namespace {

constexpr char kDefaultConfig[] = "/opt/zelk/zelk.cfg";

// What a parse did: the resulting state and the handlers that ended it, in order.
struct Outcome {
    StartupOptions options;
    std::string events;  // "usage", "crash" or the error message
    bool consumedAll = false;
};

Outcome parse(const std::vector<std::string>& given) {
    Outcome outcome;
    outcome.options.configPath = kDefaultConfig;
    OptionActions actions;
    actions.help = [&](const std::string&) {
        outcome.events += "usage";
        return false;
    };
    actions.simulateCrash = [&](const std::string&) {
        outcome.events += "crash";
        return false;
    };
    actions.error = [&](const std::string& message) {
        outcome.events += message;
        return false;
    };
    std::vector<std::string> arguments = {"zelk"};
    arguments.insert(arguments.end(), given.begin(), given.end());
    outcome.consumedAll = parseOptions(startupOptionTable(outcome.options, actions), arguments);
    return outcome;
}

std::string join(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += "[" + item + "]";
    return text;
}

TEST(OptionParser, SetsTheStartupStateFromValidArguments) {
    struct Row {
        std::vector<std::string> arguments;
        RunMode mode;
        bool verbose, debug, reset;
        std::string config;
    };
    const std::vector<Row> rows = {
        {{}, RunMode::Run, false, false, false, kDefaultConfig},
        {{"-dv", "-c", "my.cfg"}, RunMode::Run, true, true, false, "my.cfg"},
        {{"--config=my.cfg", "--reset"}, RunMode::Run, false, false, true, "my.cfg"},
        {{"--config", "a b.cfg"}, RunMode::Run, false, false, false, "a b.cfg"},
        {{"--c=x.cfg"}, RunMode::Run, false, false, false, "x.cfg"},
        {{"--ver"}, RunMode::Run, true, false, false, kDefaultConfig},
        {{"--v"}, RunMode::Run, true, false, false, kDefaultConfig},
        {{"--vers"}, RunMode::Version, false, false, false, kDefaultConfig},
        {{"--s"}, RunMode::Start, false, false, false, kDefaultConfig},
        {{"--st"}, RunMode::Start, false, false, false, kDefaultConfig},
        {{"--sto"}, RunMode::Stop, false, false, false, kDefaultConfig},
        {{"-i", "-t"}, RunMode::Stop, false, false, false, kDefaultConfig},
        {{"-t", "--install"}, RunMode::Install, false, false, false, kDefaultConfig},
        {{"-u"}, RunMode::Uninstall, false, false, false, kDefaultConfig},
        {{"--d"}, RunMode::Run, true, true, false, kDefaultConfig},
        {{"-vc", "x.cfg", "-r"}, RunMode::Run, true, false, true, "x.cfg"},
        {{"--verbose=ignored"}, RunMode::Run, true, false, false, kDefaultConfig},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(join(row.arguments));
        Outcome outcome = parse(row.arguments);
        EXPECT_TRUE(outcome.consumedAll);
        EXPECT_EQ(outcome.events, "");
        EXPECT_EQ(outcome.options.runMode, row.mode);
        EXPECT_EQ(outcome.options.verbose, row.verbose);
        EXPECT_EQ(outcome.options.debug, row.debug);
        EXPECT_EQ(outcome.options.reset, row.reset);
        EXPECT_EQ(outcome.options.configPath, row.config);
    }
}

TEST(OptionParser, EndsWithTheErrorMessageOrTheUsageScreen) {
    const std::string fifty(50, 'a');
    struct Row {
        std::vector<std::string> arguments;
        std::string events;
    };
    const std::vector<Row> rows = {
        {{"-cmy.cfg"}, "Option 'c' must have a value"},
        {{"-c"}, "Option 'c' must have a value"},
        {{"-c", "-v"}, "Option 'c' must have a value"},
        {{"-cd", "my.cfg"}, "Option 'c' must have a value"},
        {{"--config"}, "Option \"config\" must have a value"},
        {{"--config", "-v"}, "Option \"config\" must have a value"},
        {{"--frobnicate"}, "Unknown option \"frobnicate\""},
        {{"-x"}, "Unknown option 'x'"},
        {{"-vx"}, "Unknown option 'x'"},
        {{"my.cfg"}, "Unexpected argument \"my.cfg\""},
        {{"-"}, "Unexpected argument \"-\""},
        {{"--", "-v"}, "Unexpected argument \"-v\""},
        {{"--uinstall"}, "Unknown option \"uinstall\""},
        {{"--=x"}, "Unknown option \"\""},
        {{fifty + "tail"}, "Unexpected argument \"" + fifty + "\""},
        {{"--" + fifty + "tail"}, "Unknown option \"" + fifty + "\""},
        // A name given with a value is cut to 31 characters before it is looked up.
        {{"--" + fifty + "=x"}, "Unknown option \"" + fifty.substr(0, 31) + "\""},
        {{"--version", "-h"}, "usage"},
        {{"-h", "--frobnicat", "my.cfg"}, "usage"},
        {{"--simulate-crash", "-h"}, "crash"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(join(row.arguments));
        Outcome outcome = parse(row.arguments);
        EXPECT_FALSE(outcome.consumedAll);
        EXPECT_EQ(outcome.events, row.events);
    }
}

TEST(OptionParser, OptionsAfterAnEndingOptionAreNotApplied) {
    Outcome outcome = parse({"-h", "-i"});
    EXPECT_EQ(outcome.options.runMode, RunMode::Run);
}

TEST(ServiceArguments, CarryConfigVerboseAndResetInThatOrder) {
    struct Row {
        std::vector<std::string> arguments;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {{"--config=my.cfg", "--reset"}, {"--config=my.cfg", "--reset"}},
        {{}, {std::string("--config=") + kDefaultConfig}},
        {{"-r", "-d", "-c", "a b.cfg", "-i"}, {"--config=a b.cfg", "--verbose", "--reset"}},
        {{"--config="}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(join(row.arguments));
        Outcome outcome = parse(row.arguments);
        EXPECT_EQ(serviceArguments(outcome.options), row.expected);
    }
}

TEST(ServiceCommandLine, QuotesExactlyTheItemsThatHoldABlank) {
    struct Row {
        std::string program;
        std::vector<std::string> arguments;
        std::string line;
    };
    const std::vector<Row> rows = {
        {"/opt/zelk/zelk", {}, "/opt/zelk/zelk"},
        {"/opt/zelk/zelk",
         {"--config=/etc/zelk.cfg", "--verbose"},
         "/opt/zelk/zelk --config=/etc/zelk.cfg --verbose"},
        {"/opt/zelk/zelk",
         {"--config=/my files/zelk.cfg", "--reset"},
         "/opt/zelk/zelk \"--config=/my files/zelk.cfg\" --reset"},
        {"/opt/my zelk/zelk", {"--verbose"}, "\"/opt/my zelk/zelk\" --verbose"},
        {"/opt/zelk/zelk", {"a\tb"}, "/opt/zelk/zelk a\tb"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(platform::serviceCommandLine(row.program, row.arguments), row.line);
        std::vector<std::string> items = {row.program};
        items.insert(items.end(), row.arguments.begin(), row.arguments.end());
        EXPECT_EQ(platform::splitCommandLine(row.line), items);
    }
}

}  // namespace
}  // namespace zelk
