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

std::size_t RewrittenPage::serveKept(char* out, std::size_t room) {
    const std::string& rest = keptText_ ? static_cast<const HtmlText&>(*keptText_).text() : output_;
    std::size_t n = std::min(room, rest.size() - served_);
    std::memcpy(out, rest.data() + served_, n);
    served_ += n;
    if (served_ == rest.size()) {
        served_ = 0;
        output_.clear();
        if (keptText_) tokenizer_->recycle(std::move(keptText_));
    }
    return n;
}

int RewrittenPage::read(char* buffer, int count) {
    if (count <= 0) return 0;
    const auto wanted = static_cast<std::size_t>(count);
    if (!tokenizer_) {
        tokenizer_.emplace(page_);
        pipeline_->setSource(&*tokenizer_);
    }
    std::size_t filled = 0;
    if (keptText_ || !output_.empty()) {
        filled = serveKept(buffer, wanted);
        if (filled == wanted) return count;
    }
    HtmlTokenPtr token;
    while (filled < wanted && !ended_) {
        if (!pipeline_->nextToken(token)) {
            ended_ = true;
            break;
        }
        if (token->kind() == HtmlToken::kText) {
            keptText_ = std::move(token);
        } else {
            token->appendText(output_);
            tokenizer_->recycle(std::move(token));
        }
        filled += serveKept(buffer + filled, wanted - filled);
    }
    return static_cast<int>(filled);
}

}  // namespace zelk
