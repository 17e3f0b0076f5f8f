#include "pipeline/pipeline_filters.h"

#include <utility>
#include <vector>

#include "pipeline/html_pipeline.h"
#include "pipeline/rewritten_page.h"

namespace zelk {

std::unique_ptr<Stream> PipelineFilters::rewriteHtml(const FilterContext& context, Stream& page) {
    std::vector<std::unique_ptr<HtmlStage>> stages;
    manager().matchHtml(context, stages);
    if (stages.empty()) return nullptr;
    auto pipeline = std::make_unique<HtmlPipeline>(context);
    for (std::unique_ptr<HtmlStage>& stage : stages) pipeline->append(std::move(stage));
    return std::make_unique<RewrittenPage>(std::move(pipeline), page);
}

}  // namespace zelk
