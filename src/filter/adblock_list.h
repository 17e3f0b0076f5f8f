#pragma once
// The reader of block lists in the Adblock syntax, the form in which the big public
// advertisement lists are published. Only the rules that mean the same as a URL template
// are taken: "||host^" and "||host/path" (the host and its subdomains), "|http://host/..."
// and plain "/path" patterns with '*' wildcards and '^' separators; "@@" before any of
// them makes an exception. Comments ("!") and the "[Adblock ...]" header are passed over.
// Everything else (regular expressions, element hiding, rules with options such as
// "$third-party" or "$domain=", which would block more than their authors meant if they
// were dropped) is skipped and counted, never approximated.
//
// Approximations that remain: rules compare paths with their letter case (the templates
// do), '^' inside a path stands for '/', and "|http://host" also covers the host's
// subdomains and the other scheme.
//
// A plain function over text; any bytes are safe input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "filter/url_template.h"
#include "runtime/date_time.h"

namespace zelk {

// Path patterns of rules without a host, which would otherwise all be tried on every
// request (a template set keeps templates without host in the one bucket every lookup
// tries). Each pattern is filed under a word that any path it matches holds as a whole
// word (letters and digits between other characters), so a lookup tries only the patterns
// filed under the words of the path, and those without such a word.
class PathRuleIndex {
public:
    void add(std::string pattern);
    bool contains(std::string_view path) const;
    std::size_t size() const { return patterns_.size(); }
    bool empty() const { return patterns_.empty(); }

private:
    struct WordHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view word) const {
            return std::hash<std::string_view>{}(word);
        }
    };
    bool tryAll(const std::vector<std::uint32_t>& indices, std::string_view path) const;

    std::vector<std::string> patterns_;
    std::unordered_map<std::string, std::vector<std::uint32_t>, WordHash, std::equal_to<>> byWord_;
    std::vector<std::uint32_t> unfiled_;
};

struct BlockListRules {
    UrlTemplateSet include;      // blocking rules with a host
    UrlTemplateSet exclude;      // "@@" exceptions with a host
    PathRuleIndex includePaths;  // blocking rules that name only a path
    PathRuleIndex excludePaths;
    std::size_t taken = 0;    // rules turned into templates
    std::size_t skipped = 0;  // rules that templates cannot express (and rules past a full set)

    bool empty() const {
        return include.empty() && exclude.empty() && includePaths.empty() && excludePaths.empty();
    }
    bool excludes(const Url& url) const {
        return exclude.contains(url) || excludePaths.contains(url.path());
    }
    bool includes(const Url& url) const {
        return include.contains(url) || includePaths.contains(url.path());
    }
    // Some rule blocks the URL and no exception lets it through.
    bool blocks(const Url& url) const { return includes(url) && !excludes(url); }
};

BlockListRules readAdblockList(std::string_view text);

// The rules of a block list and where and when they were read.
struct LoadedBlockList {
    BlockListRules rules;
    std::string source;
    DateTime loaded;
};

}  // namespace zelk
