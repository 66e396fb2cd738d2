#include "db/gold_sample_bridge.hpp"

#include <string>

namespace talmosk::db {

core::Result<core::Json> dispatch_gold_sample_host_method(std::string_view method, const core::Json& /*payload*/) {
  return core::fail(std::string(method) + " is not available yet.");
}

}  // namespace talmosk::db
