#include "filters/tag_filter.h"

#include <utility>
#include <vector>

#include "forms/form_controls.h"
#include "html/html_token.h"
#include "runtime/text.h"

namespace zelk {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The words of an action text: blank-separated, or quoted with either quote. False when
// a quoted word has no closing quote (the word is missing).
bool splitWords(std::string_view text, std::vector<std::string>& words) {
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isBlank(text[at])) ++at;
        if (at == text.size()) break;
        char quote = text[at];
        if (quote == '"' || quote == '\'') {
            std::size_t close = text.find(quote, at + 1);
            if (close == std::string_view::npos) return false;
            words.emplace_back(text.substr(at + 1, close - at - 1));
            at = close + 1;
        } else {
            std::size_t start = at;
            while (at < text.size() && !isBlank(text[at])) ++at;
            words.emplace_back(text.substr(start, at - start));
        }
    }
    return true;
}

class TagStage : public HtmlStage {
public:
    TagStage(const FilterContext& context, std::string filterName, bool logging,
             TagFilter::Actions actions)
        : HtmlStage(context, std::move(filterName), logging), actions_(std::move(actions)) {}

protected:
    bool produceToken(HtmlTokenPtr& token) override {
        while (pullToken(token)) {
            if (token->kind() != HtmlToken::kTag || !dropsTag(static_cast<HtmlTag&>(*token)))
                return true;
        }
        return false;
    }

private:
    // Applies every action of the tag's name, in order; true when one of them drops it.
    bool dropsTag(HtmlTag& tag) {
        auto [first, last] = actions_.equal_range(tag.name());
        bool dropped = false;
        for (auto it = first; it != last; ++it) {
            if (it->second.kind == TagFilter::TagAction::kStrip) {
                // The tag's text is made only for a record that is written.
                if (logging()) logAction("deleted", tag.toText());
                dropped = true;
            }
        }
        return dropped;
    }

    TagFilter::Actions actions_;
};

}  // namespace

std::unique_ptr<Filter> TagFilter::clone() const { return std::make_unique<TagFilter>(*this); }

void TagFilter::reset() {
    Filter::reset();
    actions_.clear();
}

std::unique_ptr<HtmlStage> TagFilter::createHtmlStage(const FilterContext& context) const {
    if (!matchesUrl(context)) return nullptr;
    return std::make_unique<TagStage>(context, name(), logging(), actions_);
}

std::string TagFilter::actionText(const std::string& tagName, const TagAction& action) {
    switch (action.kind) {
        case TagAction::kStrip:
            return tagName + ": strip";
        case TagAction::kDelete:
            return tagName + ": delete";
        case TagAction::kSetAttribute:
            return tagName + ": setattr \"" + action.attribute + "\" \"" + action.value + "\"";
        case TagAction::kDeleteAttribute:
            return tagName + ": delattr \"" + action.attribute + "\"";
    }
    return {};
}

void TagFilter::addAction(std::string_view text) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return;
    std::string tagName = toLower(trim(text.substr(0, colon)));
    if (tagName.empty()) return;
    std::vector<std::string> words;
    if (!splitWords(toLower(trim(text.substr(colon + 1))), words) || words.empty()) return;
    const std::string& word = words[0];
    TagAction action;
    if (word.starts_with("seta")) {
        if (words.size() < 3) return;
        action = {TagAction::kSetAttribute, words[1], words[2]};
    } else if (word.starts_with("dela")) {
        if (words.size() < 2) return;
        action = {TagAction::kDeleteAttribute, words[1], {}};
    } else if (word.starts_with("strip")) {
        action = {TagAction::kStrip, {}, {}};
    } else if (word.starts_with("del")) {
        action = {TagAction::kDelete, {}, {}};
    } else {
        return;
    }
    // A multimap keeps the actions of one name in the order they were inserted.
    actions_.emplace(std::move(tagName), std::move(action));
}

std::string TagFilter::writeEditorForm() const {
    std::string list;
    for (const auto& [tagName, action] : actions_) list += actionText(tagName, action) + "\r\n";
    return Filter::writeEditorForm() + textArea("Tag actions", "tag_list", list, 0, 60) +
           "<br>\r\n";
}

bool TagFilter::readSetting(std::string_view key, std::string_view value) {
    if (key == "tag") {
        addAction(value);
        return true;
    }
    if (key == "tag_list") {
        std::size_t position = 0;
        std::string line;
        while (nextLine(value, position, line)) {
            std::string action = trim(line);
            if (!action.empty()) addAction(action);
        }
        return true;
    }
    return Filter::readSetting(key, value);
}

bool TagFilter::writeSettings(Stream& out) const {
    if (!Filter::writeSettings(out)) return false;
    for (const auto& [tagName, action] : actions_) {
        if (!writeSetting(out, "tag", actionText(tagName, action))) return false;
    }
    return true;
}

}  // namespace zelk
