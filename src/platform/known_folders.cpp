/*
 * Resolves the home, local application data and Documents folders from the process environment and
 * the XDG user-dirs file, creating nothing. Every environment value passes through absolute_env,
 * so an unset, empty or relative variable counts as absent everywhere. documents_dir tries
 * user-dirs.dirs first and falls back to $HOME/Documents.
 */
#include "platform/known_folders.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace talmosk::platform {
namespace {

// An environment variable that holds an absolute path.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value is treated like an unset one.
  if (!value || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// Reads XDG_DOCUMENTS_DIR from user-dirs.dirs: a shell-style line
// XDG_DOCUMENTS_DIR="$HOME/Documents" or an absolute path in quotes.
std::optional<std::filesystem::path> xdg_documents_from_user_dirs(const std::filesystem::path& home) {
  // XDG_CONFIG_HOME gets the same absolute-only test, so a relative value falls back to
  // $HOME/.config.
  std::filesystem::path config = absolute_env("XDG_CONFIG_HOME").value_or(home / ".config");
  std::ifstream file(config / "user-dirs.dirs");
  if (!file) return std::nullopt;
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
  std::string line;
  while (std::getline(file, line)) {
    // rfind at position 0 is a prefix test, so indented or commented-out lines are skipped.
    if (line.rfind(kKey, 0) != 0) continue;
    std::string_view value = std::string_view(line).substr(kKey.size());
    // The first matching line decides. A malformed value ends the search with none instead of
    // trying later lines, and documents_dir then uses $HOME/Documents. For example, an unquoted
    // $HOME/Docs gives none.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    constexpr std::string_view kHomeVar = "$HOME";
    if (value.rfind(kHomeVar, 0) == 0) {
      std::string_view rest = value.substr(kHomeVar.size());
      // "$HOMEX" is refused. Leading slashes are stripped next because home / "/Docs" would yield
      // the absolute "/Docs" instead of a folder under home. For example, "$HOME//Docs" becomes
      // home/"Docs".
      if (!rest.empty() && rest.front() != '/') return std::nullopt;
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      // "$HOME/" alone means the desktop has no separate Documents folder.
      return rest.empty() ? home : home / std::string(rest);
    }
    // No other variables are expanded, so any value not starting with $HOME must already be an
    // absolute path.
    std::filesystem::path path{std::string(value)};
    if (!path.is_absolute()) return std::nullopt;
    return path;
  }
  // A file without the key gives none, as a missing file does.
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() { return absolute_env("HOME"); }

std::optional<std::filesystem::path> local_app_data_dir() {
  if (auto data_home = absolute_env("XDG_DATA_HOME")) return data_home;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> documents_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  // An entry that names only "$HOME/" gives the home folder itself, and that wins over the
  // $HOME/Documents default.
  if (auto documents = xdg_documents_from_user_dirs(*home)) return documents;
  return *home / "Documents";
}

}  // namespace talmosk::platform
