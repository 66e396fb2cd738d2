// The page that hands the browser its one-time launch address.
//
// A program's command line is readable by every local user (/proc/<pid>/
// cmdline), so the address with its one-time code never goes on the browser
// opener's command line: a process polling it could spend the code first and
// take the session. The address goes into a small HTML page that forwards to
// it, written into a folder of its own that only the user may enter (0700),
// as a file only the user may read (0600); the opener is given the page's
// path.
//
// Ownership: the page is removed, with its folder, when the object ends.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/result.hpp"

namespace talmosk::shell {

class LaunchPage {
 public:
  // Writes the page forwarding to `address` (an http:// address of this
  // server) under `parent` (the user's runtime folder, else the temporary
  // folder, when empty). Fails with the system's text.
  static core::Result<std::unique_ptr<LaunchPage>> write(const std::string& address,
                                                         const std::filesystem::path& parent = {});

  ~LaunchPage();
  LaunchPage(const LaunchPage&) = delete;
  LaunchPage& operator=(const LaunchPage&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  LaunchPage(std::filesystem::path folder, std::filesystem::path path)
      : folder_(std::move(folder)), path_(std::move(path)) {}

  std::filesystem::path folder_;
  std::filesystem::path path_;
};

}  // namespace talmosk::shell
