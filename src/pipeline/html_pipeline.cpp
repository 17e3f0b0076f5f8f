#include "pipeline/html_pipeline.h"

#include <utility>

namespace zelk {

void HtmlPipeline::append(std::unique_ptr<HtmlStage> stage) {
    if (!stage) return;
    stages_.push_back(stage.get());
    chain_.append(std::move(stage));
}

void HtmlPipeline::setSource(TokenSource* source) {
    HtmlStage::setSource(source);
    chain_.setSource(source);
}

bool HtmlPipeline::produceToken(HtmlTokenPtr& token) {
    // A stage that blocks stops its own input; the stages above it then run dry on their
    // own, so the page ends with what they still hold.
    bool produced = chain_.nextToken(token);
    adoptDecisions();
    return produced;
}

void HtmlPipeline::adoptDecisions() {
    if (actionCode() != kNone) return;
    for (HtmlStage* stage : stages_) {
        if (stage->actionCode() != kNone) {
            adoptAction(*stage);
            return;
        }
    }
}

}  // namespace zelk
