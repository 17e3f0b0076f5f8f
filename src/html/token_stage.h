#pragma once
// The token-processing half of an HTML rewriting stage, and a chain of such stages.
//
// A stage pulls tokens from the source below it (the tokenizer, or the stage before it),
// may hold some back while it decides, and hands tokens up, changed, new or unchanged. It
// keeps one token fetched ahead (pending) and a first-in first-out queue of tokens waiting
// to be handed up; both are owned and destroyed with the stage. A stage owns the tokens
// it holds and nothing else: its source is borrowed and must outlive it.
//
// Holding is bounded: a stage may hold back at most kHoldLimit bytes of tokens
// (HtmlToken::footprint). holdUntil stops there, and the stage then passes the queue on
// as it is, so that a page that never closes an element does not make the proxy grow.
//
// A stage runs on the thread that serves the response; it takes no locks.

#include <cstddef>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "html/token_source.h"

namespace zelk {

class TokenStage : public TokenSource {
public:
    static constexpr std::size_t kHoldLimit = 1024 * 1024;

    ~TokenStage() override;

    virtual void setSource(TokenSource* source) { source_ = source; }
    // The first queued token if there is one, else whatever produceToken gives.
    [[nodiscard]] bool nextToken(HtmlTokenPtr& token) final {
        if (!queue_.empty()) return takeQueued(token);
        return produceToken(token);
    }

    // Passes the token down to the source, which may reuse it.
    void recycle(HtmlTokenPtr token) override {
        if (source_ != nullptr) source_->recycle(std::move(token));
    }

    // Bytes of the tokens held in the queue.
    std::size_t heldBytes() const { return heldBytes_; }

protected:
    // Outcome of holdUntil.
    enum class Hold {
        kFound,  // the token that ends the element is the last one queued
        kLimit,  // the queue reached kHoldLimit first
        kEnd,    // the input ended first
    };

    // Delivers the next token when the queue is empty; false when the stage has nothing
    // more. The base passes the input on unchanged.
    virtual bool produceToken(HtmlTokenPtr& token) { return pullToken(token); }
    // Whether the stage takes no more input: from then on pullToken and peekToken give
    // nothing, so the output ends with what is already held. Never, in the base.
    virtual bool inputStopped() const { return false; }

    // The pending token if there is one, else the source's next token.
    bool pullToken(HtmlTokenPtr& token) {
        if (inputStopped()) {
            token.reset();
            return false;
        }
        if (pending_) {
            token = std::move(pending_);
            return true;
        }
        if (source_ != nullptr) return source_->nextToken(token);
        token.reset();
        return false;
    }
    // The next token of the input, left pending so that the next pullToken returns it;
    // null at the end.
    HtmlToken* peekToken();
    void queueToken(HtmlTokenPtr token);
    // Removes the first queued token; false when the queue is empty.
    bool takeQueued(HtmlTokenPtr& token);
    // Discards every queued token, giving each back to the source for reuse.
    void dropQueued();
    bool hasQueued() const { return !queue_.empty(); }
    std::size_t queuedCount() const { return queue_.size(); }
    // Whether the queue holds as much as a stage may hold back.
    bool holdingFull() const { return heldBytes_ >= kHoldLimit; }

    // Pulls tokens into the queue until one for which ends(const HtmlToken&) is true
    // (queued too), the queue is full or the input ends. After kLimit and kEnd the stage
    // normally gives up and hands the queue on unchanged.
    template <typename Ends>
    Hold holdUntil(Ends&& ends) {
        HtmlTokenPtr token;
        while (!holdingFull()) {
            if (!pullToken(token)) return Hold::kEnd;
            bool found = ends(static_cast<const HtmlToken&>(*token));
            queueToken(std::move(token));
            if (found) return Hold::kFound;
        }
        return Hold::kLimit;
    }

private:
    TokenSource* source_ = nullptr;
    HtmlTokenPtr pending_;
    std::deque<HtmlTokenPtr> queue_;
    std::size_t heldBytes_ = 0;
};

// An ordered chain of owned stages over one source: each stage reads from the one before
// it, the first from the chain's source, and the chain hands up what the last one gives
// (the source's tokens when there is no stage). Stages may be appended before the source
// exists; the first one is given it when it is attached.
class TokenChain : public TokenStage {
public:
    void append(std::unique_ptr<TokenStage> stage);
    void setSource(TokenSource* source) override;

    bool isEmpty() const { return stages_.empty(); }
    std::size_t stageCount() const { return stages_.size(); }
    TokenStage& stage(std::size_t index) { return *stages_[index]; }

protected:
    bool produceToken(HtmlTokenPtr& token) override;

private:
    TokenSource* chainSource_ = nullptr;
    std::vector<std::unique_ptr<TokenStage>> stages_;
};

}  // namespace zelk
