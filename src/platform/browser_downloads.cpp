/*
 * Holds pending downloads in one mutex-guarded queue, each a random id with the file's path, name,
 * content type and its identity at offer time. An offer is queued with that identity, taken out by
 * id at most once, and then reopened only if the file still matches. The type and disposition
 * helpers depend on the name alone.
 */
#include "platform/browser_downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <deque>
#include <mutex>
#include <utility>

#include "core/files.hpp"
#include "core/unicode.hpp"
#include "core/uuid.hpp"

namespace talmosk::platform {
namespace {

struct Offer {
  std::string id;
  BrowserDownload download;
};

struct Registry {
  std::mutex mutex;
  std::deque<Offer> offers;  // oldest first
};

Registry& registry() {
  static Registry instance;
  return instance;
}

struct TypeOfExtension {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<TypeOfExtension, 8> kTypes{{
    {".epub", "application/epub+zip"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".fpub", "application/zip"},
    {".zip", "application/zip"},
    {".json", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".md", "text/markdown; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
}};

// Printable ASCII except the quote and backslash: the bytes that may stand as they are inside the
// quoted filename.
bool plain_in_quotes(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

// RFC 5987 attr-char: letters, digits and !#$&+-.^_`|~ go as they are.
bool attr_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The regular file at `file`, opened for reading without following a link
// at its name, with its identity; -1 when there is none.
int open_regular_file(const std::filesystem::path& file, core::FileIdentity& identity) {
  // O_NONBLOCK keeps the open from waiting on a FIFO; O_NOFOLLOW fails on a symbolic link at the
  // name.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  identity = core::file_identity_of(info);
  return fd;
}

}  // namespace

core::Json offer_browser_download(const std::filesystem::path& file) {
  std::optional<core::FileIdentity> identity;
  core::FileIdentity found;
  // The descriptor only serves to read the identity; if no regular file opens, the offer is still
  // queued, but with no identity open_offered_file always refuses it.
  if (const int fd = open_regular_file(file, found); fd >= 0) {
    ::close(fd);
    identity = found;
  }
  Offer offer{core::new_uuid_v4(),
              {file, core::path_text(file.filename()), download_content_type(file), identity}};
  // Built before locking because the offer is moved into the queue below.
  core::Json answer = {{"url", std::string(kBrowserDownloadPrefix) + offer.id},
                       {"fileName", offer.download.file_name}};
  auto& slot = registry();
  std::lock_guard<std::mutex> lock(slot.mutex);
  // With 32 waiting, the oldest is popped before the push, so the size stays at 32.
  if (slot.offers.size() >= kMaxWaitingOffers) slot.offers.pop_front();
  slot.offers.push_back(std::move(offer));
  return answer;
}

std::optional<BrowserDownload> take_browser_download(std::string_view id) {
  auto& slot = registry();
  std::lock_guard<std::mutex> lock(slot.mutex);
  for (auto offer = slot.offers.begin(); offer != slot.offers.end(); ++offer) {
    if (offer->id != id) continue;
    BrowserDownload taken = std::move(offer->download);
    slot.offers.erase(offer);
    return taken;
  }
  return std::nullopt;
}

int open_offered_file(const BrowserDownload& download) {
  if (!download.offered) return -1;
  core::FileIdentity now;
  const int fd = open_regular_file(download.file, now);
  // A mismatch closes the descriptor so none leaks.
  if (fd >= 0 && now != *download.offered) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string download_content_type(const std::filesystem::path& file) {
  // Case-insensitive: "Book.EPUB" gives ".epub" and so application/epub+zip; a name without an
  // extension gives "", which matches no row.
  const std::string extension = core::to_lower_ascii(core::path_text(file.extension()));
  for (const TypeOfExtension& row : kTypes) {
    if (row.extension == extension) return std::string(row.type);
  }
  return "application/octet-stream";
}

std::string attachment_disposition(std::string_view file_name) {
  std::string fallback;
  std::string encoded;
  for (const char ch : file_name) {
    const auto c = static_cast<unsigned char>(ch);
    // One "_" for each character the plain name cannot carry, not for each of its bytes.
    if (plain_in_quotes(c)) fallback.push_back(ch);
    else if ((c & 0xC0) != 0x80) fallback.push_back('_');
    // For "é" (bytes C3 A9) the fallback gets one "_", since A9 is a continuation byte, and the
    // encoded name gets "%C3%A9".
    if (attr_char(c)) {
      encoded.push_back(ch);
    } else {
      constexpr std::string_view kHex = "0123456789ABCDEF";
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    }
  }
  return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace talmosk::platform
