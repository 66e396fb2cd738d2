/*
 * Builds one queued job record per usable chapter entry of a payload, skipping the others with a
 * reason. The batch-wide values are read once into BatchInputs. job_for then derives each job's
 * inputHash and jobId from those values and the chapter. Validation refuses the whole payload in a
 * fixed order: object, projectId, chapters array, task.
 */
#include "batch_queue/queue_batch_preparation.hpp"

#include <set>
#include <string>

#include "core/derived_ids.hpp"
#include "core/clock.hpp"
#include "core/hash.hpp"
#include "core/unicode.hpp"

namespace talmosk::batch_queue {
namespace {

using core::Json;

// Written as promptVersion, harnessVersion and policyVersion on every job.
constexpr std::string_view kVersion = "1";
constexpr std::string_view kUnknown = "unknown";
// The first entry is the default task when the payload gives none.
constexpr std::string_view kTasks[] = {"translate", "revise"};

// What every job of one batch shares.
struct BatchInputs {
  std::string project_id;
  std::string task;
  std::string provider_id;
  std::string model_id;
  // Kept as raw text, untrimmed, and "" when absent. The whole text goes into the input hash even
  // when it does not parse.
  std::string fingerprint;
  std::optional<std::string> provider_profile_id;
  std::optional<std::string> language_from;
  std::optional<std::string> language_to;
  // Unix ms text from the clock, replaced by the payload's "now" when that is a non-empty string.
  std::string now;
};

Json refusal(std::string error) { return Json{{"success", false}, {"error", std::move(error)}}; }

// A string that is not blank, trimmed.
std::optional<std::string> text_at(const Json& payload, std::string_view key) {
  const auto text = core::string_at(payload, key);
  // Blank counts as absent, so a providerId of "  " falls back to "unknown" like a missing one.
  if (!text || core::is_blank(*text)) return std::nullopt;
  return std::string(core::trim_white_space(*text));
}

std::optional<std::string> task_of(const Json& payload) {
  const Json* task = core::find_key(payload, "task");
  // A missing or null task gives "translate". Any other value must match a known task exactly:
  // "Translate", or a non-string, gives nullopt and so a refusal.
  if (task == nullptr || task->is_null()) return std::string(kTasks[0]);
  for (const std::string_view known : kTasks) {
    if (task->is_string() && task->get_ref<const std::string&>() == known) return std::string(known);
  }
  return std::nullopt;
}

BatchInputs read_inputs(const Json& payload, std::string project_id, std::string task) {
  // The aggregate initializer follows the field order of BatchInputs. provider_profile_id starts
  // empty and is filled from the parsed fingerprint below.
  BatchInputs inputs{std::move(project_id), std::move(task), text_at(payload, "providerId").value_or(std::string(kUnknown)),
                     text_at(payload, "modelId").value_or(std::string(kUnknown)),
                     core::string_at(payload, "settingsFingerprint").value_or(""), std::nullopt,
                     text_at(payload, "languageFrom"), text_at(payload, "languageTo"), core::get_unix_time_ms()};
  // The fingerprint is the front end's JSON text; a text that does not parse
  // still counts in the input hash, it only names no profile.
  const Json fingerprint = core::parse_json_or_empty_object(inputs.fingerprint);
  inputs.provider_profile_id = text_at(fingerprint, "providerProfileId");
  // The payload's now is used untrimmed; an empty string keeps the clock time.
  if (auto now = core::string_at(payload, "now"); now && !now->empty()) inputs.now = *now;
  return inputs;
}

std::string input_hash(const BatchInputs& inputs, const std::string& source_text) {
  // A missing language and a blank one both hash as "". Project and chapter ids are left out, so
  // two chapters with the same text and settings share a hash but not a jobId.
  const Json decisive = {{"fingerprint", inputs.fingerprint}, {"languageFrom", inputs.language_from.value_or("")},
                         {"languageTo", inputs.language_to.value_or("")}, {"modelId", inputs.model_id},
                         {"providerId", inputs.provider_id},  {"sourceText", source_text},
                         {"task", inputs.task}};
  // A change to any one of the seven values changes the hash, and with it the jobId.
  return core::sha256_hex(core::to_compact_json(decisive));
}

Json job_for(const BatchInputs& inputs, const std::string& chapter_id, const std::string& source_text) {
  const std::string hash = input_hash(inputs, source_text);
  // The newline-joined seed makes the id depend only on project, chapter, task and hash, so
  // preparing an unchanged chapter again gives the same jobId.
  Json job = {{"jobId", core::id_from_seed("queue-job\n" + inputs.project_id + "\n" + chapter_id + "\n" + inputs.task +
                                     "\n" + hash)},
              {"projectId", inputs.project_id},
              {"chapterId", chapter_id},
              {"task", inputs.task},
              {"providerId", inputs.provider_id},
              {"modelId", inputs.model_id},
              {"status", "queued"},
              {"attempt", 0},
              {"inputHash", hash},
              {"promptVersion", kVersion},
              {"harnessVersion", kVersion},
              {"policyVersion", kVersion},
              {"createdAt", inputs.now},
              {"updatedAt", inputs.now}};
  // These three members appear only when known; their absence is not written as null.
  if (inputs.provider_profile_id) job["providerProfileId"] = *inputs.provider_profile_id;
  if (inputs.language_from) job["localePairSource"] = *inputs.language_from;
  if (inputs.language_to) job["localePairTarget"] = *inputs.language_to;
  return job;
}

// The reason a chapter entry gives no job, or nothing when it gives one.
std::optional<std::string> skip_reason(const Json& chapter, const std::set<std::string>& seen) {
  // The checks run in this order, so an entry with neither chapterId nor text reports only the
  // missing chapterId.
  const auto chapter_id = core::string_at(chapter, "chapterId");
  if (!chapter_id || core::is_blank(*chapter_id)) return "chapterId is required.";
  const auto source = core::string_at(chapter, "sourceText");
  if (!source || core::is_blank(*source)) return "The chapter has no source text.";
  // Compared untrimmed, so "c1" and " c1" count as different chapters.
  if (seen.contains(*chapter_id)) return "The chapter is already in this batch.";
  return std::nullopt;
}

}  // namespace

Json prepare_queue_batch(const Json& payload) {
  // For example, chapters [{c1,"a"},{c1,"b"},{" ","x"}] give one job for c1 and skip index 1 as
  // already in the batch and index 2 as lacking a chapterId.
  if (!payload.is_object()) return refusal("queue_prepare_batch payload must be an object.");
  auto project_id = text_at(payload, "projectId");
  if (!project_id) return refusal("projectId is required.");
  const Json* chapters = core::find_key(payload, "chapters");
  if (chapters == nullptr || !chapters->is_array()) return refusal("chapters must be an array.");
  auto task = task_of(payload);
  if (!task) return refusal("task must be \"translate\" or \"revise\".");
  const BatchInputs inputs = read_inputs(payload, std::move(*project_id), std::move(*task));
  Json jobs = Json::array();
  Json skipped = Json::array();
  std::set<std::string> seen;
  // index is the entry's position in the chapters array, skipped entries included.
  for (std::size_t index = 0; index < chapters->size(); ++index) {
    const Json& chapter = (*chapters)[index];
    if (auto reason = skip_reason(chapter, seen)) {
      Json skip = {{"index", index}, {"reason", *reason}};
      // chapterId is echoed whenever it is a string, even a blank one.
      if (auto chapter_id = core::string_at(chapter, "chapterId")) skip["chapterId"] = *chapter_id;
      skipped.push_back(std::move(skip));
      continue;
    }
    // skip_reason has already confirmed that both strings exist and are not blank.
    const std::string chapter_id = *core::string_at(chapter, "chapterId");
    // Only entries that yield a job enter seen, so the first usable entry of an id wins.
    seen.insert(chapter_id);
    jobs.push_back(job_for(inputs, chapter_id, *core::string_at(chapter, "sourceText")));
  }
  return Json{{"success", true}, {"projectId", inputs.project_id}, {"task", inputs.task}, {"jobs", std::move(jobs)},
              {"skipped", std::move(skipped)}};
}

}  // namespace talmosk::batch_queue
