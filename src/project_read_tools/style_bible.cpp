/*
 * Normalises a stored Style Bible against the default template. normalize_style_bible walks the
 * template's keys and, through normalized_member, keeps only stored values of the expected shape.
 * normalize_gold_sample gives each sample a label and a text.
 */
#include "project_read_tools/style_bible.hpp"

#include "core/unicode.hpp"
#include "project_read_tools/read_tool_tables.hpp"

namespace talmosk::project_read_tools {
namespace {

// Picks the shape by key, then by template type. goldSamples is checked first, any array-valued
// template key becomes a string rule list, and everything else becomes a string. Items of the
// wrong type are dropped, so ["a", 3, null] becomes ["a"].
core::Json normalized_member(const std::string& key, const core::Json& template_value, const core::Json& stored) {
  if (key == "goldSamples") {
    core::Json samples = core::Json::array();
    if (stored.is_array()) {
      for (const core::Json& item : stored) {
        if (item.is_object()) samples.push_back(normalize_gold_sample(item));
      }
    }
    return samples;
  }
  if (template_value.is_array()) {
    core::Json rules = core::Json::array();
    if (stored.is_array()) {
      for (const core::Json& item : stored) {
        if (item.is_string()) rules.push_back(item);
      }
    }
    return rules;
  }
  return stored.is_string() ? stored : core::Json("");
}

}  // namespace

core::Json normalize_gold_sample(const core::Json& item) {
  const auto label = core::string_at(item, "label");
  const auto text = core::string_at(item, "text");
  return core::Json{{"label", label && !core::is_blank(*label) ? *label : std::string("sample")},
                    {"text", text.value_or("")}};
}

core::Json normalize_style_bible(const core::Json& stored) {
  const core::Json& bible_template = default_style_bible_template();
  core::Json out = core::Json::object();
  for (const auto& [key, default_value] : bible_template.items()) {
    const core::Json* member = core::find_key(stored, key);
    // Iterating the template rather than the stored value is what drops extra stored keys and
    // fills absent ones.
    out[key] = member ? normalized_member(key, default_value, *member) : default_value;
  }
  return out;
}

}  // namespace talmosk::project_read_tools
