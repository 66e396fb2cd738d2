/*
 * Turns an export request into an ExportBook and writes it in the format of one destination.
 * exported_book is the shared step: it selects the chapters, reads project.json for the title and
 * metadata, derives a stable identifier and a timestamp, drops chapters with blank text, and
 * splits each remaining text into a heading and a body. export_digital_publication checks the
 * paths, builds the book, sweeps up what an interrupted export left, then dispatches on the
 * destination id in write_format. preview_digital_publication builds the same book and renders
 * only its first chapter. Failures come back as {"ok": false, "error"} objects, not as failed
 * Results.
 */
#include "publication/digital_export.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <utility>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/hash.hpp"
#include "core/unicode.hpp"
#include "db/project_manifest.hpp"
#include "project_host/files/export_writes.hpp"
#include "publication/chapter_heading.hpp"
#include "publication/destinations.hpp"
#include "publication/export_formats.hpp"
#include "publication/markup_text.hpp"
#include "publication/publication_package.hpp"

namespace talmosk::publication {
namespace {

namespace fs = std::filesystem;

core::Json export_refusal(std::string error) { return core::Json{{"ok", false}, {"error", std::move(error)}}; }

// "YYYY-MM-DDThh:mm:ssZ" of the clock's now.
std::string utc_seconds_text() {
  // Truncates to whole seconds. gmtime_r fills the UTC parts without shared static state, and the
  // 20-character result fits the 32-byte buffer.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(core::now().time_since_epoch()).count();
  const std::time_t at = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&at, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// A stable urn:uuid of the project, so a re-export is the same book to a reader.
std::string book_identifier(const std::string& project_id) {
  // Of the 64 hex digits, this keeps 0–7, 8–11, then "5" plus 13–15, then "a" plus 17–19, then
  // 20–31. Digits 12, 16 and everything from 32 on are dropped, which gives the UUID layout with
  // version digit 5 and variant digit a.
  const std::string hex = core::sha256_hex("tal-mosk-book\n" + project_id);
  return "urn:uuid:" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-5" + hex.substr(13, 3) + "-a" +
         hex.substr(17, 3) + "-" + hex.substr(20, 12);
}

// Writes the files of one format; answers the primary path and every file written.
struct WrittenExport {
  std::string format;
  // The path a caller opens first: the .epub or .docx, index.html, the folder itself for Markdown,
  // the .reader.json, or the .fpub.
  fs::path primary;
  std::vector<fs::path> files;
};

// `base` names the book's single files (`<base>.epub`).
core::Result<WrittenExport> write_format(std::string_view destination, const ExportBook& book, const std::string& base,
                                         const fs::path& folder, const core::Json& request) {
  WrittenExport written;
  // A path is recorded only after its write succeeds, so on failure `files` holds just the
  // completed files. Containers written through write_to are added by hand instead.
  auto write_text = [&](const fs::path& path, std::string_view bytes) -> core::Result<void> {
    if (auto done = project_host::write_export_file(path, bytes); !done) return done;
    written.files.push_back(path);
    return {};
  };
  // Dispatch is by exact id. An id that matches no branch, even one present in the catalog, fails
  // with the not-a-folder message.
  if (destination == "export-epub-local" || destination == "export-docx-local") {
    const bool epub = destination == "export-epub-local";
    written.format = epub ? "epub" : "docx";
    written.primary = folder / (base + (epub ? ".epub" : ".docx"));
    if (auto done = (epub ? build_epub(book) : build_docx(book)).write_to(written.primary); !done) {
      return core::fail(done.error());
    }
    written.files.push_back(written.primary);
  } else if (destination == "static-site-export") {
    written.format = "html";
    written.primary = folder / "index.html";
    for (const ExportChapter& chapter : book.chapters) {
      if (auto done = write_text(folder / (chapter.file_stem + ".html"), chapter_html_page(book, chapter)); !done) {
        return core::fail(done.error());
      }
    }
    // The index is written after every chapter page, so it exists only once all the pages it links
    // are on disk.
    if (auto done = write_text(written.primary, html_index_page(book)); !done) return core::fail(done.error());
  } else if (destination == "export-markdown-local") {
    written.format = "markdown";
    written.primary = folder;
    for (const ExportChapter& chapter : book.chapters) {
      if (auto done = write_text(folder / (chapter.file_stem + ".md"), chapter_markdown(chapter)); !done) {
        return core::fail(done.error());
      }
    }
  } else if (destination == "export-reader-json-local") {
    written.format = "json";
    written.primary = folder / (base + ".reader.json");
    if (auto done = write_text(written.primary, core::to_pretty_json(reader_book_json(book))); !done) {
      return core::fail(done.error());
    }
  } else if (destination == "export-fpub-local") {
    written.format = "fpub";
    written.primary = folder / (base + ".fpub");
    // The package is built from the raw request, while the chapter pages come from the book's
    // translated chapters.
    auto package = build_publication_package(request);
    if (!package) return core::fail(package.error());
    ZipContainer zip;
    zip.add("package.json", core::to_pretty_json(*package));
    for (const ExportChapter& chapter : book.chapters) {
      zip.add("chapters/" + chapter.file_stem + ".html", chapter_html_page(book, chapter));
    }
    if (auto done = zip.write_to(written.primary); !done) return core::fail(done.error());
    written.files.push_back(written.primary);
  } else {
    return core::fail(not_a_folder_destination(destination));
  }
  return written;
}

std::string project_title(const core::Json& project) {
  // The choice is made before trimming: a title that is present but blank wins over name and trims
  // to empty, which book_title then turns into "Untitled".
  return core::trimmed_text(core::string_at(project, "title").value_or(core::string_at(project, "name").value_or("")));
}

// The book's title in the target language when the project has it, else its own title.
std::string book_title(const core::Json& project) {
  std::string title = core::trimmed_string_at(project, "titleMy");
  if (title.empty()) title = project_title(project);
  return title.empty() ? "Untitled" : title;
}

// The slug of the book's title in its own letters, else of the project's
// own title, else "publication".
std::string book_file_base(const core::Json& project, const std::string& title) {
  // Because book_title never returns empty, a project without any title gets the slug of
  // "Untitled"; the project-title and "publication" fallbacks apply only when that slug comes out
  // empty.
  return title_file_slug(title, title_file_slug(project_title(project), "publication"));
}

std::string chapters_text(std::size_t count) { return count == 1 ? "chapter" : "chapters"; }

// "Exported 7 of 20 selected chapters (13 have no accepted translation)."
std::string exported_summary(std::size_t exported, std::size_t selected) {
  // Worked example: exported 7 of 20 gives left_out 13 and "Exported 7 of 20 selected chapters (13
  // have no accepted translation)." Exported 1 of 1 gives "Exported 1 of 1 selected chapter." with
  // no bracket. The plural follows the selected count.
  std::string text = "Exported " + std::to_string(exported) + " of " + std::to_string(selected) + " selected " +
                     chapters_text(selected);
  if (const std::size_t left_out = selected - exported; left_out > 0) {
    text += " (" + std::to_string(left_out) + (left_out == 1 ? " has" : " have") + " no accepted translation)";
  }
  return text + ".";
}

}  // namespace

core::Result<SelectedBook> exported_book(const core::Json& request) {
  const std::string project_path = core::string_at(request, "projectPath").value_or("");
  auto selection = select_publication_chapters(request);
  if (!selection) return core::fail(selection.error());
  const core::Json project = read_project_document(project_path);
  SelectedBook selected;
  // Counted before blank chapters are dropped, so the summary can report how many were left out.
  selected.selected = selection->chapters.size();
  ExportBook& book = selected.book;
  book.title = book_title(project);
  selected.file_base = book_file_base(project, book.title);
  book.author = core::trimmed_string_at(project, "author");
  book.translator = core::trimmed_string_at(project, "translator");
  book.series = core::trimmed_string_at(project, "series");
  book.imprint = core::trimmed_string_at(project, "imprint");
  const auto language = core::string_at(request, "languageTo");
  book.language = language_tag(language.value_or(core::string_at(project, "language_to").value_or("")));
  auto project_id = db::read_project_id(project_path);
  // Without a manifest id the path is hashed instead, so such a book gets a different identifier
  // once the project folder moves.
  book.identifier = book_identifier(project_id ? *project_id : project_path);
  book.modified = utc_seconds_text();
  // Each selected chapter's id and text are moved out, so the selection must not be read after
  // this loop.
  for (PublicationChapter& chapter : selection->chapters) {
    if (core::is_blank(chapter.text)) continue;
    ExportChapter exported;
    // Numbering counts only the kept chapters: if chapter 1 is blank, chapters 2 and 3 become
    // orders 1 and 2, and file stems have no gaps.
    exported.order = book.chapters.size() + 1;
    exported.file_stem = chapter_file_stem(exported.order, chapter.title);
    exported.id = std::move(chapter.id);
    ChapterHeading heading = translated_chapter_heading(chapter.title, chapter.title_my, chapter.text);
    exported.title = std::move(heading.title);
    // The body is the end of the text: the text is kept and its heading line
    // cut off, rather than the body copied.
    const std::size_t body_start =
        heading.body.empty() ? chapter.text.size() : static_cast<std::size_t>(heading.body.data() - chapter.text.data());
    exported.text = std::move(chapter.text);
    exported.text.erase(0, body_start);
    book.chapters.push_back(std::move(exported));
  }
  return selected;
}

std::string publication_file_base(const std::string& project_path) {
  // Reads project.json again and applies the same rules as exported_book, so the base matches what
  // an export names its files.
  const core::Json project = read_project_document(project_path);
  return book_file_base(project, book_title(project));
}

core::Json export_digital_publication(const core::Json& request) {
  const auto project_path = core::string_at(request, "projectPath");
  if (!project_path) return export_refusal("projectPath is required.");
  const auto destination = core::string_at(request, "destinationId");
  if (!destination) return export_refusal("destinationId is required.");
  if (!core::is_directory_path(fs::path(*project_path))) {
    return export_refusal("Project folder not found: " + *project_path);
  }
  const fs::path folder(core::string_at(request, "outputDir").value_or(""));
  // The folder must already exist here; nothing is created at this level.
  if (!folder.is_absolute() || !core::is_directory_path(folder)) {
    return export_refusal("outputDir must be an existing folder given as an absolute path.");
  }

  auto selected = exported_book(request);
  if (!selected) return export_refusal(selected.error());
  const ExportBook& book = selected->book;
  // This refusal comes before the sweep, so an empty selection touches nothing in the folder.
  if (book.chapters.empty()) return export_refusal(std::string(kNothingToExport));

  // What an export cut short by a killed process left behind goes first.
  project_host::sweep_before_export(*project_path, folder);
  auto written = write_format(*destination, book, selected->file_base, folder, request);
  // Files written before a failure stay on disk; only the error is reported.
  if (!written) return export_refusal(written.error());
  core::Json files = core::Json::array();
  for (const fs::path& file : written->files) files.push_back(core::path_text(file));
  return core::Json{{"ok", true},
                    {"format", written->format},
                    {"primaryPath", core::path_text(written->primary)},
                    {"files", std::move(files)},
                    {"exportedChapterCount", book.chapters.size()},
                    {"selectedChapterCount", selected->selected},
                    {"summary", exported_summary(book.chapters.size(), selected->selected)}};
}

core::Json preview_digital_publication(const core::Json& request) {
  if (!core::string_at(request, "projectPath")) return export_refusal("projectPath is required.");
  auto selected = exported_book(request);
  if (!selected) return export_refusal(selected.error());
  const ExportBook& book = selected->book;
  if (book.chapters.empty()) return export_refusal("No chapter with an accepted translation to preview.");
  // Only the first kept chapter is rendered; chapters without a translation were already dropped
  // by exported_book.
  const ExportChapter& chapter = book.chapters.front();
  return core::Json{{"ok", true}, {"title", chapter.title}, {"document", chapter_preview_page(book, chapter)}};
}

}  // namespace talmosk::publication
