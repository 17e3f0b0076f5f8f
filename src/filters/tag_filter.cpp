#include "filters/tag_filter.h"

#include <map>
#include <utility>
#include <vector>

#include "forms/form_controls.h"
#include "html/html_token.h"
#include "runtime/text.h"

namespace zelk {

namespace {

// The words of an action text: separated by white space (the same white space that trim
// takes off the text's ends, or a form feed ending the last word would be lost when the
// text is written and read again), or quoted with either quote. A quoted word without its
// closing quote is missing, and so is everything after it.
void splitWords(std::string_view text, std::vector<std::string>& words) {
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isWhiteSpace(text[at])) ++at;
        if (at == text.size()) break;
        char quote = text[at];
        if (quote == '"' || quote == '\'') {
            std::size_t close = text.find(quote, at + 1);
            if (close == std::string_view::npos) return;
            words.emplace_back(text.substr(at + 1, close - at - 1));
            at = close + 1;
        } else {
            std::size_t start = at;
            while (at < text.size() && !isWhiteSpace(text[at])) ++at;
            words.emplace_back(text.substr(start, at - start));
        }
    }
}

// Whether a configured attribute name is one that a tag can carry: a letter or "_", then
// letters, digits, "-", ".", ":" and "_", as the tokenizer reads names. Anything else
// would be written into the tag as it stands and could end it or add attributes.
bool isAttributeName(std::string_view name) {
    if (name.empty() || !(isLetter(name[0]) || name[0] == '_')) return false;
    for (char c : name) {
        if (!(isLetterOrDigit(c) || c == '-' || c == '.' || c == ':' || c == '_')) return false;
    }
    return true;
}

// A word of an action text as it reads back: between double quotes, or apostrophes when
// it holds a double quote. A word with both came without quotes, so it has no blank and
// reads back as it stands.
std::string quotedWord(const std::string& word) {
    if (word.find('"') == std::string::npos) return '"' + word + '"';
    if (word.find('\'') == std::string::npos) return '\'' + word + '\'';
    return word;
}

class TagStage : public HtmlStage {
public:
    TagStage(const FilterContext& context, std::string filterName, bool logging,
             const TagFilter::Actions& actions)
        : HtmlStage(context, std::move(filterName), logging) {
        for (const auto& [tagName, action] : actions) actions_.emplace(tagName, Action{action});
    }

protected:
    bool produceToken(HtmlTokenPtr& token) override {
        while (pullToken(token)) {
            bool dropped = token->kind() == HtmlToken::kTag
                               ? applyActions(static_cast<HtmlTag&>(*token))
                               : deleteDepth_ != 0;
            if (!dropped) return true;
        }
        return false;
    }

private:
    // An action with the state it keeps for this page.
    struct Action {
        TagFilter::TagAction action;
        // Whether this delete action is inside the element it removes (0 or 1).
        int open = 0;
    };

    // Applies every action of the tag's name, in order, also after one of them has
    // dropped it; true when the tag is dropped.
    bool applyActions(HtmlTag& tag) {
        auto [first, last] = actions_.equal_range(tag.name());
        bool dropped = false;
        for (auto it = first; it != last; ++it) {
            if (apply(it->second, tag)) dropped = true;
        }
        return dropped || deleteDepth_ != 0;
    }

    bool apply(Action& entry, HtmlTag& tag) {
        const TagFilter::TagAction& action = entry.action;
        switch (action.kind) {
            case TagFilter::TagAction::kStrip:
                log("deleted", tag);
                return true;
            case TagFilter::TagAction::kDelete:
                return applyDelete(entry, tag);
            case TagFilter::TagAction::kSetAttribute:
                if (tag.isEndTag()) return false;
                changeTag(tag, [&] { tag.setAttribute(action.attribute, action.value, '"'); });
                return false;
            case TagFilter::TagAction::kDeleteAttribute:
                if (tag.isEndTag()) return false;
                changeTag(tag, [&] { tag.removeAttribute(action.attribute); });
                return false;
        }
        return false;
    }

    // The element from a start tag up to the next end tag of the name goes; the tags of
    // that name between them are dropped with everything else inside.
    bool applyDelete(Action& entry, HtmlTag& tag) {
        if (entry.open == 0) {
            if (tag.closing() == HtmlTag::kStartTag) {
                ++deleteDepth_;
                entry.open = 1;
                log("deleting", tag);
            } else if (tag.closing() == HtmlTag::kSelfClosing) {
                log("deleted", tag);
                return true;
            }
            return false;
        }
        if (!tag.isEndTag()) return false;
        if (deleteDepth_ > 0) --deleteDepth_;
        entry.open = 0;
        log("delete end", tag);
        return true;
    }

    // Changes the tag and records the old and the new text when they differ.
    template <typename Change>
    void changeTag(HtmlTag& tag, Change&& change) {
        // The texts are made only for a record that is written.
        if (!logging()) {
            change();
            return;
        }
        std::string before = tag.toText();
        change();
        std::string after = tag.toText();
        if (after != before) logAction("changed", before, "to", after);
    }

    void log(std::string_view field, const HtmlTag& tag) {
        if (logging()) logAction(field, tag.toText());
    }

    std::multimap<std::string, Action, std::less<>> actions_;
    // How many delete actions are inside the element they remove, together: while it is
    // above 0 every token is dropped.
    int deleteDepth_ = 0;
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
            return tagName + ": setattr " + quotedWord(action.attribute) + " " +
                   quotedWord(action.value);
        case TagAction::kDeleteAttribute:
            return tagName + ": delattr " + quotedWord(action.attribute);
    }
    return {};
}

void TagFilter::addAction(std::string_view text) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return;
    std::string tagName = toLower(trim(text.substr(0, colon)));
    if (tagName.empty()) return;
    std::vector<std::string> words;
    splitWords(toLower(trim(text.substr(colon + 1))), words);
    if (words.empty()) return;
    const std::string& word = words[0];
    TagAction action;
    if (word.starts_with("seta")) {
        if (words.size() < 3 || !isAttributeName(words[1])) return;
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
