/*
 * Wraps three host requests on the pending-proposal store: a lookup by id, a per-kind listing of
 * the project's proposals awaiting promotion, and an upsert. Each request goes through the
 * MethodCall it is handed, so it runs inside that method's call. Host errors are passed on as
 * text.
 */
#include "proposals/proposal_store_client.hpp"
#include "runtime/method_names.hpp"

#include <array>
#include <string>

namespace talmosk::proposals {

using backend_worker::MethodCall;
namespace {

using core::Json;

// The store answers a missing or unreadable row with this text first.
constexpr std::string_view kNotFoundPrefix = "Proposal not found: ";

// The store's largest list; a kind that fills it may have more rows.
constexpr std::size_t kListBound = 500;

// Each kind costs one host request, made in this order, and the records are appended in the same
// order. A kind not in this array is never listed.
constexpr std::array<std::string_view, 4> kKinds = {"style", "world", "metadata", "chapter"};

}  // namespace

core::Result<std::optional<Json>> find_stored_proposal(MethodCall& call, std::string_view id) {
  auto answer = call.call_host(runtime::host_methods::kPendingProposalsGet, Json{{"proposalId", id}});
  if (!answer) {
    // Only the store's not-found text becomes an empty answer, so a caller can tell an absent row
    // from a failed request. Any other error text is returned unchanged.
    if (answer.error().starts_with(kNotFoundPrefix)) return std::optional<Json>();
    return core::fail(answer.error());
  }
  const Json* record = core::find_key(*answer, "proposal");
  // A successful answer that lacks an object-valued "proposal" member is treated as a failure, not
  // as an absent row.
  if (record == nullptr || !record->is_object()) return core::fail("pending_proposals_get answered without a proposal.");
  return std::optional<Json>(*record);
}

core::Result<WaitingProposals> list_waiting_proposals(MethodCall& call, std::string_view project_path) {
  WaitingProposals waiting;
  for (const std::string_view kind : kKinds) {
    const Json request = {{"projectPath", project_path}, {"kind", kind}, {"status", "pending_human_promote"},
                          {"limit", kListBound}};
    auto answer = call.call_host(runtime::host_methods::kPendingProposalsList, request);
    // A failure on any kind fails the whole listing, and the records already gathered for earlier
    // kinds are discarded.
    if (!answer) return core::fail(answer.error());
    const Json* records = core::find_key(*answer, "proposals");
    if (records == nullptr || !records->is_array()) {
      return core::fail("pending_proposals_list answered without proposals.");
    }
    // A page of exactly kListBound rows (500) already sets truncated, because the answer cannot
    // show whether a 501st row exists.
    if (records->size() >= kListBound) waiting.truncated = true;
    for (const Json& record : *records) waiting.records.push_back(record);
  }
  return waiting;
}

core::Result<Json> save_proposal(MethodCall& call, const Json& record) {
  // The answer is not inspected; the caller gets whatever the host answered for the upsert, error
  // included.
  return call.call_host(runtime::host_methods::kPendingProposalsUpsert, Json{{"proposal", record}});
}

}  // namespace talmosk::proposals
