#pragma once
// Request Header Filter ("Request Header Filter"): rewrites the head of outgoing requests by
// a list of header rules. A rule deletes a header, replaces its value, or fills it with a
// plausible random value (an address for X-Forwarded-For, a site address for Referer, a
// product token for User-Agent, a random word for anything else). A Referer that points
// into the requested site is left alone, so that sites which check it keep working.
//
// Changing X-Forwarded-For sets the marker header "X-Forwarded-For-Changed", which tells
// the request handler not to add the client's address again (and removes the marker).
//
// The random values come from one process-wide generator under its own lock; the three
// special values are cached and change every 256th use, so that a site sees one consistent
// fake identity for a while. The per-request action copies the rules.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filter/filter.h"

namespace zelk {

struct HeaderRule {
    enum Action { kLeave = 0, kDelete = 1, kReplace = 2, kRandom = 3 };

    std::string name;
    Action action = kLeave;
    std::string value;

    // "name:action" with ":value" when the value is not empty.
    std::string toText() const;
    // Cuts at the first ':' into the name and the rest, and the rest (at most 999
    // characters) at its first ':' into the action word and the value. None without ':'.
    static std::optional<HeaderRule> parse(std::string_view text);

    bool operator==(const HeaderRule&) const = default;
};

// "delete"/"remove", "replace", "random"/"randomize"; anything else leaves the header.
HeaderRule::Action parseHeaderAction(std::string_view text);
std::string_view headerActionText(HeaderRule::Action action);

// The generator behind the random values: a 32-bit state reseeded from the clock on the
// first draw and every 256th draw after it, and stepped by state * 7 + 5 in between. Not
// locked; the process-wide one is reached through the functions below.
class HeaderRandom {
public:
    // seed gives the state at every reseed: a millisecond clock in the program.
    explicit HeaderRandom(std::function<std::uint32_t()> seed) : seed_(std::move(seed)) {}

    // The new state.
    std::uint32_t draw();
    // Between min and max letters, never the same letter twice in a row.
    std::string word(int min, int max);
    // Four numbers below 256: "%d.%d.%d.%d".
    std::string address();
    // "http://" and a host (or an address), sometimes with a path.
    std::string siteAddress();
    // A product name and a version, as "Kroax/3.5".
    std::string productToken();

private:
    std::uint32_t drawHalf() { return draw() >> 1; }

    std::function<std::uint32_t()> seed_;
    std::uint32_t state_ = 0;
    std::uint8_t counter_ = 0;
};

// The process-wide values: each stays the same for 256 uses, then changes.
std::string cachedRandomAddress();
std::string cachedRandomSiteAddress();
std::string cachedRandomProductToken();
// A new word from the process-wide generator.
std::string processRandomWord(int min, int max);

class RequestHeaderFilter : public Filter {
public:
    static constexpr std::string_view kTypeName = "Request Header Filter";

    std::string_view typeName() const override { return kTypeName; }
    std::unique_ptr<Filter> clone() const override;
    void reset() override;
    std::unique_ptr<HttpAction> createHttpAction(const FilterContext& context) const override;
    std::string writeEditorForm() const override;
    // "header" (one rule text; rules that leave the header are dropped) and "header_list"
    // (one rule text per line), after the common keys.
    bool readSetting(std::string_view key, std::string_view value) override;
    [[nodiscard]] bool writeSettings(Stream& out) const override;

    const std::vector<HeaderRule>& rules() const { return rules_; }

private:
    void addRule(std::string_view text);

    std::vector<HeaderRule> rules_;
};

}  // namespace zelk
