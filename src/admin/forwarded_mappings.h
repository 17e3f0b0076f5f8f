#pragma once
// ForwardedMappings: the proxy-mapping pages' view of the forwarding layer's ProxyManager.
// The pages address a mapping by its place in the list, the manager hands out copies, so
// every read takes the mapping at that index and writes it the way the manager would
// (passwords hidden); identifying by name instead would show the first of two mappings
// that a hand-edited file gave the same name. Every edit is the manager's own, which saves
// the proxy file at once; the watcher of the serving period notices that save as the
// manager's and does not take it for a user's edit.
//
// The lock is the manager's: lock() and unlock() enter and leave it through an Editing of
// the calling thread, so that a page holding it excludes the other pages, the handlers
// choosing proxies and a reload of the file. Many handler threads use one instance.

#include <string>
#include <string_view>

#include "admin/proxy_mappings.h"
#include "forwarding/proxy_manager.h"

namespace zelk {

class ForwardedMappings : public ProxyMappings {
public:
    // Borrows manager, which outlives this object.
    explicit ForwardedMappings(ProxyManager& manager) : manager_(manager) {}

    void lock() override;
    void unlock() override;

    int mappingCount() override;
    std::string mappingName(int index) override;
    std::string mappingForm(int index) override;
    std::string mappingSettings(int index) override;

    void createMapping(std::string_view requestedName) override;
    void cloneMapping(std::string_view name) override;
    bool removeMapping(std::string_view name) override;
    bool moveMapping(std::string_view name, int targetIndex) override;
    bool updateMapping(FormParameters& parameters) override;

private:
    ProxyManager& manager_;
};

}  // namespace zelk
