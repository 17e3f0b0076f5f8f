#pragma once
// FilterManager: the single owner of the configured filters. It keeps them in one ordered
// list (the order of application and of the filters file), creates filters by type name
// through a table of factories that the filter classes fill at program start, loads and
// saves the filters file ("filters.cfg"), carries out the editing operations of the
// administration pages, keeps the checksum of the loaded settings, and for every request
// asks each filter in order for its per-request object of a kind.
//
// One process-wide instance, created at first use and kept until the process ends. The lock
// serialises the editors: the administration pages hold an Editing around a whole page, the
// server's periodic task and its loads go through the operations that take the lock themselves.
// Requests never queue on it: every change is published, when the outermost Editing ends, as an
// immutable copy of the filters that are enabled and active, and the matching passes run
// on the copy that was current when they started (so an edit is seen by the next
// request). The per-request objects are used after the pass and copy what they need.
//
// Lock order: the manager's lock, then the block cache's (through the deactivation
// handler).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filter/filter.h"
#include "filter/published.h"
#include "http/url.h"
#include "runtime/date_time.h"
#include "runtime/lock.h"

namespace zelk {

// Makes a filter of one class with the constructed defaults; null when it cannot.
using FilterFactory = std::function<std::unique_ptr<Filter>()>;
// A submitted form: name/value pairs in the order sent.
using FormParameters = std::vector<QueryParam>;

class FilterManager {
public:
    static FilterManager& instance();

    FilterManager();
    ~FilterManager();
    FilterManager(const FilterManager&) = delete;
    FilterManager& operator=(const FilterManager&) = delete;

    // Holds the manager's lock for a series of operations; the filter pointers that the
    // operations return may be used (and changed) only while an Editing is held. When the
    // outermost Editing ends, the requests that start afterwards see the list as it was
    // left. (A change made through a pointer after its Editing has ended reaches them only
    // with the next operation, at the latest the server's periodic updateActive.)
    class Editing {
    public:
        explicit Editing(FilterManager& manager);
        ~Editing();
        Editing(const Editing&) = delete;
        Editing& operator=(const Editing&) = delete;

    private:
        FilterManager& manager_;
    };

    // Every operation below takes the lock itself (it is recursive), so a caller that
    // already holds an Editing may call them freely.

    // Puts a row into the factory table, replacing one of the same name.
    void registerType(std::string typeName, FilterFactory factory);
    int typeCount() const;
    // In byte-wise order of the names; empty when out of range.
    std::string typeNameAt(int index) const;

    int count() const;
    // Null when out of range.
    Filter* at(int index);
    // The first filter with exactly this name, and its index; null when there is none.
    Filter* find(std::string_view name, int* index = nullptr);

    // Appends a new filter of the type, named uniqueName(requestedName). Null for an
    // unknown type or a factory that fails.
    Filter* create(std::string_view typeName, std::string_view requestedName);
    // Appends a clone of the filter, named uniqueName of its name; null when there is none.
    Filter* cloneFilter(std::string_view name);
    bool remove(std::string_view name);
    // Puts the filter at targetIndex of the list without it (at or beyond the end: last).
    // False for an unknown name or a negative index; modified only when it moved.
    bool move(std::string_view name, int targetIndex);
    // The submission of the filter editor: the filter named by "name" is reset and reads
    // every parameter (and the lines of "raw_text"), then takes the name of "new_name" if
    // that differs, made unique; "name" is then set to the final name. False when there is
    // no such filter.
    bool update(FormParameters& parameters);
    // The requested name trimmed ("New Filter" when empty), without a trailing " <digits>",
    // or with the first " 2" .. " 9998" that no filter has taken; unchanged when all are.
    std::string uniqueName(std::string_view requestedName) const;

    // Replaces the list by the filters of the file and recomputes the checksum; clears
    // modified. A file that cannot be opened gives an empty list and false.
    bool load(const std::string& path);
    // The same from a stream of the file's lines; false when the stream reports an error.
    bool load(Stream& input);
    // Rewrites the file in one step (the old one stays whole when that fails) and clears
    // modified; false, with modified still set, when it failed.
    bool save(const std::string& path);
    // Writes the file's lines to out, leaving modified alone; false when a write failed.
    [[nodiscard]] bool writeTo(Stream& out) const;
    // Re-evaluates every filter's schedule at the current local time, or at now.
    void updateActive();
    void updateActive(const DateTime& now);

    bool isModified() const;
    // The sum of the checksums of the filters loaded from the file (wrapping at 32 bits).
    std::uint32_t checksum() const;

    // Told the name of a filter that has just become inactive; answers how many block
    // cache entries of that filter it deleted. Called under the manager's lock.
    void setDeactivationHandler(std::function<int(const std::string&)> handler);

    // The matching passes: each filter that is enabled, active and works for the
    // context's user is asked for its object of the kind, and what it returns is appended
    // to the collection, in list order. Any thread; no lock is taken.
    void matchHttp(const FilterContext& context, HttpActionList& list) const;
    void matchHtml(const FilterContext& context,
                   std::vector<std::unique_ptr<HtmlStage>>& stages) const;
    void matchRaw(const FilterContext& context, RawFilterChain& chain) const;
    void matchRawRequest(const FilterContext& context, RawFilterChain& chain) const;
    void matchExternalRaw(const FilterContext& context,
                          std::vector<std::unique_ptr<FilterAction>>& commands) const;

private:
    // What request threads match against: clones of the filters that were enabled and
    // active when it was published, in list order.
    struct ActiveFilters {
        std::vector<std::unique_ptr<const Filter>> filters;
    };

    template <typename Create>
    void matchPass(const FilterContext& context, std::string_view kindText, Create create) const;

    // Under lock_.
    // The index of the first filter with the name, -1 when there is none.
    int indexOf(std::string_view name) const;
    bool nameTaken(std::string_view name) const { return indexOf(name) >= 0; }
    void evaluateActive(Filter& filter, const DateTime& now);
    void publish();

    mutable Lock lock_;  // guards every member below except active_, and every filter
    int editingDepth_ = 0;
    bool unpublished_ = false;  // the list or a filter may have changed since publish
    // A filter pointer went out in the current Editing: its holder may still change the
    // filter after the Editing, so the next one publishes again.
    bool pointerOut_ = false;
    bool modified_ = false;
    std::uint32_t checksum_ = 0;
    std::map<std::string, FilterFactory, std::less<>> factories_;
    std::vector<std::unique_ptr<Filter>> filters_;
    std::function<int(const std::string&)> deactivationHandler_;
    Published<ActiveFilters> active_;
};

}  // namespace zelk
