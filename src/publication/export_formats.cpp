/*
 * Turns an ExportBook into the text of each export format: EPUB and DOCX as ZipContainers, static
 * HTML pages, Markdown chapters and a reader JSON. Every format reads chapter text through
 * split_text_blocks and renders the paragraphs and scene breaks in its own way. Title-page credits
 * come from credit_lines, and the per-language words and fonts come from lookups on the language's
 * primary subtag, with English words and Latin fonts as the fallback. EPUB chapters are added with
 * add_built, and their closures refer to the book and chapter, so the ExportBook must outlive
 * every write_to of the returned container.
 */
#include "publication/export_formats.hpp"

#include <array>
#include <cstdio>

#include "publication/inline_emphasis.hpp"
#include "publication/markup_text.hpp"

namespace talmosk::publication {
namespace {

// Shared by every EPUB XHTML document, the package document and container.xml. DOCX parts write
// their own declaration with standalone="yes".
constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// Stands for a scene break where no rule element exists: a centred DOCX paragraph, a Markdown line
// and a reader JSON paragraph.
constexpr std::string_view kSceneBreakText = "* * *";

// The words of the book's own pages in the languages the studio translates
// into; another language reads the English ones.
struct BookWords {
  // Compared with the primary subtag only, so "de-AT" takes the "de" words.
  std::string_view language;
  std::string_view translated_by;  // put before the translator's name
  std::string_view contents;
};
// The first entry is the fallback for any unlisted language in book_words, so English must stay
// first.
constexpr std::array<BookWords, 4> kBookWords = {{
    {"en", "Translated by ", "Contents"},
    {"de", "\u00DCbersetzt von ", "Inhalt"},
    {"th", "\u0E41\u0E1B\u0E25\u0E42\u0E14\u0E22 ", "\u0E2A\u0E32\u0E23\u0E1A\u0E31\u0E0D"},
    {"my", "\u1018\u102C\u101E\u102C\u1015\u103C\u1014\u103A\u101E\u1030 - ",
     "\u1019\u102C\u1010\u102D\u1000\u102C"},
}};

// The fonts that carry the letters of a book whose script no Latin font has
// (Debian's fonts-noto-core, which the studio's setup installs, has all
// four): the sans for a word processor, the serif for the static pages.
struct ScriptFont {
  std::string_view language;
  std::string_view font;
  std::string_view serif;
};
// Only Burmese and Thai get a script font; any other language keeps the default Latin fonts.
constexpr std::array<ScriptFont, 2> kScriptFonts = {
    {{"my", "Noto Sans Myanmar", "Noto Serif Myanmar"}, {"th", "Noto Sans Thai", "Noto Serif Thai"}}};

// The text before the first '-', or the whole string when there is none because find returns npos.
// For example, "pt-BR" gives "pt" and "th" gives "th". The match is case-sensitive, so "TH" finds
// no entry.
std::string_view primary_language(std::string_view language) { return language.substr(0, language.find('-')); }

// Points into the static table, so the pointer stays valid for the whole program. Null means no
// script font.
const ScriptFont* script_font(std::string_view language) {
  for (const ScriptFont& script : kScriptFonts) {
    if (script.language == primary_language(language)) return &script;
  }
  return nullptr;
}

// The run properties every run of the DOCX starts from: the book's language,
// and the font of its script where Latin fonts lack its letters. Word
// processors take Burmese and Thai as complex script or as other text,
// depending on the program, so both slots name it.
std::string docx_default_run_properties(const ExportBook& book) {
  // Without a script font only the language is set, for example <w:lang w:val="de"/>.
  const ScriptFont* script = script_font(book.language);
  if (script == nullptr) return "<w:lang w:val=\"" + book.language + "\"/>";
  const std::string font(script->font);
  // Latin letters keep Noto Sans in the ascii slot, while the hAnsi and cs slots and both language
  // attributes name the script's font and language.
  return "<w:rFonts w:ascii=\"Noto Sans\" w:hAnsi=\"" + font + "\" w:cs=\"" + font + "\"/><w:lang w:val=\"" +
         book.language + "\" w:bidi=\"" + book.language + "\"/>";
}

// Any language without an entry gets the English words, so "fr-CA" gets "Contents".
const BookWords& book_words(std::string_view language) {
  const std::string_view primary = primary_language(language);
  for (const BookWords& words : kBookWords) {
    if (words.language == primary) return words;
  }
  return kBookWords[0];
}

// The title page's credit lines after the author, in order, unescaped.
std::vector<std::string> credit_lines(const ExportBook& book) {
  // Gives zero to three lines in the order translator, series, imprint, skipping empty fields. The
  // DOCX and HTML title pages use this same list.
  std::vector<std::string> lines;
  // The translated_by phrase already ends with its separator, so the name is appended directly,
  // for example "Übersetzt von " followed by the name.
  if (!book.translator.empty()) lines.push_back(std::string(book_words(book.language).translated_by) + book.translator);
  if (!book.series.empty()) lines.push_back(book.series);
  if (!book.imprint.empty()) lines.push_back(book.imprint);
  return lines;
}

// The title page as lines of HTML or XHTML, each indented by `indent`.
void append_title_page(std::string& out, const ExportBook& book, std::string_view indent) {
  // The title is always written, even when empty. Each line is escaped here because credit_lines
  // returns raw text.
  out += indent;
  out += "<h1 class=\"book-title\">" + escape_markup(book.title) + "</h1>\n";
  if (!book.author.empty()) {
    out += indent;
    out += "<p class=\"author\">" + escape_markup(book.author) + "</p>\n";
  }
  for (const std::string& line : credit_lines(book)) {
    out += indent;
    out += "<p class=\"credit\">" + escape_markup(line) + "</p>\n";
  }
}

// The opening of an XHTML document of the EPUB, up to and including <body>.
void append_xhtml_head(std::string& out, const ExportBook& book, std::string_view escaped_title) {
  // The lang and xml:lang attributes both carry book.language, so XHTML and XML readers see the
  // same language.
  out += kXmlDeclaration;
  out += "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" lang=\"";
  out += book.language;
  out += "\" xml:lang=\"";
  out += book.language;
  out += "\">\n<head>\n  <meta charset=\"utf-8\"/>\n  <title>";
  // Callers pass text already escaped; epub_navigation_document passes the escaped contents word
  // rather than a title.
  out += escaped_title;
  out += "</title>\n</head>\n<body>\n";
}

// The chapter's blocks as <p> and <hr class="scene-break"/> lines, XHTML style.
void append_blocks(std::string& out, std::string_view text, std::string_view indent, std::string_view rule) {
  // A scene break becomes `rule` as given: self-closing for XHTML, a void element for HTML. Any
  // other block goes through append_emphasis_markup inside a <p>.
  for (const TextBlock& block : split_text_blocks(text)) {
    out += indent;
    if (block.scene_break) {
      out += rule;
    } else {
      out += "<p>";
      append_emphasis_markup(out, block.text);
      out += "</p>";
    }
    out += '\n';
  }
}

std::string epub_chapter_document(const ExportBook& book, const ExportChapter& chapter) {
  // Escaped once and used in both the <title> and the <h1>.
  const std::string title = escape_markup(chapter.title);
  std::string out;
  // The 512 covers the markup around the text. The string still grows if that is exceeded.
  out.reserve(chapter.text.size() + 512);
  append_xhtml_head(out, book, title);
  out += "<section epub:type=\"chapter\">\n  <h1>";
  out += title;
  out += "</h1>\n";
  append_blocks(out, chapter.text, "  ", "<hr class=\"scene-break\"/>");
  out += "</section>\n</body>\n</html>\n";
  return out;
}

std::string epub_title_page(const ExportBook& book) {
  std::string out;
  append_xhtml_head(out, book, escape_markup(book.title));
  // Front matter rather than "titlepage": readers drop a titlepage section as one they generate themselves.
  out += "<section epub:type=\"frontmatter\" class=\"title-page\">\n";
  append_title_page(out, book, "  ");
  out += "</section>\n</body>\n</html>\n";
  return out;
}

// A creator of the book with its MARC relator role ("aut", "trl").
std::string epub_creator(std::string_view id, std::string_view name, std::string_view role) {
  // The meta's refines target "#id" must equal the creator's id, or the role attaches to nothing.
  std::string out = "    <dc:creator id=\"" + std::string(id) + "\">" + escape_markup(name) + "</dc:creator>\n";
  out += "    <meta refines=\"#" + std::string(id) + "\" property=\"role\" scheme=\"marc:relators\">" +
         std::string(role) + "</meta>\n";
  return out;
}

std::string epub_package_document(const ExportBook& book) {
  std::string out;
  out += kXmlDeclaration;
  out += "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"book-id\" xml:lang=\"";
  out += book.language + "\">\n  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n";
  // The id "book-id" must match the package's unique-identifier attribute above.
  out += "    <dc:identifier id=\"book-id\">" + escape_markup(book.identifier) + "</dc:identifier>\n";
  out += "    <dc:title>" + escape_markup(book.title) + "</dc:title>\n";
  out += "    <dc:language>" + book.language + "</dc:language>\n";
  if (!book.author.empty()) out += epub_creator("author", book.author, "aut");
  if (!book.translator.empty()) out += epub_creator("translator", book.translator, "trl");
  if (!book.imprint.empty()) out += "    <dc:publisher>" + escape_markup(book.imprint) + "</dc:publisher>\n";
  if (!book.series.empty()) {
    out += "    <meta property=\"belongs-to-collection\" id=\"series\">" + escape_markup(book.series) + "</meta>\n";
    out += "    <meta refines=\"#series\" property=\"collection-type\">series</meta>\n";
  }
  out += "    <meta property=\"dcterms:modified\">" + book.modified + "</meta>\n  </metadata>\n  <manifest>\n";
  out += "    <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n";
  // The title page is listed in the manifest and placed first in the spine, so readers open it
  // before the chapters.
  out += "    <item id=\"title-page\" href=\"text/title.xhtml\" media-type=\"application/xhtml+xml\"/>\n";
  for (const ExportChapter& chapter : book.chapters) {
    // Item ids are "c" plus the order, so order 7 gives "c7". The spine below uses the same ids,
    // so chapter orders must differ or two items share an id.
    out += "    <item id=\"c" + std::to_string(chapter.order) + "\" href=\"text/" + chapter.file_stem +
           ".xhtml\" media-type=\"application/xhtml+xml\"/>\n";
  }
  out += "  </manifest>\n  <spine>\n    <itemref idref=\"title-page\"/>\n";
  for (const ExportChapter& chapter : book.chapters) {
    out += "    <itemref idref=\"c" + std::to_string(chapter.order) + "\"/>\n";
  }
  out += "  </spine>\n</package>\n";
  return out;
}

std::string epub_navigation_document(const ExportBook& book) {
  std::string out;
  const std::string contents = escape_markup(book_words(book.language).contents);
  append_xhtml_head(out, book, contents);
  // The heading reuses the contents word, for example "Inhalt" for a German book.
  out += "<nav epub:type=\"toc\" id=\"toc\">\n  <h1>" + contents + "</h1>\n  <ol>\n";
  for (const ExportChapter& chapter : book.chapters) {
    // The hrefs are relative to OEBPS/nav.xhtml, so "text/<stem>.xhtml" names the same files as
    // the manifest items.
    out += "    <li><a href=\"text/" + chapter.file_stem + ".xhtml\">" + escape_markup(chapter.title) + "</a></li>\n";
  }
  out += "  </ol>\n</nav>\n</body>\n</html>\n";
  return out;
}

constexpr std::string_view kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// A paragraph of one plain run of `escaped_text`.
void append_docx_paragraph(std::string& out, std::string_view properties, std::string_view escaped_text) {
  // Empty properties write no <w:pPr> at all.
  out += "<w:p>";
  if (!properties.empty()) {
    out += "<w:pPr>";
    out += properties;
    out += "</w:pPr>";
  }
  // xml:space="preserve" keeps leading and trailing spaces, which Word would otherwise trim.
  out += "<w:r><w:t xml:space=\"preserve\">";
  out += escaped_text;
  out += "</w:t></w:r></w:p>";
}

// A body paragraph: a run per style of its emphasis, italic and bold as run properties.
void append_docx_body_paragraph(std::string& out, std::string_view text) {
  out += "<w:p>";
  // Each emphasis span becomes its own run. Bold is written before italic inside <w:rPr>, and
  // plain spans get no <w:rPr>.
  for (const EmphasisSpan& span : parse_inline_emphasis(text)) {
    out += "<w:r>";
    if (span.italic || span.bold) {
      out += "<w:rPr>";
      if (span.bold) out += "<w:b/>";
      if (span.italic) out += "<w:i/>";
      out += "</w:rPr>";
    }
    out += "<w:t xml:space=\"preserve\">";
    out += escape_markup(span.text);
    out += "</w:t></w:r>";
  }
  out += "</w:p>";
}

std::string docx_document(const ExportBook& book) {
  // A size estimate so the string rarely reallocates. For example, two chapters of 10,000 bytes
  // give 1024 + 2 × 10,256 = 21,536.
  std::size_t size = 1024;
  for (const ExportChapter& chapter : book.chapters) size += chapter.text.size() + 256;
  std::string out;
  out.reserve(size);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document xmlns:w=\"";
  out += kWordNamespace;
  out += "\"><w:body>";
  append_docx_paragraph(out, "<w:pStyle w:val=\"Title\"/>", escape_markup(book.title));
  if (!book.author.empty()) append_docx_paragraph(out, "<w:pStyle w:val=\"Author\"/>", escape_markup(book.author));
  for (const std::string& line : credit_lines(book)) {
    append_docx_paragraph(out, "<w:pStyle w:val=\"Credit\"/>", escape_markup(line));
  }
  for (const ExportChapter& chapter : book.chapters) {
    // Every chapter heading, the first one included, starts a new page after the title block.
    append_docx_paragraph(out, "<w:pStyle w:val=\"Heading1\"/><w:pageBreakBefore/>", escape_markup(chapter.title));
    for (const TextBlock& block : split_text_blocks(chapter.text)) {
      if (block.scene_break) {
        append_docx_paragraph(out, "<w:jc w:val=\"center\"/>", kSceneBreakText);
      } else {
        append_docx_body_paragraph(out, block.text);
      }
    }
  }
  // An empty section properties element, so page size and margins are left to the word processor.
  out += "<w:sectPr/></w:body></w:document>";
  return out;
}

std::string docx_styles(const ExportBook& book) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:styles xmlns:w=\"";
  out += kWordNamespace;
  out += "\"><w:docDefaults><w:rPrDefault><w:rPr>" + docx_default_run_properties(book) +
         "</w:rPr></w:rPrDefault></w:docDefaults>"
         "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/><w:qFormat/>"
         "<w:pPr><w:spacing w:after=\"160\" w:line=\"276\" w:lineRule=\"auto\"/></w:pPr></w:style>"
         "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
         "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:uiPriority w:val=\"9\"/><w:qFormat/>"
         "<w:pPr><w:keepNext/><w:spacing w:before=\"480\" w:after=\"240\"/><w:outlineLvl w:val=\"0\"/></w:pPr>"
         "<w:rPr><w:b/><w:sz w:val=\"32\"/></w:rPr></w:style>"
         "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/>"
         "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Author\"/><w:qFormat/>"
         "<w:pPr><w:spacing w:before=\"2400\" w:after=\"480\"/><w:jc w:val=\"center\"/></w:pPr>"
         "<w:rPr><w:b/><w:sz w:val=\"48\"/></w:rPr></w:style>"
         "<w:style w:type=\"paragraph\" w:styleId=\"Author\"><w:name w:val=\"Author\"/>"
         "<w:basedOn w:val=\"Normal\"/><w:qFormat/><w:pPr><w:jc w:val=\"center\"/></w:pPr>"
         "<w:rPr><w:sz w:val=\"32\"/></w:rPr></w:style>"
         "<w:style w:type=\"paragraph\" w:styleId=\"Credit\"><w:name w:val=\"Credit\"/>"
         "<w:basedOn w:val=\"Normal\"/><w:qFormat/><w:pPr><w:jc w:val=\"center\"/></w:pPr></w:style></w:styles>";
  return out;
}

std::string docx_core_properties(const ExportBook& book) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<cp:coreProperties "
      "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
  out += "<dc:title>" + escape_markup(book.title) + "</dc:title>";
  if (!book.author.empty()) out += "<dc:creator>" + escape_markup(book.author) + "</dc:creator>";
  out += "<dc:language>" + book.language + "</dc:language>";
  // book.modified is inserted unescaped and typed as W3CDTF, the same value the EPUB package uses.
  out += "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + book.modified + "</dcterms:modified></cp:coreProperties>";
  return out;
}

// The head of a static page, as the page's preview writes it, with its title.
void append_html_head(std::string& out, const ExportBook& book, std::string_view escaped_title) {
  out += "<!DOCTYPE html>\n<html lang=\"";
  out += book.language;
  out += "\">\n  <head>\n    <meta charset=\"utf-8\">\n"
         "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n    <title>";
  out += escaped_title;
  out += "</title>\n    <style>\n"
         "      body { font-family: ";
  // A book in a script Georgia lacks is set in its script's serif first.
  if (const ScriptFont* script = script_font(book.language)) out += "\"" + std::string(script->serif) + "\", ";
  // For example, a "th" book gets "Noto Serif Thai", Georgia, serif. Other languages start at
  // Georgia.
  out += "Georgia, serif; line-height: 1.7; margin: 0; padding: 1rem; color: #1a1a1a; }\n"
         "      h1 { font-size: 1.35rem; margin: 0 0 1rem; }\n"
         "      .scene-break { border: none; border-top: 1px solid #c9c9c9; margin: 1.25rem auto; width: 3rem; }\n"
         "    </style>\n  </head>\n";
}

// A chapter's HTML page, after the book's title page when `with_title_page`.
std::string chapter_page(const ExportBook& book, const ExportChapter& chapter, bool with_title_page) {
  const std::string title = escape_markup(chapter.title);
  std::string out;
  out.reserve(chapter.text.size() + 1024);
  append_html_head(out, book, title);
  out += "  <body>\n";
  // True only through chapter_preview_page, which puts the title page above the chapter. Exported
  // chapter pages leave it out.
  if (with_title_page) {
    out += "    <section class=\"title-page\">\n";
    append_title_page(out, book, "      ");
    out += "    </section>\n";
  }
  out += "    <article>\n      <h1>";
  out += title;
  out += "</h1>\n";
  // HTML's void <hr>, unlike the self-closing form used in the EPUB.
  append_blocks(out, chapter.text, "      ", "<hr class=\"scene-break\">");
  out += "    </article>\n  </body>\n</html>\n";
  return out;
}

}  // namespace

// The order is zero-padded to at least three digits: order 7 and title "Dawn" give "007-" followed
// by the slug of "Dawn". Order 1234 gives "1234-" followed by the slug. The 24-byte buffer holds
// any size_t in decimal.
std::string chapter_file_stem(std::size_t order, std::string_view title) {
  char number[24];
  std::snprintf(number, sizeof number, "%03zu", order);
  return std::string(number) + "-" + file_slug(title, "chapter");
}

ZipContainer build_epub(const ExportBook& book) {
  ZipContainer zip;
  // The EPUB container format requires mimetype as the first entry and uncompressed, which the
  // stored flag and this order give.
  zip.add("mimetype", "application/epub+zip", true);
  // The rootfile path must name the package document added next, "OEBPS/content.opf".
  zip.add("META-INF/container.xml",
          std::string(kXmlDeclaration) +
              "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
              "  <rootfiles>\n    <rootfile full-path=\"OEBPS/content.opf\" "
              "media-type=\"application/oebps-package+xml\"/>\n  </rootfiles>\n</container>\n");
  zip.add("OEBPS/content.opf", epub_package_document(book));
  zip.add("OEBPS/nav.xhtml", epub_navigation_document(book));
  zip.add("OEBPS/text/title.xhtml", epub_title_page(book));
  // The chapters are built while the container is written, side by side
  // with zipping the ones before them: at a thousand chapters, building
  // them first took longer than compressing them.
  for (const ExportChapter& chapter : book.chapters) {
    // Chapter files are named by file_stem like the manifest and nav hrefs, and ZIP names must be
    // unique, so stems must differ. The closure only reads the book, so repeated builds on either
    // thread give the same bytes.
    zip.add_built("OEBPS/text/" + chapter.file_stem + ".xhtml",
                  [&book, &chapter] { return epub_chapter_document(book, chapter); });
  }
  return zip;
}

ZipContainer build_docx(const ExportBook& book) {
  ZipContainer zip;
  // Defaults cover .rels and .xml parts, and overrides give document, styles and core properties
  // their specific types. Any new part needs an entry here.
  zip.add("[Content_Types].xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
          "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
          "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
          "<Override PartName=\"/word/document.xml\" "
          "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
          "<Override PartName=\"/word/styles.xml\" "
          "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
          "<Override PartName=\"/docProps/core.xml\" "
          "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/></Types>");
  // Package-level relationships point to the main document and the core properties.
  zip.add("_rels/.rels",
          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" "
          "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
          "Target=\"word/document.xml\"/><Relationship Id=\"rId2\" "
          "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
          "Target=\"docProps/core.xml\"/></Relationships>");
  // Relative to word/, so "styles.xml" is word/styles.xml.
  zip.add("word/_rels/document.xml.rels",
          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" "
          "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
          "Target=\"styles.xml\"/></Relationships>");
  zip.add("docProps/core.xml", docx_core_properties(book));
  zip.add("word/styles.xml", docx_styles(book));
  // The whole body is one part, so it is built here before writing, unlike the EPUB chapters.
  zip.add("word/document.xml", docx_document(book));
  return zip;
}

std::string chapter_html_page(const ExportBook& book, const ExportChapter& chapter) {
  return chapter_page(book, chapter, false);
}

std::string chapter_preview_page(const ExportBook& book, const ExportChapter& chapter) {
  return chapter_page(book, chapter, true);
}

std::string html_index_page(const ExportBook& book) {
  const std::string title = escape_markup(book.title);
  std::string out;
  append_html_head(out, book, title);
  out += "  <body>\n    <article>\n";
  append_title_page(out, book, "      ");
  out += "      <ol>\n";
  for (const ExportChapter& chapter : book.chapters) {
    // Links to "<stem>.html" beside the index, so chapter pages must be written under exactly that
    // name.
    out += "        <li><a href=\"" + chapter.file_stem + ".html\">" + escape_markup(chapter.title) + "</a></li>\n";
  }
  out += "      </ol>\n    </article>\n  </body>\n</html>\n";
  return out;
}

std::string chapter_markdown(const ExportChapter& chapter) {
  // Markdown passes raw HTML through, so the text is escaped like a page's.
  std::string out = "# " + escape_markup(chapter.title) + "\n";
  for (const TextBlock& block : split_text_blocks(chapter.text)) {
    out += '\n';
    // Blocks are separated by a blank line, and "* * *" on its own line is read as a thematic
    // break in Markdown.
    out += block.scene_break ? std::string(kSceneBreakText) : escape_markup(block.text);
    out += '\n';
  }
  return out;
}

core::Json reader_book_json(const ExportBook& book) {
  core::Json chapters = core::Json::array();
  for (const ExportChapter& chapter : book.chapters) {
    core::Json paragraphs = core::Json::array();
    for (const TextBlock& block : split_text_blocks(chapter.text)) {
      // Reader JSON keeps raw, unescaped text; only drop_forbidden_code_points is applied, and
      // scene breaks become "* * *" paragraphs.
      paragraphs.push_back(block.scene_break ? std::string(kSceneBreakText) : drop_forbidden_code_points(block.text));
    }
    chapters.push_back({{"id", drop_forbidden_code_points(chapter.id)},
                        {"order", chapter.order},
                        {"title", drop_forbidden_code_points(chapter.title)},
                        {"paragraphs", std::move(paragraphs)}});
  }
  // The schema string identifies this layout to readers. The language is passed through as given,
  // unlike the other text fields.
  return core::Json{{"schema", "tal-mosk.reader-book.v1"},
                    {"title", drop_forbidden_code_points(book.title)},
                    {"author", drop_forbidden_code_points(book.author)},
                    {"language", book.language},
                    {"chapters", std::move(chapters)}};
}

}  // namespace talmosk::publication
