/*
 * Reads an environment variable, answering only for values that are valid UTF-8.
 */
#include "core/env.hpp"

#include <cstdlib>

#include "core/unicode.hpp"

namespace talmosk::core {

std::optional<std::string> read_env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace talmosk::core
