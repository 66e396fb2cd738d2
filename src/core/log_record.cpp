/*
 * Formats a leveled record into a single prefixed standard-error line through log_line, then
 * passes the same record to the observer held in a process-wide atomic slot, if one is installed.
 * The slot starts null, so until an observer is installed only the line is written. The record
 * passed on holds views over the caller's arguments.
 */
#include "core/log_record.hpp"

#include <atomic>

#include "core/log.hpp"

namespace talmosk::core {
namespace {

std::atomic<LogRecordObserver*>& observer_slot() {
  static std::atomic<LogRecordObserver*> slot{nullptr};
  return slot;
}

}  // namespace

std::string_view log_level_text(LogLevel level) {
  switch (level) {
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  return "INFO";
}

void install_log_record_observer(LogRecordObserver* observer) {
  observer_slot().store(observer, std::memory_order_release);
}

void log_record(LogLevel level, std::string_view target, std::string_view message,
                std::initializer_list<LogField> fields) {
  std::string line;
  line.append(log_level_text(level)).append(" ").append(target).append(": ").append(message);
  for (const LogField& field : fields) line.append(" ").append(field.key).append("=").append(field.value);
  log_line(line);
  // The acquire load pairs with the release store in install_log_record_observer, so an observer
  // installed on another thread is seen fully built. The line is written before the observer runs,
  // and it is written whether or not any observer is installed.
  if (LogRecordObserver* observer = observer_slot().load(std::memory_order_acquire)) {
    observer->on_log_record(
        {.level = level, .target = target, .message = message, .fields = std::span(fields.begin(), fields.size())});
  }
}

}  // namespace talmosk::core
