#pragma once
// An upstream proxy of the tests' own: a LoopbackServer that records every request head it
// gets (absolute-form requests and CONNECTs) with the number of the connection it came on,
// and forwards it to one origin whatever host it names. A request goes on in origin form
// over a connection to the origin that the upstream connection keeps; a CONNECT is answered
// with 200 and then relayed to the origin byte for byte, unless the test has the upstream
// refuse every CONNECT with an answer of its own. With required credentials, a request or
// CONNECT without exactly that "Proxy-Authorization" gets 407.

#include <mutex>
#include <string>
#include <vector>

#include "net/endpoint.h"
#include "net/socket.h"
#include "runtime/text.h"
#include "support/net/loopback_server.h"

namespace zelk::test {

struct UpstreamRequest {
    std::string line;
    ReceivedRequest request;
    int connection = 0;  // LoopbackConnection::index
};

class RecordingUpstream {
public:
    // requiredAuthorization: the "Proxy-Authorization" value every request must carry
    // (empty: none needed). connectAnswer, when set: the whole answer to every CONNECT,
    // after which the connection closes.
    explicit RecordingUpstream(Endpoint origin, std::string requiredAuthorization = {},
                               std::string connectAnswer = {})
        : origin_(std::move(origin)),
          requiredAuthorization_(std::move(requiredAuthorization)),
          connectAnswer_(std::move(connectAnswer)),
          server_([this](LoopbackConnection& connection) { serve(connection); }) {}

    const Endpoint& endpoint() const { return server_.endpoint(); }
    // "host:port", as a proxy line names it.
    std::string address() const { return server_.endpoint().toString(); }
    std::vector<UpstreamRequest> requests() const {
        std::lock_guard guard(mutex_);
        return requests_;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        for (const UpstreamRequest& request : requests()) result.push_back(request.line);
        return result;
    }
    LoopbackServer& server() { return server_; }

private:
    void serve(LoopbackConnection& connection) {
        ConnectedSocket origin;
        ReceivedRequest request;
        while (connection.receiveRequest(request)) {
            {
                std::lock_guard guard(mutex_);
                requests_.push_back({request.line(), request, connection.index()});
            }
            if (!requiredAuthorization_.empty() &&
                request.header("Proxy-Authorization") != requiredAuthorization_) {
                if (!connection.send("HTTP/1.1 407 Proxy Authentication Required\r\n"
                                     "Proxy-Authenticate: Basic realm=\"upstream\"\r\n"
                                     "Content-Length: 0\r\n\r\n")) {
                    return;
                }
                continue;
            }
            if (request.line().starts_with("CONNECT ")) return tunnel(connection);
            if (!origin.isValid()) {
                origin.setReceiveTimeout(5000);
                if (!origin.connect(origin_)) return;
            }
            std::string answer;
            if (!origin.writeString(originForm(request.head) + request.body) ||
                !readResponse(origin, answer) || !connection.send(answer)) {
                return;
            }
        }
    }

    void tunnel(LoopbackConnection& connection) {
        if (!connectAnswer_.empty()) {
            connection.send(connectAnswer_);
            return;
        }
        ConnectedSocket origin;
        if (!origin.connect(origin_)) return;
        if (!connection.send("HTTP/1.1 200 Connection established\r\n\r\n")) return;
        Socket& client = connection.socket();
        char block[4096];
        for (;;) {
            int ready = Socket::waitEitherReadable(client, origin, 200);
            if (ready < 0) return;
            if (ready & platform::kFirstReady) {
                int n = client.read(block, sizeof block);
                if (n <= 0 || !origin.writeAll(block, n)) return;
            }
            if (ready & platform::kSecondReady) {
                int n = origin.read(block, sizeof block);
                if (n <= 0 || !client.writeAll(block, n)) return;
            }
        }
    }

    // The head with "http://host" taken off the target and the proxy's own headers left
    // out.
    static std::string originForm(const std::string& head) {
        std::string out;
        std::size_t position = 0;
        bool first = true;
        for (std::size_t end; (end = head.find("\r\n", position)) != std::string::npos;
             position = end + 2) {
            std::string line = head.substr(position, end - position);
            if (first) {
                first = false;
                std::size_t target = line.find(' ') + 1;
                std::size_t scheme = line.find("://", target);
                std::size_t path =
                    scheme == std::string::npos ? scheme : line.find('/', scheme + 3);
                if (path != std::string::npos) line.erase(target, path - target);
            } else if (startsWithNoCase(line, "Proxy-Connection:") ||
                       startsWithNoCase(line, "Proxy-Authorization:")) {
                continue;
            }
            out += line + "\r\n";
        }
        return out;
    }

    // A response framed by Content-Length (the tests' origins frame every answer so).
    static bool readResponse(ConnectedSocket& origin, std::string& answer) {
        char block[4096];
        std::size_t headEnd;
        while ((headEnd = answer.find("\r\n\r\n")) == std::string::npos) {
            int n = origin.read(block, sizeof block);
            if (n <= 0) return false;
            answer.append(block, static_cast<std::size_t>(n));
        }
        std::size_t length = 0;
        std::size_t at = findNoCase(answer.substr(0, headEnd), "\r\nContent-Length:");
        if (at != std::string::npos) length = std::stoul(answer.substr(at + 17));
        while (answer.size() < headEnd + 4 + length) {
            int n = origin.read(block, sizeof block);
            if (n <= 0) return false;
            answer.append(block, static_cast<std::size_t>(n));
        }
        return true;
    }

    const Endpoint origin_;
    const std::string requiredAuthorization_;
    const std::string connectAnswer_;
    mutable std::mutex mutex_;  // guards requests_
    std::vector<UpstreamRequest> requests_;
    LoopbackServer server_;  // last: its threads use the members above
};

}  // namespace zelk::test
