#include "filter/block_list_fetcher.h"

#include <atomic>
#include <cstdint>
#include <memory>

#include "http/message_body.h"
#include "net/socket.h"
#include "runtime/buffered_stream.h"
#include "runtime/counting_stream.h"
#include "upstream/server_connection.h"
#include "upstream/tunnel_opener.h"

namespace zelk {

namespace {

constexpr int kDefaultHttpsPort = 443;

HttpRequest listRequest(const Url& url, bool absoluteForm) {
    HttpRequest request;
    request.setMethod("GET");
    request.setVersion(1, 1);
    request.set("Host", url.hostPort());
    request.set("Connection", "close");
    if (absoluteForm) {
        request.setUrl(url);
    } else {
        Url pathForm = url;
        pathForm.toPathForm();
        request.setUrl(pathForm);
    }
    return request;
}

}  // namespace

bool ServerBlockListFetcher::fetch(const std::string& address, std::string& body,
                                   std::string& reason) {
    Url url(address);
    if ((url.scheme() != "http" && url.scheme() != "https") || url.host().empty()) {
        reason = "not an http or https address";
        return false;
    }
    return url.scheme() == "https" ? fetchSecure(url, body, reason) : fetchPlain(url, body, reason);
}

bool ServerBlockListFetcher::fetchPlain(const Url& url, std::string& body, std::string& reason) {
    ServerConnection server(pool_, chooser_, traffic_, settings_);
    Endpoint target(url.host(), url.port() == 0 ? 80 : url.port());
    if (!server.connect(target, "", false)) {
        reason = "no connection to " + target.toString();
        return false;
    }
    HttpRequest request = listRequest(url, server.viaProxy());
    if (server.viaProxy() && !server.proxyAuthorization().empty()) {
        request.set("Proxy-Authorization", server.proxyAuthorization());
    }
    bool ok = exchange(server, request, body, reason);
    server.setKeep(false);
    server.release();
    return ok;
}

bool ServerBlockListFetcher::fetchSecure(const Url& url, std::string& body, std::string& reason) {
    if (!tlsContext_) {
        std::string error;
        tlsContext_ = tls::ClientContext::create(trustFile_, error);
        if (!tlsContext_) {
            reason = "no TLS client: " + error;
            return false;
        }
    }
    Endpoint target(url.host(), url.port() == 0 ? kDefaultHttpsPort : url.port());
    ConnectedSocket socket;
    // Nothing stops a fetch from outside; the server time-out bounds each wait instead.
    const std::atomic<bool> stop{false};
    TunnelOpening opening = openTunnel(socket, target, chooser_, settings_, stop);
    if (opening.outcome != TunnelOpening::Outcome::kOpen) {
        reason = "no connection to " + target.toString();
        return false;
    }
    if (!opening.early.empty()) {
        // The server's first bytes arrived with the proxy's answer; a handshake cannot
        // take them back, so the tunnel is not used.
        socket.close();
        reason = "the upstream proxy's answer to the tunnel carried bytes of the server";
        return false;
    }
    int serverTimeout = settings_.serverTimeout.load();
    int timeoutMs = serverTimeout > 0 ? serverTimeout * 1000 : -1;
    socket.setReceiveTimeout(timeoutMs);
    socket.setSendTimeout(timeoutMs);

    CountingStream transport(socket);
    std::string error;
    std::unique_ptr<tls::TlsStream> secure =
        tls::TlsStream::connect(transport, *tlsContext_, url.host(), error);
    bool ok = false;
    if (!secure) {
        reason = "the secure connection to " + target.toString() + " failed: " + error;
    } else {
        ok = exchange(*secure, listRequest(url, false), body, reason);
        secure->close();
        secure.reset();
    }
    socket.close();
    traffic_.recordTransfer(url.host(), "", static_cast<double>(transport.download),
                            static_cast<double>(transport.upload));
    return ok;
}

bool ServerBlockListFetcher::exchange(Stream& connection, const HttpRequest& request,
                                      std::string& body, std::string& reason) {
    if (!request.writeHead(connection) || !connection.flush()) {
        reason = "the request could not be sent";
        return false;
    }
    BufferedStream reader(connection);
    HttpResponse response;
    if (response.readHead(reader) != HeadStatus::kOk) {
        reason = "no readable answer";
        return false;
    }
    if (response.status() != 200) {
        reason = "the server answered " + std::to_string(response.status());
        return false;
    }
    std::unique_ptr<Stream> decoded = responseBodyReader(response, request, reader);
    std::string text;
    char buffer[16384];
    int count = 0;
    while ((count = decoded->read(buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.size() > kMaxBody) break;
    }
    if (text.size() > kMaxBody) {
        reason = "the list is larger than " + std::to_string(kMaxBody) + " bytes";
        return false;
    }
    if (decoded->error() != 0) {
        reason = "the answer was cut short (" + decoded->errorText(decoded->error()) + ")";
        return false;
    }
    body = std::move(text);
    return true;
}

}  // namespace zelk
