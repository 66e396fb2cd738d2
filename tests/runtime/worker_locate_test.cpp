/*
 * Checks how the command that starts the backend worker is chosen from environment variables and
 * files around an executable folder and a working folder. The table test builds a fresh temporary
 * tree for each row, unsets the three variables, applies the row's values with {root} substituted,
 * and passes a context whose probe records every program it is asked about and accepts only the
 * row's runnable names. Expected commands and error texts get the same substitution before
 * comparison. Separate tests cover contexts with unknown folders, running a program without a
 * shell, and the context of the running process.
 */
#include "runtime/worker_locate.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace talmosk::runtime {
namespace worker_locate_test {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Expected when neither a standalone executable nor any Node program is found, even if a bundle
// exists.
constexpr const char* kNotFound =
    "Backend worker not found. Build release assets (npm run build:release:assets) or install Node.js for "
    "development.";
// Expected once a Node program is settled but no bundle script exists in any searched place.
constexpr const char* kNoBundle =
    "Bundled backend worker was not found. Run `npm run build:backend` to create dist-backend/tal-mosk-backend.cjs.";

// A fake install tree: <root>/app/bin is the exe folder, <root>/cwd the
// working folder. Each row lists the files to create (relative to <root>)
// and the environment, and expects a command or an error text.
struct Row {
  const char* name;
  // Each path is created as a file, so a longer path such as custom/dir/x turns custom/dir into a
  // folder.
  std::vector<std::string> files;
  // nullopt unsets the variable.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;  // "{root}" is replaced
  // The probe answers true only for these names and false for all others.
  std::set<std::string> runnable;                                       // programs the probe accepts
  core::Result<WorkerCommand> expected;                                 // "{root}" is replaced
};

// Replaces every occurrence, searching again from the start after each replacement; for example
// "{root}/custom/worker" with root /tmp/r becomes "/tmp/r/custom/worker".
std::string with_root(std::string text, const fs::path& root) {
  const std::string marker = "{root}";
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
    text.replace(at, marker.size(), root.string());
  }
  return text;
}

// With no arguments the command runs a standalone executable directly.
WorkerCommand command(std::string program, std::vector<std::string> args = {}) {
  return WorkerCommand{std::move(program), std::move(args)};
}

const std::vector<Row>& rows() {
  // Rows follow the rule order. An environment executable counts only if it names an existing
  // file; a folder, a missing path or a non-UTF-8 value falls through. Next comes the sidecar
  // beside the executable, which must also be a file. For Node, a nonblank TAL_MOSK_NODE is used
  // verbatim, spaces included. Otherwise bundled copies are tried at exe/resources/node, exe/node,
  // then parent/resources/node, and only then the bare name node, which needs the probe. The empty
  // runnable sets in the bundled rows show that bundled copies are taken without probing.
  static const std::vector<Row> table = {
      {"executable from the environment", {"custom/worker"}, {{"TAL_MOSK_BACKEND_EXE", "{root}/custom/worker"}}, {},
       command("{root}/custom/worker")},
      {"environment executable wins over the sidecar",
       {"custom/worker", "app/bin/tal-mosk-backend"},
       {{"TAL_MOSK_BACKEND_EXE", "{root}/custom/worker"}},
       {},
       command("{root}/custom/worker")},
      {"a folder in the environment is ignored",
       {"custom/dir/x", "app/bin/tal-mosk-backend"},
       {{"TAL_MOSK_BACKEND_EXE", "{root}/custom/dir"}},
       {},
       command("{root}/app/bin/tal-mosk-backend")},
      {"a missing file in the environment is ignored", {}, {{"TAL_MOSK_BACKEND_EXE", "{root}/missing"}}, {},
       core::fail(kNotFound)},
      {"a value that is not UTF-8 counts as unset", {}, {{"TAL_MOSK_BACKEND_EXE", "\xff"}}, {}, core::fail(kNotFound)},
      {"sidecar beside the executable", {"app/bin/tal-mosk-backend"}, {}, {}, command("{root}/app/bin/tal-mosk-backend")},
      {"a sidecar folder is not a file", {"app/bin/tal-mosk-backend/x"}, {}, {}, core::fail(kNotFound)},
      {"node from the environment is used untrimmed",
       {"cwd/dist-backend/tal-mosk-backend.cjs"},
       {{"TAL_MOSK_NODE", " node "}},
       {},
       command(" node ", {"{root}/cwd/dist-backend/tal-mosk-backend.cjs"})},
      {"blank node in the environment counts as unset",
       {"cwd/dist-backend/tal-mosk-backend.cjs"},
       {{"TAL_MOSK_NODE", " \t "}},
       {"node"},
       command("node", {"{root}/cwd/dist-backend/tal-mosk-backend.cjs"})},
      {"bundled node: resources of the exe folder first",
       {"app/bin/resources/node/node", "app/bin/node/node", "app/resources/node/node", "app/bin/dist-backend/tal-mosk-backend.cjs"},
       {},
       {"node"},
       command("{root}/app/bin/resources/node/node", {"{root}/app/bin/dist-backend/tal-mosk-backend.cjs"})},
      {"bundled node: then the exe folder",
       {"app/bin/node/node", "app/resources/node/node", "app/bin/dist-backend/tal-mosk-backend.cjs"},
       {},
       {},
       command("{root}/app/bin/node/node", {"{root}/app/bin/dist-backend/tal-mosk-backend.cjs"})},
      {"bundled node: then resources of the parent",
       {"app/resources/node/node", "app/bin/dist-backend/tal-mosk-backend.cjs"},
       {},
       {},
       command("{root}/app/resources/node/node", {"{root}/app/bin/dist-backend/tal-mosk-backend.cjs"})},
      {"no node at all", {"cwd/dist-backend/tal-mosk-backend.cjs"}, {}, {}, core::fail(kNotFound)},
      {"bundle from the environment",
       {"custom/bundle.cjs", "cwd/dist-backend/tal-mosk-backend.cjs"},
       {{"TAL_MOSK_BACKEND_BUNDLE", "{root}/custom/bundle.cjs"}},
       {"node"},
       command("node", {"{root}/custom/bundle.cjs"})},
      {"a missing bundle in the environment fails even with a default bundle present",
       {"cwd/dist-backend/tal-mosk-backend.cjs"},
       {{"TAL_MOSK_BACKEND_BUNDLE", "{root}/missing.cjs"}},
       {"node"},
       core::fail("TAL_MOSK_BACKEND_BUNDLE does not point to a file: {root}/missing.cjs")},
      {"an empty bundle variable is set, and not a file",
       {"cwd/dist-backend/tal-mosk-backend.cjs"},
       {{"TAL_MOSK_BACKEND_BUNDLE", ""}},
       {"node"},
       core::fail("TAL_MOSK_BACKEND_BUNDLE does not point to a file: ")},
      {"bundle: the working folder first",
       {"cwd/dist-backend/tal-mosk-backend.cjs", "app/bin/resources/dist-backend/tal-mosk-backend.cjs"},
       {},
       {"node"},
       command("node", {"{root}/cwd/dist-backend/tal-mosk-backend.cjs"})},
      {"bundle: then resources of the exe folder",
       {"app/bin/resources/dist-backend/tal-mosk-backend.cjs", "app/bin/dist-backend/tal-mosk-backend.cjs"},
       {},
       {"node"},
       command("node", {"{root}/app/bin/resources/dist-backend/tal-mosk-backend.cjs"})},
      {"bundle: then resources of the parent",
       {"app/resources/dist-backend/tal-mosk-backend.cjs"},
       {},
       {"node"},
       command("node", {"{root}/app/resources/dist-backend/tal-mosk-backend.cjs"})},
      {"no bundle anywhere", {}, {}, {"node"}, core::fail(kNoBundle)},
  };
  return table;
}

// For the bundle, a set TAL_MOSK_BACKEND_BUNDLE, even an empty one, must name a file or location
// fails at once. Otherwise the working folder's dist-backend comes first, then the exe folder's
// resources, then the exe folder's own dist-backend. The parent's resources are also searched.
TEST(LocateBackendWorker, FollowsTheRulesInOrder) {
  for (const Row& row : rows()) {
    TempDir root;
    for (const std::string& file : row.files) write_file(root / file, "#!/bin/sh\n");
    std::vector<std::unique_ptr<ScopedEnv>> env;
    // All three variables are cleared first so the surrounding environment cannot leak into a row;
    // the row's own values are applied after them.
    for (const char* name : {"TAL_MOSK_BACKEND_EXE", "TAL_MOSK_NODE", "TAL_MOSK_BACKEND_BUNDLE"}) {
      env.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    for (const auto& [name, value] : row.env) {
      // A nullopt value stays nullopt and unsets the variable; text values get {root} replaced.
      env.push_back(std::make_unique<ScopedEnv>(name, value ? std::optional(with_root(*value, root.path())) : value));
    }
    std::vector<std::string> probed;
    // The executable folder is <root>/app/bin, so its parent is <root>/app; the working folder is
    // <root>/cwd.
    const WorkerLocateContext context{root / "app/bin", root / "cwd", [&](const std::string& program) {
                                        probed.push_back(program);
                                        return row.runnable.contains(program);
                                      }};

    // The static table is never changed; substitution works on a copy.
    core::Result<WorkerCommand> expected = row.expected;
    if (expected) {
      expected->program = with_root(expected->program, root.path());
      for (std::string& arg : expected->args) arg = with_root(arg, root.path());
    } else {
      // Error texts can carry the root too, as in the missing-bundle row.
      expected = core::fail(with_root(expected.error(), root.path()));
    }
    EXPECT_EQ(locate_backend_worker(context), expected) << row.name;
    // Only the bare name node may ever be probed; bundled copies, the TAL_MOSK_NODE value and
    // executables must not be.
    for (const std::string& program : probed) EXPECT_EQ(program, "node") << row.name;
  }
}

// With both folders unknown, only TAL_MOSK_NODE supplies Node, and no place is left to search for
// a bundle, so the null probe is never needed and location ends with kNoBundle.
TEST(LocateBackendWorker, SkipsFoldersThatCannotBeDetermined) {
  const ScopedEnv exe("TAL_MOSK_BACKEND_EXE", std::nullopt);
  const ScopedEnv node("TAL_MOSK_NODE", "node");
  const ScopedEnv bundle("TAL_MOSK_BACKEND_BUNDLE", std::nullopt);
  const WorkerLocateContext nothing_known{std::nullopt, std::nullopt, nullptr};
  EXPECT_EQ(locate_backend_worker(nothing_known), core::fail(kNoBundle));

  TempDir root;
  write_file(root / "dist-backend/tal-mosk-backend.cjs", "");
  // With the executable folder at the filesystem root, location still succeeds through the working
  // folder's bundle.
  const WorkerLocateContext at_root{fs::path("/"), root.path(), nullptr};
  EXPECT_EQ(locate_backend_worker(at_root),
            command("node", {(root / "dist-backend/tal-mosk-backend.cjs").string()}));
}

TEST(LocateBackendWorker, ProbeRunsTheProgramWithoutAShell) {
  // The commands true and false ignore any arguments, so these results depend only on exit status,
  // and a path that cannot start counts as failure.
  EXPECT_TRUE(probe_program_version("true"));
  EXPECT_FALSE(probe_program_version("false"));
  EXPECT_FALSE(probe_program_version("/nonexistent/tal-mosk-node"));
  EXPECT_FALSE(probe_program_version("true; false")) << "no shell: the whole text is one program name";
}

// Relies on Linux /proc/self/exe to find the running test binary's folder independently of the
// code under test.
TEST(LocateBackendWorker, CurrentContextIsThisProcess) {
  const WorkerLocateContext context = current_worker_locate_context();
  ASSERT_TRUE(context.exe_dir.has_value());
  EXPECT_EQ(*context.exe_dir, fs::read_symlink("/proc/self/exe").parent_path());
  EXPECT_EQ(context.current_dir, fs::current_path());
  EXPECT_TRUE(context.program_runs);
}

}  // namespace worker_locate_test
}  // namespace talmosk::runtime
