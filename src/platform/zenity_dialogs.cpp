/*
 * Builds zenity argument lists for file-selection and message dialogs, runs the program with
 * posix_spawn, and turns its exit status and captured standard output into results. Each public
 * method builds its arguments, calls run_dialog, which calls run_program to spawn the child, read
 * the pipe to end of file and then reap the child. open and save then split the output into paths
 * with output_paths. find_zenity and has_graphical_display only read the environment, and the only
 * per-object state is the stored program path.
 */
#include "platform/zenity_dialogs.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so zenity inherits the current environment unchanged, including the
// display variables it needs.
extern char** environ;

namespace talmosk::platform {
namespace {

// The exit code of a normal exit, and everything the child wrote to its standard output.
struct ProgramRun {
  int exit_status = 0;
  std::string output;
};

// Must run before any other call that could change errno, since it reads errno for the message.
std::string system_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// Reads until end of file and retries reads interrupted by a signal; any other read error ends the
// loop and returns what was read so far. End of file only arrives once every write end of the pipe
// is closed.
std::string read_all(int fd) {
  std::string output;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got > 0) {
      output.append(buffer.data(), static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return output;
    }
  }
}

// Retries waitpid when a signal interrupts it, and reaps the child so no zombie is left. A child
// that was killed by a signal gives an error, not a status.
core::Result<int> wait_exit_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return core::fail(system_error("waitpid"));
  }
  if (!WIFEXITED(status)) return core::fail("The dialog program ended abnormally.");
  return WEXITSTATUS(status);
}

// Runs `program` with `args` and its standard output captured. Standard input
// and error go to /dev/null; no descriptor of the studio (its listening
// socket, database files) is passed on.
core::Result<ProgramRun> run_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::array<int, 2> pipe_ends{};
  // Both ends are close-on-exec, so children spawned at the same time by other threads do not
  // inherit them. The write end reaches this child only as its descriptor 1.
  if (::pipe2(pipe_ends.data(), O_CLOEXEC) != 0) return core::fail(system_error("pipe"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Closes every descriptor from 3 upward in the child, including the original pipe ends. Without
  // this, an inherited write end would keep the pipe open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  const std::string program_text = program.string();
  // argv[0] is the program path. The pointers stay valid because program_text and args outlive the
  // spawn; posix_spawn does not write through them.
  std::vector<char*> argv{const_cast<char*>(program_text.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn returns its error number rather than setting errno, which is why the code copies
  // it into errno before building the message.
  const int spawned = ::posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  if (spawned != 0) {
    ::close(pipe_ends[0]);
    errno = spawned;
    return core::fail(system_error("Cannot start " + program_text));
  }
  ProgramRun run;
  // All output is drained before waiting, so a child blocked on a full pipe cannot deadlock
  // against waitpid.
  run.output = read_all(pipe_ends[0]);
  ::close(pipe_ends[0]);
  auto status = wait_exit_status(pid);
  if (!status) return core::fail(status.error());
  run.exit_status = *status;
  return run;
}

// zenity's exit statuses: 0 an answer, 1 a cancel (or "No"), others a failure.
core::Result<std::optional<std::string>> run_dialog(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args) {
  auto run = run_program(program, args);
  if (!run) return core::fail(run.error());
  // A cancel gives an empty optional, not an error.
  if (run->exit_status == 1) return std::optional<std::string>();
  if (run->exit_status != 0) {
    return core::fail("The dialog could not be shown (zenity exited with status " +
                      std::to_string(run->exit_status) + ").");
  }
  // The raw output is kept, trailing newline included; callers split it.
  return std::optional<std::string>(std::move(run->output));
}

// Splits on '\n' and skips empty lines, so "/a\n/b\n" gives {"/a", "/b"}, and a last line without
// a newline still counts.
std::vector<std::filesystem::path> output_paths(std::string_view output) {
  std::vector<std::filesystem::path> paths;
  while (!output.empty()) {
    const auto end = output.find('\n');
    const std::string_view line = output.substr(0, end);
    if (!line.empty()) paths.emplace_back(line);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
  }
  return paths;
}

// "--file-filter=Name | *.txt *.md"; "|" separates name and patterns there,
// so it cannot stand in a name.
std::string filter_argument(const FileFilter& filter) {
  // For example, the name "Text | docs" with extensions {"txt", "md"} gives "--file-filter=Text /
  // docs | *.txt *.md". An empty extension or "*" becomes "*", and a filter with no extensions
  // matches "*".
  std::string name = filter.name;
  for (char& c : name) {
    if (c == '|') c = '/';
  }
  std::string patterns;
  for (const std::string& extension : filter.extensions) {
    if (!patterns.empty()) patterns += ' ';
    patterns += extension.empty() || extension == "*" ? "*" : "*." + extension;
  }
  return "--file-filter=" + name + " | " + (patterns.empty() ? "*" : patterns);
}

std::vector<std::string> file_selection_arguments(const FileDialogRequest& request) {
  // The title is always passed, even when it is empty.
  std::vector<std::string> args{"--file-selection", "--title=" + request.title};
  for (const FileFilter& filter : request.filters) args.push_back(filter_argument(filter));
  if (request.default_path) {
    std::string start = request.default_path->string();
    // The error_code overload keeps a missing or unreadable default path from throwing.
    // is_directory is then false and the path is passed as given.
    std::error_code error;
    // A folder opens inside itself only when named with a trailing slash.
    if (std::filesystem::is_directory(*request.default_path, error) && !start.ends_with('/')) start += '/';
    args.push_back("--filename=" + start);
  }
  return args;
}

// The request kind's numeric value picks the entry; at() throws std::out_of_range for any value
// past the third.
constexpr std::array<const char*, 3> kMessageKindArguments{"--info", "--warning", "--error"};

}  // namespace

core::Result<std::vector<std::filesystem::path>> ZenityDialogs::open(const FileDialogRequest& request) {
  std::vector<std::string> args = file_selection_arguments(request);
  if (request.directory) args.emplace_back("--directory");
  if (request.multiple) {
    args.emplace_back("--multiple");
    // One path per line, so output_paths can split the answer.
    args.emplace_back("--separator=\n");
  }
  auto answer = run_dialog(program_, args);
  if (!answer) return core::fail(answer.error());
  // A cancel gives an empty list rather than an error.
  if (!*answer) return std::vector<std::filesystem::path>();
  return output_paths(**answer);
}

core::Result<std::optional<std::filesystem::path>> ZenityDialogs::save(const FileDialogRequest& request) {
  std::vector<std::string> args = file_selection_arguments(request);
  args.emplace_back("--save");
  args.emplace_back("--confirm-overwrite");
  auto answer = run_dialog(program_, args);
  if (!answer) return core::fail(answer.error());
  if (!*answer) return std::optional<std::filesystem::path>();
  const auto paths = output_paths(**answer);
  // A zero exit with no path line is treated like a cancel.
  if (paths.empty()) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(paths.front());
}

core::Result<bool> ZenityDialogs::message(const MessageRequest& request) {
  // A cancel label turns any kind into a question dialog, so the kind's own flag is not used.
  // --no-markup shows the message text literally.
  std::vector<std::string> args{
      request.cancel_label ? "--question" : kMessageKindArguments.at(static_cast<std::size_t>(request.kind)),
      "--title=" + request.title, "--text=" + request.message, "--no-markup"};
  if (request.ok_label) args.push_back("--ok-label=" + *request.ok_label);
  if (request.cancel_label) args.push_back("--cancel-label=" + *request.cancel_label);
  auto answer = run_dialog(program_, args);
  if (!answer) return core::fail(answer.error());
  // True for exit status 0 and false for status 1 (cancel or "No"); other statuses are already
  // errors.
  return answer->has_value();
}

std::optional<std::filesystem::path> find_zenity() {
  // Scans PATH entries from left to right and returns the first zenity that the real user may
  // execute. An unset PATH gives no result.
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "";
  while (!folders.empty()) {
    const auto colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
    if (folder.empty() || folder.front() != '/') continue;  // relative entries would depend on the working folder
    const std::filesystem::path candidate = std::filesystem::path(folder) / "zenity";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

bool has_graphical_display() {
  // Either variable counts only when it is set and non-empty.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace talmosk::platform
