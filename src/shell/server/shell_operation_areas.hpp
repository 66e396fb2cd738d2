// The areas of the shell's operations, each a function from an operation
// name and its arguments to an answer; none means the area does not know the
// operation. Internal to the shell operations.
#pragma once

#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::shell {

using OperationAnswer = std::optional<core::Result<core::Json>>;

OperationAnswer app_operation(std::string_view operation, const core::Json& args);
OperationAnswer window_operation(std::string_view operation, const core::Json& args);
OperationAnswer event_operation(std::string_view operation, const core::Json& args);
OperationAnswer path_operation(std::string_view operation, const core::Json& args);
OperationAnswer dialog_operation(std::string_view operation, const core::Json& args);

}  // namespace talmosk::shell
