// The worker's calls to the publication admin service, over our own small
// HTTP API (docs/publication.md):
//   GET  <base>/api/publication/v1/probe
//   GET  <base>/api/publication/v1/novels/<novelId>
//   POST <base>/api/publication/v1/imports        (Idempotency-Key header)
//   GET  <base>/api/publication/v1/imports/<importId>
// Every request carries the token only as "Authorization: Bearer <token>",
// ids are percent-encoded as one path segment, and the provider HTTP client
// verifies TLS, follows no redirects and ends an exchange after 30 s. The
// base URL passes check_admin_base_url first. A refusal (any status but
// 2xx) or an unreachable service is an error naming the status and the
// service's own `error` text, and so is a 2xx reply whose `ok` or `success`
// does not plainly say success (only true, 1 and the texts "true", "1",
// "yes", "ok", "success" do) with that reply's `error` text alone; no error text
// carries the token or a URL.
// Stateless apart from the shared HTTP client; safe from any thread.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::publication {

// {ok: true, message, supportsNovelSnapshot} from {adminBaseUrl, adminAuthToken}.
core::Result<core::Json> probe_admin_service(const core::Json& request);

// {novel, chapters} of {adminBaseUrl, adminAuthToken, novelId}, only from a
// reply in the documented form: a `novel` object whose `id`, when it has
// one, is the asked novelId (a string, or an integer written the same), and
// a `chapters` array of objects each with a non-blank `adminChapterId` of
// its own. Anything else is an error carrying the service's `error` text or
// a plain sentence, so no stored snapshot is replaced by it: a reply without
// the novel and its chapters, one whose top-level `status` is "error",
// "failed", "failure" or "fail", or that carries an `error` beside them.
core::Result<core::Json> fetch_admin_novel_snapshot(const core::Json& request);

// Builds the package of the publication request and posts it with the
// mappings and a fresh idempotency key: {success, record, response}.
core::Result<core::Json> import_into_admin_service(const core::Json& request);

// {success: true, record} for {adminBaseUrl, adminAuthToken, importId,
// existingRecord}; with no import id at all it answers the existing record
// (null when none) without calling the service.
core::Result<core::Json> fetch_admin_import_status(const core::Json& request);

}  // namespace talmosk::publication
