// The one answer the studio gives to work it will not start because it is
// stopping: an invoke that arrives after the stop, one still queued when the
// stop comes, one refused its first write, and one still running when the
// exit can wait no longer. The page shows it as it stands.
#pragma once

#include <string_view>

namespace talmosk::core {

inline constexpr std::string_view kShuttingDownText = "The studio is shutting down.";

}  // namespace talmosk::core
