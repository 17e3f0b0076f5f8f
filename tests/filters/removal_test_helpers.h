#pragma once
// What the tests of the filters that remove page content share besides rewritePage: an
// action log in a temporary directory to read the filter's records from.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "filter_test_helpers.h"
#include "runtime/action_log.h"
#include "support/filter/fake_filter_context.h"
#include "support/runtime/temp_directory.h"

namespace zelk::test {

// What rewritePage gives when the filter makes no stage for the request.
constexpr std::string_view kNoStage = "no stage";

// The page through the stages of several filters in one pipeline, in the order given, as
// the request handler builds it for filters in that list order; a filter that makes no
// stage for the context is left out.
inline std::string rewritePage(std::initializer_list<const Filter*> filters,
                               const FilterContext& context, const std::string& page) {
    auto pipeline = std::make_unique<HtmlPipeline>(context);
    for (const Filter* filter : filters) {
        if (std::unique_ptr<HtmlStage> stage = filter->createHtmlStage(context))
            pipeline->append(std::move(stage));
    }
    return readRewritten(std::move(pipeline), page);
}

// Opens the action log for the test's length.
class ActionLogTest : public ::testing::Test {
protected:
    ActionLogTest() { EXPECT_TRUE(ActionLog::instance().open(dir_.path("crunch.log"))); }
    ~ActionLogTest() override { ActionLog::instance().close(); }

    // The records written so far; the log starts afresh after.
    std::string takeLog() {
        ActionLog::instance().close();
        std::string text = dir_.read("crunch.log");
        dir_.write("crunch.log", "");
        EXPECT_TRUE(ActionLog::instance().open(dir_.path("crunch.log")));
        return text;
    }

    TempDirectory dir_;
    FakeFilterContext context_{"http://www.example.com/page"};
};

}  // namespace zelk::test
