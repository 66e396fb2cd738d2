// Environment variables as text.
//
// Settings that come from the environment are read afresh on every call, so
// tests can set and clear them. Safe from any thread that does not change the
// environment at the same time.
#pragma once

#include <optional>
#include <string>

namespace talmosk::core {

// The value of environment variable `name`, or nothing when it is unset or
// not valid UTF-8 (such a value is treated as unset, never half-read).
std::optional<std::string> read_env_text(const char* name);

}  // namespace talmosk::core
