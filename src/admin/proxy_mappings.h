#pragma once
// What the proxy-mapping pages need of the upstream proxy mappings: the ordered list with
// each mapping's name, editor form and settings lines, and the editing operations. The
// forwarding layer's manager owns the mappings and their file; an adapter over it
// implements this interface, and the site shows the mapping pages only when it is given
// one.
//
// Every change is saved by the model itself before the operation returns (the proxy file
// is rewritten in one step), so the pages never save. The lock is the model's own
// re-entrant one: a page holds it from its first read of the list until its answer has
// been sent, and the operations take it too. Many handler threads use one instance.

#include <string>
#include <string_view>

#include "filter/filter_manager.h"

namespace zelk {

class ProxyMappings {
public:
    ProxyMappings() = default;
    ProxyMappings(const ProxyMappings&) = delete;
    ProxyMappings& operator=(const ProxyMappings&) = delete;
    virtual ~ProxyMappings() = default;

    // The model's re-entrant lock (a BasicLockable, for std::lock_guard).
    virtual void lock() = 0;
    virtual void unlock() = 0;

    virtual int mappingCount() = 0;
    // The mapping at index (0 <= index < mappingCount()): its name, the fields of its
    // editor form ("new_name", "include_list", "exclude_list", "proxy_list", "direct"),
    // and its settings as the record lines of the proxy file, ending in an empty line.
    virtual std::string mappingName(int index) = 0;
    virtual std::string mappingForm(int index) = 0;
    virtual std::string mappingSettings(int index) = 0;

    // Appends a mapping for every host, without proxies, direct connections allowed,
    // named after requestedName made unique ("New Proxy Mapping" when empty).
    virtual void createMapping(std::string_view requestedName) = 0;
    // Appends a copy of the named mapping under a unique name; nothing for an unknown name.
    virtual void cloneMapping(std::string_view name) = 0;
    // False for an unknown name.
    virtual bool removeMapping(std::string_view name) = 0;
    // Puts the named mapping at targetIndex; false, changing nothing, for an unknown name
    // or an index outside the list.
    virtual bool moveMapping(std::string_view name, int targetIndex) = 0;
    // The submission of the mapping editor: the mapping named by "name" is cleared and
    // reads every parameter (or the lines of "raw_text"), then takes the name of
    // "new_name" if that differs, made unique; "name" is then set to the final name.
    // False, changing nothing, when no mapping has the name.
    virtual bool updateMapping(FormParameters& parameters) = 0;
};

}  // namespace zelk
