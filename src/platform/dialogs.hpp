// Native dialogs: pick files or a folder, choose where to save, show a
// message or ask a yes/no question.
//
// Commands ask the process-wide dialog backend, which is, in order: the one a
// caller installed with set_dialog_backend (tests install a ScriptedDialogs),
// else the desktop backend when zenity is on PATH and a display exists, else
// a backend that fails every call with kNoDialogBackend. Each call blocks its
// caller until the user closes the dialog. Cancelling is not an error: it
// gives no path, or false.
//
// dialog_backend() and set_dialog_backend() are safe from any thread; a
// backend's calls may run concurrently (each shows its own dialog).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace talmosk::platform {

inline constexpr std::string_view kNoDialogBackend =
    "No dialog can be shown: install zenity and run the studio in a graphical session.";

struct FileFilter {
  std::string name{};                     // "Text and HTML"
  std::vector<std::string> extensions{};  // without the dot: "txt", "md"
};

struct FileDialogRequest {
  std::string title{};
  std::vector<FileFilter> filters{};
  // The folder to start in, or (saving) the suggested file, absolute or a bare name.
  std::optional<std::filesystem::path> default_path{};
  bool directory = false;  // pick folders instead of files (open only)
  bool multiple = false;   // allow several (open only)
};

enum class MessageKind { info, warning, error };

struct MessageRequest {
  std::string title{};
  std::string message{};
  MessageKind kind = MessageKind::info;
  std::optional<std::string> ok_label{};
  // With a cancel label the dialog asks a question with two buttons.
  std::optional<std::string> cancel_label{};
};

class DialogBackend {
 public:
  virtual ~DialogBackend() = default;

  // The chosen files or folders; empty when the user cancelled.
  virtual core::Result<std::vector<std::filesystem::path>> open(const FileDialogRequest& request) = 0;

  // The chosen target; none when the user cancelled.
  virtual core::Result<std::optional<std::filesystem::path>> save(const FileDialogRequest& request) = 0;

  // True when the user confirmed (OK or Yes); false when they declined or
  // closed the dialog.
  virtual core::Result<bool> message(const MessageRequest& request) = 0;
};

// The backend in use (see the top of this file). Never null.
std::shared_ptr<DialogBackend> dialog_backend();

// Whether dialog_backend() can show dialogs now; when not, the page offers
// its own file picker instead.
bool dialogs_available();

// Installs `backend` for every later call; null returns to the automatic choice.
void set_dialog_backend(std::shared_ptr<DialogBackend> backend);

// The backend used when nothing can show a dialog: every call fails with
// kNoDialogBackend.
std::shared_ptr<DialogBackend> unavailable_dialogs();

}  // namespace talmosk::platform
