// The production compile the back-end worker answers for a chapter
// production: the prompt of the whole chapter, of one segment, or of a
// revision, compiled from the compile-worker state the host sends (the
// hydrated bibles, the compiled memories, the design notes, retrieved context
// and the act request), with its checks, the authority hashes of its inputs
// and, for a whole-chapter translation, the chapter's segment plan.
//
// The prompt comes from the same renderers as the previews (the sections of
// preview_compile), with the production-only sections appended. Deterministic:
// one compile request gives one reply, byte for byte, so two compiles of one
// state give one prompt hash, and the second is marked reused when the state
// still holds the first bundle under the same compile authority hash. Reads
// and writes nothing. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::production_preview {

inline constexpr std::string_view kSegmentPolicyRevision = "sc-001-p1-3";
inline constexpr std::uint32_t kMaxSourceSegments = 10;

// Tokens of a text: 0 when blank; else the trimmed text's characters divided
// by 2.2 when more than 15 % of them are above U+007F, else by 4, rounded up.
std::uint64_t estimate_source_tokens(std::string_view text);

// 35 % of the probed context window, at least 256; 12000 without a window.
std::uint64_t segment_token_budget(std::optional<std::uint64_t> probed_window);

// The segment plan of a chapter source: {ok: true, plan} with the plan record
// (segmentCount, segments with index from 1, character offsets into the
// trimmed source, overlapParagraph, estimatedInputTokens; policyRevision,
// sourceParagraphCount), or {ok: false, reason, message} for a blank source
// ("empty_source") or a chapter that needs more than ten segments
// ("segment_budget_exceeded").
core::Json plan_source_segments(std::string_view source, std::optional<std::uint64_t> probed_window);

// The reply to one compile request {state, productionRequest?, context?}.
// A request without a usable act request still compiles (its checks then
// report the missing source).
core::Json compile_production_graph_bundle(const core::Json& compile_request);

}  // namespace talmosk::production_preview
