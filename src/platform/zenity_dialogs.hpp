// The desktop dialog backend: each dialog is one run of the zenity program.
//
// zenity is started directly with an argument vector (never through a
// shell), so titles, messages and paths reach it as they are; messages are
// shown without markup. Exit status 0 is an answer, 1 a cancel, anything else
// an error. Paths come back one per line, so a file name that holds a line
// break cannot be chosen. Stateless; calls may run concurrently.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/dialogs.hpp"

namespace talmosk::platform {

class ZenityDialogs : public DialogBackend {
 public:
  // `program` is the zenity executable to run.
  explicit ZenityDialogs(std::filesystem::path program) : program_(std::move(program)) {}

  core::Result<std::vector<std::filesystem::path>> open(const FileDialogRequest& request) override;
  core::Result<std::optional<std::filesystem::path>> save(const FileDialogRequest& request) override;
  core::Result<bool> message(const MessageRequest& request) override;

 private:
  std::filesystem::path program_;
};

// zenity on PATH, if any.
std::optional<std::filesystem::path> find_zenity();

// Whether the environment names an X11 or Wayland display.
bool has_graphical_display();

}  // namespace talmosk::platform
