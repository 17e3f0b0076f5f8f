#pragma once
// The configured filters with their HTML stages: ConfiguredFilters, whose rewriteHtml
// here builds the response's HtmlPipeline from the HTML filters that take part and hands
// the page out rewritten by it. A page for which no HTML filter makes a stage is not
// tokenized at all (null: it goes out as the raw filters deliver it).
//
// The server builds one over the process-wide manager, whitelist and block cache and hands
// it to every handler; like ConfiguredFilters it keeps no state of its own, so any number
// of handler threads call it at once.

#include <memory>

#include "filter/configured_filters.h"

namespace zelk {

class PipelineFilters : public ConfiguredFilters {
public:
    using ConfiguredFilters::ConfiguredFilters;

    // A RewrittenPage over page, or null when no stage takes part.
    std::unique_ptr<Stream> rewriteHtml(const FilterContext& context, Stream& page) override;
};

}  // namespace zelk
