// Looking into CONNECT tunnels (HTTPS inspection, off unless configured). Once the
// CONNECT has been answered, a client that starts TLS gets a handshake with a certificate
// of the proxy's own authority for the name it asks; the handler then reads its requests
// from the decrypted stream and runs them through the ordinary states, so that the
// whitelist, the block cache and every filter see them as they see plain requests, with
// an https URL. The server side is the proxy's own TLS connection to the tunnel's target,
// whose certificate must pass the checks; a failed check is answered with a page of the
// proxy's and never passed over.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/socket.h"
#include "proxy/proxy_settings.h"
#include "proxy/request_handler.h"
#include "runtime/log.h"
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

// The encrypted bytes between the proxy and the server, for the traffic accounting.
class CountingStream final : public Stream {
public:
    explicit CountingStream(Stream& inner) : inner_(inner) {}
    int read(char* buffer, int count) override {
        int n = inner_.read(buffer, count);
        if (n > 0) download += static_cast<std::uint64_t>(n);
        return n;
    }
    int write(const char* data, int count) override {
        int n = inner_.write(data, count);
        if (n > 0) upload += static_cast<std::uint64_t>(n);
        return n;
    }
    bool flush() override { return inner_.flush(); }
    int error() override { return inner_.error(); }
    std::string errorText(int code) override { return inner_.errorText(code); }

    std::uint64_t download = 0;
    std::uint64_t upload = 0;

private:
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
    // The socket the CONNECT opened serves the first request; later ones, when the server
    // does not keep its connection, open their own the same way.
    std::unique_ptr<ConnectedSocket> serverSocket;
    bool serverSocketUnused = true;
    std::unique_ptr<CountingStream> serverTransport;
    std::uint64_t download = 0;  // of the server connections before the current one
    std::uint64_t upload = 0;
    std::unique_ptr<tls::TlsStream> server;

    void dropServer() {
        server.reset();
        if (serverTransport) {
            download += serverTransport->download;
            upload += serverTransport->upload;
            serverTransport.reset();
        }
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

bool RequestHandler::startInspection(std::shared_ptr<const InspectionSettings> settings,
                                     std::unique_ptr<ConnectedSocket>& server, std::string& early) {
    // The client's first bytes decide; a server that speaks first ends the wait.
    while (early.size() < 2) {
        int ready = Socket::waitEitherReadable(*client_, *server,
                                               timeoutMillis(settings_.clientTimeout.load()));
        if (ready <= 0 || (ready & platform::kFirstReady) == 0 || stopRequested()) break;
        char buffer[2048];
        int n = client_->read(buffer, sizeof buffer);
        if (n <= 0) break;
        early.append(buffer, static_cast<std::size_t>(n));
    }
    if (!tls::startsTlsHandshake(early.data(), static_cast<int>(early.size()))) return false;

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
        setTunnelSocket(nullptr);
        setState(kDone);
        return true;
    }
    log(LogLevel::Info,
        "Inspecting the tunnel to " + context_.target.toString() + ", user: " + context_.user);
    int serverTimeout = timeoutMillis(settings_.serverTimeout.load());
    server->setReceiveTimeout(serverTimeout);
    server->setSendTimeout(serverTimeout);
    inspection->serverSocket = std::move(server);
    clientSource_.switchTo(*inspection->client);
    clientSink_.switchTo(*inspection->client);
    inspection_ = std::move(inspection);
    clientKeepAlive_ = true;
    serverKeepAlive_ = true;
    server_.setKeep(false);
    setState(kReadingRequest);
    return true;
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
    if (reuse && inspection.server && inspection.server->error() == 0 && server_.keep()) {
        return true;
    }
    inspection.dropServer();
    if (!inspection.serverSocketUnused) {
        // The server ended the last connection; a new one goes the way the CONNECT went.
        auto socket = std::make_unique<ConnectedSocket>();
        setTunnelSocket(socket.get());
        inspection.serverSocket->close();
        inspection.serverSocket = std::move(socket);
        TunnelOpening opening = openTunnel(*inspection.serverSocket, inspection.origin,
                                           services_->chooser, settings_, stop_);
        if (opening.outcome != TunnelOpening::Outcome::kOpen || !opening.early.empty()) {
            log(LogLevel::Error, "Cannot connect to " + inspection.origin.toString());
            return false;
        }
        int serverTimeout = timeoutMillis(settings_.serverTimeout.load());
        inspection.serverSocket->setReceiveTimeout(serverTimeout);
        inspection.serverSocket->setSendTimeout(serverTimeout);
    }
    inspection.serverSocketUnused = false;
    std::string error;
    inspection.serverTransport = std::make_unique<CountingStream>(*inspection.serverSocket);
    inspection.server =
        tls::TlsStream::connect(*inspection.serverTransport, *inspection.settings->toServers,
                                inspection.origin.host, error);
    if (!inspection.server) {
        log(LogLevel::Error, "TLS to " + inspection.origin.toString() + " refused: " + error);
        drainRequestBody();
        clientKeepAlive_ = false;
        sendErrorPage(502, "Secure connection failed",
                      escapeForPage("The secure connection to " + inspection.origin.toString() +
                                    " could not be made. " + error + "."));
        return false;
    }
    server_.setKeep(false);
    serverSink_.switchTo(*inspection.server);
    responseBody_.reset();
    serverReader_ = std::make_unique<BufferedStream>(serverSink_, kResponseBuffer);
    return true;
}

void RequestHandler::endInspection() {
    if (!inspection_) return;
    clientWriter_.flush();
    if (inspection_->client) inspection_->client->close();
    // The body reader reads from the server reader, which reads from the TLS stream.
    responseBody_.reset();
    serverReader_ = std::make_unique<BufferedStream>(server_, kResponseBuffer);
    clientSource_.switchTo(*client_);
    clientSink_.switchTo(*client_);
    serverSink_.switchTo(server_);
    setTunnelSocket(nullptr);
    inspection_->dropServer();
    services_->traffic.recordTransfer(inspection_->origin.host, context_.user,
                                      static_cast<double>(inspection_->download),
                                      static_cast<double>(inspection_->upload));
    inspection_.reset();
}

}  // namespace zelk
