#include "html/html_token.h"

#include <algorithm>
#include <cstdint>

#include "runtime/text.h"

namespace zelk {

namespace {

// Bytes that end an unquoted value when the page is read again.
bool endsUnquotedValue(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '>';
}

bool sameLowerName(std::string_view lower, std::string_view name) {
    if (lower.size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (lower[i] != toLowerChar(name[i])) return false;
    return true;
}

int bucketOfFolded(std::string_view name) {
    auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(toLowerChar(name[i])));
    };
    const std::size_t n = name.size();
    std::uint32_t h = static_cast<std::uint32_t>(n);
    for (std::size_t i = std::min<std::size_t>(n, 4); i-- > 1;) h = 7 * h + byte(i);
    h = 7 * h + (n > 0 ? byte(0) : 0);
    return static_cast<int>(h % HtmlTag::kBuckets);
}

}  // namespace

std::string HtmlToken::toText() const {
    std::string text;
    appendText(text);
    return text;
}

void HtmlComment::appendText(std::string& out) const {
    out += "<!--";
    out += text_;
    if (closed_) out += "-->";
}

bool HtmlAttribute::hasValue() const { return quote_ != 0 || value_ != HtmlTag::kNoValue; }

void HtmlAttribute::clear() {
    name_.clear();
    writtenName_.clear();
    value_.clear();
    trailingSpace_.clear();
    quote_ = 0;
    next_ = nullptr;
}

HtmlTag::HtmlTag(std::string_view name, Closing closing) : HtmlToken(kTag), closing_(closing) {
    setName(name);
}

HtmlTag::~HtmlTag() = default;

void HtmlTag::setName(std::string_view name) {
    writtenName_.assign(name);
    name_.assign(name);
    for (char& c : name_) c = toLowerChar(c);
}

int HtmlTag::bucketOf(std::string_view lowerName) { return bucketOfFolded(lowerName); }

std::vector<std::string> HtmlTag::bucketNames(int bucket) const {
    std::vector<std::string> names;
    if (bucket < 0 || bucket >= kBuckets) return names;
    for (const HtmlAttribute* a = index_[static_cast<std::size_t>(bucket)]; a; a = a->next_)
        names.push_back(a->name_);
    return names;
}

HtmlAttribute* HtmlTag::find(std::string_view name) const {
    for (HtmlAttribute* a = index_[static_cast<std::size_t>(bucketOfFolded(name))]; a; a = a->next_)
        if (sameLowerName(a->name_, name)) return a;
    return nullptr;
}

const std::string& HtmlTag::attribute(std::string_view name) const {
    static const std::string kEmpty;
    const HtmlAttribute* a = find(name);
    return a ? a->value_ : kEmpty;
}

std::unique_ptr<HtmlAttribute> HtmlTag::takeSpare() {
    if (spare_.empty()) return std::make_unique<HtmlAttribute>();
    std::unique_ptr<HtmlAttribute> a = std::move(spare_.back());
    spare_.pop_back();
    return a;
}

void HtmlTag::addAttribute(std::unique_ptr<HtmlAttribute> attribute) {
    auto& head = index_[static_cast<std::size_t>(bucketOfFolded(attribute->name_))];
    for (HtmlAttribute* a = head; a; a = a->next_) {
        if (a->name_ == attribute->name_) {
            // A repeated attribute counts once, in the first one's place.
            a->value_.swap(attribute->value_);
            a->quote_ = attribute->quote_;
            attribute->clear();
            spare_.push_back(std::move(attribute));
            return;
        }
    }
    attribute->next_ = head;
    head = attribute.get();
    attributes_.push_back(std::move(attribute));
}

void HtmlTag::setAttribute(std::string_view name, std::string_view value, char quote) {
    if (HtmlAttribute* a = find(name)) {
        a->value_.assign(value);
        a->quote_ = quote;
        return;
    }
    std::unique_ptr<HtmlAttribute> a = takeSpare();
    a->writtenName_.assign(name);
    a->name_.assign(name);
    for (char& c : a->name_) c = toLowerChar(c);
    a->value_.assign(value);
    a->quote_ = quote;
    addAttribute(std::move(a));
}

void HtmlTag::removeAttribute(std::string_view name) {
    HtmlAttribute* target = find(name);
    if (!target) return;
    HtmlAttribute** link = &index_[static_cast<std::size_t>(bucketOfFolded(target->name_))];
    while (*link != target) link = &(*link)->next_;
    *link = target->next_;
    auto it = std::find_if(attributes_.begin(), attributes_.end(),
                           [&](const auto& a) { return a.get() == target; });
    attributes_.erase(it);
}

void HtmlTag::appendQuotedValue(std::string& out, const HtmlAttribute& attribute) const {
    const std::string& value = attribute.value_;
    char quote = attribute.quote_;
    if (quote == 0 && std::any_of(value.begin(), value.end(), endsUnquotedValue)) quote = '"';
    if (quote != 0 && value.find(quote) != std::string::npos) quote = quote == '"' ? '\'' : '"';
    if (quote != 0 && value.find(quote) != std::string::npos) {
        // A value set with both quote characters in it cannot be written between either;
        // the double quotes are written as a character reference so that the value
        // cannot end early and add attributes of its own.
        out += '"';
        for (char c : value) {
            if (c == '"')
                out += "&quot;";
            else
                out += c;
        }
        out += '"';
        return;
    }
    if (quote != 0) out += quote;
    out += value;
    if (quote != 0) out += quote;
}

void HtmlTag::appendText(std::string& out) const {
    out += '<';
    if (closing_ == kEndTag) out += '/';
    out += writtenName_;
    if (!spaceAfterName_.empty())
        out += spaceAfterName_;
    else if (!attributes_.empty())
        out += ' ';
    for (std::size_t i = 0; i < attributes_.size(); ++i) {
        const HtmlAttribute& a = *attributes_[i];
        out += a.writtenName_;
        if (a.hasValue()) {
            out += '=';
            appendQuotedValue(out, a);
        }
        if (!a.trailingSpace_.empty())
            out += a.trailingSpace_;
        else if (i + 1 < attributes_.size())
            out += ' ';
    }
    if (closing_ == kSelfClosing) out += '/';
    out += '>';
}

std::size_t HtmlTag::footprint() const {
    std::size_t size =
        sizeof *this + writtenName_.capacity() + name_.capacity() + spaceAfterName_.capacity();
    for (const auto& a : attributes_)
        size += sizeof(HtmlAttribute) + a->name_.capacity() + a->writtenName_.capacity() +
                a->value_.capacity() + a->trailingSpace_.capacity();
    return size + spare_.size() * sizeof(HtmlAttribute);
}

void HtmlTag::clear() {
    for (auto& a : attributes_) {
        a->clear();
        spare_.push_back(std::move(a));
    }
    attributes_.clear();
    index_.fill(nullptr);
    writtenName_.clear();
    name_.clear();
    spaceAfterName_.clear();
    closing_ = kStartTag;
}

}  // namespace zelk
