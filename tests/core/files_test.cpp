#include "core/files.hpp"

#include <gtest/gtest.h>

namespace talmosk::core {
namespace files_test {

TEST(PlainFolderName, OnlyOneFolderDirectlyInside) {
  const std::pair<std::string_view, bool> rows[] = {
      {"Dune", true},
      {"My Book (2)", true},
      {".hidden", true},
      {"...", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"/abs", false},
      {"a\\b", false},
      {std::string_view("a\0b", 3), false},
  };
  for (const auto& [name, plain] : rows) EXPECT_EQ(is_plain_folder_name(name), plain) << name;
}

TEST(PathText, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(path_text(std::filesystem::path("/books/caf\xC3\xA9")), "/books/caf\xC3\xA9");
  EXPECT_EQ(path_text(std::filesystem::path("/books/a\xFF" "b")), "/books/a\xEF\xBF\xBD" "b");
}

}  // namespace files_test
}  // namespace talmosk::core
