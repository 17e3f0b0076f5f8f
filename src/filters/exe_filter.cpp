#include "filters/exe_filter.h"

#include "runtime/path.h"
#include "runtime/record_file.h"
#include "runtime/text.h"

namespace zelk {

namespace {

class ExeRequestAction : public HttpAction {
public:
    ExeRequestAction(const FilterContext& context, std::string filterName, bool logging,
                     BlockMode mode)
        : HttpAction(context, std::move(filterName), logging), mode_(std::move(mode)) {}

    void onRequest(HttpRequest&) override { applyBlockMode(mode_); }

private:
    BlockMode mode_;
};

class ExeBodyFilter : public RawFilter {
public:
    ExeBodyFilter(const FilterContext& context, std::string filterName, bool logging,
                  BlockMode mode)
        : RawFilter(context, std::move(filterName), logging, ExeFilter::kBodyLimit),
          mode_(std::move(mode)) {}

protected:
    void processBody() override {
        if (isExecutableContent(body())) applyBlockMode(mode_);
    }

private:
    BlockMode mode_;
};

}  // namespace

bool isExecutableContent(std::string_view bytes) {
    bool hasZero = bytes.find('\0') != std::string_view::npos;
    if (bytes.size() >= 100 && bytes[0] == 'M' && bytes[1] == 'Z') return hasZero;
    if (bytes.size() >= 30 && !hasZero) return containsNoCase(bytes, "@echo off");
    return false;
}

std::unique_ptr<Filter> ExeFilter::clone() const { return std::make_unique<ExeFilter>(*this); }

void ExeFilter::reset() {
    Filter::reset();
    blockMode_ = BlockMode();
}

std::unique_ptr<HttpAction> ExeFilter::createHttpAction(const FilterContext& context) const {
    if (!matchesUrl(context)) return nullptr;
    const Url& url = context.requestUrl();
    if (!url.query().empty()) return nullptr;
    std::string extension = toLower(extensionOf(url.path()));
    if (extension != "exe" && extension != "bat") return nullptr;
    return std::make_unique<ExeRequestAction>(context, name(), logging(), blockMode_);
}

std::unique_ptr<RawFilter> ExeFilter::createRawFilter(const FilterContext& context) const {
    if (!matchesUrl(context)) return nullptr;
    return std::make_unique<ExeBodyFilter>(context, name(), logging(), blockMode_);
}

std::string ExeFilter::writeEditorForm() const {
    return Filter::writeEditorForm() + blockMode_.editorFields("Block mode");
}

bool ExeFilter::readSetting(std::string_view key, std::string_view value) {
    if (Filter::readSetting(key, value)) return true;
    if (key == "action") {
        blockMode_.parse(value);
    } else if (key == "redirect_to") {
        blockMode_.target = value;
    } else {
        return false;
    }
    return true;
}

bool ExeFilter::writeSettings(Stream& out) const {
    return Filter::writeSettings(out) && writeSetting(out, "action", blockMode_.toText());
}

}  // namespace zelk
