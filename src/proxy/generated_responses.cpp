// The responses the request handler makes itself: errors, redirects, login challenges,
// the answer to a CONNECT, built-in content and files of the HTTP root directory. All go
// through the connection's one response object and sendResponseHead, so that logging,
// keep-alive and flushing are alike for every one of them.

#include <cstdint>

#include "http/content_type.h"
#include "http/message_body.h"
#include "platform/files.h"
#include "proxy/proxy_settings.h"
#include "proxy/request_handler.h"
#include "runtime/file_stream.h"
#include "runtime/file_system.h"
#include "runtime/http_log.h"
#include "runtime/log.h"
#include "runtime/path.h"
#include "runtime/string_stream.h"
#include "runtime/text.h"

namespace zelk {

namespace {

constexpr const char* kRealm = "Basic realm=\"Proxy Authentication\"";

bool isRegularFile(const std::string& path) {
    return platform::pathStatus(path).kind == platform::PathKind::kFile;
}

}  // namespace

std::string localFilePath(const Url& url, const std::string& root) {
    std::string path = url.path();
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";
    if (path.find("..") != std::string::npos || path.find('\0') != std::string::npos) return {};
    std::string canonicalRoot = canonicalPath(root);
    if (canonicalRoot.empty()) return {};

    std::string candidate = joinPath(canonicalRoot, path);
    if (!isRegularFile(candidate) && path.back() == '/') candidate += "index.html";
    if (!isRegularFile(candidate)) return {};
    // A symbolic link inside the root may point anywhere; what is served is where it leads.
    std::string resolved = canonicalPath(candidate);
    if (resolved.empty() || !isInsideDirectory(resolved, canonicalRoot)) return {};
    return resolved;
}

void RequestHandler::setStatus(int code) {
    HttpResponse& response = context_.response;
    if (response.status() == code) return;
    response.setStatus(code);
    response.setReason(reasonPhrase(code));
}

bool RequestHandler::chunksToClient() {
    // A client below HTTP/1.1 cannot read chunks, whatever persistence it asked for: a
    // body without a length it knows ends with its connection.
    if (context_.clientBelowHttp11) clientKeepAlive_ = false;
    return clientKeepAlive_;
}

bool RequestHandler::sendResponseHead(bool bodyFollows) {
    HttpResponse& response = context_.response;
    if (clientKeepAlive_) response.set("Connection", "Keep-Alive");
    logHead("Sent response", response);
    headMark_ = clientWriter_.bytesWrittenOut();
    if (response.writeHead(clientWriter_) && (bodyFollows || clientWriter_.flush())) return true;
    noteHeadFailure();
    return false;
}

bool RequestHandler::flushResponse() {
    if (clientWriter_.flush()) return true;
    noteHeadFailure();
    return false;
}

void RequestHandler::noteHeadFailure() {
    if (clientWriter_.bytesWrittenOut() != headMark_) return;
    log(LogLevel::Error, "Error sending response headers to " + context_.client.toString());
}

bool RequestHandler::sendErrorResponse(int code, std::string_view headerName,
                                       std::string_view headerValue) {
    HttpResponse& response = context_.response;
    response.clear();
    response.setVersion(1, 1);
    setStatus(code);
    response.set("Content-Length", "0");
    if (!headerName.empty()) response.set(headerName, headerValue);
    return sendResponseHead();
}

bool RequestHandler::sendErrorPage(int code, std::string_view title, std::string_view explanation) {
    std::string page = "<html><head><title>" + formatInt(code) + " " + std::string(title) +
                       "</title></head><body><h1>" + std::string(title) + "</h1><p>" +
                       std::string(explanation) + "</p></body></html>\r\n";
    HttpResponse& response = context_.response;
    response.clear();
    response.setVersion(1, 1);
    setStatus(code);
    response.set("Content-Type", "text/html");
    response.set("Content-Length", formatLong(static_cast<std::int64_t>(page.size())));
    if (!sendResponseHead()) return false;
    // The answer to a HEAD request is the head alone, whatever it says of a body.
    if (context_.request.method() == "HEAD") return true;
    return clientWriter_.writeAll(page.data(), static_cast<int>(page.size())) &&
           clientWriter_.flush();
}

bool RequestHandler::sendRedirect(std::string_view location) {
    HttpResponse& response = context_.response;
    response.clear();
    response.setVersion(1, 1);
    setStatus(302);
    response.set("Location", location.empty() ? std::string_view("/") : location);
    response.set("Content-Length", "0");
    return sendResponseHead();
}

bool RequestHandler::sendContent(std::string_view body, std::string_view contentType) {
    HttpResponse& response = context_.response;
    response.clear();
    response.setVersion(1, 1);
    setStatus(200);
    response.set("Expires", "Fri, 15 Apr 1994 00:00:00 GMT");
    response.set("Content-Length", formatLong(static_cast<std::int64_t>(body.size())));
    if (!contentType.empty()) response.set("Content-Type", contentType);
    if (!sendResponseHead(true)) return false;
    bool written = clientWriter_.writeAll(body.data(), static_cast<int>(body.size()));
    return flushResponse() && written;
}

bool RequestHandler::sendConnectEstablished() {
    HttpResponse& response = context_.response;
    response.clear();
    response.setVersion(1, 0);
    setStatus(200);
    response.set("Proxy-Agent", kProxyAgent);
    return sendResponseHead();
}

bool RequestHandler::sendAuthChallenge() {
    HttpResponse& response = context_.response;
    response.clear();
    response.setVersion(1, 1);
    if (context_.adminRequest) {
        setStatus(401);
        response.set("WWW-Authenticate", kRealm);
    } else {
        setStatus(407);
        response.set("Proxy-Authenticate", kRealm);
    }
    response.set("Content-Length", "0");
    return sendResponseHead();
}

bool RequestHandler::serveFile() {
    drainRequestBody();
    std::string path;
    if (context_.adminRequest) {
        path = localFilePath(context_.url, snapshots_.addresses->httpRootDirectory);
    }
    FileStream file;
    if (path.empty() || !file.open(path, FileStream::kReadExisting)) return sendErrorResponse(404);

    HttpResponse& response = context_.response;
    response.clear();
    response.setVersion(1, 1);
    setStatus(200);
    const bool chunked = chunksToClient();
    if (chunked) response.set("Transfer-Encoding", "Chunked");
    ContentClass kind = contentClassOfPath(path);
    if (kind != ContentClass::kNone) response.set("Content-Type", mimeTypeOf(kind));
    if (!sendResponseHead(true)) return false;

    bool copied;
    if (chunked) {
        ChunkedWriter writer(clientWriter_);
        copied = copyStream(file, writer, INT64_MAX);
        copied = writer.flush() && copied;
    } else {
        copied = copyStream(file, clientWriter_, INT64_MAX);
    }
    return flushResponse() && copied;
}

}  // namespace zelk
