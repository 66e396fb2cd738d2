// The compare view's candidate of a stored chapter proposal. Reads only: one
// row of the store and the project's glossary and characters.
#include <utility>

#include "core/json.hpp"
#include "production_harness/proposal_preview.hpp"
#include "project_host/chapters/review_contexts.hpp"
#include "proposals/commands.hpp"
#include "proposals/proposal_refs.hpp"

namespace talmosk::proposals {

core::Result<core::Json> chat_prepare_chapter_proposal_candidate_command(
    db::AppDb& db, std::string_view project_path, std::string_view relative_path, std::string_view chapter_id,
    std::string_view source_text, std::string_view current_translated, const core::Json& settings,
    std::string_view style, std::string_view custom_style, std::string_view language_from,
    std::string_view language_to) {
  // The locator is resolved to a stored proposal id before anything is read from the store.
  auto id = resolve_proposal_locator(relative_path);
  if (!id) return core::fail(id.error());
  auto loaded = read_chapter_proposal_payload(db, *id);
  if (!loaded) return core::fail(loaded.error());
  // A payload without chapterId compares as empty, so it matches only an empty chapter_id.
  if (core::string_at(loaded->payload, "chapterId").value_or("") != chapter_id) {
    return core::fail("Chapter proposal does not match the selected chapter.");
  }
  // A proposal that is already resolved is refused before the context is built, so no preview is
  // computed for it.
  if (auto open = ensure_proposal_unresolved(loaded->payload); !open) return core::fail(open.error());
  auto context = project_host::build_chapter_proposal_context(
      {project_path, loaded->storage_ref, chapter_id, source_text, current_translated, settings, style, custom_style,
       language_from, language_to});
  if (!context) return core::fail(context.error());
  (*context)["loadedProposal"] = std::move(loaded->payload);
  (*context)["diskRelativePath"] = core::text_or_null(loaded->legacy_relative_path);
  // The preview runs on the context with the loaded payload attached, and the reply returns it
  // under "result".
  auto preview = production_harness::preview_chapter_proposal_harness(*context);
  if (!preview) return core::fail(preview.error());
  return core::Json{{"success", true}, {"result", std::move(*preview)}};
}

}  // namespace talmosk::proposals
