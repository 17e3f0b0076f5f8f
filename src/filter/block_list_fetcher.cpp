#include "filter/block_list_fetcher.h"

#include <memory>

#include "http/http_message.h"
#include "http/message_body.h"
#include "http/url.h"
#include "runtime/buffered_stream.h"
#include "upstream/server_connection.h"

namespace zelk {

bool ServerBlockListFetcher::fetch(const std::string& address, std::string& body,
                                   std::string& reason) {
    Url url(address);
    if (url.scheme() == "https") {
        reason = "https subscriptions need TLS to servers, which this version lacks";
        return false;
    }
    if (url.scheme() != "http" || url.host().empty()) {
        reason = "not an http address";
        return false;
    }
    ServerConnection server(pool_, chooser_, traffic_, settings_);
    Endpoint target(url.host(), url.port() == 0 ? 80 : url.port());
    if (!server.connect(target, "", false)) {
        reason = "no connection to " + target.toString();
        return false;
    }

    HttpRequest request;
    request.setMethod("GET");
    request.setVersion(1, 1);
    request.set("Host", url.hostPort());
    request.set("Connection", "close");
    if (server.viaProxy()) {
        request.setUrl(url);
        if (!server.proxyAuthorization().empty()) {
            request.set("Proxy-Authorization", server.proxyAuthorization());
        }
    } else {
        Url pathForm = url;
        pathForm.toPathForm();
        request.setUrl(pathForm);
    }
    if (!request.writeHead(server) || !server.flush()) {
        reason = "the request could not be sent";
        server.release();
        return false;
    }

    BufferedStream reader(server);
    HttpResponse response;
    bool ok = false;
    if (response.readHead(reader) != HeadStatus::kOk) {
        reason = "no readable answer";
    } else if (response.status() != 200) {
        reason = "the server answered " + std::to_string(response.status());
    } else {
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
        } else if (decoded->error() != 0) {
            reason = "the answer was cut short (" + decoded->errorText(decoded->error()) + ")";
        } else {
            body = std::move(text);
            ok = true;
        }
    }
    server.setKeep(false);
    server.release();
    return ok;
}

}  // namespace zelk
