// Values worked out from a shared project document (a chapter listing, a
// table of the index's ids), kept beside the document they came from so that
// they are worked out once per version of it: while the project read cache
// serves the same shared document (fresh, or renewed because its file is
// unchanged), the derived value is served too; a document read afresh is
// another pointer and gets its own value.
//
// Each kept value holds its source document, so an address is never reused
// for another document while it is a key. The most recently made `kept`
// values are kept. Safe from any thread; the mutex is not held while a value
// is worked out (two threads may then both work it out; one is kept).
#pragma once

#include <cstddef>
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

  // The value derived from `source`: `make(*source)` the first time.
  template <typename Make>
  std::shared_ptr<const Derived> get(const std::shared_ptr<const core::Json>& source, Make&& make) {
    {
      std::lock_guard lock(mutex_);
      if (auto found = find_locked(source)) return found;
    }
    auto derived = std::make_shared<const Derived>(make(*source));
    std::lock_guard lock(mutex_);
    if (auto found = find_locked(source)) return found;
    entries_.push_back({source, derived});
    if (entries_.size() > kept_) entries_.pop_front();
    return derived;
  }

 private:
  struct Entry {
    std::shared_ptr<const core::Json> source;
    std::shared_ptr<const Derived> derived;
  };

  std::shared_ptr<const Derived> find_locked(const std::shared_ptr<const core::Json>& source) const {
    for (const Entry& entry : entries_) {
      if (entry.source == source) return entry.derived;
    }
    return nullptr;
  }

  const std::size_t kept_;
  std::mutex mutex_;
  std::deque<Entry> entries_;  // most recently made last
};

}  // namespace talmosk::project_host
