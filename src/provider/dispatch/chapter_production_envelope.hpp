// The pending chapter proposal built from a finished chapter translation or
// revision: the outer record the pending proposals store keeps, with its
// payload inside. Pure apart from drawing a new id; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::provider {

struct ChapterProductionEnvelopeInput {
  std::string project_id{};
  std::string chapter_id{};
  std::string source_text{};  // only its SHA-256 goes into the record
  std::string suggested_text{};
  std::string rationale{};
  std::optional<std::string> proposal_id{};
  std::optional<std::string> thread_id{};
  std::optional<std::string> compare_draft{};
  std::optional<std::string> production_task{};
  std::optional<std::string> quality_state{};
  std::optional<std::string> revise_origin{};
  std::optional<std::string> sectional_suggested_text{};
  std::optional<std::string> design_session_id{};
  std::optional<core::Json> section_scope{};
  std::optional<core::Json> design_notes{};
  std::optional<bool> harness_blocked{};
  std::optional<std::uint64_t> harness_warning_count{};
};

// The outer record {id, projectId, kind "chapter", tier 2, status
// "pending_human_promote", chapterId, threadId, summary, payload,
// pipelineSource, createdAt, updatedAt}; the payload drops every key whose
// value is null. The id is the trimmed proposal id, else a new UUID v4.
// `pipelineSource` is the rationale's first word when it is one of Batch,
// Editor, Guided, Assistant or Effortless followed by a space.
core::Json build_chapter_production_envelope(ChapterProductionEnvelopeInput input, std::string_view timestamp);

}  // namespace talmosk::provider
