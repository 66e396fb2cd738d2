#include "shell/app/startup.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

#include "chat_harness/host.hpp"
#include "chat/consult_graph_port.hpp"
#include "consult_compile/loop_budget_host.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "db/app_db.hpp"
#include "db/run_traces.hpp"
#include "platform/desktop_open.hpp"
#include "platform/known_folders.hpp"
#include "production_graph/nodes/production_node_bodies.hpp"
#include "production_graph/orchestrator/production_host_bridge.hpp"
#include "project_read_tools/host_methods.hpp"
#include "runtime/blocking_tasks.hpp"
#include "runtime/worker_bridge.hpp"
#include "runtime/worker_calls.hpp"
#include "shell/app/app_context.hpp"
#include "shell/app/exit_sequence.hpp"
#include "shell/app/invocation_router.hpp"
#include "shell/commands/dispatcher.hpp"
#include "shell/server/launch_page.hpp"
#include "shell/server/loopback_server.hpp"
#include "shell/server/shell_operations.hpp"
#include "telemetry/dev_telemetry_delivery.hpp"
#include "telemetry/graph_trace_file.hpp"
#include "telemetry/graph_trace_network.hpp"
#include "telemetry/otel_tracing.hpp"

namespace talmosk::shell {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
// How long the exit path waits for command tasks still running (a World Bible
// write, a save) before it ends the process without them.
constexpr std::chrono::seconds kCommandTasksGrace{5};

[[noreturn]] void fatal(const std::string& message) {
  core::log_plain_line(message);
  std::exit(kFatalStartupStatus);
}

// SIGINT and SIGTERM are taken by one sigwait in run_app; every thread
// started after this inherits the blocked mask.
sigset_t exit_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// Builds the application context on its own thread with an 8 MiB stack and
// waits for it, as the window shell did.
AppContext build_context_on_large_stack() {
  struct Job {
    std::optional<core::Result<AppContext>> context;
    bool failed = false;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attributes,
      [](void* raw) -> void* {
        auto* running = static_cast<Job*>(raw);
        try {
          running->context = build_app_context();
        } catch (...) {
          running->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (job.failed || !job.context || !*job.context) {
    std::string line = "the generated application context failed during its creation";
    if (job.context && !*job.context) line += ": " + job.context->error();
    core::log_plain_line(line);
    std::exit(kFatalStartupStatus);
  }
  return std::move(**job.context);
}

bool has_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

// The setup hook: background tasks that never hold start-up up.
// Answers the developer telemetry auto-flush loop, which the exit hook stops.
std::unique_ptr<telemetry::DevTelemetryAutoFlush> setup_app(db::AppDb& db) {
  runtime::spawn_task([] { runtime::ping_backend_worker_at_startup(); });
  return std::make_unique<telemetry::DevTelemetryAutoFlush>(db);
}

// The exit's telemetry: the queued spans are exported (for at most the
// pipeline's exit limit) and the queued trace-file lines written.
void flush_telemetry_at_exit(telemetry::DevTelemetryAutoFlush& auto_flush) {
  auto_flush.stop();
  telemetry::shutdown_otel_tracing();
  telemetry::shutdown_graph_trace_file();
}

// Opens the page in the desktop's browser; whatever keeps it from opening is
// told on the line after the ready line, since the address is then the only
// way in. Answers the launch page, which must outlive the browser's start.
std::unique_ptr<LaunchPage> open_browser_at(LoopbackServer& server) {
  const auto tell = [](const std::string& reason) { std::cout << browser_not_opened_line(reason) << std::endl; };
  if (!has_display()) {
    tell("no graphical display");
    return nullptr;
  }
  // The opener's command line is readable by every local user: it names a
  // page only the user can read, which holds a one-time code.
  auto page = LaunchPage::write(server.one_time_launch_url());
  if (!page) {
    tell(page.error());
    return nullptr;
  }
  if (auto opened = platform::open_with_desktop((*page)->path().string(), tell); !opened) {
    tell("xdg-open could not be started: " + opened.error());
  }
  return std::move(*page);
}

std::optional<std::filesystem::path> last_port_file() {
  auto data_dir = platform::local_app_data_dir();
  if (!data_dir) return std::nullopt;
  return *data_dir / "TalMoskStudio" / "last-port";
}

int wait_for_exit_signal() {
  const sigset_t signals = exit_signals();
  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
  return received;
}

}  // namespace

std::uint16_t remembered_port(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!in || !std::getline(in, text)) return 0;
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port > 65535) return 0;
  return static_cast<std::uint16_t>(port);
}

void remember_port(const std::filesystem::path& file, std::uint16_t port) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return;
  std::ofstream(file, std::ios::trunc) << port << '\n';
}

std::string ready_line(std::uint16_t port, const std::string& token) {
  return "Tal Mosk Studio is running at http://127.0.0.1:" + std::to_string(port) + "/?token=" + token;
}

std::string browser_not_opened_line(const std::string& reason) {
  return "The browser could not be opened (" + reason + "); open the address above in a browser.";
}

core::Result<StartupOptions> parse_startup_options(const std::vector<std::string>& arguments) {
  StartupOptions options;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    if (argument == "--no-browser") {
      options.open_browser = false;
    } else if (argument == "--port") {
      if (index + 1 >= arguments.size()) return core::fail("--port needs a port number");
      const std::string& value = arguments[++index];
      unsigned port = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (error != std::errc() || end != value.data() + value.size() || port > 65535) {
        return core::fail("--port needs a port number from 0 to 65535, not " + value);
      }
      options.port = static_cast<std::uint16_t>(port);
    } else {
      return core::fail("unknown option " + argument + " (options: --port N, --no-browser)");
    }
  }
  return options;
}

int run_app(const StartupOptions& options) {
  const sigset_t signals = exit_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // First, before any other thread exists; without it the studio runs on
  // without live export.
  if (auto tracing = telemetry::init_otel_tracing(); !tracing) {
    core::log_plain_line("OpenTelemetry export not started: " + tracing.error());
  }
  // Before the first run can be stored.
  db::set_run_trace_exporters(telemetry::graph_trace_exporters());
  auto db = db::open_app_db();
  if (!db) fatal("failed to open Tal Mosk Studio database: " + core::to_compact_json(core::Json(db.error())));
  // Before any worker exchange can ask for them.
  chat_harness::register_chat_harness_host_methods();

  project_read_tools::register_project_read_tools_host_methods();
  consult_compile::register_consult_loop_budget_host_methods();
  chat::set_consult_session_port(chat::consult_graph_session_port());
  production_graph::register_production_graph_host_methods();
  production_graph::install_production_node_bodies();
  const AppContext context = build_context_on_large_stack();
  CommandContext commands{**db};
  InvocationRouter router(commands);
  LoopbackServerOptions server_options;
  server_options.assets = context.assets;
  server_options.sink = [&router](Invocation invocation) { router.submit(std::move(invocation)); };
  const std::optional<std::filesystem::path> port_file = last_port_file();
  const std::uint16_t last_port = port_file ? remembered_port(*port_file) : 0;
  server_options.port = options.port.value_or(last_port);
  auto server = LoopbackServer::start(server_options);
  if (!server && !options.port && last_port != 0) {
    // The last run's port is taken now: any free port, and the page starts from empty storage.
    server_options.port = 0;
    server = LoopbackServer::start(server_options);
  }
  if (!server) fatal("error while running tal-mosk application: " + server.error());
  if (!options.port && port_file) remember_port(*port_file, static_cast<std::uint16_t>((*server)->port()));

  // The page's Close, once confirmed, ends the studio the way a signal does.
  set_window_close_handler([] { ::kill(::getpid(), SIGTERM); });
  std::cout << ready_line(static_cast<std::uint16_t>((*server)->port()), (*server)->token()) << std::endl;
  std::unique_ptr<LaunchPage> launch_page;  // removed at exit
  if (options.open_browser) launch_page = open_browser_at(**server);
  const auto auto_flush = setup_app(**db);

  wait_for_exit_signal();
  const ExitSteps steps{[&auto_flush] { flush_telemetry_at_exit(*auto_flush); },
                        [] { runtime::stop_backend_workers(); }};
  // Command tasks still running use the database and the process's statics,
  // which go when this returns: their writes finish first. One that does not
  // end in time (a model call nobody waits for) must not see them freed, so
  // the process then ends without running the statics' destructors.
  if (!run_exit_sequence(**server, router, kCommandTasksGrace, steps)) {
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
  }
  return EXIT_SUCCESS;
}

}  // namespace talmosk::shell
