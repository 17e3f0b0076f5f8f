// Looking into CONNECT tunnels (HTTPS inspection, off unless configured). Once the
// CONNECT has been answered, a client that starts TLS gets a handshake with a certificate
// of the proxy's own authority for the name it asks; the handler then reads its requests
// from the decrypted stream and runs them through the ordinary states, so that the
// whitelist, the block cache and every filter see them as they see plain requests, with
// an https URL. The server side is the proxy's own TLS connection to the tunnel's target,
// whose certificate must pass the checks; a failed check is answered with a page of the
// proxy's and never passed over.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "net/tunnel.h"
#include "platform/socket.h"
#include "proxy/inspected_server_pool.h"
#include "proxy/proxy_settings.h"
#include "proxy/request_handler.h"
#include "runtime/log.h"
#include "runtime/stopwatch.h"
#include "runtime/text.h"
#include "tls/tls_stream.h"
#include "upstream/tunnel_opener.h"

namespace zelk {

namespace {

// What the client sent before its handshake was recognised, then the client itself.
class PrefixedStream final : public Stream {
public:
    PrefixedStream(std::string prefix, Stream& inner) : prefix_(std::move(prefix)), inner_(inner) {}
    int read(char* buffer, int count) override {
        if (offset_ < prefix_.size()) {
            int n = static_cast<int>(
                std::min<std::size_t>(prefix_.size() - offset_, static_cast<std::size_t>(count)));
            prefix_.copy(buffer, static_cast<std::size_t>(n), offset_);
            offset_ += static_cast<std::size_t>(n);
            return n;
        }
        return inner_.read(buffer, count);
    }
    int write(const char* data, int count) override { return inner_.write(data, count); }
    bool flush() override { return inner_.flush(); }
    int error() override { return inner_.error(); }
    std::string errorText(int code) override { return inner_.errorText(code); }

private:
    std::string prefix_;
    std::size_t offset_ = 0;
    Stream& inner_;
};

constexpr int kDefaultHttpsPort = 443;

int timeoutMillis(int seconds) { return seconds > 0 ? seconds * 1000 : -1; }

// The texts of the failure page come from the request and the TLS library.
std::string escapeForPage(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace

struct RequestHandler::Inspection {
    std::shared_ptr<const InspectionSettings> settings;
    Endpoint origin;
    std::unique_ptr<PrefixedStream> clientTransport;
    std::unique_ptr<tls::TlsStream> client;
    // The socket the CONNECT opened, until the first request needs a server; later ones
    // take a kept connection or open their own the way the CONNECT went.
    std::unique_ptr<ConnectedSocket> unusedSocket;
    std::unique_ptr<InspectedServer> server;
    // Whether the current server connection served a request before (kept or pooled).
    bool serverReused = false;
    // Whether no exchange with the server is under way: the last one ended with the
    // response passed on whole (or none began).
    bool settled = true;
    std::uint64_t download = 0;  // of the server connections before the current one
    std::uint64_t upload = 0;

    // Counts the current connection's bytes and hands it over.
    std::unique_ptr<InspectedServer> takeServer() {
        if (server) {
            download += std::exchange(server->transport->download, 0);
            upload += std::exchange(server->transport->upload, 0);
        }
        return std::move(server);
    }
};

void RequestHandler::InspectionDeleter::operator()(Inspection* inspection) const {
    delete inspection;
}

std::shared_ptr<const InspectionSettings> RequestHandler::inspectionFor() const {
    std::shared_ptr<const InspectionSettings> inspection = settings_.inspection();
    if (!inspection || !inspection->toClients || !inspection->toServers) return nullptr;
    if (inspection->bypassed) {
        Url url("https://" + context_.target.host + ":" + formatInt(context_.target.port) + "/");
        if (inspection->bypassed(url)) return nullptr;
    }
    return inspection;
}

bool RequestHandler::clientStartsTls(Socket& other, std::string& early) {
    // The client's first bytes decide; the other side (the server) speaking first ends the
    // wait.
    while (early.size() < 2) {
        int ready = Socket::waitEitherReadable(*client_, other,
                                               timeoutMillis(settings_.clientTimeout.load()));
        if (ready <= 0 || (ready & platform::kFirstReady) == 0 || stopRequested()) break;
        char buffer[2048];
        int n = client_->read(buffer, sizeof buffer);
        if (n <= 0) break;
        early.append(buffer, static_cast<std::size_t>(n));
    }
    return tls::startsTlsHandshake(early.data(), static_cast<int>(early.size()));
}

bool RequestHandler::startInspection(std::shared_ptr<const InspectionSettings> settings,
                                     std::unique_ptr<ConnectedSocket>& server, std::string& early) {
    if (!clientStartsTls(*server, early)) return false;
    int serverTimeout = timeoutMillis(settings_.serverTimeout.load());
    server->setReceiveTimeout(serverTimeout);
    server->setSendTimeout(serverTimeout);
    beginInspection(std::move(settings), std::move(server), nullptr, early);
    return true;
}

bool RequestHandler::inspectOverKeptServer(std::shared_ptr<const InspectionSettings> settings) {
    std::unique_ptr<InspectedServer> kept = settings->servers->take(context_.target);
    if (!kept) return false;
    log(LogLevel::Info, "Tunnelling to " + context_.target.toString() +
                            " over a kept TLS connection, user: " + context_.user);
    if (!sendConnectEstablished()) {
        settings->servers->put(context_.target, std::move(kept));
        setState(kDone);
        return true;
    }
    std::string early = clientReader_.takeReadAhead();
    client_->setReceiveTimeout(-1);
    // Nothing is waited for from the kept connection, which must stay quiet.
    if (clientStartsTls(*client_, early)) {
        beginInspection(std::move(settings), nullptr, std::move(kept), early);
        return true;
    }
    // Not TLS after all: the kept connection waits for another tunnel, and this one goes
    // where the CONNECT asked, as a tunnel does.
    settings->servers->put(context_.target, std::move(kept));
    auto owned = std::make_unique<ConnectedSocket>();
    setTunnelSocket(owned.get());
    TunnelOpening opening;
    if (!stopRequested()) {
        opening = openTunnel(*owned, context_.target, services_->chooser, settings_, stop_);
    }
    TunnelResult result;
    if (opening.outcome == TunnelOpening::Outcome::kOpen &&
        (opening.early.empty() ||
         client_->writeAll(opening.early.data(), static_cast<int>(opening.early.size())))) {
        result = relayTunnel(*client_, *owned, early,
                             tunnelIdleLimitMs(settings_.tunnelTimeout.load()), stop_);
        result.download += opening.early.size();
    } else {
        log(LogLevel::Error, "Cannot connect to " + context_.target.toString());
    }
    setTunnelSocket(nullptr);
    owned->close();
    services_->traffic.recordTransfer(context_.target.host, context_.user,
                                      static_cast<double>(result.download),
                                      static_cast<double>(result.upload));
    log(LogLevel::Debug, tunnelClosedMessage(context_.target.toString(), context_.user, result));
    setState(kDone);
    return true;
}

void RequestHandler::beginInspection(std::shared_ptr<const InspectionSettings> settings,
                                     std::unique_ptr<ConnectedSocket> unused,
                                     std::unique_ptr<InspectedServer> kept, std::string& early) {
    auto inspection = std::unique_ptr<Inspection, InspectionDeleter>(new Inspection);
    inspection->settings = std::move(settings);
    inspection->origin = context_.target;
    inspection->clientTransport = std::make_unique<PrefixedStream>(std::move(early), *client_);
    early.clear();
    int timeout = timeoutMillis(settings_.clientTimeout.load());
    client_->setReceiveTimeout(timeout);
    std::string error;
    inspection->client =
        tls::TlsStream::accept(*inspection->clientTransport, *inspection->settings->toClients,
                               context_.target.host, error);
    if (!inspection->client) {
        log(LogLevel::Error, "TLS handshake with the client for " + context_.target.toString() +
                                 " failed: " + error);
        // The kept connection has not been used and may serve another tunnel.
        if (kept) inspection->settings->servers->put(context_.target, std::move(kept));
        setTunnelSocket(nullptr);
        setState(kDone);
        return;
    }
    log(LogLevel::Info,
        "Inspecting the tunnel to " + context_.target.toString() + ", user: " + context_.user);
    inspection->unusedSocket = std::move(unused);
    if (kept) {
        setTunnelSocket(kept->socket.get());
        inspection->server = std::move(kept);
        inspection->serverReused = true;
    }
    clientSource_.switchTo(*inspection->client);
    clientSink_.switchTo(*inspection->client);
    inspection_ = std::move(inspection);
    clientKeepAlive_ = true;
    serverKeepAlive_ = true;
    // A kept connection is fit for a request as a pooled one is; a new one is kept only
    // once a response says so.
    server_.setKeep(inspection_->server != nullptr);
    if (inspection_->server) useInspectedServer();
    setState(kReadingRequest);
}

bool RequestHandler::completeInspectedRequest() {
    Inspection& inspection = *inspection_;
    // Every request of the tunnel goes to the server the CONNECT named, whatever its
    // request line says; one that names another is refused.
    if (!equalsNoCase(context_.url.host(), inspection.origin.host) ||
        (context_.url.port() != 0 && context_.url.port() != inspection.origin.port)) {
        log(LogLevel::Error, "Request for " + context_.url.host() + " in the tunnel to " +
                                 inspection.origin.toString());
        clientKeepAlive_ = false;
        sendErrorResponse(400);
        drainRequestBody();
        return false;
    }
    context_.url.setScheme("https");
    context_.url.setPort(inspection.origin.port == kDefaultHttpsPort ? 0 : inspection.origin.port);
    context_.referrer.parse(context_.request.get("Referer"));
    clientKeepAlive_ = context_.request.isKeepAlive();
    context_.target = inspection.origin;
    return true;
}

bool RequestHandler::connectInspected(bool reuse) {
    Inspection& inspection = *inspection_;
    if (reuse && inspection.server && server_.keep() && fitForAnotherRequest(*inspection.server)) {
        inspection.serverReused = true;
        return true;
    }
    // Not kept, or failed: of no use to anyone.
    setTunnelSocket(nullptr);
    inspection.takeServer().reset();
    if (inspection.unusedSocket) {
        auto fresh = std::make_unique<InspectedServer>();
        fresh->socket = std::move(inspection.unusedSocket);
        if (!connectServerTls(std::move(fresh))) return false;
    } else if (std::unique_ptr<InspectedServer> kept =
                   reuse ? inspection.settings->servers->take(inspection.origin) : nullptr) {
        log(LogLevel::Debug, "Reusing a kept TLS connection to " + inspection.origin.toString());
        setTunnelSocket(kept->socket.get());
        inspection.server = std::move(kept);
        inspection.serverReused = true;
        server_.setKeep(true);
    } else {
        // A new connection goes the way the CONNECT went.
        auto fresh = std::make_unique<InspectedServer>();
        fresh->socket = std::make_unique<ConnectedSocket>();
        setTunnelSocket(fresh->socket.get());
        TunnelOpening opening =
            openTunnel(*fresh->socket, inspection.origin, services_->chooser, settings_, stop_);
        if (opening.outcome != TunnelOpening::Outcome::kOpen || !opening.early.empty()) {
            setTunnelSocket(nullptr);
            log(LogLevel::Error, "Cannot connect to " + inspection.origin.toString());
            return false;
        }
        int serverTimeout = timeoutMillis(settings_.serverTimeout.load());
        fresh->socket->setReceiveTimeout(serverTimeout);
        fresh->socket->setSendTimeout(serverTimeout);
        if (!connectServerTls(std::move(fresh))) return false;
    }
    useInspectedServer();
    return true;
}

bool RequestHandler::connectServerTls(std::unique_ptr<InspectedServer> fresh) {
    Inspection& inspection = *inspection_;
    setTunnelSocket(fresh->socket.get());
    std::string error;
    fresh->transport = std::make_unique<CountingStream>(*fresh->socket);
    fresh->tls = tls::TlsStream::connect(*fresh->transport, *inspection.settings->toServers,
                                         inspection.origin.host, error);
    // What the failed handshake exchanged counts too.
    inspection.download += fresh->transport->download;
    inspection.upload += fresh->transport->upload;
    fresh->transport->download = 0;
    fresh->transport->upload = 0;
    if (!fresh->tls) {
        setTunnelSocket(nullptr);
        fresh.reset();
        log(LogLevel::Error, "TLS to " + inspection.origin.toString() + " refused: " + error);
        drainRequestBody();
        clientKeepAlive_ = false;
        sendErrorPage(502, "Secure connection failed",
                      escapeForPage("The secure connection to " + inspection.origin.toString() +
                                    " could not be made. " + error + "."));
        return false;
    }
    inspection.server = std::move(fresh);
    inspection.serverReused = false;
    server_.setKeep(false);
    return true;
}

void RequestHandler::useInspectedServer() {
    serverSink_.switchTo(*inspection_->server->tls);
    responseBody_.reset();
    serverReader_ = std::make_unique<BufferedStream>(serverSink_, kResponseBuffer);
}

void RequestHandler::relayUpgradedInspection() {
    Inspection& inspection = *inspection_;
    InspectedServer& server = *inspection.server;
    tls::TlsStream& client = *inspection.client;
    const std::string target = inspection.origin.toString();
    log(LogLevel::Info,
        "Relaying the upgraded connection to " + target + ", user: " + context_.user);
    // Whatever came behind the two heads belongs to the new protocol and goes first.
    std::string toServer = clientReader_.takeReadAhead();
    std::string toClient = serverReader_->takeReadAhead();
    TunnelResult result;
    bool open = server.tls->writeAll(toServer.data(), static_cast<int>(toServer.size())) &&
                client.writeAll(toClient.data(), static_cast<int>(toClient.size()));
    result.upload += toServer.size();
    result.download += toClient.size();
    const std::uint64_t idleLimit = tunnelIdleLimitMs(settings_.tunnelTimeout.load());
    Stopwatch total;
    Stopwatch idle;
    result.end = TunnelEnd::kClosed;
    // One block from a side with something to read to the other; false at the end.
    auto relay = [&](tls::TlsStream& from, tls::TlsStream& to, std::uint64_t& counter) {
        char block[16384];
        int got = from.readSome(block, sizeof block);
        if (got < 0) return true;  // a record without data
        if (got == 0 || !to.writeAll(block, got)) return false;
        counter += static_cast<std::uint64_t>(got);
        idle.restart();
        return true;
    };
    while (open) {
        if (stopRequested()) {
            result.end = TunnelEnd::kStopped;
            break;
        }
        std::uint64_t quiet = idle.elapsed();
        if (quiet >= idleLimit) {
            result.end = TunnelEnd::kIdle;
            break;
        }
        // What TLS took off a socket already is not seen by a wait on it.
        int ready = (client.hasBuffered() ? platform::kFirstReady : 0) |
                    (server.tls->hasBuffered() ? platform::kSecondReady : 0);
        if (ready == 0) {
            int wait =
                static_cast<int>(std::min<std::uint64_t>(idleLimit - quiet, kTunnelStopCheckMs));
            ready = Socket::waitEitherReadable(*client_, *server.socket, wait);
            if (ready < 0) break;
            if (ready == 0) continue;
        }
        if (ready & platform::kFirstReady) open = relay(client, *server.tls, result.upload);
        if (open && (ready & platform::kSecondReady)) {
            open = relay(*server.tls, client, result.download);
        }
    }
    result.milliseconds = total.elapsed();
    // Either side's end ends both; the connection carried another protocol and is not kept.
    server.tls->close();
    server_.setKeep(false);
    clientKeepAlive_ = false;
    log(LogLevel::Debug, tunnelClosedMessage(target, context_.user, result));
    setState(kDone);
}

bool RequestHandler::inspectedServerReused() const {
    return inspection_ && inspection_->server && inspection_->serverReused;
}

void RequestHandler::noteInspectedState(int state) {
    if (!inspection_) return;
    // From sending a request until its response has gone whole, the server connection is
    // in the middle of an exchange; only a return to reading requests ends that.
    if (state == kReadingRequest) {
        inspection_->settled = true;
    } else if (state >= kPumpingRequestBody && state <= kPumpingResponseBody) {
        inspection_->settled = false;
    }
}

void RequestHandler::endInspection() {
    if (!inspection_) return;
    clientWriter_.flush();
    if (inspection_->client) inspection_->client->close();
    // A connection whose last exchange ended cleanly, that its server keeps and that has
    // nothing unread on it waits for the next tunnel to the same server.
    const bool reusable = inspection_->settled && server_.keep() && !stopRequested() &&
                          inspection_->server && !serverReader_->hasReadAhead() &&
                          fitForAnotherRequest(*inspection_->server);
    // The body reader reads from the server reader, which reads from the TLS stream.
    responseBody_.reset();
    serverReader_ = std::make_unique<BufferedStream>(server_, kResponseBuffer);
    clientSource_.switchTo(*client_);
    clientSink_.switchTo(*client_);
    serverSink_.switchTo(server_);
    setTunnelSocket(nullptr);
    std::unique_ptr<InspectedServer> server = inspection_->takeServer();
    if (reusable) {
        log(LogLevel::Debug, "Keeping the TLS connection to " + inspection_->origin.toString());
        inspection_->settings->servers->put(inspection_->origin, std::move(server));
    }
    server.reset();
    services_->traffic.recordTransfer(inspection_->origin.host, context_.user,
                                      static_cast<double>(inspection_->download),
                                      static_cast<double>(inspection_->upload));
    inspection_.reset();
}

}  // namespace zelk
