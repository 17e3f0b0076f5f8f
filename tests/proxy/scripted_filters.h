#pragma once
// Request filters whose answers a test sets before the proxy starts, and which record
// what the handler asked them and with which context. Decisions are made only for the
// request whose path is `decidedPath`; every other request passes. The record is read by
// the test thread while handler threads write it, so it is guarded.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "proxy/request_filters.h"
#include "runtime/filter_stream.h"
#include "runtime/string_stream.h"

namespace zelk::test {

// Upper-cases the bytes it reads.
class UpperCaseStream : public FilterStream {
public:
    explicit UpperCaseStream(Stream& inner) : FilterStream(inner) {}
    int read(char* buffer, int count) override {
        int n = FilterStream::read(buffer, count);
        for (int i = 0; i < n; ++i) {
            buffer[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(buffer[i])));
        }
        return n;
    }
};

// Reads at most the first count bytes of its inner stream, and nothing beyond them.
class PrefixStream : public FilterStream {
public:
    PrefixStream(Stream& inner, std::size_t count) : FilterStream(inner), left_(count) {}
    int read(char* buffer, int count) override {
        int n = FilterStream::read(buffer, static_cast<int>(std::min<std::size_t>(
                                               left_, static_cast<std::size_t>(count))));
        left_ -= static_cast<std::size_t>(n);
        return n;
    }

private:
    std::size_t left_;
};

class ScriptedFilters : public RequestFilters {
public:
    // What the filters say about the decided request at each point.
    std::string decidedPath = "/decided";
    std::string whitelistedPath;
    FilterVerdict cached;
    FilterVerdict redirectTarget;
    FilterVerdict requestHead;
    FilterVerdict responseHead;
    FilterVerdict responseBody;
    // Bodies are upper-cased by the raw filters; an HTML page is framed by the stages.
    bool upperCaseRequestBodies = false;
    bool upperCaseResponseBodies = false;
    bool rewritePages = false;
    // When set, a rewritten page ends after this many bytes of the page, as when a stage
    // blocks in mid-page; the rest stays unread.
    std::size_t pageCutAfter = 0;

    // What a filter saw of the exchange.
    struct Seen {
        std::string call;
        std::string url;
        std::string referrer;
        std::string user;
        std::string requestType;
        std::string responseType;
    };
    std::vector<Seen> seen() {
        std::lock_guard guard(mutex_);
        return seen_;
    }
    // The calls alone, in order.
    std::vector<std::string> calls() {
        std::vector<std::string> names;
        for (const Seen& entry : seen()) names.push_back(entry.call);
        return names;
    }

    bool isWhitelisted(const Url& url) override {
        {
            std::lock_guard guard(mutex_);
            seen_.push_back({"isWhitelisted", url.toString(), {}, {}, {}, {}});
        }
        return !whitelistedPath.empty() && url.path() == whitelistedPath;
    }
    FilterVerdict cachedDecision(const FilterContext& context) override {
        return decide("cachedDecision", context, cached);
    }
    FilterVerdict checkRedirectTarget(const FilterContext& context, const Url&) override {
        return decide("checkRedirectTarget", context, redirectTarget);
    }
    FilterVerdict filterRequestHead(const FilterContext& context, HttpRequest&) override {
        return decide("filterRequestHead", context, requestHead);
    }
    FilterVerdict filterResponseHead(const FilterContext& context, HttpResponse&) override {
        return decide("filterResponseHead", context, responseHead);
    }
    std::unique_ptr<Stream> filterRequestBody(const FilterContext& context, Stream& body) override {
        record("filterRequestBody", context);
        if (upperCaseRequestBodies) return std::make_unique<UpperCaseStream>(body);
        return std::make_unique<FilterStream>(body);
    }
    FilteredBody filterResponseBody(const FilterContext& context, Stream& body) override {
        FilterVerdict verdict = decide("filterResponseBody", context, responseBody);
        if (upperCaseResponseBodies) return {std::make_unique<UpperCaseStream>(body), verdict};
        return {std::make_unique<FilterStream>(body), verdict};
    }
    std::unique_ptr<Stream> rewriteHtml(const FilterContext& context, Stream& page) override {
        record("rewriteHtml", context);
        if (!rewritePages) return nullptr;
        if (pageCutAfter > 0) return std::make_unique<PrefixStream>(page, pageCutAfter);
        std::string text;
        readAll(page, text);
        return std::make_unique<StringStream>("<!-- rewritten -->" + text);
    }

private:
    void record(const char* call, const FilterContext& context) {
        std::lock_guard guard(mutex_);
        seen_.push_back({call, context.requestUrl().toString(), context.referrerUrl().toString(),
                         context.userName(), context.requestContentType(),
                         context.responseContentType()});
    }
    FilterVerdict decide(const char* call, const FilterContext& context,
                         const FilterVerdict& verdict) {
        record(call, context);
        return context.requestUrl().path() == decidedPath ? verdict : FilterVerdict{};
    }

    std::mutex mutex_;  // guards seen_
    std::vector<Seen> seen_;
};

}  // namespace zelk::test
