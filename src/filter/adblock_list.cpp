#include "filter/adblock_list.h"

#include <optional>
#include <string>

#include "runtime/text.h"

namespace zelk {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

// The host at the start of text and where it ends; nothing for an empty or odd host.
std::optional<std::size_t> hostEnd(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() && isHostChar(text[end])) ++end;
    if (end == 0 || text[0] == '.') return std::nullopt;
    return end;
}

// A rule's path part as a template path pattern. Rules match where they are found, so the
// pattern goes on with '*' unless the rule is anchored at its end ('|', or '^' as its
// last character: the path ends there or a directory begins). '^' elsewhere stands for
// '/', the separator that a path holds. Escapes are decoded, as the URL's path is.
std::optional<std::string> pathPattern(std::string_view rule, bool leadingWildcard) {
    std::string path;
    if (leadingWildcard) path = "*";
    bool anchored = false;
    for (std::size_t i = 0; i < rule.size(); ++i) {
        char c = rule[i];
        bool last = i + 1 == rule.size();
        if (c == '|') {
            if (!last) return std::nullopt;
            anchored = true;
        } else if (c == '^') {
            if (last || (i + 2 == rule.size() && rule[i + 1] == '|')) {
                anchored = true;
                break;
            }
            path += '/';
        } else if (c == '*') {
            if (path.empty() || path.back() != '*') path += '*';
        } else if (c == '%' && i + 2 < rule.size() && hexValue(rule[i + 1]) >= 0 &&
                   hexValue(rule[i + 2]) >= 0) {
            path += static_cast<char>(hexValue(rule[i + 1]) * 16 + hexValue(rule[i + 2]));
            i += 2;
        } else if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f) {
            return std::nullopt;  // not a URL character: a garbled line
        } else {
            path += c;
        }
    }
    if (!anchored && (path.empty() || path.back() != '*')) path += '*';
    return path;
}

struct Patterns {
    std::string host;
    std::string path;
};

// The part of a rule after its host: nothing more, a path, or '^' and maybe a path.
std::optional<Patterns> afterHost(std::string host, std::string_view rest, bool hostPrefix) {
    if (rest.empty() || rest == "|") {
        if (hostPrefix && rest.empty()) host += '*';
        return Patterns{std::move(host), {}};
    }
    if (rest[0] == '^') {
        rest.remove_prefix(1);
        if (rest.empty() || rest == "|") return Patterns{std::move(host), {}};
        auto path = pathPattern(rest, false);
        if (!path) return std::nullopt;
        return Patterns{std::move(host), "/" + *path};
    }
    if (rest[0] == '/') {
        auto path = pathPattern(rest, false);
        if (!path) return std::nullopt;
        return Patterns{std::move(host), std::move(*path)};
    }
    return std::nullopt;  // a port, a wildcard in the host, a query right after it
}

std::optional<Patterns> convert(std::string_view rule) {
    if (rule.size() >= 2 && rule.substr(0, 2) == "||") {
        rule.remove_prefix(2);
        auto end = hostEnd(rule);
        if (!end) return std::nullopt;
        return afterHost(std::string(rule.substr(0, *end)), rule.substr(*end), false);
    }
    if (rule[0] == '|') {
        rule.remove_prefix(1);
        if (startsWithNoCase(rule, "http://")) {
            rule.remove_prefix(7);
        } else if (startsWithNoCase(rule, "https://")) {
            rule.remove_prefix(8);
        } else {
            return std::nullopt;
        }
        auto end = hostEnd(rule);
        if (!end) return std::nullopt;
        // "|http://ad." names every host that begins so.
        return afterHost(std::string(rule.substr(0, *end)), rule.substr(*end), true);
    }
    if (rule[0] == '*' && rule.size() > 1 && rule[1] == '/') rule.remove_prefix(1);
    if (rule[0] == '/') {
        // "/.../" is a regular expression in this syntax.
        if (rule.size() >= 2 && rule.back() == '/') return std::nullopt;
        auto path = pathPattern(rule, true);
        if (!path) return std::nullopt;
        return Patterns{{}, std::move(*path)};
    }
    return std::nullopt;  // text to be found anywhere in the URL: no template says that
}

// Options that change nothing about which URLs a rule names.
bool optionsHarmless(std::string_view options) {
    std::size_t start = 0;
    while (start <= options.size()) {
        std::size_t end = options.find(',', start);
        if (end == options.npos) end = options.size();
        std::string option = toLower(trim(options.substr(start, end - start)));
        if (option != "important") return false;
        start = end + 1;
    }
    return true;
}

bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A pattern's byte that the path must hold as it is: anything but '*'.
bool literalAt(std::string_view pattern, std::size_t i) { return pattern[i] != '*'; }

template <typename Words>
void fileUnder(Words& words, std::string_view word, std::uint32_t index) {
    auto found = words.find(word);
    if (found == words.end())
        found = words.emplace(std::string(word), typename Words::mapped_type()).first;
    // Two ways of matching may pick the same word; one entry tries the pattern once.
    if (found->second.empty() || found->second.back() != index) found->second.push_back(index);
}

}  // namespace

void PathRuleIndex::fileMatchesEndingAt(std::string_view pattern, std::size_t end, bool endsPath,
                                        std::uint32_t index) {
    if (endsPath) {
        // The path ends with the pattern's bytes after its last '*': when they hold a word
        // with a literal byte (or the pattern's start) before it, that word is the path's
        // last one, which few paths share with these rules.
        std::size_t i = end;
        while (i > 0 && !isWordChar(pattern[i - 1]) && literalAt(pattern, i - 1)) --i;
        if (i > 0 && isWordChar(pattern[i - 1])) {
            std::size_t wordEnd = i;
            while (i > 0 && isWordChar(pattern[i - 1])) --i;
            if (i == 0 || literalAt(pattern, i - 1)) {
                fileUnder(byLastWord_, pattern.substr(i, wordEnd - i), index);
                return;
            }
        }
    }
    // A word between two literal bytes, or at the start of the pattern or at the end of
    // this way of matching (where the path ends or goes on with '/'), stands whole in the
    // path. Of several, the one with the fewest patterns so far keeps the lists short that
    // a common word of paths (such as "ads") brings up.
    std::string_view best;
    std::size_t bestCount = 0;
    std::size_t i = 0;
    while (i < end) {
        if (!isWordChar(pattern[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < end && isWordChar(pattern[i])) ++i;
        bool bounded =
            (start == 0 || literalAt(pattern, start - 1)) && (i == end || literalAt(pattern, i));
        if (!bounded) continue;
        std::string_view word = pattern.substr(start, i - start);
        auto found = byWord_.find(word);
        std::size_t count = found == byWord_.end() ? 0 : found->second.size();
        if (best.empty() || count < bestCount ||
            (count == bestCount && word.size() > best.size())) {
            best = word;
            bestCount = count;
        }
    }
    if (best.empty()) {
        if (unfiled_.empty() || unfiled_.back() != index) unfiled_.push_back(index);
    } else {
        fileUnder(byWord_, best, index);
    }
}

void PathRuleIndex::add(std::string pattern) {
    auto index = static_cast<std::uint32_t>(patterns_.size());
    // A '/' meets the end of the path unless a '*' stands before it (a '*' leaves at least
    // one byte for the rest); one at the very start would need an empty path, which a
    // lookup handles on its own.
    std::vector<std::size_t> earlyEnds;
    for (std::size_t k = 1; k < pattern.size() && earlyEnds.size() <= kMostEarlyEnds; ++k) {
        if (pattern[k] == '/' && pattern[k - 1] != '*') earlyEnds.push_back(k);
    }
    // Filing scans the pattern once per way, so a pattern of very many directories (real
    // rules have a few) is tried on every lookup instead of taking time in the square of
    // its length.
    if (earlyEnds.size() > kMostEarlyEnds) {
        unfiled_.push_back(index);
    } else {
        for (std::size_t k : earlyEnds) fileMatchesEndingAt(pattern, k, true, index);
        fileMatchesEndingAt(pattern, pattern.size(), false, index);
    }
    patterns_.push_back(std::move(pattern));
}

bool PathRuleIndex::tryAll(const Bucket& indices, std::string_view path) const {
    for (std::uint32_t index : indices) {
        if (wildcardMatch(patterns_[index], path)) return true;
    }
    return false;
}

bool PathRuleIndex::contains(std::string_view path) const {
    if (patterns_.empty()) return false;
    if (path.empty()) {
        for (const std::string& pattern : patterns_) {
            if (wildcardMatch(pattern, path)) return true;
        }
        return false;
    }
    if (tryAll(unfiled_, path)) return true;
    std::string_view last;
    std::size_t i = 0;
    while (i < path.size()) {
        if (!isWordChar(path[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < path.size() && isWordChar(path[i])) ++i;
        last = path.substr(start, i - start);
        auto found = byWord_.find(last);
        if (found != byWord_.end() && tryAll(found->second, path)) return true;
    }
    if (last.empty()) return false;
    auto found = byLastWord_.find(last);
    return found != byLastWord_.end() && tryAll(found->second, path);
}

BlockListRules readAdblockList(std::string_view text) {
    BlockListRules rules;
    std::size_t position = 0;
    std::string line;
    while (nextLine(text, position, line)) {
        std::string rule = trim(line);
        if (rule.empty() || rule[0] == '!') continue;
        if (rule[0] == '[' && startsWithNoCase(rule, "[adblock") && rule.back() == ']') continue;

        std::string_view body = rule;
        bool exception = body.substr(0, 2) == "@@";
        if (exception) body.remove_prefix(2);

        std::optional<Patterns> patterns;
        // '#' starts element hiding and its relatives; a URL rule never holds one.
        if (!body.empty() && body.find('#') == body.npos) {
            std::size_t dollar = body.rfind('$');
            if (dollar == body.npos) {
                patterns = convert(body);
            } else if (dollar > 0 && optionsHarmless(body.substr(dollar + 1))) {
                patterns = convert(body.substr(0, dollar));
            }
        }
        bool taken = false;
        if (patterns && patterns->host.empty()) {
            (exception ? rules.excludePaths : rules.includePaths).add(std::move(patterns->path));
            taken = true;
        } else if (patterns) {
            UrlTemplateSet& set = exception ? rules.exclude : rules.include;
            taken = set.addPatterns(patterns->host, patterns->path);
        }
        ++(taken ? rules.taken : rules.skipped);
    }
    return rules;
}

}  // namespace zelk
