/*
 * Runs the world extraction pass for one chapter or for a batch of chapters, then stores the
 * proposals it returns. Each request is built from the chapter's fields and the settings. The
 * native provider HTTP switch is checked before every pass call, and each result is screened by
 * envelope_failure_message. The single-chapter path fails on any error. The batch path records
 * failed chapters and goes on, summing their counts and tagging every proposal with one run id.
 * Both paths end in store_and_answer, which stores the proposals and replaces them in the answer
 * with the inserted ids and the count of duplicates skipped.
 */
#include "world_bible/world_extraction_commands.hpp"

#include <algorithm>
#include <utility>

#include "core/clock.hpp"
#include "core/unicode.hpp"
#include "db/world_extraction_proposals.hpp"
#include "telemetry/launch_switches.hpp"

namespace talmosk::world_bible {
namespace {

using core::Json;

constexpr std::string_view kExtractionFailed = "World extraction failed.";

Json extraction_request(std::string_view project_id, std::string_view project_path, std::string_view chapter_id,
                        std::string_view chapter_title, std::string_view source_text, Json translated_text,
                        const Json& settings) {
  // translatedText is passed as JSON, so an absent translation reaches the pass as null rather
  // than "".
  return Json{{"projectId", project_id},     {"projectPath", project_path}, {"chapterId", chapter_id},
              {"chapterTitle", chapter_title}, {"sourceText", source_text},  {"translatedText", std::move(translated_text)},
              {"settings", settings}};
}

std::vector<Json> proposals_of(const Json& result) {
  const Json* proposals = core::find_key(result, "proposals");
  if (proposals == nullptr || !proposals->is_array()) return {};
  // A missing or non-array `proposals` gives no proposals rather than an error. The elements are
  // copied whatever their type.
  return proposals->get<std::vector<Json>>();
}

std::uint64_t blocked_count(const std::vector<Json>& proposals) {
  return static_cast<std::uint64_t>(std::count_if(proposals.begin(), proposals.end(), [](const Json& proposal) {
    // A proposal without a string `status` equal to "blocked" is not counted.
    return core::string_at(proposal, "status") == "blocked";
  }));
}

// The blocked findings of the extraction's last round, joined: why a pass
// that gave no rows failed.
std::string last_round_reasons(const Json& result) {
  std::string reasons;
  const Json* issues = core::find_key_path(result, "/harness/issues");
  if (issues == nullptr || !issues->is_array()) return reasons;
  for (const Json& issue : *issues) {
    const auto message = core::string_at(issue, "message");
    if (core::string_at(issue, "severity") != "blocked" || !message || core::is_blank(*message)) continue;
    // Messages are joined by single spaces in issue order; for example, "A" and "B" give "A B".
    reasons += reasons.empty() ? *message : " " + *message;
  }
  return reasons;
}

core::Result<Json> store_and_answer(db::AppDb& db, std::string_view project_id, Json result) {
  const std::vector<Json> proposals = proposals_of(result);
  // blockedCount is added only when the result lacks it, so a count the pass reported itself wins.
  if (result.is_object() && !result.contains("blockedCount")) result["blockedCount"] = blocked_count(proposals);
  // A storage error becomes the call's failure, and no answer is built.
  auto stored = db::store_new_world_extraction_proposals(db, project_id, proposals);
  if (!stored) return core::fail(stored.error());
  return Json{{"success", true},
              {"result", attach_store_outcome(std::move(result), stored->ids, stored->skipped_duplicates)}};
}

// What a batch sums over its extracted chapters.
struct BatchTotals {
  std::uint64_t skipped_existing = 0;
  std::uint64_t skipped_generic = 0;
  std::uint64_t warned_generic = 0;
  std::uint64_t blocked = 0;
  bool json_salvaged = false;
  Json proposals = Json::array();
  Json per_chapter = Json::array();
  Json chapter_errors = Json::array();
};

// A count of the pass result: a non-negative integer, else 0.
std::uint64_t count_at(const Json& result, std::string_view key) {
  const std::int64_t value = core::i64_at(result, key).value_or(0);
  // Negative counts clamp to 0, so -3 adds nothing instead of wrapping to a huge unsigned value.
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

void add_extracted_chapter(BatchTotals& totals, const std::string& chapter_id, const Json& result,
                           const std::string& run_id) {
  totals.skipped_existing += count_at(result, "skippedExisting");
  totals.skipped_generic += count_at(result, "skippedGeneric");
  totals.warned_generic += count_at(result, "warnedGeneric");
  // The flag stays true once any chapter reports it, and later chapters are not read for it.
  if (!totals.json_salvaged) totals.json_salvaged = core::bool_at(result, "jsonSalvaged").value_or(false);
  const std::vector<Json> proposals = proposals_of(result);
  for (Json proposal : proposals) {
    // A proposal that is not an object is still collected, but it cannot carry the run id.
    if (proposal.is_object()) proposal["runId"] = run_id;
    totals.proposals.push_back(std::move(proposal));
  }
  const std::uint64_t chapter_blocked = blocked_count(proposals);
  totals.blocked += chapter_blocked;
  Json entry{{"chapterId", chapter_id},
             {"ok", core::bool_at(result, "ok").value_or(false)},
             {"proposalCount", proposals.size()},
             {"blockedCount", chapter_blocked}};
  for (const char* key : {"harness", "extractAttempts", "fillAttemptsMax", "repairMeta", "worldLocale"}) {
    entry[key] = core::copy_key(result, key);
  }
  totals.per_chapter.push_back(std::move(entry));
}

void add_failed_chapter(BatchTotals& totals, const std::string& chapter_id, const std::string& title,
                        const std::string& error) {
  totals.per_chapter.push_back(Json{{"chapterId", chapter_id}, {"ok", false}, {"proposalCount", 0}, {"error", error}});
  // The error names the chapter by its title in quotes; for example, a title "Ch 1" and an error
  // "timeout" give "Ch 1": timeout.
  totals.chapter_errors.push_back("\"" + title + "\": " + error);
}

}  // namespace

std::optional<std::string> envelope_failure_message(const Json& result, std::string_view fallback) {
  // Only an explicit false `ok` counts as failure. A missing or non-boolean `ok` passes.
  if (core::bool_at(result, "ok") != false) return std::nullopt;
  // The pass's own error text wins, even when proposals are present.
  if (auto error = core::string_at(result, "error")) return error;
  // Rows the pass left blocked are queued with their reasons beside the
  // chapter's good ones: one entity's failed check never sinks the others.
  if (const Json* proposals = core::find_key(result, "proposals"); proposals != nullptr && proposals->is_array()) {
    return std::nullopt;
  }
  const std::string reasons = last_round_reasons(result);
  if (reasons.empty()) return std::string(fallback);
  // The fallback is trimmed before the reasons are appended. For example, "World extraction
  // failed." and "No names found." give "World extraction failed. No names found."
  return std::string(core::trim_white_space(fallback)) + " " + reasons;
}

Json attach_store_outcome(Json result, const std::vector<std::string>& ids, std::uint64_t skipped) {
  // A result that is not an object comes back unchanged, without ids or counts.
  if (!result.is_object()) return result;
  // The stored proposals leave the answer, and their ids take their place.
  result.erase("proposals");
  result["insertedCount"] = ids.size();
  result["proposalIds"] = ids;
  result["skippedDuplicates"] = skipped;
  return result;
}

core::Result<Json> extract_world_proposals_for_chapter_with(db::AppDb& db, std::string_view project_id,
                                                            std::string_view project_path, std::string_view chapter_id,
                                                            std::string_view chapter_title,
                                                            std::string_view source_text,
                                                            const std::optional<std::string>& translated_text,
                                                            const Json& settings, const WorldPass& extract_pass) {
  if (core::is_blank(project_path)) return core::fail("projectPath is required.");
  const Json request = extraction_request(project_id, project_path, chapter_id, chapter_title, source_text,
                                          translated_text ? Json(*translated_text) : Json(nullptr), settings);
  // Checked after the request is built but before the pass is called, so a disabled switch means
  // no provider call is made.
  if (!telemetry::is_native_provider_http_enabled(db)) {
    return core::fail(std::string(telemetry::kNativeProviderHttpDisabledText));
  }
  auto result = extract_pass(request);
  // A pass error is returned exactly as the pass gave it.
  if (!result) return result;
  if (auto failure = envelope_failure_message(*result, kExtractionFailed)) return core::fail(std::move(*failure));
  return store_and_answer(db, project_id, std::move(*result));
}

core::Result<Json> extract_world_proposals_for_chapters_with(db::AppDb& db, std::string_view project_id,
                                                             std::string_view project_path,
                                                             const std::vector<Json>& chapters, const Json& settings,
                                                             const WorldPass& extract_pass) {
  if (core::is_blank(project_path)) return core::fail("projectPath is required.");
  // One run id, the prefix followed by the current Unix time in milliseconds, tags every proposal
  // of this batch.
  const std::string run_id = "world-batch-" + core::get_unix_time_ms();
  BatchTotals totals;
  for (const Json& chapter : chapters) {
    const std::string chapter_id = core::string_at(chapter, "chapterId").value_or("");
    const std::string title = core::string_at(chapter, "chapterTitle").value_or("");
    const Json request = extraction_request(project_id, project_path, chapter_id, title,
                                            core::string_at(chapter, "sourceText").value_or(""),
                                            core::copy_key(chapter, "translatedText"), settings);
    // Checked before each chapter. If the switch turns off mid-batch, the whole call fails, and
    // the totals gathered so far are neither stored nor returned.
    if (!telemetry::is_native_provider_http_enabled(db)) {
      return core::fail(std::string(telemetry::kNativeProviderHttpDisabledText));
    }
    auto result = extract_pass(request);
    // A failed chapter is recorded and the loop moves on, so one chapter's failure does not stop
    // the others.
    if (!result) {
      add_failed_chapter(totals, chapter_id, title, result.error());
    } else if (auto failure = envelope_failure_message(*result, kExtractionFailed)) {
      add_failed_chapter(totals, chapter_id, title, *failure);
    } else {
      add_extracted_chapter(totals, chapter_id, *result, run_id);
    }
  }
  // `ok` is true even when every chapter failed. The failures appear in perChapter and
  // chapterErrors.
  Json batch{{"ok", true},
             {"runId", run_id},
             {"proposals", std::move(totals.proposals)},
             {"perChapter", std::move(totals.per_chapter)},
             {"skippedExisting", totals.skipped_existing},
             {"skippedGeneric", totals.skipped_generic},
             {"warnedGeneric", totals.warned_generic},
             {"blockedCount", totals.blocked},
             {"jsonSalvaged", totals.json_salvaged},
             {"chapterErrors", std::move(totals.chapter_errors)}};
  // blockedCount is already set here, so store_and_answer does not count it again.
  return store_and_answer(db, project_id, std::move(batch));
}

}  // namespace talmosk::world_bible
