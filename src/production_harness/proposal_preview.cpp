/*
 * Builds the response for previewing a saved chapter proposal. It validates the request, re-hashes
 * the current source text to compare it with the hash stored on the proposal, runs the output
 * harness over the suggested text, and reduces the harness issues to at most one blocking reason.
 * That reason, or its absence, sets "ok" and "blockingReason" in both the display preview and the
 * candidate returned beside it, so the two agree. A source mismatch outranks any harness finding.
 */
#include "production_harness/proposal_preview.hpp"

#include "core/hash.hpp"
#include "core/unicode.hpp"
#include "production_harness/output.hpp"

namespace talmosk::production_harness {
namespace {

using core::Json;

constexpr std::string_view kSourceChangedReason =
    "The original chapter changed since this translation was saved. Re-translate or dismiss this proposal.";
constexpr std::size_t kSummaryIdBytes = 8;

// At most the first eight bytes of the chapter id, cut back to the last whole
// UTF-8 character so the summary stays valid text.
std::string_view summary_id_prefix(std::string_view chapter_id) {
  if (chapter_id.size() <= kSummaryIdBytes) return chapter_id;
  // Example: if bytes 7 and 8 form one two-byte character, byte 8 is a continuation byte
  // (10xxxxxx), so cut steps back to 7 and the prefix is seven bytes; an ASCII or lead byte at 8
  // keeps all eight.
  std::size_t cut = kSummaryIdBytes;
  while (cut > 0 && (static_cast<unsigned char>(chapter_id[cut]) & 0xC0) == 0x80) --cut;
  return chapter_id.substr(0, cut);
}

// A non-blank diskRelativePath replaces relativePath. The path is shown only when it starts with
// "proposals/" or "chat-output/"; any other or missing path becomes a label naming the proposal id
// instead.
std::string display_path(const Json& request, std::string_view proposal_id) {
  std::string path = core::string_at(request, "relativePath").value_or("");
  if (auto disk = core::string_at(request, "diskRelativePath"); disk && !core::is_blank(*disk)) path = std::move(*disk);
  if (path.starts_with("proposals/") || path.starts_with("chat-output/")) return path;
  return "sqlite:pending_proposals:" + std::string(proposal_id);
}

// Checks run in this order and the first failure is returned. A proposal without a chapterId never
// matches, and a missing or unknown status passes.
std::optional<std::string> refusal(const Json& request) {
  const Json* proposal = core::find_key(request, "loadedProposal");
  if (proposal == nullptr) return "loadedProposal is required.";
  const auto chapter_id = core::string_at(request, "chapterId");
  if (!chapter_id) return "chapterId is required.";
  if (core::string_at(*proposal, "chapterId").value_or("") != *chapter_id) {
    return "Chapter proposal does not match the selected chapter.";
  }
  const auto status = core::string_at(*proposal, "status");
  if (status == "dismissed") return "Proposal was already dismissed.";
  if (status == "promoted") return "Proposal was already promoted.";
  return std::nullopt;
}

}  // namespace

std::string compute_sha256_digest(std::string_view bytes) { return core::sha256_hex(bytes); }

std::vector<Json> select_blocking_harness_issues(const std::vector<Json>& issues) {
  std::vector<Json> blocking;
  for (const Json& issue : issues) {
    const auto severity = core::string_at(issue, "severity");
    // An issue without a string severity is not treated as blocking here, so only an issue naming
    // some other severity counts.
    if (severity && *severity != "info" && *severity != "warning") blocking.push_back(issue);
  }
  return blocking;
}

std::optional<std::string> resolve_preview_blocking_reason(bool source_matches, const std::vector<Json>& issues) {
  // The source mismatch is checked first, so it is reported even when the harness also found
  // blocking issues.
  if (!source_matches) return std::string(kSourceChangedReason);
  const std::vector<Json> blocking = select_blocking_harness_issues(issues);
  if (blocking.empty()) return std::nullopt;
  // Only the first blocking issue's message is surfaced; every issue stays listed in the preview's
  // harness section.
  return core::string_at(blocking.front(), "message").value_or("Blocking harness failure.");
}

Json default_harness_severity_counts() { return Json{{"errors", 0}, {"warnings", 0}}; }

core::Result<Json> preview_chapter_proposal_harness(const Json& request) {
  if (auto refused = refusal(request)) return core::fail(std::move(*refused));
  const Json& proposal = *core::find_key(request, "loadedProposal");
  const std::string chapter_id = *core::string_at(request, "chapterId");
  const std::string source_text = core::string_at(request, "sourceText").value_or("");
  const std::string proposal_id = core::string_at(proposal, "id").value_or("unknown");
  const std::string suggested_text = core::string_at(proposal, "suggestedText").value_or("");
  const std::string production_task = core::string_at(proposal, "productionTask").value_or("translate");

  std::string source_hash = core::string_at(proposal, "sourceHash").value_or("");
  // A proposal saved without a sourceHash never matches, so it is always blocked with the
  // changed-source reason.
  const bool source_matches = !source_hash.empty() && source_hash == compute_sha256_digest(source_text);

  const std::string language_from = core::string_at(request, "languageFrom").value_or("English");
  const std::string language_to = core::string_at(request, "languageTo").value_or("Burmese");
  const std::string style = core::string_at(request, "style").value_or("literary");
  const std::vector<Json> glossary = core::array_copy_at(request, "glossary");
  const std::vector<Json> characters = core::array_copy_at(request, "characters");
  OutputHarnessInput input;
  input.source_text = source_text;
  input.output_text = suggested_text;
  input.language_from = language_from;
  input.language_to = language_to;
  input.style = style;
  input.project_dictionary = glossary;
  input.characters = characters;
  // Any productionTask other than exactly "revise", including the default "translate", runs the
  // harness in translation mode.
  input.revise = production_task == "revise";
  const Json report = run_output_harness(input);

  const std::vector<Json> issues = core::array_copy_at(report, "issues");
  const std::optional<std::string> blocking_reason = resolve_preview_blocking_reason(source_matches, issues);
  const Json reason = core::text_or_null(blocking_reason);
  // The trimmed compareDraft, when non-empty, becomes the preview's "before" text in preference to
  // the request's currentTranslated.
  const std::string compare_draft(core::trim_white_space(core::string_at(proposal, "compareDraft").value_or("")));

  Json harness{{"issues", issues},
               {"warnings", core::array_copy_at(report, "warnings")},
               {"severity", core::find_key(report, "severity") != nullptr ? report["severity"]
                                                                          : default_harness_severity_counts()}};
  const Json* field = core::find_key(proposal, "field");
  // alreadyPromoted is fixed to false because refusal has already turned away promoted proposals.
  Json preview{{"ok", !blocking_reason},
               {"proposalId", proposal_id},
               {"kind", "chapter"},
               {"relativePath", display_path(request, proposal_id)},
               {"chapterId", chapter_id},
               {"field", field != nullptr ? *field : Json("translated")},
               {"before", compare_draft.empty() ? core::string_at(request, "currentTranslated").value_or("")
                                                : compare_draft},
               {"after", suggested_text},
               {"rationale", core::string_at(proposal, "rationale").value_or("")},
               {"summary", "Chapter " + std::string(summary_id_prefix(chapter_id)) + " translation candidate"},
               {"alreadyPromoted", false},
               {"sourceHash", std::move(source_hash)},
               {"sourceHashMatches", source_matches},
               {"blockingReason", reason},
               {"harness", std::move(harness)}};
  // The candidate always targets the "translated" field, whatever field the preview shows from the
  // proposal.
  Json candidate{{"chapterId", chapter_id},
                 {"field", "translated"},
                 {"text", suggested_text},
                 {"blockingReason", reason},
                 {"productionTask", production_task}};
  // reviseOrigin is copied only when the proposal has that key; otherwise the candidate carries no
  // such field.
  if (const Json* origin = core::find_key(proposal, "reviseOrigin")) candidate["reviseOrigin"] = *origin;
  return Json{{"ok", !blocking_reason}, {"preview", std::move(preview)}, {"candidate", std::move(candidate)}};
}

}  // namespace talmosk::production_harness
