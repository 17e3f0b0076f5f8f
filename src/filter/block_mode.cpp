#include "filter/block_mode.h"

#include "forms/form_controls.h"
#include "runtime/text.h"

namespace zelk {

namespace {

constexpr int kTargetFieldSize = 40;

}  // namespace

void BlockMode::parse(std::string_view value) {
    std::string text = trim(value);
    std::string word;
    std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        word = text;
        target.clear();
    } else {
        word = trim(std::string_view(text).substr(0, colon));
        target = trim(std::string_view(text).substr(colon + 1));
    }
    word = toLower(word);
    mode = word.starts_with("redir") ? kRedirect : kDisconnect;
}

std::string BlockMode::toText() const {
    std::string text = mode == kRedirect ? "redirect" : "disconnect";
    if (!target.empty()) text += ":" + target;
    return text;
}

std::string BlockMode::editorFields(std::string_view label) const {
    std::string html = escapeHtml(label);
    html += ":<br>\r\n";
    html += radioInput("Disconnect", "action", "disconnect", mode == kDisconnect);
    html += "<br>\r\n";
    html += radioInput("Redirect to", "action", "redirect", mode == kRedirect);
    html += textInput("", "redirect_to", target, kTargetFieldSize);
    html += "<br>\r\n";
    return html;
}

}  // namespace zelk
