/*
 * Looks up requested chapter ids in the rows the chapter store reads, then lays the caller's
 * unsaved edits over them. Both entry points build two ordered maps, stored rows by `id` and
 * override elements by `id` or `chapterId`, then walk the request list so the output follows
 * request order. Each of title, original and translated comes from the override when it holds that
 * member as a string, else from the stored row, else is empty. The two differ on unknown ids: the
 * run selection skips them, while the export fails on the first one.
 */
#include "project_host/chapters/chapter_selection.hpp"

#include <map>

#include "core/unicode.hpp"
#include "project_host/chapters/chapter_store.hpp"

namespace talmosk::project_host {
namespace {

using RowsById = std::map<std::string, core::Json, std::less<>>;

constexpr std::string_view kProjectPathRequired = "projectPath is required.";

// A later row with the same id replaces an earlier one.
RowsById stored_rows_by_id(const core::Json& rows) {
  RowsById by_id;
  // A document that is not an array yields no rows, so every requested id then counts as unknown.
  if (!rows.is_array()) return by_id;
  for (const core::Json& row : rows) {
    // Rows without a string `id` can never be matched and are left out.
    if (auto id = core::string_at(row, "id")) by_id.insert_or_assign(std::move(*id), row);
  }
  return by_id;
}

// Keyed by `id` when it is a string, else by `chapterId`; empty keys are
// ignored, so an element whose `id` is "" is dropped even with a `chapterId`.
RowsById overrides_by_id(const core::Json& overrides) {
  RowsById by_id;
  if (!overrides.is_array()) return by_id;
  for (const core::Json& element : overrides) {
    auto key = core::string_at(element, "id");
    if (!key) key = core::string_at(element, "chapterId");
    if (key && !key->empty()) by_id.insert_or_assign(std::move(*key), element);
  }
  return by_id;
}

struct ChapterTexts {
  std::string title;
  std::string original;
  std::string translated;
};

// Example: override {"id":"c1","title":"New"} over stored {"title":"Old","original":"Src"} gives
// title "New", original "Src" and translated "".
ChapterTexts merged_texts(const core::Json& stored, const RowsById& overrides, std::string_view id) {
  const auto override_row = overrides.find(id);
  const auto text = [&](std::string_view key) {
    if (override_row != overrides.end()) {
      // A member that is null or not a string falls back to the stored value.
      if (auto value = core::string_at(override_row->second, key)) return std::move(*value);
    }
    return core::string_at(stored, key).value_or("");
  };
  return {text("title"), text("original"), text("translated")};
}

}  // namespace

core::Result<std::vector<SelectedChapter>> require_chapters_by_ids(std::string_view project_path,
                                                                   const std::vector<std::string>& ids,
                                                                   const core::Json& overrides) {
  if (core::is_blank(project_path)) return core::fail(std::string(kProjectPathRequired));
  // Only the requested ids are read, with their bodies, which is cheaper than loading the whole
  // store.
  auto rows = load_chapter_rows_by_ids(project_path, ids);
  if (!rows) return core::fail(std::move(rows.error()));
  const RowsById stored = stored_rows_by_id(*rows);
  const RowsById edits = overrides_by_id(overrides);
  std::vector<SelectedChapter> selected;
  for (const std::string& id : ids) {
    // Each request entry is looked up on its own, so ids [a, a] give two identical items.
    const auto row = stored.find(id);
    if (row == stored.end()) continue;
    ChapterTexts texts = merged_texts(row->second, edits, id);
    selected.push_back({id, std::move(texts.title), std::move(texts.original), std::move(texts.translated)});
  }
  if (selected.empty()) return core::fail("No chapters matched the requested ids.");
  return selected;
}

core::Result<std::vector<ExportChapter>> select_export_chapters(std::string_view project_path,
                                                                const std::vector<std::string>& ids,
                                                                const core::Json& overrides) {
  if (core::is_blank(project_path)) return core::fail(std::string(kProjectPathRequired));
  auto rows = ids.empty() ? load_project_chapters(project_path) : load_chapter_rows_by_ids(project_path, ids);
  if (!rows) return core::fail(std::move(rows.error()));
  const RowsById stored = stored_rows_by_id(*rows);
  const RowsById edits = overrides_by_id(overrides);
  std::vector<ExportChapter> chapters;
  // Example: ids [c3, c1] give c3 order 0 and c1 order 1, whatever their places in the store.
  for (std::size_t order = 0; order < ids.size(); ++order) {
    const auto row = stored.find(ids[order]);
    // No partial list is returned, so an export never silently drops a chapter.
    if (row == stored.end()) return core::fail("Requested export chapter id was not found: " + ids[order]);
    ChapterTexts texts = merged_texts(row->second, edits, ids[order]);
    chapters.push_back({std::move(texts.title), std::move(texts.original), std::move(texts.translated), order});
  }
  if (chapters.empty()) return core::fail("No chapters matched the requested export ids.");
  return chapters;
}

}  // namespace talmosk::project_host
