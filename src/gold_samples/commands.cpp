/*
 * Each command runs one named gold-sample host method as a blocking task and answers its result:
 * status sends an empty object, search sends the request, and get sends {"id": id}.
 */
#include "gold_samples/commands.hpp"

#include "db/gold_sample_bridge.hpp"
#include "runtime/blocking_tasks.hpp"

namespace talmosk::gold_samples {

using core::Json;

core::Result<Json> gold_sample_status_command() {
  return runtime::run_blocking_command_task(
      [] { return db::dispatch_gold_sample_host_method("host_gold_sample_status", Json::object()); });
}

core::Result<Json> gold_sample_search_command(const Json& request) {
  // Captured by value, so the task owns its own copy.
  return runtime::run_blocking_command_task(
      [request] { return db::dispatch_gold_sample_host_method("host_gold_sample_search", request); });
}

core::Result<Json> gold_sample_get_command(const std::string& id) {
  return runtime::run_blocking_command_task(
      [id] { return db::dispatch_gold_sample_host_method("host_gold_sample_get", Json{{"id", id}}); });
}

}  // namespace talmosk::gold_samples
