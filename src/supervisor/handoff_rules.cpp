/*
 * Loads the hand-off rules from the embedded, Brotli-compressed handoff_rules.json on first use
 * and answers the readiness, classification and graph-table queries from that one shared copy.
 * read_rules walks the file's readiness, entryPoints, unknownEntryPoint, scopeIntents and graphs
 * sections into HandoffRules. Any shape fault logs one line and aborts the process instead of
 * returning an error. rules() keeps the result in a function-local static, so the first caller
 * pays for the load and every later query reads the same tables. Classification has two layers:
 * the entry-point table picks the child graph kind and a base intent, and then that kind's scope
 * rule may replace the intent.
 */
#include "supervisor/handoff_rules.hpp"

#include <array>
#include <cstdlib>
#include <map>

#include "core/brotli.hpp"
#include "core/embedded_assets.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"

namespace talmosk::core {
// Generated from src/supervisor/data by the build's file-table embedder.
const AssetTable& supervisor_data_files();
}  // namespace talmosk::core

namespace talmosk::supervisor {

using core::Json;

namespace {

constexpr std::string_view kRulesFile = "/handoff_rules.json";
// One slot per ChildGraphKind, indexed by the enum's value. This gives six only while maintenance
// stays the last enumerator.
constexpr std::size_t kKindCount = static_cast<std::size_t>(ChildGraphKind::maintenance) + 1;

// Every rules fault ends here: the reason is logged as one plain line and the process aborts, so
// no caller ever sees a partly read table.
[[noreturn]] void stop_on_bad_rules(std::string_view error) {
  core::log_plain_line("supervisor hand-off rules: " + std::string(error));
  std::abort();
}

// One entryPoints row. task_intents stays empty when the row has no taskIntents object, and then
// the task never changes the intent.
struct EntryPointRule {
  ChildGraphKind kind = ChildGraphKind::production;
  std::string intent;
  std::map<std::string, std::string, std::less<>> task_intents;  // trimmed task -> intent
};

// For one child graph kind, the scope member whose text, put after prefix, becomes the intent.
struct ScopeIntentRule {
  std::string member;
  std::string prefix;
};

struct HandoffRules {
  std::string readiness_schema;
  std::vector<SupervisorReadinessBlocker> blockers;
  std::vector<std::pair<std::string, std::string>> notices;  // flag, message
  std::map<std::string, EntryPointRule, std::less<>> entry_points;
  // Used for any entry point that is not a key of entry_points.
  EntryPointRule unknown_entry_point;
  // Indexed by ChildGraphKind. An empty slot means that kind's intent is never refined from the
  // scope.
  std::array<std::optional<ScopeIntentRule>, kKindCount> scope_intents;
  // Every slot is filled before read_rules returns; the covered check enforces this.
  std::array<SupervisorGraphTable, kKindCount> graphs;
};

// Returns a reference into row, so it lives only as long as the parsed document. Every caller here
// copies it into a std::string.
const std::string& text_of(const Json& row, std::string_view key) {
  const Json* value = core::find_key(row, key);
  if (value == nullptr || !value->is_string()) stop_on_bad_rules("missing text " + std::string(key));
  return value->get_ref<const std::string&>();
}

const Json& array_of(const Json& row, std::string_view key) {
  const Json* value = core::find_key(row, key);
  if (value == nullptr || !value->is_array()) stop_on_bad_rules("missing array " + std::string(key));
  return *value;
}

ChildGraphKind kind_of(const Json& row, std::string_view key) {
  const std::string& name = text_of(row, key);
  const auto kind = child_graph_kind_named(name);
  if (!kind) stop_on_bad_rules("unknown child graph kind " + name);
  return *kind;
}

EntryPointRule read_entry_point_rule(const Json& row) {
  EntryPointRule rule{kind_of(row, "childGraphKind"), text_of(row, "intent"), {}};
  // taskIntents is optional: a missing member, or one that is not an object, leaves the map empty.
  // Inside an object, though, every value must be a string or the load aborts.
  if (const Json* tasks = core::find_key(row, "taskIntents"); tasks != nullptr && tasks->is_object()) {
    for (auto task = tasks->begin(); task != tasks->end(); ++task) {
      if (!task.value().is_string()) stop_on_bad_rules("task intent of " + task.key());
      rule.task_intents.emplace(task.key(), task.value().get<std::string>());
    }
  }
  return rule;
}

HandoffRules read_rules() {
  // Only the first asset whose path equals kRulesFile is read. When none matches, the loop falls
  // through to the abort at the end.
  for (const core::EmbeddedAsset& asset : core::supervisor_data_files().files) {
    if (asset.path != kRulesFile) continue;
    auto text = core::brotli_decompress(asset.brotli, asset.size);
    if (!text) stop_on_bad_rules(text.error());
    auto document = core::parse_json(*text);
    if (!document || !document->is_object()) stop_on_bad_rules("not a JSON object");

    HandoffRules rules;
    const Json& readiness = document->at("readiness");
    rules.readiness_schema = text_of(readiness, "schema");
    // Row order is rank order: the first blocker row is rank 0, and reports list blockers in that
    // order.
    for (const Json& row : array_of(readiness, "blockers")) {
      rules.blockers.push_back({text_of(row, "code"), text_of(row, "message")});
    }
    for (const Json& row : array_of(readiness, "notices")) {
      rules.notices.emplace_back(text_of(row, "flag"), text_of(row, "message"));
    }
    for (const Json& row : array_of(*document, "entryPoints")) {
      // emplace keeps the first row for an entry point, so a later duplicate row is ignored.
      rules.entry_points.emplace(text_of(row, "entryPoint"), read_entry_point_rule(row));
    }
    rules.unknown_entry_point = read_entry_point_rule(document->at("unknownEntryPoint"));
    // A later row for the same kind replaces an earlier one.
    for (const Json& row : array_of(*document, "scopeIntents")) {
      rules.scope_intents[static_cast<std::size_t>(kind_of(row, "childGraphKind"))] =
          ScopeIntentRule{text_of(row, "member"), text_of(row, "prefix")};
    }
    // A graph row may serve several kinds, and each listed kind gets its own copy of the table. A
    // later row overwrites an earlier one for the same kind, and a kind named by no row aborts the
    // load.
    std::array<bool, kKindCount> covered{};
    for (const Json& row : array_of(*document, "graphs")) {
      SupervisorGraphTable table{text_of(row, "schema"), {}, text_of(row, "readinessGate"),
                                 text_of(row, "dispatchNode")};
      for (const Json& node : array_of(row, "nodes")) {
        if (!node.is_string()) stop_on_bad_rules("node name of " + table.schema);
        table.nodes.push_back(node.get<std::string>());
      }
      for (const Json& name : array_of(row, "childGraphKinds")) {
        if (!name.is_string()) stop_on_bad_rules("child graph kind of " + table.schema);
        const auto kind = child_graph_kind_named(name.get_ref<const std::string&>());
        if (!kind) stop_on_bad_rules("unknown child graph kind " + name.get<std::string>());
        rules.graphs[static_cast<std::size_t>(*kind)] = table;
        covered[static_cast<std::size_t>(*kind)] = true;
      }
    }
    for (const bool done : covered) {
      if (!done) stop_on_bad_rules("a child graph kind has no graph table");
    }
    return rules;
  }
  stop_on_bad_rules("not embedded");
}

const HandoffRules& rules() {
  // A function-local static is initialised once, even when the first callers arrive together. Any
  // abort therefore happens on that first call.
  static const HandoffRules loaded = read_rules();
  return loaded;
}

// Only the JSON boolean true sets a flag. A missing member, false, null, the string "true", the
// number 1, or a flags value that is not an object all read as unset.
bool flag_set(const Json& flags, std::string_view member) {
  if (!flags.is_object()) return false;
  const Json* value = core::find_key(flags, member);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

}  // namespace

std::size_t supervisor_blocker_kind_count() { return rules().blockers.size(); }

std::optional<SupervisorReadinessBlocker> read_supervisor_readiness_flag(std::size_t rank, const Json& flags) {
  const auto& blockers = rules().blockers;
  // A rank equal to or past supervisor_blocker_kind_count() answers nullopt instead of failing.
  if (rank >= blockers.size() || !flag_set(flags, blockers[rank].code)) return std::nullopt;
  return blockers[rank];
}

SupervisorReadinessReport build_supervisor_readiness_report(const Json& flags) {
  SupervisorReadinessReport report;
  for (std::size_t rank = 0; rank < supervisor_blocker_kind_count(); ++rank) {
    if (auto blocker = read_supervisor_readiness_flag(rank, flags)) report.blockers.push_back(std::move(*blocker));
  }
  // Notices follow the file's notices order and never affect ok. A flag named both as a blocker
  // code and as a notice flag is reported in both lists.
  for (const auto& [flag, message] : rules().notices) {
    if (flag_set(flags, flag)) report.notices.push_back(message);
  }
  report.ok = report.blockers.empty();
  return report;
}

Json readiness_report_json(const SupervisorReadinessReport& report) {
  Json blockers = Json::array();
  for (const SupervisorReadinessBlocker& blocker : report.blockers) {
    blockers.push_back(Json{{"code", blocker.code}, {"message", blocker.message}});
  }
  return Json{{"blockers", std::move(blockers)},
              {"notices", report.notices},
              {"ok", report.ok},
              {"schema", rules().readiness_schema}};
}

SupervisorClassification classify_supervisor_entry_point(std::string_view entry_point,
                                                         std::optional<std::string_view> task) {
  // Only the surrounding white space is removed; the lookup is otherwise exact, so a case
  // difference falls to the unknown rule. The reported entry_point is the trimmed text even when
  // it is not in the table, so "  x " reports "x".
  const std::string_view trimmed = core::trim_white_space(entry_point);
  const auto found = rules().entry_points.find(trimmed);
  const EntryPointRule& rule = found == rules().entry_points.end() ? rules().unknown_entry_point : found->second;
  SupervisorClassification classification{rule.kind, rule.intent, std::string(trimmed)};
  // The task matters only when the chosen rule has task intents. A task that, once trimmed,
  // matches none of them leaves the row's own intent.
  if (!rule.task_intents.empty() && task) {
    const auto by_task = rule.task_intents.find(core::trim_white_space(*task));
    if (by_task != rule.task_intents.end()) classification.intent = by_task->second;
  }
  return classification;
}

SupervisorClassification classify_supervisor_request(const Json& request) {
  const std::optional<std::string> entry_point = core::string_at(request, "entryPoint");
  const std::optional<std::string> task = core::string_at(request, "task");
  // A request without a string entryPoint is classified as the text "unknown", which goes through
  // the same table lookup as any other entry point.
  SupervisorClassification classification = classify_supervisor_entry_point(
      entry_point.value_or("unknown"), task ? std::optional<std::string_view>(*task) : std::nullopt);
  // The scope rule is picked by the kind just found, so it also applies to an unknown entry point
  // whose fallback kind has one. When it fires, it replaces any intent chosen from the task; for
  // example, with prefix "p:" and member text "x" the intent becomes "p:x".
  const auto& scope_rule = rules().scope_intents[static_cast<std::size_t>(classification.child_graph_kind)];
  const Json* scope = core::find_key(request, "scope");
  if (scope_rule && scope != nullptr && scope->is_object()) {
    const std::string refined = core::trimmed_string_at(*scope, scope_rule->member);
    // An empty result, or a scope that is missing or not an object, keeps the intent from the
    // entry-point table.
    if (!refined.empty()) classification.intent = scope_rule->prefix + refined;
  }
  return classification;
}

Json classification_json(const SupervisorClassification& classification) {
  return Json{{"childGraphKind", child_graph_kind_name(classification.child_graph_kind)},
              {"entryPoint", classification.entry_point},
              {"intent", classification.intent}};
}

// The reference points into the loaded static and stays valid for the rest of the program. The
// load guarantees every kind's slot is filled.
const SupervisorGraphTable& supervisor_graph_table(ChildGraphKind kind) {
  return rules().graphs[static_cast<std::size_t>(kind)];
}

}  // namespace talmosk::supervisor
