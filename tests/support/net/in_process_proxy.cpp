#include "support/net/in_process_proxy.h"

#include <memory>

#include "proxy/proxy_settings.h"
#include "proxy/request_handler.h"
#include "runtime/thread.h"

namespace zelk::test {

InProcessProxy::InProcessProxy(const std::string& httpRootDirectory) {
    if (!listener_.listen(Endpoint("127.0.0.1", 0))) return;
    endpoint_ = Endpoint("127.0.0.1", listener_.localEndpoint().port);
    AddressSettings addresses;
    addresses.listen = endpoint_;
    addresses.selfAddress = endpoint_.toString();
    addresses.httpRootDirectory = httpRootDirectory;
    proxySettings().publishAddresses(std::move(addresses));
    acceptor_ = std::thread([this] {
        while (!stopping_) {
            std::unique_ptr<ConnectedSocket> client = listener_.acceptConnection();
            if (!client) continue;
            startDetached(std::make_unique<RequestHandler>(std::move(client)));
        }
    });
}

InProcessProxy::~InProcessProxy() {
    stopping_ = true;
    listener_.close();
    if (acceptor_.joinable()) acceptor_.join();
    stopAllHandlers();
    waitForHandlers(5000);
}

}  // namespace zelk::test
