#pragma once
// URL templates and template sets: how filters and the whitelist decide by URL. A template
// is a host pattern and a path pattern, each of which may be empty (anything) or hold '*'
// wildcards; a host pattern without wildcard names a domain and all its subdomains. A set
// keeps its templates in the order they were added (for writing back) and indexes them
// by host, so that a lookup tries only the templates whose host can match.
//
// Plain values, used by one thread at a time; UrlList shares them between threads.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/url.h"
#include "runtime/stream.h"

namespace zelk {

// The wildcard comparison of paths and of host patterns with '*'. Bytes compare exactly.
// A '*' at the end of the pattern matches anything; elsewhere it matches any run of text
// that leaves at least one character for the rest. A '/' in the pattern matches when the
// text has ended, and one that ends the pattern matches everything below that directory;
// the end of the pattern matches the end of the text or a '/' (so "/ads" matches "/ads"
// and "/ads/x", not "/adsense"). Time and memory stay linear in the text for any pattern.
bool wildcardMatch(std::string_view pattern, std::string_view text);

// The comparison of a host pattern without wildcard, letter case ignored: the host is the
// pattern's domain itself or a subdomain of it (a '.' stands before the pattern's tail, or
// the pattern starts with '.'), not just a host ending in the same characters.
bool domainMatch(std::string_view pattern, std::string_view host);

// The buckets of hashed host patterns: 1 to 31 by their first six characters, 32 to 63 by
// their last six; -1 when the host is shorter than six characters or the six characters
// hold a '*' or '?'. Letter case is ignored.
int prefixBucket(std::string_view host);
int suffixBucket(std::string_view host);

class UrlTemplate {
public:
    static constexpr std::uint16_t kNone = 65535;

    // The text is read as a URL that starts with its host unless it has a scheme; only
    // the host (lower case) and the decoded path are kept. A host of "*" and a path of "/"
    // become empty: any host, any path.
    static UrlTemplate fromText(std::string_view text);

    // "*" for any host, else the host pattern, followed by the path pattern. A byte that
    // would not read back as itself (an escape, URL syntax, a list separator, a blank or a
    // control byte such as a line end) is written as a %-escape, so that fromText of the
    // text gives the same template and a saved list reads back unchanged.
    std::string toText() const;
    bool matches(const Url& url) const;

    const std::string& hostPattern() const { return host_; }
    const std::string& pathPattern() const { return path_; }
    bool hostWildcard() const { return hostWildcard_; }

private:
    friend class UrlTemplateSet;

    std::string host_;
    std::string path_;
    bool hostWildcard_ = false;
    std::uint16_t next_ = kNone;  // the next template of the same chain in the set's index
};

// A set of templates: include or exclude side of a UrlList.
class UrlTemplateSet {
public:
    static constexpr int kBuckets = 64;
    // Indices are 16 bits wide, with the top values kept free for "none".
    static constexpr std::size_t kMaxTemplates = 65520;

    UrlTemplateSet() { heads_.fill(UrlTemplate::kNone); }

    // Adds the template of text; an empty text, and any text once the set is full, is
    // ignored.
    void add(std::string_view text);
    // Adds a template made of the two patterns as they are (the host lower-cased), for
    // readers whose patterns no template text could spell, such as a path that starts
    // with '*'. False when the set is full.
    bool addPatterns(std::string_view hostPattern, std::string_view pathPattern);
    bool full() const { return templates_.size() >= kMaxTemplates; }
    // Empties the set, then adds every line of text, trimmed (lines end at CR LF, LF or
    // CR).
    void replaceFromLines(std::string_view text);
    void clear();

    // Whether some template matches the url.
    bool contains(const Url& url) const;

    // Each template's text followed by separator; unless the separator is CR LF the last
    // one is left off.
    std::string joinText(std::string_view separator) const;
    // One "key = template" line per template, in order; false when a write failed.
    [[nodiscard]] bool writeLines(Stream& out, std::string_view key) const;

    std::size_t size() const { return templates_.size(); }
    bool empty() const { return templates_.empty(); }
    const UrlTemplate& at(std::size_t index) const { return templates_[index]; }

private:
    // A slot of the table of plain-domain hosts: the first template of the host's chain
    // (kNone while the slot is free) and a part of the host's hash, which spares most
    // comparisons of host names.
    struct DomainSlot {
        std::uint32_t hashPart = 0;
        std::uint16_t head = UrlTemplate::kNone;
    };

    void insert(UrlTemplate entry);
    // The slot of host (hashed as domainHash does), or of where it would go.
    std::size_t findDomainSlot(std::uint64_t hash, std::string_view host) const;
    void growDomains();
    bool chainMatches(std::uint16_t head, const Url& url) const;
    bool domainsMatch(const Url& url) const;

    std::vector<UrlTemplate> templates_;  // in the order added
    // Templates with a wildcard or without host: in the bucket of their host's last six
    // characters, else of its first six, else in bucket 0, which every lookup tries.
    std::array<std::uint16_t, kBuckets> heads_;
    // Templates whose host is a plain domain, by that host, in an open-addressed table
    // (at most half full) of one chain per host: a lookup lists the few tails of the url's
    // host that such a domain could be, hashed in one pass from the host's end, so a list of
    // tens of thousands of ad servers costs a handful of probes into one array.
    std::vector<DomainSlot> domainSlots_;
    std::size_t domainCount_ = 0;
    std::size_t shortestDomain_ = 0;
    std::size_t longestDomain_ = 0;
    bool dottedDomains_ = false;  // some domain starts with '.'
};

}  // namespace zelk
