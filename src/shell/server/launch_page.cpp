/*
 * Writes the launch page into a fresh mkdtemp folder under the runtime or temporary folder, as one
 * 0600 HTML file whose refresh tag and link both point at the address. LaunchPage::write() returns
 * an owner whose destructor removes the folder with its file. A failed write removes the folder
 * before the error is returned.
 */
#include "shell/server/launch_page.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/env.hpp"

namespace talmosk::shell {
namespace {

// The address is the server's own (digits, a loopback host and a code of hex
// digits), so it needs no escaping inside the attribute or the link.
std::string launch_page_html(const std::string& address) {
  // A refresh of 0 seconds forwards at once, and the link serves a browser that does not follow
  // it.
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"refresh\" content=\"0; url=" + address + "\">\n"
         "<title>Tal Mosk Studio</title></head>\n"
         "<body><p><a href=\"" + address + "\">Open Tal Mosk Studio</a></p></body></html>\n";
}

std::filesystem::path launch_page_parent() {
  // An empty runtime folder variable counts as unset.
  if (auto runtime = core::read_env_text("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) return *runtime;
  std::error_code ignored;
  // On error this returns an empty path, so the folder is then made relative to the working
  // directory.
  return std::filesystem::temp_directory_path(ignored);
}

core::Result<void> write_private_file(const std::filesystem::path& path, const std::string& text) {
  // O_EXCL with O_NOFOLLOW fails if anything, a symbolic link included, already has the name.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return core::fail(core::errno_text(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried from the same offset.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // errno is kept before close() can change it.
      const int error = errno;
      ::close(fd);
      return core::fail(core::errno_text(error));
    }
    done += static_cast<std::size_t>(wrote);
  }
  // A failing close() is also reported, since written data may not have reached the file.
  if (::close(fd) != 0) return core::fail(core::errno_text(errno));
  return {};
}

}  // namespace

core::Result<std::unique_ptr<LaunchPage>> LaunchPage::write(const std::string& address,
                                                            const std::filesystem::path& parent) {
  // mkdtemp makes the folder 0700 under a name nobody can guess beforehand.
  std::string folder = ((parent.empty() ? launch_page_parent() : parent) / "tal-mosk-launch-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return core::fail(core::errno_text(errno));
  std::filesystem::path path = std::filesystem::path(folder) / "open-studio.html";
  if (auto written = write_private_file(path, launch_page_html(address)); !written) {
    std::error_code ignored;
    // The folder and any partly written file are removed, and errors doing so are ignored.
    std::filesystem::remove_all(folder, ignored);
    return core::fail(written.error());
  }
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<LaunchPage>(new LaunchPage(folder, std::move(path)));
}

LaunchPage::~LaunchPage() {
  std::error_code ignored;
  // Removal errors are ignored, so the destructor never throws.
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace talmosk::shell
