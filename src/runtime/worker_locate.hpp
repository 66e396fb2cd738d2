// Finding the back-end worker program to start.
//
// The first rule that yields something decides:
//   1. TAL_MOSK_BACKEND_EXE, when it names an existing regular file: that
//      executable, no arguments;
//   2. the sidecar `tal-mosk-backend` in the running executable's folder;
//   3. a script bundle run by Node.js: the Node.js program (TAL_MOSK_NODE,
//      a bundled `node/node`, or `node` on PATH), then the bundle
//      (TAL_MOSK_BACKEND_BUNDLE, or `dist-backend/tal-mosk-backend.cjs` in the
//      usual folders) as its only argument.
// docs/worker-bridge.md lists the candidate paths. The search runs afresh at
// every start and remembers nothing. Environment values that are not valid
// UTF-8 count as unset.
//
// Thread-safety: reads only the environment and the file system; safe from
// any thread. The probe of `node` starts a short-lived child and waits for it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "runtime/worker_process.hpp"

namespace talmosk::runtime {

// The places the search looks at, injectable for tests.
struct WorkerLocateContext {
  // Folder of the running executable; nullopt when it cannot be determined.
  std::optional<std::filesystem::path> exe_dir;
  // The current working folder; nullopt when it cannot be determined.
  std::optional<std::filesystem::path> current_dir;
  // True when `program --version` runs and exits with code 0.
  std::function<bool(const std::string& program)> program_runs;
};

// The running process's context: /proc/self/exe, the working folder, and
// probe_program_version as the probe.
WorkerLocateContext current_worker_locate_context();

// Runs `program --version` (PATH search, argument vector, no shell) with its
// output and error discarded, waits for it, and answers whether it exited
// with code 0.
bool probe_program_version(const std::string& program);

// The command that starts the worker, or one of the texts
// "Backend worker not found. Build release assets (npm run build:release:assets) or install Node.js for development.",
// "TAL_MOSK_BACKEND_BUNDLE does not point to a file: <value>",
// "Bundled backend worker was not found. Run `npm run build:backend` to create dist-backend/tal-mosk-backend.cjs.".
core::Result<WorkerCommand> locate_backend_worker(const WorkerLocateContext& context);

// locate_backend_worker with current_worker_locate_context().
core::Result<WorkerCommand> locate_backend_worker();

}  // namespace talmosk::runtime
