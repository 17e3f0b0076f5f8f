// Who may use the proxy: the address check against the client and administrator lists,
// and the proxy login with Basic credentials, a bound address or a recent login. Runs on
// the handler's thread for each request (state 0) and again, administratively, for the
// administration pages; the lists and users are the snapshots the configuration had
// published when the request was read.

#include <memory>
#include <optional>
#include <string>

#include "access/access_control.h"
#include "access/authentication.h"
#include "proxy/proxy_settings.h"
#include "proxy/request_handler.h"
#include "runtime/log.h"

namespace zelk {

bool RequestHandler::checkClientAccess(bool administrative) {
    const std::string& address = context_.client.host;
    AccessOutcome outcome = zelk::checkAccess(*snapshots_.clientAccess, *snapshots_.adminAccess,
                                              address, administrative);
    if (outcome != AccessOutcome::kAllowed) {
        log(LogLevel::Error, accessDeniedMessage(outcome, address));
        // Unread body bytes at the close would reset the connection under the answer.
        drainRequestBody();
        // The connection ends here, so the answer must not promise to keep it.
        clientKeepAlive_ = false;
        sendErrorResponse(403);
        setState(kDone);
        return false;
    }
    if (authenticateUser(administrative)) return true;
    drainRequestBody();
    setState(sendAuthChallenge() ? kReadingRequest : kDone);
    return false;
}

bool RequestHandler::authenticateUser(bool administrative) {
    const std::shared_ptr<UserList>& users = snapshots_.users;
    std::string_view header = credentialsHeader(administrative);
    // An administration page asked for its login with a 401, which a browser answers with
    // "Authorization", not "Proxy-Authorization"; read only the latter, the first check of
    // such a request would refuse the answer to its own challenge for ever.
    if (!administrative && context_.adminRequest && !context_.request.has(header)) {
        header = credentialsHeader(true);
    }
    std::optional<Credentials> credentials;
    if (context_.request.has(header))
        credentials = parseBasicCredentials(context_.request.get(header));
    AuthenticationResult result =
        zelk::authenticate(*users, settings_.loginCache(), credentials, context_.client.host,
                           administrative, &settings_.loginThrottle());
    if (!result.userName.empty()) context_.user = result.userName;
    return result.authenticated;
}

}  // namespace zelk
