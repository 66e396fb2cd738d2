/*
 * Holds the one process-wide consult session port and lets the application replace it. Until a
 * port is set, the defaults answer not-available failures for the value operations and do nothing
 * for progress. Setting a port fills any member it leaves empty with those defaults, so
 * consult_session_port hands out a port whose members are all callable.
 */
#include "chat/consult_session_port.hpp"

#include <string>
#include <utility>

#include "core/not_available.hpp"

namespace talmosk::chat {
namespace {

core::Result<core::Json> consult_sessions_unavailable() { return core::not_available_yet("consult sessions"); }

ConsultSessionPort default_consult_session_port() {
  ConsultSessionPort port;
  port.start_for_chat_turn = [](db::AppDb&, consult_graph::ChatTurnSessionInputs, provider::ConsultProgressSink) {
    return consult_sessions_unavailable();
  };
  port.resume = [](const core::Json&, std::string_view, const core::Json&) { return consult_sessions_unavailable(); };
  port.read_state = [](const core::Json&) { return consult_sessions_unavailable(); };
  port.compile = [](const consult_compile::ConsultSessionStartInput&, std::string_view) {
    return consult_sessions_unavailable();
  };
  port.merge_run_timings = [](const core::Json&, core::Json&) {};
  port.install_progress_sink = [](std::string_view) {};
  port.report_provider_wait = [](const core::Json&) {};
  port.clear_progress_sink = [] {};
  return port;
}

// A function-local static, built from the defaults on first use and shared by the setter and the
// getter.
ConsultSessionPort& installed_port() {
  static ConsultSessionPort port = default_consult_session_port();
  return port;
}

// An empty std::function in `from` leaves `into` untouched.
template <class Function>
void take_if_set(Function& into, Function& from) {
  if (from) into = std::move(from);
}

}  // namespace

void set_consult_session_port(ConsultSessionPort port) {
  // Starts from fresh defaults rather than the current port: after a full port has been set, a
  // second call carrying only resume resets the other seven members to their defaults.
  ConsultSessionPort merged = default_consult_session_port();
  take_if_set(merged.start_for_chat_turn, port.start_for_chat_turn);
  take_if_set(merged.resume, port.resume);
  take_if_set(merged.read_state, port.read_state);
  take_if_set(merged.compile, port.compile);
  take_if_set(merged.merge_run_timings, port.merge_run_timings);
  take_if_set(merged.install_progress_sink, port.install_progress_sink);
  take_if_set(merged.report_provider_wait, port.report_provider_wait);
  take_if_set(merged.clear_progress_sink, port.clear_progress_sink);
  installed_port() = std::move(merged);
}

const ConsultSessionPort& consult_session_port() { return installed_port(); }

}  // namespace talmosk::chat
