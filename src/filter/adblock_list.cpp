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

// The longest word of the pattern that stands between two characters it must match
// literally (or the pattern's end, where the path must end or go on with '/'): any path
// the pattern matches holds that word whole. A '/' of the pattern also matches the end of
// the path, so words after one (unless it follows a '*', which never ends a match at the
// end) need not be in the path. Empty when there is no such word.
std::string_view filingWord(std::string_view pattern) {
    std::size_t limit = pattern.size();
    for (std::size_t j = 1; j < pattern.size(); ++j) {
        if (pattern[j] == '/' && pattern[j - 1] != '*') {
            limit = j;
            break;
        }
    }
    std::string_view best;
    std::size_t i = 0;
    while (i < limit) {
        if (!isWordChar(pattern[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < pattern.size() && isWordChar(pattern[i])) ++i;
        if (i > limit) break;
        bool boundedBefore = start > 0 && pattern[start - 1] != '*';
        bool boundedAfter = i == pattern.size() || pattern[i] != '*';
        if (boundedBefore && boundedAfter && i - start > best.size()) {
            best = pattern.substr(start, i - start);
        }
    }
    return best;
}

}  // namespace

void PathRuleIndex::add(std::string pattern) {
    auto index = static_cast<std::uint32_t>(patterns_.size());
    std::string_view word = filingWord(pattern);
    if (word.empty()) {
        unfiled_.push_back(index);
    } else {
        byWord_[std::string(word)].push_back(index);
    }
    patterns_.push_back(std::move(pattern));
}

bool PathRuleIndex::tryAll(const std::vector<std::uint32_t>& indices, std::string_view path) const {
    for (std::uint32_t index : indices) {
        if (wildcardMatch(patterns_[index], path)) return true;
    }
    return false;
}

bool PathRuleIndex::contains(std::string_view path) const {
    if (patterns_.empty()) return false;
    if (tryAll(unfiled_, path)) return true;
    std::size_t i = 0;
    while (i < path.size()) {
        if (!isWordChar(path[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < path.size() && isWordChar(path[i])) ++i;
        auto found = byWord_.find(path.substr(start, i - start));
        if (found != byWord_.end() && tryAll(found->second, path)) return true;
    }
    return false;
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
