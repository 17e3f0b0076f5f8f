#pragma once
// BlockMode: what happens to a request that a filter blocks, the value of the "action"
// setting of the filter classes that block: the connection is ended, or the browser is
// redirected to a target (a harmless replacement when the target is empty). Text form
// "disconnect" or "redirect", with ":" and the target when there is one. A plain value;
// one thread at a time.

#include <string>
#include <string_view>

namespace zelk {

struct BlockMode {
    enum Mode { kDisconnect = 0, kRedirect = 1 };

    Mode mode = kDisconnect;
    std::string target;

    // The word before the first ':' decides the mode ("discon..." or "redir...", letter
    // case ignored; anything else disconnects), the trimmed rest is the target.
    void parse(std::string_view value);
    std::string toText() const;
    // The editor's fields under the label: one radio button per mode, the redirect target
    // beside the second. The form sends them back as "action" and "redirect_to".
    std::string editorFields(std::string_view label) const;

    bool operator==(const BlockMode&) const = default;
};

}  // namespace zelk
