#pragma once
// What the tests of the filter classes share: a filter's settings as record text, a
// filter loaded from record lines as the filters file gives them, and a page as a
// filter's HTML stage rewrites it.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "filter/filter.h"
#include "pipeline/html_pipeline.h"
#include "pipeline/rewritten_page.h"
#include "runtime/record_file.h"
#include "runtime/string_stream.h"

namespace zelk::test {

inline std::string settingsText(const Filter& filter) {
    StringStream out;
    EXPECT_TRUE(filter.writeSettings(out));
    return out.text();
}

// Resets the filter and feeds it the lines of one record ("key = value" each).
inline void loadSettings(Filter& filter, std::string_view record) {
    filter.reset();
    std::size_t position = 0;
    std::string line;
    while (nextLine(record, position, line)) {
        std::string key;
        std::string value;
        if (splitKeyValue(line, key, value)) filter.readSetting(key, value);
    }
}

// One line of an action log record: the name padded to 15 characters, " = ", the value.
inline std::string recordField(std::string name, std::string_view value) {
    if (value.empty()) return name + "\r\n";
    name.resize(std::max<std::size_t>(name.size(), 15), ' ');
    return name + " = " + std::string(value) + "\r\n";
}

// The page as the pipeline's stages rewrite it.
inline std::string readRewritten(std::unique_ptr<HtmlPipeline> pipeline, const std::string& page) {
    StringStream body(page);
    RewrittenPage rewritten(std::move(pipeline), body);
    std::string text;
    EXPECT_TRUE(readAll(rewritten, text));
    return text;
}

// The page through the filter's one HTML stage; "no stage" when the filter makes none.
inline std::string rewritePage(const Filter& filter, const FilterContext& context,
                               const std::string& page) {
    std::unique_ptr<HtmlStage> stage = filter.createHtmlStage(context);
    if (!stage) return "no stage";
    auto pipeline = std::make_unique<HtmlPipeline>(context);
    pipeline->append(std::move(stage));
    return readRewritten(std::move(pipeline), page);
}

}  // namespace zelk::test
