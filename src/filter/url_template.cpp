#include "filter/url_template.h"

#include <algorithm>

#include "runtime/record_file.h"
#include "runtime/text.h"

namespace zelk {

namespace {

constexpr std::size_t kHashLength = 6;
constexpr int kHalf = UrlTemplateSet::kBuckets / 2;

// The comparison exactly as its rules read, for patterns with at most one '*': the
// recursion then goes one level deep and the work is the text times the rest of the
// pattern.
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
    std::vector<char> next(n + 1), row(n + 1);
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

}  // namespace

bool wildcardMatch(std::string_view pattern, std::string_view text) {
    std::size_t star = pattern.find('*');
    if (star != pattern.npos && pattern.find('*', star + 1) != pattern.npos) {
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
        auto [slot, inserted] = domains_.try_emplace(entry.host_, index);
        if (!inserted) {
            entry.next_ = slot->second;
            slot->second = index;
        }
    } else {
        int bucket = suffixBucket(entry.host_);
        if (bucket < 0) bucket = prefixBucket(entry.host_);
        if (bucket < 0) bucket = 0;
        entry.next_ = heads_[bucket];
        heads_[bucket] = index;
    }
    templates_.push_back(std::move(entry));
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
    domains_.clear();
}

bool UrlTemplateSet::chainMatches(std::uint16_t head, const Url& url) const {
    for (std::uint16_t i = head; i != UrlTemplate::kNone; i = templates_[i].next_) {
        if (templates_[i].matches(url)) return true;
    }
    return false;
}

bool UrlTemplateSet::domainsMatch(const Url& url) const {
    if (domains_.empty()) return false;
    std::string_view host = url.host();
    // A domain matches the host itself, a tail that starts right after a '.', and (when
    // the domain itself starts with '.') a tail that starts at a '.'.
    auto tryTail = [&](std::size_t from) {
        auto found = domains_.find(host.substr(from));
        return found != domains_.end() && chainMatches(found->second, url);
    };
    if (tryTail(0)) return true;
    for (std::size_t dot = host.find('.'); dot != host.npos; dot = host.find('.', dot + 1)) {
        if (dot > 0 && tryTail(dot)) return true;
        if (dot + 1 < host.size() && tryTail(dot + 1)) return true;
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
