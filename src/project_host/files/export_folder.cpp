/*
 * Finds or creates the project's export folder and turns a suggested name into a file name for it.
 * project_export_folder resolves the folder through the project path guard, creates it only when
 * nothing exists at that name, and then requires a directory. export_file_name replaces unsafe
 * bytes, drops a matching extension, cuts to whole characters and trims, then appends the
 * extension.
 */
#include "project_host/files/export_folder.hpp"

#include <system_error>

#include "core/files.hpp"
#include "core/unicode.hpp"
#include "project_host/guard/path_guard.hpp"

namespace talmosk::project_host {
namespace {

constexpr std::size_t kMaxFileNameBytes = 120;

// Whole characters of `text`, at most `limit` bytes of them.
std::string_view whole_characters(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // Back to the first byte of the character the limit falls in.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string_view trim_name_ends(std::string_view text) {
  // Loops because removing dots can expose white space: " . a ." becomes ". a .", then " a ", then
  // "a".
  for (;;) {
    const std::string_view trimmed = core::trim_white_space(text);
    std::size_t start = 0;
    std::size_t end = trimmed.size();
    while (start < end && trimmed[start] == '.') ++start;
    while (end > start && trimmed[end - 1] == '.') --end;
    if (start == 0 && end == trimmed.size()) return trimmed;
    text = trimmed.substr(start, end - start);
  }
}

}  // namespace

core::Result<std::filesystem::path> project_export_folder(std::string_view project_path) {
  auto resolved = resolve_project_path(project_path, kProjectExportFolder);
  if (!resolved) return core::fail(display_project_path_error(resolved.error()));
  const std::filesystem::path folder(*resolved);
  std::error_code error;
  // symlink_status, so a dangling link is not taken as missing and is not created over;
  // file_exists from a concurrent creation is accepted.
  if (std::filesystem::symlink_status(folder, error).type() == std::filesystem::file_type::not_found) {
    std::filesystem::create_directory(folder, error);
    if (error && error != std::errc::file_exists) return core::fail(error.message());
  }
  // A link that passed the guard leads to a folder inside the project, or nowhere.
  if (!std::filesystem::is_directory(folder, error)) {
    return core::fail("The project's exports entry is not a folder: " + core::path_text(folder) + ".");
  }
  return folder;
}

std::string export_file_name(std::string_view suggested, std::string_view extension) {
  std::string cleaned;
  cleaned.reserve(suggested.size());
  for (const char ch : suggested) {
    const auto c = static_cast<unsigned char>(ch);
    cleaned.push_back(c < 0x20 || c == 0x7F || ch == '/' || ch == '\\' ? '-' : ch);
  }
  std::string_view name = cleaned;
  // Stripped only when something is left: a suggestion of exactly ".txt" keeps it, is trimmed to
  // "txt", and yields "txt.txt".
  if (name.size() > extension.size() && core::to_lower_ascii(name.substr(name.size() - extension.size())) ==
                                            core::to_lower_ascii(extension)) {
    name.remove_suffix(extension.size());
  }
  name = trim_name_ends(whole_characters(name, kMaxFileNameBytes));
  // Nothing left after trimming gives "export" plus the extension.
  std::string file(name.empty() ? std::string_view("export") : name);
  return file + std::string(extension);
}

}  // namespace talmosk::project_host
