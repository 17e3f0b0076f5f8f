#include "html/token_stage.h"

namespace zelk {

TokenStage::~TokenStage() = default;

HtmlToken* TokenStage::peekToken() {
    if (inputStopped()) return nullptr;
    if (!pending_ && source_ != nullptr && !source_->nextToken(pending_)) pending_.reset();
    return pending_.get();
}

void TokenStage::queueToken(HtmlTokenPtr token) {
    if (!token) return;
    heldBytes_ += token->footprint();
    queue_.push_back(std::move(token));
}

bool TokenStage::takeQueued(HtmlTokenPtr& token) {
    if (queue_.empty()) return false;
    token = std::move(queue_.front());
    queue_.pop_front();
    std::size_t size = token->footprint();
    // A queued token may have been changed in place since it was counted.
    heldBytes_ = queue_.empty() || size > heldBytes_ ? 0 : heldBytes_ - size;
    return true;
}

void TokenStage::dropQueued() {
    for (HtmlTokenPtr& token : queue_) recycle(std::move(token));
    queue_.clear();
    heldBytes_ = 0;
}

void TokenChain::append(std::unique_ptr<TokenStage> stage) {
    if (!stage) return;
    stage->setSource(stages_.empty() ? chainSource_ : stages_.back().get());
    stages_.push_back(std::move(stage));
}

void TokenChain::setSource(TokenSource* source) {
    chainSource_ = source;
    TokenStage::setSource(source);
    if (!stages_.empty()) stages_.front()->setSource(source);
}

bool TokenChain::produceToken(HtmlTokenPtr& token) {
    if (stages_.empty()) return pullToken(token);
    return stages_.back()->nextToken(token);
}

}  // namespace zelk
