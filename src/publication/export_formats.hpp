// The file formats of a digital publication, built in memory from the
// chapters to export: EPUB 3, DOCX, a static HTML page per chapter with an
// index, Markdown per chapter, and reader JSON. Every title and text passes
// escape_markup (or drop_forbidden_code_points for JSON and Markdown), so
// chapter text cannot add markup or script to a page; EPUB, DOCX and HTML
// show the text's Markdown emphasis as italic and bold (inline_emphasis.hpp),
// Markdown and JSON keep its marks. Pure; any thread. An EPUB's chapter
// documents are built while its container is written, partly on a helper
// thread of the write (export_files.hpp).
#pragma once

#include <string>
#include <vector>

#include "core/json.hpp"
#include "publication/export_files.hpp"

namespace talmosk::publication {

struct ExportChapter {
  std::string id;
  std::string title;      // the heading a reader sees (chapter_heading.hpp)
  std::string text;       // the accepted translation, without its heading line
  std::size_t order = 0;  // 1-based, in export order
  std::string file_stem;  // "<order, three digits>-<slug>", never a raw title
};

struct ExportBook {
  std::string title;  // in the target language when the project has that title
  std::string author;
  std::string translator;
  std::string series;
  std::string imprint;
  std::string language;    // a BCP 47 tag ("und" when unknown)
  std::string identifier;  // a stable urn:uuid of the project
  std::string modified;    // "YYYY-MM-DDThh:mm:ssZ"
  std::vector<ExportChapter> chapters;
};

// "<order>-<slug of title>" with the order zero-padded to three digits.
std::string chapter_file_stem(std::size_t order, std::string_view title);

// The EPUB 3 container: mimetype (first, stored), META-INF/container.xml,
// OEBPS/content.opf (title, language, and the author and translator as
// creators with their roles), OEBPS/nav.xhtml, the title page
// OEBPS/text/title.xhtml and OEBPS/text/<stem>.xhtml per chapter. The
// chapter documents are built as the container is written (add_built), so
// `book` must outlive the container.
ZipContainer build_epub(const ExportBook& book);

// A Word document: a title page ("Title" and "Author" paragraphs, the other
// credits as "Credit"), then per chapter, each on a new page, a "Heading 1"
// paragraph and its body paragraphs (a scene break is a centred "* * *");
// styles, no theme.
ZipContainer build_docx(const ExportBook& book);

// A chapter page: an HTML5 document with the chapter's heading and blocks.
std::string chapter_html_page(const ExportBook& book, const ExportChapter& chapter);

// What the page previews of a chapter: its page as chapter_html_page builds
// it, after the book's title page as the index and the EPUB open with it.
std::string chapter_preview_page(const ExportBook& book, const ExportChapter& chapter);

// The site's index.html: the title page and a link per chapter page.
std::string html_index_page(const ExportBook& book);

// "# <title>" and the blocks as paragraphs ("* * *" for a scene break).
std::string chapter_markdown(const ExportChapter& chapter);

// {"schema": "tal-mosk.reader-book.v1", title, author, language, chapters:
// [{id, order, title, paragraphs: [...]}]} (a scene break is "* * *").
core::Json reader_book_json(const ExportBook& book);

}  // namespace talmosk::publication
