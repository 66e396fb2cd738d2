// Files the page downloads once, in place of a save dialog.
//
// Where no save dialog can be shown (no zenity, no graphical session: a
// studio reached from a browser on another machine), an export still writes
// its file, into the project's own export folder, and offers it here. The
// page then fetches the offer's address, a /__shell/ address that passes the
// same token checks as every other, and the browser saves the file under its
// name. An offer is served once and then forgotten; at most kMaxWaitingOffers
// wait at a time, and a new one beyond that pushes out the oldest. The
// registry holds paths, never file contents. Safe from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_identity.hpp"
#include "core/json.hpp"

namespace talmosk::platform {

// Where the shell serves an offer: this prefix and the offer's id.
inline constexpr std::string_view kBrowserDownloadPrefix = "/__shell/download/";

inline constexpr std::size_t kMaxWaitingOffers = 32;

struct BrowserDownload {
  std::filesystem::path file;  // the file to send
  std::string file_name;       // the name the browser saves it under
  std::string content_type;    // from the file's extension
  // The file as it was offered; none when no regular file could be opened
  // at its path without following a link.
  std::optional<core::FileIdentity> offered;
};

// Offers `file` (an absolute path, just written) under its own name and
// answers what the page needs to fetch it: {"url": kBrowserDownloadPrefix +
// <id>, "fileName"}. The id is a fresh random UUID, so an offer cannot be
// guessed. The file's identity is taken now, so the fetch sends this file or
// nothing.
core::Json offer_browser_download(const std::filesystem::path& file);

// Opens the offered file for reading, without following a link at its name,
// when it is still the file that was offered (the same device, inode, size
// and times): a file replaced, changed or swapped for a link since the offer
// is no longer available. Answers the descriptor, which the caller closes,
// or -1.
int open_offered_file(const BrowserDownload& download);

// The offer of `id`, taken out of the registry: none when the id is unknown,
// already served or pushed out.
std::optional<BrowserDownload> take_browser_download(std::string_view id);

// The content type a download of `file` is sent with, by its extension
// (EPUB, DOCX, ZIP containers, JSON, text, Markdown, HTML; any other is
// "application/octet-stream").
std::string download_content_type(const std::filesystem::path& file);

// The Content-Disposition value that saves the download as `file_name`: an
// ASCII fallback name (quotes, backslashes, control and non-ASCII characters
// become one "_" each) and the exact name as RFC 5987 UTF-8.
std::string attachment_disposition(std::string_view file_name);

}  // namespace talmosk::platform
