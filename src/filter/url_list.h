#pragma once
// UrlList: the include and exclude templates of a filter or of the whitelist. A URL
// matches when some include template matches it and no exclude template does. A newly
// constructed list includes "*" (everything); a cleared one matches nothing.
//
// Copies share one body, copy-on-write: a filter and its clones, and the snapshots that
// request threads match against, hold the same templates until one of them is changed.
// A body is never changed while it is shared, and its count of holders is atomic, so a
// copy may be matched on one thread while the list it was copied from is edited on
// another; that is why matching takes no lock. Each UrlList value itself is used by one
// thread at a time (its owner's lock, e.g. the filter manager's, covers it).

#include <atomic>
#include <string>
#include <string_view>

#include "filter/url_template.h"
#include "http/url.h"
#include "runtime/stream.h"

namespace zelk {

class UrlList {
public:
    UrlList();
    UrlList(const UrlList& other);
    UrlList& operator=(const UrlList& other);
    ~UrlList();

    // Splits the value at every ',' and ';' and adds each piece, trimmed, as an include.
    void addIncludes(std::string_view value);
    // Adds the trimmed value as one exclude template (not split).
    void addExclude(std::string_view value);
    // Replace one side by the templates of the text's lines (an editor's text area).
    void setIncludeLines(std::string_view text);
    void setExcludeLines(std::string_view text);
    // Only the trimmed value as include ("*" when it is empty), nothing excluded.
    void setSingle(std::string_view value);
    // Both sides empty: the list matches nothing.
    void clear();

    // The templates one per line, each ended by CR LF (the editor's text areas).
    std::string includeText() const { return body_->include.joinText("\r\n"); }
    std::string excludeText() const { return body_->exclude.joinText("\r\n"); }
    std::string includeTextCommaSeparated() const { return body_->include.joinText(","); }
    // One line per include template under includeKey, then one per exclude template under
    // excludeKey; false when a write failed.
    [[nodiscard]] bool writeTo(Stream& out, std::string_view includeKey,
                               std::string_view excludeKey) const;

    bool matches(const Url& url) const {
        return body_->include.contains(url) && !body_->exclude.contains(url);
    }

    const UrlTemplateSet& includes() const { return body_->include; }
    const UrlTemplateSet& excludes() const { return body_->exclude; }
    // Whether both hold the same body (for tests of the sharing).
    bool sharesBodyWith(const UrlList& other) const { return body_ == other.body_; }

private:
    struct Body {
        std::atomic<int> holders{1};
        UrlTemplateSet include;
        UrlTemplateSet exclude;
    };

    static void release(Body* body);
    // Makes the body this list's own before a change: a shared body is left to its other
    // holders and this list goes on with a copy of the sides it keeps; a side that the
    // change replaces anyway starts empty.
    Body& own(bool keepInclude = true, bool keepExclude = true);

    Body* body_;  // never null
};

}  // namespace zelk
