/*
 * Forwards the abort command to the process-wide chapter production registry and returns its
 * answer unchanged.
 */
#include "provider/dispatch/commands.hpp"

#include "runtime/chapter_abort_registry.hpp"

namespace talmosk::provider {

core::Json abort_native_chapter_production_command(std::string_view run_id) {
  return runtime::abort_chapter_production_run(run_id);
}

}  // namespace talmosk::provider
