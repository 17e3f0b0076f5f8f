#include "filters/media_grabber.h"

#include "forms/form_controls.h"
#include "http/content_type.h"
#include "runtime/file_stream.h"
#include "runtime/path.h"
#include "runtime/text.h"

namespace zelk {

namespace {

constexpr int kTextAreaColumns = 60;

// A body passing to the client, copied into the save file on the way.
class MediaCopy : public RawFilter {
public:
    MediaCopy(const FilterContext& context, std::string filterName, bool logging,
              const std::string& path)
        : RawFilter(context, std::move(filterName), logging, 0) {
        std::string url = context.requestUrl().toString();
        if (file_.open(path, FileStream::kWriteTruncate)) {
            logAction("saving", url, "as", path);
        } else {
            logAction("failed to save", url, "as", path);
        }
    }

protected:
    int readBody(char* buffer, int count) override {
        int got = RawFilter::readBody(buffer, count);
        if (got > 0 && file_.isOpen() && file_.write(buffer, got) != got) {
            // A full disk ends the copy, not the download.
            file_.close();
        }
        return got;
    }

private:
    FileStream file_;
};

bool isDeviceName(std::string_view name) {
    std::string stem = toLower(name.substr(0, name.find('.')));
    for (std::string_view device : {"con", "prn", "aux", "nul", "clock$", "conin$", "conout$"}) {
        if (stem == device) return true;
    }
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
           isDigit(stem[3]);
}

std::string cleanName(std::string_view text) {
    std::string name;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool refused = byte < 0x20 || byte == 0x7f || c == '/' || c == '\\' || c == ':' ||
                       c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
        name += refused ? '_' : c;
    }
    // Windows drops trailing dots and blanks, which would make two names one.
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    if (name.find_first_not_of('.') == std::string::npos) return {};
    if (isDeviceName(name)) name = "_" + name;
    if (name.size() > kMaxMediaFileName) {
        std::size_t dot = name.rfind('.');
        std::string extension =
            dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : "";
        name = name.substr(0, kMaxMediaFileName - extension.size()) + extension;
    }
    return name;
}

}  // namespace

std::string mediaFileName(std::string_view segment, std::string_view host) {
    std::string name = cleanName(segment);
    if (name.empty()) name = cleanName(host);
    return name.empty() ? "download" : name;
}

std::unique_ptr<Filter> MediaGrabber::clone() const {
    return std::make_unique<MediaGrabber>(*this);
}

void MediaGrabber::reset() {
    Filter::reset();
    directory_.clear();
    types_ = ContentTypeSet();
}

std::unique_ptr<RawFilter> MediaGrabber::createRawFilter(const FilterContext& context) const {
    const Url& url = context.requestUrl();
    std::string type = context.responseContentType();
    std::string byExtension = mimeTypeOf(contentClassOfPath(url.path()));
    if (type.empty()) {
        type = byExtension;
    } else if (type == "text/plain" && !byExtension.empty() && byExtension != type) {
        // Servers often label files they do not know as text.
        type = byExtension;
    }
    if (!types_.contains(type) || !matchesUrl(context)) return nullptr;
    std::string path = joinPath(directory_, mediaFileName(fileNameOf(url.path()), url.host()));
    return std::make_unique<MediaCopy>(context, name(), logging(), path);
}

std::string MediaGrabber::writeEditorForm() const {
    return Filter::writeEditorForm() +
           textArea("Content-Type values", "content_type_list", types_.editorLines(), 0,
                    kTextAreaColumns) +
           "<br><br>\r\n" + textInput("Save directory", "directory", directory_, 40) + "<br>";
}

bool MediaGrabber::readSetting(std::string_view key, std::string_view value) {
    if (Filter::readSetting(key, value)) return true;
    if (key == "directory") {
        directory_ = value;
    } else if (key == "content_type" || key == "content-type" || key == "content_type_list") {
        types_.insertLines(value);
    } else {
        return false;
    }
    return true;
}

bool MediaGrabber::writeSettings(Stream& out) const {
    if (!Filter::writeSettings(out) || !writeSetting(out, "directory", directory_)) return false;
    for (const std::string& type : types_.types()) {
        if (!writeSetting(out, "content_type", type)) return false;
    }
    return true;
}

}  // namespace zelk
