#include "filter/url_template.h"

#include <algorithm>

#include "runtime/record_file.h"
#include "runtime/text.h"

namespace zelk {

namespace {

constexpr std::size_t kHashLength = 6;
constexpr int kHalf = UrlTemplateSet::kBuckets / 2;

// The comparison exactly as its rules read, for patterns with at most one '*' besides one
// that ends them (which matches at once): the recursion then goes one level deep and the
// work is the text times the rest of the pattern.
bool matchDirect(std::string_view p, std::size_t i, std::string_view t, std::size_t j) {
    while (true) {
        if (i == p.size()) return j == t.size() || t[j] == '/';
        char c = p[i];
        if (c == '*') {
            if (i + 1 == p.size()) return true;
            for (std::size_t s = j; s < t.size(); ++s) {
                if (matchDirect(p, i + 1, t, s)) return true;
            }
            return false;
        }
        if (c == '/') {
            if (j == t.size()) return true;
            if (t[j] != '/') return false;
            if (i + 1 == p.size()) return true;
        } else if (j == t.size() || c != t[j]) {
            return false;
        }
        ++i;
        ++j;
    }
}

// The same rules for patterns with several '*', where trying every split would grow with
// the text to the power of the stars (a pattern such as "/*a*a*a*b" against a long
// request path from any client). Row i holds, for every text position j, whether the
// pattern from i matches the text from j; rows are built from the end of the pattern.
bool matchByRows(std::string_view p, std::string_view t) {
    const std::size_t n = t.size();
    // Request paths are mostly short: their rows fit on the stack, sparing an allocation
    // for each pattern tried.
    constexpr std::size_t kShortRow = 256;
    char shortRows[2][kShortRow];
    std::vector<char> longRows;
    char* next = shortRows[0];
    char* row = shortRows[1];
    if (n + 1 > kShortRow) {
        longRows.resize(2 * (n + 1));
        next = longRows.data();
        row = next + n + 1;
    }
    for (std::size_t j = 0; j <= n; ++j) next[j] = j == n || t[j] == '/';
    for (std::size_t i = p.size(); i-- > 0;) {
        char c = p[i];
        bool last = i + 1 == p.size();
        for (std::size_t j = n + 1; j-- > 0;) {
            bool result;
            if (c == '*') {
                result = last || (j < n && (next[j] || row[j + 1]));
            } else if (c == '/') {
                result = j == n || (t[j] == '/' && (last || next[j + 1]));
            } else {
                result = j < n && c == t[j] && next[j + 1];
            }
            row[j] = result;
        }
        std::swap(row, next);
    }
    return next[0];
}

// Bytes that reading a template takes as URL syntax, as an escape ('%', and '+' for a
// blank) or as a separator of the record files' lists, and control bytes such as line
// ends. The template keeps them decoded, so its text form writes them as escapes again.
bool needsEscape(unsigned char c, bool inHost) {
    switch (c) {
        case '%':
        case '+':
        case '?':
        case '#':
        case ';':
        case ',':
            return true;
        case '/':
        case ':':
            return inHost;
        default:
            // Blanks are kept inside the text and escaped only at its ends (toText).
            return c < ' ' || c == 0x7f;
    }
}

void appendEscaped(std::string& out, std::string_view part, bool inHost) {
    static const char kHex[] = "0123456789ABCDEF";
    for (char ch : part) {
        auto c = static_cast<unsigned char>(ch);
        if (needsEscape(c, inHost)) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(ch);
        }
    }
}

int hashOf(std::string_view six) {
    unsigned h = 0;
    for (char c : six) {
        if (c == '*' || c == '?') return -1;
        h = h * 3 + static_cast<unsigned char>(toLowerChar(c));
    }
    return static_cast<int>(h % kHalf);
}

constexpr std::uint64_t kDomainSeed = 0xcbf29ce484222325;

// One step of the hash of a host's tail, taken from its last byte towards its first, so
// that one pass over a host yields the hashes of all its tails. Letter case is ignored.
std::uint64_t domainHashStep(std::uint64_t hash, char c) {
    return (hash ^ static_cast<unsigned char>(toLowerChar(c))) * 0x100000001b3;
}

std::uint64_t domainHash(std::string_view host) {
    std::uint64_t hash = kDomainSeed;
    for (std::size_t i = host.size(); i-- > 0;) hash = domainHashStep(hash, host[i]);
    return hash;
}

// The first slot to probe: the high bits of the hash multiplied through, since the low
// bits of the byte-wise steps vary little between similar hosts.
std::size_t firstSlot(std::uint64_t hash, std::size_t mask) {
    return static_cast<std::size_t>((hash * 0x9e3779b97f4a7c15) >> 40) & mask;
}

}  // namespace

bool wildcardMatch(std::string_view pattern, std::string_view text) {
    // A '*' that ends the pattern matches at once and never makes the direct comparison
    // branch, so "*/ads/*" and the like go the direct way.
    std::string_view inner = pattern;
    if (!inner.empty() && inner.back() == '*') inner.remove_suffix(1);
    std::size_t star = inner.find('*');
    if (star != inner.npos && inner.find('*', star + 1) != inner.npos) {
        return matchByRows(pattern, text);
    }
    return matchDirect(pattern, 0, text, 0);
}

bool domainMatch(std::string_view pattern, std::string_view host) {
    if (host.size() < pattern.size()) return false;
    if (host.size() == pattern.size()) return equalsNoCase(host, pattern);
    std::size_t tail = host.size() - pattern.size();
    if (!equalsNoCase(host.substr(tail), pattern)) return false;
    return (!pattern.empty() && pattern.front() == '.') || host[tail - 1] == '.';
}

int prefixBucket(std::string_view host) {
    if (host.size() < kHashLength) return -1;
    int h = hashOf(host.substr(0, kHashLength));
    if (h < 0) return -1;
    return h == 0 ? 1 : h;
}

int suffixBucket(std::string_view host) {
    if (host.size() < kHashLength) return -1;
    int h = hashOf(host.substr(host.size() - kHashLength));
    return h < 0 ? -1 : h + kHalf;
}

UrlTemplate UrlTemplate::fromText(std::string_view text) {
    Url url(text, true);
    UrlTemplate result;
    if (url.host() != "*") result.host_ = url.host();
    if (url.path() != "/") result.path_ = url.path();
    result.hostWildcard_ = result.host_.find('*') != std::string::npos;
    return result;
}

std::string UrlTemplate::toText() const {
    std::string text;
    if (host_.empty()) {
        text = "*";
    } else {
        appendEscaped(text, host_, true);
    }
    appendEscaped(text, path_, false);
    if (text.back() == ' ') text.replace(text.size() - 1, 1, "%20");
    if (text.front() == ' ') text.replace(0, 1, "%20");
    return text;
}

bool UrlTemplate::matches(const Url& url) const {
    if (!host_.empty()) {
        bool hostMatches =
            hostWildcard_ ? wildcardMatch(host_, url.host()) : domainMatch(host_, url.host());
        if (!hostMatches) return false;
    }
    return path_.empty() || wildcardMatch(path_, url.path());
}

void UrlTemplateSet::add(std::string_view text) {
    if (text.empty() || templates_.size() >= kMaxTemplates) return;
    insert(UrlTemplate::fromText(text));
}

bool UrlTemplateSet::addPatterns(std::string_view hostPattern, std::string_view pathPattern) {
    if (full()) return false;
    UrlTemplate entry;
    entry.host_ = toLower(hostPattern);
    entry.path_ = pathPattern;
    entry.hostWildcard_ = entry.host_.find('*') != std::string::npos;
    insert(std::move(entry));
    return true;
}

void UrlTemplateSet::insert(UrlTemplate entry) {
    auto index = static_cast<std::uint16_t>(templates_.size());
    if (!entry.host_.empty() && !entry.hostWildcard_) {
        if (domainSlots_.size() < 2 * (domainCount_ + 1)) growDomains();
        std::uint64_t hash = domainHash(entry.host_);
        DomainSlot& slot = domainSlots_[findDomainSlot(hash, entry.host_)];
        if (slot.head == UrlTemplate::kNone) {
            slot.hashPart = static_cast<std::uint32_t>(hash);
            std::size_t length = entry.host_.size();
            shortestDomain_ = domainCount_ == 0 ? length : std::min(shortestDomain_, length);
            longestDomain_ = std::max(longestDomain_, length);
            dottedDomains_ = dottedDomains_ || entry.host_.front() == '.';
            ++domainCount_;
        } else {
            entry.next_ = slot.head;
        }
        slot.head = index;
    } else {
        int bucket = suffixBucket(entry.host_);
        if (bucket < 0) bucket = prefixBucket(entry.host_);
        if (bucket < 0) bucket = 0;
        entry.next_ = heads_[bucket];
        heads_[bucket] = index;
    }
    templates_.push_back(std::move(entry));
}

std::size_t UrlTemplateSet::findDomainSlot(std::uint64_t hash, std::string_view host) const {
    const std::size_t mask = domainSlots_.size() - 1;
    const auto part = static_cast<std::uint32_t>(hash);
    // The table is never more than half full, so a free slot ends every search.
    for (std::size_t i = firstSlot(hash, mask);; i = (i + 1) & mask) {
        const DomainSlot& slot = domainSlots_[i];
        if (slot.head == UrlTemplate::kNone) return i;
        if (slot.hashPart == part && equalsNoCase(templates_[slot.head].host_, host)) return i;
    }
}

void UrlTemplateSet::growDomains() {
    std::vector<DomainSlot> old = std::move(domainSlots_);
    domainSlots_.assign(std::max<std::size_t>(16, old.size() * 2), DomainSlot());
    const std::size_t mask = domainSlots_.size() - 1;
    for (const DomainSlot& slot : old) {
        if (slot.head == UrlTemplate::kNone) continue;
        std::size_t i = firstSlot(domainHash(templates_[slot.head].host_), mask);
        while (domainSlots_[i].head != UrlTemplate::kNone) i = (i + 1) & mask;
        domainSlots_[i] = slot;
    }
}

void UrlTemplateSet::replaceFromLines(std::string_view text) {
    clear();
    std::size_t position = 0;
    std::string line;
    while (nextLine(text, position, line)) add(trim(line));
}

void UrlTemplateSet::clear() {
    templates_.clear();
    heads_.fill(UrlTemplate::kNone);
    domainSlots_.clear();
    domainCount_ = 0;
    shortestDomain_ = 0;
    longestDomain_ = 0;
    dottedDomains_ = false;
}

bool UrlTemplateSet::chainMatches(std::uint16_t head, const Url& url) const {
    for (std::uint16_t i = head; i != UrlTemplate::kNone; i = templates_[i].next_) {
        if (templates_[i].matches(url)) return true;
    }
    return false;
}

bool UrlTemplateSet::domainsMatch(const Url& url) const {
    if (domainCount_ == 0) return false;
    std::string_view host = url.host();
    std::uint64_t hash = kDomainSeed;
    auto tryTail = [&](std::size_t from) {
        std::size_t length = host.size() - from;
        if (length < shortestDomain_ || length > longestDomain_) return false;
        std::uint16_t head = domainSlots_[findDomainSlot(hash, host.substr(from))].head;
        return head != UrlTemplate::kNone && chainMatches(head, url);
    };
    // A domain matches the host itself, a tail that starts right after a '.', and (when
    // the domain itself starts with '.') a tail that starts at a '.'. The hash of each tail
    // grows out of the one after it.
    for (std::size_t from = host.size(); from-- > 0;) {
        hash = domainHashStep(hash, host[from]);
        bool afterDot = from == 0 || host[from - 1] == '.';
        bool atDot = dottedDomains_ && from > 0 && host[from] == '.';
        if ((afterDot || atDot) && tryTail(from)) return true;
    }
    return false;
}

bool UrlTemplateSet::contains(const Url& url) const {
    if (templates_.empty()) return false;
    if (domainsMatch(url)) return true;
    int bucket = suffixBucket(url.host());
    if (bucket >= 0 && chainMatches(heads_[bucket], url)) return true;
    bucket = prefixBucket(url.host());
    if (bucket >= 0 && chainMatches(heads_[bucket], url)) return true;
    return chainMatches(heads_[0], url);
}

std::string UrlTemplateSet::joinText(std::string_view separator) const {
    std::string text;
    for (const UrlTemplate& entry : templates_) {
        text += entry.toText();
        text += separator;
    }
    if (separator != "\r\n" && !text.empty()) text.resize(text.size() - separator.size());
    return text;
}

bool UrlTemplateSet::writeLines(Stream& out, std::string_view key) const {
    for (const UrlTemplate& entry : templates_) {
        if (!writeKeyValue(out, key, entry.toText())) return false;
    }
    return true;
}

}  // namespace zelk
