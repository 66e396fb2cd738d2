// A test double of the publication admin service on 127.0.0.1, speaking the
// studio's admin API (docs/publication.md): the probe, a novel snapshot, an
// import and its status. It answers 401 to any request whose Authorization
// header is not "Bearer <token>", holds the novels a test adds, records
// every import with its mappings (an Idempotency-Key seen before answers the
// same import), moves an import's status one step on each status poll
// (queued, processing, completed), refuses requests on script and answers
// an archived novel as the service does.
//
// Every member function is safe from any thread; requests are served on the
// library's threads. The destructor stops the server.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace talmosk::testing {

class AdminPublicationServer {
 public:
  explicit AdminPublicationServer(std::string token);
  ~AdminPublicationServer();
  AdminPublicationServer(const AdminPublicationServer&) = delete;
  AdminPublicationServer& operator=(const AdminPublicationServer&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:<port>"
  int port() const;

  // Adds (or replaces) a novel: `novel` must carry its string "id".
  void add_novel(const core::Json& novel, const core::Json& chapters);

  // From now on the novel answers 200 with {"ok": false, "error": "Novel is
  // archived."} and no snapshot, as the service does for an archived novel.
  void archive_novel(const std::string& id);

  // The next request whose path starts with `path_prefix` (after the API
  // root, e.g. "/imports") is answered `status` with {"error": error}.
  void refuse_next(std::string path_prefix, int status, std::string error);

  // The next request whose path starts with `path_prefix` is answered
  // `status` with `body`, whatever it asked (a service's odd replies).
  void answer_next(std::string path_prefix, int status, core::Json body);

  // The bodies of the imports recorded so far, oldest first.
  std::vector<core::Json> imports() const;

  // How many requests were refused for their token.
  int unauthorized_requests() const;

  // Every request line seen ("GET /api/..."), oldest first.
  std::vector<std::string> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace talmosk::testing
