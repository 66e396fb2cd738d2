/*
 * Resolves a named folder for the host: home comes from HOME, documents from the platform's known
 * folders, and any other name gives the current working directory.
 */
#include "projects/commands.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/known_folders.hpp"

namespace talmosk::projects {

core::Result<core::Json> get_path(std::string_view name) {
  if (name == "home") {
    const char* home = std::getenv("HOME");
    // An empty HOME is treated the same as an unset one.
    if (!home || *home == '\0') return core::fail("Home folder is unavailable.");
    return core::Json(std::string(home));
  }
  if (name == "documents") {
    auto documents = platform::documents_dir();
    if (!documents) return core::fail("Documents folder is unavailable.");
    return core::Json(documents->string());
  }
  std::error_code error;
  const auto current = std::filesystem::current_path(error);
  if (error) return core::fail(error.message());
  return core::Json(current.string());
}

}  // namespace talmosk::projects
