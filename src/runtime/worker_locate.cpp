/*
 * Builds the command that starts the back-end worker by trying an environment-named executable,
 * then a sidecar beside the running executable, then a Node.js program paired with a script
 * bundle. Every rule reads a WorkerLocateContext, so tests can supply their own folders and probe.
 * current_worker_locate_context fills that context from the running process, and nothing is cached
 * between searches.
 */
#include "runtime/worker_locate.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/env.hpp"
#include "core/unicode.hpp"

namespace talmosk::runtime {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSidecarName = "tal-mosk-backend";
constexpr std::string_view kBundleFolder = "dist-backend";
constexpr std::string_view kBundleFile = "tal-mosk-backend.cjs";
constexpr std::string_view kNodeFolder = "node";
constexpr std::string_view kNodeFile = "node";
// Looked up on PATH when no Node.js program was configured or bundled.
constexpr const char* kNodeOnPath = "node";

constexpr std::string_view kNoWorker =
    "Backend worker not found. Build release assets (npm run build:release:assets) or install Node.js for "
    "development.";
constexpr std::string_view kBundleEnvNotFile = "TAL_MOSK_BACKEND_BUNDLE does not point to a file: ";
constexpr std::string_view kNoBundle =
    "Bundled backend worker was not found. Run `npm run build:backend` to create dist-backend/";

// Any file-system error, including a missing path, counts as not a file instead of throwing.
bool is_existing_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::optional<fs::path> parent_of(const fs::path& dir) {
  const fs::path parent = dir.parent_path();
  // Stops at the top: `/` is its own parent, and a bare relative name has an empty one.
  if (parent.empty() || parent == dir) return std::nullopt;
  return parent;
}

// The resources folder of the exe folder, the exe folder itself, and the
// resources folder of the exe folder's parent, each with `folder/file`.
std::vector<fs::path> exe_relative_candidates(const WorkerLocateContext& context, std::string_view folder,
                                              std::string_view file) {
  std::vector<fs::path> candidates;
  if (!context.exe_dir) return candidates;
  const fs::path& exe_dir = *context.exe_dir;
  // With exe_dir /opt/app/bin and node/node this yields /opt/app/bin/resources/node/node,
  // /opt/app/bin/node/node, then /opt/app/resources/node/node.
  candidates.push_back(exe_dir / "resources" / folder / file);
  candidates.push_back(exe_dir / folder / file);
  if (const auto parent = parent_of(exe_dir)) candidates.push_back(*parent / "resources" / folder / file);
  return candidates;
}

std::optional<fs::path> first_existing_file(const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates) {
    if (is_existing_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<WorkerCommand> executable_from_env_or_sidecar(const WorkerLocateContext& context) {
  // A TAL_MOSK_BACKEND_EXE that names no existing file is passed over silently, and the search
  // goes on.
  if (const auto exe = core::read_env_text("TAL_MOSK_BACKEND_EXE"); exe && is_existing_file(*exe)) {
    return WorkerCommand{*exe, {}};
  }
  if (context.exe_dir) {
    const fs::path sidecar = *context.exe_dir / kSidecarName;
    if (is_existing_file(sidecar)) return WorkerCommand{sidecar.string(), {}};
  }
  return std::nullopt;
}

core::Result<std::string> find_node_program(const WorkerLocateContext& context) {
  // TAL_MOSK_NODE is taken as given, without a file check, unless it is blank.
  if (const auto node = core::read_env_text("TAL_MOSK_NODE"); node && !core::is_blank(*node)) return *node;
  if (const auto bundled = first_existing_file(exe_relative_candidates(context, kNodeFolder, kNodeFile))) {
    return bundled->string();
  }
  // An unset probe skips the PATH check, so the search ends in the not-found text.
  if (context.program_runs && context.program_runs(kNodeOnPath)) return std::string(kNodeOnPath);
  return core::fail(std::string(kNoWorker));
}

core::Result<std::string> find_bundle(const WorkerLocateContext& context) {
  if (const auto bundle = core::read_env_text("TAL_MOSK_BACKEND_BUNDLE")) {
    // Unlike the executable variable, a set bundle variable that names no file fails at once
    // instead of falling back.
    if (is_existing_file(*bundle)) return *bundle;
    return core::fail(std::string(kBundleEnvNotFile) + *bundle);
  }
  std::vector<fs::path> candidates;
  // The working folder is tried before the executable-relative folders.
  if (context.current_dir) candidates.push_back(*context.current_dir / kBundleFolder / kBundleFile);
  for (fs::path& candidate : exe_relative_candidates(context, kBundleFolder, kBundleFile)) {
    candidates.push_back(std::move(candidate));
  }
  if (const auto found = first_existing_file(candidates)) return found->string();
  return core::fail(std::string(kNoBundle) + std::string(kBundleFile) + ".");
}

}  // namespace

bool probe_program_version(const std::string& program) {
  ignore_sigpipe_process_wide();
  const ChildStdio stdio{ChildStdio::kInherit, ChildStdio::kDevNull, ChildStdio::kDevNull};
  const auto pid = spawn_child(WorkerCommand{program, {"--version"}}, stdio);
  if (!pid) return false;
  int status = 0;
  // Retries the wait when a signal interrupts it; any other wait failure answers false, and a
  // death by signal is not an exit with code 0.
  while (waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

WorkerLocateContext current_worker_locate_context() {
  WorkerLocateContext context;
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  // A failed lookup leaves its folder nullopt; current_path clears the shared error code when it
  // succeeds.
  if (!error && exe.has_parent_path()) context.exe_dir = exe.parent_path();
  const fs::path cwd = fs::current_path(error);
  if (!error) context.current_dir = cwd;
  context.program_runs = probe_program_version;
  return context;
}

core::Result<WorkerCommand> locate_backend_worker(const WorkerLocateContext& context) {
  if (auto executable = executable_from_env_or_sidecar(context)) return std::move(*executable);
  auto node = find_node_program(context);
  // Node.js is looked up before the bundle, so when both are missing the Node.js error is the one
  // reported.
  if (!node) return core::fail(node.error());
  auto bundle = find_bundle(context);
  if (!bundle) return core::fail(bundle.error());
  return WorkerCommand{std::move(*node), {std::move(*bundle)}};
}

core::Result<WorkerCommand> locate_backend_worker() { return locate_backend_worker(current_worker_locate_context()); }

}  // namespace talmosk::runtime
