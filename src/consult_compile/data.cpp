/*
 * Holds the compiler's embedded data files and the readers built over them. compiler_data_files
 * decompresses every embedded asset once into a map keyed by name, and consult_compile_data_file
 * looks names up in that map. The pattern table and the prompt texts parse their documents from
 * that map on first use, and each is kept in a function-local static. The small JSON readers at
 * the end never fail: a missing or mistyped value becomes none, empty text or an empty array.
 */
#include "consult_compile/data.hpp"

#include <limits>
#include <map>
#include <memory>

#include "chat_harness/data.hpp"
#include "core/brotli.hpp"
#include "core/embedded_assets.hpp"
#include "core/unicode.hpp"

namespace talmosk::core {
// Generated from src/consult_compile/data by the build's file-table embedder.
const AssetTable& consult_compile_data_files();
}  // namespace talmosk::core

namespace talmosk::consult_compile {
namespace {

using core::Json;
using chat_harness::stop_on_bad_data;

// A failed decompression stops the process. The first character of each asset path is dropped, so
// every lookup uses the name without it.
const std::map<std::string, std::string, std::less<>>& compiler_data_files() {
  static const std::map<std::string, std::string, std::less<>> files = [] {
    std::map<std::string, std::string, std::less<>> texts;
    for (const core::EmbeddedAsset& asset : core::consult_compile_data_files().files) {
      auto text = core::brotli_decompress(asset.brotli, asset.size);
      if (!text) stop_on_bad_data("consult compile data file " + std::string(asset.path), text.error());
      texts.emplace(std::string(asset.path.substr(1)), std::move(*text));
    }
    return texts;
  }();
  return files;
}

Json parse_data_document(std::string_view file, std::string_view what) {
  auto document = core::parse_json(consult_compile_data_file(file));
  if (!document) stop_on_bad_data(what, document.error());
  return std::move(*document);
}

struct PatternTable {
  std::map<std::string, core::Regex, std::less<>> named;
  std::vector<WorldPatchTypePattern> world_types;
};

const PatternTable& pattern_table() {
  static const PatternTable table = [] {
    const Json document = parse_data_document("patterns.json", "consult compile patterns");
    PatternTable built;
    for (const Json& row : array_member(document, "patterns")) {
      const std::string name(text_member(row, "name"));
      // The first row with a given name wins. Later rows with the same name are skipped without
      // their patterns being compiled, so an error in one of them goes unnoticed.
      if (built.named.contains(name)) continue;
      auto compiled = core::Regex::compile(text_member(row, "pattern"));
      if (!compiled) stop_on_bad_data(name, compiled.error());
      built.named.emplace(name, std::move(*compiled));
    }
    // World type patterns are kept as source text and are not compiled here. A missing type or
    // pattern becomes an empty string.
    for (const Json& row : array_member(document, "worldPatchTypes")) {
      built.world_types.push_back({std::string(text_member(row, "type")), std::string(text_member(row, "pattern"))});
    }
    return built;
  }();
  return table;
}

const Json& prompt_texts_document() {
  static const Json document = parse_data_document("prompt_texts.json", "consult prompt texts");
  return document;
}

// A null value stops the process with the field's name. A string is returned as it is. An array's
// elements are joined with the separator, and non-strings count as empty: ["a", 3, "b"] with "\n"
// gives "a\n\nb".
std::string text_of_member(const Json* value, std::string_view what, std::string_view separator) {
  if (value == nullptr) stop_on_bad_data("consult prompt texts", "missing field `" + std::string(what) + "`");
  if (value->is_string()) return value->get<std::string>();
  std::string joined;
  for (std::size_t i = 0; i < value->size(); ++i) {
    if (i > 0) joined += separator;
    joined += text_or_empty(&(*value)[i]);
  }
  return joined;
}

}  // namespace

std::string_view consult_compile_data_file(std::string_view name) {
  const auto& files = compiler_data_files();
  const auto found = files.find(name);
  // An unknown name stops the process instead of returning empty text.
  if (found == files.end()) stop_on_bad_data("consult compile data file " + std::string(name), "not embedded");
  return found->second;
}

const core::Regex& consult_pattern(std::string_view name) {
  const auto& named = pattern_table().named;
  const auto found = named.find(name);
  if (found == named.end()) stop_on_bad_data(name, "no such pattern");
  return found->second;
}

bool consult_pattern_matches(std::string_view name, std::string_view text) {
  return consult_pattern(name).is_match(text);
}

const std::vector<WorldPatchTypePattern>& world_patch_type_patterns() { return pattern_table().world_types; }

std::string prompt_text(std::string_view group, std::string_view key, std::string_view separator) {
  const Json* members = core::find_key(prompt_texts_document(), group);
  const Json* value = members != nullptr ? core::find_key(*members, key) : nullptr;
  // A missing group and a missing key both reach the same stop, which names the field as
  // "group.key".
  return text_of_member(value, std::string(group) + "." + std::string(key), separator);
}

std::string top_prompt_text(std::string_view key, std::string_view separator) {
  return text_of_member(core::find_key(prompt_texts_document(), key), key, separator);
}

std::optional<std::string> optional_prompt_text(std::string_view group, std::string_view key,
                                                std::string_view separator) {
  const Json* members = core::find_key(prompt_texts_document(), group);
  const Json* value = members != nullptr ? core::find_key(*members, key) : nullptr;
  if (value == nullptr) return std::nullopt;
  return text_of_member(value, key, separator);
}

std::vector<std::string> prompt_lines(std::string_view key) {
  std::vector<std::string> lines;
  for (const Json& line : array_member(prompt_texts_document(), key)) lines.emplace_back(text_or_empty(&line));
  return lines;
}

std::optional<std::uint64_t> non_negative_integer(const Json* value) {
  if (value == nullptr) return std::nullopt;
  // The unsigned form is tried first, and a signed value is kept only when it is zero or more: -1
  // and 3.0 both give none.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    const std::int64_t signed_value = value->get<std::int64_t>();
    if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> non_negative_integer_at(const Json& object, std::string_view key) {
  return non_negative_integer(core::find_key(object, key));
}

std::string_view text_or_empty(const Json* value) {
  if (value == nullptr || !value->is_string()) return {};
  // The returned view points into the JSON value's own string, so it is valid only while that
  // value lives.
  return value->get_ref<const std::string&>();
}

std::string_view text_member(const Json& object, std::string_view key) {
  return text_or_empty(core::find_key(object, key));
}

const Json& array_member(const Json& object, std::string_view key) {
  // One shared static empty array is returned for a missing key or a non-array value, so callers
  // can iterate without checking.
  static const Json kEmpty = Json::array();
  const Json* value = core::find_key(object, key);
  return value != nullptr && value->is_array() ? *value : kEmpty;
}

// For example, 5,000,000,000 becomes 4,294,967,295, and any value at or below that limit passes
// through unchanged.
std::uint32_t saturate_u32(std::uint64_t value) {
  return value > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                          : static_cast<std::uint32_t>(value);
}

}  // namespace talmosk::consult_compile
