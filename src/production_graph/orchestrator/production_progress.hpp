// Progress of a production run: node, detail and wait reports turned into
// "native-chapter-production-progress" events.
//
// The sink lives in a per-thread slot, filled only while a start or resume
// installs it (ScopedProductionProgressSink); a report on a thread without a
// sink, or for a state that names no chapter, does nothing. So the bible-load
// branch threads and worker callbacks never report. Each update sent also
// becomes the identity a provider retry on the same thread reports for (run,
// chapter, surface, task and segment numbers; no node). Reporting never fails.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "production_graph/orchestrator/production_plans.hpp"
#include "provider/client/retry_policy.hpp"
#include "production_graph/state/production_state.hpp"

namespace talmosk::production_graph {

// Receives one event (name and payload).
using ProductionProgressSink = std::function<void(std::string_view event, const core::Json& payload)>;

// The sink that puts events on the shell's event stream.
ProductionProgressSink event_bus_progress_sink();

// Installs `sink` on the calling thread until the scope ends; the previous
// one comes back then. Must end on the thread that made it.
class ScopedProductionProgressSink {
 public:
  explicit ScopedProductionProgressSink(ProductionProgressSink sink);
  ~ScopedProductionProgressSink();
  ScopedProductionProgressSink(const ScopedProductionProgressSink&) = delete;
  ScopedProductionProgressSink& operator=(const ScopedProductionProgressSink&) = delete;

 private:
  ProductionProgressSink sink_;
  ScopedProductionProgressSink* previous_;
  // The run's identity as last reported on this thread, for provider retries
  // made while the scope lasts; empty until the first update goes out.
  provider::ChapterProductionProgressScope retry_identity_{{}};
  friend const ProductionProgressSink* current_production_progress_sink();
};

// The sink of the calling thread, or nullptr.
const ProductionProgressSink* current_production_progress_sink();

// The chapter an update names: the request's `chapterId`, else the first
// draft target, else the first scope chapter; none when that is empty.
std::optional<std::string> production_progress_chapter_id(const ProductionGraphState& state);

// One "in_progress" update for a node, with an optional detail.
void report_production_node_progress(const ProductionGraphState& state, ProductionNodeId node, bool repropose_pass);
void report_production_node_detail(const ProductionGraphState& state, ProductionNodeId node,
                                   std::optional<std::string_view> detail, bool repropose_pass = false);

// One "waiting" update for a halt; nothing for finished.
void report_production_wait_progress(const ProductionGraphState& state, ProductionHaltReason reason);

}  // namespace talmosk::production_graph
