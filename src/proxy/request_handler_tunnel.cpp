// CONNECT: the checks a tunnel request passes in state 0 and the tunnel itself (state 7).
// The handler's own thread connects to the target and relays bytes both ways until a side
// closes, the tunnel idles for tunnel_timeout, or the handler is stopped; the connection
// ends with the tunnel.

#include <string>

#include "proxy/proxy_settings.h"
#include "proxy/request_handler.h"
#include "upstream/traffic_sink.h"
#include "net/tunnel.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace zelk {

void RequestHandler::admitTunnel() {
    // The tunnel's own answers (challenge, 403) are those of a proxied request.
    adminRequest_ = false;
    targetEndpoint_ = Endpoint::parse(request_.urlString());
    if (!proxySettings().tunnelPorts()->allows(targetEndpoint_.port)) {
        log(LogLevel::Error, "Tunneling is disabled for port " + formatInt(targetEndpoint_.port));
        drainRequestBody();
        // The connection stays usable: the client may ask for another port.
        setState(sendErrorResponse(400) ? kReadingRequest : kDone);
        return;
    }
    if (!checkAccess(false)) return;
    setState(kTunneling);
}

void RequestHandler::tunnel() {
    clientKeepAlive_ = false;
    // Not pooled and never through an upstream proxy. The connect waits at most the
    // server time-out, as every connect to a server does; afterwards there are no
    // time-outs, the relay's idle limit bounds the tunnel instead.
    ConnectedSocket server;
    setTunnelSocket(&server);
    int serverTimeout = proxySettings().serverTimeout.load();
    int connectTimeoutMs = serverTimeout > 0 ? serverTimeout * 1000 : -1;
    bool connected = !stopRequested() && server.connect(targetEndpoint_, connectTimeoutMs);
    if (!connected) {
        setTunnelSocket(nullptr);
        sendErrorResponse(500);
        return setState(kDone);
    }
    const std::string target = targetEndpoint_.toString();
    log(LogLevel::Info, "Tunnelling to " + target + ", user: " + userName_);
    TunnelResult result;
    if (sendConnectEstablished()) {
        // What the client sent right behind its CONNECT head is already in the reader.
        std::string early = clientReader_.takeReadAhead();
        // The relay reads a side only once it is readable; a further wait inside each read
        // of the client would cost a system call per block and nothing else.
        client_->setReceiveTimeout(-1);
        result = relayTunnel(*client_, server, early,
                             tunnelIdleLimitMs(proxySettings().tunnelTimeout.load()), stop_);
    }
    setTunnelSocket(nullptr);
    server.close();
    recordTransfer(targetEndpoint_.host, userName_, static_cast<double>(result.download),
                   static_cast<double>(result.upload));
    log(LogLevel::Debug, tunnelClosedMessage(target, userName_, result));
    setState(kDone);
}

}  // namespace zelk
