#include "filters/ad_filter.h"

#include <utility>
#include <vector>

#include "html/html_token.h"
#include "runtime/text.h"

namespace zelk {

namespace {

std::string_view trimmed(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size() && isWhiteSpace(text[first])) ++first;
    std::size_t last = text.size();
    while (last > first && isWhiteSpace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// Whether the text holds the word, which is in lower case, in any letter case. The stage
// asks this of nearly every short text of a page, and few hold the word's first letter at
// all: those are looked for first.
bool holdsWord(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    const char lower = word[0];
    const char upper = toUpperChar(lower);
    const std::size_t last = text.size() - word.size();
    for (std::size_t i = 0; i <= last; ++i) {
        if (text[i] != lower && text[i] != upper) continue;
        std::size_t k = 1;
        while (k < word.size() && toLowerChar(text[i + k]) == word[k]) ++k;
        if (k == word.size()) return true;
    }
    return false;
}

// Texts up to this size are tested; longer ones are no label and no ad call.
constexpr std::size_t kTestedText = 500;
// A text longer than this is page content, not an ad block: inspection stops before it.
constexpr std::size_t kContentText = 1000;

class AdStage : public HtmlStage {
public:
    using HtmlStage::HtmlStage;

protected:
    bool produceToken(HtmlTokenPtr& token) override {
        if (released_ < held_.size()) return release(token);
        if (!pullToken(token)) return false;
        if (token->kind() != HtmlToken::kTag) return true;
        const auto& tag = static_cast<const HtmlTag&>(*token);
        if (tag.closing() != HtmlTag::kStartTag) return true;
        const std::string& name = tag.name();
        bool script = name == "script";
        if (!script && name != "table" && name != "div") return true;
        bool marked = name == "div" && containsNoCase(tag.attribute("id"), "advert");
        std::string_view watched = script ? "script" : name == "div" ? "div" : "table";
        hold(std::move(token));
        if (inspect(watched, script, marked)) {
            for (HtmlTokenPtr& held : held_) recycle(std::move(held));
            held_.clear();
            heldBytes_ = 0;
            logAction("comment", "Deleted ad frame");
            token = std::make_unique<HtmlText>(std::string(AdFilter::kReplacement));
            return true;
        }
        return release(token);
    }

private:
    // Takes the element's first tokens into the held ones, behind its start tag; true
    // when the element ended within them and is to be deleted. A nested start tag of the
    // same name, a long text, the limit or the end of the input end the inspection
    // without deleting; whatever ended it is left pending.
    bool inspect(std::string_view watched, bool inScript, bool marked) {
        int counter = 0;
        int limit = AdFilter::kInspectedTokens;
        HtmlTokenPtr taken;
        for (;;) {
            const HtmlToken* next = peekToken();
            if (next == nullptr || ++counter > limit || heldBytes_ >= kHoldLimit) return false;
            if (next->kind() == HtmlToken::kTag) {
                const auto& tag = static_cast<const HtmlTag&>(*next);
                if (tag.name() == watched) {
                    if (tag.isStartTag()) marked = false;
                    if (tag.closing() != HtmlTag::kStartTag) {
                        (void)pullToken(taken);
                        hold(std::move(taken));
                    }
                    return marked;
                }
                if (tag.name() == "script") inScript = tag.closing() == HtmlTag::kStartTag;
            } else if (next->kind() == HtmlToken::kText) {
                const std::string& text = static_cast<const HtmlText&>(*next).text();
                if (text.size() > kContentText) return false;
                if (text.size() < kTestedText) {
                    std::string_view body = trimmed(text);
                    if (inScript ? AdFilter::isAdScript(body) : AdFilter::isAdLabel(body)) {
                        marked = true;
                        if (counter <= AdFilter::kEarlyTokens)
                            limit = AdFilter::kRaisedInspectedTokens;
                    }
                }
            }
            (void)pullToken(taken);
            hold(std::move(taken));
        }
    }

    // The stage keeps what it inspects in a list of its own rather than the stage's
    // queue: every element of interest is inspected, so most tokens of a page pass
    // through here, and each is counted once instead of on the way in and out.
    void hold(HtmlTokenPtr token) {
        heldBytes_ += token->footprint();
        held_.push_back(std::move(token));
    }
    bool release(HtmlTokenPtr& token) {
        token = std::move(held_[released_++]);
        if (released_ == held_.size()) {
            held_.clear();
            released_ = 0;
            heldBytes_ = 0;
        }
        return true;
    }

    std::vector<HtmlTokenPtr> held_;  // from released_ on, not yet handed up
    std::size_t released_ = 0;
    std::size_t heldBytes_ = 0;
};

}  // namespace

bool AdFilter::isAdLabel(std::string_view text) {
    return (text.size() < 50 && holdsWord(text, "advertisement")) ||
           (text.size() < 70 && holdsWord(text, "a d v e r t i s e m e n t"));
}

bool AdFilter::isAdScript(std::string_view code) {
    constexpr auto npos = std::string_view::npos;
    return code.find("OAS_AD(") != npos ||
           (code.find("OAS_") != npos && code.find("document.write(") != npos) ||
           code.find("printAdvert(") != npos;
}

std::unique_ptr<Filter> AdFilter::clone() const { return std::make_unique<AdFilter>(*this); }

std::unique_ptr<HtmlStage> AdFilter::createHtmlStage(const FilterContext& context) const {
    if (!matchesUrl(context)) return nullptr;
    return std::make_unique<AdStage>(context, name(), logging());
}

}  // namespace zelk
