// The sidecar's road to the host's pending-proposal store: each function is
// one host request (`pending_proposals_get`, `_list`, `_upsert`) made during
// the method call that `call` belongs to, so the host's own store validates
// and writes every record.
//
// Failures are the host's error texts unchanged. Use only from the method
// that was handed `call`.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "backend_worker/worker_server.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::proposals {

// The stored record of `id`, or none when the store has no readable row of
// that id (a row whose payload cannot be read counts as absent: saving the
// id again repairs it). Other failures are errors.
core::Result<std::optional<core::Json>> find_stored_proposal(backend_worker::MethodCall& call, std::string_view id);

// The project's proposals waiting for promotion, every kind, as many as the
// store lists per kind (at most 500 each); `truncated` is set when a kind
// reached that bound, so more may exist.
struct WaitingProposals {
  std::vector<core::Json> records;
  bool truncated = false;
};
core::Result<WaitingProposals> list_waiting_proposals(backend_worker::MethodCall& call, std::string_view project_path);

// Saves `record` through the store (insert, or update of the same id) and
// answers the record as stored.
core::Result<core::Json> save_proposal(backend_worker::MethodCall& call, const core::Json& record);

}  // namespace talmosk::proposals
