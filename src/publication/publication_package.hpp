// What the worker builds for a publication: the chapters a request selects,
// the project's publishing metadata, and the publication package with its
// validation and facts. Reads the project folder; keeps no state; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::publication {

// One chapter of a publication request, as the studio holds it.
struct PublicationChapter {
  std::string id;
  std::string title;     // trimmed; "Chapter <position>" when blank
  std::string title_my;  // the local title, trimmed
  std::string text;      // the accepted translation ("" when none)
};

// The chapters a request chooses from the set it names.
struct PublicationSelection {
  std::vector<PublicationChapter> chapters;
  std::size_t set_size = 0;  // every chapter of the set, chosen or not
};

// The request's chapters: the set is `studioChapters` when it is an array,
// else the project's chapter store (whose texts are read only for the chosen
// chapters); narrowed to `chapterIds` when that is an array (set order
// kept). A page row without a `titleMy` member takes the stored chapter's
// (the store's catalog is read once, at the first such row), so a chapter has
// the same translated title however it reaches the export. Errors: the
// chapter store's read error.
core::Result<PublicationSelection> select_publication_chapters(const core::Json& request);

// Whether the request's page chapters (`studioChapters`, narrowed to
// `chapterIds`) hold an accepted translation; none when the request gives no
// page chapters, whose texts then lie in the chapter store.
std::optional<bool> page_chapters_have_translation(const core::Json& request);

// The project's project.json as an object ({} when missing or unreadable).
core::Json read_project_document(const std::string& project_path);

// {package, validation, meta} for the request (the worker argument of the
// package build and the admin import). `package` holds `id`, `schema`,
// `project`, `publishing` and `chapters` (each with its translation, unless
// the request's `withChapterTexts` is false: a preview of the package is
// read for its contents and counts, and a book's texts would only weigh it);
// `validation` holds `ok`, `blocked` and `messages`; `meta` the cover,
// counts and tags. Errors: those of select_publication_chapters.
core::Result<core::Json> build_publication_package(const core::Json& request);

}  // namespace talmosk::publication
