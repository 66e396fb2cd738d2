#include "shell/server/loopback_server.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <httplib.h>

#include "chat/stream_relay.hpp"
#include "core/json.hpp"
#include "core/json_reply.hpp"
#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/shutting_down.hpp"
#include "platform/browser_downloads.hpp"
#include "runtime/event_bus.hpp"
#include "runtime/worker_process.hpp"
#include "shell/server/asset_service.hpp"
#include "shell/server/connection_gate.hpp"
#include "shell/server/content_security_policy.hpp"
#include "shell/server/event_stream.hpp"
#include "shell/server/gated_http_server.hpp"
#include "shell/server/reply_waiter.hpp"
#include "shell/server/shell_access.hpp"

namespace talmosk::shell {
namespace {

constexpr std::string_view kShellPrefix = "/__shell/";
constexpr std::string_view kJsonType = "application/json";
constexpr std::string_view kShuttingDown = core::kShuttingDownText;
constexpr std::string_view kDownloadGone = "This download is no longer available: export the file again.";
constexpr std::string_view kFrontEndMissing =
    "Tal Mosk Studio: the front end was not built, so there is no page to show.\n"
    "Build it (the setup and build scripts do) and start the studio again.\n";

std::optional<std::string_view> header_of(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  const auto it = request.headers.find(name);
  return std::string_view(it->second);
}

void answer_json(httplib::Response& response, int status, const core::Json& body) {
  response.status = status;
  response.set_content(core::to_compact_json(body), std::string(kJsonType));
}

core::Json error_body(std::string_view text) { return {{"ok", false}, {"error", text}}; }

// The reply of an answered invoke, written once, straight into the text that
// goes out: the value is not copied into a wrapper document first. The same
// bytes as writing {"ok": true, "value": <value>} (keys in byte order).
// A reply the command wrote itself is not part of it (see send_reply).
constexpr std::string_view kValueReplyHead = "{\"ok\":true,\"value\":";
constexpr std::string_view kValueReplyTail = "}";

std::string reply_text(const core::Result<core::JsonReply>& outcome) {
  if (!outcome) return core::to_compact_json(error_body(outcome.error()));
  std::string text(kValueReplyHead);
  core::append_compact_json(outcome->value(), text);
  text.append(kValueReplyTail);
  return text;
}

// Sends the pieces one after another, as one body of their summed length. A
// reply that names its length up front is never compressed by the library:
// on the loopback interface compressing a reply (a whole book's bodies can be
// tens of megabytes) costs far more time than sending its bytes, and the page
// then spends more again undoing it. The pieces are written to the socket
// from where they lie, never joined into another buffer.
struct ReplyPieces {
  std::string_view head;
  core::JsonReply reply;  // sent from its own text when written
  std::string_view tail;
  std::string whole;      // the reply's bytes when it is not a written one

  ReplyPieces(std::string_view head_text, core::JsonReply written, std::string_view tail_text, std::string whole_text)
      : head(head_text), reply(std::move(written)), tail(tail_text), whole(std::move(whole_text)) {}
  ReplyPieces(const ReplyPieces&) = delete;
  ReplyPieces& operator=(const ReplyPieces&) = delete;
  // Sent (or abandoned): its buffer serves the next written reply.
  ~ReplyPieces() {
    if (reply.is_written()) core::give_back_reply_buffer(std::move(reply).take_text());
  }

  std::array<std::string_view, 3> views() const {
    if (!reply.is_written()) return {std::string_view(whole), {}, {}};
    return {head, std::string_view(reply.text()), tail};
  }
};

void send_pieces(httplib::Response& response, int status, std::shared_ptr<const ReplyPieces> pieces) {
  response.status = status;
  std::size_t length = 0;
  for (std::string_view piece : pieces->views()) length += piece.size();
  response.set_content_provider(
      length, std::string(kJsonType),
      [pieces](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        for (std::string_view piece : pieces->views()) {
          if (offset >= piece.size()) {
            offset -= piece.size();
            continue;
          }
          if (!sink.write(piece.data() + offset, piece.size() - offset)) return false;
          offset = 0;
        }
        return true;
      });
}

void answer_json_text(httplib::Response& response, int status, std::string text) {
  send_pieces(response, status,
              std::make_shared<const ReplyPieces>(std::string_view(), core::JsonReply(core::Json{}), std::string_view(),
                                                   std::move(text)));
}

// An answered invoke: a written reply goes out between the head and the tail
// of the wrapper, from the command's own buffer.
void send_reply(httplib::Response& response, core::Result<core::JsonReply> outcome) {
  if (!outcome || !outcome->is_written()) return answer_json_text(response, 200, reply_text(outcome));
  auto pieces =
      std::make_shared<const ReplyPieces>(kValueReplyHead, std::move(*outcome), kValueReplyTail, std::string());
  send_pieces(response, 200, std::move(pieces));
}

enum class BodyRead { Whole, TooLarge, Broken };

struct InvokeRequest {
  std::string command;
  core::Json args;
};

core::Result<InvokeRequest> read_invoke_request(std::string_view body) {
  auto parsed = core::parse_json(body);
  if (!parsed) return core::fail("The invoke request is not JSON: " + parsed.error());
  auto command = core::string_at(*parsed, "cmd");
  if (!command || command->empty()) return core::fail("The invoke request names no command (\"cmd\").");
  return InvokeRequest{std::move(*command), core::copy_key(*parsed, "args")};
}

// A refused request's body is never read: the connection cannot carry
// another request, whose head would be read from that body.
void close_unread(httplib::Response& response) {
  response.set_header("Connection", "close");
  GatedHttpServer::close_connection_after_response();
}

bool carries_body(const httplib::Request& request) {
  if (request.has_header("Transfer-Encoding")) return true;
  return request.has_header("Content-Length") && request.get_header_value<std::uint64_t>("Content-Length") != 0;
}

// Pages and files are only ever fetched. Anything else sent to them is
// refused from its head alone, before a byte of its body is read: a local
// peer that declares a large body and trickles it would otherwise hold a
// worker for as long as it keeps sending, and enough of them would hold
// every worker that answers the page.
httplib::Server::HandlerResponse refuse_page_body(const httplib::Request& request, httplib::Response& response) {
  const bool fetch = request.method == "GET" || request.method == "HEAD";
  if (fetch && !carries_body(request)) return httplib::Server::HandlerResponse::Unhandled;
  if (fetch) {
    response.status = 400;
    response.set_content("A page request carries no body.\n", "text/plain; charset=utf-8");
  } else {
    response.status = 405;
    response.set_header("Allow", "GET, HEAD");
    response.set_content("Pages are only fetched.\n", "text/plain; charset=utf-8");
  }
  close_unread(response);
  return httplib::Server::HandlerResponse::Handled;
}

// How long a read or write of a connection may make no progress.
constexpr std::chrono::seconds kConnectionIoTimeout{5};

// Event streams have a lane of their own, so open streams never hold the
// workers that answer invokes and pages.
GateLane lane_of(std::string_view head) {
  constexpr std::string_view kEvents = "GET /__shell/events";
  if (!head.starts_with(kEvents) || head.size() == kEvents.size()) return GateLane::Requests;
  const char next = head[kEvents.size()];
  return next == ' ' || next == '?' ? GateLane::Streams : GateLane::Requests;
}

}  // namespace

struct LoopbackServer::Impl {
  LoopbackServerOptions options;
  const AssetTable* assets = nullptr;
  std::string policy;
  GatedHttpServer http;
  std::unique_ptr<ConnectionGate> gate;
  int port = 0;
  std::optional<ShellAccessGuard> guard;
  std::thread listener;
  std::atomic<bool> listener_ended{false};

  // Requests that wait on something only stop() can end.
  std::mutex live_mutex;
  bool stopping = false;  // no new invoke or stream is taken
  bool stopped = false;   // the waiting ones were let go
  std::unordered_set<std::shared_ptr<ReplyWaiter>> waiters;
  std::unordered_set<std::shared_ptr<EventStream>> streams;

  // One-time launch codes not spent yet.
  std::mutex codes_mutex;
  std::vector<std::string> one_time_codes;  // guarded by codes_mutex

  std::string issue_one_time_code();
  bool spend_one_time_code(std::string_view candidate);

  template <class T>
  bool enlist(std::unordered_set<std::shared_ptr<T>>& set, const std::shared_ptr<T>& item) {
    std::lock_guard<std::mutex> lock(live_mutex);
    if (stopping) return false;
    set.insert(item);
    return true;
  }

  template <class T>
  void release(std::unordered_set<std::shared_ptr<T>>& set, const std::shared_ptr<T>& item) {
    std::lock_guard<std::mutex> lock(live_mutex);
    set.erase(item);
  }

  void install_routes();
  httplib::Server::HandlerResponse guard_shell(const httplib::Request& request, httplib::Response& response);
  BodyRead read_limited_body(const httplib::Request& request, const httplib::ContentReader& reader,
                             std::string& body) const;
  void answer_unread_body(BodyRead outcome, httplib::Response& response) const;
  std::string too_large_text() const {
    return "The request body is larger than the limit of " + std::to_string(options.max_request_bytes) + " bytes.";
  }
  void serve_invoke(std::string_view body, httplib::Response& response);
  void serve_events(httplib::Response& response);
  void serve_download(const httplib::Request& request, httplib::Response& response);
  void serve_page(const httplib::Request& request, httplib::Response& response);
  void serve_asset(const httplib::Request& request, httplib::Response& response, const EmbeddedAsset& asset);
  httplib::Server::HandlerResponse fill_error(const httplib::Request& request, httplib::Response& response);
  void begin_stop();
  void stop();
};

void LoopbackServer::Impl::install_routes() {
  http.set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) { return guard_shell(request, response); });
  http.Post("/__shell/invoke", [this](const httplib::Request& request, httplib::Response& response,
                                      const httplib::ContentReader& reader) {
    std::string body;
    const BodyRead outcome = read_limited_body(request, reader, body);
    if (outcome != BodyRead::Whole) return answer_unread_body(outcome, response);
    serve_invoke(body, response);
  });
  http.Get("/__shell/events", [this](const httplib::Request&, httplib::Response& response) { serve_events(response); });
  http.Get(".*", [this](const httplib::Request& request, httplib::Response& response) { serve_page(request, response); });
  http.set_error_handler(httplib::Server::HandlerWithResponse(
      [this](const httplib::Request& request, httplib::Response& response) { return fill_error(request, response); }));
}

httplib::Server::HandlerResponse LoopbackServer::Impl::guard_shell(const httplib::Request& request,
                                                                     httplib::Response& response) {
  if (!request.path.starts_with(kShellPrefix)) return refuse_page_body(request, response);
  const ShellRequestHeaders headers{header_of(request, "Host"), header_of(request, "Origin"),
                                    header_of(request, "X-Tal-Mosk-Token"), header_of(request, "Cookie")};
  if (auto refusal = guard->refusal(headers)) {
    answer_json(response, 403, error_body(*refusal));
    close_unread(response);
    return httplib::Server::HandlerResponse::Handled;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

BodyRead LoopbackServer::Impl::read_limited_body(const httplib::Request& request,
                                                 const httplib::ContentReader& reader, std::string& body) const {
  // The library limits a body only by its Content-Length; a chunked body is
  // counted here, whatever its framing, and refused once it passes the limit.
  const std::size_t limit = options.max_request_bytes;
  const bool declared = request.has_header("Content-Length");
  const std::uint64_t declared_length = declared ? request.get_header_value<std::uint64_t>("Content-Length") : 0;
  // Past the limit the library skips a declared body and fails the read.
  if (declared_length <= limit) body.reserve(static_cast<std::size_t>(declared_length));
  bool too_large = false;
  const bool read = reader([&](const char* data, std::size_t length) {
    if (length > limit - body.size()) {
      too_large = true;
      return false;
    }
    body.append(data, length);
    return true;
  });
  if (too_large || declared_length > limit) return BodyRead::TooLarge;
  return read ? BodyRead::Whole : BodyRead::Broken;
}

void LoopbackServer::Impl::answer_unread_body(BodyRead outcome, httplib::Response& response) const {
  close_unread(response);
  if (outcome == BodyRead::TooLarge) return answer_json(response, 413, error_body(too_large_text()));
  answer_json(response, 400, error_body("The request body could not be read."));
}

void LoopbackServer::Impl::serve_invoke(std::string_view body, httplib::Response& response) {
  auto invoke = read_invoke_request(body);
  if (!invoke) return answer_json(response, 400, error_body(invoke.error()));
  auto waiter = ReplyWaiter::create();
  if (!enlist(waiters, waiter)) return answer_json(response, 503, error_body(kShuttingDown));
  const std::string command = invoke->command;
  try {
    options.sink(Invocation{invoke->command, std::move(invoke->args),
                            waiter->channel("Command " + command + " ended without an answer.")});
  } catch (const std::exception& error) {
    waiter->deliver(core::fail("Command " + command + " failed: " + error.what()));
  }
  auto outcome = waiter->wait();
  release(waiters, waiter);
  if (!outcome) return answer_json(response, 503, error_body(kShuttingDown));
  send_reply(response, std::move(*outcome));
}

void LoopbackServer::Impl::serve_events(httplib::Response& response) {
  // A streamed reply's deltas that pile up while the connection writes go out joined (see EventStream).
  auto stream = std::make_shared<EventStream>(options.max_event_backlog_bytes,
                                              std::vector<std::string>{std::string(chat::kChatStreamChunkEvent)});
  if (!enlist(streams, stream)) return answer_json(response, 503, error_body(kShuttingDown));
  // Subscribed before the first byte goes out, so an event emitted after the
  // client has seen the opening comment is never missed.
  std::shared_ptr<runtime::EventSubscription> subscription =
      runtime::subscribe_events([stream](std::string_view name, const core::Json& payload) {
        stream->push_event(name, payload);
      });
  response.set_header("Cache-Control", "no-cache");
  const auto heartbeat = options.heartbeat_interval;
  bool opened = false;
  response.set_chunked_content_provider(
      "text/event-stream",
      [stream, subscription, heartbeat, opened](std::size_t, httplib::DataSink& sink) mutable {
        if (!opened) {
          opened = true;
          constexpr std::string_view kOpening = ": connected\n\n";
          return sink.write(kOpening.data(), kOpening.size());
        }
        const auto frames = stream->next(heartbeat);
        if (!frames) {
          sink.done();
          return true;
        }
        const std::string_view out = frames->empty() ? kHeartbeatFrame : std::string_view(*frames);
        return sink.write(out.data(), out.size());
      },
      [this, stream](bool) {
        stream->close();
        release(streams, stream);
      });
}

// An offered download, sent once: the offer is taken before a byte goes out,
// so a second fetch of the address finds nothing. A HEAD would spend it
// without sending it, so only GET is served.
void LoopbackServer::Impl::serve_download(const httplib::Request& request, httplib::Response& response) {
  if (request.method != "GET") {
    response.set_header("Allow", "GET");
    return answer_json(response, 405, error_body("A download is only fetched."));
  }
  auto offer = platform::take_browser_download(std::string_view(request.path).substr(platform::kBrowserDownloadPrefix.size()));
  // Only the file that was offered is sent: never one a link now at its name
  // leads to, nor one put in its place since.
  auto file = std::make_shared<runtime::UniqueFd>(offer ? platform::open_offered_file(*offer) : -1);
  if (file->get() < 0) return answer_json(response, 404, error_body(kDownloadGone));
  response.set_header("Content-Disposition", platform::attachment_disposition(offer->file_name));
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_content_provider(
      static_cast<std::size_t>(offer->offered->size), offer->content_type,
      [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::array<char, 64 * 1024> buffer;
        ssize_t got = 0;
        do {
          got = ::pread(file->get(), buffer.data(), std::min(length, buffer.size()), static_cast<off_t>(offset));
        } while (got < 0 && errno == EINTR);
        // A file cut short while it is sent ends the connection rather than the body.
        return got > 0 && sink.write(buffer.data(), static_cast<std::size_t>(got));
      });
}

void LoopbackServer::Impl::serve_page(const httplib::Request& request, httplib::Response& response) {
  if (request.path.starts_with(platform::kBrowserDownloadPrefix)) return serve_download(request, response);
  if (request.path.starts_with(kShellPrefix)) return answer_json(response, 404, error_body("Not found."));
  if (request.path == "/" && request.has_param("token")) {
    const std::string offered = request.get_param_value("token");
    if (!guard->token_matches(offered) && !spend_one_time_code(offered)) {
      response.status = 403;
      return response.set_content("This link is not valid for the running studio.\n", "text/plain; charset=utf-8");
    }
    response.set_header("Set-Cookie", guard->open_session());
    return response.set_redirect("/", 303);
  }
  if (assets->files.empty()) return response.set_content(std::string(kFrontEndMissing), "text/plain; charset=utf-8");
  const EmbeddedAsset* asset = find_asset(*assets, request.path);
  if (!asset) {
    response.status = 404;
    return response.set_content("Not found.\n", "text/plain; charset=utf-8");
  }
  serve_asset(request, response, *asset);
}

void LoopbackServer::Impl::serve_asset(const httplib::Request& request, httplib::Response& response,
                                       const EmbeddedAsset& asset) {
  if (is_html(asset)) response.set_header("Content-Security-Policy", policy);
  response.set_header("Vary", "Accept-Encoding");
  if (accepts_brotli(header_of(request, "Accept-Encoding").value_or(""))) {
    response.set_header("Content-Encoding", "br");
    // A content provider rather than a body, so the library sends the stored
    // stream as it is instead of compressing it once more.
    response.set_content_provider(
        asset.brotli.size(), std::string(asset.content_type),
        [&asset](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(asset.brotli.data() + offset, std::min(length, asset.brotli.size() - offset));
        });
    return;
  }
  auto bytes = decompress_asset(asset);
  if (!bytes) {
    core::log_line(bytes.error());
    response.status = 500;
    return response.set_content(bytes.error(), "text/plain; charset=utf-8");
  }
  response.set_content(std::move(*bytes), std::string(asset.content_type));
}

httplib::Server::HandlerResponse LoopbackServer::Impl::fill_error(const httplib::Request& request,
                                                                   httplib::Response& response) {
  if (!response.body.empty() || !request.path.starts_with(kShellPrefix)) {
    return httplib::Server::HandlerResponse::Unhandled;
  }
  const std::string text = response.status == 413
                               ? too_large_text()
                               : "The request was not understood (HTTP " + std::to_string(response.status) + ").";
  response.set_content(core::to_compact_json(error_body(text)), std::string(kJsonType));
  return httplib::Server::HandlerResponse::Handled;
}

std::string LoopbackServer::Impl::issue_one_time_code() {
  std::string code = new_shell_token();
  std::lock_guard<std::mutex> lock(codes_mutex);
  one_time_codes.push_back(code);
  return code;
}

bool LoopbackServer::Impl::spend_one_time_code(std::string_view candidate) {
  std::lock_guard<std::mutex> lock(codes_mutex);
  const auto spent = std::find_if(one_time_codes.begin(), one_time_codes.end(),
                                  [&](const std::string& code) { return shell_secret_equals(candidate, code); });
  if (spent == one_time_codes.end()) return false;
  one_time_codes.erase(spent);
  return true;
}

void LoopbackServer::Impl::begin_stop() {
  {
    std::lock_guard<std::mutex> lock(live_mutex);
    stopping = true;
    for (const auto& stream : streams) stream->close();
  }
  if (gate) gate->close_listener();
}

void LoopbackServer::Impl::stop() {
  begin_stop();
  {
    std::lock_guard<std::mutex> lock(live_mutex);
    if (stopped) return;
    stopped = true;
    for (const auto& waiter : waiters) waiter->abandon();
  }
  // The lanes finish what they serve (streams and waits were just ended), then
  // the library's own loop ends.
  if (gate) gate->stop();
  http.stop();
  if (listener.joinable()) listener.join();
}

LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LoopbackServer::~LoopbackServer() { stop(); }

core::Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(LoopbackServerOptions options) {
  if (!options.sink) return core::fail("The loopback server needs an invocation sink.");
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->assets = impl->options.assets ? impl->options.assets : &embedded_front_end();
  impl->policy = content_security_policy(impl->assets->script_hashes);
  auto listening = listen_on_loopback(impl->options.port);
  if (!listening) return core::fail(listening.error());
  impl->port = listening->second;
  // The library's own pool only serves its idle loop, which gets nothing.
  impl->http.new_task_queue = [] { return new httplib::ThreadPool(1); };
  impl->http.set_payload_max_length(impl->options.max_request_bytes);
  if (auto prepared = impl->http.prepare_idle_loop(); !prepared) return core::fail(prepared.error());
  impl->install_routes();
  impl->guard.emplace(impl->options.token.empty() ? new_shell_token() : impl->options.token, impl->port);

  Impl* raw = impl.get();
  raw->listener = std::thread([raw] {
    raw->http.run_idle();
    raw->listener_ended = true;
  });
  // The library's stop() only takes effect once its loop runs, and content
  // providers stop while it does not; wait for it.
  while (!raw->http.is_running() && !raw->listener_ended) std::this_thread::yield();

  ConnectionGateOptions gate_options;
  gate_options.request_workers = std::max<std::size_t>(raw->options.worker_threads, 2);
  gate_options.stream_workers = std::max<std::size_t>(raw->options.stream_threads, 1);
  gate_options.max_waiting_heads = raw->options.max_waiting_heads;
  gate_options.head_deadline = raw->options.head_deadline;
  gate_options.lane = lane_of;
  gate_options.serve = [raw](GateConnection& connection) {
    return raw->http.serve_gated(connection, kConnectionIoTimeout, raw->options.request_deadline);
  };
  auto gate = ConnectionGate::start(std::move(listening->first), std::move(gate_options));
  if (!gate) {
    raw->stop();
    return core::fail(gate.error());
  }
  raw->gate = std::move(*gate);
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(impl)));
}

int LoopbackServer::port() const { return impl_->port; }

const std::string& LoopbackServer::token() const { return impl_->guard->token(); }

std::string LoopbackServer::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string LoopbackServer::launch_url() const { return origin() + "/?token=" + token(); }

std::string LoopbackServer::one_time_launch_url() { return origin() + "/?token=" + impl_->issue_one_time_code(); }

void LoopbackServer::begin_stop() { impl_->begin_stop(); }

void LoopbackServer::stop() { impl_->stop(); }

}  // namespace talmosk::shell
