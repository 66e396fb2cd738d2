/*
 * Gives fixture tests a blocking way to run commands: invoke submits an invocation whose reply
 * channel fulfils a promise, then waits on its future. backups_of counts names in the project's
 * backup folder that start with a stem.
 */
#include "projects/workspace_fixture.hpp"

#include <future>

namespace talmosk::testing {

core::Result<core::Json> WorkspaceTest::invoke(std::string command, core::Json payload) {
  // The promise sits behind a shared pointer because a promise cannot be copied, so the reply
  // lambda captures a copyable handle to it.
  auto answer = std::make_shared<std::promise<core::Result<core::Json>>>();
  auto future = answer->get_future();
  router_.submit(shell::Invocation{
      std::move(command), std::move(payload),
      shell::ReplyChannel([answer](core::Result<core::Json> outcome) { answer->set_value(std::move(outcome)); })});
  return future.get();
}

int WorkspaceTest::backups_of(std::string_view stem) const {
  const std::filesystem::path folder = project_ / ".tal-mosk" / "backups";
  // A project never backed up has no such folder; answering 0 here keeps directory_iterator from
  // throwing on a missing path.
  if (!std::filesystem::exists(folder)) return 0;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(stem)) ++count;
  }
  return count;
}

}  // namespace talmosk::testing
