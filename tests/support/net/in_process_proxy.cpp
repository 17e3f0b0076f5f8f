#include "support/net/in_process_proxy.h"

#include <memory>

#include "proxy/proxy_settings.h"
#include "proxy/request_handler.h"
#include "proxy/request_services.h"
#include "runtime/thread.h"
#include "upstream/connection_pool.h"
#include "upstream/proxy_chooser.h"
#include "upstream/traffic_sink.h"

namespace zelk::test {

struct InProcessProxy::Services {
    Services(RequestFilters* filters, AdminSite* site)
        : bundle{.settings = proxySettings(),
                 .pool = pool,
                 .chooser = chooser,
                 .traffic = traffic,
                 .filters = filters ? *filters : passThrough,
                 .admin = site ? *site : defaultSite} {}

    // Before the pool: the connections it holds report to it when they are closed.
    DiscardingTrafficSink traffic;
    ConnectionPool pool;
    DirectOnlyChooser chooser;
    PassThroughFilters passThrough;
    DefaultAdminSite defaultSite;
    RequestServices bundle;
};

InProcessProxy::InProcessProxy(const std::string& httpRootDirectory, RequestFilters* filters,
                               AdminSite* site)
    : services_(std::make_shared<Services>(filters, site)) {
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
            startDetached(std::make_unique<RequestHandler>(
                std::move(client),
                std::shared_ptr<const RequestServices>(services_, &services_->bundle)));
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
