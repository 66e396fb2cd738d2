// Progress events of long runs: one chapter production and one consult turn.
//
// The graphs' reporters decide when to report; these emitters turn one update
// into one event on the shell's event stream ("native-chapter-production-progress"
// or "native-consult-progress"). Each payload carries the raw facts of the
// update and a ready-made notification for the page's feed: a one-line
// summary, a severity, a dedupe key (one feed entry per run, phase, node,
// segment or provider round, and status) and a time to live of 0.
//
// No state, no locks: every call stands alone and may come from any thread.
// The emitters never fail; an event with no listener is simply dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::project_host {

inline constexpr std::string_view kChapterProductionProgressEvent = "native-chapter-production-progress";
inline constexpr std::string_view kConsultProgressEvent = "native-consult-progress";

// What a chapter production reporter hands over. `task` absent means "translate".
struct ChapterProductionProgressUpdate {
  std::optional<std::string> detail{};
  std::optional<std::uint32_t> segment_index{};  // zero-based
  std::optional<std::uint32_t> segment_total{};
  std::optional<std::uint32_t> repropose_pass{};
  std::string phase{};
  std::optional<std::string> node_id{};  // snake_case production node id
  std::optional<std::string> task{};
};

// What a consult reporter hands over.
struct ConsultProgressUpdate {
  std::optional<std::string> detail{};
  std::optional<std::uint32_t> provider_round{};
  std::optional<std::uint32_t> tool_round{};
  std::string phase{};
  std::optional<std::string> node_id{};  // snake_case consult node id
  // The node's label ("Reviewing response", ...): the consult graph owns its
  // node table, so it sends the label along with the id.
  std::optional<std::string> node_label{};
};

// The identity of the run an update belongs to; the texts are copied as given.
struct ChapterProductionRun {
  std::string_view run_id;
  std::string_view project_id;
  std::string_view chapter_id;
  std::string_view surface;  // "Editor", "Assistant", "Batch" or "Compare"
};

struct ConsultRun {
  std::string_view run_id;
  std::string_view project_id;
  std::string_view thread_id;
};

// The event payload for one production update, with a fresh notification id.
// Optional keys appear exactly when the update has the value (a repropose pass
// of 0 and an empty detail included).
core::Json chapter_production_progress_payload(const ChapterProductionRun& run, std::string_view status,
                                               std::string_view step, const ChapterProductionProgressUpdate& update);

// The event payload for one consult update, by the same rules.
core::Json consult_progress_payload(const ConsultRun& run, std::string_view status, std::string_view step,
                                    const ConsultProgressUpdate& update);

// Builds the payload and emits exactly one "native-chapter-production-progress" event.
void emit_chapter_production_progress(const ChapterProductionRun& run, std::string_view status,
                                      std::string_view step, const ChapterProductionProgressUpdate& update);

// Builds the payload and emits exactly one "native-consult-progress" event.
void emit_consult_progress(const ConsultRun& run, std::string_view status, std::string_view step,
                           const ConsultProgressUpdate& update);

}  // namespace talmosk::project_host
