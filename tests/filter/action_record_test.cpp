#include "filter/action_record.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "runtime/action_log.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

TEST(ActionRecord, FieldNamesArePaddedAndValuesCarryOneBlankPerRunOfWhiteSpace) {
    struct Row {
        std::string name;
        std::string value;
        std::string line;
    };
    const Row rows[] = {
        {"time", "2024-03-05  7:08:09", "time            = 2024-03-05 7:08:09"},
        {"resource", "http://a.test/", "resource        = http://a.test/"},
        {"comment", " \t Cached\r\n\r\nblock ", "comment         = Cached block "},
        {"blocked", "", "blocked"},
        {"user", " \r\n", "user"},
        {"a_very_long_field_name", "x", "a_very_long_field_name = x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(actionRecordLine(row.name, row.value), row.line);
    }
}

TEST(ActionRecord, RecordLeavesOutAnEmptyReferrerAndAnUnnamedSecondField) {
    EXPECT_EQ(actionRecordLines("2024-03-05  7:08:09", "", "Ads", "42", "http://a.test/x.gif",
                                "http://a.test/", {"redirected", "http://proxy/null.gif"},
                                {"comment", "Cached redirect"}),
              (std::vector<std::string>{
                  "time            = 2024-03-05 7:08:09", "user", "filter          = Ads",
                  "thread          = 42", "resource        = http://a.test/x.gif",
                  "referrer        = http://a.test/", "redirected      = http://proxy/null.gif",
                  "comment         = Cached redirect"}));
    EXPECT_EQ(actionRecordLines("2024-03-05 17:08:09", "alice", "Ads", "42", "http://a.test/x", "",
                                {"blocked", ""}, {}),
              (std::vector<std::string>{"time            = 2024-03-05 17:08:09",
                                        "user            = alice", "filter          = Ads",
                                        "thread          = 42", "resource        = http://a.test/x",
                                        "blocked"}));
}

TEST(ActionRecord, WrittenToTheOpenLogWithTheTimeAndThreadAndNothingWhileClosed) {
    test::TempDirectory dir;
    ActionLog& log = ActionLog::instance();
    writeActionRecord("Ads", "alice", "http://a.test/x", "", {"blocked", ""});
    ASSERT_TRUE(log.open(dir.path("crunch.log")));
    writeActionRecord("Ads", "alice", "http://a.test/x", "", {"blocked", ""},
                      {"comment", "Cached block"});
    log.close();
    const std::regex record(
        "time            = [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{1,2}:[0-9]{2}:[0-9]{2}\r\n"
        "user            = alice\r\n"
        "filter          = Ads\r\n"
        "thread          = [0-9]+\r\n"
        "resource        = http://a.test/x\r\n"
        "blocked\r\n"
        "comment         = Cached block\r\n\r\n");
    EXPECT_TRUE(std::regex_match(dir.read("crunch.log"), record)) << dir.read("crunch.log");
}

}  // namespace
}  // namespace zelk
