#pragma once
// Ad Filter ("Ad Filter"): removes advertisement blocks from HTML pages by what they say,
// not by where they come from. A "table", "div" or "script" element whose first tokens
// hold an advertisement label (a short text such as "Advertisement") or a known ad
// script call is replaced by the comment "<!-- Deleted ad frame -->"; a "div" whose id
// names an advert is replaced the same way.
//
// To decide, the stage holds an element's first tokens back: at most kInspectedTokens of
// them, or kRaisedInspectedTokens when a label stands among its first few tokens, and
// never more than the stage's byte limit. An element that does not end within that is
// passed on unchanged, so a page never waits on more than that many tokens.
//
// No settings besides the common ones. The per-request stage copies nothing but the
// filter's name and logging flag and runs on the handler's thread only.

#include <memory>
#include <string_view>

#include "filter/filter.h"

namespace zelk {

class AdFilter : public Filter {
public:
    static constexpr std::string_view kTypeName = "Ad Filter";
    // How many tokens after its start tag an element is inspected for.
    static constexpr int kInspectedTokens = 70;
    // ... and how many when a label or script call stands among its first kEarlyTokens.
    static constexpr int kRaisedInspectedTokens = 100;
    static constexpr int kEarlyTokens = 6;
    // The replacement of a deleted element.
    static constexpr std::string_view kReplacement = "<!-- Deleted ad frame -->";

    std::string_view typeName() const override { return kTypeName; }
    std::unique_ptr<Filter> clone() const override;
    std::unique_ptr<HtmlStage> createHtmlStage(const FilterContext& context) const override;

    // Whether a trimmed text reads like an advertisement label.
    static bool isAdLabel(std::string_view text);
    // Whether script code calls a known advertising function.
    static bool isAdScript(std::string_view code);
};

}  // namespace zelk
