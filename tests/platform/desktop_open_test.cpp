/*
 * Tests open_with_desktop by putting a script named xdg-open first on PATH and checking which
 * failure reason it reports. open_with_desktop returns whether the opener could start, and it
 * reports a later failure through the callback. reported_failure waits on a promise that the
 * callback fulfils, so each check blocks until the report arrives.
 */
#include "platform/desktop_open.hpp"

#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace talmosk::platform {
namespace desktop_open_test {

using talmosk::testing::ScopedEnv;
using talmosk::testing::TempDir;

// A stand-in xdg-open, first on PATH, that runs `body` as a shell script.
class FakeOpener {
 public:
  // PATH becomes the temp dir alone, so no other opener is found. dir_ is declared before path_,
  // so it exists when path_ is built, and PATH is restored before the directory is removed.
  explicit FakeOpener(const std::string& body) : path_("PATH", (dir_.path()).string()) {
    const auto program = dir_ / "xdg-open";
    talmosk::testing::write_file(program, "#!/bin/sh\n" + body + "\n");
    // owner_all gives the script the execute bit it needs to run.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }

 private:
  TempDir dir_;
  ScopedEnv path_;
};

// The failure the opener reported; the test waits for it as an event.
std::string reported_failure(const std::string& body) {
  FakeOpener opener(body);
  std::promise<std::string> reported;
  auto failure = reported.get_future();
  EXPECT_TRUE(open_with_desktop("/tmp/page.html", [&reported](const std::string& reason) { reported.set_value(reason); }));
  return failure.get();
}

TEST(DesktopOpen, AFailingOpenerIsReportedWithItsLastErrorLineOrItsStatus) {
  // The reported reason is the last non-empty stderr line: the trailing blank echo is skipped and
  // the earlier "opening" line is ignored.
  EXPECT_EQ(reported_failure("echo 'opening' >&2\necho 'Running as root without --no-sandbox is not supported.' >&2\n"
                             "echo >&2\nexit 1"),
            "Running as root without --no-sandbox is not supported.");
  // With nothing on stderr, the reason falls back to the exit status.
  EXPECT_EQ(reported_failure("exit 4"), "xdg-open exited with status 4");
}

TEST(DesktopOpen, AnOpenerThatCannotStartFailsAtOnce) {
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  // With only an empty directory on PATH no opener can start, so the call returns false and the
  // callback must never run.
  EXPECT_FALSE(open_with_desktop("/tmp/page.html", [](const std::string&) { ADD_FAILURE() << "no opener ran"; }));
}

}  // namespace desktop_open_test
}  // namespace talmosk::platform
