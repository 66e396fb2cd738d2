/*
 * Serializes resumes of a production session across threads and processes with a one-byte lock in
 * a file next to the app database. It then resumes the stored session and, when the session stops
 * at an act, runs the act pass. acquire derives the lock file from the database's main file and
 * the byte from the session id. The lock lasts as long as the returned object, and resume holds
 * it, along with any progress scope, for the whole call.
 */
#include "production_graph/act_provider/production_resume.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "core/hash.hpp"
#include "core/unicode.hpp"
#include "production_graph/act_provider/act_provider_pass.hpp"
#include "production_graph/orchestrator/production_finalize.hpp"
#include "runtime/worker_process.hpp"

namespace talmosk::production_graph {
namespace {

using core::Json;

// The app database's file; none for a database without one (in memory).
core::Result<std::string> app_db_file(db::AppDb& db) {
  // An in-memory database has no main file name; a null pointer and an empty name both become "".
  return db.with_connection([](db::Connection& connection) -> core::Result<std::string> {
    const char* file = sqlite3_db_filename(connection.raw(), "main");
    return std::string(file == nullptr ? "" : file);
  });
}

// The session's byte of the lock file: 60 bits of its id's SHA-256.
off_t session_lock_offset(std::string_view session_id) {
  // The first 15 hex digits give 60 bits, so the offset lies between 0 and 2^60 - 1 and fits a
  // 64-bit off_t. Two ids that share a byte also wait for each other.
  return static_cast<off_t>(std::stoull(core::sha256_hex(session_id).substr(0, 15), nullptr, 16));
}

}  // namespace

// Closing the descriptor releases the lock.
struct ProductionSessionLock::Held {
  runtime::UniqueFd fd;
};

ProductionSessionLock::ProductionSessionLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
ProductionSessionLock::ProductionSessionLock(ProductionSessionLock&&) noexcept = default;
ProductionSessionLock& ProductionSessionLock::operator=(ProductionSessionLock&&) noexcept = default;
ProductionSessionLock::~ProductionSessionLock() = default;

core::Result<ProductionSessionLock> ProductionSessionLock::acquire(db::AppDb& db, std::string_view session_id) {
  auto file = app_db_file(db);
  if (!file) return core::fail(file.error());
  // With no database file, the holder has no descriptor and nothing is locked.
  if (file->empty()) return ProductionSessionLock(std::make_unique<Held>());
  const std::string path = *file + ".production-runs.lock";
  // O_NOFOLLOW refuses a symbolic link at the lock path, and the file is created readable only by
  // its owner.
  runtime::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return core::fail("Cannot lock the production session: " + core::errno_text(errno));
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = session_lock_offset(session_id);
  range.l_len = 1;
  // An open-file-description lock belongs to this descriptor, not to the process, so two threads
  // with their own descriptors also exclude each other. The call blocks until the byte is free and
  // is retried after a signal.
  while (::fcntl(fd.get(), F_OFD_SETLKW, &range) != 0) {
    if (errno != EINTR) return core::fail("Cannot lock the production session: " + core::errno_text(errno));
  }
  return ProductionSessionLock(std::make_unique<Held>(Held{std::move(fd)}));
}

core::Result<Json> resume_production_session_with_provider(db::AppDb& db,
                                                          const std::optional<ProductionProgressSink>& progress,
                                                          std::string_view session_id) {
  const std::string id(core::trim_white_space(session_id));
  if (id.empty()) return core::fail("sessionId is required.");
  // Taken before the session is read, so a second resume sees the session as the first one left
  // it.
  auto lock = ProductionSessionLock::acquire(db, id);
  if (!lock) return core::fail(lock.error());
  std::optional<ScopedProductionProgressSink> scope;
  // The scope exists only for a non-empty sink and stays in place until the function returns.
  if (progress && *progress) scope.emplace(*progress);
  auto step = resume_stored_production_session(db, id);
  if (!step) return core::fail(step.error());
  // A session that is not waiting for its act returns the resume step unchanged.
  if (core::bool_at(*step, "needsProductionFinalize") != true) return step;
  return run_design_production_act_with_provider(db, progress, *step);
}

}  // namespace talmosk::production_graph
