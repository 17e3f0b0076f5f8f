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
      tunnelPorts_(std::make_shared<const TunnelPorts>()),
      clientAccess_(std::make_shared<const IpAccessList>()),
      adminAccess_(std::make_shared<const IpAccessList>()),
      users_(std::make_shared<UserList>()) {}

std::shared_ptr<const AddressSettings> ProxySettings::addresses() const {
    LockGuard guard(lock_);
    return addresses_;
}

void ProxySettings::publishAddresses(AddressSettings settings) {
    auto snapshot = std::make_shared<const AddressSettings>(std::move(settings));
    LockGuard guard(lock_);
    addresses_ = std::move(snapshot);
    generation_.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<const TunnelPorts> ProxySettings::tunnelPorts() const {
    LockGuard guard(lock_);
    return tunnelPorts_;
}

void ProxySettings::publishTunnelPorts(TunnelPorts ports) {
    auto snapshot = std::make_shared<const TunnelPorts>(std::move(ports));
    LockGuard guard(lock_);
    tunnelPorts_ = std::move(snapshot);
    generation_.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<const InspectionSettings> ProxySettings::inspection() const {
    LockGuard guard(lock_);
    return inspection_;
}

void ProxySettings::publishInspection(std::shared_ptr<const InspectionSettings> inspection) {
    LockGuard guard(lock_);
    inspection_ = std::move(inspection);
}

std::string ProxySettings::reportDirectory() const {
    LockGuard guard(lock_);
    return reportDirectory_;
}

void ProxySettings::publishReportDirectory(std::string directory) {
    LockGuard guard(lock_);
    reportDirectory_ = std::move(directory);
}

std::shared_ptr<const IpAccessList> ProxySettings::clientAccess() const {
    LockGuard guard(lock_);
    return clientAccess_;
}

void ProxySettings::publishClientAccess(IpAccessList list) {
    auto snapshot = std::make_shared<const IpAccessList>(std::move(list));
    LockGuard guard(lock_);
    clientAccess_ = std::move(snapshot);
    generation_.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<const IpAccessList> ProxySettings::adminAccess() const {
    LockGuard guard(lock_);
    return adminAccess_;
}

void ProxySettings::publishAdminAccess(IpAccessList list) {
    auto snapshot = std::make_shared<const IpAccessList>(std::move(list));
    LockGuard guard(lock_);
    adminAccess_ = std::move(snapshot);
    generation_.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<UserList> ProxySettings::users() const {
    LockGuard guard(lock_);
    return users_;
}

void ProxySettings::publishUsers(std::shared_ptr<UserList> users) {
    if (!users) users = std::make_shared<UserList>();
    LockGuard guard(lock_);
    users_ = std::move(users);
    generation_.fetch_add(1, std::memory_order_release);
}

bool ProxySettings::refresh(Snapshots& held) const {
    if (held.generation == generation_.load(std::memory_order_acquire)) return false;
    LockGuard guard(lock_);
    held.generation = generation_.load(std::memory_order_relaxed);
    held.addresses = addresses_;
    held.tunnelPorts = tunnelPorts_;
    held.clientAccess = clientAccess_;
    held.adminAccess = adminAccess_;
    held.users = users_;
    return true;
}

}  // namespace zelk
