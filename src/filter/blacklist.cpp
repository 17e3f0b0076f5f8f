#include "filter/blacklist.h"

#include "runtime/record_file.h"

namespace zelk {

namespace {

class BlacklistAction : public HttpAction {
public:
    BlacklistAction(const FilterContext& context, std::string filterName, bool logging,
                    BlockMode mode)
        : HttpAction(context, std::move(filterName), logging), mode_(std::move(mode)) {}

    void onRequest(HttpRequest&) override { applyBlockMode(mode_); }

private:
    BlockMode mode_;
};

}  // namespace

std::unique_ptr<Filter> Blacklist::clone() const { return std::make_unique<Blacklist>(*this); }

void Blacklist::reset() {
    Filter::reset();
    blockMode_ = BlockMode();
}

std::unique_ptr<HttpAction> Blacklist::createHttpAction(const FilterContext& context) const {
    if (!matchesUrl(context)) return nullptr;
    return std::make_unique<BlacklistAction>(context, name(), logging(), blockMode_);
}

std::string Blacklist::writeEditorForm() const {
    return Filter::writeEditorForm() + blockMode_.editorFields("Block mode");
}

bool Blacklist::readSetting(std::string_view key, std::string_view value) {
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

bool Blacklist::writeSettings(Stream& out) const {
    return Filter::writeSettings(out) && writeSetting(out, "action", blockMode_.toText());
}

}  // namespace zelk
