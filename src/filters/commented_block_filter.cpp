#include "filters/commented_block_filter.h"

#include <utility>

#include "forms/form_controls.h"
#include "html/html_token.h"
#include "runtime/text.h"

namespace zelk {

namespace {

// Whether the word stands at position: equal without regard to letter case, and not
// followed by a letter.
bool wordAt(std::string_view text, std::size_t position, std::string_view word) {
    if (text.size() - position < word.size()) return false;
    if (!startsWithNoCase(text.substr(position), word)) return false;
    std::size_t after = position + word.size();
    return after == text.size() || !isLetter(text[after]);
}

std::size_t skipSpace(std::string_view text, std::size_t position) {
    while (position < text.size() && isWhiteSpace(text[position])) ++position;
    return position;
}

// What a removing filter before this one leaves where it took an element out: an empty
// text, or a text holding its "<!-- Deleted ... -->" comment. The tokenizer makes neither
// (it hands a comment over as a comment token unless the comment is too long for one).
bool isEarlierRemoval(const HtmlToken& token) {
    if (token.kind() != HtmlToken::kText) return false;
    const std::string& text = static_cast<const HtmlText&>(token).text();
    return text.empty() || text.starts_with("<!-- Deleted ");
}

int idAt(std::string_view text, std::size_t position, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (wordAt(text, position, ids[i])) return static_cast<int>(i);
    }
    return -1;
}

class CommentedBlockStage : public HtmlStage {
public:
    CommentedBlockStage(const FilterContext& context, std::string filterName, bool logging,
                        std::vector<std::string> ids)
        : HtmlStage(context, std::move(filterName), logging), ids_(std::move(ids)) {}

protected:
    bool produceToken(HtmlTokenPtr& token) override {
        HtmlTokenPtr next;
        for (;;) {
            if (!pullToken(next)) {
                // The page ended inside the block, which goes as far as it came.
                return deleting_ && endBlock(token, nullptr);
            }
            if (!deleting_) {
                if (next->kind() == HtmlToken::kComment) startIfMarker(*next);
                token = std::move(next);
                return true;
            }
            if (next->kind() == HtmlToken::kComment) {
                if (tagSeen_) {
                    if (endBlock(token, std::move(next))) return true;
                    continue;
                }
                // Comments between the marker and the block go with it.
                hold(std::move(next), false);
            } else if (next->kind() == HtmlToken::kTag) {
                const auto& tag = static_cast<const HtmlTag&>(*next);
                const std::string& name = tag.name();
                if (name == "head" || name == "body") {
                    if (endBlock(token, std::move(next))) return true;
                    continue;
                }
                bool closes = false;
                if (tag.isStartTag()) {
                    if (!tagSeen_) {
                        element_ = name;
                        depth_ = 1;
                    } else if (depth_ != 0 && name == element_) {
                        ++depth_;
                    }
                }
                if (tag.closing() != HtmlTag::kStartTag && depth_ != 0 && name == element_) {
                    closes = --depth_ == 0;
                }
                tagSeen_ = true;
                // The element's own end tag goes, but is no content that the replacement
                // stands for: a lone self-closing tag leaves no replacement.
                hold(std::move(next), !closes);
                if (closes) {
                    if (endBlock(token, nullptr)) return true;
                    continue;
                }
            } else if (!tagSeen_ && isEarlierRemoval(*next)) {
                // A filter before this one has removed the block already and left its
                // replacement, or nothing, in its place; the element after that is no part
                // of the block. Nothing is deleted: what was held goes on as it came.
                deleting_ = false;
                queueToken(std::move(next));
                return takeQueued(token);
            } else {
                hold(std::move(next), true);
            }
            if (queuedCount() >= CommentedBlockFilter::kMaxBlockTokens || holdingFull()) {
                // Too long to be an ad block: the page gets it back as it was.
                deleting_ = false;
                return takeQueued(token);
            }
        }
    }

private:
    void hold(HtmlTokenPtr token, bool content) {
        if (content) content_ = true;
        queueToken(std::move(token));
    }

    // A comment that marks a block starts its deletion.
    void startIfMarker(const HtmlToken& comment) {
        int id =
            CommentedBlockFilter::markedId(static_cast<const HtmlComment&>(comment).text(), ids_);
        if (id < 0) return;
        deleting_ = true;
        tagSeen_ = false;
        content_ = false;
        depth_ = 0;
        element_.clear();
        matched_ = static_cast<std::size_t>(id);
        if (logging()) marker_ = comment.toText();
    }

    // Deletes the held block. ending, when given, is the token after it (a "head" or
    // "body" tag, or a comment, which may mark the next block); it follows the
    // replacement. False when there is nothing to hand up yet.
    bool endBlock(HtmlTokenPtr& token, HtmlTokenPtr ending) {
        dropQueued();
        deleting_ = false;
        logAction("deleted", marker_);
        bool replaced = content_;
        if (replaced) token = std::make_unique<HtmlText>("<!-- Deleted " + ids_[matched_] + " -->");
        // Only now, as a marker starts the next block afresh.
        if (ending && ending->kind() == HtmlToken::kComment) startIfMarker(*ending);
        if (replaced) {
            if (ending) queueToken(std::move(ending));
            return true;
        }
        if (!ending) return false;
        token = std::move(ending);
        return true;
    }

    std::vector<std::string> ids_;
    bool deleting_ = false;
    bool tagSeen_ = false;  // since the marker
    bool content_ = false;  // the held block has content that the replacement stands for
    std::size_t matched_ = 0;
    std::string element_;  // the block element's lower-cased name, empty until known
    int depth_ = 0;
    std::string marker_;  // the marker comment's HTML, for the record
};

}  // namespace

int CommentedBlockFilter::markedId(std::string_view comment, const std::vector<std::string>& ids) {
    std::size_t at = skipSpace(comment, 0);
    int id = idAt(comment, at, ids);
    if (id >= 0) return id;
    if (wordAt(comment, at, "start")) {
        at += 5;
    } else if (wordAt(comment, at, "begin")) {
        at += 5;
    } else {
        return -1;
    }
    at = skipSpace(comment, at);
    if (wordAt(comment, at, "of")) at = skipSpace(comment, at + 2);
    id = idAt(comment, at, ids);
    if (id >= 0) return id;
    while (at < comment.size() && !isWhiteSpace(comment[at])) ++at;
    at = skipSpace(comment, at);
    if (at == comment.size()) return -1;
    return idAt(comment, at, ids);
}

std::unique_ptr<Filter> CommentedBlockFilter::clone() const {
    return std::make_unique<CommentedBlockFilter>(*this);
}

void CommentedBlockFilter::reset() {
    Filter::reset();
    ids_.clear();
}

std::unique_ptr<HtmlStage> CommentedBlockFilter::createHtmlStage(
    const FilterContext& context) const {
    if (ids_.empty() || !matchesUrl(context)) return nullptr;
    return std::make_unique<CommentedBlockStage>(context, name(), logging(), ids_);
}

std::string CommentedBlockFilter::writeEditorForm() const {
    std::string list;
    for (const std::string& id : ids_) list += id + "\r\n";
    return Filter::writeEditorForm() + textArea("Comment Block IDs", "id_list", list, 0, 60) +
           "<br>\r\n";
}

bool CommentedBlockFilter::readSetting(std::string_view key, std::string_view value) {
    if (key == "id") {
        if (!value.empty()) ids_.emplace_back(value);
        return true;
    }
    if (key == "id_list") {
        std::size_t position = 0;
        std::string line;
        while (nextLine(value, position, line)) {
            std::string id = trim(line);
            if (!id.empty()) ids_.push_back(std::move(id));
        }
        return true;
    }
    return Filter::readSetting(key, value);
}

bool CommentedBlockFilter::writeSettings(Stream& out) const {
    if (!Filter::writeSettings(out)) return false;
    for (const std::string& id : ids_) {
        if (!writeSetting(out, "id", id)) return false;
    }
    return true;
}

}  // namespace zelk
