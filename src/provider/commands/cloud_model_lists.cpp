/*
 * Fetches a cloud account's model list with a single GET, built from the slot's base URL, a fixed
 * path and one key header. get_model_list does the request and the status check for both
 * providers. The OpenAI path then filters the `data` array, the Gemini path keeps the whole body,
 * and list_cloud_models adds the per-entry reading for Gemini.
 */
#include "provider/commands/cloud_model_lists.hpp"

#include <string>
#include <utility>

#include "provider/client/catalog.hpp"
#include "provider/client/http_client.hpp"
#include "provider/dispatch/cloud_exchange.hpp"
#include "provider/wire/model_lists.hpp"

namespace talmosk::provider {
namespace {

using core::Json;

bool is_model_list_success(long status) { return status >= 200 && status <= 299; }

// One GET of a model list with its one key header; the parsed body.
core::Result<Json> get_model_list(std::string_view slot_id, std::string_view path, HttpHeader key_header,
                                  std::string_view family) {
  auto client = get_provider_http_client();
  if (!client) return core::fail(client.error());
  const std::optional<std::string> origin = cloud_api_base_url(slot_id);
  if (!origin) return core::fail("No cloud probe adapter registered for slot \"" + std::string(slot_id) + "\"");
  const HttpRequest request{.method = "GET", .url = *origin + std::string(path), .headers = {std::move(key_header)}};
  auto response = (*client)->send(request, nullptr);
  const std::string status_prefix = std::string(family) + " returned HTTP ";
  if (!response) {
    const HttpFailure& failure = response.error();
    // A transport failure that still carried a non-2xx status head gets the same status text as a
    // completed non-2xx reply. A failure with no head, or with status 0, keeps the transport's own
    // message.
    if (failure.head_received && failure.status != 0 && !is_model_list_success(failure.status)) {
      return core::fail(status_prefix + provider_status_text(failure.status));
    }
    return core::fail(failure.message);
  }
  if (!is_model_list_success(response->status)) return core::fail(status_prefix + provider_status_text(response->status));
  // Only 2xx bodies are parsed; a parse error is returned as the failure.
  return core::parse_json(response->body);
}

}  // namespace

core::Result<Json> list_openai_models(std::string_view api_key) {
  auto payload = get_model_list("openai", "/v1/models", {"Authorization", "Bearer " + std::string(api_key)}, "OpenAI");
  if (!payload) return std::unexpected(std::move(payload.error()));
  const Json* data = core::find_key(*payload, "data");
  // A reply with no `data` key gives an empty list rather than a failure.
  return data != nullptr ? filter_openai_model_ids(*data) : Json::array();
}

core::Result<Json> list_gemini_models(std::string_view api_key) {
  return get_model_list("gemini", "/v1beta/models", {"x-goog-api-key", std::string(api_key)}, "Gemini");
}

Json gemini_model_entries(const Json& payload) {
  Json entries = Json::array();
  const Json* models = core::find_key(payload, "models");
  if (models == nullptr || !models->is_array()) return entries;
  for (const Json& model : *models) {
    if (auto entry = read_gemini_model_entry(model)) entries.push_back(std::move(*entry));
  }
  return entries;
}

core::Result<Json> list_cloud_models(std::string_view slot_id, std::string_view api_key) {
  if (slot_id == "openai") return list_openai_models(api_key);
  if (slot_id == "gemini") {
    auto payload = list_gemini_models(api_key);
    if (!payload) return std::unexpected(std::move(payload.error()));
    // The Gemini body is fetched whole and only then reduced to entries, so a body with no
    // `models` array gives [].
    return gemini_model_entries(*payload);
  }
  return core::fail("No cloud probe adapter registered for slot \"" + std::string(slot_id) + "\"");
}

}  // namespace talmosk::provider
