/*
 * The anchor commands trim their arguments and answer a missing required one with its error text
 * before any store call. The remaining arguments go to the anchor store, and its result is wrapped
 * by `enveloped`. An optional filter that is blank after trimming is passed as absent, so
 * `chapter_id` "  " lists as if no chapter filter were given.
 */
#include <optional>
#include <string>

#include "core/unicode.hpp"
#include "db/design_anchors.hpp"
#include "design_sessions/commands.hpp"
#include "design_sessions/reply_envelope.hpp"

namespace talmosk::design_sessions {
namespace {

using core::Json;

// The trimmed text of an optional argument; none when absent or blank.
std::optional<std::string> trimmed_filter(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string text = core::trimmed_text(*value);
  // An all-blank value such as "   " gives none rather than an empty filter, so the store never
  // sees "".
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

core::Result<Json> list_design_anchors_command(db::AppDb& db, std::string_view project_id,
                                               const std::optional<std::string>& chapter_id,
                                               const std::optional<std::string>& status) {
  std::string project = core::trimmed_text(project_id);
  // The project is checked first, so an empty project id never reaches the store.
  if (project.empty()) return core::fail("projectId is required.");
  return enveloped(db::list_design_anchors(db, db::DesignAnchorListFilter{.project_id = std::move(project),
                                                                          .chapter_id = trimmed_filter(chapter_id),
                                                                          .status = trimmed_filter(status)}));
}

core::Result<Json> upsert_design_anchor_command(db::AppDb& db, const Json& anchor) {
  // No argument is checked here; the anchor JSON goes to the store as given.
  return enveloped(db::upsert_design_anchor_row(db, anchor));
}

core::Result<Json> update_design_anchor_status_command(db::AppDb& db, std::string_view id, std::string_view status,
                                                       const std::optional<std::string>& linked_proposal_id) {
  const std::string anchor_id = core::trimmed_text(id);
  if (anchor_id.empty()) return core::fail("id is required.");
  const std::string new_status = core::trimmed_text(status);
  if (new_status.empty()) return core::fail("status is required.");
  // The view passed below points into `link`, which lives until the store call has returned.
  const std::optional<std::string> link = trimmed_filter(linked_proposal_id);
  return enveloped(db::update_design_anchor_status_row(
      db, anchor_id, new_status, link ? std::optional<std::string_view>(*link) : std::nullopt));
}

core::Result<Json> delete_design_anchor_command(db::AppDb& db, std::string_view id) {
  const std::string anchor_id = core::trimmed_text(id);
  // A blank id is refused here, so the delete never runs with "".
  if (anchor_id.empty()) return core::fail("id is required.");
  return enveloped(db::delete_design_anchor_row(db, anchor_id));
}

}  // namespace talmosk::design_sessions
