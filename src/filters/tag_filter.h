#pragma once
// Tag Filter ("Tag Filter"): applies a list of tag actions, written by the user as
// "name: action", to HTML pages. Action texts are read case-insensitively and kept in
// lower case, ordered by tag name and, for one name, in the order they were added.
//
// Of the actions, strip is carried out: every start, end and self-closing tag of its name
// is removed, and what the tags enclose stays. The other action texts ("delete",
// "setattr \"attribute\" \"value\"", "delattr \"attribute\"") are read, kept and written
// back, so that no setting is lost, but do not change pages yet.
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
    // The text form of the action under the tag name.
    static std::string actionText(const std::string& tagName, const TagAction& action);

private:
    Actions actions_;
};

}  // namespace zelk
