// Where the request handler meets components that do not exist yet. Each function here is
// the least that keeps forwarding whole, and each is replaced by its real component:
//   checkAccess        -> the access lists and the Basic login (access_control.h,
//                         authentication.h): until then every address is allowed;
//   filterRequestHead,
//   filterResponseHead -> the filter manager's HTTP action list: always empty, so no
//                         filter ever acts;
//   rawRequestChain,
//   rawResponseChain   -> the raw and external filter chains: bytes pass unchanged;
//   refuseTunnel       -> the CONNECT relay (tunnel.h): every CONNECT gets 400;
//   serveAdmin         -> the administration pages: only the two built-in objects and
//                         the files of the HTTP root directory are served.
// The whitelist and the block cache have no stand-in: the handler simply has no hit.

#include <memory>
#include <string>

#include "proxy/request_handler.h"
#include "runtime/filter_stream.h"

namespace zelk {

namespace {

// A transparent 1 by 1 GIF.
constexpr unsigned char kNullGif[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0xff, 0x00, 0xc0, 0xc0,
    0xc0, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x40, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
// An empty Flash movie: version 4, 550 by 400, 12 frames per second, one white frame.
constexpr unsigned char kNullSwf[] = {0x46, 0x57, 0x53, 0x04, 0x1e, 0x00, 0x00, 0x00, 0x78, 0x00,
                                      0x05, 0x5f, 0x00, 0x00, 0x0f, 0xa0, 0x00, 0x00, 0x0c, 0x01,
                                      0x00, 0x43, 0x02, 0xff, 0xff, 0xff, 0x40, 0x00, 0x00, 0x00};

template <std::size_t N>
std::string_view bytesOf(const unsigned char (&bytes)[N]) {
    return std::string_view(reinterpret_cast<const char*>(bytes), N);
}

}  // namespace

bool RequestHandler::checkAccess(bool administrative) {
    (void)administrative;
    return true;
}

FilterVerdict RequestHandler::filterRequestHead() { return {}; }

FilterVerdict RequestHandler::filterResponseHead() { return {}; }

std::unique_ptr<Stream> RequestHandler::rawRequestChain(Stream& body) {
    return std::make_unique<FilterStream>(body);
}

std::unique_ptr<Stream> RequestHandler::rawResponseChain(Stream& body) {
    return std::make_unique<FilterStream>(body);
}

void RequestHandler::refuseTunnel() {
    drainRequestBody();
    setState(sendErrorResponse(400) ? kReadingRequest : kDone);
}

void RequestHandler::serveAdmin() {
    std::string path = requestUrl_.path();
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path == "null.gif" || path == "null.swf") {
        drainRequestBody();
        bool sent = path == "null.gif"
                        ? sendContent(bytesOf(kNullGif), "image/gif")
                        : sendContent(bytesOf(kNullSwf), "application/x-shockwave-flash");
        return setState(sent ? kReadingRequest : kDone);
    }
    serveFile();
}

}  // namespace zelk
