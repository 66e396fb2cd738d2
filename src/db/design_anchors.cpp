/*
 * Validates design anchor records and keeps them in the design_anchors table, mapping each row to
 * a camelCase JSON object through map_design_anchor_row. Every public function trims and checks
 * its input before taking a connection through AppDb::with_connection. The upsert and the status
 * change run the open-anchor count and their write inside one with_connection call, so the count
 * and the write see the same table. They then call get_design_anchor_row, which takes the
 * connection again, to answer the stored record.
 */
#include "db/design_anchors.hpp"

#include <algorithm>
#include <array>

#include "core/text_join.hpp"
#include "core/clock.hpp"
#include "core/unicode.hpp"
#include "core/uuid.hpp"

namespace talmosk::db {
namespace {

using core::Json;

// Intents accepted by validate_design_anchor_intent, matched byte for byte with no trimming or
// case folding, so " tone_anchor" or "Tone_anchor" is rejected.
constexpr std::array<std::string_view, 6> kDesignAnchorIntents{"tone_anchor", "particle_rhythm", "honorific_register",
                                                               "term_voice",  "anti_pattern",    "gold_exemplar"};
// Statuses accepted by validate_design_anchor_status. Only "open" counts toward
// kMaxOpenDesignAnchorsPerChapter, so moving an anchor to any other status frees a place.
constexpr std::array<std::string_view, 5> kDesignAnchorStatuses{"open", "stale", "proposed", "resolved", "dismissed"};

// map_design_anchor_row relies on this column order: it reads positions 3 to 5 as integers and
// position 10 as nullable text. Adding or moving a column means changing its key table and those
// index tests together.
constexpr std::string_view kAnchorColumns =
    "id, project_id, chapter_id, paragraph_index, start_in_paragraph, end_in_paragraph, excerpt, intent, "
    "instruction, status, linked_proposal_id, created_at, updated_at";

// ?12 is the one timestamp. A new row gets it as both created_at and updated_at, while a
// conflicting id updates every other column but never created_at, so the first creation time
// survives later saves. A NULL ?11 keeps the stored linked_proposal_id through COALESCE, so an
// upsert cannot clear a link.
constexpr std::string_view kUpsertAnchorSql =
    "INSERT INTO design_anchors (id, project_id, chapter_id, paragraph_index, start_in_paragraph, end_in_paragraph, "
    "excerpt, intent, instruction, status, linked_proposal_id, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, "
    "?6, ?7, ?8, ?9, ?10, ?11, COALESCE((SELECT created_at FROM design_anchors WHERE id = ?1), ?12), ?12) "
    "ON CONFLICT(id) DO UPDATE SET project_id = excluded.project_id, chapter_id = excluded.chapter_id, "
    "paragraph_index = excluded.paragraph_index, start_in_paragraph = excluded.start_in_paragraph, "
    "end_in_paragraph = excluded.end_in_paragraph, excerpt = excluded.excerpt, intent = excluded.intent, "
    "instruction = excluded.instruction, status = excluded.status, "
    "linked_proposal_id = COALESCE(excluded.linked_proposal_id, design_anchors.linked_proposal_id), "
    "updated_at = excluded.updated_at";

// Missing and whitespace-only text both become nullopt, and other text comes back trimmed: "  ch-1
// " gives "ch-1". This makes a blank optional field behave like an absent one.
std::optional<std::string> trimmed_nonblank(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Builds the record column by column. The first column that cannot be read aborts the whole row
// with the reader's error rather than answering a partial object, and a NULL linked_proposal_id
// becomes JSON null.
Result<Json> map_design_anchor_row(const Statement& row) {
  static constexpr std::array<std::string_view, 13> kKeys{
      "id",      "projectId", "chapterId",   "paragraphIndex", "startInParagraph", "endInParagraph", "excerpt",
      "intent",  "instruction", "status",    "linkedProposalId", "createdAt",      "updatedAt"};
  Json anchor = Json::object();
  for (int column = 0; column < static_cast<int>(kKeys.size()); ++column) {
    const std::string key(kKeys[static_cast<std::size_t>(column)]);
    if (column >= 3 && column <= 5) {
      auto number = row.integer(column);
      if (!number) return core::fail(number.error());
      anchor[key] = *number;
    } else if (column == 10) {
      auto text = row.nullable_text(column);
      if (!text) return core::fail(text.error());
      anchor[key] = core::text_or_null(*text);
    } else {
      auto text = row.text(column);
      if (!text) return core::fail(text.error());
      anchor[key] = std::move(*text);
    }
  }
  return anchor;
}

// Enforces the per-chapter cap only when the anchor is to be open. Excluding this id from the
// count lets an already-open anchor be saved again. With the cap at 5, four other open anchors
// give 4, which passes, while five give 5 > 4 and fail.
Result<void> check_open_design_anchor_limit(Connection& connection, const std::string& project_id,
                                            const std::string& chapter_id, std::string_view status,
                                            const std::string& id) {
  if (status != "open") return {};
  auto statement = connection.prepare_cached(
      "SELECT COUNT(1) FROM design_anchors WHERE project_id = ?1 AND chapter_id = ?2 AND status = 'open' AND id != ?3");
  if (!statement) return core::fail(statement.error());
  if (auto bound = statement->bind_all(project_id, chapter_id, id); !bound) return bound;
  auto stepped = statement->step();
  if (!stepped) return core::fail(stepped.error());
  auto count = statement->integer(0);
  if (!count) return core::fail(count.error());
  if (*count > kMaxOpenDesignAnchorsPerChapter - 1) {
    return core::fail("Cannot have more than " + std::to_string(kMaxOpenDesignAnchorsPerChapter) +
                      " open design anchors per chapter");
  }
  return {};
}

}  // namespace

Result<void> validate_design_anchor_intent(std::string_view intent) {
  if (core::is_one_of(intent, kDesignAnchorIntents)) return {};
  return core::fail("Invalid design anchor intent: " + std::string(intent));
}

Result<void> validate_design_anchor_status(std::string_view status) {
  if (core::is_one_of(status, kDesignAnchorStatuses)) return {};
  return core::fail("Invalid design anchor status: " + std::string(status));
}

// An unknown id answers {"anchor": null}, not an error; only a blank id or a database failure
// fails. The id is trimmed first, so "  a1 " finds a1.
Result<Json> get_design_anchor_row(AppDb& db, std::string_view id) {
  const std::string trimmed(core::trim_white_space(id));
  if (trimmed.empty()) return core::fail("design anchor id is required");
  return db.with_connection([&](Connection& connection) -> Result<Json> {
    auto statement =
        connection.prepare_cached("SELECT " + std::string(kAnchorColumns) + " FROM design_anchors WHERE id = ?1");
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind(1, trimmed); !bound) return core::fail(bound.error());
    auto stepped = statement->step();
    if (!stepped) return core::fail(stepped.error());
    if (!*stepped) return Json{{"anchor", nullptr}};
    auto anchor = map_design_anchor_row(*statement);
    if (!anchor) return core::fail(anchor.error());
    return Json{{"anchor", std::move(*anchor)}};
  });
}

Result<Json> list_design_anchors(AppDb& db, const DesignAnchorListFilter& filter) {
  const std::string project_id(core::trim_white_space(filter.project_id));
  if (project_id.empty()) return core::fail("design anchor projectId is required");
  // The status filter is validated before trimming, so a padded " open" is rejected, and an empty
  // status fails rather than meaning no filter.
  if (filter.status) {
    if (auto valid = validate_design_anchor_status(*filter.status); !valid) return core::fail(valid.error());
  }
  // A blank chapter filter counts as absent and lists every chapter of the project.
  const auto chapter_id = trimmed_nonblank(filter.chapter_id);
  const auto status = trimmed_nonblank(filter.status);
  std::string sql = "SELECT " + std::string(kAnchorColumns) + " FROM design_anchors WHERE project_id = ?1";
  // Placeholders are numbered by which filters are present: with both, chapter is ?2 and status is
  // ?3; with only a status, it is ?2. The running index below binds in the same order, so the two
  // must stay in step.
  if (chapter_id) sql += " AND chapter_id = ?2";
  if (status) sql += chapter_id ? " AND status = ?3" : " AND status = ?2";
  sql += " ORDER BY updated_at DESC, created_at DESC";
  return db.with_connection([&](Connection& connection) -> Result<Json> {
    auto statement = connection.prepare_cached(sql);
    if (!statement) return core::fail(statement.error());
    int index = 1;
    if (auto bound = statement->bind(index++, project_id); !bound) return core::fail(bound.error());
    if (chapter_id) {
      if (auto bound = statement->bind(index++, *chapter_id); !bound) return core::fail(bound.error());
    }
    if (status) {
      if (auto bound = statement->bind(index++, *status); !bound) return core::fail(bound.error());
    }
    Json anchors = Json::array();
    while (true) {
      auto stepped = statement->step();
      if (!stepped) return core::fail(stepped.error());
      if (!*stepped) break;
      auto anchor = map_design_anchor_row(*statement);
      if (!anchor) return core::fail(anchor.error());
      anchors.push_back(std::move(*anchor));
    }
    return Json{{"anchors", std::move(anchors)}};
  });
}

Result<Json> upsert_design_anchor_row(AppDb& db, const Json& anchor) {
  // A missing or blank id gets a fresh UUID, making the call an insert. Otherwise the trimmed id
  // may match an existing row and update it.
  const std::string id = trimmed_nonblank(core::string_at(anchor, "id")).value_or(core::new_uuid_v4());
  const auto project_id = trimmed_nonblank(core::string_at(anchor, "projectId"));
  if (!project_id) return core::fail("design anchor projectId is required");
  const auto chapter_id = trimmed_nonblank(core::string_at(anchor, "chapterId"));
  if (!chapter_id) return core::fail("design anchor chapterId is required");
  const auto paragraph = core::i64_at(anchor, "paragraphIndex");
  if (!paragraph) return core::fail("design anchor paragraphIndex is required");
  if (*paragraph < 0) return core::fail("design anchor paragraphIndex must be >= 0");
  const auto start = core::i64_at(anchor, "startInParagraph");
  if (!start) return core::fail("design anchor startInParagraph is required");
  const auto end = core::i64_at(anchor, "endInParagraph");
  if (!end) return core::fail("design anchor endInParagraph is required");
  // The span must start at 0 or later and be non-empty: start 3 with end 4 passes, while start 3
  // with end 3 fails. Only the numbers are checked here, not whether they fall inside the
  // paragraph.
  if (*start < 0 || *end <= *start) return core::fail("design anchor startInParagraph/endInParagraph range is invalid");
  const auto excerpt = trimmed_nonblank(core::string_at(anchor, "excerpt"));
  if (!excerpt) return core::fail("design anchor excerpt is required");
  // The intent is taken untrimmed and must match the list exactly. The instruction is stored as
  // given, or empty when it is absent.
  const auto intent = core::string_at(anchor, "intent");
  if (!intent) return core::fail("design anchor intent is required");
  if (auto valid = validate_design_anchor_intent(*intent); !valid) return core::fail(valid.error());
  const std::string instruction = core::string_at(anchor, "instruction").value_or("");
  // Without a status the anchor is saved as open, so it goes through the limit check below.
  const std::string status = core::string_at(anchor, "status").value_or("open");
  if (auto valid = validate_design_anchor_status(status); !valid) return core::fail(valid.error());
  // A blank or absent link binds as NULL, which the upsert keeps as the stored link.
  const auto linked = trimmed_nonblank(core::string_at(anchor, "linkedProposalId"));
  const std::string now = core::get_unix_time_ms();
  auto written = db.with_connection([&](Connection& connection) -> Result<void> {
    // A failed limit check returns before the write, leaving the table unchanged.
    if (auto limit = check_open_design_anchor_limit(connection, *project_id, *chapter_id, status, id); !limit) {
      return limit;
    }
    auto statement = connection.prepare_cached(kUpsertAnchorSql);
    if (!statement) return core::fail(statement.error());
    auto bound = statement->bind_all(id, *project_id, *chapter_id, *paragraph, *start, *end, *excerpt, *intent,
                                     instruction, status, linked, now);
    if (!bound) return bound;
    if (auto executed = statement->execute(); !executed) return core::fail(executed.error());
    return {};
  });
  if (!written) return core::fail(written.error());
  // The read-back runs under a fresh hold, so the answer shows the row as stored, with trimmed
  // fields and the kept created_at and link.
  return get_design_anchor_row(db, id);
}

// Changes the status, and optionally the link, without re-checking the other fields. The anchor's
// project and chapter are read first because the open limit is per chapter and the caller gives
// only the id.
Result<Json> update_design_anchor_status_row(AppDb& db, std::string_view id, std::string_view status,
                                             std::optional<std::string_view> linked_proposal_id) {
  const std::string trimmed(core::trim_white_space(id));
  if (trimmed.empty()) return core::fail("design anchor id is required");
  if (auto valid = validate_design_anchor_status(status); !valid) return core::fail(valid.error());
  // An absent or blank link becomes nullopt and binds NULL, keeping the stored link; a given link
  // replaces it.
  const auto linked =
      linked_proposal_id ? trimmed_nonblank(std::string(*linked_proposal_id)) : std::optional<std::string>();
  auto written = db.with_connection([&](Connection& connection) -> Result<void> {
    auto owner = connection.prepare_cached("SELECT project_id, chapter_id FROM design_anchors WHERE id = ?1");
    if (!owner) return core::fail(owner.error());
    if (auto bound = owner->bind(1, trimmed); !bound) return bound;
    auto stepped = owner->step();
    if (!stepped) return core::fail(stepped.error());
    if (!*stepped) return core::fail("Design anchor not found: " + trimmed);
    auto project_id = owner->text(0);
    if (!project_id) return core::fail(project_id.error());
    auto chapter_id = owner->text(1);
    if (!chapter_id) return core::fail(chapter_id.error());
    // Because the check excludes the anchor's own id, setting "open" on an anchor that is already
    // open passes even at the cap.
    if (auto limit = check_open_design_anchor_limit(connection, *project_id, *chapter_id, status, trimmed); !limit) {
      return limit;
    }
    auto changed = connection.execute(
        "UPDATE design_anchors SET status = ?2, linked_proposal_id = COALESCE(?3, linked_proposal_id), "
        "updated_at = ?4 WHERE id = ?1",
        trimmed, status, linked, core::get_unix_time_ms());
    if (!changed) return core::fail(changed.error());
    if (*changed == 0) return core::fail("Design anchor not found: " + trimmed);
    return {};
  });
  if (!written) return core::fail(written.error());
  return get_design_anchor_row(db, trimmed);
}

// An unknown id answers deleted false with the trimmed id. Only a blank id or a database error
// fails.
Result<Json> delete_design_anchor_row(AppDb& db, std::string_view id) {
  const std::string trimmed(core::trim_white_space(id));
  if (trimmed.empty()) return core::fail("design anchor id is required");
  return db.with_connection([&](Connection& connection) -> Result<Json> {
    auto deleted = connection.execute("DELETE FROM design_anchors WHERE id = ?1", trimmed);
    if (!deleted) return core::fail(deleted.error());
    return Json{{"deleted", *deleted > 0}, {"id", trimmed}};
  });
}

}  // namespace talmosk::db
