#include "support/net/curl_client.h"

#include <cstdlib>
#include <filesystem>

#include "runtime/text.h"
#include "support/runtime/child_process.h"
#include "support/runtime/temp_directory.h"

namespace zelk::test {

std::string CurlResponse::header(const std::string& name) const {
    std::size_t position = head.find("\r\n");
    while (position != std::string::npos) {
        std::size_t start = position + 2;
        position = head.find("\r\n", start);
        std::string line = head.substr(
            start, position == std::string::npos ? std::string::npos : position - start);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos && equalsNoCase(line.substr(0, colon), name)) {
            return trim(line.substr(colon + 1));
        }
    }
    return {};
}

bool CurlResponse::hasHeader(const std::string& name) const {
    std::string needle = "\r\n" + toLower(name) + ":";
    return toLower(head).find(needle) != std::string::npos;
}

namespace {

// The runner starts programs by path, so curl is looked up on PATH here.
std::string curlPath() {
    const char* path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= directories.size();) {
        std::size_t end = directories.find(':', start);
        if (end == std::string::npos) end = directories.size();
        std::filesystem::path candidate =
            std::filesystem::path(directories.substr(start, end - start)) / "curl";
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) return candidate.string();
        start = end + 1;
    }
    return "curl";
}

}  // namespace

CurlRun fetchThroughProxy(const std::string& proxyUrl, const std::vector<std::string>& urls,
                          const CurlOptions& options) {
    TempDirectory directory;
    std::vector<std::string> argv = {curlPath(), "-s", "-S", "--path-as-is"};
    if (!proxyUrl.empty()) argv.insert(argv.end(), {"-x", proxyUrl});
    argv.insert(argv.end(), {"-D", directory.path("heads"), "-w", "%{num_connects}\\n"});
    argv.push_back(options.http10 ? "--http1.0" : "--http1.1");
    if (options.head) argv.push_back("-I");
    argv.insert(argv.end(), options.extraArguments.begin(), options.extraArguments.end());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        argv.push_back("-o");
        argv.push_back(directory.path("body" + std::to_string(i)));
        argv.push_back(urls[i]);
    }
    ProcessOptions processOptions;
    processOptions.unsetEnvironment = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    processOptions.timeoutMs = 20000;
    ProcessResult result = runProcess(argv, processOptions);

    CurlRun run;
    run.exitStatus = result.exitStatus;
    run.err = result.err;
    std::string heads = directory.read("heads");
    std::size_t position = 0;
    std::vector<std::string> counts;
    for (std::size_t start = 0, end; (end = result.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        counts.push_back(result.out.substr(start, end - start));
    }
    for (std::size_t i = 0; i < urls.size(); ++i) {
        CurlResponse response;
        // An interim 1xx head would come first; the tests expect none, so take each head.
        std::size_t end = heads.find("\r\n\r\n", position);
        if (end != std::string::npos) {
            response.head = heads.substr(position, end - position);
            position = end + 4;
        }
        response.body = directory.read("body" + std::to_string(i));
        if (i < counts.size()) response.newConnections = std::atoi(counts[i].c_str());
        run.responses.push_back(std::move(response));
    }
    return run;
}

}  // namespace zelk::test
