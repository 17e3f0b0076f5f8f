#pragma once
// "Test Filter": a small filter class for the tests of the filter framework, registered by
// the tests themselves. It takes part in the kinds named by its "kinds" setting (a comma
// list of http, html, raw, raw_request and external) for the URLs of its list:
//   - its HTTP action marks the request head with "X-Test-Filter: <name>" and redirects to
//     "redirect" or answers with "status" when those are set;
//   - its raw filters replace every "from" by "to" in the first "limit" bytes of the body,
//     and block the body when that part contains "BLOCK".
// Header-only, for the tests that link the filter layer.

#include <memory>
#include <string>

#include "filter/filter.h"
#include "forms/form_controls.h"
#include "runtime/record_file.h"
#include "runtime/text.h"

namespace zelk::test {

class TestHttpAction : public HttpAction {
public:
    TestHttpAction(const FilterContext& context, std::string name, bool logging,
                   std::string redirect, int status)
        : HttpAction(context, std::move(name), logging),
          redirect_(std::move(redirect)),
          status_(status) {}

    void onRequest(HttpRequest& request) override {
        request.add("X-Test-Filter", filterName());
        decide();
    }
    void onResponse(HttpResponse& response) override {
        response.add("X-Test-Filter", filterName());
        decide();
    }

private:
    void decide() {
        if (!redirect_.empty()) {
            redirect(redirect_);
        } else if (status_ != 0) {
            answerWithStatus(status_);
        }
    }

    std::string redirect_;
    int status_;
};

class TestRawFilter : public RawFilter {
public:
    TestRawFilter(const FilterContext& context, std::string name, bool logging, int limit,
                  std::string from, std::string to)
        : RawFilter(context, std::move(name), logging, limit),
          from_(std::move(from)),
          to_(std::move(to)) {}

    int processCount = 0;

protected:
    void processBody() override {
        ++processCount;
        if (body().find("BLOCK") != std::string::npos) {
            block();
            return;
        }
        if (from_.empty()) return;
        std::string& text = body();
        for (std::size_t at = text.find(from_); at != std::string::npos;
             at = text.find(from_, at + to_.size())) {
            text.replace(at, from_.size(), to_);
        }
    }

private:
    std::string from_;
    std::string to_;
};

class TestFilter : public Filter {
public:
    static constexpr std::string_view kTypeName = "Test Filter";

    std::string_view typeName() const override { return kTypeName; }
    std::unique_ptr<Filter> clone() const override { return std::make_unique<TestFilter>(*this); }

    void reset() override {
        Filter::reset();
        kinds_.clear();
        redirect_.clear();
        status_ = 0;
        from_.clear();
        to_.clear();
        limit_ = kDefaultLimit;
    }

    bool readSetting(std::string_view key, std::string_view value) override {
        if (Filter::readSetting(key, value)) return true;
        if (key == "kinds") {
            kinds_ = value;
        } else if (key == "redirect") {
            redirect_ = value;
        } else if (key == "status") {
            status_ = toInt(value, 0);
        } else if (key == "from") {
            from_ = value;
        } else if (key == "to") {
            to_ = value;
        } else if (key == "limit") {
            limit_ = toInt(value, kDefaultLimit);
        } else {
            return false;
        }
        return true;
    }

    bool writeSettings(Stream& out) const override {
        return Filter::writeSettings(out) && writeSetting(out, "kinds", kinds_) &&
               writeSetting(out, "redirect", redirect_) &&
               writeKeyValue(out, "status", formatInt(status_)) &&
               writeSetting(out, "from", from_) && writeSetting(out, "to", to_) &&
               writeKeyValue(out, "limit", formatInt(limit_));
    }

    std::string writeEditorForm() const override {
        return Filter::writeEditorForm() + textInput("Kinds", "kinds", kinds_, 40) + "<br>\r\n";
    }

    std::unique_ptr<HttpAction> createHttpAction(const FilterContext& context) const override {
        if (!takes("http", context)) return nullptr;
        return std::make_unique<TestHttpAction>(context, name(), logging(), redirect_, status_);
    }
    std::unique_ptr<HtmlStage> createHtmlStage(const FilterContext& context) const override {
        if (!takes("html", context)) return nullptr;
        return std::make_unique<HtmlStage>(context, name(), logging());
    }
    std::unique_ptr<RawFilter> createRawFilter(const FilterContext& context) const override {
        return takes("raw", context) ? makeRaw(context) : nullptr;
    }
    std::unique_ptr<RawFilter> createRawRequestFilter(const FilterContext& context) const override {
        return takes("raw_request", context) ? makeRaw(context) : nullptr;
    }
    std::unique_ptr<FilterAction> createExternalRawFilter(
        const FilterContext& context) const override {
        if (!takes("external", context)) return nullptr;
        return std::make_unique<FilterAction>(context, name(), logging());
    }

private:
    static constexpr int kDefaultLimit = 4096;

    bool takes(std::string_view kind, const FilterContext& context) const {
        std::size_t start = 0;
        while (start <= kinds_.size()) {
            std::size_t end = kinds_.find(',', start);
            if (end == std::string::npos) end = kinds_.size();
            if (trim(std::string_view(kinds_).substr(start, end - start)) == kind) {
                return matchesUrl(context);
            }
            start = end + 1;
        }
        return false;
    }
    std::unique_ptr<RawFilter> makeRaw(const FilterContext& context) const {
        return std::make_unique<TestRawFilter>(context, name(), logging(), limit_, from_, to_);
    }

    std::string kinds_;
    std::string redirect_;
    int status_ = 0;
    std::string from_;
    std::string to_;
    int limit_ = kDefaultLimit;
};

}  // namespace zelk::test
