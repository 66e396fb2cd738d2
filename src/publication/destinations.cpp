/*
 * Reads the destination catalog from a brotli-compressed JSON file embedded in the build, checks
 * the shape of every entry, and keeps the result in a function-local static built on first use;
 * any failure on the way logs one line and aborts. destination_filter turns the environment text
 * into a list of ids, and enabled_destinations keeps the catalog entries whose id is on that list,
 * in catalog order. list_publishing_destinations joins the two on each call. exports_to_folder
 * looks up one id's capabilities for the export path.
 */
#include "publication/destinations.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/brotli.hpp"
#include "core/embedded_assets.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"
#include "publication/commands.hpp"

namespace talmosk::core {
// Generated from src/publication/data by the build's file-table embedder.
const AssetTable& publication_data_files();
}  // namespace talmosk::core

namespace talmosk::publication {
namespace {

constexpr std::string_view kDestinationsFile = "/publish_destinations.json";

// Aborts instead of returning an error, so no caller ever sees a partial or empty catalog.
[[noreturn]] void stop_on_bad_destination_data(std::string_view error) {
  core::log_plain_line("publishing destination catalog: " + std::string(error));
  std::abort();
}

// An entry needs exactly four keys: string id, label and description, and a capabilities array of
// strings. A fifth key makes size() 5 and fails the check, so adding a field to the data file
// means changing this test as well.
bool is_destination_entry(const core::Json& entry) {
  if (!entry.is_object() || entry.size() != 4) return false;
  for (const char* key : {"id", "label", "description"}) {
    if (!entry.contains(key) || !entry.at(key).is_string()) return false;
  }
  const auto capabilities = entry.find("capabilities");
  return capabilities != entry.end() && capabilities->is_array() &&
         std::all_of(capabilities->begin(), capabilities->end(), [](const core::Json& c) { return c.is_string(); });
}

std::vector<core::Json> read_destination_catalog() {
  // The first asset whose path matches is used; if none matches, the loop ends and the process
  // stops with "not embedded".
  for (const core::EmbeddedAsset& asset : core::publication_data_files().files) {
    if (asset.path != kDestinationsFile) continue;
    auto text = core::brotli_decompress(asset.brotli, asset.size);
    if (!text) stop_on_bad_destination_data(text.error());
    // Parsing runs with exceptions off, so bad text yields a value that fails the array check
    // below instead of throwing.
    const core::Json parsed = core::Json::parse(*text, nullptr, false);
    if (!parsed.is_array()) stop_on_bad_destination_data("not a JSON array");
    std::vector<core::Json> entries;
    for (const core::Json& entry : parsed) {
      if (!is_destination_entry(entry)) stop_on_bad_destination_data("malformed entry " + entry.dump());
      entries.push_back(entry);
    }
    return entries;
  }
  stop_on_bad_destination_data("not embedded");
}

}  // namespace

const std::vector<core::Json>& publish_destination_catalog() {
  // A static local is initialised once, and concurrent first callers wait for that single read;
  // the vector is never changed afterwards.
  static const std::vector<core::Json> catalog = read_destination_catalog();
  return catalog;
}

// Worked example: "  a, ,b ,," trims to "a, ,b ,,", which splits into the pieces "a", "", "b", ""
// and "". Empty pieces are dropped, giving {"a","b"}. An unset value, or one with no non-empty
// piece, gives nullopt, which means no filter. Duplicates and order are kept.
std::optional<std::vector<std::string>> destination_filter(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::vector<std::string> ids;
  std::string_view rest = core::trim_white_space(*value);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = core::trim_white_space(rest.substr(0, comma));
    if (!piece.empty()) ids.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (ids.empty()) return std::nullopt;
  return ids;
}

core::Json enabled_destinations(const std::optional<std::vector<std::string>>& filter) {
  core::Json out = core::Json::array();
  for (const core::Json& entry : publish_destination_catalog()) {
    const std::string& id = entry.at("id").get_ref<const std::string&>();
    // Ids are compared byte for byte. Listed ids that are not in the catalog never match and
    // simply disappear.
    if (!filter || std::find(filter->begin(), filter->end(), id) != filter->end()) out.push_back(entry);
  }
  return out;
}

bool exports_to_folder(std::string_view id) {
  for (const core::Json& entry : publish_destination_catalog()) {
    // The first entry carrying the id decides the answer; an id found nowhere gives false.
    if (entry.at("id").get_ref<const std::string&>() != id) continue;
    const core::Json& capabilities = entry.at("capabilities");
    return std::find(capabilities.begin(), capabilities.end(), "folder_export") != capabilities.end();
  }
  return false;
}

std::string not_a_folder_destination(std::string_view id) {
  return "Destination " + std::string(id) + " does not export to a folder.";
}

core::Json list_publishing_destinations() {
  const auto filter = destination_filter(core::read_env_text("TAL_MOSK_PUBLISH_DESTINATIONS"));
  return core::Json{{"destinations", enabled_destinations(filter)}, {"ok", true}};
}

}  // namespace talmosk::publication
