/*
 * Builds the guided flow's project snapshot and the workflow switches it shares with the creation
 * run plan. The snapshot gathers, in order, project.json, the chapter catalog, the pending chapter
 * proposals, the project health, the open review issues, the locale pair and settings.json. It
 * then derives progress, readiness and harness counts from them. A failing catalog, proposal or
 * issue read ends the build with that error, while project.json and settings.json fall back to
 * defaults. The command entry trims and checks its arguments and requires project.json before
 * building.
 */
#include "supervisor/effortless.hpp"

#include <filesystem>

#include "core/clock.hpp"
#include "core/unicode.hpp"
#include "db/pending_proposal_queries.hpp"
#include "db/review_issues.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "projects/commands.hpp"
#include "projects/project_file_defaults.hpp"
#include "provider/client/locale_catalog.hpp"
#include "supervisor/commands.hpp"

namespace talmosk::supervisor {

using core::Json;

namespace {

// Pair id used when no built-in pair matches the project's languages.
constexpr std::string_view kGenericLocalePair = "generic-literary";
// Badge value that triggers the experimental warning.
constexpr std::string_view kExperimentalTier = "experimental";

std::string text_or_empty(const Json& entry, std::string_view key) { return core::string_at(entry, key).value_or(""); }

// Missing or non-boolean values take the fallback.
bool bool_or(const Json& settings, std::string_view key, bool fallback) {
  return core::bool_at(settings, key).value_or(fallback);
}

// A chapter counts as accepted when hasTranslated is literally true, else when its translated text
// is not blank; rows come from effortless_chapter_status, so translated is always a string here.
bool is_accepted(const Json& row) {
  const Json* has_translated = core::find_key(row, "hasTranslated");
  if (has_translated != nullptr && has_translated->is_boolean() && has_translated->get<bool>()) return true;
  return !core::is_blank(row.at("translated").get_ref<const std::string&>());
}

}  // namespace

Json effortless_workflow_switches(const Json& settings) {
  Json reminder;
  // Only a whole number sets the reminder; anything else leaves it null.
  if (auto days = core::i64_at(settings, "proposalStaleReminderDays")) {
    // Keeps the low 32 bits, as a signed 32-bit setting would.
    reminder = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*days)));
  }
  return Json{{"batchStopOnBlock", bool_or(settings, "batchStopOnBlock", true)},
              {"captureSummaryBeforeTranslate", bool_or(settings, "captureSummaryBeforeTranslate", true)},
              {"extractBeforeTranslate", bool_or(settings, "extractBeforeTranslate", false)},
              {"proposalStaleReminderDays", std::move(reminder)}};
}

std::optional<Json> effortless_chapter_status(const Json& entry) {
  auto id = core::string_at(entry, "id");
  // An entry without a string id is dropped from the snapshot, so it counts toward neither
  // totalCount nor acceptedCount.
  if (!id) return std::nullopt;
  return Json{{"id", std::move(*id)},
              {"title", text_or_empty(entry, "title")},
              {"original", text_or_empty(entry, "original")},
              {"translated", text_or_empty(entry, "translated")},
              {"hasSource", core::copy_key_or(entry, "hasSource", Json(false))},
              {"hasTranslated", core::copy_key_or(entry, "hasTranslated", Json(false))}};
}

core::Result<Json> build_effortless_project_snapshot(db::AppDb& db, std::string_view project_id,
                                                     std::string_view project_path) {
  // A missing or unreadable project.json gives default values, so the language texts fall back to
  // English and Burmese.
  const Json project = projects::read_project_file_or_default(project_path, "project.json");

  auto catalog = project_host::load_chapters_catalog(project_path);
  if (!catalog) return core::fail(catalog.error());
  Json chapters = Json::array();
  // A catalog that is not an array is treated as having no chapters.
  if (catalog->is_array()) {
    for (const Json& entry : *catalog) {
      if (auto row = effortless_chapter_status(entry)) chapters.push_back(std::move(*row));
    }
  }

  auto proposals = db::list_pending_proposal_items(db, project_id);
  if (!proposals) return core::fail(proposals.error());
  Json chapter_proposals = Json::array();
  std::size_t blocked_proposals = 0;
  // Only chapter-kind proposals are kept; one counts as blocked only when harnessBlocked is
  // literally true.
  for (const core::OrderedJson& item : *proposals) {
    const auto kind = item.find("kind");
    if (kind == item.end() || !kind->is_string() || kind->get_ref<const std::string&>() != "chapter") continue;
    const auto blocked = item.find("harnessBlocked");
    if (blocked != item.end() && blocked->is_boolean() && blocked->get<bool>()) ++blocked_proposals;
    chapter_proposals.push_back(Json(item));
  }

  const Json health = projects::compute_project_health(std::string(project_path));
  const Json* ready = core::find_key_path(health, "/health/providerReady");
  // Anything but a boolean true at /health/providerReady reads as not ready.
  const bool provider_ready = ready != nullptr && ready->is_boolean() && ready->get<bool>();

  auto issues = db::list_open_review_issues(db, project_id);
  if (!issues) return core::fail(issues.error());
  Json open_issues = Json::array();
  std::size_t blocked_open = 0;
  for (const Json& issue : *issues) {
    // Rows from the listing are checked again for lifecycle "open"; those with severity "blocked"
    // are also counted apart.
    if (core::string_at(issue, "lifecycle") != "open") continue;
    if (core::string_at(issue, "severity") == "blocked") ++blocked_open;
    open_issues.push_back(issue);
  }

  const std::string from = core::string_at(project, "language_from").value_or("English");
  const std::string to = core::string_at(project, "language_to").value_or("Burmese");
  // Defaults for a pair the catalog lacks: the generic id, tier "unknown" and a null warning.
  Json pair_id = kGenericLocalePair;
  Json pair_tier = "unknown";
  Json experimental_warn;
  if (const provider::LocalePair* pair = provider::find_builtin_locale_pair(from, to)) {
    pair_id = pair->id;
    pair_tier = pair->badge;
    // Only a pair whose badge is exactly "experimental" gets a warning, built from that pair's
    // label.
    if (pair->badge == kExperimentalTier) {
      experimental_warn = std::string(pair->label) +
                          " is an experimental locale pair — quality may vary until the pair is fully supported.";
    }
  }

  const Json settings = projects::read_project_file_or_default(project_path, "settings.json");
  std::size_t accepted = 0;
  for (const Json& row : chapters) accepted += is_accepted(row) ? 1 : 0;
  const bool has_chapters = !chapters.empty();
  // Each blocked proposal was also pushed into chapter_proposals, so pending is never below
  // blocked_proposals; e.g. 5 pending with 2 blocked gives warnProposals 3.
  const std::size_t pending = chapter_proposals.size();

  // canTranslate needs at least one chapter and a ready provider; computedAt is the wall clock in
  // milliseconds at build time.
  Json snapshot{{"projectId", project_id},
                {"projectPath", project_path},
                {"computedAt", core::get_unix_time_ms()},
                {"providerReady", provider_ready},
                {"experimentalWarn", std::move(experimental_warn)},
                {"localePairId", std::move(pair_id)},
                {"localePairTier", std::move(pair_tier)},
                {"workflow", effortless_workflow_switches(settings)},
                {"progress", {{"acceptedCount", accepted}, {"totalCount", chapters.size()}}},
                {"readiness",
                 {{"providerReady", provider_ready}, {"hasChapters", has_chapters},
                  {"canTranslate", has_chapters && provider_ready}}},
                {"review", {{"open", open_issues.size()}, {"blockedOpen", blocked_open}}},
                {"harnessCounts",
                 {{"pendingProposals", pending},
                  {"blockedProposals", blocked_proposals},
                  {"warnProposals", pending - blocked_proposals}}},
                {"chapters", std::move(chapters)},
                {"pendingChapterProposals", std::move(chapter_proposals)},
                {"openReviewIssues", std::move(open_issues)}};
  return Json{{"success", true}, {"snapshot", std::move(snapshot)}};
}

core::Result<Json> get_effortless_project_snapshot_command(db::AppDb& db, const std::string& project_id,
                                                           const std::string& project_path) {
  // The trimmed views are what get passed on, so the snapshot's projectId and projectPath carry no
  // surrounding white space.
  const std::string_view id = core::trim_white_space(project_id);
  if (id.empty()) return core::fail("projectId is required.");
  const std::string_view path = core::trim_white_space(project_path);
  if (path.empty()) return core::fail("projectPath is required.");
  std::error_code error;
  // A regular project.json file is the only mark of a project; the error_code overload makes an
  // unreadable path fail this check instead of throwing.
  if (!std::filesystem::is_regular_file(std::filesystem::path(path) / "project.json", error)) {
    return core::fail("projectPath is not a Tal Mosk Studio project.");
  }
  return build_effortless_project_snapshot(db, id, path);
}

}  // namespace talmosk::supervisor
