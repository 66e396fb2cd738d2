#include "project_host/guard/guarded_read_ahead.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace talmosk::project_host {
namespace guarded_read_ahead_test {

using talmosk::testing::TempDir;
using talmosk::testing::write_file;

// A folder of `count` readable files of different lengths, with a path that
// cannot be read (missing, not UTF-8, a folder, a way out) every few files.
class ReadAheadFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(root_ / "novel" / "broken.md", "bad \xff");
    std::filesystem::create_directories(root_ / "novel" / "folder");
    write_file(root_ / "outside.md", "outside");
    auto opened = ProjectFolderReader::open((root_ / "novel").string());
    ASSERT_TRUE(opened);
    reader_.emplace(std::move(*opened));
  }

  std::vector<std::string> paths(std::size_t count) {
    static const char* const kUnreadable[] = {"missing.md", "broken.md", "folder", "../outside.md"};
    std::vector<std::string> made;
    for (std::size_t at = 0; at < count; ++at) {
      if (at % 5 == 3) {
        made.emplace_back(kUnreadable[at % 4]);
        continue;
      }
      made.push_back("chapters/c" + std::to_string(at) + "/source.md");
      const std::filesystem::path file = root_ / "novel" / made.back();
      if (!std::filesystem::exists(file)) {
        write_file(file, "file " + std::to_string(at) + std::string(at * 37 % 5000, 'x'));
      }
    }
    return made;
  }

  // What reading the paths one by one gives, "" where a read fails.
  std::vector<std::string> read_one_by_one(const std::vector<std::string>& files) {
    std::vector<std::string> texts;
    for (const std::string& path : files) {
      std::string text;
      if (!reader_->read_text(path, text)) text.clear();
      texts.push_back(text);
    }
    return texts;
  }

  TempDir root_;
  std::optional<ProjectFolderReader> reader_;
};

TEST_F(ReadAheadFolder, HandsOutEveryTextInOrderWhateverTheHelpers) {
  struct Case {
    std::size_t files;
    std::size_t helpers;
    std::size_t helpers_started;
  };
  const Case cases[] = {
      {0, 3, 0},  {1, 3, 0},  {GuardedReadAhead::kMinimumFilesForHelpers - 1, 3, 0},
      {GuardedReadAhead::kMinimumFilesForHelpers, 3, 3},
      {100, 0, 0}, {100, 1, 1}, {257, 3, 3}, {257, 50, GuardedReadAhead::kRunsAhead - 1},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE("files " + std::to_string(each.files) + ", helpers " + std::to_string(each.helpers));
    const std::vector<std::string> files = paths(each.files);
    const std::vector<std::string> expected = read_one_by_one(files);
    GuardedReadAhead ahead(&*reader_, files, each.helpers);
    EXPECT_EQ(ahead.helper_count(), each.helpers_started);
    for (std::size_t at = 0; at < files.size(); ++at) ASSERT_EQ(ahead.next(), expected[at]) << files[at];
    EXPECT_EQ(ahead.next(), "");  // past the end
  }
}

TEST_F(ReadAheadFolder, WithoutAFolderEveryTextIsEmpty) {
  const std::vector<std::string> files = paths(60);
  GuardedReadAhead ahead(nullptr, files, 3);
  EXPECT_EQ(ahead.helper_count(), 0u);
  for (std::size_t at = 0; at < files.size(); ++at) EXPECT_EQ(ahead.next(), "") << files[at];
}

// A caller that stops early (an error in what it writes) leaves the rest
// unread; the helpers, blocked on full slots or mid-read, stop with it.
TEST_F(ReadAheadFolder, StoppingEarlyEndsTheHelpers) {
  const std::vector<std::string> files = paths(400);
  const std::vector<std::string> expected = read_one_by_one(files);
  for (std::size_t taken : {std::size_t{0}, std::size_t{1}, std::size_t{9}, std::size_t{130}}) {
    GuardedReadAhead ahead(&*reader_, files, 3);
    for (std::size_t at = 0; at < taken; ++at) ASSERT_EQ(ahead.next(), expected[at]);
  }
}

}  // namespace guarded_read_ahead_test
}  // namespace talmosk::project_host
