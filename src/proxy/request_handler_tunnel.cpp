// CONNECT: the checks a tunnel request passes in state 0 and the tunnel itself (state 7).
// The handler's own thread connects to the target (directly or through an upstream proxy,
// upstream/tunnel_opener.h) and relays bytes both ways until a side closes, the tunnel
// idles for tunnel_timeout, or the handler is stopped; the connection ends with the tunnel.

#include <memory>
#include <string>

#include "net/tunnel.h"
#include "proxy/proxy_settings.h"
#include "proxy/request_handler.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "upstream/tunnel_opener.h"

namespace zelk {

void RequestHandler::admitTunnel() {
    // The tunnel's own answers (challenge, 403) are those of a proxied request.
    context_.adminRequest = false;
    context_.target = Endpoint::parse(context_.request.urlString());
    if (!snapshots_.tunnelPorts->allows(context_.target.port)) {
        log(LogLevel::Error, "Tunneling is disabled for port " + formatInt(context_.target.port));
        drainRequestBody();
        // The connection stays usable: the client may ask for another port.
        setState(sendErrorResponse(400) ? kReadingRequest : kDone);
        return;
    }
    if (leadsToProxy(context_.target, *snapshots_.addresses)) {
        // Each level of a tunnel to itself would hold a handler for good.
        log(LogLevel::Error, "Forwarding loop detected for " + context_.target.toString());
        drainRequestBody();
        setState(sendErrorResponse(400) ? kReadingRequest : kDone);
        return;
    }
    if (!checkClientAccess(false)) return;
    setState(kTunneling);
}

void RequestHandler::tunnel() {
    clientKeepAlive_ = false;
    // Off by default; the tunnel is then relayed blind.
    std::shared_ptr<const InspectionSettings> inspection = inspectionFor();
    // A kept TLS connection to the target spares the connect and the handshake.
    if (inspection && !stopRequested() && inspectOverKeptServer(inspection)) return;
    // Not pooled; through the upstream proxy that the mappings choose, or directly. Each
    // connect waits at most the server time-out, as every connect to a server does; once
    // open there are no time-outs, the relay's idle limit bounds the tunnel instead.
    auto owned = std::make_unique<ConnectedSocket>();
    ConnectedSocket& server = *owned;
    setTunnelSocket(&server);
    TunnelOpening opening;
    if (!stopRequested()) {
        opening = openTunnel(server, context_.target, services_->chooser, settings_, stop_);
    }
    if (opening.outcome != TunnelOpening::Outcome::kOpen) {
        setTunnelSocket(nullptr);
        // A proxy that refused the tunnel is a bad gateway; no way at all is a failure here.
        sendErrorResponse(opening.outcome == TunnelOpening::Outcome::kRefused ? 502 : 500);
        return setState(kDone);
    }
    const std::string target = context_.target.toString();
    if (logEnabled(LogLevel::Info)) {
        log(LogLevel::Info, "Tunnelling to " + target + ", user: " + context_.user);
    }
    TunnelResult result;
    if (sendConnectEstablished()) {
        // What the client sent right behind its CONNECT head is already in the reader.
        std::string early = clientReader_.takeReadAhead();
        // The relay reads a side only once it is readable; a further wait inside each read
        // of the client would cost a system call per block and nothing else.
        client_->setReceiveTimeout(-1);
        // What an upstream proxy sent behind its answer is the target's, and goes first.
        const std::string& fromProxy = opening.early;
        // A server that speaks first is not one that TLS goes to.
        if (inspection && fromProxy.empty() && startInspection(inspection, owned, early)) return;
        if (fromProxy.empty() ||
            client_->writeAll(fromProxy.data(), static_cast<int>(fromProxy.size()))) {
            result = relayTunnel(*client_, server, early,
                                 tunnelIdleLimitMs(settings_.tunnelTimeout.load()), stop_);
            result.download += fromProxy.size();
        }
    }
    setTunnelSocket(nullptr);
    server.close();
    services_->traffic.recordTransfer(context_.target.host, context_.user,
                                      static_cast<double>(result.download),
                                      static_cast<double>(result.upload));
    if (logEnabled(LogLevel::Debug)) {
        log(LogLevel::Debug, tunnelClosedMessage(target, context_.user, result));
    }
    setState(kDone);
}

}  // namespace zelk
