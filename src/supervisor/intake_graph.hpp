// The intake graph: the bulk import of a manuscript as an intake session, a
// state document stepped through seven named nodes that only move the chunk
// counters, the current node and the status (the file work is the caller's).
// The document is IntakeGraphState (snake_case keys, read by the shared
// record reader in object or eight-element array form); the host keeps no
// copy. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::supervisor {

enum class IntakeStatus { running, completed, failed, cancelled };

enum class IntakeNodeId {
  resolve_intake_goal,
  parse_manuscript,
  plan_chunks,
  process_chunks,
  write_chapter_index,
  write_trace_milestone,
  complete,
};

struct IntakeGraphState {
  std::string session_id;
  std::string project_id;
  IntakeStatus status = IntakeStatus::running;
  std::optional<IntakeNodeId> current_node;
  std::uint32_t total_chunks = 0;
  std::uint32_t processed_chunks = 0;
  bool abort_requested = false;
  std::optional<core::Json> worker_payload;  // the caller's, carried unchanged
};

// What a session is started with; only the project id shapes the state (the
// paths, the parent run id and the chunk size travel for the caller's sake).
struct IntakeStartInput {
  std::string project_id;
  std::string project_path;
  std::string manuscript_path;
  std::optional<std::string> supervisor_parent_run_id;
  std::optional<std::uint32_t> chunk_size;
};

// The reader's fault text on failure (the caller adds its prefix).
core::Result<IntakeGraphState> read_intake_graph_state(const core::Json& value);
core::Json write_intake_graph_state(const IntakeGraphState& state);

// {"ok" (status not failed), "state", "progress": {"processedChunks",
// "totalChunks"}}; "intake state serialize failed: <text>" when the state
// cannot be written.
core::Result<core::Json> build_intake_state_reply(const IntakeGraphState& state);

// A new session ("intake-" + project id, untrimmed) run from the first node:
// it always ends completed at "complete" with both counters 1.
core::Result<core::Json> start_intake_session_state(const IntakeStartInput& input);

// With the abort flag set: current_node becomes the entry and a running
// status becomes cancelled. Otherwise the nodes from the entry on run while
// the status is running, ending completed at "complete"; a state that is not
// running only moves current_node to the entry.
core::Result<core::Json> advance_intake_session_state(IntakeGraphState state, IntakeNodeId entry);

}  // namespace talmosk::supervisor
