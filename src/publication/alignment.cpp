/*
 * Pairs studio chapters with admin chapters by chapter number. align_studio_admin_chapters counts
 * admin ids and files admin chapters in a ChapterNumberIndex of pointers into the input. It then
 * builds one row per studio chapter with build_alignment_row, using the studio order as the key. A
 * last pass marks as "conflict" every row whose admin id is claimed by two or more confirmed rows.
 * Title numbers come from parse_chapter_number_from_title, which finds a marker and passes the
 * text after it to number_after_chapter_marker and parse_leading_chapter_number.
 */
#include "publication/alignment.hpp"

#include <array>
#include <limits>
#include <utility>

#include "core/unicode.hpp"

namespace talmosk::publication {
namespace {

constexpr std::string_view kAmbiguousRowWarning = "More than one Admin chapter shares this chapter number.";
constexpr std::string_view kConflictRowWarning = "This Admin chapter is mapped to more than one Studio chapter.";
constexpr std::string_view kDuplicateCode = "publication.admin_chapter_mapping_duplicate";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// `text` without its leading white space.
std::string_view without_leading_white_space(std::string_view text) {
  const std::string_view trimmed = core::trim_white_space(text);
  if (trimmed.empty()) return {};
  // trimmed points into text, so its offset from text's start is the length of the leading white
  // space. The tail of text is kept unchanged.
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// The trimmed id of an admin chapter or a row, when it is a non-blank string.
std::optional<std::string> counted_admin_id(const core::Json& entry) {
  const core::Json* id = core::find_key(entry, "adminChapterId");
  if (!id || !id->is_string()) return std::nullopt;
  // Trimming makes " 7 " and "7" the same id for counting and for claims.
  std::string trimmed = core::trimmed_text(id->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string trimmed_title_of(const core::Json& chapter) { return core::trimmed_string_at(chapter, "title"); }

// The number an admin chapter is filed under: its title's, else its order of at least 1.
std::optional<ChapterNumber> admin_chapter_number(const core::Json& admin_chapter) {
  if (auto from_title = parse_chapter_number_from_title(trimmed_title_of(admin_chapter))) return from_title;
  auto order = core::i64_at(admin_chapter, "order");
  // The title's number comes first: a title "Chapter 12" with order 3 is filed under 12. An order
  // of 0 or below files the chapter nowhere.
  if (order && *order >= 1) return order;
  return std::nullopt;
}

}  // namespace

std::optional<ChapterNumber> parse_leading_chapter_number(std::string_view text) {
  constexpr ChapterNumber kMax = std::numeric_limits<ChapterNumber>::max();
  ChapterNumber value = 0;
  std::size_t digits = 0;
  for (; digits < text.size() && is_ascii_digit(text[digits]); ++digits) {
    const int digit = text[digits] - '0';
    // This test keeps value * 10 + digit within kMax before it is computed. Twenty nines therefore
    // give none instead of wrapping.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // Leading zeros are kept in the value, so "007" gives 7, while "0" and "000" give none.
  if (digits == 0 || value == 0) return std::nullopt;
  return value;
}

std::optional<ChapterNumber> number_after_chapter_marker(std::string_view text) {
  const std::string_view rest = without_leading_white_space(text);
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // A "(" without a number after it does not end the scan. In "(a) 4" the "(" fails, the letters
    // and bracket are skipped, and 4 is returned.
    if (rest[i] == '(') {
      if (auto number = parse_leading_chapter_number(without_leading_white_space(rest.substr(i + 1)))) return number;
    } else if (is_ascii_digit(rest[i])) {
      // The first digit ends the scan, so "ten, part 2" gives 2.
      return parse_leading_chapter_number(rest.substr(i));
    }
  }
  return std::nullopt;
}

std::optional<ChapterNumber> parse_chapter_number_from_title(std::string_view title) {
  const std::string_view trimmed = core::trim_white_space(title);
  if (trimmed.empty()) return std::nullopt;
  // The text after the marker is read from the lower-cased copy itself:
  // lower-casing changes neither ASCII digits, "(" nor white space, and the
  // copy's positions are the only ones that are sure to agree with the find.
  const std::string lowered = core::to_lower_full(trimmed);
  // Each marker is tried at its first occurrence only. A marker whose tail holds no digit falls
  // through to the next one, so "Chapter Ten" gives none.
  constexpr std::array<std::string_view, 4> kMarkers = {"chapter", "episode", "ch.", "ch "};
  for (std::string_view marker : kMarkers) {
    const std::size_t at = lowered.find(marker);
    if (at == std::string::npos) continue;
    // The find positions and marker.size() are both byte counts in lowered.
    if (auto number = number_after_chapter_marker(std::string_view(lowered).substr(at + marker.size()))) return number;
  }
  return std::nullopt;
}

std::unordered_map<std::string, std::size_t> count_admin_chapter_ids(const core::Json& admin_chapters) {
  std::unordered_map<std::string, std::size_t> counts;
  if (!admin_chapters.is_array()) return counts;
  for (const core::Json& chapter : admin_chapters) {
    // An id that is missing, not a string or blank is not counted.
    if (auto id = counted_admin_id(chapter)) ++counts[*id];
  }
  return counts;
}

core::Json build_alignment_row(std::size_t position, const core::Json& studio_chapter,
                               const ChapterNumberIndex& index) {
  const auto ordinal = static_cast<ChapterNumber>(position) + 1;
  std::string title = trimmed_title_of(studio_chapter);
  if (title.empty()) title = "Chapter " + std::to_string(ordinal);
  // A studio chapter without an integer order is looked up by its 1-based position. A studio order
  // of 0 or below can never match, since every index key is at least 1.
  const ChapterNumber order = core::i64_at(studio_chapter, "order").value_or(ordinal);
  core::Json row = {{"studioChapterId", core::trimmed_string_at(studio_chapter, "id")},
                    {"studioTitle", std::move(title)},
                    {"studioOrder", order},
                    {"warnings", core::Json::array()}};
  const auto found = index.find(order);
  const std::size_t candidates = found == index.end() ? 0 : found->second.size();
  if (candidates == 0) {
    row.update({{"source", "none"}, {"status", "missing"}, {"confirmed", false}});
  } else if (candidates > 1) {
    row.update({{"source", "order_title"}, {"status", "ambiguous"}, {"confirmed", false}});
    row["warnings"].push_back(kAmbiguousRowWarning);
  } else {
    const core::Json& admin = *found->second.front();
    // "order_title" means the single candidate's own title names this number. "order" means it was
    // filed only by its order.
    const bool by_title = parse_chapter_number_from_title(trimmed_title_of(admin)) == order;
    row.update({{"adminChapterId", core::copy_key(admin, "adminChapterId")},
                {"adminTitle", core::copy_key(admin, "title")},
                {"adminOrder", core::i64_at(admin, "order").value_or(0)},
                {"source", by_title ? "order_title" : "order"},
                {"status", "matched"},
                {"confirmed", true}});
  }
  return row;
}

core::Json align_studio_admin_chapters(const core::Json& input) {
  const core::Json* studio = core::find_key(input, "studioChapters");
  const core::Json* admin = core::find_key(input, "adminChapters");
  const core::Json empty = core::Json::array();
  const core::Json& studio_chapters = studio && studio->is_array() ? *studio : empty;
  // A missing or non-array member binds to the local empty array. The references and the index
  // pointers stay valid only within this call.
  const core::Json& admin_chapters = admin && admin->is_array() ? *admin : empty;

  core::Json warnings = core::Json::array();
  const auto id_counts = count_admin_chapter_ids(admin_chapters);
  ChapterNumberIndex index;
  for (const core::Json& chapter : admin_chapters) {
    const auto id = counted_admin_id(chapter);
    // A duplicated id warns once for each chapter carrying it, so an id seen three times gives
    // three warnings.
    if (id && id_counts.at(*id) >= 2) {
      warnings.push_back(
          {{"code", kDuplicateCode}, {"message", "Admin snapshot includes duplicate chapter id " + *id + "."}});
    }
    if (auto number = admin_chapter_number(chapter)) index[*number].push_back(&chapter);
  }

  core::Json rows = core::Json::array();
  for (std::size_t position = 0; position < studio_chapters.size(); ++position) {
    rows.push_back(build_alignment_row(position, studio_chapters[position], index));
  }

  std::unordered_map<std::string, std::size_t> claims;
  for (const core::Json& row : rows) {
    // Only matched rows claim an id; missing and ambiguous rows carry no adminChapterId.
    if (row.at("confirmed") != true) continue;
    if (auto id = counted_admin_id(row)) ++claims[*id];
  }
  for (core::Json& row : rows) {
    const auto id = counted_admin_id(row);
    // Two studio chapters with order 5 that both match the one admin chapter filed under 5 both
    // become "conflict". Each row also adds its own top-level warning.
    if (!id || claims[*id] < 2) continue;
    row["status"] = "conflict";
    row["confirmed"] = false;
    row["warnings"].push_back(kConflictRowWarning);
    warnings.push_back({{"code", kDuplicateCode},
                        {"message", "Admin chapter " + *id + " is mapped to more than one Studio chapter."},
                        {"studioChapterId", row.at("studioChapterId")}});
  }
  return core::Json{{"rows", std::move(rows)}, {"warnings", std::move(warnings)}};
}

}  // namespace talmosk::publication
