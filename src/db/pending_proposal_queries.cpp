/*
 * Reads waiting proposals from pending_proposals and shapes them for the renderer.
 * list_pending_proposals builds a filtered SELECT, newest first, and maps each row with
 * map_pending_proposal_row. count_pending_proposals_by_kind groups waiting rows into a fixed
 * counts object that reports failure inside the object instead of failing.
 * map_pending_proposal_to_renderer_shape turns one record into an ordered item and, for chapter
 * records, copies the payload fields that pass their rules. list_pending_proposal_items and
 * dismiss_matching_pending_proposals both start from the same filter over at most 200 waiting
 * proposals, and the latter dismisses each matching item with its own statement.
 */
#include "db/pending_proposal_queries.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "core/unicode.hpp"
#include "db/pending_proposals.hpp"

namespace talmosk::db {
namespace {

using core::Json;
using core::OrderedJson;

// Only waiting rows are counted, and the query yields one row for each kind present.
constexpr std::string_view kCountSql = R"sql(SELECT kind, COUNT(*) FROM pending_proposals
             WHERE project_id = ?1 AND status = 'pending_human_promote'
             GROUP BY kind)sql";

// Stands in for createdAt when a record has none.
constexpr std::string_view kEpochText = "1970-01-01T00:00:00.000Z";
// The item list and the dismiss scan both see only the newest 200 waiting proposals; older ones
// are neither listed nor dismissed.
constexpr std::uint64_t kItemListLimit = 200;

// Count keys by kind, in the order the counts object is filled.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kCountKeys = {
    {{"style", "stylePending"}, {"world", "worldPending"}, {"chapter", "chapterPending"},
     {"metadata", "metadataPending"}}};

// The labels a chapter proposal's source can carry, in the order a rationale
// is tested against them.
constexpr std::array<std::string_view, 4> kSourceLabels = {"Batch", "Editor", "Assistant", "Effortless"};

// How a chapter payload field becomes an item field.
enum class PayloadRule : std::uint8_t {
  kString,       // any string
  kTrueOnly,     // only the value true
  kOneOf,        // a string among `allowed`
  kPositiveInt,  // an integer above 0
  kAnyPresent,   // copied whenever the key exists, null included
};

// `allowed` is read only by kOneOf; fields with any other rule leave it empty.
struct PayloadField {
  std::string_view key;
  PayloadRule rule;
  std::array<std::string_view, 5> allowed;
};

// Items are OrderedJson, so the order of this table is the order in which the fields appear in an
// item.
constexpr std::array<PayloadField, 10> kPayloadFields = {{
    {"suggestedText", PayloadRule::kString, {}},
    {"harnessBlocked", PayloadRule::kTrueOnly, {}},
    {"qualityState", PayloadRule::kOneOf, {"clean", "failed", "warning", "blocked_invalid", "blocked_reviewable"}},
    {"harnessWarningCount", PayloadRule::kPositiveInt, {}},
    {"productionTask", PayloadRule::kOneOf, {"revise", "translate"}},
    {"compareDraft", PayloadRule::kString, {}},
    {"reviseOrigin", PayloadRule::kOneOf, {"production", "context_consult"}},
    {"sectionScope", PayloadRule::kAnyPresent, {}},
    {"sectionalSuggestedText", PayloadRule::kString, {}},
    {"designSessionId", PayloadRule::kString, {}},
}};

// Returns false for a value that breaks the field's rule, which leaves that field out of the item.
// For example, qualityState "clean" is copied but "dirty" is dropped.
bool payload_value_fits(const PayloadField& field, const Json& value) {
  switch (field.rule) {
    case PayloadRule::kString:
      return value.is_string();
    case PayloadRule::kTrueOnly:
      return value.is_boolean() && value.get<bool>();
    case PayloadRule::kOneOf:
      return value.is_string() && std::find(field.allowed.begin(), field.allowed.end(),
                                            value.get_ref<const std::string&>()) != field.allowed.end();
    case PayloadRule::kPositiveInt:
      // nlohmann json stores non-negative integers as unsigned and negative ones as signed, so
      // both branches are needed: harnessWarningCount 3 passes, while 0 and -2 fail.
      if (value.is_number_unsigned()) return value.get<std::uint64_t>() > 0;
      return value.is_number_integer() && value.get<std::int64_t>() > 0;
    case PayloadRule::kAnyPresent:
      return true;
  }
  return false;
}

// A pipelineSource on the record takes precedence, and a non-label value there stops the payload's
// pipelineSource from being consulted. Otherwise the rationale decides, and it needs a label
// followed by a space: "Editor pass on dialogue" gives "Editor", while "Editorial note" gives
// nothing.
std::optional<std::string> derive_chapter_proposal_source(const Json& record, const Json* payload) {
  std::optional<std::string> pipeline = core::string_at(record, "pipelineSource");
  if (!pipeline && payload) pipeline = core::string_at(*payload, "pipelineSource");
  if (pipeline && std::find(kSourceLabels.begin(), kSourceLabels.end(), *pipeline) != kSourceLabels.end()) {
    return pipeline;
  }
  const auto rationale = payload ? core::string_at(*payload, "rationale") : std::nullopt;
  if (!rationale) return std::nullopt;
  for (const std::string_view label : kSourceLabels) {
    if (rationale->starts_with(std::string(label) + " ")) return std::string(label);
  }
  return std::nullopt;
}

// proposalSource is derived before the object check, so it can be set even when the payload is
// absent.
void add_chapter_fields(const Json& record, OrderedJson& item) {
  const Json* payload = core::find_key(record, "payload");
  if (auto source = derive_chapter_proposal_source(record, payload)) item["proposalSource"] = std::move(*source);
  if (!payload || !payload->is_object()) return;
  for (const PayloadField& field : kPayloadFields) {
    const Json* value = core::find_key(*payload, field.key);
    if (value && payload_value_fits(field, *value)) item[std::string(field.key)] = OrderedJson(*value);
  }
}

// Converts backslashes to forward slashes, so "a\b" and "a/b" compare equal as storage refs.
std::string slashed(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The filter steps in their order; the first that rejects skips the item.
bool item_matches(const OrderedJson& item, const PendingProposalDismissFilter& filter,
                  const std::set<std::string>& normalized_refs) {
  // kind is always present as a string, because the mapper writes it from a record that passed
  // is_pending_proposal_kind.
  const std::string& kind = item.at("kind").get_ref<const std::string&>();
  const bool is_chapter = kind == "chapter";
  if (filter.chapter_only && !is_chapter) return false;
  if (filter.kinds && !contains(*filter.kinds, kind)) return false;
  // The source and chapter filters constrain only chapter items; items of other kinds pass both.
  if (is_chapter && filter.source) {
    const auto source = item.find("proposalSource");
    if (source == item.end() || source->get_ref<const std::string&>() != *filter.source) return false;
  }
  if (is_chapter && filter.chapter_ids) {
    const auto chapter = item.find("chapterId");
    if (chapter == item.end()) return false;
    const std::string& id = chapter->get_ref<const std::string&>();
    // An item with an empty chapterId never matches a chapter_ids filter.
    if (id.empty() || !contains(*filter.chapter_ids, id)) return false;
  }
  // Matches if either field, once normalised, is among the requested refs; the mapper writes the
  // same value to both fields.
  if (filter.storage_refs) {
    return normalized_refs.contains(slashed(item.at("storageRef").get<std::string>())) ||
           normalized_refs.contains(slashed(item.at("relativePath").get<std::string>()));
  }
  return true;
}

// Every waiting proposal of the project, as far as the item list looks.
PendingProposalListFilter waiting_proposals_filter(std::string_view project_id) {
  // Leaves kind, chapter and status unset, so list_pending_proposals selects only waiting rows.
  PendingProposalListFilter filter;
  filter.project_id = std::string(project_id);
  filter.limit = kItemListLimit;
  return filter;
}

// Built once in a function-local static, whose initialisation C++ makes thread-safe.
const std::string& list_sql_head() {
  static const std::string head = "SELECT " + std::string(kPendingProposalColumns) +
                                  " FROM pending_proposals WHERE project_id = ?1 AND status = ?2";
  return head;
}

}  // namespace

Result<std::vector<Json>> list_pending_proposals(AppDb& db, const PendingProposalListFilter& filter) {
  if (core::is_blank(filter.project_id)) return core::fail("project_id is required");
  if (filter.kind && !is_pending_proposal_kind(*filter.kind)) {
    return core::fail("Invalid pending proposal kind: " + *filter.kind);
  }
  // Without a status filter, the query selects waiting proposals.
  const std::string status = filter.status.value_or(std::string(kPendingHumanPromote));
  if (auto valid = validate_pending_proposal_status(status); !valid) return core::fail(valid.error());
  std::string sql = list_sql_head();
  if (filter.kind) sql += " AND kind = ?3";
  // Placeholder numbers depend on which filters are present, and the binds below increment `index`
  // in the same order. With both filters, kind is ?3 and chapter is ?4; with only a chapter, the
  // chapter is ?3.
  if (filter.chapter_id) sql += filter.kind ? " AND chapter_id = ?4" : " AND chapter_id = ?3";
  // A limit of 0 becomes 1, and values above the maximum are capped. The limit is written into the
  // SQL text, so each distinct limit gets its own cached statement.
  const std::uint64_t limit = std::clamp<std::uint64_t>(filter.limit, 1, kMaxPendingProposalListLimit);
  sql += " ORDER BY updated_at DESC LIMIT " + std::to_string(limit);
  return db.with_connection([&](Connection& connection) -> Result<std::vector<Json>> {
    auto statement = connection.prepare_cached(sql);
    if (!statement) return core::fail(statement.error());
    int index = 0;
    auto bound = statement->bind(++index, filter.project_id);
    if (bound) bound = statement->bind(++index, status);
    if (bound && filter.kind) bound = statement->bind(++index, *filter.kind);
    if (bound && filter.chapter_id) bound = statement->bind(++index, *filter.chapter_id);
    if (!bound) return core::fail(bound.error());
    std::vector<Json> records;
    for (;;) {
      auto stepped = statement->step();
      if (!stepped) return core::fail(stepped.error());
      // The end of the rows returns everything collected so far, already in updated_at order,
      // newest first.
      if (!*stepped) return records;
      auto record = map_pending_proposal_row(*statement);
      if (!record) return core::fail(record.error());
      records.push_back(std::move(*record));
    }
  });
}

Json count_pending_proposals_by_kind(AppDb& db, std::string_view project_id) {
  std::array<std::int64_t, kCountKeys.size()> counts{};
  auto counted = db.with_connection([&](Connection& connection) -> Result<void> {
    auto statement = connection.prepare_cached(kCountSql);
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind(1, project_id); !bound) return bound;
    for (;;) {
      auto stepped = statement->step();
      if (!stepped) return core::fail(stepped.error());
      if (!*stepped) return {};
      auto kind = statement->text(0);
      auto count = statement->integer(1);
      if (!kind || !count) return core::fail(!kind ? kind.error() : count.error());
      for (std::size_t i = 0; i < kCountKeys.size(); ++i) {
        // Kinds outside kCountKeys are ignored, and negative counts are clamped to 0.
        if (kCountKeys[i].first == *kind) counts[i] = std::max<std::int64_t>(*count, 0);
      }
    }
  });
  // On any failure every count is reset to 0, including counts read before the error, and the
  // message is carried in "error" so the shape stays the same.
  if (!counted) counts.fill(0);
  Json answer = Json::object();
  std::int64_t total = 0;
  for (std::size_t i = 0; i < kCountKeys.size(); ++i) {
    answer[std::string(kCountKeys[i].second)] = counts[i];
    total += counts[i];
  }
  answer["total"] = total;
  // pending repeats total: style 2 with chapter 3 gives total 5 and pending 5.
  answer["pending"] = total;
  if (!counted) answer["error"] = counted.error();
  return answer;
}

std::optional<OrderedJson> map_pending_proposal_to_renderer_shape(const Json& record) {
  const auto id = core::string_at(record, "id");
  const auto kind = core::string_at(record, "kind");
  // Returns nothing when id or a valid kind is missing, so callers drop the record.
  if (!id || !kind || !is_pending_proposal_kind(*kind)) return std::nullopt;
  // If the record has no storageRef, one is built as kProposalStorageRefPrefix followed by the id.
  const std::string storage_ref =
      core::string_at(record, "storageRef").value_or(std::string(kProposalStorageRefPrefix) + *id);
  OrderedJson item = OrderedJson::object();
  item["id"] = *id;
  item["kind"] = *kind;
  if (auto thread = core::string_at(record, "threadId")) item["threadId"] = std::move(*thread);
  item["createdAt"] = core::string_at(record, "createdAt").value_or(std::string(kEpochText));
  item["storageRef"] = storage_ref;
  item["relativePath"] = storage_ref;
  item["summary"] = core::string_at(record, "summary").value_or("");
  if (auto chapter = core::string_at(record, "chapterId")) item["chapterId"] = std::move(*chapter);
  // A record without a status is shown as waiting.
  item["status"] = core::string_at(record, "status").value_or(std::string(kPendingHumanPromote));
  if (*kind == "chapter") add_chapter_fields(record, item);
  return item;
}

Result<std::vector<OrderedJson>> list_pending_proposal_items(AppDb& db, std::string_view project_id) {
  auto records = list_pending_proposals(db, waiting_proposals_filter(project_id));
  if (!records) return core::fail(records.error());
  std::vector<OrderedJson> items;
  for (const Json& record : *records) {
    // Records that fail mapping are left out of the list silently instead of failing it.
    if (auto item = map_pending_proposal_to_renderer_shape(record)) items.push_back(std::move(*item));
  }
  return items;
}

Result<std::vector<std::string>> dismiss_matching_pending_proposals(AppDb& db, std::string_view project_id,
                                                                    const PendingProposalDismissFilter& filter,
                                                                    std::string_view now) {
  auto records = list_pending_proposals(db, waiting_proposals_filter(project_id));
  if (!records) return core::fail(records.error());
  std::set<std::string> normalized_refs;
  // Requested refs are normalised once, up front, so each item needs only set lookups.
  if (filter.storage_refs) {
    for (const std::string& ref : *filter.storage_refs) normalized_refs.insert(slashed(ref));
  }
  std::vector<std::string> dismissed;
  for (const Json& record : *records) {
    const auto item = map_pending_proposal_to_renderer_shape(record);
    // Skips items whose status is not waiting, including records the mapper rejected.
    if (!item || item->at("status").get<std::string>() != kPendingHumanPromote) continue;
    if (!item_matches(*item, filter, normalized_refs)) continue;
    // Listing and dismissing are separate statements: a row promoted in
    // between must stay promoted.
    auto changed = dismiss_waiting_pending_proposal(db, item->at("id").get<std::string>(), now);
    // An error stops the loop, but proposals already dismissed stay dismissed.
    if (!changed) return core::fail(changed.error());
    // Reports the storageRef of a proposal only when its row was actually changed to dismissed.
    if (*changed) dismissed.push_back(item->at("storageRef").get<std::string>());
  }
  return dismissed;
}

}  // namespace talmosk::db
