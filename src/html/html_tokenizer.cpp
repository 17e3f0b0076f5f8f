#include "html/html_tokenizer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "runtime/text.h"

namespace zelk {

namespace {

// Tokens of each kind kept for reuse, and the largest worth keeping: the writer gives
// back one token at a time, but a stage that inspects an element before it decides holds
// back up to a hundred or so, which come back together.
constexpr std::size_t kKeepFree = 128;
constexpr std::size_t kKeepBytes = 16 * 1024;
// A tag read from at most this many bytes has only short strings, and one with at most
// kKeepAttributes attributes kept for reuse is small enough to keep without counting.
// Counting would cost more than reading a short tag.
constexpr std::int64_t kSmallTagBytes = 512;
constexpr std::size_t kKeepAttributes = 16;

enum : unsigned char { kSpace = 1, kNameStart = 2, kNameChar = 4, kCapital = 8 };

constexpr std::array<unsigned char, 256> makeClasses() {
    std::array<unsigned char, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool digit = c >= '0' && c <= '9';
        unsigned char k = 0;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') k |= kSpace;
        if (letter || c == '_') k |= kNameStart;
        if (letter || digit || c == '-' || c == '.' || c == ':' || c == '_') k |= kNameChar;
        if (c >= 'A' && c <= 'Z') k |= kCapital;
        classes[static_cast<std::size_t>(c)] = k;
    }
    return classes;
}

constexpr std::array<unsigned char, 256> kClasses = makeClasses();

bool isSpace(unsigned char c) { return (kClasses[c] & kSpace) != 0; }
bool isNameStart(unsigned char c) { return (kClasses[c] & kNameStart) != 0; }

bool isRawTextElement(std::string_view name) {
    using namespace std::string_view_literals;
    switch (name.size()) {
        case 5:
            return name == "style"sv || name == "title"sv;
        case 6:
            return name == "script"sv;
        case 8:
            return name == "textarea"sv;
        default:
            return false;
    }
}

constexpr std::array<char, 256> makeLowerCase() {
    std::array<char, 256> lower{};
    for (int c = 0; c < 256; ++c)
        lower[static_cast<std::size_t>(c)] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return lower;
}

constexpr std::array<char, 256> kLowerCase = makeLowerCase();

// Scans a name from p up to end; capitals tells whether it had a capital letter.
const unsigned char* scanName(const unsigned char* p, const unsigned char* end, bool& capitals) {
    unsigned char seen = 0;
    while (p < end) {
        unsigned char k = kClasses[*p];
        if ((k & kNameChar) == 0) break;
        seen |= k;
        ++p;
    }
    capitals = (seen & kCapital) != 0;
    return p;
}

// Names are kept as written and, when they have capitals, in lower case too; both grow as
// the name is read.
void appendName(std::string& written, std::string& lower, const unsigned char* p, std::size_t count,
                bool capitals) {
    if (lower.empty() && !capitals) {
        written.append(reinterpret_cast<const char*>(p), count);
        return;
    }
    if (lower.empty()) lower = written;
    written.append(reinterpret_cast<const char*>(p), count);
    std::size_t at = lower.size();
    lower.append(reinterpret_cast<const char*>(p), count);
    char* out = lower.data() + at;
    for (std::size_t i = 0; i < count; ++i) out[i] = kLowerCase[p[i]];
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
    if (beforeRead_) beforeRead_();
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
    const std::int64_t start = bytesConsumed();
    pos_ += nameAt;
    Step step = runTag();
    if (step == Step::kDone) {
        capturing_ = false;
        if (capture_.capacity() > kMaxTextBytes) std::string().swap(capture_);
        token = std::move(tag_);
        auto& tag = static_cast<HtmlTag&>(*token);
        finishTag(tag);
        tag.small_ = bytesConsumed() - start <= kSmallTagBytes;
        return;
    }
    auto& tag = static_cast<HtmlTag&>(*tag_);
    if (step == Step::kFull) {
        // Too long to hold: the rest of the tag passes on as text, in pieces.
        longTagName_ = tagState_ == TagState::kName ? std::string() : tag.name();
        mode_ = Mode::kLongTag;
    } else {
        capturing_ = false;
    }
    attribute_ = nullptr;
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
    if (closing_ != HtmlTag::kStartTag || !isRawTextElement(tag.name())) return;
    bool javaScript = true;
    if (const HtmlAttribute* language = tag.find("language"))
        javaScript = equalsNoCase(language->value_, "JavaScript");
    startRawText(tag.name(), javaScript);
}

void HtmlTokenizer::commitAttribute() {
    static_cast<HtmlTag&>(*tag_).commitAttribute();
    attribute_ = nullptr;
}

HtmlTokenizer::Step HtmlTokenizer::runTag() {
    // Null once the tag has been given up: the bytes are then only scanned for its end.
    auto* tag = static_cast<HtmlTag*>(tag_.get());
    const unsigned char* b = buffer_.get();
    // The position and state live in locals, which stay in registers across the appends;
    // the members are brought up to date around a read, which moves the buffer's contents,
    // and on the way out.
    // A tag is given up once it has taken more than kMaxTagBytes, and the rest of one
    // given up goes out in pieces of kMaxTextBytes: the scan ends where the bytes taken
    // reach that, whatever the size of the reads. Looking one byte ahead may go beyond
    // that end, as far as the buffer.
    const std::size_t limit = tag ? kMaxTagBytes : kMaxTextBytes;
    auto limitedEnd = [&] {
        std::size_t room = capture_.size() >= limit ? 0 : limit - capture_.size();
        return std::min(end_, captureFrom_ + room);
    };
    std::size_t pos = pos_;
    std::size_t end = limitedEnd();
    TagState state = tagState_;
    auto refill = [&](std::size_t count) {
        pos_ = pos;
        bool more = fill(count);
        pos = pos_;
        end = limitedEnd();
        return more;
    };
    auto leave = [&](Step step) {
        pos_ = pos;
        tagState_ = state;
        return step;
    };
    for (;;) {
        if (pos == end) {
            if (end == end_ && !refill(1)) return leave(Step::kEnded);
            if (pos == end) return leave(Step::kFull);
        }
        std::size_t start = pos;
        switch (state) {
            case TagState::kName: {
                bool capitals;
                pos = static_cast<std::size_t>(scanName(b + pos, b + end, capitals) - b);
                if (tag)
                    appendName(tag->writtenName_, tag->lowerName_, b + start, pos - start,
                               capitals);
                if (pos < end) state = TagState::kSpaceAfterName;
                break;
            }
            case TagState::kSpaceAfterName:
                while (pos < end && isSpace(b[pos])) ++pos;
                if (tag && pos > start) tag->spaceAfterName_.append(chars(b + start), pos - start);
                if (pos < end) state = TagState::kBetween;
                break;
            case TagState::kBetween:
                // Junk up to the next attribute name or the end of the tag is dropped.
                while (pos < end) {
                    unsigned char c = b[pos];
                    if (isNameStart(c)) {
                        if (tag) {
                            attribute_ = &tag->beginAttribute();
                            attribute_->verbatim_ = true;
                        }
                        state = TagState::kAttributeName;
                        break;
                    }
                    if (c == '>') {
                        ++pos;
                        return leave(Step::kDone);
                    }
                    if (c == '/') {
                        if (end_ - pos < 2 && !eof_) {
                            refill(2);
                            continue;
                        }
                        // Unless the ">" lies beyond what the tag may take.
                        if (b[pos + 1] == '>' && pos + 2 <= end) {
                            if (closing_ == HtmlTag::kStartTag) closing_ = HtmlTag::kSelfClosing;
                            pos += 2;
                            return leave(Step::kDone);
                        }
                    }
                    ++pos;
                }
                break;
            case TagState::kAttributeName: {
                bool capitals;
                pos = static_cast<std::size_t>(scanName(b + pos, b + end, capitals) - b);
                if (tag)
                    appendName(attribute_->writtenName_, attribute_->lowerName_, b + start,
                               pos - start, capitals);
                if (pos < end) state = TagState::kAfterAttributeName;
                break;
            }
            case TagState::kAfterAttributeName:
                while (pos < end && isSpace(b[pos])) ++pos;
                if (tag && pos > start)
                    attribute_->trailingSpace_.append(chars(b + start), pos - start);
                if (pos == end) break;
                if (b[pos] == '=') {
                    ++pos;
                    if (tag) attribute_->trailingSpace_.clear();
                    state = TagState::kBeforeValue;
                } else {
                    if (tag) {
                        attribute_->value_.assign(1, HtmlTag::kNoValue[0]);
                        commitAttribute();
                    }
                    state = TagState::kBetween;
                }
                break;
            case TagState::kBeforeValue:
                while (pos < end && isSpace(b[pos])) ++pos;
                if (pos == end) break;
                if (b[pos] == '"' || b[pos] == '\'') {
                    valueQuote_ = static_cast<char>(b[pos]);
                    if (tag) attribute_->quote_ = valueQuote_;
                    ++pos;
                    state = TagState::kQuotedValue;
                } else {
                    state = TagState::kUnquotedValue;
                }
                break;
            case TagState::kQuotedValue: {
                auto* q = static_cast<const unsigned char*>(
                    std::memchr(b + pos, static_cast<unsigned char>(valueQuote_), end - pos));
                pos = q ? static_cast<std::size_t>(q - b) : end;
                if (tag) attribute_->value_.append(chars(b + start), pos - start);
                if (q) {
                    ++pos;
                    state = TagState::kAfterValue;
                }
                break;
            }
            case TagState::kUnquotedValue:
                while (pos < end) {
                    unsigned char c = b[pos];
                    if (isSpace(c) || c == '>') break;
                    if (c == '/') {
                        if (end_ - pos < 2 && !eof_) {
                            if (tag) attribute_->value_.append(chars(b + start), pos - start);
                            refill(2);
                            start = pos;
                            continue;
                        }
                        if (b[pos + 1] == '>') break;
                    }
                    ++pos;
                }
                if (tag) attribute_->value_.append(chars(b + start), pos - start);
                if (pos < end) {
                    // A value that happens to be the no-value marker must not lose its
                    // "=" when written.
                    if (tag && attribute_->value_ == HtmlTag::kNoValue) attribute_->quote_ = '"';
                    state = TagState::kAfterValue;
                }
                break;
            case TagState::kAfterValue:
                while (pos < end && isSpace(b[pos])) ++pos;
                if (tag && pos > start)
                    attribute_->trailingSpace_.append(chars(b + start), pos - start);
                if (pos < end) {
                    if (tag) commitAttribute();
                    state = TagState::kBetween;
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
    // A tag kept for reuse was emptied when it came back.
    return static_cast<HtmlTag&>(*token);
}

void HtmlTokenizer::recycle(HtmlTokenPtr token) {
    if (!token) return;
    // The token classes are final: the kind tells the class.
    switch (token->kind()) {
        case HtmlToken::kText:
            if (freeTexts_.size() < kKeepFree &&
                static_cast<const HtmlText&>(*token).text().capacity() <= kKeepBytes)
                freeTexts_.push_back(std::move(token));
            break;
        case HtmlToken::kComment:
            if (freeComments_.size() < kKeepFree &&
                static_cast<const HtmlComment&>(*token).text().capacity() <= kKeepBytes)
                freeComments_.push_back(std::move(token));
            break;
        case HtmlToken::kTag:
            if (freeTags_.size() < kKeepFree) {
                auto& tag = static_cast<HtmlTag&>(*token);
                if (tag.attributes_.size() <= kKeepAttributes &&
                    (tag.small_ || tag.footprint() <= kKeepBytes)) {
                    // Emptied now, while the tag that was just written is at hand.
                    tag.clear();
                    freeTags_.push_back(std::move(token));
                }
            }
            break;
    }
}

}  // namespace zelk
