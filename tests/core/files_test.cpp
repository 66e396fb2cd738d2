#include "core/files.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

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

// One buffer sized from the file's metadata, yet every byte is read: a file
// that reports no size (as /proc files do) too. Errors are the errno.
TEST(ReadFileBytes, ReadsTheWholeFileOrNamesTheError) {
  const testing::TempDir folder;
  const std::string text = std::string(100'000, 'x') + "\xE1\x80\x80 end";
  testing::write_file(folder / "body.md", text);
  testing::write_file(folder / "empty.md", "");
  EXPECT_EQ(read_file_bytes(folder / "body.md").value(), text);
  EXPECT_EQ(read_file_bytes(folder / "empty.md").value(), "");
  const auto status = read_file_bytes("/proc/self/status");
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(status->find("Name:"), std::string::npos);
  EXPECT_EQ(read_file_bytes(folder.path()).error(), EISDIR);
  EXPECT_EQ(read_file_bytes(folder / "missing.md").error(), ENOENT);
}

TEST(PathText, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(path_text(std::filesystem::path("/books/caf\xC3\xA9")), "/books/caf\xC3\xA9");
  EXPECT_EQ(path_text(std::filesystem::path("/books/a\xFF" "b")), "/books/a\xEF\xBF\xBD" "b");
}

}  // namespace files_test
}  // namespace talmosk::core
