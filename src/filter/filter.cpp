#include "filter/filter.h"

#include <algorithm>

#include "forms/form_controls.h"
#include "runtime/record_file.h"
#include "runtime/text.h"

namespace zelk {

namespace {

constexpr int kTextFieldSize = 40;
constexpr int kTextAreaColumns = 60;

}  // namespace

bool parseSettingBool(std::string_view value, bool fallback) {
    if (value == "true") return true;
    if (value == "false") return false;
    if (value.empty()) return fallback;
    std::string word = toLower(value);
    if (word == "true" || word == "yes" || word == "1") return true;
    if (word == "false" || word == "no" || word == "0") return false;
    return fallback;
}

bool writeSetting(Stream& out, std::string_view key, std::string_view value) {
    if (value.find_first_of("\r\n") == std::string_view::npos) {
        return writeKeyValue(out, key, value);
    }
    std::string flat(value);
    std::replace_if(
        flat.begin(), flat.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return writeKeyValue(out, key, flat);
}

void Filter::reset() {
    checksum_ = 0;
    enabled_ = false;
    name_.clear();
    schedule_.clear();
    active_ = true;
    users_.clear();
    urls_.clear();
    logging_ = false;
}

std::unique_ptr<HttpAction> Filter::createHttpAction(const FilterContext&) const { return nullptr; }

std::unique_ptr<HtmlStage> Filter::createHtmlStage(const FilterContext&) const { return nullptr; }

std::unique_ptr<RawFilter> Filter::createRawFilter(const FilterContext&) const { return nullptr; }

std::unique_ptr<RawFilter> Filter::createRawRequestFilter(const FilterContext&) const {
    return nullptr;
}

std::unique_ptr<FilterAction> Filter::createExternalRawFilter(const FilterContext&) const {
    return nullptr;
}

std::string Filter::writeEditorForm() const {
    std::string html = checkboxInput("Enabled", "enabled", "true", enabled_);
    html += "<br>\r\n";
    html += checkboxInput("Logging", "logging", "true", logging_);
    html +=
        "<br><br>\r\n<table border=0 cellpadding=0 cellspacing=0>\r\n<tr><td>Name &nbsp;</td><td>";
    html += textInput("", "new_name", name_, kTextFieldSize);
    html += "</td></tr>\r\n<tr><td>When &nbsp;</td><td>";
    html += textInput("", "time", schedule_.toText(), kTextFieldSize);
    html += "</td></tr>\r\n<tr><td>Users &nbsp;</td><td>";
    html += textInput("", "user", users_.toText(), kTextFieldSize);
    html += "</td></tr>\r\n</table><br>\r\n";
    html += textArea("URL include", "include_list", urls_.includeText(), 0, kTextAreaColumns);
    html += "<br>\r\n";
    html += textArea("URL exclude", "exclude_list", urls_.excludeText(), 0, kTextAreaColumns);
    html += "<br>\r\n";
    html += "<br>\r\n";
    return html;
}

bool Filter::readSetting(std::string_view key, std::string_view value) {
    if (key == "name") {
        name_ = value;
    } else if (key == "enabled") {
        enabled_ = parseSettingBool(value, false);
    } else if (key == "logging") {
        logging_ = parseSettingBool(value, false);
    } else if (key == "time") {
        // A text with a syntax error keeps what was read before the error.
        (void)schedule_.parse(value);
    } else if (key == "user" || key == "users") {
        users_.parse(value);
    } else if (key == "include") {
        urls_.addIncludes(value);
    } else if (key == "exclude") {
        urls_.addExclude(value);
    } else if (key == "include_list") {
        urls_.setIncludeLines(value);
    } else if (key == "exclude_list") {
        urls_.setExcludeLines(value);
    } else {
        return false;
    }
    return true;
}

bool Filter::writeSettings(Stream& out) const {
    return writeSetting(out, "name", name_) && writeKeyValue(out, "enabled", boolText(enabled_)) &&
           writeKeyValue(out, "logging", boolText(logging_)) &&
           writeKeyValue(out, "time", schedule_.toText()) &&
           writeSetting(out, "user", users_.toText()) && urls_.writeTo(out, "include", "exclude");
}

bool Filter::updateActive(const DateTime& now) {
    bool wasActive = active_;
    active_ = schedule_.isActiveAt(now);
    return wasActive && !active_;
}

}  // namespace zelk
