#include "support/https_ingest_server.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "support/loopback_listener.hpp"

namespace talmosk::testing {

namespace {

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Issuer and subject are both this certificate, matching its self-signed form, so extensions
  // that refer to the issuer resolve against it.
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) throw std::runtime_error("test certificate extension");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A self-signed certificate for 127.0.0.1 and its P-256 key, as PEM files.
void write_certificate(const std::string& cert_path, const std::string& key_path) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  if (key == nullptr || cert == nullptr) throw std::runtime_error("test certificate");
  // The value 2 means X.509 version 3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from one minute before now to one hour after, so small clock differences do not reject
  // it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  // CA:TRUE lets clients that load this file as trusted use the certificate as its own trust
  // anchor.
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  // Clients connecting to an IP address match it against this IP entry, not the common name.
  add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1");
  if (X509_sign(cert, key, EVP_sha256()) == 0) throw std::runtime_error("test certificate signature");
  FILE* cert_file = std::fopen(cert_path.c_str(), "wb");
  FILE* key_file = std::fopen(key_path.c_str(), "wb");
  // written is false if either file failed to open or either write failed; both files are closed
  // and both objects freed before throwing.
  const bool written = cert_file != nullptr && key_file != nullptr && PEM_write_X509(cert_file, cert) == 1 &&
                       PEM_write_PrivateKey(key_file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (cert_file != nullptr) std::fclose(cert_file);
  if (key_file != nullptr) std::fclose(key_file);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!written) throw std::runtime_error("test certificate files");
}

}  // namespace

struct HttpsIngestServer::Impl {
  std::string cert_path;
  std::unique_ptr<httplib::SSLServer> https;
  std::unique_ptr<LoopbackListener<httplib::SSLServer>> listener;
  mutable std::mutex mutex;
  std::deque<int> statuses;
  std::vector<std::string> bodies;
};

HttpsIngestServer::HttpsIngestServer(const std::filesystem::path& folder) : impl_(std::make_unique<Impl>()) {
  impl_->cert_path = (folder / "ingest-cert.pem").string();
  const std::string key_path = (folder / "ingest-key.pem").string();
  write_certificate(impl_->cert_path, key_path);
  impl_->https = std::make_unique<httplib::SSLServer>(impl_->cert_path.c_str(), key_path.c_str());
  // The handler captures the Impl pointer rather than this; impl_ is destroyed only after the
  // destructor has stopped the listener.
  Impl* raw = impl_.get();
  raw->https->Post(".*", [raw](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(raw->mutex);
    raw->bodies.push_back(request.body);
    response.status = 200;
    // With nothing scripted the answer stays 200; after answer_next(503), the next two POSTs get
    // 503 and then 200.
    if (!raw->statuses.empty()) {
      response.status = raw->statuses.front();
      raw->statuses.pop_front();
    }
  });
  raw->listener = std::make_unique<LoopbackListener<httplib::SSLServer>>(*raw->https);
}

// Stops serving first, before impl_ and its server are destroyed with this object.
HttpsIngestServer::~HttpsIngestServer() { impl_->listener->stop(); }

std::string HttpsIngestServer::url() const {
  // The port is whatever the listener bound; the handler itself matches any path, not only
  // /ingest.
  return "https://127.0.0.1:" + std::to_string(impl_->listener->port()) + "/ingest";
}

std::string HttpsIngestServer::certificate_path() const { return impl_->cert_path; }

void HttpsIngestServer::answer_next(int status) {
  std::lock_guard lock(impl_->mutex);
  impl_->statuses.push_back(status);
}

std::vector<std::string> HttpsIngestServer::bodies() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy taken under the lock, so later POSTs do not change it.
  return impl_->bodies;
}

}  // namespace talmosk::testing
