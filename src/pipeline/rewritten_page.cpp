#include "pipeline/rewritten_page.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zelk {

RewrittenPage::RewrittenPage(std::unique_ptr<HtmlPipeline> pipeline, Stream& page)
    : page_(page), pipeline_(std::move(pipeline)) {}

RewrittenPage::~RewrittenPage() {
    // The stages must not reach the tokenizer once it is gone.
    pipeline_->setSource(nullptr);
}

int RewrittenPage::read(char* buffer, int count) {
    if (count <= 0) return 0;
    const auto wanted = static_cast<std::size_t>(count);
    if (!tokenizer_) {
        tokenizer_.emplace(page_);
        pipeline_->setSource(&*tokenizer_);
    }
    if (served_ == output_.size()) {
        output_.clear();
        served_ = 0;
    }
    HtmlTokenPtr token;
    while (!ended_ && output_.size() - served_ < wanted) {
        if (!pipeline_->nextToken(token)) {
            ended_ = true;
            break;
        }
        token->appendText(output_);
        tokenizer_->recycle(std::move(token));
    }
    std::size_t n = std::min(wanted, output_.size() - served_);
    std::memcpy(buffer, output_.data() + served_, n);
    served_ += n;
    return static_cast<int>(n);
}

}  // namespace zelk
