#include "forms/form_controls.h"

#include <algorithm>

#include "runtime/text.h"

namespace zelk {

namespace {

constexpr int kMinAutoRows = 1;
constexpr int kMaxAutoRows = 7;

std::string choiceInput(std::string_view type, std::string_view label, std::string_view name,
                        std::string_view value, bool checked) {
    std::string out = "<input name=\"";
    out.append(name).append("\" type=\"").append(type).append("\" value=\"");
    out.append(escapeHtml(value)).append("\"");
    if (checked) out.append(" checked");
    out.append("> ").append(escapeHtml(label));
    return out;
}

int lineCount(std::string_view text) {
    int count = 0;
    std::size_t position = 0;
    std::string line;
    while (nextLine(text, position, line)) ++count;
    return count;
}

}  // namespace

std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\0':
                return out;
            case '"':
                out.append("&quot;");
                break;
            case '&':
                out.append("&amp;");
                break;
            case '\'':
                out.append("&apos;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string textInput(std::string_view label, std::string_view name, std::string_view value,
                      int size) {
    std::string out = escapeHtml(label);
    out.append(" <input name=\"").append(name).append("\" type=\"text\" value=\"");
    out.append(escapeHtml(value)).append("\" size=").append(formatInt(size)).append(">");
    return out;
}

std::string checkboxInput(std::string_view label, std::string_view name, std::string_view value,
                          bool checked) {
    return choiceInput("checkbox", label, name, value, checked);
}

std::string radioInput(std::string_view label, std::string_view name, std::string_view value,
                       bool checked) {
    return choiceInput("radio", label, name, value, checked);
}

std::string hiddenInput(std::string_view name, std::string_view value) {
    std::string out = "<input name=\"";
    out.append(name).append("\" type=\"hidden\" value=\"").append(escapeHtml(value)).append("\">");
    return out;
}

std::string submitButton(std::string_view name, std::string_view value) {
    std::string out = "<input name=\"";
    out.append(name).append("\" type=\"submit\" value=\"").append(escapeHtml(value)).append("\">");
    return out;
}

std::string textArea(std::string_view label, std::string_view name, std::string_view value,
                     int rows, int columns) {
    if (rows == 0) rows = std::clamp(lineCount(value), kMinAutoRows, kMaxAutoRows) + 1;
    std::string out;
    if (!label.empty()) out.append(escapeHtml(label)).append(":<br>\r\n");
    out.append("<textarea name=\"").append(escapeHtml(name)).append("\" rows=");
    out.append(formatInt(rows)).append(" cols=").append(formatInt(columns)).append(">\r\n");
    out.append(escapeHtml(value)).append("</textarea>");
    return out;
}

}  // namespace zelk
