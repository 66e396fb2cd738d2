/*
 * Saves the chat's style, metadata and world proposals as waiting tier-1 rows. The style and
 * metadata commands check the project path, normalise the patch and pass it through
 * save_patch_proposal. The world command reads world-bible.json and then takes one of two paths:
 * it records a patch of an existing entry, or it builds a new entry and drops it when the World
 * Bible or a waiting world row already holds it. Every stored save ends in persist_chat_proposal,
 * which adds the project id, writes the row with retry and answers the stored fields; saved_answer
 * wraps that answer as {success, result}.
 */
#include <string>
#include <utility>

#include "core/clock.hpp"
#include "core/unicode.hpp"
#include "core/uuid.hpp"
#include "db/pending_proposal_queries.hpp"
#include "db/pending_proposals.hpp"
#include "db/project_manifest.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "proposals/chat_proposal_loader.hpp"
#include "proposals/chat_proposal_save.hpp"
#include "proposals/commands.hpp"
#include "proposals/metadata_proposal_patch.hpp"
#include "proposals/style_proposal_patch.hpp"
#include "world_bible/world_bible_match.hpp"
#include "world_bible/world_proposal_entry.hpp"

namespace talmosk::proposals {
namespace {

using core::Json;

// The code-point limit on a style or metadata save's summary; the world summaries built below are
// not cut.
constexpr std::size_t kSavedSummaryCodePoints = 80;

// A blank path fails before any file or row is read.
core::Result<void> require_project_path(std::string_view project_path) {
  if (core::is_blank(project_path)) return core::fail("projectPath is required.");
  return {};
}

Json saved_answer(Json item) {
  return Json{{"success", true}, {"result", std::move(item)}};
}

// The style and metadata saves: a normal form under `patch`, summarised by
// its field and text.
core::Result<Json> save_patch_proposal(db::AppDb& db, std::string_view project_path, std::string_view kind,
                                       const core::Result<Json>& normal, const std::optional<std::string>& thread_id) {
  // The clock is read once, before the normal form is checked, so the payload's createdAt and the
  // row's createdAt and updatedAt are one value.
  const std::string created_at = core::get_unix_time_ms();
  // A normaliser's failure is returned as it stands, before an id is drawn.
  if (!normal) return core::fail(normal.error());
  auto id = core::try_new_uuid_v4();
  if (!id) return core::fail(id.error());
  // The new UUID is the payload id and, through persist_chat_proposal, the row id as well.
  const Json payload{{"id", *id},
                     {"kind", std::string(kind)},
                     {"threadId", core::text_or_null(thread_id)},
                     {"createdAt", created_at},
                     {"patch", *normal},
                     {"tier", 1},
                     {"status", db::kPendingHumanPromote}};
  // Relies on the normal form holding a string `field`; field_text_summary gets the suggested text
  // as JSON and the 80 code-point limit.
  const std::string summary = field_text_summary((*normal)["field"].get<std::string>(), (*normal)["suggestedText"],
                                                 kSavedSummaryCodePoints);
  auto item = persist_chat_proposal(db, project_path, kind, thread_id, summary, payload, created_at);
  if (!item) return core::fail(item.error());
  return saved_answer(std::move(*item));
}

// An entry without a string `type` reads as "other", so {"canonicalName": "Ilse"} is summarised
// "Ilse (other)".
std::string entry_type_or_other(const Json& entry) { return core::string_at(entry, "type").value_or("other"); }

std::string new_world_entry_summary(const Json& entry) {
  return core::string_at(entry, "canonicalName").value_or("World entry") + " (" + entry_type_or_other(entry) + ")";
}

// An entry's source identity, trimmed and lower-cased: the key by which a
// new entry is compared with the waiting world proposals.
std::string source_identity_key(const Json& entry) {
  // Trimming and lower-casing make "  Old Mill " and "old mill" the same key.
  return core::to_lower_full(core::trim_white_space(world_bible::read_bible_entry_source_identity(entry)));
}

// Whether the World Bible already has the entry, or one of the newest 200
// waiting world proposals names the same source identity.
core::Result<bool> is_duplicate_world_entry(db::AppDb& db, std::string_view project_path, const Json& bible,
                                            const Json& entry) {
  // A match in the World Bible answers true without reading the project id or the store.
  if (world_bible::match_world_proposal_to_bible(bible, entry)) return true;
  auto project_id = db::read_project_id(project_path);
  if (!project_id) return core::fail(project_id.error());
  // Only waiting rows of kind "world" are listed; world patches are stored with that kind too, so
  // their `payload.entry` is compared as well.
  db::PendingProposalListFilter filter{*project_id, "world", std::string(db::kPendingHumanPromote), std::nullopt, 200};
  auto waiting = db::list_pending_proposals(db, filter);
  if (!waiting) return core::fail(waiting.error());
  const std::string key = source_identity_key(entry);
  // An entry with no source identity is never a duplicate of a waiting row, only of a World Bible
  // match.
  if (key.empty()) return false;
  for (const Json& record : *waiting) {
    // Rows whose payload has no `entry` are passed over.
    const Json* stored = core::find_key_path(record, "/payload/entry");
    if (stored != nullptr && source_identity_key(*stored) == key) return true;
  }
  return false;
}

}  // namespace

core::Result<Json> persist_chat_proposal(db::AppDb& db, std::string_view project_path, std::string_view kind,
                                         const std::optional<std::string>& thread_id, std::string_view summary,
                                         const Json& payload, std::string_view created_at) {
  // A failed project-id read ends the save before anything is stored.
  auto project_id = db::read_project_id(project_path);
  if (!project_id) return core::fail(project_id.error());
  // The row takes the payload's id, and updatedAt starts equal to createdAt.
  const Json record{{"id", payload_proposal_id(payload)},
                    {"projectId", *project_id},
                    {"kind", std::string(kind)},
                    {"tier", 1},
                    {"status", db::kPendingHumanPromote},
                    {"threadId", core::text_or_null(thread_id)},
                    {"summary", std::string(summary)},
                    {"payload", payload},
                    {"legacyRelativePath", nullptr},
                    {"createdAt", std::string(created_at)},
                    {"updatedAt", std::string(created_at)}};
  // The answer is built from the stored record the upsert returns, not from `record`, along with
  // whether a retry was needed.
  db::PendingProposalSave saved = db::upsert_pending_proposal_with_retry(db, record);
  if (!saved.record) return core::fail(saved.record.error());
  const Json& stored = *saved.record;
  // The stored storageRef is answered twice, as storageRef and as relativePath.
  const Json storage_ref = core::copy_key(stored, "storageRef");
  Json item{{"id", core::copy_key(stored, "id")},
            {"kind", core::copy_key(stored, "kind")},
            {"threadId", core::copy_key(stored, "threadId")},
            {"createdAt", core::copy_key(stored, "createdAt")},
            {"storageRef", storage_ref},
            {"relativePath", storage_ref},
            {"summary", core::copy_key(stored, "summary")},
            {"status", core::copy_key(stored, "status")}};
  return db::mark_proposal_save_retried(std::move(item), saved.retried);
}

core::Result<Json> chat_save_style_proposal_command(db::AppDb& db, std::string_view project_path, const Json& patch,
                                                    const std::optional<std::string>& thread_id) {
  if (auto required = require_project_path(project_path); !required) return core::fail(required.error());
  return save_patch_proposal(db, project_path, "style", normalize_style_proposal_patch(patch), thread_id);
}

core::Result<Json> chat_save_metadata_proposal_command(db::AppDb& db, std::string_view project_path,
                                                       const Json& patch,
                                                       const std::optional<std::string>& thread_id) {
  if (auto required = require_project_path(project_path); !required) return core::fail(required.error());
  return save_patch_proposal(db, project_path, "metadata", normalize_metadata_proposal_patch(patch), thread_id);
}

core::Result<Json> chat_save_world_proposal_command(db::AppDb& db, std::string_view project_path, const Json& entry,
                                                    std::string_view rationale,
                                                    const std::optional<std::string>& source_quote,
                                                    const std::optional<std::string>& thread_id,
                                                    const std::optional<std::string>& target_entry_id) {
  // As in save_patch_proposal, one clock read serves both the payload and the row.
  const std::string created_at = core::get_unix_time_ms();
  if (auto required = require_project_path(project_path); !required) return core::fail(required.error());
  auto bible = project_host::read_project_json_file(project_path, "world-bible.json");
  if (!bible) return core::fail(bible.error());
  // An explicit target_entry_id wins over the entry's own targetEntryId even when it is blank: "
  // " from the argument trims to "" and takes the new-entry path, whatever the entry says.
  const std::string target = core::trimmed_text(
      target_entry_id ? *target_entry_id : core::string_at(entry, "targetEntryId").value_or(""));
  const Json* entries = core::find_key(*bible, "entries");
  Json payload{{"threadId", core::text_or_null(thread_id)},
               {"createdAt", created_at},
               {"rationale", std::string(rationale)},
               {"sourceQuote", source_quote.value_or("")},
               {"tier", 1},
               {"status", db::kPendingHumanPromote}};
  std::string summary;
  // A non-empty target makes this a patch: the entry is stored as given, with no builder and no
  // duplicate check.
  if (!target.empty()) {
    const Json* found = nullptr;
    if (entries && entries->is_array()) {
      for (const Json& candidate : *entries) {
        if (core::string_at(candidate, "id") == target) {
          found = &candidate;
          break;
        }
      }
    }
    // A World Bible without an `entries` array has no target to find, so every patch fails here.
    if (!found) return core::fail("World patch target not found: " + target);
    // The summary names the target's source identity and type, for example "Patch old mill
    // (place)".
    summary = "Patch " + world_bible::read_bible_entry_source_identity(*found) + " (" + entry_type_or_other(*found) +
              ")";
    payload["kind"] = "world_patch";
    payload["entry"] = entry;
    payload["targetEntryId"] = target;
  } else {
    // A new entry goes through the builder, and the built entry, not the raw input, is checked and
    // stored.
    auto normal = world_bible::build_world_entry_from_proposal(entry);
    if (!normal) return core::fail(normal.error());
    auto duplicate = is_duplicate_world_entry(db, project_path, *bible, *normal);
    if (!duplicate) return core::fail(duplicate.error());
    // A duplicate answers success with `skipped` and stores nothing.
    if (*duplicate) return saved_answer(Json{{"ok", true}, {"skipped", true}, {"reason", "duplicate_world_entry"}});
    summary = new_world_entry_summary(*normal);
    payload["kind"] = "world";
    payload["entry"] = std::move(*normal);
  }
  // The id is drawn after both branches, so refused and skipped saves draw none.
  auto id = core::try_new_uuid_v4();
  if (!id) return core::fail(id.error());
  payload["id"] = *id;
  // Both branches are stored with kind "world"; a patch is told apart only by payload.kind
  // "world_patch".
  auto item = persist_chat_proposal(db, project_path, "world", thread_id, summary, payload, created_at);
  if (!item) return core::fail(item.error());
  return saved_answer(std::move(*item));
}

}  // namespace talmosk::proposals
