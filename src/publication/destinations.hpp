// The publishing destination catalog: the built-in destinations, read once
// from the embedded data file the page also builds its fallback list from,
// and the environment filter that narrows them for a deployment.
// The catalog is immutable after its first read; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace talmosk::publication {

// The built-in entries in catalog order, each {"id", "label", "description",
// "capabilities"}. A malformed embedded file stops the process (a build
// fault, never user input).
const std::vector<core::Json>& publish_destination_catalog();

// The ids an environment value enables: nothing (no filter) for an unset,
// blank or comma-only value; otherwise the set of trimmed, non-empty pieces.
std::optional<std::vector<std::string>> destination_filter(const std::optional<std::string>& value);

// The catalog entries whose id is in `filter` (all without one), in catalog order.
core::Json enabled_destinations(const std::optional<std::vector<std::string>>& filter);

// Whether `id` names a built-in destination with the "folder_export"
// capability: the destinations a folder export can write.
bool exports_to_folder(std::string_view id);

// "Destination <id> does not export to a folder."
std::string not_a_folder_destination(std::string_view id);

}  // namespace talmosk::publication
