/*
 * Serves the built-in language-pair table in two ways. The listing is JSON, narrowed by a
 * comma-separated id list read from the environment on each call. The lookup resolves a project's
 * source and target to a row. The listing keeps table order. The lookup tries language names
 * across the whole table before any code, so a name match in a later row beats a code match in an
 * earlier one.
 */
#include "provider/client/locale_catalog.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "core/env.hpp"
#include "core/unicode.hpp"
#include "provider/client/commands.hpp"

namespace talmosk::provider {

using core::Json;

const std::array<LocalePair, 10> kBuiltinLocalePairs{{
// The rows come from data/locale_pairs.json, which the page reads as its built-in list too.
#include "provider/client/locale_pairs.inc"
}};

namespace {

constexpr std::string_view kLocalePairsEnv = "TAL_MOSK_LOCALE_PAIRS";

// Only this one legacy id is rewritten, on both the filter side and the row side; any other id,
// known or not, passes through unchanged.
std::string_view canonical_pair_id(std::string_view id) {
  return id == "en-my-literary" ? std::string_view("en-mm-literary") : id;
}

// The ids of the filter, or an empty list when there is no filter.
std::vector<std::string> read_pair_filter() {
  const auto raw = core::read_env_text(std::string(kLocalePairsEnv).c_str());
  std::vector<std::string> ids;
  if (!raw) return ids;
  std::string_view rest = core::trim_white_space(*raw);
  // Example: " a , ,en-my-literary " gives ["a", "en-mm-literary"]. Empty parts are skipped, so a
  // value of only commas or spaces leaves the list empty and every row is listed.
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view part = core::trim_white_space(rest.substr(0, comma));
    if (!part.empty()) ids.emplace_back(canonical_pair_id(part));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return ids;
}

// The table's names and codes are ASCII, so full lower-casing compares them
// exactly as ASCII case folding would.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return core::to_lower_full(a) == core::to_lower_full(b);
}

}  // namespace

Json locale_pair_to_json(const LocalePair& pair) {
  return Json{{"id", pair.id},
              {"label", pair.label},
              {"sourceLabel", pair.source_label},
              {"targetLabel", pair.target_label},
              {"sourceCode", pair.source_code},
              {"targetCode", pair.target_code},
              {"badge", pair.badge},
              {"harnessProfileId", pair.harness_profile_id},
              {"description", pair.description}};
}

Json list_locale_pair_catalog() {
  const std::vector<std::string> filter = read_pair_filter();
  Json entries = Json::array();
  for (const LocalePair& pair : kBuiltinLocalePairs) {
    bool listed = filter.empty();
    // Each row is visited once, so an id repeated in the filter never lists a row twice.
    for (const std::string& id : filter) listed = listed || id == canonical_pair_id(pair.id);
    if (listed) entries.push_back(locale_pair_to_json(pair));
  }
  return Json{{"ok", true}, {"entries", std::move(entries)}};
}

bool locale_code_matches(std::string_view code, std::string_view input) {
  const std::string table_code = core::to_lower_full(core::trim_white_space(code));
  const std::string given = core::to_lower_full(core::trim_white_space(input));
  // The alias runs one way: input "my" matches the table code "mm", but a table code "my" would
  // not match input "mm".
  if (table_code == "mm") return given == "mm" || given == "my";
  return table_code == given;
}

const LocalePair* find_builtin_locale_pair(std::string_view source, std::string_view target) {
  source = core::trim_white_space(source);
  target = core::trim_white_space(target);
  for (const LocalePair& pair : kBuiltinLocalePairs) {
    if (equals_ignoring_case(pair.source_label, source) && equals_ignoring_case(pair.target_label, target)) {
      return &pair;
    }
  }
  for (const LocalePair& pair : kBuiltinLocalePairs) {
    if (locale_code_matches(pair.source_code, source) && locale_code_matches(pair.target_code, target)) return &pair;
  }
  return nullptr;
}

}  // namespace talmosk::provider
