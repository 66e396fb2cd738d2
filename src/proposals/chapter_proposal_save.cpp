/*
 * Saves chapter proposals into the pending-proposal store. The chat path reads the project id,
 * copies the input into an inbox record with the compare draft trimmed and the warning count
 * clamped, and derives a section scope from the design notes when the caller gave neither a scope
 * nor a sectional text. The inbox then settles the id, builds the chapter envelope, upserts it
 * with one retry and maps the stored row to the chat panel's item. split_proposal_paragraphs is
 * the one paragraph rule: derive_section_scope uses it both to count the draft's paragraphs and to
 * slice the suggested text.
 */
#include "proposals/chapter_proposal_save.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/clock.hpp"
#include "core/unicode.hpp"
#include "core/uuid.hpp"
#include "db/pending_proposal_queries.hpp"
#include "db/pending_proposals.hpp"
#include "db/project_manifest.hpp"
#include "proposals/proposal_refs.hpp"

namespace talmosk::proposals {
namespace {

using core::Json;

// Absent and blank are treated alike, so a blank proposal id draws a fresh UUID and a blank
// compare draft counts as no draft.
std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& text) {
  if (!text || core::is_blank(*text)) return std::nullopt;
  return core::trimmed_text(*text);
}

}  // namespace

// Example: "a\n\nb\n\n\n\nc" gives "a", then "b", then an empty piece between the two separators
// that is dropped, then "c" once no separator is left. Empty text gives no paragraphs.
std::vector<std::string> split_proposal_paragraphs(std::string_view text) {
  std::vector<std::string> paragraphs;
  std::size_t start = 0;
  // The bound includes the size so the piece after the last separator is still read, even when it
  // is empty; the break below is what ends the loop.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find("\n\n", start), text.size());
    const std::string_view piece = core::trim_white_space(text.substr(start, end - start));
    if (!piece.empty()) paragraphs.emplace_back(piece);
    if (end == text.size()) break;
    start = end + 2;
  }
  return paragraphs;
}

std::optional<DerivedSectionScope> derive_section_scope(const std::vector<Json>& design_notes,
                                                        const std::optional<std::string>& compare_draft,
                                                        std::string_view suggested_text) {
  // Only the notes' integer paragraph indexes count; with none there is no scope to derive.
  const std::vector<std::int64_t> indexes = collect_paragraph_indexes(Json(design_notes));
  if (indexes.empty()) return std::nullopt;
  // The compare draft's paragraphs bound the scope when a draft exists, else the suggested text's.
  const std::string counted = compare_draft.value_or(std::string(suggested_text));
  const auto n = static_cast<std::int64_t>(split_proposal_paragraphs(counted).size());
  const auto [lo_at, hi_at] = std::minmax_element(indexes.begin(), indexes.end());
  const std::int64_t lo = *lo_at;
  const std::int64_t hi = *hi_at;
  // Notes at the extremes of int64 must not overflow the one-paragraph margin.
  const std::int64_t below = lo > INT64_MIN ? lo - 1 : lo;
  const std::int64_t above = hi < INT64_MAX ? hi + 1 : hi;
  // Example: notes at 2 and 5 with a four-paragraph draft give below 1 and above 6, so start 1 and
  // end min(3, 6) = 3.
  const std::int64_t start = below > 0 ? below : 0;
  // With no counted paragraphs the end is not clamped to a count, but it never falls below the
  // start.
  const std::int64_t end = n > 0 ? std::min(n - 1, above) : std::max(above, start);
  DerivedSectionScope derived{Json{{"startParagraphIndex", start}, {"endParagraphIndex", end}}};
  const std::vector<std::string> paragraphs = split_proposal_paragraphs(suggested_text);
  const auto m = static_cast<std::int64_t>(paragraphs.size());
  if (m == 0) return derived;
  // The slice is clamped again to the suggested text. In the example, a three-paragraph suggestion
  // gives s 1 and e min(max(3, 1), 2) = 2, so paragraphs 1 and 2 are joined.
  const std::int64_t s = std::min(start, m - 1);
  // A negative end lies beyond the last paragraph.
  const std::int64_t e = end < 0 ? m - 1 : std::min(std::max(end, s), m - 1);
  std::string joined;
  for (std::int64_t index = s; index <= e; ++index) {
    if (!joined.empty()) joined += "\n\n";
    joined += paragraphs[static_cast<std::size_t>(index)];
  }
  if (!core::is_blank(joined)) derived.sectional_text = std::move(joined);
  return derived;
}

core::Result<SavedChapterProposal> save_chapter_proposal_to_inbox(db::AppDb& db,
                                                                  const ChapterProposalInboxRecord& record,
                                                                  std::string_view created_at) {
  // A given id is used trimmed. The id is settled here so the envelope and the stored row share
  // it.
  std::optional<std::string> id = trimmed_or_absent(record.proposal_id);
  if (!id) {
    auto drawn = core::try_new_uuid_v4();
    if (!drawn) return core::fail(drawn.error());
    id = std::move(*drawn);
  }
  // The caller's record is copied so the drawn id never leaks back into it.
  ChapterProposalInboxRecord input = record;
  input.proposal_id = std::move(id);
  const Json envelope = provider::build_chapter_production_envelope(std::move(input), created_at);
  // The store reports whether its second attempt was needed, and that flag is passed on in the
  // answer.
  db::PendingProposalSave saved = db::upsert_pending_proposal_with_retry(db, envelope);
  if (!saved.record) return core::fail(saved.record.error());
  auto item = db::map_pending_proposal_to_renderer_shape(*saved.record);
  // The row is already written when this mapping fails, so a retry by the caller upserts the same
  // id again.
  if (!item) return core::fail("Saved chapter proposal could not be mapped to renderer shape.");
  // The mapped item is carried into core::Json through its serialized text.
  return SavedChapterProposal{Json::parse(item->dump()), saved.retried};
}

core::Result<SavedChapterProposal> save_chapter_chat_proposal(db::AppDb& db, std::string_view project_path,
                                                              const ChatChapterProposalInput& input) {
  auto project_id = db::read_project_id(project_path);
  if (!project_id) return core::fail(project_id.error());
  // The creation time is taken once here, before the record is built, and is passed to the inbox
  // as decimal Unix milliseconds.
  const std::string created_at = core::get_unix_time_ms();
  // Aggregate initialization follows the envelope input's member order, so reordering those
  // members silently shifts these values into other fields.
  ChapterProposalInboxRecord record{*project_id,
                                    input.chapter_id,
                                    input.source_text,
                                    input.suggested_text,
                                    input.rationale,
                                    input.proposal_id,
                                    input.thread_id,
                                    trimmed_or_absent(input.compare_draft),
                                    input.production_task,
                                    input.quality_state,
                                    input.revise_origin,
                                    input.sectional_suggested_text,
                                    input.design_session_id,
                                    input.section_scope,
                                    std::nullopt,
                                    input.harness_blocked,
                                    std::nullopt};
  // A warning count below one counts no warnings.
  if (input.harness_warning_count && *input.harness_warning_count > 0) {
    // The cast cannot wrap because only positive counts reach it.
    record.harness_warning_count = static_cast<std::uint64_t>(*input.harness_warning_count);
  }
  // An empty note list counts as no notes: nothing is stored and nothing is derived.
  const bool has_notes = input.design_notes && !input.design_notes->empty();
  if (has_notes) record.design_notes = Json(*input.design_notes);
  // A caller's scope or sectional text wins. Derivation reads the trimmed compare draft from the
  // record, not the raw input.
  if (!input.section_scope && !input.sectional_suggested_text && has_notes) {
    // When derive_section_scope finds no integer indexes, the record keeps no scope and no
    // sectional text.
    if (auto derived = derive_section_scope(*input.design_notes, record.compare_draft, input.suggested_text)) {
      record.section_scope = std::move(derived->scope);
      record.sectional_suggested_text = std::move(derived->sectional_text);
    }
  }
  return save_chapter_proposal_to_inbox(db, record, created_at);
}

}  // namespace talmosk::proposals
