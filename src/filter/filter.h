#pragma once
// Filter: the base of every filter class that the user configures. A filter has common
// settings (name, enabled, logging, a schedule, a user set and an include/exclude URL
// list) and those of its class, read from the filters file or the editor form one
// setting at a time and written back as record lines. For a request it creates, once per
// kind it takes part in, a per-request object (filter_action.h, raw_filter.h); the
// manager decides beforehand whether the filter takes part at all (enabled, active, user).
//
// The virtual operations keep one order in every class. A class with settings of its own
// overrides clone, reset, writeEditorForm, readSetting and writeSettings and calls the
// base version first (readSetting: true when either knows the key); it overrides only the
// create operations of the kinds it takes part in, and tests the URL list there
// (matchesUrl) where it filters by URL.
//
// The FilterManager owns the filters and edits them under its lock. Request threads work
// on immutable copies (clones) of the active filters, which is why the create operations
// are const: whatever they need from the filter they copy into the object they return.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "filter/filter_action.h"
#include "filter/filter_context.h"
#include "filter/raw_filter.h"
#include "filter/schedule.h"
#include "filter/url_list.h"
#include "filter/user_set.h"
#include "runtime/date_time.h"
#include "runtime/stream.h"

namespace zelk {

// A boolean setting as filters read it: "true", "yes" and "1" are true, "false", "no" and
// "0" false (letter case ignored); an empty value or any other word gives fallback.
bool parseSettingBool(std::string_view value, bool fallback);

// Writes one settings line (key, " = ", value). A line break inside the value, which no
// reader could take back and which would start a line of its own, is written as a blank.
[[nodiscard]] bool writeSetting(Stream& out, std::string_view key, std::string_view value);

class Filter {
public:
    // A new filter: enabled, logging, always active, for all users, including every URL.
    Filter() = default;
    Filter& operator=(const Filter&) = delete;
    virtual ~Filter() = default;

    // The type name of the class: "Blacklist", "Ad Filter", ...
    virtual std::string_view typeName() const = 0;
    // A new filter of the same class with the same settings (URL list shared until either
    // is changed), checksum and active flag included.
    virtual std::unique_ptr<Filter> clone() const = 0;
    // The defaults before a record or an editor form is read: disabled, not logging,
    // always active, all users, and a URL list that matches nothing.
    virtual void reset();

    // The per-request objects, one operation per kind; null when the filter does not take
    // part in that kind for this request.
    virtual std::unique_ptr<HttpAction> createHttpAction(const FilterContext& context) const;
    virtual std::unique_ptr<HtmlStage> createHtmlStage(const FilterContext& context) const;
    // Over the response body.
    virtual std::unique_ptr<RawFilter> createRawFilter(const FilterContext& context) const;
    // Over the request body.
    virtual std::unique_ptr<RawFilter> createRawRequestFilter(const FilterContext& context) const;
    // An object that carries the filter's external command.
    virtual std::unique_ptr<FilterAction> createExternalRawFilter(
        const FilterContext& context) const;

    // The filter's form fields as HTML: the common part, then the class's.
    virtual std::string writeEditorForm() const;
    // One setting: the key lower case, key and value trimmed. True when the key is known.
    virtual bool readSetting(std::string_view key, std::string_view value);
    // The settings as record lines: the common keys, then the class's. False when a write
    // failed.
    [[nodiscard]] virtual bool writeSettings(Stream& out) const;

    const std::string& name() const { return name_; }
    bool enabled() const { return enabled_; }
    bool logging() const { return logging_; }
    bool active() const { return active_; }
    const Schedule& schedule() const { return schedule_; }
    const UserSet& users() const { return users_; }
    const UrlList& urls() const { return urls_; }
    UrlList& urls() { return urls_; }

    // Whether the filter works for this request's user at all: enabled, active at the last
    // evaluation, and the user is one of its users.
    bool takesPart(std::string_view userName) const {
        return enabled_ && active_ && users_.matches(userName);
    }
    // The URL list's verdict on the request; the create operations ask it.
    bool matchesUrl(const FilterContext& context) const {
        return urls_.matches(context.requestUrl());
    }

    // Re-evaluates the active flag at a local time; true when the filter has just gone
    // from active to inactive.
    bool updateActive(const DateTime& now);

    // The sum of the CRCs of the settings lines read at load (wrapping at 32 bits).
    std::uint32_t checksum() const { return checksum_; }
    void addToChecksum(std::uint32_t crc) { checksum_ += crc; }

protected:
    Filter(const Filter&) = default;

private:
    std::uint32_t checksum_ = 0;
    bool enabled_ = true;
    std::string name_;
    Schedule schedule_;
    bool active_ = true;
    UserSet users_;
    UrlList urls_;
    bool logging_ = true;
};

}  // namespace zelk
