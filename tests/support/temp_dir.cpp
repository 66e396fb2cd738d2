/*
 * Builds the shared test fixtures on plain POSIX and standard-library calls. TempDir and ScopedEnv
 * tie a folder or an environment variable to an object's lifetime and put things back in their
 * destructors. The file helpers move whole files as bytes, and pass_the_file_time_of rewrites a
 * probe file until the kernel's status-change clock has moved past a given file's. The database
 * helpers report failures through the test framework instead of throwing; only mkdtemp and stat
 * failures throw.
 */
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace talmosk::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tal-mosk-test-XXXXXX").string();
  // mkdtemp replaces the six X's inside the buffer, so afterwards the string holds the created
  // folder's path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // A variable that was absent leaves previous_ empty, so the destructor unsets it instead of
  // restoring it.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  // trunc drops any earlier content, so a shorter write leaves no tail from the old file.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return std::move(content).str();
}

namespace {
std::int64_t status_change_ns_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("stat failed: " + path.string());
  // Seconds and nanoseconds become one number, e.g. 2 s and 5 ns give 2000000005, so comparisons
  // work across second boundaries.
  return static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
}
}  // namespace

void pass_the_file_time_of(const std::filesystem::path& path) {
  const std::filesystem::path probe = path.parent_path() / ".time-probe";
  const std::int64_t stamped = status_change_ns_of(path);
  // Each rewrite refreshes the probe's status-change time. The loop ends only once that time is
  // strictly later than the stamped one, so a change made afterwards can be told apart from
  // path's.
  do {
    write_file(probe, "x");
  } while (status_change_ns_of(probe) <= stamped);
  std::filesystem::remove(probe);
}

std::unique_ptr<TestDb> open_test_db() {
  auto test_db = std::make_unique<TestDb>();
  auto opened = db::open_app_db_at(test_db->db_path());
  // The test is marked failed, but the TempDir is still returned with db left null.
  if (!opened) {
    ADD_FAILURE() << "open_app_db_at failed: " << opened.error();
    return test_db;
  }
  test_db->db = std::move(*opened);
  return test_db;
}

::testing::AssertionResult register_supervisor_run(db::AppDb& db, std::string_view parent_run_id,
                                                   std::string_view child_graph_kind) {
  // The two names are bound as parameters, and both time columns are fixed at '1'.
  auto inserted = db.with_connection([&](db::Connection& connection) -> core::Result<void> {
    auto done = connection.execute(
        "INSERT INTO supervisor_runs (parent_run_id, child_graph_kind, created_at, updated_at) VALUES (?, ?, '1', '1')",
        parent_run_id, child_graph_kind);
    if (!done) return core::fail(done.error());
    return {};
  });
  if (!inserted) return ::testing::AssertionFailure() << "register_supervisor_run: " << inserted.error();
  return ::testing::AssertionSuccess();
}

}  // namespace talmosk::testing
