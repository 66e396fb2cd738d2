/*
 * Serves dialog calls from FIFO queues of scripted answers, one queue per dialog kind, and records
 * every request for later inspection. All three dialog methods run take under the one mutex, so
 * queueing, answering and reading the records never interleave.
 */
#include "platform/scripted_dialogs.hpp"

#include <utility>

namespace talmosk::platform {
namespace {

template <class Answer, class Request>
Answer take(std::deque<Answer>& answers, std::vector<Request>& requests, const Request& request,
            std::string_view dialog) {
  // The request is recorded before the queue is checked, so a call that fails for lack of an
  // answer still appears in the request list.
  requests.push_back(request);
  // The failure converts to the Answer result type. A queued answer may itself be a failure, and
  // that is returned as it stands.
  if (answers.empty()) return core::fail("No scripted answer for the " + std::string(dialog) + " dialog.");
  Answer answer = std::move(answers.front());
  answers.pop_front();
  // Answers are used oldest first and each is consumed once.
  return answer;
}

}  // namespace

void ScriptedDialogs::push_open_answer(core::Result<std::vector<std::filesystem::path>> answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  open_answers_.push_back(std::move(answer));
}

void ScriptedDialogs::push_save_answer(core::Result<std::optional<std::filesystem::path>> answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  save_answers_.push_back(std::move(answer));
}

void ScriptedDialogs::push_message_answer(core::Result<bool> answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  message_answers_.push_back(std::move(answer));
}

core::Result<std::vector<std::filesystem::path>> ScriptedDialogs::open(const FileDialogRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  return take(open_answers_, open_requests_, request, "open");
}

core::Result<std::optional<std::filesystem::path>> ScriptedDialogs::save(const FileDialogRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  return take(save_answers_, save_requests_, request, "save");
}

core::Result<bool> ScriptedDialogs::message(const MessageRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  return take(message_answers_, message_requests_, request, "message");
}

std::vector<FileDialogRequest> ScriptedDialogs::open_requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy is returned, so a test can inspect it while calls continue.
  return open_requests_;
}

std::vector<FileDialogRequest> ScriptedDialogs::save_requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return save_requests_;
}

std::vector<MessageRequest> ScriptedDialogs::message_requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return message_requests_;
}

}  // namespace talmosk::platform
