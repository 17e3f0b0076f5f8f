#pragma once
// curl as the client of end-to-end tests: fetches one or more URLs through a proxy in one
// invocation (so that curl may reuse its proxy connection), and gives back each response's
// head and body as curl received them (curl removes the chunked framing).

#include <string>
#include <vector>

namespace zelk::test {

struct CurlResponse {
    std::string head;  // status line and headers, without the empty line
    std::string body;
    int newConnections = 0;  // connections curl opened for this transfer

    std::string statusLine() const { return head.substr(0, head.find("\r\n")); }
    // The first value of the header (letter case ignored); empty when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

struct CurlRun {
    int exitStatus = -1;
    std::string err;
    std::vector<CurlResponse> responses;
};

struct CurlOptions {
    bool http10 = false;
    bool head = false;  // HEAD instead of GET
    std::vector<std::string> extraArguments;
};

// curl -x proxyUrl with the URLs in order; curl's own proxy variables are cleared. An empty
// proxyUrl fetches the URLs directly.
CurlRun fetchThroughProxy(const std::string& proxyUrl, const std::vector<std::string>& urls,
                          const CurlOptions& options = {});

}  // namespace zelk::test
