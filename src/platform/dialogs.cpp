/*
 * Picks the dialog backend on each call: an installed one wins, else zenity when a display and
 * zenity are found, else one that refuses. Only reading or replacing the installed pointer happens
 * under the lock; probing runs outside it.
 */
#include "platform/dialogs.hpp"

#include <mutex>

#include "platform/zenity_dialogs.hpp"

namespace talmosk::platform {
namespace {

class UnavailableDialogs : public DialogBackend {
 public:
  core::Result<std::vector<std::filesystem::path>> open(const FileDialogRequest&) override { return refuse(); }
  core::Result<std::optional<std::filesystem::path>> save(const FileDialogRequest&) override { return refuse(); }
  core::Result<bool> message(const MessageRequest&) override { return refuse(); }

 private:
  static std::unexpected<std::string> refuse() { return core::fail(std::string(kNoDialogBackend)); }
};

struct Installed {
  std::mutex mutex;
  std::shared_ptr<DialogBackend> backend;
};

Installed& installed() {
  static Installed instance;
  return instance;
}

}  // namespace

std::shared_ptr<DialogBackend> unavailable_dialogs() { return std::make_shared<UnavailableDialogs>(); }

std::shared_ptr<DialogBackend> dialog_backend() {
  {
    auto& slot = installed();
    std::lock_guard<std::mutex> lock(slot.mutex);
    // The copy taken under the lock keeps the backend alive even if it is replaced meanwhile.
    if (slot.backend) return slot.backend;
  }
  // Chosen afresh on every call: a display or zenity may appear while the
  // studio runs, and the look-up is cheap next to showing a dialog.
  if (has_graphical_display()) {
    if (auto zenity = find_zenity()) return std::make_shared<ZenityDialogs>(*zenity);
  }
  return unavailable_dialogs();
}

// Any installed backend other than UnavailableDialogs counts as able to show dialogs.
bool dialogs_available() { return dynamic_cast<UnavailableDialogs*>(dialog_backend().get()) == nullptr; }

void set_dialog_backend(std::shared_ptr<DialogBackend> backend) {
  auto& slot = installed();
  std::lock_guard<std::mutex> lock(slot.mutex);
  // Null clears the slot, so later calls probe again.
  slot.backend = std::move(backend);
}

}  // namespace talmosk::platform
