// The answer of anything whose body belongs to work that has not landed yet:
// "<name> is not available yet.". Every such answer in the tree comes from
// here, so the command table check (tools/check_command_bodies.cmake) can
// tell a command marked `built` whose body still reaches it.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talmosk::core {

inline std::string not_available_text(std::string_view name) { return std::string(name) + " is not available yet."; }

// The error arm of the same answer, for `return not_available_yet("name");`.
inline std::unexpected<std::string> not_available_yet(std::string_view name) { return fail(not_available_text(name)); }

}  // namespace talmosk::core
