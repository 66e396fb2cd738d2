#include "publication/admin_client.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "core/unicode.hpp"
#include "core/uuid.hpp"
#include "provider/client/http_client.hpp"
#include "publication/admin_url.hpp"
#include "publication/publication_package.hpp"

namespace talmosk::publication {
namespace {

constexpr std::string_view kApiRoot = "/api/publication/v1";
constexpr auto kAdminCallLimit = std::chrono::seconds(30);
constexpr std::size_t kMaxServiceErrorText = 300;

struct AdminConnection {
  std::string base;
  std::string token;
};

core::Result<AdminConnection> read_admin_connection(const core::Json& request) {
  auto base = check_admin_base_url(core::string_at(request, "adminBaseUrl").value_or(""));
  if (!base) return core::fail(base.error());
  return AdminConnection{std::move(*base), core::string_at(request, "adminAuthToken").value_or("")};
}

core::Result<std::shared_ptr<const provider::ProviderHttpClient>> admin_http_client() {
  static auto client = provider::make_provider_http_client(kAdminCallLimit);
  return client;
}

// The service's own explanation in a reply: its `error` (else `detail`,
// else `message`) text, or "".
std::string reply_error_text(const core::Json& reply) {
  for (const char* key : {"error", "detail", "message"}) {
    const std::string text = core::trimmed_string_at(reply, key);
    if (!text.empty()) return std::string(core::prefix_code_points(text, kMaxServiceErrorText));
  }
  return "";
}

// The explanation of a refusal when its body is a JSON object holding one.
std::string service_error_text(std::string_view body) {
  auto parsed = core::parse_json(body);
  return parsed ? reply_error_text(*parsed) : "";
}

// Whether a reply's `ok` or `success` flag, when it has one, says the call
// failed. Only a flag that plainly says success lets a reply through: true,
// 1, or the text "true", "1", "yes", "ok" or "success" in any case (a
// service that writes its flags as text or numbers still means them); false,
// 0, null, "no" and anything else are the service's failure.
bool flag_says_failure(const core::Json& reply, const char* key) {
  const core::Json* flag = core::find_key(reply, key);
  if (flag == nullptr) return false;
  if (flag->is_boolean()) return !flag->get<bool>();
  if (flag->is_number_integer() || flag->is_number_unsigned()) return flag->get<std::int64_t>() != 1;
  if (!flag->is_string()) return true;
  const std::string said = core::to_lower_full(core::trimmed_text(flag->get_ref<const std::string&>()));
  return said != "true" && said != "1" && said != "yes" && said != "ok" && said != "success";
}

// One exchange; answers the reply's JSON object, or an error for a refusal.
// A 2xx reply whose `ok` or `success` says false is the service's failure
// too, whatever else it carries: nothing of it may be stored.
core::Result<core::Json> admin_exchange(const AdminConnection& connection, std::string_view method,
                                        const std::string& path, const core::Json* body,
                                        const std::string& idempotency_key = "") {
  auto client = admin_http_client();
  if (!client) return core::fail(client.error());
  provider::HttpRequest request;
  request.method = std::string(method);
  request.url = connection.base + std::string(kApiRoot) + path;
  request.headers.push_back({"Authorization", "Bearer " + connection.token});
  request.headers.push_back({"Accept", "application/json"});
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = core::to_compact_json(*body);
  }
  if (!idempotency_key.empty()) request.headers.push_back({"Idempotency-Key", idempotency_key});
  auto response = (*client)->send(request, nullptr);
  if (!response) return core::fail("Admin service unreachable: " + response.error().message);
  if (response->status < 200 || response->status >= 300) {
    std::string text = "Admin service refused the request: " + provider::http_status_text(response->status);
    const std::string reason = service_error_text(response->body);
    if (!reason.empty()) text += ": " + reason;
    return core::fail(std::move(text));
  }
  auto parsed = core::parse_json(response->body);
  if (!parsed || !parsed->is_object()) return core::fail(std::string("Admin service answered something other than a JSON object."));
  if (flag_says_failure(*parsed, "ok") || flag_says_failure(*parsed, "success")) {
    std::string text = reply_error_text(*parsed);
    return core::fail(text.empty() ? std::string("The admin service reported a failure without a reason.") : text);
  }
  return std::move(*parsed);
}

// Top-level `status` texts of a reply that mean the call failed.
bool status_says_failure(const core::Json& reply) {
  const std::string status = core::to_lower_full(core::trimmed_string_at(reply, "status"));
  return status == "error" || status == "failed" || status == "failure" || status == "fail";
}

// An `error` that says something: a text that is not blank, or a non-empty
// object or array. null, false, 0 and "" are a service saying "no error".
bool error_is_reported(const core::Json& reply) {
  const core::Json* error = core::find_key(reply, "error");
  if (error == nullptr || error->is_null()) return false;
  if (error->is_string()) return !core::is_blank(error->get_ref<const std::string&>());
  if (error->is_boolean()) return error->get<bool>();
  if (error->is_number()) return error->get<double>() != 0;
  return !error->empty();
}

// The id a snapshot's novel names, as text: a string as it is, an integer in
// decimal; none when it names none (absent or null), and the empty optional
// inside when it is of another kind.
std::optional<std::optional<std::string>> named_novel_id(const core::Json& novel) {
  const core::Json* id = core::find_key(novel, "id");
  if (id == nullptr || id->is_null()) return std::nullopt;
  if (id->is_string()) return std::optional<std::string>(id->get<std::string>());
  if (id->is_number_integer()) return std::optional<std::string>(std::to_string(id->get<std::int64_t>()));
  if (id->is_number_unsigned()) return std::optional<std::string>(std::to_string(id->get<std::uint64_t>()));
  return std::optional<std::string>();
}

// Why a snapshot reply that has its novel and chapters still cannot be the
// stored snapshot: a status or an error beside it saying the call failed, a
// novel other than the one asked, or chapter rows that do not each name one
// chapter of their own (alignment and mappings key on those ids). None for
// a reply in the documented form.
std::optional<std::string> snapshot_failure_text(const core::Json& reply, const core::Json& novel,
                                                 const core::Json& chapters, std::string_view asked_id) {
  if (status_says_failure(reply) || error_is_reported(reply)) {
    std::string text = reply_error_text(reply);
    return text.empty() ? std::string("The admin service reported a failure without a reason.") : text;
  }
  if (const auto named = named_novel_id(novel)) {
    if (!*named) return std::string("The admin service answered a novel whose id is not a text or a number.");
    if (**named != asked_id) {
      return "The admin service answered the novel \"" + std::string(core::prefix_code_points(**named, 80)) +
             "\" instead of \"" + std::string(core::prefix_code_points(asked_id, 80)) + "\".";
    }
  }
  std::set<std::string> seen;
  for (const core::Json& row : chapters) {
    const std::string id = row.is_object() ? core::trimmed_string_at(row, "adminChapterId") : std::string();
    if (id.empty()) return std::string("The admin service answered a chapter without an adminChapterId.");
    if (!seen.insert(id).second) {
      return "The admin service answered the chapter id \"" + std::string(core::prefix_code_points(id, 80)) +
             "\" more than once.";
    }
  }
  return std::nullopt;
}

}  // namespace

core::Result<core::Json> probe_admin_service(const core::Json& request) {
  auto connection = read_admin_connection(request);
  if (!connection) return core::fail(connection.error());
  auto reply = admin_exchange(*connection, "GET", "/probe", nullptr);
  if (!reply) return core::fail(reply.error());
  std::string message = core::trimmed_string_at(*reply, "message");
  if (message.empty()) message = "Connected to the admin service.";
  return core::Json{{"ok", true},
                    {"message", std::move(message)},
                    {"supportsNovelSnapshot", core::bool_at(*reply, "supportsNovelSnapshot") == true}};
}

core::Result<core::Json> fetch_admin_novel_snapshot(const core::Json& request) {
  auto connection = read_admin_connection(request);
  if (!connection) return core::fail(connection.error());
  const std::string novel_id = core::string_at(request, "novelId").value_or("");
  if (core::is_blank(novel_id)) return core::fail(std::string("novelId is required."));
  auto reply = admin_exchange(*connection, "GET", "/novels/" + encode_path_segment(novel_id), nullptr);
  if (!reply) return core::fail(reply.error());
  // Only a snapshot may replace the stored one: a reply of 200 without the
  // novel and its chapters ({"ok": false, "error": "Novel is archived."}) is
  // the service's failure, not an empty novel.
  const core::Json* novel = core::find_key(*reply, "novel");
  const core::Json* chapters = core::find_key(*reply, "chapters");
  if (!novel || !novel->is_object() || !chapters || !chapters->is_array()) {
    std::string text = reply_error_text(*reply);
    return core::fail(text.empty() ? std::string("The admin service answered without the novel and its chapters.") : text);
  }
  if (auto failure = snapshot_failure_text(*reply, *novel, *chapters, novel_id)) return core::fail(std::move(*failure));
  return core::Json{{"novel", *novel}, {"chapters", *chapters}};
}

core::Result<core::Json> import_into_admin_service(const core::Json& request) {
  auto connection = read_admin_connection(request);
  if (!connection) return core::fail(connection.error());
  auto built = build_publication_package(request);
  if (!built) return core::fail(built.error());
  if ((*built)["validation"]["blocked"] == true) {
    return core::Json{{"success", false},
                      {"error", "The publication package is blocked by its validation; nothing was sent."},
                      {"validation", (*built)["validation"]}};
  }
  const std::string idempotency_key = core::new_uuid_v4();
  const core::Json body = {{"idempotencyKey", idempotency_key},
                           {"package", (*built)["package"]},
                           {"adminChapterMappings", core::copy_key(request, "adminChapterMappings")},
                           {"targetNovelId", core::copy_key(request, "targetNovelId")},
                           {"visibility", core::string_at(request, "visibility").value_or("draft")},
                           {"replaceExistingChapters", core::bool_at(request, "replaceExistingChapters").value_or(false)}};
  auto reply = admin_exchange(*connection, "POST", "/imports", &body, idempotency_key);
  if (!reply) return core::fail(reply.error());
  core::Json record = core::copy_key_or(*reply, "record", core::Json::object());
  if (!record.contains("idempotencyKey")) record["idempotencyKey"] = idempotency_key;
  core::Json response = *reply;
  response.erase("record");
  response["importId"] = core::copy_key(record, "importId");
  return core::Json{{"success", true}, {"record", std::move(record)}, {"response", std::move(response)}};
}

core::Result<core::Json> fetch_admin_import_status(const core::Json& request) {
  auto connection = read_admin_connection(request);
  if (!connection) return core::fail(connection.error());
  const auto import_id = core::string_at(request, "importId");
  if (!import_id || core::is_blank(*import_id)) {
    return core::Json{{"success", true}, {"record", core::copy_key(request, "existingRecord")}};
  }
  auto reply = admin_exchange(*connection, "GET", "/imports/" + encode_path_segment(*import_id), nullptr);
  if (!reply) return core::fail(reply.error());
  return core::Json{{"success", true}, {"record", core::copy_key(*reply, "record")}};
}

}  // namespace talmosk::publication
