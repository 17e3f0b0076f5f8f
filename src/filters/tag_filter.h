#pragma once
// Tag Filter ("Tag Filter"): applies a list of tag actions, written by the user as
// "name: action", to HTML pages. Action texts are read case-insensitively and kept in
// lower case, ordered by tag name and, for one name, in the order they were added.
//
// The actions: strip removes every start, end and self-closing tag of its name and keeps
// what the tags enclose; delete removes an element whole, from a start tag of its name up
// to and including the next end tag of that name (nesting is not counted); setattr
// "attribute" "value" sets an attribute on every start tag of the name; delattr
// "attribute" removes one. A value set on a tag is written by the tag itself, which
// quotes it so that it stays one value whatever it holds; an attribute name that the
// page could not carry as a name (a blank, "=", ">", a quote ...) makes no action, so a
// setting can never add markup of its own to a page.
//
// Owned and edited by the FilterManager like every filter; the per-request stage copies
// the actions and runs on the handler's thread only.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "filter/filter.h"

namespace zelk {

class TagFilter : public Filter {
public:
    static constexpr std::string_view kTypeName = "Tag Filter";

    struct TagAction {
        enum Kind { kStrip, kDelete, kSetAttribute, kDeleteAttribute };
        Kind kind = kStrip;
        std::string attribute;
        std::string value;
    };
    // Lower-cased tag name to its actions, in the order they were added.
    using Actions = std::multimap<std::string, TagAction, std::less<>>;

    std::string_view typeName() const override { return kTypeName; }
    std::unique_ptr<Filter> clone() const override;
    void reset() override;
    std::unique_ptr<HtmlStage> createHtmlStage(const FilterContext& context) const override;
    std::string writeEditorForm() const override;
    // "tag" (one action text) and "tag_list" (one action text a line), before the common
    // keys.
    bool readSetting(std::string_view key, std::string_view value) override;
    [[nodiscard]] bool writeSettings(Stream& out) const override;

    // Adds the action that the text describes; a text that describes none adds nothing.
    void addAction(std::string_view text);
    const Actions& actions() const { return actions_; }
    // The text form of the action under the tag name, which reads back as the same
    // action.
    static std::string actionText(const std::string& tagName, const TagAction& action);

private:
    Actions actions_;
};

}  // namespace zelk
