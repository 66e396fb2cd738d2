/*
 * Serves a small admin HTTP API on a loopback port for tests. Every GET and POST goes through one
 * handler. The handler checks the bearer token, strips the API root, and replays any answer queued
 * for that path. Otherwise it serves the probe, novel snapshots, and import creation and polling.
 * All state sits in Impl behind one mutex, shared by the library's request threads and the public
 * accessors. The constructor binds a free port and returns only once the accept loop runs. The
 * destructor stops the server and joins the listener thread.
 */
#include "support/admin_publication_server.hpp"

#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace talmosk::testing {
namespace {

// Routes are matched on the path after this prefix. With a valid token, any path outside it gets
// 404.
constexpr std::string_view kApiRoot = "/api/publication/v1";

void answer_json(httplib::Response& response, int status, const core::Json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

}  // namespace

struct AdminPublicationServer::Impl {
  // One queued answer. It is used up by the first later request whose stripped path starts with
  // path_prefix.
  struct Scripted {
    std::string path_prefix;
    int status = 500;
    core::Json body;
  };

  std::string token;
  httplib::Server http;
  std::thread listener;
  // Set when listen_after_bind returns, so the constructor's wait also ends if the accept loop
  // never starts.
  std::atomic<bool> listener_ended{false};
  int port = 0;

  // mutable so the const accessors can lock it. It guards every member declared below.
  mutable std::mutex mutex;
  std::map<std::string, core::Json> novels;           // by id: {"novel", "chapters"}
  std::set<std::string> archived;                     // novel ids
  std::vector<core::Json> imports;                    // request bodies
  std::map<std::string, core::Json> records;          // by import id
  std::map<std::string, std::string> by_idempotency;  // key -> import id
  std::vector<Scripted> scripted;
  // Filled before the token check, so refused requests are listed too.
  std::vector<std::string> request_lines;
  int unauthorized = 0;

  // The token check comes first, so a bad token on any path is counted and answered 401. Scripted
  // answers are checked before the built-in routes, so they override even known endpoints, but
  // only for requests with the right token.
  void handle(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex);
    request_lines.push_back(request.method + " " + request.path);
    if (request.get_header_value("Authorization") != "Bearer " + token) {
      ++unauthorized;
      answer_json(response, 401, {{"error", "Invalid admin token."}});
      return;
    }
    if (!request.path.starts_with(kApiRoot)) {
      answer_json(response, 404, {{"error", "No such endpoint."}});
      return;
    }
    const std::string path = request.path.substr(kApiRoot.size());
    // Queue order decides: the oldest matching entry answers and is erased. The loop returns right
    // away, so the erased iterator is never used again.
    for (auto it = scripted.begin(); it != scripted.end(); ++it) {
      if (path.starts_with(it->path_prefix)) {
        answer_json(response, it->status, it->body);
        scripted.erase(it);
        return;
      }
    }
    if (request.method == "GET" && path == "/probe") {
      answer_json(response, 200, {{"message", "Tal Mosk Admin test service is ready."}, {"supportsNovelSnapshot", true}});
    } else if (request.method == "GET" && path.starts_with("/novels/")) {
      // 8 is the length of "/novels/", so "/novels/n1" looks up "n1".
      const auto found = novels.find(path.substr(8));
      if (found == novels.end()) {
        answer_json(response, 404, {{"error", "Novel not found."}});
      } else if (archived.contains(found->first)) {
        // An archived novel still answers 200, with ok false and no snapshot, rather than 404.
        answer_json(response, 200, {{"ok", false}, {"error", "Novel is archived."}});
      } else {
        answer_json(response, 200, found->second);
      }
    } else if (request.method == "POST" && path == "/imports") {
      import(request, response);
    } else if (request.method == "GET" && path.starts_with("/imports/")) {
      // 9 is the length of "/imports/".
      const auto found = records.find(path.substr(9));
      if (found == records.end()) {
        answer_json(response, 404, {{"error", "Import not found."}});
        return;
      }
      core::Json& record = found->second;
      const std::string status = record["status"];
      // Each poll moves the stored record one step and returns it. queued becomes processing, and
      // anything else becomes completed. So the first poll reports processing, and the second and
      // later polls report completed.
      record["status"] = status == "queued" ? "processing" : "completed";
      // Uses the count of requests seen so far, so successive polls differ: the fifth request
      // yields "poll-5".
      record["lastCheckedAt"] = "poll-" + std::to_string(request_lines.size());
      answer_json(response, 200, {{"record", record}});
    } else {
      answer_json(response, 404, {{"error", "No such endpoint."}});
    }
  }

  // Needs a JSON object whose idempotencyKey equals the non-empty Idempotency-Key header, plus a
  // package. A body that fails to parse is discarded, is not an object, and gets 400.
  void import(const httplib::Request& request, httplib::Response& response) {
    const core::Json body = core::Json::parse(request.body, nullptr, false);
    const std::string key = request.get_header_value("Idempotency-Key");
    if (!body.is_object() || key.empty() || body.value("idempotencyKey", "") != key ||
        !body.contains("package")) {
      answer_json(response, 400, {{"error", "Malformed import request."}});
      return;
    }
    // A repeated key answers 200, not 201, with the stored record, including any status polls have
    // set since. Nothing new is recorded, and the new body is not compared with the old one.
    if (const auto seen = by_idempotency.find(key); seen != by_idempotency.end()) {
      answer_json(response, 200, {{"ok", true}, {"record", records[seen->second]}});
      return;
    }
    // The import count numbers the ids, so the first import gives imp-1, pub-1 and handoff-1, and
    // a novel id of novel-new-1 when no target is given.
    imports.push_back(body);
    const std::string number = std::to_string(imports.size());
    const std::string import_id = "imp-" + number;
    std::int64_t created = 0;
    std::int64_t updated = 0;
    // A chapter whose adminChapterId is a string counts as updated; every other chapter counts as
    // created. For example, [{"adminChapterId":"c1"},{}] gives one of each. A package without
    // chapters counts zero.
    for (const core::Json& chapter : body["package"].value("chapters", core::Json::array())) {
      (chapter.value("adminChapterId", core::Json()).is_string() ? updated : created) += 1;
    }
    // A string targetNovelId is reused as the novel id; any other value makes a new one.
    const core::Json target = body.value("targetNovelId", core::Json());
    core::Json record = {{"importId", import_id},
                         {"publicationId", "pub-" + number},
                         {"novelId", target.is_string() ? target.get<std::string>() : "novel-new-" + number},
                         {"status", "queued"},
                         {"createdChapterCount", created},
                         {"updatedChapterCount", updated},
                         {"skippedChapterCount", 0},
                         {"errors", core::Json::array()},
                         {"idempotencyKey", key},
                         {"visibility", body.value("visibility", "draft")},
                         {"handoffAt", "handoff-" + number}};
    records[import_id] = record;
    by_idempotency[key] = import_id;
    answer_json(response, 201, {{"ok", true}, {"record", record}});
  }

  // stop() ends the accept loop, so listen_after_bind returns and the join can finish.
  void stop() {
    http.stop();
    if (listener.joinable()) listener.join();
  }
};

// The handlers capture the raw Impl pointer. That is sound because the destructor stops the server
// and joins the listener before impl_ is freed.
AdminPublicationServer::AdminPublicationServer(std::string token) : impl_(std::make_unique<Impl>()) {
  impl_->token = std::move(token);
  // The ".*" pattern sends every GET and POST path to handle(). No other method is registered.
  impl_->http.Get(".*", [impl = impl_.get()](const httplib::Request& q, httplib::Response& r) { impl->handle(q, r); });
  impl_->http.Post(".*", [impl = impl_.get()](const httplib::Request& q, httplib::Response& r) { impl->handle(q, r); });
  // Binding happens before the thread starts, so port() and base_url() are valid as soon as the
  // constructor returns.
  impl_->port = impl_->http.bind_to_any_port("127.0.0.1");
  Impl* raw = impl_.get();
  raw->listener = std::thread([raw] {
    raw->http.listen_after_bind();
    raw->listener_ended = true;
  });
  // stop() only takes effect once the accept loop runs.
  while (!raw->http.is_running() && !raw->listener_ended) std::this_thread::yield();
}

// Stopping first means no request thread runs on Impl while it is destroyed.
AdminPublicationServer::~AdminPublicationServer() { impl_->stop(); }

std::string AdminPublicationServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

int AdminPublicationServer::port() const { return impl_->port; }

void AdminPublicationServer::add_novel(const core::Json& novel, const core::Json& chapters) {
  std::lock_guard lock(impl_->mutex);
  // at("id") throws when the id is missing, and get<std::string>() throws when it is not a string.
  // An existing id is overwritten.
  impl_->novels[novel.at("id").get<std::string>()] = {{"novel", novel}, {"chapters", chapters}};
}

void AdminPublicationServer::archive_novel(const std::string& id) {
  std::lock_guard lock(impl_->mutex);
  impl_->archived.insert(id);
}

// Wraps the text as {"error": ...} and queues it like any scripted answer.
void AdminPublicationServer::refuse_next(std::string path_prefix, int status, std::string error) {
  answer_next(std::move(path_prefix), status, core::Json{{"error", std::move(error)}});
}

void AdminPublicationServer::answer_next(std::string path_prefix, int status, core::Json body) {
  std::lock_guard lock(impl_->mutex);
  // Appended at the end, so two entries with the same prefix answer two successive matching
  // requests in order.
  impl_->scripted.push_back({std::move(path_prefix), status, std::move(body)});
}

// Returns a copy taken under the lock, so the caller never reads a list a request thread is
// changing.
std::vector<core::Json> AdminPublicationServer::imports() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->imports;
}

int AdminPublicationServer::unauthorized_requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->unauthorized;
}

std::vector<std::string> AdminPublicationServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->request_lines;
}

}  // namespace talmosk::testing
