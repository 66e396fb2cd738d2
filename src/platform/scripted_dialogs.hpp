// A dialog backend that answers from a script, for tests.
//
// A test queues the answers the user would give, one queue per kind of
// dialog, and afterwards reads the requests the code made. A call with no
// queued answer fails with a text naming the dialog, so a test that did not
// expect a dialog sees it. Safe from any thread.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/dialogs.hpp"

namespace talmosk::platform {

class ScriptedDialogs : public DialogBackend {
 public:
  void push_open_answer(core::Result<std::vector<std::filesystem::path>> answer);
  void push_save_answer(core::Result<std::optional<std::filesystem::path>> answer);
  void push_message_answer(core::Result<bool> answer);

  core::Result<std::vector<std::filesystem::path>> open(const FileDialogRequest& request) override;
  core::Result<std::optional<std::filesystem::path>> save(const FileDialogRequest& request) override;
  core::Result<bool> message(const MessageRequest& request) override;

  // The requests received so far, oldest first.
  std::vector<FileDialogRequest> open_requests() const;
  std::vector<FileDialogRequest> save_requests() const;
  std::vector<MessageRequest> message_requests() const;

 private:
  mutable std::mutex mutex_;
  std::deque<core::Result<std::vector<std::filesystem::path>>> open_answers_;
  std::deque<core::Result<std::optional<std::filesystem::path>>> save_answers_;
  std::deque<core::Result<bool>> message_answers_;
  std::vector<FileDialogRequest> open_requests_;
  std::vector<FileDialogRequest> save_requests_;
  std::vector<MessageRequest> message_requests_;
};

}  // namespace talmosk::platform
