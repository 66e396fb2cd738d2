/*
 * Moves pending developer telemetry rows out of the outbox, either by POSTing each envelope to an
 * ingest URL or by writing one batch as a JSON-lines file, and runs a periodic flush on a
 * background thread. The flush and the export both take one function-local static mutex before
 * listing rows, so two deliveries cannot list the same pending rows at once. The auto-flush class
 * owns a thread that runs run_dev_telemetry_auto_flush with its own wait. That wait both paces the
 * passes and serves as the pause between rows, so stop() interrupts either wait and the loop ends
 * after the step in progress.
 */
#include "telemetry/dev_telemetry_delivery.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/clock.hpp"
#include "core/env.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"
#include "provider/client/http_client.hpp"
#include "telemetry/dev_telemetry_state.hpp"

namespace talmosk::telemetry {

using core::Json;

namespace {

// A function-local static, so the mutex exists on first use whatever the order of static
// initialization.
std::mutex& delivery_mutex() {
  static std::mutex mutex;
  return mutex;
}

// A missing or non-integer id becomes 0.
std::int64_t row_id(const Json& row) { return core::i64_at(row, "id").value_or(0); }

Json row_envelope(const Json& row) { return core::copy_key_or(row, "envelope", Json::object()); }

// Creates the first free name of "<stem>.jsonl", "<stem>-1.jsonl", ...
core::Result<std::pair<int, std::filesystem::path>> create_export_file(const std::filesystem::path& folder,
                                                                       const std::string& stem) {
  // Attempt 0 uses the bare stem and later attempts add "-N"; if "x.jsonl" and "x-1.jsonl" already
  // exist, for example, "x-2.jsonl" is created.
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path path =
        folder / (stem + (attempt == 0 ? std::string() : "-" + std::to_string(attempt)) + ".jsonl");
    // O_EXCL makes a taken name fail with EEXIST instead of being overwritten, and O_NOFOLLOW
    // refuses a symbolic link as the final component.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return std::pair{fd, path};
    // Any error other than EEXIST, or a name still taken at attempt 1000, ends the search with the
    // strerror text.
    if (errno != EEXIST || attempt >= 1000) return core::fail(std::strerror(errno));
  }
}

// Runs with delivery_mutex held by its caller.
core::Result<Json> flush_locked(db::AppDb& db, const std::string& url, const DeliveryPause& pause) {
  auto rows = list_pending_dev_telemetry_rows(db, kFlushBatchLimit);
  if (!rows) return core::fail(rows.error());
  std::int64_t flushed = 0;
  std::int64_t failed = 0;
  // An empty batch returns before any HTTP client is created.
  if (rows->empty()) return Json{{"success", true}, {"flushed", 0}, {"failed", 0}};
  auto client = provider::make_provider_http_client(kIngestPostLimit);
  if (!client) return core::fail(client.error());
  bool first = true;
  for (const Json& row : *rows) {
    // The pause runs only between rows; when it answers false, the rows not yet sent stay pending
    // and the counts so far are returned.
    if (!first && !pause(kFlushRowGap)) break;
    first = false;
    const std::vector<std::int64_t> ids{row_id(row)};
    provider::HttpRequest request{.method = "POST", .url = url, .headers = {}, .body = core::to_compact_json(row_envelope(row))};
    request.headers.push_back({"Content-Type", "application/json"});
    auto response = (*client)->send(request, nullptr);
    core::Result<void> noted;
    if (!response) {
      noted = record_dev_telemetry_flush_error(db, ids, response.error().message);
      ++failed;
    } else if (response->status >= 200 && response->status <= 299) {
      noted = mark_dev_telemetry_rows_flushed(db, ids);
      ++flushed;
    } else {
      // A status with no known phrase, such as 599, is recorded as "HTTP 599 <unknown status
      // code>".
      const std::string_view reason = provider::http_reason_phrase(response->status);
      noted = record_dev_telemetry_flush_error(
          db, ids,
          "HTTP " + std::to_string(response->status) + " " + (reason.empty() ? "<unknown status code>" : std::string(reason)));
      ++failed;
    }
    // A failure to record an outcome ends the whole flush as an error and drops the counts; rows
    // handled before it keep their recorded state.
    if (!noted) return core::fail(noted.error());
  }
  // For example, three rows with one non-2xx answer give {"success": false, "flushed": 2,
  // "failed": 1}.
  return Json{{"success", failed == 0}, {"flushed", flushed}, {"failed", failed}};
}

}  // namespace

core::Result<Json> flush_dev_telemetry_outbox(db::AppDb& db, std::string_view ingest_url, const DeliveryPause& pause) {
  // The URL is trimmed before validation, so a URL padded with whitespace is checked and posted
  // without the padding.
  const std::string url = core::trimmed_text(ingest_url);
  if (auto valid = validate_dev_ingest_url(url); !valid) return core::fail(valid.error());
  std::lock_guard lock(delivery_mutex());
  return flush_locked(db, url, pause);
}

core::Result<Json> export_dev_telemetry_outbox_to_file(db::AppDb& db, std::string_view folder_text) {
  const std::filesystem::path folder(folder_text);
  std::error_code error;
  // The folder and its parents are created before the lock is taken; a folder that already exists
  // is not an error.
  std::filesystem::create_directories(folder, error);
  if (error) return core::fail(error.message());
  std::lock_guard lock(delivery_mutex());
  auto rows = list_pending_dev_telemetry_rows(db, kExportBatchLimit);
  if (!rows) return core::fail(rows.error());
  if (rows->empty()) return Json{{"success", true}, {"exported", 0}, {"path", nullptr}};

  std::vector<std::int64_t> ids;
  std::string content;
  for (const Json& row : *rows) {
    // A row without an integer id adds no id, and a row without an envelope adds no line, so the
    // count of marked ids and the count of written lines can differ.
    if (auto id = core::i64_at(row, "id")) ids.push_back(*id);
    if (const Json* envelope = core::find_key(row, "envelope")) content += core::to_compact_json(*envelope) + "\n";
  }
  auto created = create_export_file(folder, "tal-mosk-dev-telemetry-" + core::get_unix_time_ms());
  if (!created) return core::fail(created.error());
  const auto& [fd, path] = *created;
  const bool written = core::write_all_to_fd(fd, content);
  // errno is captured straight after the write, before close can change it.
  const int write_error = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    std::filesystem::remove(path, error);
    // The partial file is removed, so no file is left behind; when only close failed, EIO is
    // reported rather than the close's own errno.
    return core::fail(std::strerror(written ? EIO : write_error));
  }
  // Rows are marked only after the file is written and closed; if marking fails, the error is
  // returned and the file stays in place.
  if (auto marked = mark_dev_telemetry_rows_flushed(db, ids); !marked) return core::fail(marked.error());
  // exported counts the marked ids, not the written lines.
  return Json{{"success", true},
              {"exported", static_cast<std::int64_t>(ids.size())},
              {"path", core::path_text(path)}};
}

void run_dev_telemetry_auto_flush_pass(db::AppDb& db, const DeliveryPause& pause) {
  if (!dev_telemetry_upload_enabled(db)) return;
  const auto url = core::read_env_text("TAL_MOSK_DEV_INGEST_URL");
  // A missing or blank URL returns silently; only a URL that fails validation is logged.
  if (!url || core::is_blank(*url)) return;
  if (auto valid = validate_dev_ingest_url(*url); !valid) {
    core::log_line("dev telemetry auto-flush skipped: " + valid.error());
    return;
  }
  // The raw URL is passed on, and flush_dev_telemetry_outbox trims and checks it again.
  if (auto flushed = flush_dev_telemetry_outbox(db, *url, pause); !flushed) {
    core::log_line("dev telemetry auto-flush failed: " + flushed.error());
  }
}

// The wait comes first, so the first pass runs only after a full period.
void run_dev_telemetry_auto_flush(db::AppDb& db, const std::function<bool(std::chrono::seconds)>& wait,
                                  const DeliveryPause& pause) {
  while (wait(kAutoFlushPeriod)) run_dev_telemetry_auto_flush_pass(db, pause);
}

// The thread captures this, which is why copying is deleted; it must be stopped before the members
// it uses are destroyed, which the destructor does through stop().
DevTelemetryAutoFlush::DevTelemetryAutoFlush(db::AppDb& db) {
  thread_ = std::thread([this, &db] {
    // The generic lambda passes seconds on to wait, which takes milliseconds.
    const auto wait_for = [this](auto period) { return wait(period); };
    run_dev_telemetry_auto_flush(db, wait_for, [this](std::chrono::milliseconds gap) { return wait(gap); });
  });
}

DevTelemetryAutoFlush::~DevTelemetryAutoFlush() { stop(); }

// stopping_ is set under the mutex so the waiting predicate cannot miss it; the joinable check
// lets a second call, such as the destructor after an explicit stop, skip the join.
void DevTelemetryAutoFlush::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool DevTelemetryAutoFlush::wait(std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  // wait_for with a predicate returns true once stopping_ is set, and the negation makes true mean
  // that the whole period passed; if stopping_ is already set, it answers false at once.
  return !wake_.wait_for(lock, period, [this] { return stopping_; });
}

}  // namespace talmosk::telemetry
