/*
 * Reads gold-sample requests leniently into one argument record, then either ranks curated records
 * in memory or asks the store for one search page. Both selections take the same path:
 * gather_gold_sample_candidates narrows the records to the pair (and to the genre when at least
 * two carry it), then select_gold_samples filters by kind, drops excluded texts, ranks, skips
 * repeated texts and cuts to the limit. Remediation first turns kind hints or issue codes into a
 * kind set, and for script codes it adds genre-neutral records that rank first. Search asks
 * page_curated_gold_samples for one row past the limit to learn whether a next cursor exists.
 */
#include "db/gold_sample_selection.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <span>
#include <unordered_set>

#include "core/record_reader.hpp"
#include "core/text_join.hpp"
#include "core/unicode.hpp"

namespace talmosk::db {

using core::Json;

namespace {

// The arguments every gold-sample request may carry. A key whose value has
// another JSON type keeps the default below.
struct GoldRequestArgs {
  std::string pair_id;
  // Present only when genreId was a JSON string; an empty string then behaves like an absent genre
  // in gather_gold_sample_candidates.
  std::optional<std::string> genre_id;
  std::string match_text;
  std::vector<std::string> exclude_texts;
  std::optional<std::uint64_t> limit;  // only a JSON integer of 0 or more
  std::vector<std::string> issue_codes;
  std::optional<std::vector<std::string>> kind_hints;  // present when an array was given
  std::string kind;
  std::string query;
  std::string cursor;
};

// Assigns the member only when the value is a string, for both std::string and optional members,
// and never fails, so a mistyped key keeps its default.
template <auto Member>
core::Result<void> read_gold_text(GoldRequestArgs& args, const Json& value) {
  if (value.is_string()) args.*Member = value.get<std::string>();
  return {};
}

// Keeps only the string items of an array: ["a", 3, "b"] gives {"a", "b"}.
std::vector<std::string> gold_string_items(const Json& value) {
  std::vector<std::string> items;
  for (const Json& item : value) {
    if (item.is_string()) items.push_back(item.get<std::string>());
  }
  return items;
}

// For kindHints even an empty array makes the optional present, which later yields an empty kind
// set that no record passes.
template <auto Member>
core::Result<void> read_gold_strings(GoldRequestArgs& args, const Json& value) {
  if (value.is_array()) args.*Member = gold_string_items(value);
  return {};
}

// Unsigned numbers are taken as they are and signed ones only when non-negative; -1, 2.5 or "3"
// leave the limit absent, so the caller's default applies.
core::Result<void> read_gold_limit(GoldRequestArgs& args, const Json& value) {
  if (value.is_number_unsigned()) {
    args.limit = value.get<std::uint64_t>();
  } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    args.limit = static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return {};
}

constexpr core::Presence kGoldOptional = core::Presence::Optional;

// Every key is optional and every reader ignores a mistyped value, which is why the result of
// read_record_into is discarded below.
constexpr std::array<core::Field<GoldRequestArgs>, 10> kGoldRequestFields{{
    {"pairId", kGoldOptional, read_gold_text<&GoldRequestArgs::pair_id>},
    {"genreId", kGoldOptional, read_gold_text<&GoldRequestArgs::genre_id>},
    {"matchText", kGoldOptional, read_gold_text<&GoldRequestArgs::match_text>},
    {"excludeTexts", kGoldOptional, read_gold_strings<&GoldRequestArgs::exclude_texts>},
    {"limit", kGoldOptional, read_gold_limit},
    {"issueCodes", kGoldOptional, read_gold_strings<&GoldRequestArgs::issue_codes>},
    {"kindHints", kGoldOptional, read_gold_strings<&GoldRequestArgs::kind_hints>},
    {"kind", kGoldOptional, read_gold_text<&GoldRequestArgs::kind>},
    {"query", kGoldOptional, read_gold_text<&GoldRequestArgs::query>},
    {"cursor", kGoldOptional, read_gold_text<&GoldRequestArgs::cursor>},
}};

// A value that is not an object has no keys; the lenient readers never fail.
GoldRequestArgs read_gold_request(const Json& request) {
  GoldRequestArgs args;
  if (request.is_object()) (void)core::read_record_into(args, request, "GoldSampleRequest", kGoldRequestFields);
  // Only the pair is trimmed, because candidates are matched on exact equality with a record's
  // pair; other texts keep their spacing.
  args.pair_id = std::string(core::trim_white_space(args.pair_id));
  return args;
}

// An absent limit takes the fallback unclamped; a given one is clamped to 1..largest, so 0 becomes
// 1 and 99 with largest 4 becomes 4.
std::size_t clamp_gold_limit(const std::optional<std::uint64_t>& limit, std::size_t fallback, std::size_t largest) {
  if (!limit) return fallback;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*limit, 1, largest));
}

// Letters and Number-class code points build tokens; any other code point ends the current token.
bool is_gold_alphanumeric(char32_t code_point) {
  return core::is_alphabetic(code_point) || core::char_class(code_point) == core::CharClass::Number;
}

// The lower-cased match text's distinct tokens of two bytes or more, each
// with the number of times it occurs (a repeated token counts every time).
using GoldMatchTokens = std::vector<std::pair<std::string, std::size_t>>;

// Worked example: "The cat, the CAT a" lowers to "the cat, the cat a", giving the×2 and cat×2,
// while "a" (one byte) is dropped. The size test counts bytes, so a single three-byte letter is
// kept. The map yields the tokens deduplicated and in byte order.
GoldMatchTokens gold_match_tokens(std::string_view match_text) {
  std::map<std::string, std::size_t, std::less<>> counts;
  std::u32string current;
  const auto flush = [&] {
    if (current.empty()) return;
    std::string token = core::from_code_points(current);
    if (token.size() >= 2) ++counts[std::move(token)];
    current.clear();
  };
  for (const char32_t code_point : core::to_code_points(core::to_lower_full(match_text))) {
    if (is_gold_alphanumeric(code_point)) {
      current.push_back(code_point);
    } else {
      flush();
    }
  }
  flush();
  return GoldMatchTokens(counts.begin(), counts.end());
}

std::string gold_haystack(const GoldSampleRecord& record) { return gold_sample_haystack(record.label, record.text); }

// Adds a token's count from the match text when the token occurs anywhere in the haystack as a
// substring, however often it occurs there. With the tokens above, a haystack holding only
// "cathedral" scores 4, since it contains both "cat" and "the".
std::size_t count_gold_tokens_in(const GoldMatchTokens& tokens, std::string_view haystack) {
  std::size_t score = 0;
  for (const auto& [token, count] : tokens) {
    if (haystack.find(token) != std::string_view::npos) score += count;
  }
  return score;
}

// A kind set, when given, must contain the record's kind; the quality floor applies to narration
// only, so other kinds pass it at any score.
bool passes_gold_sample_kind_filter(const GoldSampleRecord& record, const GoldSampleSelectionOptions& options) {
  if (options.kind_set && !options.kind_set->contains(record.kind)) return false;
  if (options.narration_quality_floor && record.kind == "narration" &&
      record.quality_score < *options.narration_quality_floor) {
    return false;
  }
  return true;
}

bool is_gold_remediation_blocking_code(std::string_view code) {
  return code == "H_OUT_WORLD_TARGET_MISSING" ||
         (code.starts_with("H_REV_") && code.find("PROTECTED_TERM") != std::string_view::npos);
}

// The kinds the issue codes ask for; none when a code rules remediation out
// or no code names a kind.
std::optional<std::set<std::string, std::less<>>> derive_remediation_kinds(const std::vector<std::string>& codes) {
  // Any blocking code outranks every other code. Script codes ask for narration and dialogue,
  // while prompt-leak and short-ratio codes ask for narration only. For example
  // {H_OUT_SHORT_RATIO, H_OUT_ENGLISH_LEAKAGE} gives {dialogue, narration}, and unrecognised codes
  // alone give none.
  for (const std::string& code : codes) {
    if (is_gold_remediation_blocking_code(code)) return std::nullopt;
  }
  std::set<std::string, std::less<>> kinds;
  for (const std::string& code : codes) {
    if (is_script_issue_code(code)) {
      kinds.insert("narration");
      kinds.insert("dialogue");
    } else if (code == "H_OUT_PROMPT_LEAK" || code == "H_OUT_SHORT_RATIO") {
      kinds.insert("narration");
    }
  }
  if (kinds.empty()) return std::nullopt;
  return kinds;
}

Json gold_search_row(const GoldSampleRecord& record) {
  // A search row is the record's heading JSON plus a preview of its text cut to 80 code points.
  Json row = gold_sample_heading_json(record);
  row["preview"] = preview_gold_sample_text(record.text);
  return row;
}

}  // namespace

// Rejoins the white-space-split pieces with single spaces and then lower-cases fully, so texts
// that differ only in spacing or case compare equal.
std::string normalize_gold_sample_text(std::string_view text) {
  std::string joined;
  for (const std::string_view piece : core::split_white_space(text)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return core::to_lower_full(joined);
}

// Three kinds get a fixed heading; any other kind uses its trimmed label, so an empty label yields
// ": " followed by the text.
std::string format_gold_sample_line(const GoldSampleRecord& record) {
  const std::string text(core::trim_white_space(record.text));
  if (record.kind == "dialogue") return "Dialogue: " + text;
  if (record.kind == "internal_monologue") return "Internal monologue: " + text;
  if (record.kind == "narration") return "Narration: " + text;
  return std::string(core::trim_white_space(record.label)) + ": " + text;
}

// Texts of 80 code points or fewer are returned trimmed; longer ones keep 79 code points and gain
// an ellipsis, so a preview never exceeds 80.
std::string preview_gold_sample_text(std::string_view text) {
  const std::string_view trimmed = core::trim_white_space(text);
  if (core::code_point_count(trimmed) <= 80) return std::string(trimmed);
  return std::string(core::prefix_code_points(trimmed, 79)) + "\u2026";
}

std::size_t score_gold_sample_match(std::string_view match_text, const GoldSampleRecord& record) {
  return count_gold_tokens_in(gold_match_tokens(match_text), gold_haystack(record));
}

bool is_script_issue_code(std::string_view code) {
  static constexpr std::array<std::string_view, 6> kScriptCodes = {
      "H_OUT_NO_THAI_SCRIPT",   "H_OUT_NO_LATIN_SCRIPT",   "H_OUT_ENGLISH_LEAKAGE",
      "H_OUT_NO_TARGET_SCRIPT", "H_OUT_NO_BURMESE_SCRIPT", "H_OUT_ENGLISH_RATIO_HIGH",
  };
  return core::is_one_of(code, kScriptCodes);
}

// Only curated records whose pair equals pair_id exactly are kept; an absent or empty genre
// returns them all.
std::vector<GoldSampleRecord> gather_gold_sample_candidates(const std::vector<GoldSampleRecord>& records,
                                                            std::string_view pair_id,
                                                            const std::optional<std::string>& genre_id) {
  std::vector<GoldSampleRecord> of_pair;
  for (const GoldSampleRecord& record : records) {
    if (record.editorial_status == "curated" && record.pair_id == pair_id) of_pair.push_back(record);
  }
  if (!genre_id || genre_id->empty()) return of_pair;
  std::vector<GoldSampleRecord> of_genre;
  for (const GoldSampleRecord& record : of_pair) {
    if (std::find(record.genre_ids.begin(), record.genre_ids.end(), *genre_id) != record.genre_ids.end()) {
      of_genre.push_back(record);
    }
  }
  // A genre that fewer than two records carry would starve the selection.
  return of_genre.size() >= 2 ? of_genre : of_pair;
}

Json select_gold_samples(const std::vector<GoldSampleRecord>& candidates, const GoldSampleSelectionOptions& options) {
  struct Ranked {
    const GoldSampleRecord* record;
    std::uint8_t bonus;
    std::size_t score;
  };
  // Exclusion checks the normalised form of both the bare text and the formatted line, so an
  // excluded "Narration: X" also drops a narration record whose text is X.
  std::unordered_set<std::string> excluded;
  for (const std::string& text : options.exclude_texts) excluded.insert(normalize_gold_sample_text(text));
  const GoldMatchTokens tokens = gold_match_tokens(options.match_text);

  // Counts the records that pass the kind filter, so the reason below can tell "everything was
  // excluded" from "nothing fit".
  std::size_t passed_kinds = 0;
  std::vector<Ranked> ranked;
  for (const GoldSampleRecord& record : candidates) {
    if (!passes_gold_sample_kind_filter(record, options)) continue;
    ++passed_kinds;
    if (!excluded.empty() && (excluded.contains(normalize_gold_sample_text(record.text)) ||
                              excluded.contains(normalize_gold_sample_text(format_gold_sample_line(record))))) {
      continue;
    }
    const std::uint8_t bonus = options.rank_bonus ? options.rank_bonus(record) : 0;
    // With no tokens every score is 0, so ranking then rests on bonus, quality and updatedAt.
    const std::size_t score = tokens.empty() ? 0 : count_gold_tokens_in(tokens, gold_haystack(record));
    ranked.push_back({&record, bonus, score});
  }
  // updatedAt is compared as text, newest-looking string first, and equal records keep their
  // candidate order because the sort is stable.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.bonus != b.bonus) return a.bonus > b.bonus;
    if (a.record->quality_score != b.record->quality_score) return a.record->quality_score > b.record->quality_score;
    if (a.score != b.score) return a.score > b.score;
    return a.record->updated_at > b.record->updated_at;
  });

  Json samples = Json::array();
  Json picked_ids = Json::array();
  std::unordered_set<std::string> picked_texts;
  for (const Ranked& entry : ranked) {
    if (picked_ids.size() >= options.limit) break;
    // A text already picked (after normalisation) is skipped and does not count toward the limit.
    if (!picked_texts.insert(normalize_gold_sample_text(entry.record->text)).second) continue;
    samples.push_back(format_gold_sample_line(*entry.record));
    picked_ids.push_back(entry.record->id);
  }
  std::string reason = "no_match";
  if (!picked_ids.empty()) {
    reason = "ok";
  } else if (!candidates.empty() && passed_kinds > 0 && ranked.empty()) {
    reason = "all_excluded";
  }
  return Json{{"ok", true}, {"samples", std::move(samples)}, {"pickedIds", std::move(picked_ids)}, {"pickReason", reason}};
}

Json select_gold_samples_for_compile(const std::vector<GoldSampleRecord>& records, const Json& request) {
  GoldRequestArgs args = read_gold_request(request);
  GoldSampleSelectionOptions options;
  options.match_text = std::move(args.match_text);
  options.exclude_texts = std::move(args.exclude_texts);
  options.limit = clamp_gold_limit(args.limit, 3, 4);
  return select_gold_samples(gather_gold_sample_candidates(records, args.pair_id, args.genre_id), options);
}

Json select_gold_samples_for_remediation(const std::vector<GoldSampleRecord>& records, const Json& request) {
  GoldRequestArgs args = read_gold_request(request);
  std::optional<std::set<std::string, std::less<>>> kinds;
  // Kind hints replace the issue codes entirely, so a blocking code no longer prevents a
  // selection.
  if (args.kind_hints) {
    kinds.emplace(args.kind_hints->begin(), args.kind_hints->end());
  } else {
    kinds = derive_remediation_kinds(args.issue_codes);
  }
  // No kinds means no selection, but the reply keeps the same shape, including remediationFor.
  if (!kinds) {
    return Json{{"ok", true},
                {"samples", Json::array()},
                {"pickedIds", Json::array()},
                {"pickReason", "no_match"},
                {"remediationFor", args.issue_codes}};
  }
  // These flags come from the codes even when kind hints chose the kinds.
  const bool script = std::any_of(args.issue_codes.begin(), args.issue_codes.end(),
                                  [](const std::string& code) { return is_script_issue_code(code); });
  const bool short_ratio = std::find(args.issue_codes.begin(), args.issue_codes.end(), "H_OUT_SHORT_RATIO") !=
                           args.issue_codes.end();

  std::vector<GoldSampleRecord> candidates = gather_gold_sample_candidates(records, args.pair_id, args.genre_id);
  // Adds curated records of the pair that carry no genre and are not already present by id, after
  // the gathered candidates; the bonus below then moves them first.
  if (script) {
    // Genre-neutral examples of the pair join in, and rank first below.
    std::unordered_set<std::string> present;
    for (const GoldSampleRecord& record : candidates) present.insert(record.id);
    for (const GoldSampleRecord& record : records) {
      if (record.editorial_status == "curated" && record.pair_id == args.pair_id && record.genre_ids.empty() &&
          present.insert(record.id).second) {
        candidates.push_back(record);
      }
    }
  }
  GoldSampleSelectionOptions options;
  // Short output asks for narration samples of quality 7 or more.
  if (short_ratio) options.narration_quality_floor = 7;
  options.match_text = std::move(args.match_text);
  options.exclude_texts = std::move(args.exclude_texts);
  if (script) {
    options.rank_bonus = [](const GoldSampleRecord& record) -> std::uint8_t { return record.genre_ids.empty() ? 1 : 0; };
  }
  options.limit = clamp_gold_limit(args.limit, 2, 3);
  options.kind_set = std::move(kinds);
  Json reply = select_gold_samples(candidates, options);
  reply["remediationFor"] = args.issue_codes;
  return reply;
}

core::Result<Json> search_gold_samples(GoldSampleStore& store, const Json& request) {
  GoldRequestArgs args = read_gold_request(request);
  // An absent genre becomes an empty string, and the query is trimmed and fully lower-cased; the
  // kind goes to the store as given.
  GoldSampleSearchFilter filter{std::move(args.pair_id), args.genre_id.value_or(""), std::move(args.kind),
                                core::to_lower_full(core::trim_white_space(args.query))};
  const std::size_t limit = clamp_gold_limit(args.limit, 20, 50);
  // One row past the page tells whether another page follows.
  auto rows = page_curated_gold_samples(
      store, filter, args.cursor.empty() ? std::nullopt : std::optional<std::string>(args.cursor), limit + 1);
  if (!rows) return core::fail(rows.error());
  const bool more = rows->size() > limit;
  if (more) rows->resize(limit);
  Json page = Json::array();
  for (const GoldSampleRecord& row : *rows) page.push_back(gold_search_row(row));
  Json reply{{"ok", true}, {"rows", std::move(page)}};
  // The next cursor is the id of the last row kept, not of the extra row that was trimmed off.
  if (more) reply["nextCursor"] = rows->back().id;
  return reply;
}

}  // namespace talmosk::db
