#include "proxy/request_handler.h"

#include <utility>

#include "http/message_body.h"
#include "net/ip_address.h"
#include "proxy/proxy_settings.h"
#include "runtime/http_log.h"
#include "runtime/log.h"
#include "runtime/string_stream.h"
#include "runtime/text.h"

namespace zelk {

namespace {

// Copies a body "without limit": no real body reaches this many bytes.
constexpr std::int64_t kWholeStream = INT64_MAX;

int timeoutMillis(int seconds) { return seconds > 0 ? seconds * 1000 : -1; }

}  // namespace

bool isAdminRequest(const Url& url) {
    std::shared_ptr<const AddressSettings> addresses = proxySettings().addresses();
    if (url.host().empty() || url.host() == addresses->pseudoDomain) return true;
    // A URL without a port means port 80, which may well be where the proxy listens.
    int port = url.port() != 0 ? url.port() : 80;
    if (port != addresses->listen.port) return false;
    const std::string& host = url.host();
    if (host == "127.0.0.1" || host == "[::1]" || host == "localhost" ||
        host == addresses->listen.host) {
        return true;
    }
    IpAddress address;
    if (!IpAddress::resolve(host, address)) return false;
    for (const IpAddress& local : addresses->localAddresses) {
        if (local == address) return true;
    }
    return false;
}

RequestHandler::RequestHandler(std::unique_ptr<ConnectedSocket> client, ConnectionPool& pool)
    : HandlerThread("Request handler"),
      client_(std::move(client)),
      server_(pool, proxySettings()),
      clientReader_(*client_),
      clientWriter_(*client_),
      serverReader_(std::make_unique<BufferedStream>(server_)),
      serverWriter_(server_) {
    int timeout = timeoutMillis(proxySettings().clientTimeout.load());
    client_->setReceiveTimeout(timeout);
    client_->setSendTimeout(timeout);
}

RequestHandler::~RequestHandler() = default;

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
    clientEndpoint_ = client_->peer();
    log(LogLevel::Info, "Connect from " + clientEndpoint_.toString());
    clientKeepAlive_ = true;
    serverKeepAlive_ = true;
    compressionRetry_ = false;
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
    filteringOn_ = proxySettings().filtering.load();
    if (!clientKeepAlive_) return setState(kDone);
    if (request_.readHead(clientReader_) != HeadStatus::kOk) return setState(kDone);
    requestBodyDone_ = false;
    forwardedForAdded_ = false;
    requestHeadAttempts_ = 0;
    clientBelowHttp11_ = request_.majorVersion() < 1 ||
                         (request_.majorVersion() == 1 && request_.minorVersion() < 1);
    logHead("Received request", request_);
    log(LogLevel::Info, "Request: " + request_.startLine());

    if (!completeRequest()) return setState(kDone);
    if (!checkRequestFraming()) return;

    if (request_.method() == "CONNECT") return admitTunnel();

    adminRequest_ = isAdminRequest(requestUrl_);
    // No whitelist yet: only the filtering switch sends a request past the filters.
    if (!proxySettings().filtering.load()) {
        filteringOn_ = false;
        if (!adminRequest_ && !checkAccess(false)) return;
        return setState(kProcessingRequest);
    }
    if (!checkAccess(false)) return;
    setState(kFilteringRequest);
}

bool RequestHandler::completeRequest() {
    // A CONNECT target is an authority, host ':' port, which a URL parse would read as a
    // scheme ("localhost") and a path; it is neither, and no http URL either.
    bool tunnelRequest = request_.method() == "CONNECT";
    requestUrl_ = tunnelRequest ? Url("//" + request_.urlString()) : request_.url();
    if (requestUrl_.host().empty()) {
        std::string host = request_.get("Host");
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
        requestUrl_.resolve(base);
    }
    if (requestUrl_.scheme().empty() && !tunnelRequest) requestUrl_.setScheme("http");
    if (requestUrl_.scheme() != "http" && !tunnelRequest) {
        log(LogLevel::Error, "Only HTTP requests are supported");
        return false;
    }
    referrerUrl_.parse(request_.get("Referer"));
    clientKeepAlive_ = request_.isKeepAlive();
    targetEndpoint_ =
        Endpoint(requestUrl_.host(), requestUrl_.port() != 0 ? requestUrl_.port() : 80);
    return true;
}

bool RequestHandler::checkRequestFraming() {
    // The proxy and the server must agree where the body ends, or the rest of it would be
    // read as a further request by one of them. A chunked body is what the proxy reads and
    // forwards, so a Content-Length beside it goes; a length that cannot be read, or a
    // transfer coding other than chunked, leaves the end unknown: 400, and the connection
    // ends because its next byte is unknown too.
    bool refuse = false;
    if (!request_.get("Transfer-Encoding").empty()) {
        if (request_.valueStartsWith("Transfer-Encoding", "Chunked")) {
            request_.remove("Content-Length");
        } else {
            refuse = true;
        }
    } else if (request_.declaredLength().state == LengthState::kInvalid) {
        refuse = true;
    }
    if (!refuse) return true;
    log(LogLevel::Error, "Invalid request body length from " + clientEndpoint_.toString());
    clientKeepAlive_ = false;
    requestBodyDone_ = true;
    sendErrorResponse(400);
    setState(kDone);
    return false;
}

// ---- state 1

void RequestHandler::filterRequest() {
    if (adminRequest_) return serveAdmin();
    FilterVerdict verdict = filterRequestHead();
    switch (verdict.code) {
        case 0:
            return setState(kProcessingRequest);
        case 1:
            return setState(kDone);
        case 2:
            drainRequestBody();
            return setState(sendRedirect(verdict.redirectTo) ? kReadingRequest : kDone);
        default:
            drainRequestBody();
            sendErrorResponse(verdict.code);
            return setState(kReadingRequest);
    }
}

// ---- state 2

void RequestHandler::processRequest() {
    if (adminRequest_) return serveAdmin();
    setState(connectToServer() ? kPumpingRequestBody : kDone);
}

bool RequestHandler::connectToServer() {
    if (!server_.connect(targetEndpoint_, userName_)) return false;
    // Bytes read ahead on an earlier connection belong to no response of this one.
    serverReader_ = std::make_unique<BufferedStream>(server_);
    return true;
}

// ---- state 3

void RequestHandler::pumpRequestBody() {
    std::unique_ptr<Stream> body = requestBodyReader(request_, clientReader_);
    if (!sendRequest()) {
        // The connection layer has reconnected once inside each attempt already; a server
        // that refuses the head this often is not going to take it.
        if (++requestHeadAttempts_ >= kMaxRequestHeadAttempts) setState(kDone);
        return;
    }
    requestBodyDone_ = true;
    std::unique_ptr<Stream> chain = rawRequestChain(*body);
    bool copied;
    {
        std::unique_ptr<Stream> writer = bodyWriter(request_, serverWriter_);
        copied = copyStream(*chain, *writer, kWholeStream);
        copied = writer->flush() && copied;
    }
    copied = serverWriter_.flush() && copied;
    setState(copied ? kReadingResponse : kDone);
}

bool RequestHandler::sendRequest() {
    request_.setVersion(1, 1);
    request_.remove("Proxy-Connection");
    request_.remove("Proxy-Authorization");
    request_.remove("Connection");
    request_.remove("Keep-Alive");
    if (compressionRetry_) {
        request_.set("Accept-Encoding", "gzip, deflate");
    } else {
        request_.remove("Accept-Encoding");
    }
    if (!request_.get("Content-Length").empty() && request_.method() == "GET") {
        request_.remove("Content-Length");
        request_.set("Transfer-Encoding", "Chunked");
    }
    if (request_.get("Host").empty() && !requestUrl_.host().empty()) {
        request_.set("Host", requestUrl_.host());
    }
    if (server_.viaProxy()) {
        request_.set("Proxy-Connection", "Keep-Alive");
    } else if (!requestUrl_.host().empty() && !request_.get("Host").empty()) {
        Url pathForm = requestUrl_;
        pathForm.toPathForm();
        request_.setUrl(pathForm);
    }
    if (request_.has("X-Forwarded-For-Changed")) {
        request_.remove("X-Forwarded-For-Changed");
    } else if (proxySettings().anonymize.load()) {
        request_.remove("X-Forwarded-For");
    } else if (clientEndpoint_.host != "127.0.0.1" && !forwardedForAdded_) {
        // Once per request: a head sent again must not name the client twice.
        request_.add("X-Forwarded-For", clientEndpoint_.host);
        forwardedForAdded_ = true;
    }
    logHead("Sent request", request_);
    if (request_.writeHead(serverWriter_) && serverWriter_.flush()) return true;
    log(LogLevel::Error, "Error sending request headers to " + targetEndpoint_.toString());
    return false;
}

// ---- state 4

void RequestHandler::readResponse() {
    do {
        if (response_.readHead(*serverReader_) != HeadStatus::kOk) return setState(kDone);
        log(LogLevel::Info, "Response: " + response_.startLine());
        logHead("Received response", response_);
    } while (response_.status() == 100);
    serverKeepAlive_ = response_.isKeepAlive();
    server_.setKeep(serverKeepAlive_);
    setState(kFilteringResponse);
}

// ---- state 5

void RequestHandler::filterResponse() {
    int status = response_.status();
    // Redirects are checked against the block cache, which does not exist yet; the HTTP
    // filters do not see them.
    if (status == 301 || status == 302 || !filteringOn_) return setState(kPumpingResponseBody);
    if (response_.valueStartsWith("Content-Type", "multipart/x-mixed-replace")) {
        filteringOn_ = false;
        return setState(kPumpingResponseBody);
    }
    FilterVerdict verdict = filterResponseHead();
    switch (verdict.code) {
        case 0:
            return setState(kPumpingResponseBody);
        case 1:
            server_.close();
            clientKeepAlive_ = false;
            return setState(kDone);
        case 2:
            drainResponseBody();
            return setState(sendRedirect(verdict.redirectTo) ? kReadingRequest : kDone);
        default:
            sendErrorResponse(verdict.code);
            drainResponseBody();
            return setState(kReadingRequest);
    }
}

// ---- state 6

void RequestHandler::pumpResponseBody() {
    int status = response_.status();
    if (!compressionRetry_ && status >= 500 && status <= 599) {
        compressionRetry_ = true;
        if (retryWithCompression()) return;
    }
    std::unique_ptr<Stream> body = responseBodyReader(response_, request_, *serverReader_);
    if (filteringOn_ && status == 200) {
        std::unique_ptr<Stream> chain = rawResponseChain(*body);
        if (clientBelowHttp11_) clientKeepAlive_ = false;
        // No HTML stages exist yet, so an HTML page takes the plain way too.
        return setState(sendResponse(*chain) ? kReadingRequest : kDone);
    }
    setState(sendResponse(*body) ? kReadingRequest : kDone);
}

bool RequestHandler::retryWithCompression() {
    // The request body has been sent and is gone; a request that had one cannot be sent
    // again whole, so its 5xx goes to the client instead.
    bool hadBody =
        request_.valueStartsWith("Transfer-Encoding", "Chunked") || request_.contentLength(0) > 0;
    if (hadBody) return false;
    drainResponseBody();
    server_.close();
    if (connectToServer() && sendRequest()) {
        setState(kReadingResponse);
    } else {
        setState(kDone);
    }
    return true;
}

bool RequestHandler::sendResponse(Stream& body) {
    // A server of HTTP/0.9 sends no status line; the client gets one it can read.
    if (response_.majorVersion() < 1) response_.setVersion(1, 0);
    prepareClientResponseHead(response_, request_, clientKeepAlive_);
    std::unique_ptr<Stream> writer = bodyWriter(response_, request_, clientWriter_);
    if (!sendResponseHead()) return false;
    if (!copyStream(body, *writer, kWholeStream)) {
        // The body broke off (the server closed before its end, its framing failed, or the
        // client went). The bytes that came still go out, but never the end of the body:
        // the last chunk would tell the client it had the whole of it. Closing the
        // connection first makes the writer's end go nowhere, and shows the client a
        // transfer cut short.
        if (body.error() != 0) {
            log(LogLevel::Error, "Error reading response body from " + targetEndpoint_.toString() +
                                     ": " + body.errorText(body.error()));
        }
        writer->flush();
        clientWriter_.flush();
        clientKeepAlive_ = false;
        server_.setKeep(false);
        client_->close();
        return false;
    }
    bool sent = writer->flush();
    writer.reset();
    return clientWriter_.flush() && sent;
}

void RequestHandler::drainRequestBody() {
    if (requestBodyDone_) return;
    requestBodyDone_ = true;
    std::unique_ptr<Stream> body = requestBodyReader(request_, clientReader_);
    drainStream(*body);
}

void RequestHandler::drainResponseBody() {
    std::unique_ptr<Stream> body = responseBodyReader(response_, request_, *serverReader_);
    drainStream(*body);
}

}  // namespace zelk
