#include "proxy/proxy_settings.h"

#include <utility>

namespace zelk {

ProxySettings& ProxySettings::instance() {
    // Never destroyed: detached handler threads may still read it during exit.
    static ProxySettings* settings = new ProxySettings;
    return *settings;
}

ProxySettings::ProxySettings()
    : addresses_(std::make_shared<const AddressSettings>()),
      tunnelPorts_(std::make_shared<const TunnelPorts>()) {}

std::shared_ptr<const AddressSettings> ProxySettings::addresses() const {
    LockGuard guard(lock_);
    return addresses_;
}

void ProxySettings::publishAddresses(AddressSettings settings) {
    auto snapshot = std::make_shared<const AddressSettings>(std::move(settings));
    LockGuard guard(lock_);
    addresses_ = std::move(snapshot);
}

std::shared_ptr<const TunnelPorts> ProxySettings::tunnelPorts() const {
    LockGuard guard(lock_);
    return tunnelPorts_;
}

void ProxySettings::publishTunnelPorts(TunnelPorts ports) {
    auto snapshot = std::make_shared<const TunnelPorts>(std::move(ports));
    LockGuard guard(lock_);
    tunnelPorts_ = std::move(snapshot);
}

std::string ProxySettings::reportDirectory() const {
    LockGuard guard(lock_);
    return reportDirectory_;
}

void ProxySettings::publishReportDirectory(std::string directory) {
    LockGuard guard(lock_);
    reportDirectory_ = std::move(directory);
}

}  // namespace zelk
