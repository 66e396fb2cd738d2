/*
 * Tests the browser-download helpers: picking a content type from a file's extension, building a
 * Content-Disposition header from its name, and the one-time offers between offering a file and
 * fetching it. An offer returns JSON whose url is kBrowserDownloadPrefix followed by an id.
 * take_browser_download consumes that id once, and open_offered_file then opens the taken file
 * only if it is still the file that was offered. Waiting offers are kept between calls and capped
 * at kMaxWaitingOffers.
 */
#include "platform/browser_downloads.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace talmosk::platform {
namespace browser_downloads_test {

TEST(BrowserDownloads, EachFileGoesWithTheTypeItsExtensionNames) {
  // Extension matching ignores case (.DOCX), and only the last extension counts, so
  // book.reader.json is JSON. A missing or unknown extension falls back to octet-stream, and the
  // text types carry a utf-8 charset.
  const std::vector<std::pair<const char*, const char*>> cases{
      {"/p/exports/book.epub", "application/epub+zip"},
      {"/p/exports/Book.DOCX", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"/p/exports/book.fpub", "application/zip"},
      {"/p/exports/book-markdown.zip", "application/zip"},
      {"/p/exports/book.reader.json", "application/json"},
      {"/p/exports/A to C - translated.txt", "text/plain; charset=utf-8"},
      {"/p/exports/notes.md", "text/markdown; charset=utf-8"},
      {"/p/exports/index.html", "text/html; charset=utf-8"},
      {"/p/exports/book", "application/octet-stream"},
      {"/p/exports/book.exe", "application/octet-stream"},
  };
  for (const auto& [file, type] : cases) EXPECT_EQ(download_content_type(file), type) << file;
}

TEST(BrowserDownloads, TheNameSurvivesEveryBrowserAndNoneCanBreakTheHeader) {
  EXPECT_EQ(attachment_disposition("book.epub"), "attachment; filename=\"book.epub\"; filename*=UTF-8''book.epub");
  // In the quoted name, each quote, backslash, CR and LF becomes an underscore, so none can close
  // the string or end the header line. The encoded name keeps them as %22, %5C, %0D and %0A, and
  // the space as %20.
  EXPECT_EQ(attachment_disposition("a \"b\"\\c\r\n.txt"),
            "attachment; filename=\"a _b__c__.txt\"; filename*=UTF-8''a%20%22b%22%5Cc%0D%0A.txt");
  // Each non-ASCII character, not each byte, becomes one underscore: the two bytes C3 A4 give one
  // "_", and the five two-byte letters below give five.
  EXPECT_EQ(attachment_disposition("\xC3\xA4"), "attachment; filename=\"_\"; filename*=UTF-8''%C3%A4");
  // A title in its own letters: the plain name is the fallback alone, the exact one goes beside it.
  EXPECT_EQ(attachment_disposition("\xD1\x80\xD0\xBE\xD0\xBC\xD0\xB0\xD0\xBD.epub"),
            "attachment; filename=\"_____.epub\"; filename*=UTF-8''%D1%80%D0%BE%D0%BC%D0%B0%D0%BD.epub");
}

TEST(BrowserDownloads, AnOfferIsTakenOnceAndTheOldestGoWhenTooManyWait) {
  const core::Json first = offer_browser_download("/p/exports/first.epub");
  // The id is the url with the prefix stripped off.
  const std::string first_id = first["url"].get<std::string>().substr(kBrowserDownloadPrefix.size());
  EXPECT_EQ(first["fileName"], "first.epub");
  std::vector<std::string> later;
  // These kMaxWaitingOffers newer offers bring the waiting count one over the cap, so only the
  // oldest one, first, is dropped.
  for (std::size_t n = 0; n < kMaxWaitingOffers; ++n) {
    later.push_back(offer_browser_download("/p/exports/" + std::to_string(n) + ".txt")["url"].get<std::string>().substr(
        kBrowserDownloadPrefix.size()));
  }
  EXPECT_FALSE(take_browser_download(first_id)) << "pushed out by the newer offers";
  const auto taken = take_browser_download(later.back());
  ASSERT_TRUE(taken);
  // The taken entry keeps the offered path and the type its .txt extension names.
  EXPECT_EQ(taken->file, std::filesystem::path("/p/exports/" + std::to_string(kMaxWaitingOffers - 1) + ".txt"));
  EXPECT_EQ(taken->content_type, "text/plain; charset=utf-8");
  EXPECT_FALSE(take_browser_download(later.back())) << "served once";
  // The earliest of the later offers is still waiting, which shows that exactly one offer was
  // dropped.
  EXPECT_TRUE(take_browser_download(later.front()));
}

// The fetch sends the file that was written and offered, or nothing: not a
// file a link now at its name leads to, not one put in its place since.
TEST(BrowserDownloads, OnlyTheOfferedFileIsOpenedForTheFetch) {
  namespace fs = std::filesystem;
  talmosk::testing::TempDir dir;
  const fs::path exports = dir / "exports";
  fs::create_directories(exports);
  talmosk::testing::write_file(dir / "victim.txt", "the victim's own text");
  // Each row changes the file between offer and fetch and states whether the fetch must still open
  // it.
  struct Row {
    const char* label;
    void (*after_offer)(const fs::path& file, const fs::path& victim);
    bool served;
  };
  const std::vector<Row> rows{
      {"unchanged", [](const fs::path&, const fs::path&) {}, true},
      {"swapped for a link",
       [](const fs::path& file, const fs::path& victim) {
         fs::remove(file);
         fs::create_symlink(victim, file);
       },
       false},
      {"replaced by another file",
       [](const fs::path& file, const fs::path&) {
         fs::remove(file);
         talmosk::testing::write_file(file, "other bytes");
       },
       false},
      {"removed", [](const fs::path& file, const fs::path&) { fs::remove(file); }, false},
  };
  for (const Row& row : rows) {
    const fs::path file = exports / "x.txt";
    // Removing first gives each row a fresh regular file, even after the previous row left a link
    // or nothing at the name.
    fs::remove(file);
    talmosk::testing::write_file(file, "the chapters");
    const core::Json offer = offer_browser_download(file);
    row.after_offer(file, dir / "victim.txt");
    const auto taken = take_browser_download(offer["url"].get<std::string>().substr(kBrowserDownloadPrefix.size()));
    // Taking succeeds in every row, because the check on the file happens only at open time.
    ASSERT_TRUE(taken) << row.label;
    const int fd = open_offered_file(*taken);
    EXPECT_EQ(fd >= 0, row.served) << row.label;
    if (fd >= 0) {
      char bytes[32] = {};
      // The string is built from read's byte count, so it must equal exactly the text that was
      // written.
      EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(::read(fd, bytes, sizeof bytes))), "the chapters");
      ::close(fd);
    }
  }
  // A link at the name when the offer is made is never opened.
  fs::remove(exports / "x.txt");
  fs::create_symlink(dir / "victim.txt", exports / "x.txt");
  // Here the link is already in place when the offer is made, yet the take still succeeds and only
  // the open refuses with -1.
  const core::Json linked = offer_browser_download(exports / "x.txt");
  const auto taken = take_browser_download(linked["url"].get<std::string>().substr(kBrowserDownloadPrefix.size()));
  ASSERT_TRUE(taken);
  EXPECT_EQ(open_offered_file(*taken), -1);
}

}  // namespace browser_downloads_test
}  // namespace talmosk::platform
