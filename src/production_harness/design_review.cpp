/*
 * Reviews the translation held in a design-flow document's act and writes the verdict back into
 * that document. review_design_act_output is the entry point. It marks the harness_review node as
 * started, builds a ReviewHarnessInput from whichever act request the document carries, and runs
 * the review harness. It then folds the act's own debug data into the report and records the
 * quality signals, the harnessReview summary and the act's quality state. Finally it marks the
 * node as completed. Signals are serialised through a writer the caller supplies, and each is
 * added to the document's list only when not already present.
 */
#include "production_harness/design_review.hpp"

#include <unordered_set>

#include "core/clock.hpp"
#include "core/unicode.hpp"
#include "production_harness/review.hpp"

namespace talmosk::production_harness {
namespace {

using core::Json;

constexpr std::string_view kHarnessReviewNode = "harness_review";

void append_signals_from(std::vector<ProductionQualitySignal>& out, const Json& record, std::string_view pointer,
                         ProductionQualityState severity) {
  // A missing or non-array path adds nothing. Otherwise each element becomes one signal whatever
  // its shape, and a blank or absent code leaves the code unset and the message set to
  // HARNESS_ISSUE.
  const Json* items = core::find_key_path(record, pointer);
  if (items == nullptr || !items->is_array()) return;
  for (const Json& item : *items) {
    ProductionQualitySignal signal;
    signal.source = "harness";
    signal.severity = severity;
    if (const auto code = core::string_at(item, "code")) {
      const std::string_view trimmed = core::trim_white_space(*code);
      if (!trimmed.empty()) signal.code = std::string(trimmed);
    }
    signal.message = signal.code.value_or("HARNESS_ISSUE");
    out.push_back(std::move(signal));
  }
}

// Copies the elements. An absent key or a non-array value gives an empty list.
std::vector<Json> array_elements(const Json& object, std::string_view key) {
  const Json* list = core::find_key(object, key);
  if (list == nullptr || !list->is_array()) return {};
  return std::vector<Json>(list->begin(), list->end());
}

// ---- what the act asked for ------------------------------------------------

// A lookup of a member that exists only when the request is an object.
const Json* request_member(const Json* request, std::string_view key) {
  // A null request gives null, so callers can chain through absent requests without their own
  // checks.
  return request == nullptr ? nullptr : core::find_key(*request, key);
}

std::optional<std::string> nonblank_trimmed(const Json* request, std::string_view key) {
  const Json* value = request_member(request, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  // get_ref needs a string, which the is_string test just above ensures.
  const std::string_view trimmed = core::trim_white_space(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> first_nonblank(const Json* request, const Json* fallback, std::string_view key) {
  // The primary request wins whenever its value is non-blank; a blank string there falls through
  // to the fallback.
  if (auto value = nonblank_trimmed(request, key)) return value;
  return nonblank_trimmed(fallback, key);
}

std::vector<Json> first_array(const Json* request, std::string_view request_key, const Json* fallback,
                              std::string_view fallback_key) {
  // Unlike first_nonblank, an empty array in the request still wins. Only a missing or non-array
  // value falls through to the fallback key.
  for (const auto& [from, key] : {std::pair{request, request_key}, std::pair{fallback, fallback_key}}) {
    const Json* list = request_member(from, key);
    if (list != nullptr && list->is_array()) return std::vector<Json>(list->begin(), list->end());
  }
  return {};
}

bool act_request_is_revise(const Json& document) {
  const Json* production = core::find_key(document, "productionActRequest");
  // A production request with task "revise" decides at once. A production request with any other
  // task still defers to the chat or legacy request.
  if (production != nullptr && core::string_at(*production, "task") == "revise") return true;
  const Json* fallback = core::find_key(document, "chatActRequest");
  // The legacy request is consulted only when there is no chat request. With neither present, the
  // run counts as a translation.
  if (fallback == nullptr) fallback = core::find_key(document, "legacyActReviseRequest");
  if (fallback == nullptr) return false;
  if (core::bool_at(*fallback, "useChatRevise") == true) return true;
  // useChatRevise true forces revise. Otherwise any task other than exactly "translate", including
  // a missing task, counts as revise.
  return core::string_at(*fallback, "task") != "translate";
}

// Joins with line feeds the request's trimmed, non-blank style and customStyle, then
// settings.style from the request and from the fallback, untrimmed. Example: style "Romance" and a
// fallback settings.style "Drama" give "Romance\nDrama".
std::string review_style(const Json* request, const Json* fallback) {
  std::vector<std::string> parts;
  if (auto style = nonblank_trimmed(request, "style")) parts.push_back(std::move(*style));
  if (auto custom = nonblank_trimmed(request, "customStyle")) parts.push_back(std::move(*custom));
  for (const Json* from : {request, fallback}) {
    if (const Json* settings = request_member(from, "settings")) {
      if (auto style = core::string_at(*settings, "style")) parts.push_back(std::move(*style));
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += parts[i];
  }
  return joined;
}

// Only the primary request is read. Non-string rules are dropped, and so are rules shorter than 6
// bytes after trimming.
std::vector<std::string> review_do_not_rules(const Json* request) {
  std::vector<std::string> rules;
  const Json* style_bible = request_member(request, "styleBible");
  const Json* listed = style_bible == nullptr ? nullptr : core::find_key(*style_bible, "doNotRules");
  if (listed == nullptr || !listed->is_array()) return rules;
  for (const Json& rule : *listed) {
    if (!rule.is_string()) continue;
    const std::string_view trimmed = core::trim_white_space(rule.get_ref<const std::string&>());
    if (trimmed.size() >= 6) rules.emplace_back(trimmed);
  }
  return rules;
}

// Looks in the request first, then the fallback. Unsigned JSON numbers are returned directly,
// signed ones only when non-negative, and anything as_i64 rejects gives nothing.
std::optional<std::uint64_t> review_chapter_number(const Json* request, const Json* fallback) {
  const Json* value = request_member(request, "chapterNumber");
  if (value == nullptr) value = request_member(fallback, "chapterNumber");
  if (value == nullptr) return std::nullopt;
  const auto number = core::as_i64(*value);
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (!number || *number < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*number);
}

std::optional<std::string> act_finish_reason(const Json& act) {
  // The act's own provider metadata is checked before the revision's, and the first string found
  // wins.
  for (std::string_view pointer : {"/debug/providerMetadata/finishReason", "/debug/revision/providerMetadata/finishReason"}) {
    const Json* reason = core::find_key_path(act, pointer);
    if (reason != nullptr && reason->is_string()) return reason->get<std::string>();
  }
  return std::nullopt;
}

ReviewHarnessInput design_review_input(const Json& document, const Json& act, std::string translation) {
  const Json* production = core::find_key(document, "productionActRequest");
  const Json* fallback = core::find_key(document, "chatActRequest");
  if (fallback == nullptr) fallback = core::find_key(document, "legacyActReviseRequest");
  const Json* production_request = production == nullptr ? nullptr : core::find_key(*production, "request");
  // The production request is used when present, otherwise the fallback; in that case request and
  // fallback point to the same object.
  const Json* request = production_request != nullptr ? production_request : fallback;

  ReviewHarnessInput input;
  input.text_under_review = std::move(translation);
  input.source_text = first_nonblank(request, fallback, "sourceText").value_or("");
  input.prior_draft = first_nonblank(request, fallback, "draftText");
  // Without these fields the review assumes English to Burmese.
  input.language_from = first_nonblank(request, fallback, "languageFrom").value_or("English");
  input.language_to = first_nonblank(request, fallback, "languageTo").value_or("Burmese");
  input.style = review_style(request, fallback);
  // The dictionary falls back to the fallback's glossary, so a chat request fills both the
  // dictionary and the glossary from one array.
  input.project_dictionary = first_array(request, "projectDictionary", fallback, "glossary");
  input.glossary = first_array(request, "glossary", fallback, "glossary");
  input.characters = first_array(request, "characters", fallback, "characters");
  input.chapter_number = review_chapter_number(request, fallback);
  input.provider_finish_reason = act_finish_reason(act);
  input.do_not_rules = review_do_not_rules(request);
  input.revise = act_request_is_revise(document);
  return input;
}

// ---- recording the verdict -------------------------------------------------

core::Result<void> record_design_review(Json& document, const Json& record, ProductionQualityState state,
                                        const QualitySignalWriter& write_signal) {
  // The derived signals and the warning count come from the record alone, before the document is
  // touched.
  const std::vector<ProductionQualitySignal> derived = collect_act_output_harness_findings(record);
  const std::uint32_t warning_count = collect_optional_harness_warnings(&record);
  const std::string reviewed_at = core::get_unix_time_ms();

  const Json* former = core::find_key(document, "qualitySignals");
  // A qualitySignals value that is not an array is replaced by a fresh array rather than extended.
  Json signal_list = former != nullptr && former->is_array() ? *former : Json::array();
  std::vector<ProductionQualitySignal> present = read_production_quality_signals(signal_list);
  Json review_signals = Json::array();
  for (const ProductionQualitySignal& signal : derived) {
    auto written = write_signal(signal);
    // The first serialisation failure returns here. All writes to the document come after this
    // loop, so a failure leaves it without new signals.
    if (!written) return core::fail("harness_review signal serialize failed: " + written.error());
    review_signals.push_back(*written);
    // review_signals keeps every derived signal. signal_list gains only those not already present,
    // and present grows so duplicates within this batch are skipped too.
    if (harness_issue_list_contains(present, signal)) continue;
    signal_list.push_back(std::move(*written));
    present.push_back(signal);
  }

  const std::string_view wire = quality_state_wire_name(state);
  document["qualitySignals"] = std::move(signal_list);
  document["harnessReview"] = Json{{"qualityState", wire},
                                   {"signals", std::move(review_signals)},
                                   {"debug", record},
                                   {"harnessWarningCount", warning_count},
                                   {"reviewedAt", reviewed_at}};
  Json& act = document["act"];
  act["qualityState"] = wire;
  act["debug"] = record;
  // contains() keeps operator[] from creating the pending save, and only an object is updated.
  // harnessWarningCount is written only when positive, so a zero count leaves any earlier value in
  // place.
  if (Json* pending = act.contains("pendingChapterProposalSave") ? &act["pendingChapterProposalSave"] : nullptr;
      pending != nullptr && pending->is_object()) {
    (*pending)["qualityState"] = wire;
    (*pending)["harnessBlocked"] = state == ProductionQualityState::BlockedReviewable;
    if (warning_count > 0) (*pending)["harnessWarningCount"] = warning_count;
  }
  return {};
}

}  // namespace

Json append_design_goal_node_milestone(Json document, std::string_view node_id, std::string_view status,
                                       std::optional<std::string_view> detail) {
  // A non-object document is returned untouched. A missing trace is created with an empty
  // milestone list. A trace that is not an object, or that lacks an array nodeMilestones, leaves
  // the document unchanged.
  if (!document.is_object()) return document;
  if (!document.contains("trace")) document["trace"] = Json{{"nodeMilestones", Json::array()}};
  Json& trace = document["trace"];
  if (!trace.is_object()) return document;
  const auto milestones = trace.find("nodeMilestones");
  if (milestones == trace.end() || !milestones->is_array()) return document;
  Json milestone{{"nodeId", node_id}, {"status", status}};
  if (detail) milestone["detail"] = *detail;
  milestones->push_back(std::move(milestone));
  return document;
}

Json append_design_review_node_milestone(Json document, std::string_view status,
                                         std::optional<std::string_view> detail) {
  return append_design_goal_node_milestone(std::move(document), kHarnessReviewNode, status, detail);
}

std::vector<ProductionQualitySignal> collect_act_output_harness_findings(const Json& record) {
  std::vector<ProductionQualitySignal> signals;
  const Json* revision = core::find_key(record, "revision");
  const bool revision_layout = revision != nullptr && revision->is_object();
  constexpr auto blocked = ProductionQualityState::BlockedReviewable;
  constexpr auto warning = ProductionQualityState::Warning;
  // A revision object marks the revise-mode layout, and then only its nested lists are read.
  // Blocked signals come before warnings in the result.
  if (revision_layout) {
    append_signals_from(signals, record, "/revision/outputHarness/issues", blocked);
    append_signals_from(signals, record, "/revision/issues", blocked);
    append_signals_from(signals, record, "/revision/outputHarness/warnings", warning);
    append_signals_from(signals, record, "/revision/warnings", warning);
  } else {
    append_signals_from(signals, record, "/outputHarness/issues", blocked);
    append_signals_from(signals, record, "/harness/issues", blocked);
    append_signals_from(signals, record, "/outputHarness/warnings", warning);
    append_signals_from(signals, record, "/harness/warnings", warning);
  }
  return signals;
}

std::vector<Json> merge_issue_lists_by_code(const std::vector<Json>& base, const std::vector<Json>& extra) {
  // Keeps every base element, including duplicates and elements without a code. An extra element
  // is added only when it has a code not yet seen, so extras without a code are dropped. Example:
  // base A, B and extra B, C, none give A, B, C.
  std::vector<Json> merged = base;
  std::unordered_set<std::string> codes;
  for (const Json& element : base) {
    if (auto code = core::string_at(element, "code")) codes.insert(std::move(*code));
  }
  for (const Json& element : extra) {
    auto code = core::string_at(element, "code");
    if (code && codes.insert(std::move(*code)).second) merged.push_back(element);
  }
  return merged;
}

void merge_review_findings(Json& target, const Json& source) {
  const std::vector<Json> issues = merge_issue_lists_by_code(array_elements(target, "issues"), array_elements(source, "issues"));
  const std::vector<Json> warnings =
      merge_issue_lists_by_code(array_elements(target, "warnings"), array_elements(source, "warnings"));
  target["issues"] = issues;
  target["warnings"] = warnings;
  // The severity counts are those of the merged lists.
  target["severity"] = Json{{"errors", issues.size()}, {"warnings", warnings.size()}};
}

Json build_design_review_record(const Json& report, const Json* act_debug) {
  Json record = report;
  if (act_debug == nullptr) return record;
  const Json* own_metadata = core::find_key(*act_debug, "providerMetadata");
  const Json* revision_metadata = core::find_key_path(*act_debug, "/revision/providerMetadata");
  // Metadata is restored only when the act debug has some and the report has none at either place.
  // The act's own metadata is preferred over the revision's.
  const bool restore = (own_metadata != nullptr || revision_metadata != nullptr) &&
                       core::find_key(record, "providerMetadata") == nullptr &&
                       core::find_key_path(record, "/revision/providerMetadata") == nullptr;
  // When the record or the act debug is not an object, the report is returned without segments or
  // restored metadata.
  if (!record.is_object() || !act_debug->is_object()) return record;

  if (const Json* segments = core::find_key(*act_debug, "segments")) record["segments"] = *segments;
  const Json* segment_merge = core::find_key(*act_debug, "segmentMerge");
  if (segment_merge != nullptr) record["segmentMerge"] = *segment_merge;
  const Json* act_harness = core::find_key(*act_debug, "outputHarness");
  // Act findings are merged only when the act also has segmentMerge. In the revise layout they go
  // into revision.outputHarness only when that is an object. Otherwise they are merged into
  // outputHarness, or set as it when it is absent or not an object.
  if (segment_merge != nullptr && act_harness != nullptr) {
    const auto revision = record.find("revision");
    if (revision != record.end() && revision->is_object()) {
      const auto nested = revision->find("outputHarness");
      if (nested != revision->end() && nested->is_object()) merge_review_findings(*nested, *act_harness);
    } else {
      const auto output = record.find("outputHarness");
      if (output != record.end() && output->is_object()) {
        merge_review_findings(*output, *act_harness);
      } else {
        record["outputHarness"] = *act_harness;
      }
    }
  }
  if (restore) record["providerMetadata"] = own_metadata != nullptr ? *own_metadata : *revision_metadata;
  return record;
}

core::Result<Json> review_design_act_output(Json document) {
  return review_design_act_output(std::move(document), [](const ProductionQualitySignal& signal) -> core::Result<Json> {
    return serialize_production_quality_signal(signal);
  });
}

core::Result<Json> review_design_act_output(Json document, const QualitySignalWriter& write_signal) {
  // If either check below fails, the error is returned and the document with its started milestone
  // is not.
  document = append_design_review_node_milestone(std::move(document), "started");
  const Json* act = core::find_key(document, "act");
  if (act == nullptr) return core::fail("harness_review missing act.");
  const std::string translation = core::string_at(*act, "translation").value_or("");
  const std::string_view trimmed = core::trim_white_space(translation);
  if (trimmed.empty()) return core::fail("harness_review missing act.translation.");

  // The trimmed translation is what gets reviewed.
  const ReviewHarnessResult review = run_review_harness(design_review_input(document, *act, std::string(trimmed)));
  // With no /act/debug the pointer is null, and the record is the report unchanged.
  const Json record = build_design_review_record(review.report, core::find_key_path(document, "/act/debug"));
  if (auto recorded = record_design_review(document, record, review.quality_state, write_signal); !recorded) {
    return core::fail(recorded.error());
  }
  // The completion detail is the quality state's wire name followed by ":revalidated".
  const std::string detail = std::string(quality_state_wire_name(review.quality_state)) + ":revalidated";
  return append_design_review_node_milestone(std::move(document), "completed", detail);
}

}  // namespace talmosk::production_harness
