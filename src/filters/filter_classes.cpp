#include "filters/filter_classes.h"

#include <memory>
#include <string>
#include <string_view>

#include "filter/blacklist.h"
#include "filters/content_type_filter.h"
#include "filters/cookie_filter.h"
#include "filters/exe_filter.h"
#include "filters/external_filter.h"
#include "filters/form_filler.h"
#include "filters/media_grabber.h"
#include "filters/request_header_filter.h"
#include "filters/shortcut_filter.h"
#include "filters/tag_filter.h"

namespace zelk {

namespace {

struct FilterClass {
    std::string_view typeName;
    std::unique_ptr<Filter> (*make)();
};

template <typename T>
std::unique_ptr<Filter> make() {
    return std::make_unique<T>();
}

// One row per class, in any order: the manager keeps the table sorted by name.
constexpr FilterClass kFilterClasses[] = {
    {Blacklist::kTypeName, make<Blacklist>},
    {ContentTypeFilter::kTypeName, make<ContentTypeFilter>},
    {CookieFilter::kTypeName, make<CookieFilter>},
    {ExeFilter::kTypeName, make<ExeFilter>},
    {ExternalFilter::kTypeName, make<ExternalFilter>},
    {FormFiller::kTypeName, make<FormFiller>},
    {MediaGrabber::kTypeName, make<MediaGrabber>},
    {RequestHeaderFilter::kTypeName, make<RequestHeaderFilter>},
    {ShortcutFilter::kTypeName, make<ShortcutFilter>},
    {TagFilter::kTypeName, make<TagFilter>},
};

}  // namespace

void registerFilterClasses(FilterManager& manager) {
    for (const FilterClass& row : kFilterClasses) {
        manager.registerType(std::string(row.typeName), row.make);
    }
}

}  // namespace zelk
