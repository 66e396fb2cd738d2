// `ProjectReadScope`: the one snapshot of a project that the read tools work
// on: a JSON document with thirteen keys (projectPath, projectId,
// projectType, metadata, styleBible, worldBible, outline, characters, terms,
// summaries, settingsStyle, revisionMemory, decisionLedger) and the chapter
// list beside it (`ScopeChapters`), which together form the fourteen-key JSON
// object that crosses to the worker and back (`to_json`).
//
// It is assembled from a chat turn's preloaded files map when that map names
// a chapter list ("chapters.json" or "chapters"), otherwise read from the
// project folder through the project read cache and the chapter stores. A
// file that cannot be read is replaced by its default; loading never fails.
// On a folder with the split chapter store the chapter rows carry the
// chapter texts read from the body files together with `hasSource` and
// `hasTranslated`, so every tool sees the texts whichever store the project
// uses.
//
// A turn asks for the texts of a few chapters only; its chapter list is then
// the listing rows of the whole book, built once per version of the chapter
// catalogue and shared read-only by every scope, with the read chapters'
// rows beside them: a turn's cost does not grow with the length of the book.
//
// A scope is a value: copies share their rows, which are never changed after
// they are built. The loader may be called from several threads at once.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace talmosk::project_read_tools {

// The scope's chapter rows in store order, read-only. A row is whatever the
// source gave (from the loader: exactly the keys build_scope_chapter_rows
// writes). Holding rows with texts at some positions over shared listing
// rows, it answers the row with texts there.
class ScopeChapters {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = core::Json;
    using difference_type = std::ptrdiff_t;
    using pointer = const core::Json*;
    using reference = const core::Json&;

    Iterator() = default;
    Iterator(const ScopeChapters* list, std::size_t position) : list_(list), position_(position) {}
    reference operator*() const { return (*list_)[position_]; }
    pointer operator->() const { return &(*list_)[position_]; }
    Iterator& operator++() {
      ++position_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++position_;
      return before;
    }
    bool operator==(const Iterator& other) const { return position_ == other.position_; }

   private:
    const ScopeChapters* list_ = nullptr;
    std::size_t position_ = 0;
  };

  // No chapters.
  ScopeChapters();
  // The elements of `rows` as they are; no rows when it is not an array.
  explicit ScopeChapters(core::Json rows);
  // The `listing` rows (an array, never changed while shared) with the rows of
  // `read` in place of the listing's at their positions; positions past the
  // listing are ignored.
  ScopeChapters(std::shared_ptr<const core::Json> listing, std::vector<std::pair<std::size_t, core::Json>> read);

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  const core::Json& operator[](std::size_t position) const;
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

  // The rows as one JSON array (a copy: for the worker and for tests).
  core::Json to_json() const;

 private:
  std::shared_ptr<const core::Json> listing_;
  std::shared_ptr<const std::vector<std::pair<std::size_t, core::Json>>> read_;  // by ascending position
};

struct ProjectReadScope {
  core::Json document = core::Json::object();  // the thirteen keys other than "chapters"
  ScopeChapters chapters;

  // The fourteen-key JSON object: `document` with "chapters".
  core::Json to_json() const;
};

// A scope given as one JSON value (the worker's and the tests' form): its
// "chapters" member, taken out, becomes the chapter list (as it is; none when
// absent or not an array); the rest is the document.
ProjectReadScope project_read_scope_from_json(core::Json scope);

// Which chapters of a scope carry their texts. Every chapter's by default;
// with `only_ids`, only those chapters' (none for an empty list): the other
// rows keep `original` and `translated` null, and their `hasSource` and
// `hasTranslated` say whether a text exists (on the single-file store: is
// not blank). Read from the project folder, such a scope reads only the
// chosen chapters' texts, so its cost does not grow with the whole book.
struct ScopeChapterTexts {
  std::optional<std::vector<std::string>> only_ids{};
};

ProjectReadScope load_project_read_scope(std::string_view project_path, std::string_view project_id,
                                         const core::Json* files = nullptr, const ScopeChapterTexts& texts = {});

// The chapters whose texts a batch of consult read-tool calls can read: the
// turn's context chapters and the ids a "read_chapter" call names, when
// every call is a tool that reads no other chapter text; all chapters
// (nothing) when any call searches the corpus or is not known.
ScopeChapterTexts chapter_texts_for_read_calls(const core::Json& calls,
                                               const std::vector<std::string>& context_chapter_ids);

// The files map's member under `file_name`, else under the name with every
// trailing ".json" removed, else `fallback`. Members are used as they are,
// null included.
core::Json pick_scope_file(const core::Json& files, std::string_view file_name, const core::Json& fallback);

// One row per element: exactly id, title, original, translated (null when
// absent), hasSource, hasTranslated (false when absent) and bookId (null);
// an element that is not an object gives a row of defaults. A value that is
// not an array gives [].
core::Json build_scope_chapter_rows(const core::Json& chapters);

}  // namespace talmosk::project_read_tools
