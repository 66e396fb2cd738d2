// The dialog area: open, save and message, answered by the dialog backend,
// and whether it can show any. A cancelled dialog answers null (open, save)
// or false (message).
#include <array>
#include <string>

#include "core/json.hpp"
#include "platform/dialogs.hpp"
#include "shell/server/shell_operation_areas.hpp"

namespace talmosk::shell {
namespace {

// Used as the title of every file and message dialog whose arguments give no "title".
constexpr std::string_view kDefaultTitle = "Tal Mosk Studio";

// The file dialogs take their settings in an "options" object.
const core::Json& dialog_options(const core::Json& args) {
  // When "options" is missing or is not an object, the top-level arguments are read instead, so
  // {"title":"T"} and {"options":{"title":"T"}} give the same request.
  const core::Json* options = core::find_key(args, "options");
  return options && options->is_object() ? *options : args;
}

std::vector<platform::FileFilter> read_file_filters(const core::Json& options) {
  std::vector<platform::FileFilter> filters;
  const core::Json* list = core::find_key(options, "filters");
  if (!list || !list->is_array()) return filters;
  // Every entry yields one filter, even one whose name is missing (it becomes "") or whose
  // extensions list is absent; only string extensions are kept, so ["png", 3] gives just "png".
  for (const core::Json& entry : *list) {
    platform::FileFilter filter{core::string_at(entry, "name").value_or(""), {}};
    if (const core::Json* extensions = core::find_key(entry, "extensions"); extensions && extensions->is_array()) {
      for (const core::Json& extension : *extensions) {
        if (extension.is_string()) filter.extensions.push_back(extension.get<std::string>());
      }
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

platform::FileDialogRequest read_file_request(const core::Json& args) {
  const core::Json& options = dialog_options(args);
  platform::FileDialogRequest request;
  request.title = core::string_at(options, "title").value_or(std::string(kDefaultTitle));
  request.filters = read_file_filters(options);
  // An empty "defaultPath" is treated like a missing one and leaves default_path untouched.
  if (auto start = core::string_at(options, "defaultPath"); start && !start->empty()) request.default_path = *start;
  request.directory = core::bool_at(options, "directory").value_or(false);
  request.multiple = core::bool_at(options, "multiple").value_or(false);
  return request;
}

core::Result<core::Json> open_dialog(const core::Json& args) {
  const platform::FileDialogRequest request = read_file_request(args);
  // The backend call blocks until the dialog closes; an empty list of choices means the user
  // cancelled.
  auto chosen = platform::dialog_backend()->open(request);
  if (!chosen) return core::fail(chosen.error());
  if (chosen->empty()) return core::Json(nullptr);
  // The answer's shape follows the request, not the count: without "multiple" only the first path
  // is answered, as a string; with it an array is answered, even for a single path.
  if (!request.multiple) return core::Json(chosen->front().string());
  core::Json paths = core::Json::array();
  for (const auto& path : *chosen) paths.push_back(path.string());
  return paths;
}

core::Result<core::Json> save_dialog(const core::Json& args) {
  auto chosen = platform::dialog_backend()->save(read_file_request(args));
  if (!chosen) return core::fail(chosen.error());
  // The inner optional is empty when the save dialog was cancelled, which answers null.
  if (!*chosen) return core::Json(nullptr);
  return core::Json((*chosen)->string());
}

struct KindName {
  std::string_view name;
  platform::MessageKind kind;
};

constexpr std::array<KindName, 3> kMessageKinds{{
    {"info", platform::MessageKind::info},
    {"warning", platform::MessageKind::warning},
    {"error", platform::MessageKind::error},
}};

core::Result<core::Json> message_dialog(const core::Json& args) {
  auto text = core::string_at(args, "message");
  // Only a missing or non-string "message" is rejected; every other field falls back to a default.
  if (!text) return core::fail("invalid args `message` for command `plugin:dialog|message`: expected a string");
  platform::MessageRequest request;
  request.message = std::move(*text);
  request.title = core::string_at(args, "title").value_or(std::string(kDefaultTitle));
  const std::string kind = core::string_at(args, "kind").value_or("info");
  // An unknown "kind" such as "fatal" matches no row and leaves request.kind as MessageRequest
  // initialises it.
  for (const KindName& row : kMessageKinds) {
    if (row.name == kind) request.kind = row.kind;
  }
  request.ok_label = core::string_at(args, "okButtonLabel");
  request.cancel_label = core::string_at(args, "cancelButtonLabel");
  auto confirmed = platform::dialog_backend()->message(request);
  if (!confirmed) return core::fail(confirmed.error());
  // The backend's boolean is answered as it is, false for a cancelled message.
  return core::Json(*confirmed);
}

core::Result<core::Json> dialogs_available(const core::Json&) { return core::Json(platform::dialogs_available()); }

struct DialogOperation {
  std::string_view name;
  core::Result<core::Json> (*run)(const core::Json& args);
};

constexpr std::array<DialogOperation, 4> kDialogOperations{{
    {"available", dialogs_available},
    {"open", open_dialog},
    {"save", save_dialog},
    {"message", message_dialog},
}};

}  // namespace

OperationAnswer dialog_operation(std::string_view operation, const core::Json& args) {
  for (const DialogOperation& row : kDialogOperations) {
    // An operation not in the table answers nullopt, which the caller turns into "Command ... not
    // found" rather than an error from this area.
    if (row.name == operation) return row.run(args);
  }
  return std::nullopt;
}

}  // namespace talmosk::shell
