// Values worked out from a shared project document (a chapter listing, a
// table of the index's ids), kept beside the document they came from so that
// they are worked out once per version of it: while the project's caches
// serve the same shared document (project_read_cache.hpp: fresh, renewed, or
// served again from the document snapshots because its file is unchanged),
// the derived value is served too; a document read afresh is another pointer
// and gets its own value.
//
// A value that also depends on files besides its document (the catalog's
// flags of which body files exist) is asked for with a `version`, such as
// project_read_generation() read before the document: it is served only for
// that version, and a value made for a newer one replaces it.
//
// A kept value never keeps its document alive: it is held with a weak
// pointer, so the value goes once the caches let go of the document, and the
// memory kept here follows the bytes the caches are bounded by. The weak
// pointer keeps the document's control block, so no other document can be
// taken for it while the value is kept. At most `kept` values are kept, the
// most recently made. Safe from any thread; the mutex is not held while a
// value is worked out (two threads may then both work it out; one is kept).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "core/json.hpp"

namespace talmosk::project_host {

template <typename Derived>
class DerivedFromDocument {
 public:
  explicit DerivedFromDocument(std::size_t kept) : kept_(kept) {}

  // The value derived from `source` for `version`: `make(*source)` the first
  // time.
  template <typename Make>
  std::shared_ptr<const Derived> get(const std::shared_ptr<const core::Json>& source, Make&& make,
                                     std::uint64_t version = 0) {
    {
      std::lock_guard lock(mutex_);
      if (auto found = find_locked(source, version)) return found;
    }
    auto derived = std::make_shared<const Derived>(make(*source));
    std::lock_guard lock(mutex_);
    if (auto found = find_locked(source, version)) return found;
    // Values of documents the caches let go of, and older versions of this
    // one, are never served again.
    std::erase_if(entries_, [&source](const Entry& entry) { return entry.source.expired() || same(entry, source); });
    entries_.push_back({source, version, derived});
    if (entries_.size() > kept_) entries_.pop_front();
    return derived;
  }

  // How many values are kept now.
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    std::weak_ptr<const core::Json> source;
    std::uint64_t version = 0;
    std::shared_ptr<const Derived> derived;
  };

  static bool same(const Entry& entry, const std::shared_ptr<const core::Json>& source) {
    return !entry.source.owner_before(source) && !source.owner_before(entry.source);
  }

  std::shared_ptr<const Derived> find_locked(const std::shared_ptr<const core::Json>& source,
                                             std::uint64_t version) const {
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
      return same(entry, source) && entry.version == version;
    });
    return found == entries_.end() ? nullptr : found->derived;
  }

  const std::size_t kept_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // most recently made last
};

}  // namespace talmosk::project_host
