#include "html/html_tokenizer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <typeinfo>

#include "runtime/text.h"

namespace zelk {

namespace {

// Tokens of each kind kept for reuse, and the largest worth keeping: the writer gives
// back one token at a time, and a few cover the stages that look ahead.
constexpr std::size_t kKeepFree = 4;
constexpr std::size_t kKeepBytes = 16 * 1024;

enum : unsigned char { kSpace = 1, kNameStart = 2, kNameChar = 4 };

constexpr std::array<unsigned char, 256> makeClasses() {
    std::array<unsigned char, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool digit = c >= '0' && c <= '9';
        unsigned char k = 0;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') k |= kSpace;
        if (letter || c == '_') k |= kNameStart;
        if (letter || digit || c == '-' || c == '.' || c == ':' || c == '_') k |= kNameChar;
        classes[static_cast<std::size_t>(c)] = k;
    }
    return classes;
}

constexpr std::array<unsigned char, 256> kClasses = makeClasses();

bool isSpace(unsigned char c) { return (kClasses[c] & kSpace) != 0; }
bool isNameStart(unsigned char c) { return (kClasses[c] & kNameStart) != 0; }
bool isNameChar(unsigned char c) { return (kClasses[c] & kNameChar) != 0; }

bool isRawTextElement(const std::string& name) {
    return name == "script" || name == "style" || name == "textarea" || name == "title";
}

void lowerInto(std::string& out, const std::string& name) {
    out.assign(name);
    for (char& c : out) c = toLowerChar(c);
}

const char* chars(const unsigned char* p) { return reinterpret_cast<const char*>(p); }

}  // namespace

HtmlTokenizer::HtmlTokenizer(Stream& source)
    : source_(source), buffer_(std::make_unique<unsigned char[]>(kReadBlock + kWindow)) {
    freeTexts_.reserve(kKeepFree);
    freeComments_.reserve(kKeepFree);
    freeTags_.reserve(kKeepFree);
    fill(kWindow);
}

HtmlTokenizer::~HtmlTokenizer() = default;

bool HtmlTokenizer::fill(std::size_t count) {
    if (eof_ || end_ - pos_ >= count) return pos_ < end_;
    unsigned char* b = buffer_.get();
    if (capturing_) {
        capture_.append(chars(b + captureFrom_), pos_ - captureFrom_);
        captureFrom_ = 0;
    }
    if (pos_ > 0) {
        std::memmove(b, b + pos_, end_ - pos_);
        base_ += static_cast<std::int64_t>(pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    while (end_ < count) {
        int n =
            source_.read(reinterpret_cast<char*>(b + end_), static_cast<int>(kReadBlock - end_));
        if (n <= 0) {
            // What follows the end reads as 0, a byte that no look-ahead test matches, so
            // the tests need not check for the end.
            eof_ = true;
            std::memset(b + end_, 0, kWindow);
            break;
        }
        end_ += static_cast<std::size_t>(n);
    }
    return pos_ < end_;
}

bool HtmlTokenizer::nextToken(HtmlTokenPtr& token) {
    token.reset();
    for (;;) {
        if (pos_ == end_ && !fill(1)) return false;
        switch (mode_) {
            case Mode::kMarkup:
                return markup(token);
            case Mode::kRawText:
                if (rawText(token)) return true;
                break;  // the end tag follows at once
            case Mode::kLongComment:
                longComment(token);
                return true;
            case Mode::kLongTag:
                longTag(token);
                return true;
        }
    }
}

bool HtmlTokenizer::markup(HtmlTokenPtr& token) {
    const unsigned char* b = buffer_.get();
    if (b[pos_] != '<') {
        text(token, 0);
        return true;
    }
    need(4);
    if (b[pos_ + 1] == '!' && b[pos_ + 2] == '-' && b[pos_ + 3] == '-') {
        comment(token);
        return true;
    }
    HtmlTag::Closing closing = HtmlTag::kStartTag;
    std::size_t nameAt = 1;
    if (b[pos_ + 1] == '/') {
        closing = HtmlTag::kEndTag;
        nameAt = 2;
    }
    if (isNameStart(b[pos_ + nameAt])) {
        tag(token, closing, nameAt);
        return true;
    }
    // No name follows: a declaration, or a "<" that is part of the text.
    text(token, nameAt);
    return true;
}

void HtmlTokenizer::text(HtmlTokenPtr& token, std::size_t taken) {
    std::string& out = takeText(token).text();
    const unsigned char* b = buffer_.get();
    std::size_t start = pos_;
    pos_ += taken;
    for (;;) {
        std::size_t stop = std::min(end_, start + (kMaxTextBytes - out.size()));
        if (pos_ < stop) {
            if (auto* lt =
                    static_cast<const unsigned char*>(std::memchr(b + pos_, '<', stop - pos_))) {
                pos_ = static_cast<std::size_t>(lt - b);
                out.append(chars(b + start), pos_ - start);
                return;
            }
            pos_ = stop;
        }
        out.append(chars(b + start), pos_ - start);
        if (out.size() >= kMaxTextBytes || !fill(1)) return;
        start = pos_;
    }
}

HtmlTokenizer::Step HtmlTokenizer::scanCommentEnd(std::string& out) {
    const unsigned char* b = buffer_.get();
    std::size_t start = pos_;
    for (;;) {
        std::size_t stop = std::min(end_, start + (kMaxTextBytes - out.size()));
        while (pos_ < stop) {
            auto* dash = static_cast<const unsigned char*>(std::memchr(b + pos_, '-', stop - pos_));
            if (!dash) {
                pos_ = stop;
                break;
            }
            pos_ = static_cast<std::size_t>(dash - b);
            if (end_ - pos_ < 3 && !eof_) {
                out.append(chars(b + start), pos_ - start);
                fill(3);
                start = pos_;
                stop = std::min(end_, start + (kMaxTextBytes - out.size()));
            }
            if (b[pos_ + 1] == '-' && b[pos_ + 2] == '>') {
                out.append(chars(b + start), pos_ - start);
                pos_ += 3;
                return Step::kDone;
            }
            ++pos_;
        }
        out.append(chars(b + start), pos_ - start);
        if (out.size() >= kMaxTextBytes) return Step::kFull;
        if (!fill(1)) return Step::kEnded;
        start = pos_;
    }
}

void HtmlTokenizer::comment(HtmlTokenPtr& token) {
    HtmlComment& comment = takeComment(token);
    pos_ += 4;
    Step step = scanCommentEnd(comment.text_);
    if (step == Step::kFull) {
        // Too long to hold as one token: the comment passes on as text, in pieces.
        HtmlTokenPtr text;
        std::string& out = takeText(text).text();
        out.assign("<!--");
        out += comment.text_;
        recycle(std::move(token));
        token = std::move(text);
        mode_ = Mode::kLongComment;
        return;
    }
    comment.closed_ = step == Step::kDone;
}

void HtmlTokenizer::longComment(HtmlTokenPtr& token) {
    std::string& out = takeText(token).text();
    Step step = scanCommentEnd(out);
    if (step == Step::kDone) out += "-->";
    if (step != Step::kFull) mode_ = Mode::kMarkup;
}

bool HtmlTokenizer::atEndTag() const {
    const unsigned char* p = buffer_.get() + pos_;
    for (std::size_t i = 0; i < endTag_.size(); ++i)
        if (toLowerChar(static_cast<char>(p[i])) != endTag_[i]) return false;
    return true;
}

HtmlTokenizer::Step HtmlTokenizer::scanRawText(std::string& out) {
    const unsigned char* b = buffer_.get();
    std::size_t start = pos_;
    for (;;) {
        std::size_t stop = std::min(end_, start + (kMaxTextBytes - out.size()));
        while (pos_ < stop) {
            auto* lt = static_cast<const unsigned char*>(std::memchr(b + pos_, '<', stop - pos_));
            if (!lt) {
                pos_ = stop;
                break;
            }
            pos_ = static_cast<std::size_t>(lt - b);
            if (end_ - pos_ < endTag_.size() && !eof_) {
                out.append(chars(b + start), pos_ - start);
                fill(endTag_.size());
                start = pos_;
                stop = std::min(end_, start + (kMaxTextBytes - out.size()));
            }
            if (atEndTag()) {
                out.append(chars(b + start), pos_ - start);
                return Step::kDone;
            }
            ++pos_;
        }
        out.append(chars(b + start), pos_ - start);
        if (out.size() >= kMaxTextBytes) return Step::kFull;
        if (!fill(1)) return Step::kEnded;
        start = pos_;
    }
}

HtmlTokenizer::Step HtmlTokenizer::scanScript(std::string& out) {
    const unsigned char* b = buffer_.get();
    std::size_t start = pos_;
    for (;;) {
        std::size_t stop = std::min(end_, start + (kMaxTextBytes - out.size()));
        while (pos_ < stop) {
            unsigned char c = b[pos_];
            if (quote_ != 0) {
                if (escaped_)
                    escaped_ = false;
                else if (c == '\r' || c == '\n' || c == static_cast<unsigned char>(quote_))
                    quote_ = 0;
                else if (c == '\\' && javaScript_)
                    escaped_ = true;
                ++pos_;
                continue;
            }
            if (c == '<') {
                slash_ = false;
                if (end_ - pos_ < endTag_.size() && !eof_) {
                    out.append(chars(b + start), pos_ - start);
                    fill(endTag_.size());
                    start = pos_;
                    stop = std::min(end_, start + (kMaxTextBytes - out.size()));
                }
                if (atEndTag()) {
                    out.append(chars(b + start), pos_ - start);
                    return Step::kDone;
                }
                ++pos_;
                continue;
            }
            if (lineComment_) {
                if (c == '\r' || c == '\n') lineComment_ = false;
            } else if (c == '"' || c == '\'') {
                quote_ = static_cast<char>(c);
            } else if (c == '/' && javaScript_) {
                lineComment_ = slash_;
                slash_ = !slash_;
                ++pos_;
                continue;
            }
            slash_ = false;
            ++pos_;
        }
        out.append(chars(b + start), pos_ - start);
        if (out.size() >= kMaxTextBytes) return Step::kFull;
        if (!fill(1)) return Step::kEnded;
        start = pos_;
    }
}

bool HtmlTokenizer::rawText(HtmlTokenPtr& token) {
    HtmlText& text = takeText(token);
    Step step = script_ ? scanScript(text.text()) : scanRawText(text.text());
    if (step != Step::kFull) mode_ = Mode::kMarkup;
    if (!text.text().empty()) return true;
    recycle(std::move(token));
    return false;
}

void HtmlTokenizer::startRawText(const std::string& name, bool javaScript) {
    mode_ = Mode::kRawText;
    endTag_ = "</" + name + ">";
    script_ = name == "script";
    javaScript_ = script_ && javaScript;
    quote_ = 0;
    escaped_ = false;
    slash_ = false;
    lineComment_ = false;
}

void HtmlTokenizer::tag(HtmlTokenPtr& token, HtmlTag::Closing closing, std::size_t nameAt) {
    takeTag(tag_);
    closing_ = closing;
    tagState_ = TagState::kName;
    capturing_ = true;
    capture_.clear();
    captureFrom_ = pos_;
    pos_ += nameAt;
    Step step = runTag();
    if (step == Step::kDone) {
        capturing_ = false;
        if (capture_.capacity() > kMaxTextBytes) std::string().swap(capture_);
        token = std::move(tag_);
        finishTag(static_cast<HtmlTag&>(*token));
        return;
    }
    auto& tag = static_cast<HtmlTag&>(*tag_);
    if (step == Step::kFull) {
        // Too long to hold: the rest of the tag passes on as text, in pieces.
        longTagName_ = tagState_ == TagState::kName ? std::string() : tag.name_;
        mode_ = Mode::kLongTag;
    } else {
        capturing_ = false;
    }
    if (attribute_) {
        attribute_->clear();
        tag.spare_.push_back(std::move(attribute_));
    }
    recycle(std::move(tag_));
    emitCapture(token);
}

void HtmlTokenizer::longTag(HtmlTokenPtr& token) {
    Step step = runTag();
    emitCapture(token);
    if (step == Step::kFull) return;
    capturing_ = false;
    mode_ = Mode::kMarkup;
    if (step == Step::kDone && closing_ == HtmlTag::kStartTag && isRawTextElement(longTagName_))
        startRawText(longTagName_, true);
}

void HtmlTokenizer::emitCapture(HtmlTokenPtr& token) {
    std::string& out = takeText(token).text();
    out.swap(capture_);
    capture_.clear();
    out.append(chars(buffer_.get() + captureFrom_), pos_ - captureFrom_);
    captureFrom_ = pos_;
}

void HtmlTokenizer::finishTag(HtmlTag& tag) {
    tag.closing_ = closing_;
    if (closing_ != HtmlTag::kStartTag || !isRawTextElement(tag.name_)) return;
    bool javaScript = true;
    if (const HtmlAttribute* language = tag.find("language"))
        javaScript = equalsNoCase(language->value_, "JavaScript");
    startRawText(tag.name_, javaScript);
}

void HtmlTokenizer::commitAttribute() {
    auto& tag = static_cast<HtmlTag&>(*tag_);
    lowerInto(attribute_->name_, attribute_->writtenName_);
    tag.addAttribute(std::move(attribute_));
}

HtmlTokenizer::Step HtmlTokenizer::runTag() {
    // Null once the tag has been given up: the bytes are then only scanned for its end.
    auto* tag = static_cast<HtmlTag*>(tag_.get());
    const unsigned char* b = buffer_.get();
    for (;;) {
        if (pos_ == end_) {
            if (!fill(1)) return Step::kEnded;
            if (tag ? capture_.size() > kMaxTagBytes : capture_.size() >= kMaxTextBytes)
                return Step::kFull;
        }
        std::size_t start = pos_;
        switch (tagState_) {
            case TagState::kName:
                while (pos_ < end_ && isNameChar(b[pos_])) ++pos_;
                if (tag) tag->writtenName_.append(chars(b + start), pos_ - start);
                if (pos_ < end_) {
                    if (tag) lowerInto(tag->name_, tag->writtenName_);
                    tagState_ = TagState::kSpaceAfterName;
                }
                break;
            case TagState::kSpaceAfterName:
                while (pos_ < end_ && isSpace(b[pos_])) ++pos_;
                if (tag) tag->spaceAfterName_.append(chars(b + start), pos_ - start);
                if (pos_ < end_) tagState_ = TagState::kBetween;
                break;
            case TagState::kBetween:
                // Junk up to the next attribute name or the end of the tag is dropped.
                while (pos_ < end_) {
                    unsigned char c = b[pos_];
                    if (isNameStart(c)) {
                        if (tag) attribute_ = tag->takeSpare();
                        tagState_ = TagState::kAttributeName;
                        break;
                    }
                    if (c == '>') {
                        ++pos_;
                        return Step::kDone;
                    }
                    if (c == '/') {
                        if (end_ - pos_ < 2 && !eof_) {
                            fill(2);
                            continue;
                        }
                        if (b[pos_ + 1] == '>') {
                            if (closing_ == HtmlTag::kStartTag) closing_ = HtmlTag::kSelfClosing;
                            pos_ += 2;
                            return Step::kDone;
                        }
                    }
                    ++pos_;
                }
                break;
            case TagState::kAttributeName:
                while (pos_ < end_ && isNameChar(b[pos_])) ++pos_;
                if (tag) attribute_->writtenName_.append(chars(b + start), pos_ - start);
                if (pos_ < end_) tagState_ = TagState::kAfterAttributeName;
                break;
            case TagState::kAfterAttributeName:
                while (pos_ < end_ && isSpace(b[pos_])) ++pos_;
                if (tag) attribute_->trailingSpace_.append(chars(b + start), pos_ - start);
                if (pos_ == end_) break;
                if (b[pos_] == '=') {
                    ++pos_;
                    if (tag) attribute_->trailingSpace_.clear();
                    tagState_ = TagState::kBeforeValue;
                } else {
                    if (tag) {
                        attribute_->value_.assign(HtmlTag::kNoValue);
                        commitAttribute();
                    }
                    tagState_ = TagState::kBetween;
                }
                break;
            case TagState::kBeforeValue:
                while (pos_ < end_ && isSpace(b[pos_])) ++pos_;
                if (pos_ == end_) break;
                if (b[pos_] == '"' || b[pos_] == '\'') {
                    valueQuote_ = static_cast<char>(b[pos_]);
                    if (tag) attribute_->quote_ = valueQuote_;
                    ++pos_;
                    tagState_ = TagState::kQuotedValue;
                } else {
                    tagState_ = TagState::kUnquotedValue;
                }
                break;
            case TagState::kQuotedValue: {
                auto* q = static_cast<const unsigned char*>(
                    std::memchr(b + pos_, static_cast<unsigned char>(valueQuote_), end_ - pos_));
                pos_ = q ? static_cast<std::size_t>(q - b) : end_;
                if (tag) attribute_->value_.append(chars(b + start), pos_ - start);
                if (q) {
                    ++pos_;
                    tagState_ = TagState::kAfterValue;
                }
                break;
            }
            case TagState::kUnquotedValue:
                while (pos_ < end_) {
                    unsigned char c = b[pos_];
                    if (isSpace(c) || c == '>') break;
                    if (c == '/') {
                        if (end_ - pos_ < 2 && !eof_) {
                            if (tag) attribute_->value_.append(chars(b + start), pos_ - start);
                            fill(2);
                            start = pos_;
                            continue;
                        }
                        if (b[pos_ + 1] == '>') break;
                    }
                    ++pos_;
                }
                if (tag) attribute_->value_.append(chars(b + start), pos_ - start);
                if (pos_ < end_) {
                    // A value that happens to be the no-value marker must not lose its
                    // "=" when written.
                    if (tag && attribute_->value_ == HtmlTag::kNoValue) attribute_->quote_ = '"';
                    tagState_ = TagState::kAfterValue;
                }
                break;
            case TagState::kAfterValue:
                while (pos_ < end_ && isSpace(b[pos_])) ++pos_;
                if (tag) attribute_->trailingSpace_.append(chars(b + start), pos_ - start);
                if (pos_ < end_) {
                    if (tag) commitAttribute();
                    tagState_ = TagState::kBetween;
                }
                break;
        }
    }
}

HtmlText& HtmlTokenizer::takeText(HtmlTokenPtr& token) {
    if (freeTexts_.empty()) {
        token = std::make_unique<HtmlText>();
    } else {
        token = std::move(freeTexts_.back());
        freeTexts_.pop_back();
    }
    auto& text = static_cast<HtmlText&>(*token);
    text.text().clear();
    return text;
}

HtmlComment& HtmlTokenizer::takeComment(HtmlTokenPtr& token) {
    if (freeComments_.empty()) {
        token = std::make_unique<HtmlComment>();
    } else {
        token = std::move(freeComments_.back());
        freeComments_.pop_back();
    }
    auto& comment = static_cast<HtmlComment&>(*token);
    comment.text_.clear();
    comment.closed_ = true;
    return comment;
}

HtmlTag& HtmlTokenizer::takeTag(HtmlTokenPtr& token) {
    if (freeTags_.empty()) {
        token = std::make_unique<HtmlTag>(std::string_view(), HtmlTag::kStartTag);
    } else {
        token = std::move(freeTags_.back());
        freeTags_.pop_back();
    }
    auto& tag = static_cast<HtmlTag&>(*token);
    tag.clear();
    return tag;
}

void HtmlTokenizer::recycle(HtmlTokenPtr token) {
    if (!token) return;
    const HtmlToken& t = *token;
    const std::type_info& type = typeid(t);
    if (type == typeid(HtmlText)) {
        if (freeTexts_.size() < kKeepFree &&
            static_cast<const HtmlText&>(t).text().capacity() <= kKeepBytes)
            freeTexts_.push_back(std::move(token));
    } else if (type == typeid(HtmlComment)) {
        if (freeComments_.size() < kKeepFree &&
            static_cast<const HtmlComment&>(t).text().capacity() <= kKeepBytes)
            freeComments_.push_back(std::move(token));
    } else if (type == typeid(HtmlTag)) {
        if (freeTags_.size() < kKeepFree && t.footprint() <= kKeepBytes)
            freeTags_.push_back(std::move(token));
    }
}

}  // namespace zelk
