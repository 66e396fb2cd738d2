// The model lists of the cloud provider accounts: one GET of the OpenAI or
// the Gemini model list on the shared provider HTTP client, and the choice of
// the list by cloud slot.
//
// Each call sends at most one request (no query, no paging, no retry) and
// keeps nothing. The key goes only into its header (a Bearer header for
// OpenAI, `x-goog-api-key` for Gemini), never into a URL or a text; a status
// outside 2xx fails with the status and its reason phrase, never the body.
// Stateless apart from the shared client; safe from any thread.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::provider {

// The usable entries ({"id"}) of GET /v1/models, in reply order. Errors: the
// shared client's text, the transport's text, "OpenAI returned HTTP <code>
// <phrase>", or the JSON parser's text.
core::Result<core::Json> list_openai_models(std::string_view api_key);

// The whole parsed body of GET /v1beta/models, whatever its shape. Errors as
// list_openai_models, with "Gemini returned HTTP ...".
core::Result<core::Json> list_gemini_models(std::string_view api_key);

// The entries of slot "openai" or "gemini" (exact ids); any other id fails at
// once with "No cloud probe adapter registered for slot \"<id>\"".
core::Result<core::Json> list_cloud_models(std::string_view slot_id, std::string_view api_key);

// The entries read_gemini_model_entry yields for the payload's `models`
// array; [] without one.
core::Json gemini_model_entries(const core::Json& payload);

}  // namespace talmosk::provider
