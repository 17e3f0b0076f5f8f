#pragma once
// Cuts an HTML body into text, comment and tag tokens as it streams by, without building a
// document tree and without holding the page: it keeps one block of input and the token
// it is making. It knows only the raw-text elements ("script", "style", "textarea",
// "title"), whose content is one text up to the element's end tag. Inside a script the
// end tag is not looked for in string literals.
//
// Owned by the request handler for one response and used by its thread only; it borrows
// the body stream, which must outlive it. After the last token, the stream's error()
// tells a cut-off body from a complete one.
//
// Memory stays bounded whatever the page: text (raw text included) and over-long comments
// come in pieces of at most kMaxTextBytes, and a tag longer than kMaxTagBytes is given up
// and passed on as text. A tag that the body ends in is passed on as text too, as no
// browser takes it for a tag either; so are over-long comments from their start. Every
// byte of the body appears in exactly one token, and text and comments write back as
// they came.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "html/html_token.h"
#include "html/token_source.h"
#include "runtime/stream.h"

namespace zelk {

class HtmlTokenizer : public TokenSource {
public:
    // The current byte and the look-ahead that deciding on a token needs at most (the end
    // tag of a raw-text element).
    static constexpr std::size_t kWindow = 16;
    // Bytes asked of the body stream per read.
    static constexpr std::size_t kReadBlock = 65536;
    static constexpr std::size_t kMaxTextBytes = 64 * 1024;
    static constexpr std::size_t kMaxTagBytes = 256 * 1024;

    // Reads the first bytes of the body.
    explicit HtmlTokenizer(Stream& source);
    ~HtmlTokenizer() override;

    // False at the end of the body.
    [[nodiscard]] bool nextToken(HtmlTokenPtr& token) override;

    // Takes back a token that has been written, so that the next one of its kind reuses
    // its memory instead of allocating. Tokens of any origin may be given; what is not
    // worth keeping is destroyed.
    void recycle(HtmlTokenPtr token) override;

    // Called before each read of the body stream, which may have to wait for the network:
    // whoever gathers the output of the tokens passes it on then.
    void setBeforeRead(std::function<void()> beforeRead) { beforeRead_ = std::move(beforeRead); }

    // Bytes of the body that the tokens handed out so far were made of.
    std::int64_t bytesConsumed() const { return base_ + static_cast<std::int64_t>(pos_); }
    // Whether the next token is the content of a raw-text element.
    bool inRawText() const { return mode_ == Mode::kRawText; }

private:
    enum class Mode {
        kMarkup,       // text, comments and tags
        kRawText,      // the content of a raw-text element, up to its end tag
        kLongComment,  // the rest of a comment given up as too long, as text
        kLongTag,      // the rest of a tag given up as too long, as text
    };
    // Where in a tag the next byte goes.
    enum class TagState {
        kName,
        kSpaceAfterName,
        kBetween,  // before an attribute, at junk or at the end
        kAttributeName,
        kAfterAttributeName,
        kBeforeValue,
        kQuotedValue,
        kUnquotedValue,
        kAfterValue,
    };
    enum class Step {
        kDone,   // the item ended in the body
        kFull,   // the token reached its size limit first
        kEnded,  // the body ended first
    };

    // Makes sure that at least count bytes (at most kWindow) from the position are in the
    // buffer, unless the body ends first; beyond the end the buffer reads as 0. False when
    // not even one byte is left.
    bool fill(std::size_t count);
    void need(std::size_t count) {
        if (end_ - pos_ < count && !eof_) fill(count);
    }

    bool markup(HtmlTokenPtr& token);
    void text(HtmlTokenPtr& token, std::size_t taken);
    void comment(HtmlTokenPtr& token);
    void longComment(HtmlTokenPtr& token);
    void tag(HtmlTokenPtr& token, HtmlTag::Closing closing, std::size_t nameAt);
    void longTag(HtmlTokenPtr& token);
    bool rawText(HtmlTokenPtr& token);

    Step scanCommentEnd(std::string& out);
    Step scanRawText(std::string& out);
    Step scanScript(std::string& out);
    bool atEndTag() const;
    Step runTag();
    void finishTag(HtmlTag& tag);
    void commitAttribute();
    // Hands the raw bytes of the tag in progress read so far out as a text token.
    void emitCapture(HtmlTokenPtr& token);
    void startRawText(const std::string& name, bool javaScript);

    HtmlText& takeText(HtmlTokenPtr& token);
    HtmlComment& takeComment(HtmlTokenPtr& token);
    HtmlTag& takeTag(HtmlTokenPtr& token);

    Stream& source_;
    std::function<void()> beforeRead_;
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t pos_ = 0;    // the current byte
    std::size_t end_ = 0;    // after the last byte read
    bool eof_ = false;       // the body has no more bytes
    std::int64_t base_ = 0;  // body bytes before buffer_[0]
    Mode mode_ = Mode::kMarkup;

    // Raw-text element.
    std::string endTag_;       // "</name>" in lower case
    bool script_ = false;      // the element is a script
    bool javaScript_ = false;  // ... whose language is JavaScript
    char quote_ = 0;           // the open string literal's quote
    bool escaped_ = false;     // a backslash in a string escapes the next byte
    bool slash_ = false;       // the last byte was a slash outside strings and comments
    bool lineComment_ = false;

    // Tag in progress.
    HtmlTokenPtr tag_;                    // null once the tag is given up
    HtmlAttribute* attribute_ = nullptr;  // being read, in tag_
    TagState tagState_ = TagState::kName;
    HtmlTag::Closing closing_ = HtmlTag::kStartTag;
    char valueQuote_ = 0;
    std::string longTagName_;  // the lower-cased name of a tag given up, if it was read
    // Raw bytes of the tag in progress: those moved out of the buffer, then the buffer
    // from captureFrom_.
    bool capturing_ = false;
    std::string capture_;
    std::size_t captureFrom_ = 0;

    // Tokens given back, for reuse.
    std::vector<HtmlTokenPtr> freeTexts_;
    std::vector<HtmlTokenPtr> freeComments_;
    std::vector<HtmlTokenPtr> freeTags_;
};

}  // namespace zelk
