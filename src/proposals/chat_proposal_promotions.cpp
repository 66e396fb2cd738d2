/*
 * Previews and promotes chat proposals for the Style Bible, the project metadata and the World
 * Bible. Style and metadata share the PatchKind table. preview_patch reports before, after and
 * unchanged. prepare_patch_promotion loads the row, applies the status rule, patches the document
 * and builds the promoted proposal document. promote_patch runs that preparation inside
 * update_project_json_file, so the fresh read, the write and the row's mark all happen under the
 * document's lock, with the mark run as the last callback. The World Bible promotion follows the
 * same shape but merges a resolved entry, then invalidates the read cache and releases the written
 * document.
 */
#include "proposals/chat_proposal_promotions.hpp"

#include <functional>
#include <utility>

#include "core/clock.hpp"
#include "project_host/files/project_json_files.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "proposals/metadata_proposal_patch.hpp"
#include "proposals/promotion_outcome.hpp"
#include "proposals/style_proposal_patch.hpp"
#include "world_bible/world_apply.hpp"
#include "world_bible/world_bible_match.hpp"
#include "world_bible/world_entry_merge.hpp"
#include "world_bible/world_proposal_entry.hpp"

namespace talmosk::proposals {
namespace {

using core::Json;

// The summary line's cut for previews, counted in code points.
constexpr std::size_t kPreviewSummaryCodePoints = 120;

// How a kind's patch meets its document: the document after the patch, and
// whether the patch changes the value under its field.
struct PatchKind {
  // The kind named in previews and in the default promotion reason.
  std::string_view kind;
  std::string_view document;  // the project file it changes
  // The one kind the loader accepts for this patch kind.
  std::string_view allowed_kind;
  ProposalPayloadCheck check;
  // The patched document, or an error that fails the preview or the promotion.
  std::function<core::Result<Json>(const Json& document, const Json& patch, std::string_view changed_at)> apply;
  // Decides the preview's `unchanged` flag from the value before the patch and the patch itself,
  // not by comparing before with after.
  std::function<bool(const Json& before, const Json& patch)> changes;
};

// A document that is not an object, or a missing field, gives null, so previews show null rather
// than failing.
Json value_under(const Json& document, std::string_view field) {
  const Json* value = document.is_object() ? core::find_key(document, field) : nullptr;
  return value ? *value : Json(nullptr);
}

// The preview of a style or metadata patch. `proposed` is the preview
// command's string form, or the promotion's copy of the stored value.
core::Result<Json> preview_patch(const PatchKind& kind, const LoadedChatProposal& loaded, const Json& document,
                                 bool promotion_form, std::string_view changed_at) {
  const Json patch = core::copy_key(loaded.payload, "patch");
  const std::string field = core::string_at(patch, "field").value_or("");
  Json before = value_under(document, field);
  // The patch is applied here only to show `after`; the document passed in is never changed.
  auto updated = kind.apply(document, patch, changed_at);
  if (!updated) return core::fail(updated.error());
  const Json suggested = core::copy_key(patch, "suggestedText");
  // The preview form turns a value that is not a string into ""; the promotion form keeps the
  // stored value exactly.
  Json proposed = promotion_form ? suggested : Json(suggested.is_string() ? suggested : Json(""));
  Json preview = promotion_preview_base(loaded, kind.kind);
  preview["field"] = field;
  preview["unchanged"] = !kind.changes(before, patch);
  preview["before"] = std::move(before);
  preview["proposed"] = std::move(proposed);
  preview["after"] = value_under(*updated, field);
  preview["rationale"] = core::string_at(patch, "rationale").value_or("");
  preview["summary"] = field_text_summary(field, suggested, kPreviewSummaryCodePoints);
  // The loader has already carried a promoted row's status into the payload, so this flag reflects
  // the row.
  preview["alreadyPromoted"] = core::string_at(loaded.payload, "status") == "promoted";
  return preview;
}

// {ok, preview, <document key>, proposal} for a patch kind; reads the row.
core::Result<Json> prepare_patch_promotion(const PatchKind& kind, std::string_view document_key, db::AppDb& db,
                                           std::string_view id, const Json& document,
                                           const std::optional<std::string>& reason, std::string_view stamp) {
  // Each patch kind accepts exactly one stored kind.
  auto loaded = load_chat_proposal_for_promote(db, id, {kind.allowed_kind}, kind.check);
  if (!loaded) return core::fail(loaded.error());
  auto status = read_payload_promotion_status(loaded->payload);
  if (!status) return core::fail(status.error());
  // An idempotent repeat: the preview uses the preview form, the document comes back unpatched and
  // the payload comes back as stored.
  if (*status == PromotionStatus::AlreadyPromoted) {
    auto preview = preview_patch(kind, *loaded, document, false, stamp);
    if (!preview) return core::fail(preview.error());
    return Json{{"ok", true},
                {"preview", mark_preview_already_promoted(std::move(*preview))},
                {std::string(document_key), document},
                {"proposal", loaded->payload}};
  }
  const Json patch = core::copy_key(loaded->payload, "patch");
  // The patch runs once here for the document to write and again inside preview_patch for `after`;
  // both runs use the same document and stamp.
  auto updated = kind.apply(document, patch, stamp);
  if (!updated) return core::fail(updated.error());
  auto preview = preview_patch(kind, *loaded, document, true, stamp);
  if (!preview) return core::fail(preview.error());
  (*preview)["alreadyPromoted"] = false;
  const std::string why =
      promotion_reason(reason, core::copy_key(patch, "rationale"), kind.kind, payload_proposal_id(loaded->payload));
  return Json{{"ok", true},
              {"preview", std::move(*preview)},
              {std::string(document_key), std::move(*updated)},
              {"proposal", promoted_proposal_document(loaded->payload, stamp, why)}};
}

// The promotion under the document lock: prepared against the document read
// fresh, written unless already promoted, then the row marked.
core::Result<Json> promote_patch(const PatchKind& kind, std::string_view document_key, db::AppDb& db,
                                 std::string_view project_path, std::string_view id,
                                 const std::optional<std::string>& reason) {
  // One stamp serves as the patch's change time, the document's promotedAt and the row's mark, so
  // all three agree.
  const std::string stamp = core::get_unix_time_ms();
  // Captured by reference so the callback's answer outlives the callback.
  Json result;
  // The row is loaded inside the callback, against the document as read under the lock, not before
  // it.
  auto written = project_host::update_project_json_file(
      project_path, kind.document,
      [&](Json document) -> core::Result<std::optional<Json>> {
        auto prepared = prepare_patch_promotion(kind, document_key, db, id, document, reason, stamp);
        if (!prepared) return core::fail(prepared.error());
        result = std::move(*prepared);
        // Returning no document tells the updater there is nothing to write for an already
        // promoted proposal.
        if (result["preview"]["alreadyPromoted"] == true) return std::nullopt;
        return std::optional<Json>(result[std::string(document_key)]);
      },
      /*force_backup=*/true,
      [&]() { return promotion_outcome_result(promote_pending_proposal_once(db, id, stamp)); });
  // A failure anywhere, including the row's mark, fails the call, even when the document was
  // already written.
  if (!written) return core::fail(written.error());
  return result;
}

// Built once on first use; a function-local static makes that first construction thread-safe.
// Style patches ignore the change time.
const PatchKind& style_kind() {
  static const PatchKind kind{
      "style", "style-bible.json", "style", check_style_proposal_payload,
      [](const Json& document, const Json& patch, std::string_view /*changed_at*/) {
        return apply_style_patch_to_bible(document, patch);
      },
      style_patch_changes_bible};
  return kind;
}

// Unlike the style kind, the metadata apply receives the change time.
const PatchKind& metadata_kind() {
  static const PatchKind kind{
      "metadata", "project.json", "metadata", check_metadata_proposal_payload,
      apply_metadata_proposal_patch,
      metadata_patch_changes_value};
  return kind;
}

// The stored entry the resolved entry would replace: the targeted one (by id
// only) for a patch; else the first by identity keys, then by id or name.
std::optional<Json> find_existing_world_entry(const Json& bible, const Json& payload, const Json& resolved) {
  // A trimmed empty target means the payload targets no entry.
  const std::string target = core::trimmed_string_at(payload, "targetEntryId");
  // Looked at where it stands: a World Bible of thousands of entries is
  // never copied to find one.
  const Json* entries = core::find_key(bible, "entries");
  // Without an entries array, a targeted patch finds nothing and an untargeted one falls back to
  // the whole-bible lookup.
  if (entries == nullptr || !entries->is_array()) {
    return target.empty() ? world_bible::find_world_bible_entry(bible, resolved) : std::nullopt;
  }
  if (!target.empty()) {
    // Targeted lookup is by exact id only; identity keys and names are not consulted.
    for (const Json& entry : *entries) {
      if (core::string_at(entry, "id") == target) return entry;
    }
    return std::nullopt;
  }
  // Identity keys are tried first; the lookup by id or name is only the fallback.
  if (const Json* found = world_bible::find_bible_entry_by_identity(
          *entries, world_bible::collect_world_entry_identity_keys(resolved))) {
    return *found;
  }
  return world_bible::find_world_bible_entry(bible, resolved);
}

// For the World Bible, proposed and after are both the resolved entry; before is the entry it
// would replace, or null.
Json world_preview(const LoadedChatProposal& loaded, const Json& bible, const Json& resolved) {
  const std::optional<Json> existing = find_existing_world_entry(bible, loaded.payload, resolved);
  Json preview = promotion_preview_base(loaded, "world");
  preview["before"] = existing.value_or(Json(nullptr));
  preview["proposed"] = resolved;
  preview["after"] = resolved;
  // `unchanged` compares the compact JSON text of the two entries; with no existing entry it is
  // false.
  preview["unchanged"] = existing && core::to_compact_json(*existing) == core::to_compact_json(resolved);
  preview["rationale"] = core::string_at(loaded.payload, "rationale").value_or("");
  // Example: canonicalName "Ashford" with no type gives "Ashford (other)".
  preview["summary"] = core::string_at(resolved, "canonicalName").value_or("") + " (" +
                       core::string_at(resolved, "type").value_or("other") + ")";
  preview["alreadyPromoted"] = core::string_at(loaded.payload, "status") == "promoted";
  return preview;
}

}  // namespace

core::Result<Json> preview_style_proposal_promote(const LoadedChatProposal& loaded, const Json& style_bible) {
  // A preview is never stored, so it takes the current time as its change time.
  return preview_patch(style_kind(), loaded, style_bible, false, core::get_unix_time_ms());
}

core::Result<Json> prepare_style_promotion(db::AppDb& db, std::string_view id, const Json& style_bible,
                                           const std::optional<std::string>& reason, std::string_view stamp) {
  return prepare_patch_promotion(style_kind(), "styleBible", db, id, style_bible, reason, stamp);
}

core::Result<Json> promote_style_chat_proposal(db::AppDb& db, std::string_view project_path, std::string_view id,
                                               const std::optional<std::string>& reason) {
  auto result = promote_patch(style_kind(), "styleBible", db, project_path, id, reason);
  // The style answer omits the Style Bible itself; the metadata answer keeps its document.
  if (result && result->is_object()) result->erase("styleBible");
  return result;
}

core::Result<Json> preview_metadata_proposal_promote(const LoadedChatProposal& loaded, const Json& metadata) {
  return preview_patch(metadata_kind(), loaded, metadata, false, core::get_unix_time_ms());
}

core::Result<Json> prepare_metadata_promotion(db::AppDb& db, std::string_view id, const Json& metadata,
                                              const std::optional<std::string>& reason, std::string_view stamp) {
  return prepare_patch_promotion(metadata_kind(), "metadata", db, id, metadata, reason, stamp);
}

core::Result<Json> promote_metadata_chat_proposal(db::AppDb& db, std::string_view project_path, std::string_view id,
                                                  const std::optional<std::string>& reason) {
  return promote_patch(metadata_kind(), "metadata", db, project_path, id, reason);
}

core::Result<Json> preview_world_proposal_promote(const LoadedChatProposal& loaded, const Json& world_bible) {
  // The entry is resolved against the given bible; a resolution error fails the preview.
  auto resolved = world_bible::resolve_world_proposal_entry(world_bible, loaded.payload);
  if (!resolved) return core::fail(resolved.error());
  return world_preview(loaded, world_bible, *resolved);
}

core::Result<Json> promote_world_chat_proposal(db::AppDb& db, std::string_view project_path, std::string_view id,
                                               const std::optional<std::string>& reason) {
  // Checked before the row or the file is read, as every World Bible write is.
  if (auto project = world_bible::require_world_bible_project(project_path); !project) {
    return core::fail(project.error());
  }
  const std::string stamp = core::get_unix_time_ms();
  Json result;
  // Starts true so that the already promoted path, which never merges, still passes the row-mark
  // callback.
  bool applied_found = true;
  // One hold of the World Bible's document lock from the read through the
  // save and the row's mark, so a concurrent accept, manual change or second
  // promotion never loses this entry nor applies it twice.
  auto written = project_host::update_project_json_file(
      project_path, "world-bible.json",
      [&](Json bible) -> core::Result<std::optional<Json>> {
        // Either world kind is accepted; a mismatch names "world" in its message.
        auto loaded = load_chat_proposal_for_promote(db, id, {"world", "world_patch"}, check_world_proposal_payload);
        if (!loaded) return core::fail(loaded.error());
        // Resolution happens before the status rule, so a resolution error fails even an already
        // promoted proposal.
        auto resolved = world_bible::resolve_world_proposal_entry(bible, loaded->payload);
        if (!resolved) return core::fail(resolved.error());
        auto status = read_payload_promotion_status(loaded->payload);
        if (!status) return core::fail(status.error());
        // The preview must read the bible now, before the merge below moves it.
        auto preview = world_preview(*loaded, bible, *resolved);
        if (*status == PromotionStatus::AlreadyPromoted) {
          result = Json{{"ok", true},
                        {"preview", mark_preview_already_promoted(std::move(preview))},
                        {"appliedEntry", *resolved},
                        {"changeRecordId", ""},
                        {"proposal", loaded->payload}};
          return std::nullopt;
        }
        const std::string why = promotion_reason(reason, core::copy_key(loaded->payload, "rationale"), "world",
                                                 payload_proposal_id(loaded->payload));
        // The bible is moved into the merge and is not read after this point.
        auto merged = world_bible::merge_world_entry_into_bible(std::move(bible), *resolved, why, stamp);
        if (!merged) return core::fail(merged.error());
        // The applied entry is found in the merged bible. If it is missing, the final callback
        // fails the call and the row is left unmarked.
        auto applied = world_bible::find_world_bible_entry(merged->bible, *resolved);
        applied_found = applied.has_value();
        preview["alreadyPromoted"] = false;
        result = Json{{"ok", true},
                      {"preview", std::move(preview)},
                      {"appliedEntry", applied.value_or(Json(nullptr))},
                      {"changeRecordId", merged->change_record_id},
                      {"proposal", promoted_proposal_document(loaded->payload, stamp, why)}};
        // The merged bible is what the updater writes.
        return std::optional<Json>(std::move(merged->bible));
      },
      /*force_backup=*/true,
      [&]() -> core::Result<void> {
        // The merged entry stays written; the row stays pending.
        if (!applied_found) return core::fail("Promoted entry missing from updated world bible.");
        return promotion_outcome_result(promote_pending_proposal_once(db, id, stamp));
      });
  // The read cache is invalidated whether or not the update succeeded, before its result is
  // checked.
  project_host::invalidate_project_read_cache(project_path);
  if (!written) return core::fail(written.error());
  // The answer is built; the World Bible as written is freed off this thread.
  project_host::release_project_document(std::move(*written));
  return result;
}

}  // namespace talmosk::proposals
