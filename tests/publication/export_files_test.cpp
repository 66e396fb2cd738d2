// ZIP containers whose entries are built while the container is written: the
// file is the one the same entries added as bytes give, and a build that
// fails fails the write and leaves no file.
#include "publication/export_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace talmosk::publication {
namespace export_files_test {

namespace fs = std::filesystem;

// What libzip reads of one entry of a written file.
struct ReadEntry {
  std::string name;
  std::string bytes;
  std::uint64_t compressed_size = 0;
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
  std::uint32_t external_attributes = 0;
  bool operator==(const ReadEntry&) const = default;
};

std::vector<ReadEntry> read_entries(const fs::path& path) {
  std::vector<ReadEntry> entries;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, nullptr);
  if (!archive) return entries;
  for (zip_int64_t at = 0; at < zip_get_num_entries(archive, 0); ++at) {
    const auto index = static_cast<zip_uint64_t>(at);
    zip_stat_t stat;
    zip_stat_index(archive, index, 0, &stat);
    ReadEntry entry{stat.name, std::string(stat.size, '\0'), stat.comp_size, stat.crc, stat.comp_method, 0};
    zip_uint8_t system = 0;
    zip_file_get_external_attributes(archive, index, 0, &system, &entry.external_attributes);
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    zip_fread(file, entry.bytes.data(), stat.size);
    zip_fclose(file);
    entries.push_back(std::move(entry));
  }
  zip_discard(archive);
  return entries;
}

class ExportFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tal-mosk-export-files-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A page of its own per entry: some short, some past libzip's buffers,
  // some with letters that compress poorly.
  static std::string page(std::size_t n) {
    std::string text = "<p>Seite " + std::to_string(n) + ": " + std::string(n * 997 % 70000, static_cast<char>('a' + n % 26)) + "</p>";
    for (std::size_t i = 0; i < n % 5 * 300; ++i) text += static_cast<char>((i * 7919 + n) % 251);
    return text;
  }

  fs::path dir_;
};

TEST_F(ExportFiles, BuiltEntriesWriteTheFileThatAddedBytesWrite) {
  // One built entry is done by the writing thread alone; forty bring in the helper.
  for (const std::size_t pages : {1u, 40u}) {
    ZipContainer added;
    ZipContainer built;
    for (ZipContainer* zip : {&added, &built}) {
      zip->add("mimetype", "application/epub+zip", true);
      zip->add("OEBPS/content.opf", "<package/>");
    }
    for (std::size_t n = 0; n < pages; ++n) {
      const std::string name = "OEBPS/text/" + std::to_string(n) + ".xhtml";
      added.add(name, page(n));
      built.add_built(name, [n] { return page(n); });
    }
    added.add("OEBPS/nav.xhtml", "<nav/>");
    built.add("OEBPS/nav.xhtml", "<nav/>");
    ASSERT_TRUE(added.write_to(dir_ / "added.zip"));
    ASSERT_TRUE(built.write_to(dir_ / "built.zip"));
    // Written again, the same container gives the same file (each write builds afresh).
    ASSERT_TRUE(built.write_to(dir_ / "built-again.zip"));

    const std::vector<ReadEntry> expected = read_entries(dir_ / "added.zip");
    ASSERT_EQ(expected.size(), pages + 3);
    EXPECT_EQ(read_entries(dir_ / "built.zip"), expected) << pages;
    EXPECT_EQ(read_entries(dir_ / "built-again.zip"), expected) << pages;
    EXPECT_EQ(fs::file_size(dir_ / "built.zip"), fs::file_size(dir_ / "added.zip")) << pages;
  }
}

TEST_F(ExportFiles, AFailedBuildFailsTheWriteAndLeavesNoFile) {
  ZipContainer zip;
  zip.add("mimetype", "application/epub+zip", true);
  for (std::size_t n = 0; n < 30; ++n) {
    zip.add_built("page-" + std::to_string(n), [n]() -> std::string {
      if (n == 20) throw std::runtime_error("out of pages");
      return page(n);
    });
  }
  const fs::path target = dir_ / "book.epub";
  EXPECT_THROW(
      {
        try {
          (void)zip.write_to(target);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "out of pages");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_TRUE(fs::is_empty(dir_)) << "neither the book nor a staging file is left";
}

}  // namespace export_files_test
}  // namespace talmosk::publication
