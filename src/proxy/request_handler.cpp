#include "proxy/request_handler.h"

#include <utility>

#include "http/content_type.h"
#include "http/message_body.h"
#include "net/ip_address.h"
#include "platform/socket.h"
#include "proxy/protocol_upgrade.h"
#include "proxy/proxy_settings.h"
#include "runtime/http_log.h"
#include "runtime/log.h"
#include "runtime/stopwatch.h"
#include "runtime/string_stream.h"
#include "runtime/text.h"

namespace zelk {

namespace {

// Copies a body "without limit": no real body reaches this many bytes.
constexpr std::int64_t kWholeStream = INT64_MAX;
// What a refused client may still send is read and dropped for this long at most, and up
// to this many bytes, before its connection closes.
constexpr int kLingerMs = 2000;
constexpr std::int64_t kLingerBytes = 1 << 20;

int timeoutMillis(int seconds) { return seconds > 0 ? seconds * 1000 : -1; }

bool isLocalAddress(IpAddress address, const AddressSettings& addresses) {
    for (const IpAddress& local : addresses.localAddresses) {
        if (local == address) return true;
    }
    return false;
}

// An address at which this machine reaches itself: the wildcard (a connect to it goes to
// the machine), the whole loopback range, or one of its own.
bool isOwnAddress(IpAddress address, const AddressSettings& addresses) {
    IpAddress plain = address.unmapped();
    return plain.isAny() || plain.isLoopback() || isLocalAddress(address, addresses) ||
           isLocalAddress(plain, addresses);
}

// A body whose rest is at least this long moves between the sockets without the proxy
// reading it (where the system can): below, the copy through the buffers costs as little.
constexpr std::int64_t kRelayedBodyRest = 64 * 1024;

}  // namespace

bool isAdminRequest(const Url& url, const AddressSettings& addresses, LocalHostMemo* memo) {
    if (url.host().empty() || url.host() == addresses.pseudoDomain) return true;
    // A URL without a port means port 80, which may well be where the proxy listens.
    int port = url.port() != 0 ? url.port() : 80;
    if (port != addresses.listen.port) return false;
    const std::string& host = url.host();
    if (host == "127.0.0.1" || host == "[::1]" || host == "localhost" ||
        host == addresses.listen.host) {
        return true;
    }
    // A literal names its machine without a lookup: any loopback form, the wildcard of
    // either family or an IPv4 address mapped into IPv6 all lead back here.
    IpAddress literal;
    if (IpAddress::parseLiteral(host, literal)) return isOwnAddress(literal, addresses);
    if (memo != nullptr && !memo->host.empty() && memo->host == host) return memo->local;
    IpAddress address;
    bool local = IpAddress::resolve(host, address) && isLocalAddress(address, addresses);
    if (memo != nullptr) *memo = LocalHostMemo{host, local};
    return local;
}

bool leadsToProxy(const Endpoint& target, const AddressSettings& addresses) {
    if (target.port != addresses.listen.port) return false;
    IpAddress address;
    return IpAddress::resolve(target.host, address) && isOwnAddress(address, addresses);
}

RequestHandler::RequestHandler(std::unique_ptr<ConnectedSocket> client,
                               std::shared_ptr<const RequestServices> services)
    : HandlerThread("Request handler"),
      services_(std::move(services)),
      settings_(services_->settings),
      client_(std::move(client)),
      server_(services_->pool, services_->chooser, services_->traffic, services_->settings),
      clientSource_(*client_, *this),
      clientReader_(clientSource_),
      clientSink_(*client_),
      clientWriter_(clientSink_, kResponseBuffer),
      serverSink_(server_),
      serverReader_(std::make_unique<BufferedStream>(serverSink_, kResponseBuffer)),
      serverWriter_(serverSink_) {
    int timeout = timeoutMillis(settings_.clientTimeout.load());
    client_->setReceiveTimeout(timeout);
    client_->setSendTimeout(timeout);
}

// The streams may point into an inspected tunnel, which goes first.
RequestHandler::~RequestHandler() {
    endInspection();
    platform::closeRelayPipe(bodyPipe_);
}

const char* RequestHandler::stateName(int state) {
    switch (state) {
        case kReadingRequest:
            return "Reading request headers";
        case kFilteringRequest:
            return "Filtering request headers";
        case kProcessingRequest:
            return "Processing request";
        case kPumpingRequestBody:
            return "Pumping request body";
        case kReadingResponse:
            return "Reading response headers";
        case kFilteringResponse:
            return "Filtering response headers";
        case kPumpingResponseBody:
            return "Pumping response body";
        case kTunneling:
            return "Tunneling";
        case kDone:
            return "Done";
        default:
            return "Unknown state";
    }
}

void RequestHandler::setState(int state) {
    state_ = state;
    stateName_ = stateName(state);
    if (inspection_) noteInspectedState(state);
}

void RequestHandler::stop() {
    HandlerThread::stop();
    server_.interrupt();
    client_->close();
    LockGuard guard(tunnelLock_);
    if (tunnelSocket_ != nullptr) tunnelSocket_->close();
}

void RequestHandler::setTunnelSocket(ConnectedSocket* socket) {
    LockGuard guard(tunnelLock_);
    tunnelSocket_ = socket;
}

void RequestHandler::onException(const std::string& text) {
    std::string message = "Exception in " + name_ + " (" + stateName_ + ")";
    if (!text.empty()) message += ": " + text;
    log(LogLevel::Error, message);
}

void RequestHandler::run() {
    setState(kReadingRequest);
    context_.client = client_->peer();
    if (logEnabled(LogLevel::Info)) {
        log(LogLevel::Info, "Connect from " + context_.client.toString());
    }
    if (stopRequested()) return;
    while (!stopRequested()) {
        step();
        if (state_ == kDone) break;
    }
}

void RequestHandler::step() {
    switch (state_) {
        case kReadingRequest:
            return readRequest();
        case kFilteringRequest:
            return filterRequest();
        case kProcessingRequest:
            return processRequest();
        case kPumpingRequestBody:
            return pumpRequestBody();
        case kReadingResponse:
            return readResponse();
        case kFilteringResponse:
            return filterResponse();
        case kPumpingResponseBody:
            return pumpResponseBody();
        case kTunneling:
            return tunnel();
        default:
            setState(kDone);
    }
}

namespace {

// Basic credentials are a password in Base64: the header log keeps only their scheme.
std::string withoutCredentials(std::string head) {
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t end = head.find('\n', start);
        if (end == std::string::npos) end = head.size();
        std::string_view line(head.data() + start, end - start);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string name = trim(line.substr(0, colon));
            if (equalsNoCase(name, "Authorization") || equalsNoCase(name, "Proxy-Authorization")) {
                std::size_t value = line.find_first_not_of(' ', colon + 1);
                std::size_t blank = value == std::string_view::npos ? value : line.find(' ', value);
                std::size_t cut = blank == std::string_view::npos ? colon + 1 : blank;
                std::size_t lineEnd = line.ends_with('\r') ? line.size() - 1 : line.size();
                if (cut < lineEnd) {
                    head.replace(start + cut, lineEnd - cut, " (hidden)");
                    end = head.find('\n', start);
                    if (end == std::string::npos) end = head.size();
                }
            }
        }
        start = end + 1;
    }
    return head;
}

}  // namespace

void RequestHandler::logHead(std::string_view title, const HttpHeaders& head) {
    HttpLog& httpLog = HttpLog::instance();
    if (!httpLog.isOpen()) return;
    StringStream rendered;
    if (head.writeHead(rendered)) httpLog.write(title, withoutCredentials(rendered.text()));
}

// ---- state 0

void RequestHandler::readRequest() {
    context_.beginRequest(settings_.filtering.load());
    if (settings_.refresh(snapshots_)) localHost_ = LocalHostMemo();
    if (!clientKeepAlive_) return setState(kDone);
    // The time-out bounds the whole head, the wait for it on a kept connection included.
    int timeout = settings_.clientTimeout.load();
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(timeout > 0 ? timeout : 24 * 3600);
    // Between two requests with nothing read ahead, the handler holds a slot for nothing.
    clientSource_.beginHead(deadline, requestsRead_ > 0 && !clientReader_.hasReadAhead());
    HeadStatus head = context_.request.readHead(clientReader_);
    if (!clientSource_.endHead()) return setState(kDone);
    // The switch as it stands when the request has come: a kept connection may have waited
    // for it while filtering was switched off or on.
    context_.filteringOn = settings_.filtering.load();
    ++requestsRead_;
    if (head != HeadStatus::kOk) return refuseRequestHead(head);
    // A password in the target goes before anything logs or passes the request on.
    context_.request.removeUserInfo();
    const HttpRequest& request = context_.request;
    context_.clientBelowHttp11 =
        request.majorVersion() < 1 || (request.majorVersion() == 1 && request.minorVersion() < 1);
    logHead("Received request", request);
    if (logEnabled(LogLevel::Info)) log(LogLevel::Info, "Request: " + request.startLine());

    if (!completeRequest()) return setState(kDone);
    if (!checkRequestFraming()) return;

    if (request.method() == "CONNECT") return admitTunnel();

    context_.adminRequest = isAdminRequest(context_.url, *snapshots_.addresses, &localHost_);
    // A request made while filtering is off, or for a whitelisted URL, reaches no filter
    // at all. One for the proxy's own site relies on the checks made for its pages.
    if (!context_.filteringOn || services_->filters.isWhitelisted(context_.url)) {
        context_.filteringOn = false;
        if (!context_.adminRequest && !checkClientAccess(false)) return;
        return setState(kProcessingRequest);
    }
    if (!checkClientAccess(false)) return;
    setState(kFilteringRequest);
}

void RequestHandler::ClientSource::beginHead(std::chrono::steady_clock::time_point deadline,
                                             bool idle) {
    deadline_ = deadline;
    idle_ = idle;
    if (idle_) handler_.enterIdle();
}

bool RequestHandler::ClientSource::endHead() {
    deadline_.reset();
    if (!idle_) return true;
    idle_ = false;
    return handler_.leaveIdle();
}

int RequestHandler::ClientSource::read(char* buffer, int count) {
    if (!deadline_) return inner_->read(buffer, count);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    *deadline_ - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
        socket_.setError(platform::kSocketTimedOut);
        return 0;
    }
    int timeout = socket_.receiveTimeout();
    if (timeout < 0 || left < timeout) socket_.setReceiveTimeout(static_cast<int>(left));
    int n = inner_->read(buffer, count);
    socket_.setReceiveTimeout(timeout);
    if (n > 0 && idle_) {
        idle_ = false;
        // Claimed by the listener meanwhile: the connection is being closed, and the
        // bytes go with it.
        if (!handler_.leaveIdle()) return 0;
    }
    return n;
}

void RequestHandler::refuseRequestHead(HeadStatus status) {
    int code;
    std::string reason;
    switch (status) {
        case HeadStatus::kInvalid:
            code = 400;
            reason = "Invalid request head from ";
            break;
        case HeadStatus::kMalformed:
            code = 431;
            reason = "Request head too large from ";
            break;
        case HeadStatus::kStartLineTooLong:
            code = 414;
            reason = "Request line too long from ";
            break;
        default:
            // The client closed, went silent or failed: nobody to answer.
            return setState(kDone);
    }
    log(LogLevel::Error, reason + context_.client.toString());
    // What follows the head cannot be told apart from a further request.
    clientKeepAlive_ = false;
    context_.requestBodyDone = true;
    if (sendErrorResponse(code)) closeAfterLastAnswer();
    setState(kDone);
}

void RequestHandler::closeAfterLastAnswer() {
    // The end of the data tells the client the answer is whole, so that it stops and
    // closes; until then what it still sends is read and dropped, within bounds.
    client_->finishSending();
    client_->setReceiveTimeout(kLingerMs);
    Stopwatch lingering;
    char block[4096];
    std::int64_t dropped = 0;
    while (dropped < kLingerBytes && lingering.elapsed() < kLingerMs) {
        int n = clientReader_.read(block, sizeof block);
        if (n <= 0) break;
        dropped += n;
    }
    client_->close();
}

void RequestHandler::answerServerFault(int status, std::string_view title,
                                       std::string_view explanation) {
    server_.setKeep(false);
    server_.close();
    setState(sendErrorPage(status, title, explanation) ? kReadingRequest : kDone);
}

bool RequestHandler::completeRequest() {
    HttpRequest& request = context_.request;
    // A CONNECT target is an authority, host ':' port, which a URL parse would read as a
    // scheme ("localhost") and a path; it is neither, and no http URL either.
    bool tunnelRequest = request.method() == "CONNECT";
    context_.url = tunnelRequest ? Url("//" + request.urlString()) : request.url();
    if (context_.url.host().empty()) {
        std::string host = request.get("Host");
        if (host.find("://") == std::string::npos) host = "http://" + host;
        Url base(host, true);
        if (base.host().empty()) {
            log(LogLevel::Error, "Empty host name");
            // The connection ends after this answer, so it must not promise to stay open.
            clientKeepAlive_ = false;
            sendErrorResponse(400);
            drainRequestBody();
            return false;
        }
        context_.url.resolve(base);
    }
    if (inspection_) return completeInspectedRequest();
    if (context_.url.scheme().empty() && !tunnelRequest) context_.url.setScheme("http");
    if (context_.url.scheme() != "http" && !tunnelRequest) {
        log(LogLevel::Error, "Only HTTP requests are supported");
        return false;
    }
    context_.referrer.parse(request.firstValue("Referer"));
    clientKeepAlive_ = request.isKeepAlive();
    context_.target =
        Endpoint(context_.url.host(), context_.url.port() != 0 ? context_.url.port() : 80);
    return true;
}

bool RequestHandler::checkRequestFraming() {
    HttpRequest& request = context_.request;
    // The proxy and the server must agree where the body ends, or the rest of it would be
    // read as a further request by one of them. readHead has refused every framing but
    // one length or one chunked coding; a chunked body is what the proxy reads and
    // forwards, so a Content-Length beside it goes.
    if (request.has("Transfer-Encoding")) request.remove("Content-Length");
    return true;
}

// ---- state 1

void RequestHandler::filterRequest() {
    if (context_.adminRequest) return serveAdmin();
    RequestFilters& filters = services_->filters;
    if (context_.request.method() == "GET") {
        FilterVerdict cached = filters.cachedDecision(context_);
        if (cached.decided()) return applyVerdict(cached, kProcessingRequest);
    }
    applyVerdict(filters.filterRequestHead(context_, context_.request), kProcessingRequest);
}

// ---- state 2

void RequestHandler::processRequest() {
    if (context_.adminRequest) return serveAdmin();
    if (leadsToProxy(context_.target, *snapshots_.addresses)) {
        // The request would come back here, and again, a handler per round, until the
        // handlers ran out. A Via header would stop it too, but would tell every server
        // that a proxy is in the way.
        log(LogLevel::Error, "Forwarding loop detected for " + context_.target.toString());
        drainRequestBody();
        return setState(sendErrorResponse(403) ? kReadingRequest : kDone);
    }
    setState(connectToServer() ? kPumpingRequestBody : kDone);
}

bool RequestHandler::connectToServer(bool reuse) {
    if (inspection_) return connectInspected(reuse);
    // Bytes that came after the server's last answer belong to no request of ours: a
    // connection that sent them cannot carry another.
    if (serverReader_->readAhead() > 0) server_.setKeep(false);
    // The body reader reads from the reader's buffer, so it goes first.
    responseBody_.reset();
    if (!server_.connect(context_.target, context_.user, reuse)) return false;
    // Bytes read ahead on an earlier connection belong to no response of this one.
    if (!server_.keptCurrent()) serverReader_->discard();
    return true;
}

// ---- state 3

void RequestHandler::pumpRequestBody() {
    std::unique_ptr<Stream> body = requestBodyReader(context_.request, clientReader_);
    if (!sendRequest()) {
        // The connection layer has reconnected once inside each attempt already; a server
        // that refuses the head this often is not going to take it.
        if (++context_.requestHeadAttempts >= kMaxRequestHeadAttempts) setState(kDone);
        return;
    }
    context_.requestBodyDone = true;
    std::unique_ptr<Stream> filtered;
    if (context_.filteringOn) filtered = services_->filters.filterRequestBody(context_, *body);
    Stream& source = filtered ? *filtered : *body;
    bool copied;
    {
        std::unique_ptr<Stream> writer = bodyWriter(context_.request, serverWriter_);
        copied = copyStream(source, *writer, kWholeStream);
        // A body cut off (the client went, or its framing broke) must not end as a whole
        // one: the server would take a part for the upload.
        if (!copied) abandonBody(*writer);
        copied = writer->flush() && copied;
    }
    copied = serverWriter_.flush() && copied;
    if (!copied) {
        // The server still waits for the rest of the body, so the connection can carry
        // nothing else: kept or pooled, the next request on it would become that rest.
        server_.setKeep(false);
        server_.close();
        clientKeepAlive_ = false;
    }
    setState(copied ? kReadingResponse : kDone);
}

bool RequestHandler::sendRequest() {
    HttpRequest& request = context_.request;
    request.setVersion(1, 1);
    const std::string upgrade = upgradeToForward(request, inspection_ != nullptr);
    removeConnectionOptions(request);
    request.remove("Proxy-Connection");
    request.remove("Proxy-Authorization");
    request.remove("Connection");
    request.remove("Keep-Alive");
    if (!upgrade.empty()) offerUpgrade(request, upgrade);
    if (compressionRetry_) {
        request.set("Accept-Encoding", "gzip, deflate");
    } else {
        request.remove("Accept-Encoding");
    }
    if (!request.firstValue("Content-Length").empty() && request.method() == "GET") {
        request.remove("Content-Length");
        request.set("Transfer-Encoding", "Chunked");
    }
    if (request.firstValue("Host").empty() && !context_.url.host().empty()) {
        request.set("Host", context_.url.host());
    }
    if (server_.viaProxy()) {
        request.set("Proxy-Connection", "Keep-Alive");
        // An upstream proxy needs the absolute form, also when the client sent the path.
        request.setUrl(context_.url);
        if (!server_.proxyAuthorization().empty()) {
            request.set("Proxy-Authorization", server_.proxyAuthorization());
        }
    } else if (!context_.url.host().empty() && !request.firstValue("Host").empty()) {
        Url pathForm = context_.url;
        pathForm.toPathForm();
        request.setUrl(std::move(pathForm));
    }
    if (request.has("X-Forwarded-For-Changed")) {
        request.remove("X-Forwarded-For-Changed");
    } else if (settings_.anonymize.load()) {
        request.remove("X-Forwarded-For");
    } else if (context_.client.host != "127.0.0.1" && !context_.forwardedForAdded) {
        // Once per request: a head sent again must not name the client twice.
        request.add("X-Forwarded-For", context_.client.host);
        context_.forwardedForAdded = true;
    }
    logHead("Sent request", request);
    bool sent = request.writeHead(serverWriter_) && serverWriter_.flush();
    // The upstream proxy's credentials are for its eyes only, not for what reads the
    // request after this.
    request.remove("Proxy-Authorization");
    if (sent) return true;
    log(LogLevel::Error, "Error sending request headers to " + context_.target.toString());
    return false;
}

// ---- state 4

void RequestHandler::readResponse() {
    // The body reader of an earlier response knows where that body ended, not this one.
    responseBody_.reset();
    do {
        HeadStatus head = context_.response.readHead(*serverReader_);
        if (head == HeadStatus::kInvalid || head == HeadStatus::kMalformed ||
            head == HeadStatus::kStartLineTooLong) {
            log(LogLevel::Error, "Invalid response head from " + context_.target.toString());
            return answerServerFault(502, "Bad Gateway",
                                     "The server sent an answer that the proxy does not pass on.");
        }
        if (head != HeadStatus::kOk) return serverGaveNoAnswer();
        if (logEnabled(LogLevel::Info)) {
            log(LogLevel::Info, "Response: " + context_.response.startLine());
        }
        logHead("Received response", context_.response);
    } while (context_.response.status() == 100);
    // After a switch the connection speaks another protocol, whatever the filters do next.
    serverKeepAlive_ = context_.response.isKeepAlive() && context_.response.status() != 101;
    server_.setKeep(serverKeepAlive_);
    setState(kFilteringResponse);
}

void RequestHandler::serverGaveNoAnswer() {
    const std::string target = context_.target.toString();
    if (server_.readTimedOut()) {
        log(LogLevel::Error, "No answer from " + target + " in time");
        return answerServerFault(504, "Gateway Timeout", "The server did not answer in time.");
    }
    const std::string& method = context_.request.method();
    if ((server_.reused() || inspectedServerReused()) && !context_.resentOnNewConnection &&
        !requestHasBody() && (method == "GET" || method == "HEAD")) {
        // A server may close a connection it kept just as the next request reaches it;
        // a request that may be sent twice goes out once more.
        context_.resentOnNewConnection = true;
        log(LogLevel::Info, "Connection to " + target + " closed before an answer, sending again");
        server_.setKeep(false);
        server_.close();
        if (connectToServer(false) && sendRequest()) return setState(kReadingResponse);
    } else {
        log(LogLevel::Error, "No answer from " + target);
    }
    answerServerFault(502, "Bad Gateway", "The server closed the connection without an answer.");
}

bool RequestHandler::requestHasBody() const {
    return context_.request.has("Transfer-Encoding") || context_.request.contentLength(0) > 0;
}

// ---- state 5

void RequestHandler::filterResponse() {
    if (!context_.filteringOn) return setState(kPumpingResponseBody);
    RequestFilters& filters = services_->filters;
    HttpResponse& response = context_.response;
    int status = response.status();
    if (status == 301 || status == 302) {
        // The HTTP filters do not see redirects; the block cache does, so that a server
        // cannot lead a client to what a filter blocked.
        Url location(response.get("Location"));
        return applyVerdict(filters.checkRedirectTarget(context_, location), kPumpingResponseBody);
    }
    if (response.valueStartsWith("Content-Type", "multipart/x-mixed-replace")) {
        context_.filteringOn = false;
        return setState(kPumpingResponseBody);
    }
    applyVerdict(filters.filterResponseHead(context_, response), kPumpingResponseBody);
}

// ---- state 6

void RequestHandler::pumpResponseBody() {
    int status = context_.response.status();
    if (status == 101) return switchProtocols();
    if (!compressionRetry_ && status >= 500 && status <= 599) {
        compressionRetry_ = true;
        if (retryWithCompression()) return;
    }
    Stream& body = responseBody();
    if (!context_.filteringOn || status != 200) {
        return setState(sendResponse(body, true) ? kReadingRequest : kDone);
    }
    RequestFilters& filters = services_->filters;
    // The raw filters start before anything is sent: what they decide may replace the
    // whole answer.
    FilteredBody filtered = filters.filterResponseBody(context_, body);
    if (filtered.verdict.decided()) return applyVerdict(filtered.verdict, kReadingRequest);
    std::unique_ptr<Stream> page;
    if (isHtmlResponse(context_.url, context_.response)) {
        page = filters.rewriteHtml(context_, *filtered.stream);
    }
    if (!page) {
        return setState(sendResponse(*filtered.stream, filtered.unchanged) ? kReadingRequest
                                                                           : kDone);
    }
    bool sent = sendResponse(*page, false);
    page.reset();
    if (sent) leaveUnreadBody();
    setState(sent ? kReadingRequest : kDone);
}

void RequestHandler::leaveUnreadBody() {
    // A rewritten page may end before the server's body does (a stage blocked in mid-page).
    // A short rest is read away so that the connection can serve the next request; a longer
    // one is not worth the wait, and the connection goes instead.
    constexpr int kRestLimit = 5 * 1024;
    char block[1024];
    Stream& body = responseBody();
    for (int rest = 0; rest <= kRestLimit;) {
        int n = body.read(block, sizeof block);
        if (n <= 0) {
            if (body.error() != 0) server_.setKeep(false);
            return;
        }
        rest += n;
    }
    server_.setKeep(false);
    server_.close();
}

bool RequestHandler::retryWithCompression() {
    // The request body has been sent and is gone; a request that had one cannot be sent
    // again whole, so its 5xx goes to the client instead.
    if (requestHasBody()) return false;
    drainResponseBody();
    server_.close();
    if (connectToServer() && sendRequest()) {
        setState(kReadingResponse);
    } else {
        setState(kDone);
    }
    return true;
}

bool RequestHandler::sendResponse(Stream& body, bool filtersLeftItAlone) {
    HttpResponse& response = context_.response;
    // A server of HTTP/0.9 sends no status line; the client gets one it can read.
    if (response.majorVersion() < 1) response.setVersion(1, 0);
    ClientFraming framing = chooseClientFraming(response, context_.request, filtersLeftItAlone,
                                                !context_.clientBelowHttp11);
    // A body delimited by the close ends the connection, whatever the client asked for.
    if (framing == ClientFraming::kToClose) clientKeepAlive_ = false;
    prepareClientResponseHead(response, framing, clientKeepAlive_);
    std::unique_ptr<Stream> writer = bodyWriter(response, context_.request, clientWriter_);
    // The head goes out with the body's first bytes when they are here already (a head
    // and a small body usually come in one read); a body still to come must not hold the
    // head back, a client may want to see it long before.
    const bool bodyHere = serverReader_->readAhead() > 0 || !response.hasBody(context_.request);
    if (!sendResponseHead(bodyHere)) return false;
    LengthReader* relayable = relayableBody(framing, filtersLeftItAlone);
    bool copied = relayable ? relayResponseBody(body, *writer, *relayable)
                            : copyStream(body, *writer, kWholeStream);
    if (!copied) {
        // The body broke off (the server closed before its end, its framing failed, or the
        // client went). The bytes that came still go out, but never the end of the body:
        // the last chunk would tell the client it had the whole of it. Closing the
        // connection first makes the writer's end go nowhere, and shows the client a
        // transfer cut short.
        if (body.error() != 0) {
            log(LogLevel::Error, "Error reading response body from " + context_.target.toString() +
                                     ": " + body.errorText(body.error()));
        }
        writer->flush();
        flushResponse();
        clientKeepAlive_ = false;
        server_.setKeep(false);
        client_->close();
        return false;
    }
    bool sent = writer->flush();
    writer.reset();
    return flushResponse() && sent;
}

LengthReader* RequestHandler::relayableBody(ClientFraming framing, bool filtersLeftItAlone) {
    if (framing != ClientFraming::kLength || !filtersLeftItAlone) return nullptr;
    // Inside an inspected tunnel both sides are TLS streams: their bytes are not the
    // body's, and only the streams can read and write them.
    if (inspection_) return nullptr;
    // Without a decoder the body's reader is its framing reader itself.
    auto* reader = dynamic_cast<LengthReader*>(responseBody_.get());
    if (reader == nullptr || reader->remaining() == kUntilClose ||
        reader->remaining() - serverReader_->readAhead() < kRelayedBodyRest) {
        return nullptr;
    }
    if (!bodyPipeTried_) {
        bodyPipeTried_ = true;
        (void)platform::openRelayPipe(bodyPipe_);
    }
    return bodyPipe_.readEnd != platform::kInvalidHandle ? reader : nullptr;
}

bool RequestHandler::relayResponseBody(Stream& body, Stream& writer, LengthReader& framing) {
    // What the reader holds already goes the ordinary way, and with the head, first.
    int ahead =
        static_cast<int>(std::min<std::int64_t>(serverReader_->readAhead(), framing.remaining()));
    if (ahead > 0 && !copyStream(body, writer, ahead)) return false;
    if (!writer.flush() || !flushResponse()) return false;
    while (framing.remaining() > 0) {
        long moved = server_.relayTo(
            *client_, bodyPipe_,
            static_cast<long>(std::min<std::int64_t>(framing.remaining(), INT32_MAX)));
        framing.passedOver(moved);
        if (client_->error() != 0) return false;
        if (moved == 0) {
            framing.endedEarly();
            return false;
        }
    }
    return true;
}

void RequestHandler::applyVerdict(const FilterVerdict& verdict, int nextState) {
    // From state 5 on, the server's body is still unread behind the response head.
    const bool responsePending = state_ == kFilteringResponse || state_ == kPumpingResponseBody;
    switch (verdict.verdict) {
        case Verdict::Continue:
            return setState(nextState);
        case Verdict::Disconnect:
            // Nothing is sent. A server connection with a body left on it can serve no
            // other request.
            if (responsePending) server_.close();
            clientKeepAlive_ = false;
            return setState(kDone);
        case Verdict::Redirect:
        case Verdict::Answer:
            break;
    }
    // The unread body goes first. The answer replaces the response head, which is what
    // says where the server's body ends; and a body left behind would be read as the next
    // request (the client's) or as the next answer (the server's, on a kept connection).
    if (responsePending) {
        drainResponseBody();
    } else {
        drainRequestBody();
    }
    bool sent = verdict.verdict == Verdict::Redirect ? sendRedirect(verdict.redirectTo)
                                                     : sendErrorResponse(verdict.status);
    setState(sent ? kReadingRequest : kDone);
}

void RequestHandler::drainRequestBody() {
    if (context_.requestBodyDone) return;
    context_.requestBodyDone = true;
    std::unique_ptr<Stream> body = requestBodyReader(context_.request, clientReader_);
    drainStream(*body);
}

Stream& RequestHandler::responseBody() {
    if (!responseBody_) {
        responseBody_ = responseBodyReader(context_.response, context_.request, *serverReader_);
    }
    return *responseBody_;
}

void RequestHandler::drainResponseBody() {
    if (!drainStream(responseBody())) server_.setKeep(false);
}

}  // namespace zelk
