#pragma once
// HtmlPipeline: the HTML stages of one response, in filter-list order, over the page's
// tokenizer. Each stage reads from the one before it, the first from the tokenizer, and
// the pipeline hands up what the last one gives (the tokenizer's tokens when there is no
// stage). Stages are appended while the request's filters are matched, before the
// tokenizer exists; the first one receives it when it is attached with setSource.
//
// Being a stage itself, the pipeline carries the decision of the first stage that makes
// one. It owns its stages; it and they belong to the thread that serves the response.

#include <cstddef>
#include <memory>
#include <vector>

#include "filter/filter_action.h"
#include "html/token_stage.h"

namespace zelk {

class HtmlPipeline : public HtmlStage {
public:
    explicit HtmlPipeline(const FilterContext& context) : HtmlStage(context, {}, true) {}

    // The stage reads from the last stage already there, or from the pipeline's source.
    void append(std::unique_ptr<HtmlStage> stage);
    void setSource(TokenSource* source) override;

    bool isEmpty() const { return stages_.empty(); }
    std::size_t stageCount() const { return stages_.size(); }
    HtmlStage& stage(std::size_t index) const { return *stages_[index]; }

protected:
    bool produceToken(HtmlTokenPtr& token) override;

private:
    // Takes over the first decision that a stage has made, once.
    void adoptDecisions();

    TokenChain chain_;
    std::vector<HtmlStage*> stages_;  // owned by chain_
};

}  // namespace zelk
