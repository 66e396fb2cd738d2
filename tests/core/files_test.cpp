#include "core/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/file_identity.hpp"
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

// One buffer read into again and again: each read leaves exactly that
// file's bytes, never a longer file's tail, and keeps the buffer's memory.
TEST(ReadFileBytes, ReadsIntoOneBufferFileAfterFile) {
  const testing::TempDir folder;
  testing::write_file(folder / "long.md", std::string(50'000, 'l'));
  testing::write_file(folder / "short.md", "short");
  testing::write_file(folder / "empty.md", "");
  std::string buffer;
  const auto read = [&buffer](const std::filesystem::path& path, std::int64_t hint) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const auto outcome = read_open_file_into(fd, hint, buffer);
    ::close(fd);
    return outcome.has_value();
  };
  ASSERT_TRUE(read(folder / "long.md", 50'000));
  EXPECT_EQ(buffer, std::string(50'000, 'l'));
  const std::size_t capacity = buffer.capacity();
  // A hint that is wrong either way still reads the whole file.
  for (const std::int64_t hint : {std::int64_t{5}, std::int64_t{0}, std::int64_t{2}, std::int64_t{90'000}}) {
    ASSERT_TRUE(read(folder / "short.md", hint));
    EXPECT_EQ(buffer, "short") << hint;
  }
  ASSERT_TRUE(read(folder / "long.md", 3));
  EXPECT_EQ(buffer, std::string(50'000, 'l'));
  ASSERT_TRUE(read(folder / "empty.md", 0));
  EXPECT_EQ(buffer, "");
  EXPECT_GE(buffer.capacity(), capacity);
  const int folder_fd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_EQ(read_open_file_into(folder_fd, 0, buffer).error(), EISDIR);
  ::close(folder_fd);
}

TEST(PathText, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(path_text(std::filesystem::path("/books/caf\xC3\xA9")), "/books/caf\xC3\xA9");
  EXPECT_EQ(path_text(std::filesystem::path("/books/a\xFF" "b")), "/books/a\xEF\xBF\xBD" "b");
}

}  // namespace files_test
}  // namespace talmosk::core
