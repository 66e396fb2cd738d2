// The retrieve_gold_exemplars node: picks curated examples from the
// gold-sample warehouse to show the model as style exemplars.
//
// On the first pass it asks for samples that suit the text being produced
// (host_gold_sample_select_for_compile, limit 4, or 1 for a small context
// window); on a repropose pass it asks only when the previous pass's harness
// warnings call for remediation (host_gold_sample_select_for_remediation).
// The picked ids are appended to `gswPickedIds` once each; the sample lines
// replace `pendingDesignGoldSampleStrings`, which compile_design consumes.
// The node never fails: an unusable warehouse reads as an empty reply, and
// every exit records the started milestone and a completed one "gsw=<n>".
//
// Runs on the run loop's thread and owns the state; the warehouse opens its
// own connection per call.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "production_graph/state/production_state.hpp"

namespace talmosk::production_graph {

// The warehouse call the node makes: a method name and its request.
using GoldSampleDispatch = std::function<core::Result<core::Json>(std::string_view method, const core::Json& request)>;

// The warehouse's locale pair id of a run's languages: both trimmed and
// lower-cased; "en-mm-literary" for en -> mm/my and english -> burmese,
// "mm-en-literary" for mm/my -> en and burmese -> english; empty when either
// side is empty; otherwise "<from>-<to>-literary" with spaces turned into "_".
std::string gold_sample_genre_for_language_pair(std::string_view language_from, std::string_view language_to);

// The `text` strings of the objects among `items`, in order.
std::vector<std::string> collect_text_members(const core::Json& items);

// The node body over the warehouse `dispatch` answers for.
void run_retrieve_gold_exemplars_node(ProductionGraphState& state, const GoldSampleDispatch& dispatch);

// The node body over the gold-sample warehouse.
void run_retrieve_gold_exemplars_node(ProductionGraphState& state);

// Installs the body for node retrieve_gold_exemplars.
void install_gold_exemplar_node_body();

}  // namespace talmosk::production_graph
