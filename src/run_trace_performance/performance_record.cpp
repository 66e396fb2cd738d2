/*
 * Builds a run's performance record from its trace input, and converts the run's work counters to
 * and from JSON. Milestones are read into entries, and the entries are paired by node and round
 * into timings. The timings feed the provider/non-provider split, the node count and the
 * slowest-node list. Runtime timings, metadata, counters and provider metadata then override or
 * fill in the other keys. Counters are read through one field table, which is checked against the
 * struct at compile time.
 */
#include "run_trace_performance/performance_record.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal_text.hpp"
#include "core/graph_records.hpp"
#include "core/record_reader.hpp"
#include "run_trace_performance/duration_order.hpp"

namespace talmosk::run_trace_performance {

using core::Json;

namespace {

// Both counter readers use this table. All five keys are optional for the record reader.
constexpr std::array<core::Field<RunTracePerformanceCounters>, 5> kCounterFields{{
    core::field<&RunTracePerformanceCounters::checkpoint_writes>("checkpointWrites", core::Presence::Optional),
    core::field<&RunTracePerformanceCounters::graph_state_persists>("graphStatePersists", core::Presence::Optional),
    core::field<&RunTracePerformanceCounters::worker_payload_bytes>("workerPayloadBytes", core::Presence::Optional),
    core::field<&RunTracePerformanceCounters::worker_response_bytes>("workerResponseBytes", core::Presence::Optional),
    core::field<&RunTracePerformanceCounters::egress_scan_ms>("egressScanMs", core::Presence::Optional),
}};
// Compile-time check that this table matches RunTracePerformanceCounters, so adding a struct
// member without a table entry stops the build.
static_assert(core::GraphRecordCheck<core::graph_record_drift(kCounterFields, "RunTracePerformanceCounters")>::ok);

// Node ids whose time counts as waiting on the provider.
constexpr std::array<std::string_view, 7> kProviderNodeIds{
    "act",           "act_segment",           "await_production_provider", "await_retrieve_provider",
    "await_consult_provider", "process_provider_output", "agent_tool_round"};

// One readable milestone. `at` is parsed from a decimal string, and `round` is 0 when it is absent
// or out of range.
struct MilestoneEntry {
  std::string node_id;
  std::string status;
  std::int64_t at = 0;
  std::uint32_t round = 0;
};

// A milestone is kept only when it is an object with a string node id, a string status and a
// string `at` that parses. Any failure drops the whole milestone instead of reporting an error.
std::optional<MilestoneEntry> read_milestone_entry(const Json& milestone) {
  if (!milestone.is_object()) return std::nullopt;
  const Json* node = core::find_key(milestone, "nodeId");
  // "node" is looked at only when "nodeId" is missing. A non-string "nodeId" is therefore not
  // rescued by "node", and the milestone is dropped.
  if (node == nullptr) node = core::find_key(milestone, "node");
  const Json* status = core::find_key(milestone, "status");
  const Json* at = core::find_key(milestone, "at");
  if (node == nullptr || !node->is_string() || status == nullptr || !status->is_string() || at == nullptr ||
      !at->is_string()) {
    return std::nullopt;
  }
  // `at` is a decimal string, not a JSON number; for example "1500" gives 1500.
  auto at_ms = core::parse_signed_decimal(at->get_ref<const std::string&>());
  if (!at_ms) return std::nullopt;
  MilestoneEntry entry{node->get<std::string>(), status->get<std::string>(), *at_ms, 0};
  const Json* round = core::find_key(milestone, "round");
  // A non-negative integer up to 2^32-1 in either JSON integer form is accepted. Values such as
  // 4294967296, -1 or 2.5 leave round at 0, which is the same as having no round.
  if (round != nullptr && round->is_number_unsigned() && round->get<std::uint64_t>() <= 0xFFFFFFFFull) {
    entry.round = static_cast<std::uint32_t>(round->get<std::uint64_t>());
  } else if (round != nullptr && round->is_number_integer() && !round->is_number_unsigned()) {
    const auto value = round->get<std::int64_t>();
    if (value >= 0 && value <= 0xFFFFFFFFll) entry.round = static_cast<std::uint32_t>(value);
  }
  return entry;
}

std::vector<MilestoneEntry> read_milestone_entries(const Json& input) {
  std::vector<MilestoneEntry> entries;
  const Json* milestones = core::find_key(input, "milestones");
  // A missing or non-array "milestones" gives no entries. Unreadable items are skipped one at a
  // time, and the rest keep their input order.
  if (milestones == nullptr || !milestones->is_array()) return entries;
  for (const Json& milestone : *milestones) {
    if (auto entry = read_milestone_entry(milestone)) entries.push_back(std::move(*entry));
  }
  return entries;
}

struct NodeTiming {
  std::string node_id;
  std::int64_t duration_ms = 0;
  std::string status;
  std::uint32_t round = 0;
};

// Groups entries by "<node>:<round>" and keeps the last start and the last finish seen for each
// group. For example, act round 0 started at 100 and ok at 250 gives one 150 ms timing with status
// ok.
std::vector<NodeTiming> pair_entries(const std::vector<MilestoneEntry>& entries) {
  struct Slot {
    std::optional<std::int64_t> start, finish;
    std::string status, node_id;
    std::uint32_t round = 0;
  };
  // The map's byte order means "act:10" sorts before "act:2", so the output does not follow input
  // order.
  std::map<std::string, Slot> slots;  // byte order of the keys
  for (const MilestoneEntry& entry : entries) {
    // Including the round in the key keeps repeated rounds of one node apart. Round 0 covers both
    // round 0 and milestones without a usable round.
    const std::string key = entry.node_id + ":" + std::to_string(entry.round);
    auto [it, created] = slots.try_emplace(key);
    Slot& slot = it->second;
    if (created) {
      slot.status = entry.status;
      slot.node_id = entry.node_id;
      slot.round = entry.round;
    }
    // Only these four statuses set a time; any other status just creates the slot. A finish always
    // sets the status too, so every emitted timing is ok, completed or failed. If a node has
    // several finishes, the last one wins.
    if (entry.status == "started") {
      slot.start = entry.at;
    } else if (entry.status == "ok" || entry.status == "completed") {
      slot.finish = entry.at;
      slot.status = entry.status;
    } else if (entry.status == "failed") {
      slot.finish = entry.at;
      slot.status = "failed";
    }
  }
  std::vector<NodeTiming> timings;
  for (const auto& [key, slot] : slots) {
    // A slot missing either end, or finishing before it started, is dropped. A finish equal to the
    // start gives a 0 ms timing, which is kept.
    if (!slot.start || !slot.finish || *slot.finish < *slot.start) continue;
    timings.push_back({slot.node_id, *slot.finish - *slot.start, slot.status, slot.round});
  }
  return timings;
}

Json timing_json(const NodeTiming& timing) {
  Json entry = {{"nodeId", timing.node_id}, {"durationMs", timing.duration_ms}, {"status", timing.status}};
  // Round 0 is left out, so a node's round 0 and a node without rounds look the same in the
  // output.
  if (timing.round != 0) entry["round"] = timing.round;
  return entry;
}

// A JSON integer from 0 to 2^63-1.
std::optional<std::int64_t> whole_number(const Json* value) {
  // Floats, negative numbers and unsigned values above 2^63-1 give nullopt, and each caller then
  // applies its own fallback.
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  const auto number = value->get<std::int64_t>();
  if (number < 0) return std::nullopt;
  return number;
}

std::optional<std::int64_t> whole_number_at(const Json* object, std::string_view key) {
  if (object == nullptr) return std::nullopt;
  return whole_number(core::find_key(*object, key));
}

// A counter: a non-negative integer up to 2^64-1, else 0.
std::uint64_t counter_at(const Json& counters, std::string_view key) {
  const Json* value = core::find_key(counters, key);
  // Floats and non-numbers count as 0.
  if (value == nullptr || !value->is_number_integer()) return 0;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto number = value->get<std::int64_t>();
  // Negative integers are clamped to 0 instead of wrapping around to huge unsigned values.
  return number < 0 ? 0 : static_cast<std::uint64_t>(number);
}

bool is_provider_node(std::string_view node_id) {
  // A linear scan with exact, case-sensitive matching.
  return std::find(kProviderNodeIds.begin(), kProviderNodeIds.end(), node_id) != kProviderNodeIds.end();
}

}  // namespace

bool counters_are_empty(const RunTracePerformanceCounters& counters) {
  // An egress scan time that is present, even as 0, makes the counters non-empty.
  return counters.checkpoint_writes == 0 && counters.graph_state_persists == 0 &&
         counters.worker_payload_bytes == 0 && counters.worker_response_bytes == 0 && !counters.egress_scan_ms;
}

Json serialize_run_trace_performance_counters(const RunTracePerformanceCounters& counters) {
  Json out = {{"checkpointWrites", counters.checkpoint_writes},
              {"graphStatePersists", counters.graph_state_persists},
              {"workerPayloadBytes", counters.worker_payload_bytes},
              {"workerResponseBytes", counters.worker_response_bytes}};
  // The key is written only when a value is present, so an absent scan time adds no key.
  if (counters.egress_scan_ms) out["egressScanMs"] = *counters.egress_scan_ms;
  return out;
}

core::Result<RunTracePerformanceCounters> deserialize_run_trace_performance_counters(const Json& value) {
  return core::read_record<RunTracePerformanceCounters>(value, "RunTracePerformanceCounters", kCounterFields);
}

// Uses the same table as deserialize, so nested counters accept exactly the same shapes.
core::Result<void> read_member(RunTracePerformanceCounters& out, const Json& value) {
  return core::read_record_into(out, value, "RunTracePerformanceCounters", kCounterFields);
}

Json run_trace_counters_to_json(const RunTracePerformanceCounters& counters) {
  Json out = serialize_run_trace_performance_counters(counters);
  // Unlike the state-document form, this form always has egressScanMs, set to null when absent.
  if (!counters.egress_scan_ms) out["egressScanMs"] = nullptr;
  return out;
}

Json pair_node_milestones(const Json& milestones) {
  Json out = Json::array();
  // The array is wrapped as a `milestones` member so the full record's reader can be reused; a
  // non-array gives an empty result.
  for (const NodeTiming& timing : pair_entries(read_milestone_entries(Json{{"milestones", milestones}}))) {
    out.push_back(timing_json(timing));
  }
  return out;
}

Json build_run_trace_performance_record(const Json& input) {
  const std::vector<MilestoneEntry> entries = read_milestone_entries(input);
  const std::vector<NodeTiming> timings = pair_entries(entries);

  std::int64_t provider_ms = 0;
  std::int64_t non_provider_ms = 0;
  // A duration goes to provider_ms when its node id is one of kProviderNodeIds, and to
  // non_provider_ms otherwise.
  for (const NodeTiming& timing : timings) (is_provider_node(timing.node_id) ? provider_ms : non_provider_ms) += timing.duration_ms;

  const Json* runtime_timings = core::find_key(input, "runtimeTimings");
  // A valid providerHttpMs replaces the milestone provider time, and the worker and native timings
  // are added to the milestone non-provider time. For example, a 300/200 split with providerHttpMs
  // 250 and workerCompileMs 40 gives 250 provider and 240 non-provider.
  if (auto provider_http = whole_number_at(runtime_timings, "providerHttpMs")) {
    provider_ms = *provider_http;
    for (std::string_view key : {"workerCompileMs", "workerFinalizeMs", "nativeHydrateMs", "nativeEnvelopeMs"}) {
      non_provider_ms += whole_number_at(runtime_timings, key).value_or(0);
    }
  }

  const Json* metadata = core::find_key(input, "metadata");
  // The total starts as the sum of both parts, and a positive metadata durationMs replaces it.
  // Failing that, a positive milestone span replaces it; for example, milestones at 100 and 900
  // give 800 even when the parts add up to 500.
  std::int64_t total_ms = provider_ms + non_provider_ms;
  const std::int64_t given = whole_number_at(metadata, "durationMs").value_or(0);
  if (given > 0) {
    total_ms = given;
  } else if (entries.size() >= 2) {
    const auto [lowest, highest] = std::minmax_element(
        entries.begin(), entries.end(), [](const MilestoneEntry& a, const MilestoneEntry& b) { return a.at < b.at; });
    const std::int64_t span = highest->at - lowest->at;
    if (span > 0) total_ms = span;
  }

  const Json* counters_value = core::find_key(input, "counters");
  // A missing counters member reads as an empty object, so every counter below comes out as 0.
  const Json counters = counters_value != nullptr ? *counters_value : Json::object();
  Json egress = nullptr;
  // egressScanMs is copied as it stands, whatever its type, and stays null when absent.
  if (const Json* scan = core::find_key(counters, "egressScanMs")) egress = *scan;

  const Json* provider_metadata = core::find_key(input, "providerMetadata");
  // A top-level providerMetadata wins. The one nested in metadata is used only when the top-level
  // one is missing.
  if (provider_metadata == nullptr && metadata != nullptr) provider_metadata = core::find_key(*metadata, "providerMetadata");
  std::int64_t input_tokens = 0;
  // promptTokens is preferred. metadata inputTokens is used only when promptTokens is missing or
  // not a whole number.
  if (auto prompt = whole_number_at(provider_metadata, "promptTokens")) {
    input_tokens = *prompt;
  } else {
    input_tokens = whole_number_at(metadata, "inputTokens").value_or(0);
  }
  const std::int64_t cached_tokens = whole_number_at(provider_metadata, "cachedInputTokens").value_or(0);
  Json ratio = nullptr;
  // With no input tokens the ratio stays null, which avoids dividing by zero. For example, 300
  // cached of 1200 input gives 0.25, and the ratio can exceed 1 when cached tokens outnumber input
  // tokens.
  if (input_tokens >= 1) ratio = static_cast<double>(cached_tokens) / static_cast<double>(input_tokens);

  std::vector<Json> slowest;
  slowest.reserve(timings.size());
  for (const NodeTiming& timing : timings) slowest.push_back(timing_json(timing));
  // The sort is stable, so equal durations keep the key order from pair_entries; only the first
  // three are kept.
  sort_by_duration_ms_desc(slowest);
  if (slowest.size() > 3) slowest.resize(3);
  const Json slowest_json(std::move(slowest));

  // nodeCount counts paired node-and-round timings, not milestones or distinct nodes.
  return Json{{"schema", kRunTracePerformanceSchema},
              {"totalDurationMs", total_ms},
              {"providerMs", provider_ms},
              {"nonProviderMs", non_provider_ms},
              {"checkpointWrites", counter_at(counters, "checkpointWrites")},
              {"graphStatePersists", counter_at(counters, "graphStatePersists")},
              {"workerPayloadBytes", counter_at(counters, "workerPayloadBytes")},
              {"workerResponseBytes", counter_at(counters, "workerResponseBytes")},
              {"egressScanMs", egress},
              {"cacheHits", {{"cachedInputTokens", cached_tokens}, {"inputTokens", input_tokens}, {"cacheHitRatio", ratio}}},
              {"nodeCount", timings.size()},
              {"slowestNodes", slowest_json}};
}

Json summarize_run_trace_performance(const Json& record) {
  const Json* cache_hits = core::find_key(record, "cacheHits");
  // A null holder, meaning there is no cacheHits, falls back the same way a missing key does.
  const auto copied = [](const Json* holder, std::string_view key, Json fallback) {
    const Json* value = holder != nullptr ? core::find_key(*holder, key) : nullptr;
    return value != nullptr ? *value : fallback;
  };
  Json summary = Json::object();
  // graphStatePersists, workerResponseBytes and egressScanMs are left out of the summary.
  for (std::string_view key :
       {"totalDurationMs", "providerMs", "nonProviderMs", "checkpointWrites", "workerPayloadBytes", "nodeCount"}) {
    summary[std::string(key)] = copied(&record, key, 0);
  }
  summary["cachedInputTokens"] = copied(cache_hits, "cachedInputTokens", 0);
  summary["cacheHitRatio"] = copied(cache_hits, "cacheHitRatio", nullptr);
  return summary;
}

}  // namespace talmosk::run_trace_performance
