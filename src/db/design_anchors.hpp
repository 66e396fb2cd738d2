// The design anchor store: a user's design notes on spans of chapter
// paragraphs (table design_anchors), at most five "open" per project and
// chapter.
//
// Records are DesignAnchor JSON objects with camelCase keys; the store never
// looks at chapter text (offsets are the caller's). Every operation takes the
// AppDb lock for its statements; the upsert and the status change check the
// open limit and write under one hold, then read back under a second one.
// Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::db {

inline constexpr int kMaxOpenDesignAnchorsPerChapter = 5;

struct DesignAnchorListFilter {
  std::string project_id{};
  std::optional<std::string> chapter_id{};
  std::optional<std::string> status{};
};

// {"anchor": record or null}. "design anchor id is required" for a blank id.
Result<core::Json> get_design_anchor_row(AppDb& db, std::string_view id);

// {"anchors": [...]} newest first (updated_at, then created_at). A blank
// project id: "design anchor projectId is required"; a status is validated as
// given: "Invalid design anchor status: <value>".
Result<core::Json> list_design_anchors(AppDb& db, const DesignAnchorListFilter& filter);

// Validates and writes one anchor (a new UUID when `id` is blank), keeping
// `created_at` and a stored linked proposal id when none is given. Answers
// {"anchor": record}.
Result<core::Json> upsert_design_anchor_row(AppDb& db, const core::Json& anchor);

// Sets the status (and a linked proposal id when given). Answers
// {"anchor": record}; "Design anchor not found: <id>" for an unknown id.
Result<core::Json> update_design_anchor_status_row(AppDb& db, std::string_view id, std::string_view status,
                                                   std::optional<std::string_view> linked_proposal_id);

// {"deleted": bool, "id": trimmed id}; an unknown id is no error.
Result<core::Json> delete_design_anchor_row(AppDb& db, std::string_view id);

// "Invalid design anchor intent: <value>" / "Invalid design anchor status: <value>".
Result<void> validate_design_anchor_intent(std::string_view intent);
Result<void> validate_design_anchor_status(std::string_view status);

}  // namespace talmosk::db
