#include "admin/forwarded_mappings.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/string_stream.h"

namespace zelk {

namespace {

// The Editings that this thread holds, innermost last, each with the manager it locks.
// lock() and unlock() come in nested pairs (std::lock_guard), so the one to leave is the
// innermost of that manager.
thread_local std::vector<std::pair<const ProxyManager*, std::unique_ptr<ProxyManager::Editing>>>
    heldEditings;

std::optional<ProxyMapping> mappingAt(const ProxyManager& manager, int index) {
    if (index < 0) return std::nullopt;
    return manager.mappingAt(static_cast<std::size_t>(index));
}

}  // namespace

void ForwardedMappings::lock() {
    heldEditings.emplace_back(&manager_, std::make_unique<ProxyManager::Editing>(manager_));
}

void ForwardedMappings::unlock() {
    auto held = std::find_if(heldEditings.rbegin(), heldEditings.rend(),
                             [this](const auto& entry) { return entry.first == &manager_; });
    if (held != heldEditings.rend()) heldEditings.erase(std::next(held).base());
}

int ForwardedMappings::mappingCount() {
    return static_cast<int>(std::min<std::size_t>(manager_.mappingCount(), INT_MAX));
}

std::string ForwardedMappings::mappingName(int index) {
    std::optional<ProxyMapping> mapping = mappingAt(manager_, index);
    return mapping ? mapping->name() : std::string();
}

std::string ForwardedMappings::mappingForm(int index) {
    std::optional<ProxyMapping> mapping = mappingAt(manager_, index);
    return mapping ? mapping->writeMappingForm() : std::string();
}

std::string ForwardedMappings::mappingSettings(int index) {
    std::optional<ProxyMapping> mapping = mappingAt(manager_, index);
    if (!mapping) return {};
    StringStream out;
    // An in-memory stream does not fail.
    (void)mapping->writeMappingSettings(out, ProxyMapping::Passwords::kHidden);
    return out.text();
}

void ForwardedMappings::createMapping(std::string_view requestedName) {
    manager_.createMapping(requestedName);
}

void ForwardedMappings::cloneMapping(std::string_view name) { manager_.cloneMapping(name); }

bool ForwardedMappings::removeMapping(std::string_view name) {
    return manager_.removeMapping(name);
}

bool ForwardedMappings::moveMapping(std::string_view name, int targetIndex) {
    return manager_.moveMapping(name, targetIndex);
}

bool ForwardedMappings::updateMapping(FormParameters& parameters) {
    return manager_.updateMapping(parameters);
}

}  // namespace zelk
