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
// tries). A match of a pattern ends at its end, or early at a '/' of it that meets the end
// of the path; for each of these ways the pattern is filed under a word that any path it
// matches that way holds as a whole word (letters and digits between other characters),
// the rarest such word when there are several, or under the word that such a path ends
// with. A lookup tries only the patterns filed under the words of the path and its last
// word, and those without such a word.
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
    static constexpr std::size_t kMostEarlyEnds = 16;
    using Bucket = std::vector<std::uint32_t>;
    using Words = std::unordered_map<std::string, Bucket, WordHash, std::equal_to<>>;

    // Files the pattern for the matches that end where its first `end` bytes are used up.
    void fileMatchesEndingAt(std::string_view pattern, std::size_t end, bool endsPath,
                             std::uint32_t index);
    bool tryAll(const Bucket& indices, std::string_view path) const;

    std::vector<std::string> patterns_;
    Words byWord_;      // a word the path holds
    Words byLastWord_;  // the last word of the path, with nothing but separators after it
    Bucket unfiled_;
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
