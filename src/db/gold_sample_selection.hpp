// Choosing and browsing gold samples. The two selections work in memory over
// curated records already read from the warehouse (gold_sample_store.hpp);
// the search reads one page through the store.
//
//  - select_gold_samples_for_compile: a few examples for a production prompt;
//  - select_gold_samples_for_remediation: examples that correct the output
//    checks' issues of a produced chapter;
//  - search_gold_samples: a page of curated samples for the Style Bible
//    screen, continued by a cursor (the id of the previous page's last row).
//
// Requests are JSON objects read through the record reader; a missing key or
// one holding another JSON type takes its default, and a value that is not an
// object has no keys, so none of these fails on the request. Texts are
// compared by their normalised form: White_Space runs collapsed to one space,
// full lower case. The selections are pure functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/gold_sample_store.hpp"

namespace talmosk::db {

struct GoldSampleSelectionOptions {
  std::optional<std::int64_t> narration_quality_floor;
  std::string match_text;
  std::vector<std::string> exclude_texts;
  std::function<std::uint8_t(const GoldSampleRecord&)> rank_bonus;  // empty: 0 for every record
  std::size_t limit = 1;
  std::optional<std::set<std::string, std::less<>>> kind_set;
};

// Text helpers of the selection, exposed for their tests.
std::string normalize_gold_sample_text(std::string_view text);
std::string format_gold_sample_line(const GoldSampleRecord& record);
std::string preview_gold_sample_text(std::string_view text);
std::size_t score_gold_sample_match(std::string_view match_text, const GoldSampleRecord& record);
bool is_script_issue_code(std::string_view code);

// The candidates of a selection: curated records of exactly `pair_id`,
// narrowed to `genre_id` when at least two of them carry it.
std::vector<GoldSampleRecord> gather_gold_sample_candidates(const std::vector<GoldSampleRecord>& records,
                                                            std::string_view pair_id,
                                                            const std::optional<std::string>& genre_id);

// {ok, samples, pickedIds, pickReason}: filter by kind and quality floor, drop
// excluded texts, rank (bonus, quality, match score, updatedAt, all higher
// first; stable), skip repeats of an already picked text, cut to the limit.
core::Json select_gold_samples(const std::vector<GoldSampleRecord>& candidates,
                               const GoldSampleSelectionOptions& options);

// Arguments pairId, genreId, matchText, excludeTexts, limit (default 3,
// clamped to 1..4).
core::Json select_gold_samples_for_compile(const std::vector<GoldSampleRecord>& records, const core::Json& request);

// The compile arguments (limit default 2, clamped to 1..3) and issueCodes,
// kindHints; the reply carries remediationFor (the issue codes).
core::Json select_gold_samples_for_remediation(const std::vector<GoldSampleRecord>& records,
                                               const core::Json& request);

// Arguments pairId, genreId, kind, query, limit (default 20, clamped to
// 1..50), cursor; reply {ok, rows, nextCursor when more rows follow}. The
// page is read from the warehouse by page_curated_gold_samples, never the
// whole pair.
core::Result<core::Json> search_gold_samples(GoldSampleStore& store, const core::Json& request);

}  // namespace talmosk::db
