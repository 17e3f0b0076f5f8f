#include "upstream/tunnel_opener.h"

#include <cstdint>
#include <vector>

#include "runtime/log.h"
#include "runtime/text.h"

namespace zelk {

namespace {

// A status line longer than this is cut for the log.
constexpr std::size_t kLoggedStatusLength = 200;

std::string printable(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, kLoggedStatusLength)) {
        auto byte = static_cast<unsigned char>(c);
        out += byte < 0x20 || byte == 0x7f ? '?' : c;
    }
    return out;
}

// Where the head ends (the position after its empty line), or npos.
std::size_t headEnd(const std::string& text) {
    for (std::size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', lf + 1)) {
        if (lf + 1 < text.size() && text[lf + 1] == '\n') return lf + 2;
        if (lf + 2 < text.size() && text[lf + 1] == '\r' && text[lf + 2] == '\n') return lf + 3;
    }
    return std::string::npos;
}

std::string connectRequest(const Endpoint& target, const std::string& authorization) {
    const std::string where = target.toString();
    std::string head = "CONNECT " + where + " HTTP/1.1\r\nHost: " + where + "\r\n";
    if (!authorization.empty()) head += "Proxy-Authorization: " + authorization + "\r\n";
    return head + "\r\n";
}

std::string errorSuffix(ConnectedSocket& socket) {
    int code = socket.error();
    return code == 0 ? std::string() : ": " + socket.errorText(code);
}

// Asks the connected proxy for a tunnel to target and waits for its answer.
TunnelOpening::Outcome askForTunnel(ConnectedSocket& socket, const Endpoint& proxy,
                                    const Endpoint& target, const std::string& authorization,
                                    int timeoutMs, std::string& early) {
    const std::string where = proxy.toString();
    const std::string request = connectRequest(target, authorization);
    socket.setSendTimeout(timeoutMs);
    socket.setReceiveTimeout(timeoutMs);
    if (!socket.writeAll(request.data(), static_cast<int>(request.size()))) {
        log(LogLevel::Error, "Error sending to " + where + errorSuffix(socket));
        return TunnelOpening::Outcome::kRefused;
    }
    std::string received;
    ProxyAnswer answer;
    char buffer[4096];
    while ((answer = readProxyAnswer(received)).state == ProxyAnswer::State::kIncomplete) {
        int n = socket.read(buffer, sizeof buffer);
        if (n <= 0) {
            log(LogLevel::Error, "No answer from upstream proxy " + where +
                                     " to the tunnel request for " + target.toString() +
                                     errorSuffix(socket));
            return TunnelOpening::Outcome::kRefused;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    if (answer.state != ProxyAnswer::State::kOpen) {
        log(LogLevel::Error, "Upstream proxy " + where + " refused the tunnel to " +
                                 target.toString() + ": " + answer.statusLine);
        return TunnelOpening::Outcome::kRefused;
    }
    socket.setSendTimeout(-1);
    socket.setReceiveTimeout(-1);
    early = std::move(answer.rest);
    return TunnelOpening::Outcome::kOpen;
}

}  // namespace

ProxyAnswer readProxyAnswer(const std::string& received) {
    ProxyAnswer answer;
    std::size_t end = headEnd(received);
    if (end == std::string::npos && received.size() <= kMaxProxyAnswerBytes) return answer;
    if (end == std::string::npos || end > kMaxProxyAnswerBytes) {
        answer.state = ProxyAnswer::State::kRefused;
        answer.statusLine = "an answer head longer than " +
                            formatLong(static_cast<std::int64_t>(kMaxProxyAnswerBytes)) + " bytes";
        return answer;
    }
    std::string_view line(received.data(), received.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    answer.statusLine = printable(line);
    answer.state = ProxyAnswer::State::kRefused;
    // "HTTP/" version, one blank, three digits, then a blank or the end.
    if (!startsWithNoCase(line, "HTTP/")) return answer;
    std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos || line.size() < blank + 4) return answer;
    std::string_view code = line.substr(blank + 1, 3);
    bool digits = isDigit(code[0]) && isDigit(code[1]) && isDigit(code[2]);
    bool ended = line.size() == blank + 4 || line[blank + 4] == ' ';
    if (digits && ended && code[0] == '2') {
        answer.state = ProxyAnswer::State::kOpen;
        answer.rest = received.substr(end);
    }
    return answer;
}

TunnelOpening openTunnel(ConnectedSocket& socket, const Endpoint& target, ProxyChooser& chooser,
                         const UpstreamSettings& settings, const std::atomic<bool>& stop) {
    TunnelOpening opening;
    std::vector<Endpoint> proxies;
    bool direct = true;
    if (settings.forwarding.load()) chooser.chooseProxies(target, proxies, direct);
    const int seconds = settings.serverTimeout.load();
    const int timeoutMs = seconds > 0 ? seconds * 1000 : -1;

    for (const Endpoint& proxy : proxies) {
        if (stop) {
            opening.outcome = TunnelOpening::Outcome::kStopped;
            return opening;
        }
        if (!socket.connect(proxy, timeoutMs)) {
            log(LogLevel::Error, "Error connecting to " + proxy.toString() + errorSuffix(socket));
            chooser.adjustRank(proxy, -1);
            continue;
        }
        chooser.adjustRank(proxy, +1);
        log(LogLevel::Debug,
            "Tunnel to " + target.toString() + " goes through upstream proxy " + proxy.toString());
        opening.outcome =
            askForTunnel(socket, proxy, target, chooser.proxyAuthorization(target, proxy),
                         timeoutMs, opening.early);
        if (opening.outcome == TunnelOpening::Outcome::kOpen) {
            opening.proxy = proxy;
        } else {
            // A stop closes the socket, which the wait for the answer takes for a refusal.
            if (stop) opening.outcome = TunnelOpening::Outcome::kStopped;
            socket.close();
        }
        return opening;
    }
    if (!proxies.empty() && !direct) {
        opening.outcome = TunnelOpening::Outcome::kUnreachable;
        return opening;
    }
    if (stop) {
        opening.outcome = TunnelOpening::Outcome::kStopped;
        return opening;
    }
    opening.outcome = socket.connect(target, timeoutMs) ? TunnelOpening::Outcome::kOpen
                                                        : TunnelOpening::Outcome::kUnreachable;
    return opening;
}

}  // namespace zelk
