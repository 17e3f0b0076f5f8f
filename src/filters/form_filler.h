#pragma once
// Form Filler ("Form Filler"): fills in HTML forms for the user, from static entries of
// the filter and, with auto-learn, from what the same user submitted through the same form
// before (FormCache). It learns from forms sent with GET (the request's query) and with
// POST (an urlencoded request body, its first 4096 bytes), for pages that its URL list
// matches as the referrer.
// A value is learned only for a field that the filter's HTML stage saw on that page: text
// fields, radio groups and selection lists, never password fields.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "filter/filter.h"

namespace zelk {

class FormFiller : public Filter {
public:
    static constexpr std::string_view kTypeName = "Form Filler";
    static constexpr int kBodyLimit = 4096;
    // Field name (trimmed, lower case) to value.
    using StaticEntries = std::map<std::string, std::string>;

    std::string_view typeName() const override { return kTypeName; }
    std::unique_ptr<Filter> clone() const override;
    void reset() override;
    // Learns from the query of a request whose referrer the URL list matches.
    std::unique_ptr<HttpAction> createHttpAction(const FilterContext& context) const override;
    // Registers the fields of pages that the URL list matches and fills in text fields,
    // password fields (static entries only), radio groups and selection lists inside forms.
    std::unique_ptr<HtmlStage> createHtmlStage(const FilterContext& context) const override;
    // Learns from an urlencoded request body whose referrer the URL list matches.
    std::unique_ptr<RawFilter> createRawRequestFilter(const FilterContext& context) const override;
    std::string writeEditorForm() const override;
    // "auto", "field" (name ':' value) and "field_list" (one per line), after the common
    // keys.
    bool readSetting(std::string_view key, std::string_view value) override;
    [[nodiscard]] bool writeSettings(Stream& out) const override;

    bool autoLearn() const { return autoLearn_; }
    const StaticEntries& staticEntries() const { return entries_; }

    // The value to fill into a field of this name on the request's page: a static entry
    // (name compared without letter case), else with auto-learn the learned one.
    static std::optional<std::string> valueFor(const StaticEntries& entries, bool autoLearn,
                                               const FilterContext& context,
                                               const std::string& field);

private:
    void addField(std::string_view text);

    bool autoLearn_ = false;
    StaticEntries entries_;
};

}  // namespace zelk
