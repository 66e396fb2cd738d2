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

}  // namespace talmosk::core
