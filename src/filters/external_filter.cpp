#include "filters/external_filter.h"

#include "filter/external_chain.h"
#include "forms/form_controls.h"
#include "runtime/text.h"

namespace zelk {

std::unique_ptr<Filter> ExternalFilter::clone() const {
    return std::make_unique<ExternalFilter>(*this);
}

void ExternalFilter::reset() {
    Filter::reset();
    commandLine_.clear();
}

std::unique_ptr<FilterAction> ExternalFilter::createExternalRawFilter(
    const FilterContext& context) const {
    if (commandLine_.empty()) return nullptr;
    if (!startsWithNoCase(context.responseContentType(), "text")) return nullptr;
    if (!matchesUrl(context)) return nullptr;
    return std::make_unique<ExternalCommand>(context, name(), logging(), commandLine_);
}

std::string ExternalFilter::writeEditorForm() const {
    return Filter::writeEditorForm() + textInput("Command line", "command", commandLine_, 40) +
           "<br>\r\n";
}

bool ExternalFilter::readSetting(std::string_view key, std::string_view value) {
    if (Filter::readSetting(key, value)) return true;
    if (key != "command") return false;
    commandLine_ = value;
    return true;
}

bool ExternalFilter::writeSettings(Stream& out) const {
    return Filter::writeSettings(out) && writeSetting(out, "command", commandLine_);
}

}  // namespace zelk
