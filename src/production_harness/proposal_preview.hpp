// The harness preview of a chapter proposal before the user accepts it: it
// refuses a proposal for another chapter or one already dismissed or
// promoted, checks by SHA-256 digest that the chapter's source is the one the
// proposal was made from, runs the output harness over the proposed text, and
// returns a preview for display and the candidate the save and confirm steps
// take over. Pure; runs on the caller's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::production_harness {

// {"ok", "preview", "candidate"}, or one of the refusals: "loadedProposal is
// required.", "chapterId is required.", "Chapter proposal does not match the
// selected chapter.", "Proposal was already dismissed.", "Proposal was
// already promoted.".
core::Result<core::Json> preview_chapter_proposal_harness(const core::Json& request);

// SHA-256 of `bytes` as 64 lower-case hexadecimal characters.
std::string compute_sha256_digest(std::string_view bytes);

// The changed-chapter reason when the source did not match; else the first
// blocking issue's message ("Blocking harness failure." when it has no string
// message); else nothing.
std::optional<std::string> resolve_preview_blocking_reason(bool source_matches, const std::vector<core::Json>& issues);

// The issues whose `severity` is a string other than "info" and "warning".
std::vector<core::Json> select_blocking_harness_issues(const std::vector<core::Json>& issues);

// {"errors": 0, "warnings": 0}.
core::Json default_harness_severity_counts();

}  // namespace talmosk::production_harness
