#pragma once
// Commented Block Filter ("Commented Block Filter"): many pages mark an advertising or
// other unwanted block with a comment right before it ("begin ad", "start of sponsor
// links"). The filter holds a list of such block IDs; when a comment names one, the
// element that follows the comment is removed and replaced by "<!-- Deleted " + ID +
// " -->". The marker comment itself stays.
//
// The block is everything after the marker up to the end tag that closes the first
// element after it (nested elements of its name counted), or up to the next "head" or
// "body" tag, or up to the next comment after at least one tag, whichever comes first.
// When a filter before this one has taken the block out already (what stands after the
// marker, before any tag, is its replacement or an empty text), the block is over: the
// element after it is page content and stays.
//
// The stage holds the block back until it knows where it ends, kMaxBlockTokens tokens at
// most (and never more than the stage's byte limit): a block that runs longer is passed
// on unchanged, so that a marker without a proper block cannot swallow the page.
//
// A filter without IDs creates no stage. The stage copies the IDs and runs on the
// handler's thread only.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filter/filter.h"

namespace zelk {

class CommentedBlockFilter : public Filter {
public:
    static constexpr std::string_view kTypeName = "Commented Block Filter";
    // The most tokens of a block held back before it is given up.
    static constexpr std::size_t kMaxBlockTokens = 1000;

    std::string_view typeName() const override { return kTypeName; }
    std::unique_ptr<Filter> clone() const override;
    void reset() override;
    std::unique_ptr<HtmlStage> createHtmlStage(const FilterContext& context) const override;
    std::string writeEditorForm() const override;
    // "id" (one ID) and "id_list" (one ID a line), besides the common keys.
    bool readSetting(std::string_view key, std::string_view value) override;
    [[nodiscard]] bool writeSettings(Stream& out) const override;

    const std::vector<std::string>& ids() const { return ids_; }

    // The index of the ID that a comment's text (between "<!--" and "-->") marks a block
    // of, or -1 when it is no marker. The ID, compared without regard to letter case and
    // not followed by a letter, opens the comment or follows "start" or "begin", an "of"
    // after them and at most one more word.
    static int markedId(std::string_view comment, const std::vector<std::string>& ids);

private:
    std::vector<std::string> ids_;
};

}  // namespace zelk
