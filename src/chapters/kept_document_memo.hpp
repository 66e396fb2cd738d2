// Answers worked out once per kept document. A chapter index parsed and kept
// by the project read snapshots is the same shared document from save to save
// until its file changes, so what a save derives from it alone (whether its
// ids pass the row check, what each entry holds) is remembered with it rather
// than worked out again over a thousand entries.
//
// The answers for the last few documents asked about are kept (a sidecar may
// serve several projects in turn). A weak pointer keeps its document's
// control block, so no other document can be taken for the one it names
// while it is held, and an answer whose document is gone is never handed
// out. Safe from any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace talmosk::chapters {

template <class Answer>
class KeptDocumentMemo {
 public:
  static constexpr std::size_t kDocumentsKept = 8;

  // The answer for `document`, worked out by `work_out(*document)` the first
  // time it is asked for. The answer lives as long as the caller holds it.
  template <class WorkOut>
  std::shared_ptr<const Answer> answer(const std::shared_ptr<const core::Json>& document, WorkOut&& work_out) {
    const auto is_asked = [&document](const Kept& kept) {
      return !kept.document.owner_before(document) && !document.owner_before(kept.document);
    };
    {
      const std::lock_guard lock(mutex_);
      const auto found = std::find_if(kept_.begin(), kept_.end(), is_asked);
      if (found != kept_.end()) return found->answer;
    }
    auto worked_out = std::make_shared<const Answer>(work_out(*document));
    const std::lock_guard lock(mutex_);
    std::erase_if(kept_, [](const Kept& kept) { return kept.document.expired(); });
    if (kept_.size() == kDocumentsKept) kept_.erase(kept_.begin());
    kept_.push_back({document, worked_out});
    return worked_out;
  }

 private:
  struct Kept {
    std::weak_ptr<const core::Json> document;
    std::shared_ptr<const Answer> answer;
  };
  std::mutex mutex_;
  std::vector<Kept> kept_;
};

}  // namespace talmosk::chapters
