// A test double of an OpenTelemetry collector's OTLP/HTTP receiver on
// 127.0.0.1: it records every POST (path, content type, the header names and
// values, the raw body) and answers each with the next scripted status, 200
// when none is scripted; or, once told so, accepts each connection, reads the
// request and never answers it (a collector that hangs).
//
// Every member function is safe from any thread; requests are served on the
// library's threads. The destructor stops the server.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace talmosk::testing {

struct CollectedRequest {
  std::string path;
  std::string content_type;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

class OtlpCollector {
 public:
  OtlpCollector();
  ~OtlpCollector();
  OtlpCollector(const OtlpCollector&) = delete;
  OtlpCollector& operator=(const OtlpCollector&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:<port>"

  // The next request is answered `status` (first in, first out).
  void answer_next(int status);

  // From now on a request is recorded and held unanswered, its connection
  // open, until the collector is destroyed.
  void never_answer();

  // The requests recorded so far, oldest first.
  std::vector<CollectedRequest> requests() const;

  // Waits until at least `count` requests were recorded or `limit` passed;
  // true when they were.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace talmosk::testing
