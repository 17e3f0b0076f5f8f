#pragma once
// Media Grabber ("Media Grabber"): saves a copy of downloaded media. For a response of one
// of its content types on one of its URLs, every byte of the body that goes to the client
// is also written to a file in the save directory; the response itself is not changed.
//
// The file is named after the last segment of the URL's path (or the host), which comes
// from outside: mediaFileName makes it a plain name that stays inside the save directory
// whatever the URL holds. A second download of the same name replaces the first.
//
// The per-request object owns the open file and closes it with the response.

#include <memory>
#include <string>
#include <string_view>

#include "filter/filter.h"
#include "filters/content_type_filter.h"

namespace zelk {

// A safe file name for a URL's path segment, or failing that its host: no separators,
// control bytes or characters that file systems refuse, never "." or "..", no device
// name, at most kMaxMediaFileName bytes (the extension kept). "download" when nothing
// usable is left.
constexpr std::size_t kMaxMediaFileName = 200;
std::string mediaFileName(std::string_view segment, std::string_view host);

class MediaGrabber : public Filter {
public:
    static constexpr std::string_view kTypeName = "Media Grabber";

    std::string_view typeName() const override { return kTypeName; }
    std::unique_ptr<Filter> clone() const override;
    void reset() override;
    std::unique_ptr<RawFilter> createRawFilter(const FilterContext& context) const override;
    std::string writeEditorForm() const override;
    // "directory", and "content_type", "content-type" or "content_type_list".
    bool readSetting(std::string_view key, std::string_view value) override;
    [[nodiscard]] bool writeSettings(Stream& out) const override;

    const std::string& directory() const { return directory_; }
    const ContentTypeSet& contentTypes() const { return types_; }

private:
    std::string directory_;
    ContentTypeSet types_;
};

}  // namespace zelk
