// Log records: operational lines with a level, written in the one style
// "tal-mosk: <LEVEL> <target>: <message>[ <key>=<value>...]" on standard
// error (core/log.hpp), then handed to the observer installed for the
// process, if any: the live trace pipeline turns a warning or an error logged
// during a provider call into an event of that call's span.
//
// Any thread. Never pass a secret: the line is read by anyone watching the
// terminal, and the observer may send what it gets to a collector.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace talmosk::core {

enum class LogLevel { Info, Warn, Error };

// "INFO", "WARN" or "ERROR".
std::string_view log_level_text(LogLevel level);

// One field of a record, written as key=value; `value` as the line shows it
// (callers quote caller-supplied texts themselves, so they cannot break it).
struct LogField {
  std::string_view key;
  std::string value;
};

// A record as the observer sees it; every view lives only for the call.
struct LogRecord {
  LogLevel level = LogLevel::Info;
  std::string_view target;
  std::string_view message;
  std::span<const LogField> fields;
};

class LogRecordObserver {
 public:
  virtual ~LogRecordObserver() = default;
  // Called on the thread that logged, after the line is written; must not log.
  virtual void on_log_record(const LogRecord& record) = 0;
};

// Installs `observer` for the rest of the process (null removes it).
// Start-up, exit and tests only; `observer` must outlive every record logged
// while it is installed.
void install_log_record_observer(LogRecordObserver* observer);

void log_record(LogLevel level, std::string_view target, std::string_view message,
                std::initializer_list<LogField> fields = {});

}  // namespace talmosk::core
