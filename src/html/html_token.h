#pragma once
// The pieces an HTML page is cut into on its way through the proxy: text, comments and
// tags. The tokenizer makes them, HTML stages inspect, change, drop or insert them, and the
// writer turns each one back into HTML. A token that nobody changed writes back exactly
// the bytes it was read from, apart from a few normalisations inside tags (whitespace
// around "=" and junk bytes are dropped, a repeated attribute is merged into the first, a
// space separates attributes that were written without one). Values are quoted wherever
// they would not read back the same bare, so that what a stage sets stays one value. A
// token is owned by whoever holds it and belongs to the one thread that serves the
// response.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

class HtmlTokenizer;

class HtmlToken {
public:
    enum Kind { kText = 0, kTag = 1, kComment = 2 };

    HtmlToken(const HtmlToken&) = delete;
    HtmlToken& operator=(const HtmlToken&) = delete;
    virtual ~HtmlToken() = default;

    Kind kind() const { return kind_; }
    // The token as HTML.
    std::string toText() const;
    // Appends the token as HTML; the writer reuses one string for every token.
    virtual void appendText(std::string& out) const = 0;
    // About how many bytes of memory the token takes, itself included; what a stage may
    // hold back is limited by this.
    virtual std::size_t footprint() const = 0;

private:
    // Only the three kinds of token exist, and they are final, so that a token of kind
    // kText is an HtmlText and nothing else.
    friend class HtmlText;
    friend class HtmlComment;
    friend class HtmlTag;
    explicit HtmlToken(Kind kind) : kind_(kind) {}

    Kind kind_;
};

using HtmlTokenPtr = std::unique_ptr<HtmlToken>;

// Text exactly as read: character data, the content of a raw-text element, or markup
// that is no tag (a document type declaration, a "<" not followed by a name).
class HtmlText final : public HtmlToken {
public:
    explicit HtmlText(std::string text = {}) : HtmlToken(kText), text_(std::move(text)) {}

    const std::string& text() const { return text_; }
    std::string& text() { return text_; }
    void setText(std::string text) { text_ = std::move(text); }

    void appendText(std::string& out) const override { out += text_; }
    std::size_t footprint() const override { return sizeof *this + text_.capacity(); }

private:
    std::string text_;
};

// The text between "<!--" and "-->". A comment that the body ended before its "-->" writes
// back without one, as it came.
class HtmlComment final : public HtmlToken {
public:
    explicit HtmlComment(std::string text = {}, bool closed = true)
        : HtmlToken(kComment), text_(std::move(text)), closed_(closed) {}

    const std::string& text() const { return text_; }
    std::string& text() { return text_; }
    void setText(std::string text) { text_ = std::move(text); }
    // Whether the comment ends with "-->".
    bool closed() const { return closed_; }

    void appendText(std::string& out) const override;
    std::size_t footprint() const override { return sizeof *this + text_.capacity(); }

private:
    friend class HtmlTokenizer;

    std::string text_;
    bool closed_;
};

// One attribute of a tag, owned by its tag.
class HtmlAttribute {
public:
    // The name in lower case, by which attributes are found.
    const std::string& name() const { return lowerName_.empty() ? writtenName_ : lowerName_; }
    const std::string& writtenName() const { return writtenName_; }
    // The value without its quotes; HtmlTag::kNoValue for an attribute without one.
    const std::string& value() const { return value_; }
    bool hasValue() const;
    // What followed the attribute up to the next one or the end of the tag.
    const std::string& trailingSpace() const { return trailingSpace_; }
    // 0 for an unquoted value, else '"' or '\''.
    char quote() const { return quote_; }

private:
    friend class HtmlTag;
    friend class HtmlTokenizer;

    void clear();

    std::string lowerName_;  // empty when the written name has no capital letter
    std::string writtenName_;
    std::string value_;
    std::string trailingSpace_;
    char quote_ = 0;
    // The value and quote are as read, so the value cannot hold its quote character nor,
    // unquoted, anything that would end it: it writes back as it came.
    bool verbatim_ = false;
    HtmlAttribute* next_ = nullptr;  // the next attribute of the same index bucket
};

// A start tag, an end tag or a self-closing start tag with its attributes in the order
// they were written. Attributes are found by their lower-cased name through a small hash
// index, as tags are looked at by several stages each.
class HtmlTag final : public HtmlToken {
public:
    enum Closing { kStartTag = 0, kEndTag = 1, kSelfClosing = 2 };

    static constexpr int kBuckets = 23;
    // The value of an attribute written without "=" and a value, such as a bare
    // "checked". It is never written out.
    static constexpr std::string_view kNoValue{"\x01", 1};

    HtmlTag(std::string_view name, Closing closing);
    ~HtmlTag() override;

    // The name in lower case, by which stages recognise tags.
    const std::string& name() const { return lowerName_.empty() ? writtenName_ : lowerName_; }
    const std::string& writtenName() const { return writtenName_; }
    void setName(std::string_view name);
    Closing closing() const { return closing_; }
    void setClosing(Closing closing) { closing_ = closing; }
    bool isStartTag() const { return closing_ != kEndTag; }
    bool isEndTag() const { return closing_ == kEndTag; }
    // Whitespace that followed the name, as read.
    const std::string& spaceAfterName() const { return spaceAfterName_; }

    // The value of the attribute, its name compared without regard to letter case; empty
    // when there is none.
    const std::string& attribute(std::string_view name) const;
    bool hasAttribute(std::string_view name) const { return find(name) != nullptr; }
    // Changes the value and quote character of the attribute, keeping its place and the
    // space after it, or appends it. kNoValue as value makes a bare attribute.
    void setAttribute(std::string_view name, std::string_view value, char quote = 0);
    void removeAttribute(std::string_view name);

    int attributeCount() const { return static_cast<int>(count_); }
    const HtmlAttribute& attributeAt(int index) const {
        return *attributes_[static_cast<std::size_t>(index)];
    }

    void appendText(std::string& out) const override;
    std::size_t footprint() const override {
        return footprint_ != 0 ? footprint_ : countFootprint();
    }
    // The footprint counted afresh over every string the tag keeps, which footprint()
    // always equals; for checks.
    std::size_t fullFootprint() const;

    // The index bucket of a lower-cased attribute name: only its length and first four
    // bytes count. Exposed, with the names of one bucket, so that the layout can be
    // checked.
    static int bucketOf(std::string_view lowerName);
    std::vector<std::string> bucketNames(int bucket) const;

private:
    friend class HtmlTokenizer;

    HtmlAttribute* find(std::string_view name) const;
    // The attribute that is being read or set, emptied: the slot after the last one,
    // reusing an attribute left from an earlier use of this tag.
    HtmlAttribute& beginAttribute();
    // Counts the attribute begun, or merges it into an earlier one of the same
    // (lower-cased) name.
    void commitAttribute();
    // How to quote the value so that it reads back the same, last telling whether the
    // attribute is the tag's last: the quote character, 0 for none, or -1 for double
    // quotes with the double quotes inside written as references.
    int quoteFor(const HtmlAttribute& attribute, bool last) const;
    // Empties the tag for reuse, keeping the memory of its strings.
    void clear();
    // Counts the footprint and keeps it until the tag changes.
    std::size_t countFootprint() const;
    static std::size_t attributeBytes(const HtmlAttribute& attribute);

    // The first count_ are the tag's attributes in order; the rest are kept for reuse.
    std::vector<std::unique_ptr<HtmlAttribute>> attributes_;
    std::size_t count_ = 0;
    // The memory of the attributes from spareFrom_ on, which are kept for reuse and have
    // not been touched since the tag was last emptied (spareFrom_ >= count_). A tag
    // reused for fewer attributes than it once had need not visit the others, which are
    // far from anything the tag uses, to count its footprint.
    std::size_t spareFrom_ = 0;
    std::size_t spareBytes_ = 0;
    std::array<HtmlAttribute*, kBuckets> index_{};
    std::uint32_t usedBuckets_ = 0;  // a bit for each bucket that is not empty
    std::string writtenName_;
    std::string lowerName_;  // empty when the written name has no capital letter
    std::string spaceAfterName_;
    Closing closing_;
    // Read by the tokenizer from few bytes and not changed since: no string of it grew
    // much, so it can be reused without counting its memory first.
    bool small_ = false;
    // The footprint as last counted, 0 once the tag has changed since. Stages that hold
    // tokens ask for it on the way in and out, and for a tag it means visiting every
    // attribute.
    mutable std::size_t footprint_ = 0;
};

}  // namespace zelk
