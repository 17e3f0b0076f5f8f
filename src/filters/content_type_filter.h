#pragma once
// Content Type Filter ("Content Type Filter"): blocks responses by their Content-Type, as
// its block mode says, and inside HTML pages points the sources of images and scripts of
// the blocked types at the proxy's replacements before the browser asks for them.
// ContentTypeSet, the list of types it matches, is shared with the Media Grabber.

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "filter/block_mode.h"
#include "filter/filter.h"

namespace zelk {

// A set of normalised content types: full types ("image/gif"), major types alone
// ("image", from "image/*" or "image/") and "*/*" for everything. Short names stand for
// their types ("gif", "js", "html", "flash", ...). A plain value.
class ContentTypeSet {
public:
    // The entry as the set keeps it; empty for an entry that is dropped.
    static std::string normalise(std::string_view entry);

    // Normalises and inserts one entry.
    void insert(std::string_view entry);
    // Inserts every line of text.
    void insertLines(std::string_view text);
    // True for every type when the set holds "*/*"; otherwise the type (lower-cased, with
    // any parameters) is looked up whole, then by its major type.
    bool contains(std::string_view type) const;
    bool empty() const { return types_.empty(); }
    const std::set<std::string>& types() const { return types_; }
    // One line per entry, each ended by CR LF; a major type alone is shown with "/*".
    std::string editorLines() const;

    bool all() const { return all_; }
    bool image() const { return image_; }
    bool jpeg() const { return jpeg_; }
    bool gif() const { return gif_; }
    bool png() const { return png_; }
    bool javascript() const { return javascript_; }

    bool operator==(const ContentTypeSet& other) const { return types_ == other.types_; }

private:
    void updateFlags();

    std::set<std::string> types_;
    bool all_ = false;
    bool image_ = false;
    bool jpeg_ = false;
    bool gif_ = false;
    bool png_ = false;
    bool javascript_ = false;
};

class ContentTypeFilter : public Filter {
public:
    static constexpr std::string_view kTypeName = "Content Type Filter";

    std::string_view typeName() const override { return kTypeName; }
    std::unique_ptr<Filter> clone() const override;
    void reset() override;
    // Judges the response head: a response whose type the set contains is blocked.
    std::unique_ptr<HttpAction> createHttpAction(const FilterContext& context) const override;
    // For pages of the sites that the URL list matches (asked with the page's registered
    // domain alone): img sources of the blocked image types become "null.gif" or the
    // redirect target, and in redirect mode script sources become a ".js" target.
    std::unique_ptr<HtmlStage> createHtmlStage(const FilterContext& context) const override;
    std::string writeEditorForm() const override;
    // "action", "redirect_to", and "content_type", "content-type" or "content_type_list"
    // (one type per line), after the common keys.
    bool readSetting(std::string_view key, std::string_view value) override;
    [[nodiscard]] bool writeSettings(Stream& out) const override;

    const BlockMode& blockMode() const { return blockMode_; }
    const ContentTypeSet& contentTypes() const { return types_; }

private:
    BlockMode blockMode_;
    ContentTypeSet types_;
};

}  // namespace zelk
