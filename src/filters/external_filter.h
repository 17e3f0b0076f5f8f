#pragma once
// External Filter ("External Filter"): passes text responses through a command of the
// user's choice. For a matching response it hands its command line to the response's
// external chain (filter/external_chain.h), which runs the commands of all matching
// External Filters as one pipeline over the body before the raw filters see it.
//
// The command is the user's own and runs as configured; nothing of the request goes into
// it. It writes no action log records.

#include <memory>
#include <string>
#include <string_view>

#include "filter/filter.h"

namespace zelk {

class ExternalFilter : public Filter {
public:
    static constexpr std::string_view kTypeName = "External Filter";

    std::string_view typeName() const override { return kTypeName; }
    std::unique_ptr<Filter> clone() const override;
    void reset() override;
    // Only for a response whose Content-Type begins with "text" (letter case ignored).
    std::unique_ptr<FilterAction> createExternalRawFilter(
        const FilterContext& context) const override;
    std::string writeEditorForm() const override;
    // "command", after the common keys.
    bool readSetting(std::string_view key, std::string_view value) override;
    [[nodiscard]] bool writeSettings(Stream& out) const override;

    const std::string& commandLine() const { return commandLine_; }

private:
    std::string commandLine_;
};

}  // namespace zelk
