#include "filters/animation_filter.h"

#include <utility>

#include "forms/form_controls.h"

namespace zelk {

namespace {

constexpr int kTextAreaColumns = 60;
// The byte of the identifier that is changed: the 'S' of "NETSCAPE".
constexpr std::size_t kDamagedByte = 6;

class AnimationBodyFilter : public RawFilter {
public:
    AnimationBodyFilter(const FilterContext& context, std::string filterName, bool logging)
        : RawFilter(context, std::move(filterName), logging, AnimationFilter::kBodyLimit) {}

protected:
    void processBody() override {
        // The record holds only the request's own fields.
        if (stopLooping(body())) logAction({}, {});
    }
};

}  // namespace

std::size_t findLoopingMarker(std::string_view bytes) {
    constexpr std::size_t kFrom = 3;
    if (bytes.size() < kFrom) return std::string_view::npos;
    std::size_t at = bytes.find(kLoopingMarker, kFrom);
    return at;
}

bool stopLooping(std::string& bytes) {
    std::size_t at = findLoopingMarker(bytes);
    if (at == std::string::npos) return false;
    bytes[at + kDamagedByte] = '-';
    return true;
}

std::unique_ptr<Filter> AnimationFilter::clone() const {
    return std::make_unique<AnimationFilter>(*this);
}

void AnimationFilter::reset() {
    Filter::reset();
    images_.clear();
}

std::unique_ptr<RawFilter> AnimationFilter::createRawFilter(const FilterContext& context) const {
    std::string type = context.responseContentType();
    if (type.find("image") == std::string::npos && type.find("gif") == std::string::npos)
        return nullptr;
    if (!urls().matches(context.referrerUrl()) || !images_.matches(context.requestUrl()))
        return nullptr;
    return std::make_unique<AnimationBodyFilter>(context, name(), logging());
}

std::string AnimationFilter::writeEditorForm() const {
    std::string html = Filter::writeEditorForm();
    html += textArea("Image URL include", "src_include_list", images_.includeText(), 0,
                     kTextAreaColumns);
    html += "<br>\r\n";
    html += textArea("Image URL exclude", "src_exclude_list", images_.excludeText(), 0,
                     kTextAreaColumns);
    html += "<br>\r\n";
    return html;
}

bool AnimationFilter::readSetting(std::string_view key, std::string_view value) {
    if (Filter::readSetting(key, value)) return true;
    if (key == "src_include") {
        images_.addIncludes(value);
    } else if (key == "src_exclude") {
        images_.addExclude(value);
    } else if (key == "src_include_list") {
        images_.setIncludeLines(value);
    } else if (key == "src_exclude_list") {
        images_.setExcludeLines(value);
    } else {
        return false;
    }
    return true;
}

bool AnimationFilter::writeSettings(Stream& out) const {
    return Filter::writeSettings(out) && images_.writeTo(out, "src_include", "src_exclude");
}

}  // namespace zelk
