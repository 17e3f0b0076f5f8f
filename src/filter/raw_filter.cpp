#include "filter/raw_filter.h"

#include <algorithm>
#include <cstring>

namespace zelk {

void RawFilter::setSource(Stream& source) {
    ownedSource_.reset();
    source_ = &source;
}

void RawFilter::adoptSource(std::unique_ptr<Stream> source) {
    Stream* borrowed = source.get();
    if (borrowed == nullptr) return;
    setSource(*borrowed);
    ownedSource_ = std::move(source);
}

void RawFilter::start() {
    // A second start would load again over a buffer that may be partly served.
    if (state_ != State::kNotStarted) return;
    state_ = State::kServingBuffer;
    loadBody();
}

void RawFilter::loadBody() {
    position_ = 0;
    buffer_.clear();
    endSeen_ = false;
    if (source_ == nullptr) {
        endSeen_ = true;
    } else {
        char piece[kLoadPiece];
        while (buffer_.size() < static_cast<std::size_t>(limit_)) {
            int want = static_cast<int>(std::min<std::size_t>(
                kLoadPiece, static_cast<std::size_t>(limit_) - buffer_.size()));
            int got = source_->read(piece, want);
            if (got <= 0) {
                endSeen_ = true;
                break;
            }
            buffer_.append(piece, static_cast<std::size_t>(got));
        }
    }
    processBody();
}

int RawFilter::read(char* buffer, int count) {
    if (state_ == State::kNotStarted) start();
    if (actionCode() == kBlocked || count <= 0) return 0;
    return readBody(buffer, count);
}

int RawFilter::readBody(char* buffer, int count) {
    if (state_ == State::kServingBuffer) {
        std::size_t left = buffer_.size() - std::min(position_, buffer_.size());
        std::size_t n = std::min(left, static_cast<std::size_t>(count));
        std::memcpy(buffer, buffer_.data() + position_, n);
        position_ += n;
        if (position_ >= buffer_.size()) {
            buffer_.clear();
            buffer_.shrink_to_fit();
            position_ = 0;
            state_ = State::kPassingThrough;
        }
        // An empty buffer (a limit of 0, or a body rewritten to nothing) is not the end of
        // a body that goes on behind it.
        if (n > 0) return static_cast<int>(n);
    }
    if (endSeen_ || source_ == nullptr) return 0;
    int got = source_->read(buffer, count);
    if (got <= 0) {
        endSeen_ = true;
        return 0;
    }
    return got;
}

bool RawFilter::unget() {
    if (state_ != State::kServingBuffer || position_ == 0) return false;
    --position_;
    return true;
}

void RawFilter::block() {
    buffer_.clear();
    position_ = 0;
    endSeen_ = true;
    state_ = State::kPassingThrough;
    FilterAction::block();
    close();
}

void RawFilter::close() {
    buffer_.clear();
    position_ = 0;
    endSeen_ = true;
    state_ = State::kPassingThrough;
    if (ownedSource_) ownedSource_->close();
}

void RawFilterChain::append(std::unique_ptr<RawFilter> member) {
    if (!member) return;
    if (!members_.empty()) {
        member->setSource(*members_.back());
    } else if (source() != nullptr) {
        member->setSource(*source());
    }
    members_.push_back(std::move(member));
}

void RawFilterChain::setSource(Stream& source) {
    RawFilter::setSource(source);
    if (!members_.empty()) members_.front()->setSource(source);
}

void RawFilterChain::adoptMemberActions() {
    for (const std::unique_ptr<RawFilter>& member : members_) {
        if (member->actionCode() != kNone) {
            adoptAction(*member);
            return;
        }
    }
}

void RawFilterChain::start() {
    if (!members_.empty()) members_.back()->start();
    adoptMemberActions();
}

int RawFilterChain::read(char* buffer, int count) {
    if (actionCode() == kBlocked) return 0;
    int got = 0;
    if (!members_.empty()) {
        got = members_.back()->read(buffer, count);
    } else if (source() != nullptr) {
        got = source()->read(buffer, count);
    }
    adoptMemberActions();
    return actionCode() == kBlocked ? 0 : got;
}

bool RawFilterChain::unget() {
    if (!members_.empty()) return members_.back()->unget();
    return source() != nullptr && source()->unget();
}

void RawFilterChain::close() {
    for (const std::unique_ptr<RawFilter>& member : members_) member->close();
    RawFilter::close();
}

}  // namespace zelk
