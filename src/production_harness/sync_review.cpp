/*
 * Turns a review request into review issues, either from harness results already recorded on the
 * request or by running the review harness now. run_sync_review_harness picks the mode with
 * recorded_results and reuses_stored_results. Stored mode walks the recorded JSON. Otherwise
 * sync_review_input builds a ReviewHarnessInput from request fields, and the fresh report is
 * walked instead. Each path resolves one proposal id and reads one timestamp before collecting, so
 * every issue in a reply shares its runId, createdAt and updatedAt.
 * collect_harness_review_findings picks which lists to walk, and build_review_findings makes one
 * record per usable entry.
 */
#include "production_harness/sync_review.hpp"

#include <optional>

#include "core/clock.hpp"
#include "core/unicode.hpp"
#include "core/uuid.hpp"
#include "production_harness/review.hpp"

namespace talmosk::production_harness {
namespace {

using core::Json;

// Code used for string entries, and for object entries that carry no string "code" of their own.
constexpr std::string_view kDefaultFindingCode = "harness.output";
constexpr std::string_view kFindingNextAction = "Review harness output and rerun or accept with override when appropriate.";

// An unsigned JSON number is taken as it is. Anything else goes through core::as_i64, so a missing
// key, a value as_i64 rejects, or a negative value such as -3 leaves the chapter number unset.
std::optional<std::uint64_t> chapter_number_at(const Json& request) {
  const Json* value = core::find_key(request, "chapterNumber");
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto number = core::as_i64(*value);
  if (!number || *number < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*number);
}

// harnessDebug wins whenever the key exists, even when it is not an object. In that case
// reuses_stored_results fails, the request is re-validated, and proposalDebug is never consulted.
const Json* recorded_results(const Json& request) {
  if (const Json* harness_debug = core::find_key(request, "harnessDebug")) return harness_debug;
  return core::find_key(request, "proposalDebug");
}

// Reuse needs an object holding an output-harness report, either at top level or under revision. A
// segmentMerge key forces re-validation even when such a report is present.
bool reuses_stored_results(const Json* recorded) {
  if (recorded == nullptr || !recorded->is_object()) return false;
  if (recorded->contains("segmentMerge")) return false;
  return recorded->contains("outputHarness") || core::find_key_path(*recorded, "/revision/outputHarness") != nullptr;
}

ReviewHarnessInput sync_review_input(const Json& request) {
  ReviewHarnessInput input;
  input.chapter_number = chapter_number_at(request);
  // checkText is preferred over draftText. A checkText that is present but empty still wins.
  input.text_under_review =
      core::string_at(request, "checkText").value_or(core::string_at(request, "draftText").value_or(""));
  input.source_text = core::string_at(request, "sourceText").value_or("");
  // A present priorDraft, even an empty one, keeps compareDraft from being read.
  input.prior_draft = core::string_at(request, "priorDraft");
  if (!input.prior_draft) input.prior_draft = core::string_at(request, "compareDraft");
  input.language_from = core::string_at(request, "languageFrom").value_or("English");
  input.language_to = core::string_at(request, "languageTo").value_or("Burmese");
  input.style = core::string_at(request, "style").value_or("literary");
  input.glossary = core::array_copy_at(request, "glossary");
  // The project dictionary is a second copy of the glossary; the request has no separate
  // dictionary field here.
  input.project_dictionary = input.glossary;
  input.characters = core::array_copy_at(request, "characters");
  // Only the exact text "revise" turns revise mode on; a missing key or any other value leaves it
  // off.
  input.revise = core::string_at(request, "productionTask") == "revise";
  return input;
}

// Only a missing severity falls back on the list's default. Otherwise "info" and "blocked" are
// kept and any other text becomes "warning". For example, an entry in an issues list with severity
// "error" ends up as "warning", not "blocked".
std::string_view finding_severity(const Json& entry, bool blocking) {
  const auto severity = core::string_at(entry, "severity");
  if (!severity) return blocking ? "blocked" : "warning";
  if (*severity == "info") return "info";
  if (*severity == "blocked") return "blocked";
  return "warning";
}

}  // namespace

// A string proposalId is returned as it stands, even when empty. Without one, each call makes a
// new id, so the caller resolves it once per reply.
std::string resolve_review_proposal_id(const Json& request) {
  if (auto id = core::string_at(request, "proposalId")) return std::move(*id);
  return core::new_uuid_v4();
}

void build_review_findings(std::vector<Json>& findings, std::string_view project_id, std::string_view chapter_id,
                           std::string_view run_id, std::string_view timestamp, const Json* entries, bool blocking) {
  // A null or non-array list appends nothing and leaves earlier findings untouched.
  if (entries == nullptr || !entries->is_array()) return;
  for (const Json& entry : *entries) {
    std::string code(kDefaultFindingCode);
    std::string_view severity = blocking ? "blocked" : "warning";
    std::string message;
    // Plain string entries keep the default code and the list's default severity.
    if (entry.is_string()) {
      message = entry.get<std::string>();
    } else {
      message = core::string_at(entry, "message").value_or("");
      if (auto own_code = core::string_at(entry, "code")) code = std::move(*own_code);
      severity = finding_severity(entry, blocking);
    }
    // Object entries without a message also land here and are skipped.
    if (core::is_blank(message)) continue;
    findings.push_back(Json{{"id", core::new_uuid_v4()},
                            {"projectId", project_id},
                            {"chapterId", chapter_id},
                            {"runId", run_id},
                            {"code", std::move(code)},
                            {"severity", severity},
                            {"message", std::move(message)},
                            {"nextAction", kFindingNextAction},
                            {"evidence", Json::array()},
                            {"lifecycle", "open"},
                            {"createdAt", timestamp},
                            {"updatedAt", timestamp}});
  }
}

std::vector<Json> collect_harness_review_findings(std::string_view project_id, std::string_view chapter_id,
                                                  std::string_view run_id, std::string_view timestamp,
                                                  const Json& results) {
  std::vector<Json> findings;
  const auto build = [&](const Json* entries, bool blocking) {
    build_review_findings(findings, project_id, chapter_id, run_id, timestamp, entries, blocking);
  };
  const auto build_output_harness = [&](const Json& holder) {
    if (const Json* output = core::find_key(holder, "outputHarness")) {
      build(core::find_key(*output, "issues"), true);
      build(core::find_key(*output, "warnings"), false);
    }
  };
  // Any "revision" key, whatever its value, makes the walk return early. The top-level harness and
  // compileWarnings lists are then ignored.
  if (const Json* revision = core::find_key(results, "revision")) {
    build(core::find_key(*revision, "issues"), true);
    build(core::find_key(*revision, "warnings"), false);
    build_output_harness(*revision);
    return findings;
  }
  // In this path, compile warnings are always walked as non-blocking.
  build(core::find_key_path(results, "/harness/issues"), true);
  build(core::find_key_path(results, "/harness/warnings"), false);
  build(core::find_key(results, "compileWarnings"), false);
  build_output_harness(results);
  return findings;
}

// A missing project or chapter id is written as "unknown" in every issue.
Json run_sync_review_harness(const Json& request) {
  const std::string project_id = core::string_at(request, "projectId").value_or("unknown");
  const std::string chapter_id = core::string_at(request, "chapterId").value_or("unknown");
  const Json* recorded = recorded_results(request);
  if (reuses_stored_results(recorded)) {
    const std::string proposal_id = resolve_review_proposal_id(request);
    const std::string timestamp = core::get_unix_time_ms();
    // The recorded results are echoed as debug. This mode sends no qualityState or blocking
    // counts.
    return Json{{"ok", true},
                {"reviewIssues", collect_harness_review_findings(project_id, chapter_id, proposal_id, timestamp, *recorded)},
                {"debug", *recorded},
                {"syncMode", "stored-debug"},
                {"proposalId", proposal_id}};
  }
  const ReviewHarnessResult review = run_review_harness(sync_review_input(request));
  const std::string proposal_id = resolve_review_proposal_id(request);
  const std::string timestamp = core::get_unix_time_ms();
  return Json{{"ok", true},
              {"reviewIssues", collect_harness_review_findings(project_id, chapter_id, proposal_id, timestamp, review.report)},
              {"debug", review.report},
              {"qualityState", quality_state_wire_name(review.quality_state)},
              {"harnessBlocked", review.blocked},
              {"harnessWarningCount", review.warning_count},
              {"syncMode", "re-validate"},
              {"proposalId", proposal_id}};
}

}  // namespace talmosk::production_harness
