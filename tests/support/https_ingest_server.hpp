// A test double of the developer telemetry ingest endpoint: an HTTPS server
// on 127.0.0.1 whose certificate (for IP 127.0.0.1, valid one hour) and key
// are made when it starts and written into a folder of the test. It records
// the body of every POST and answers each with the next scripted status
// (200 when none is scripted). Clients trust it through
// provider::ScopedTrustedCertificates over certificate_path().
//
// Every member function is safe from any thread. The destructor stops it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace talmosk::testing {

class HttpsIngestServer {
 public:
  explicit HttpsIngestServer(const std::filesystem::path& folder);
  ~HttpsIngestServer();
  HttpsIngestServer(const HttpsIngestServer&) = delete;
  HttpsIngestServer& operator=(const HttpsIngestServer&) = delete;

  std::string url() const;  // "https://127.0.0.1:<port>/ingest"
  std::string certificate_path() const;

  // The next POST is answered `status` (first in, first out).
  void answer_next(int status);

  // The bodies posted so far, oldest first.
  std::vector<std::string> bodies() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace talmosk::testing
