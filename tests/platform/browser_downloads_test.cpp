#include "platform/browser_downloads.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace talmosk::platform {
namespace browser_downloads_test {

TEST(BrowserDownloads, EachFileGoesWithTheTypeItsExtensionNames) {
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
  EXPECT_EQ(attachment_disposition("a \"b\"\\c\r\n.txt"),
            "attachment; filename=\"a _b__c__.txt\"; filename*=UTF-8''a%20%22b%22%5Cc%0D%0A.txt");
  EXPECT_EQ(attachment_disposition("\xC3\xA4"), "attachment; filename=\"__\"; filename*=UTF-8''%C3%A4");
}

TEST(BrowserDownloads, AnOfferIsTakenOnceAndTheOldestGoWhenTooManyWait) {
  const core::Json first = offer_browser_download("/p/exports/first.epub");
  const std::string first_id = first["url"].get<std::string>().substr(kBrowserDownloadPrefix.size());
  EXPECT_EQ(first["fileName"], "first.epub");
  std::vector<std::string> later;
  for (std::size_t n = 0; n < kMaxWaitingOffers; ++n) {
    later.push_back(offer_browser_download("/p/exports/" + std::to_string(n) + ".txt")["url"].get<std::string>().substr(
        kBrowserDownloadPrefix.size()));
  }
  EXPECT_FALSE(take_browser_download(first_id)) << "pushed out by the newer offers";
  const auto taken = take_browser_download(later.back());
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->file, std::filesystem::path("/p/exports/" + std::to_string(kMaxWaitingOffers - 1) + ".txt"));
  EXPECT_EQ(taken->content_type, "text/plain; charset=utf-8");
  EXPECT_FALSE(take_browser_download(later.back())) << "served once";
  EXPECT_TRUE(take_browser_download(later.front()));
}

}  // namespace browser_downloads_test
}  // namespace talmosk::platform
