#include "html/html_token.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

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

template <bool kFold>
int bucketFor(std::string_view name) {
    auto byte = [&](std::size_t i) {
        char c = kFold ? toLowerChar(name[i]) : name[i];
        return static_cast<std::uint32_t>(static_cast<unsigned char>(c));
    };
    const std::size_t n = name.size();
    std::uint32_t h = static_cast<std::uint32_t>(n);
    for (std::size_t i = std::min<std::size_t>(n, 4); i-- > 1;) h = 7 * h + byte(i);
    h = 7 * h + (n > 0 ? byte(0) : 0);
    return static_cast<int>(h % HtmlTag::kBuckets);
}

// Of a name in any letter case, and of one already in lower case.
int bucketOfFolded(std::string_view name) { return bucketFor<true>(name); }
int bucketOfLower(std::string_view name) { return bucketFor<false>(name); }

// The lower-cased name, or nothing when it is the name itself.
std::string lowerNameOf(std::string_view name) {
    std::string lower;
    if (std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        return lower;
    lower.assign(name);
    for (char& c : lower) c = toLowerChar(c);
    return lower;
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
    lowerName_.clear();
    writtenName_.clear();
    value_.clear();
    trailingSpace_.clear();
    quote_ = 0;
    verbatim_ = false;
    next_ = nullptr;
}

HtmlTag::HtmlTag(std::string_view name, Closing closing) : HtmlToken(kTag), closing_(closing) {
    setName(name);
}

HtmlTag::~HtmlTag() = default;

void HtmlTag::setName(std::string_view name) {
    small_ = false;
    footprint_ = 0;
    writtenName_.assign(name);
    lowerName_ = lowerNameOf(name);
}

int HtmlTag::bucketOf(std::string_view lowerName) { return bucketOfFolded(lowerName); }

std::vector<std::string> HtmlTag::bucketNames(int bucket) const {
    std::vector<std::string> names;
    if (bucket < 0 || bucket >= kBuckets) return names;
    for (const HtmlAttribute* a = index_[static_cast<std::size_t>(bucket)]; a; a = a->next_)
        names.push_back(a->name());
    return names;
}

HtmlAttribute* HtmlTag::find(std::string_view name) const {
    for (HtmlAttribute* a = index_[static_cast<std::size_t>(bucketOfFolded(name))]; a; a = a->next_)
        if (sameLowerName(a->name(), name)) return a;
    return nullptr;
}

const std::string& HtmlTag::attribute(std::string_view name) const {
    static const std::string kEmpty;
    const HtmlAttribute* a = find(name);
    return a ? a->value_ : kEmpty;
}

HtmlAttribute& HtmlTag::beginAttribute() {
    footprint_ = 0;
    if (count_ == attributes_.size()) {
        attributes_.push_back(std::make_unique<HtmlAttribute>());
    } else if (count_ == spareFrom_) {
        // Its memory counts from now on with the attributes in use.
        spareBytes_ -= attributeBytes(*attributes_[count_]);
    }
    if (spareFrom_ <= count_) spareFrom_ = count_ + 1;
    HtmlAttribute& a = *attributes_[count_];
    a.clear();
    return a;
}

void HtmlTag::commitAttribute() {
    HtmlAttribute& attribute = *attributes_[count_];
    const std::string& name = attribute.name();
    const int bucket = bucketOfLower(name);
    auto& head = index_[static_cast<std::size_t>(bucket)];
    for (HtmlAttribute* a = head; a; a = a->next_) {
        if (a->name() == name) {
            // A repeated attribute counts once, in the first one's place.
            a->value_.swap(attribute.value_);
            a->quote_ = attribute.quote_;
            a->verbatim_ = attribute.verbatim_;
            return;
        }
    }
    attribute.next_ = head;
    head = &attribute;
    usedBuckets_ |= 1u << bucket;
    ++count_;
}

void HtmlTag::setAttribute(std::string_view name, std::string_view value, char quote) {
    small_ = false;
    footprint_ = 0;
    if (HtmlAttribute* a = find(name)) {
        a->value_.assign(value);
        a->quote_ = quote;
        a->verbatim_ = false;
        return;
    }
    HtmlAttribute& a = beginAttribute();
    a.writtenName_.assign(name);
    a.lowerName_ = lowerNameOf(name);
    a.value_.assign(value);
    a.quote_ = quote;
    commitAttribute();
}

void HtmlTag::removeAttribute(std::string_view name) {
    small_ = false;
    footprint_ = 0;
    HtmlAttribute* target = find(name);
    if (!target) return;
    HtmlAttribute** link = &index_[static_cast<std::size_t>(bucketOfLower(target->name()))];
    while (*link != target) link = &(*link)->next_;
    *link = target->next_;
    auto end = attributes_.begin() + static_cast<std::ptrdiff_t>(count_);
    auto it =
        std::find_if(attributes_.begin(), end, [&](const auto& a) { return a.get() == target; });
    // The removed attribute moves behind the others, to be reused.
    std::rotate(it, it + 1, end);
    --count_;
}

namespace {

// The value is written with a character reference for each double quote, as it holds both
// quote characters.
constexpr int kQuoteWithReferences = -1;

}  // namespace

int HtmlTag::quoteFor(const HtmlAttribute& a, bool last) const {
    const std::string& value = a.value_;
    char quote = a.quote_;
    if (quote == 0) {
        // Whether ">" or "/>" follows the value directly.
        const bool endsTag = last && a.trailingSpace_.empty();
        // "x=" before whitespace or another attribute would take what follows as its
        // value.
        if (value.empty()) return endsTag ? 0 : '"';
        if (endsTag && value.back() == '/' && closing_ != kSelfClosing) {
            // The "/" and the ">" would read as the end of a self-closing tag.
            quote = '"';
        } else if (a.verbatim_) {
            return 0;
        } else if (std::any_of(value.begin(), value.end(), endsUnquotedValue) ||
                   value.front() == '"' || value.front() == '\'') {
            // A value set without quotes that would not read back the same bare.
            quote = '"';
        } else {
            return 0;
        }
    } else if (a.verbatim_) {
        return quote;
    }
    if (value.find(quote) != std::string::npos) quote = quote == '"' ? '\'' : '"';
    // A value with both quote characters in it cannot be written between either; the
    // double quotes are written as a character reference so that the value cannot end
    // early and add attributes of its own.
    if (value.find(quote) != std::string::npos) return kQuoteWithReferences;
    return quote;
}

namespace {

// Writes into a string made long enough beforehand, so that there is no check per piece.
class Writer {
public:
    explicit Writer(char* at) : at_(at) {}
    void put(char c) { *at_++ = c; }
    void put(const std::string& s) {
        std::memcpy(at_, s.data(), s.size());
        at_ += s.size();
    }
    char* at() const { return at_; }

private:
    char* at_;
};

}  // namespace

void HtmlTag::appendText(std::string& out) const {
    std::size_t most = writtenName_.size() + spaceAfterName_.size() + 4;
    for (std::size_t i = 0; i < count_; ++i) {
        const HtmlAttribute& a = *attributes_[i];
        std::size_t value = a.value_.size();
        if (quoteFor(a, i + 1 == count_) == kQuoteWithReferences) value *= 6;
        most += a.writtenName_.size() + a.trailingSpace_.size() + value + 4;
    }
    const std::size_t start = out.size();
    out.resize(start + most);
    Writer w(out.data() + start);
    w.put('<');
    if (closing_ == kEndTag) w.put('/');
    w.put(writtenName_);
    if (!spaceAfterName_.empty())
        w.put(spaceAfterName_);
    else if (count_ > 0)
        w.put(' ');
    for (std::size_t i = 0; i < count_; ++i) {
        const HtmlAttribute& a = *attributes_[i];
        w.put(a.writtenName_);
        if (a.hasValue()) {
            w.put('=');
            int quote = quoteFor(a, i + 1 == count_);
            if (quote == kQuoteWithReferences) {
                w.put('"');
                for (char c : a.value_) {
                    if (c == '"') {
                        for (char r : std::string_view("&quot;")) w.put(r);
                    } else {
                        w.put(c);
                    }
                }
                w.put('"');
            } else {
                if (quote != 0) w.put(static_cast<char>(quote));
                w.put(a.value_);
                if (quote != 0) w.put(static_cast<char>(quote));
            }
        }
        if (!a.trailingSpace_.empty())
            w.put(a.trailingSpace_);
        else if (i + 1 < count_)
            w.put(' ');
    }
    if (closing_ == kSelfClosing) w.put('/');
    w.put('>');
    out.resize(static_cast<std::size_t>(w.at() - out.data()));
}

std::size_t HtmlTag::attributeBytes(const HtmlAttribute& a) {
    return sizeof a + a.lowerName_.capacity() + a.writtenName_.capacity() + a.value_.capacity() +
           a.trailingSpace_.capacity();
}

std::size_t HtmlTag::countFootprint() const {
    std::size_t size = sizeof *this + writtenName_.capacity() + lowerName_.capacity() +
                       spaceAfterName_.capacity() + spareBytes_;
    for (std::size_t i = 0; i < spareFrom_; ++i) size += attributeBytes(*attributes_[i]);
    footprint_ = size;
    return size;
}

std::size_t HtmlTag::fullFootprint() const {
    std::size_t size =
        sizeof *this + writtenName_.capacity() + lowerName_.capacity() + spaceAfterName_.capacity();
    for (const auto& a : attributes_) size += attributeBytes(*a);
    return size;
}

void HtmlTag::clear() {
    // Every attribute is now kept for reuse; those touched since the last time join the
    // count of the others while they are at hand.
    for (std::size_t i = 0; i < spareFrom_; ++i) spareBytes_ += attributeBytes(*attributes_[i]);
    spareFrom_ = 0;
    count_ = 0;
    // Only the buckets in use: most tags have no attribute or a few.
    for (std::uint32_t used = usedBuckets_; used != 0; used &= used - 1)
        index_[static_cast<std::size_t>(std::countr_zero(used))] = nullptr;
    usedBuckets_ = 0;
    small_ = false;
    footprint_ = 0;
    writtenName_.clear();
    lowerName_.clear();
    spaceAfterName_.clear();
    closing_ = kStartTag;
}

}  // namespace zelk
