/*
 * Serves the page's "plugin:<area>|<operation>" commands. handle_shell_operation checks the
 * command's shape, and route_operation splits it into area and operation and hands it to that
 * area's function from kAreas, or answers an error for an area listed as unsupported. An empty
 * answer from any step becomes a "Command ... not found" rejection. The app and window areas
 * answer from fixed JSON text tables, and the event area hands out listener ids and puts page
 * events on the runtime event bus. The state shared across calls is the atomic listener counter
 * and the window close handler, which runs only after a successful close has been answered.
 */
#include "shell/server/shell_operations.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <span>

#include "runtime/event_bus.hpp"
#include "shell/server/shell_operation_areas.hpp"

namespace talmosk::shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// An operation and its fixed answer, as JSON text.
struct FixedAnswer {
  std::string_view operation;
  // Must be valid JSON text; it is parsed again on every request, so "1.0" reaches the page as a
  // number and "null" as JSON null.
  std::string_view answer;
};

// The loopback shell ships inside the application, so the shell's version is
// the application's own.
constexpr std::array<FixedAnswer, 8> kAppAnswers{{
    {"name", R"("Tal Mosk Studio")"},
    {"version", R"("1.0.0")"},
    {"shell_version", R"("1.0.0")"},
    {"identifier", R"("com.talmosk.studio")"},
    {"bundle_type", "null"},
    {"supports_multiple_windows", "false"},
    {"register_listener", "null"},
    {"remove_listener", "null"},
}};

// The page's window as the configuration describes it, never maximised,
// minimised or full screen, since a browser tab cannot be made so.
constexpr std::array<FixedAnswer, 34> kWindowAnswers{{
    {"minimize", "null"},
    {"maximize", "null"},
    {"unmaximize", "null"},
    {"toggle_maximize", "null"},
    {"internal_toggle_maximize", "null"},
    {"start_dragging", "null"},
    {"close", "null"},
    {"is_maximized", "false"},
    {"is_minimized", "false"},
    {"is_fullscreen", "false"},
    {"is_focused", "true"},
    {"is_decorated", "false"},
    {"is_resizable", "true"},
    {"is_maximizable", "false"},
    {"is_minimizable", "false"},
    {"is_closable", "true"},
    {"is_visible", "true"},
    {"is_enabled", "true"},
    {"is_always_on_top", "false"},
    {"title", R"("Tal Mosk Studio")"},
    {"scale_factor", "1.0"},
    {"inner_size", R"({"height":900,"width":1400})"},
    {"outer_size", R"({"height":900,"width":1400})"},
    {"inner_position", R"({"x":0,"y":0})"},
    {"outer_position", R"({"x":0,"y":0})"},
    {"cursor_position", R"({"x":0.0,"y":0.0})"},
    {"current_monitor", "null"},
    {"primary_monitor", "null"},
    {"monitor_from_point", "null"},
    {"available_monitors", "[]"},
    {"get_all_windows", R"(["main"])"},
    {"theme", R"("light")"},
    {"activity_name", "null"},
    {"scene_identifier", "null"},
}};

// Linear search by exact name in which the first matching row wins; an unknown name answers
// nullopt, so the area reports "not found".
OperationAnswer fixed_answer(std::span<const FixedAnswer> table, std::string_view operation) {
  for (const FixedAnswer& row : table) {
    if (row.operation == operation) return core::parse_json(row.answer);
  }
  return std::nullopt;
}

// Starts at 1, and fetch_add answers the value before the increment, so the first "listen" gets 1
// and the next gets 2; the atomic keeps ids distinct across threads.
std::atomic<std::int64_t> next_listener_id{1};

constexpr std::string_view kWindowClose = "plugin:window|close";

// A function-local static, so the handler exists before its first use; it starts empty.
std::function<void()>& window_close_handler() {
  static std::function<void()> handler;
  return handler;
}

// Areas that only make sense with a native window, menu bar or tray.
OperationAnswer unsupported_area(std::string_view key) {
  // The message names the whole command, e.g. "plugin:tray|new is not supported without a native
  // window."; because it is an engaged failure, it is answered as an error instead of "not found".
  return core::fail(std::string(key) + " is not supported without a native window.");
}

struct Area {
  std::string_view name;
  OperationAnswer (*serve)(std::string_view operation, const core::Json& args);
};

constexpr std::array<Area, 5> kAreas{{
    {"app", app_operation},
    {"window", window_operation},
    {"event", event_operation},
    {"path", path_operation},
    {"dialog", dialog_operation},
}};

constexpr std::array<std::string_view, 5> kUnsupportedAreas{"image", "menu", "tray", "resources", "webview"};

OperationAnswer route_operation(std::string_view key, const core::Json& args) {
  // Reached only after is_shell_operation, so the prefix is present and a '|' exists. For example,
  // "plugin:path|join" gives rest "path|join", bar 4, area "path" and operation "join"; only the
  // first '|' splits, so "plugin:a|b|c" gives operation "b|c".
  const std::string_view rest = key.substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  const std::string_view area = rest.substr(0, bar);
  const std::string_view operation = rest.substr(bar + 1);
  for (const Area& row : kAreas) {
    if (row.name == area) return row.serve(operation, args);
  }
  // Known areas are tried first; an area in neither list answers nullopt.
  for (std::string_view unsupported : kUnsupportedAreas) {
    if (unsupported == area) return unsupported_area(key);
  }
  return std::nullopt;
}

}  // namespace

OperationAnswer app_operation(std::string_view operation, const core::Json&) {
  return fixed_answer(kAppAnswers, operation);
}

OperationAnswer window_operation(std::string_view operation, const core::Json&) {
  return fixed_answer(kWindowAnswers, operation);
}

// Event names travel in the event stream's frame lines, so only the
// characters the page's own names use are accepted.
bool is_event_name(std::string_view name) {
  // Empty names are refused; "doc:saved" passes, while "doc saved" fails on the space.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

// An event the page emits reaches every listener, the page's own included,
// as events from the back end do; with one window there is no other target.
OperationAnswer emit_page_event(const core::Json& args) {
  const auto name = core::string_at(args, "event");
  // A missing "event" fails with the same text as a badly formed one, wrapped in an engaged answer
  // so the page sees this error.
  if (!name || !is_event_name(*name)) {
    return core::Result<core::Json>(core::fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  }
  runtime::emit_event(*name, core::copy_key(args, "payload"));
  return core::Json(nullptr);
}

OperationAnswer event_operation(std::string_view operation, const core::Json& args) {
  if (operation == "listen") return core::Json(next_listener_id.fetch_add(1));
  // No listener list is kept, so "unlisten" has nothing to remove.
  if (operation == "unlisten") return core::Json(nullptr);
  // "emit_to" is treated as "emit": no target in the arguments is read.
  if (operation == "emit" || operation == "emit_to") return emit_page_event(args);
  return std::nullopt;
}

bool is_shell_operation(std::string_view command) {
  // The prefix holds no '|', so any '|' found lies after it.
  return command.starts_with(kPluginPrefix) && command.find('|') != std::string_view::npos;
}

void handle_shell_operation(Invocation&& invocation) {
  OperationAnswer answer = is_shell_operation(invocation.command)
                               ? route_operation(invocation.command, invocation.payload)
                               : std::nullopt;
  if (!answer) return invocation.reply.reject("Command " + invocation.command + " not found");
  // Read before the answer is moved out; true only for a window close whose answer succeeded.
  const bool closing = invocation.command == kWindowClose && *answer;
  invocation.reply.answer(std::move(*answer));
  // The handler runs only after reply.answer has been called; with no handler set, nothing more
  // happens.
  if (closing && window_close_handler()) window_close_handler()();
}

// Replaces any earlier handler; passing an empty function makes close change nothing again.
void set_window_close_handler(std::function<void()> handler) { window_close_handler() = std::move(handler); }

}  // namespace talmosk::shell
