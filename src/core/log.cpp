#include "core/log.hpp"

#include <memory>
#include <string>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace talmosk::core {
namespace {

// One process-wide logger whose pattern is the bare message: the prefix is
// part of the text so that plain and prefixed lines share one sink and one lock.
// It is never destroyed: pool threads that are not joined at exit may still
// log while static destructors run.
spdlog::logger& stderr_logger() {
  static const auto* const logger = new std::shared_ptr<spdlog::logger>([] {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    auto created = std::make_shared<spdlog::logger>("tal-mosk", std::move(sink));
    created->set_pattern("%v");
    created->set_level(spdlog::level::info);
    created->flush_on(spdlog::level::trace);
    return created;
  }());
  return **logger;
}

}  // namespace

void log_line(std::string_view message) {
  std::string line;
  line.reserve(kLogPrefix.size() + message.size());
  line.append(kLogPrefix).append(message);
  stderr_logger().info(line);
}

void log_plain_line(std::string_view message) { stderr_logger().info(message); }

}  // namespace talmosk::core
