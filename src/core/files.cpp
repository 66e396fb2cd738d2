#include "core/files.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/unicode.hpp"

namespace talmosk::core {

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return fail(std::error_code(errno, std::generic_category()).message());
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) return fail(std::error_code(errno, std::generic_category()).message());
  std::string text = std::move(content).str();
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

bool is_directory_path(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

bool is_regular_file_path(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::string path_text(const std::filesystem::path& path) { return from_code_points(to_code_points(path.native())); }

bool is_plain_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace talmosk::core
