// The egress gate: the last check before text of the studio leaves the
// process for an AI provider.
//
// For every provider call the gate re-scans the messages and the tool
// results (so only scanned, redacted or quarantined text ever leaves), classifies the configured model
// server, reads the egress mode from TAL_MOSK_SUPERVISOR_EGRESS_MODE, and for
// the calls the mode and endpoint class put under enforcement checks the
// manifest (presence, schema, payload hash, guardrail decision). A
// "requires_human_confirm" decision is parked as a pending supervisor
// confirmation; once a person confirms it, the identical call passes.
//
// Fail closed: a scan that cannot complete fails the call in every mode, and
// database trouble never lets a call through (a poisoned lock or failing
// lookup counts as "not confirmed").
//
// The gate keeps no state; the mode is read on every call. It takes the
// AppDb lock only for the confirmation lookup and, separately, the insert,
// so callers must not hold it. Safe to call from several threads at once.
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "provider/egress/context_egress_scan.hpp"

namespace talmosk::provider {

inline constexpr std::string_view kEgressModeEnv = "TAL_MOSK_SUPERVISOR_EGRESS_MODE";

enum class EgressGateMode { Off, Report, EnforceConsult, EnforceAll };

// The mode from the environment: the value trimmed and ASCII-lowered is
// "off", "report", "enforce_consult" or "enforce_all"; anything else, unset
// or not valid UTF-8 is Report.
EgressGateMode read_egress_gate_mode();

// Ordered as listed.
enum class ProviderEndpointClass { Loopback, PrivateLan, PublicOrTunneled, Unknown };

// "loopback", "private_lan", "public_or_tunneled", "unknown".
std::string_view endpoint_class_text(ProviderEndpointClass endpoint);

// The class of the configured local model server, judged on
// "localServerHost" (only when that member is absent, "localServerUrl"; a
// non-string member means "127.0.0.1"). Blank is loopback. A numeric host is
// judged by the address it names in any spelling: 127.0.0.0/8 and ::1 are
// loopback; 10/8, 172.16/12 and 192.168/16 private LAN; any other address
// public. A name: "localhost" is loopback, "*.local" private LAN, another
// dotted name public, a bare name unknown. A text that is no host (a URL, a
// user part, a port or path) is never sent; it reads as public when it holds
// "://", else unknown. Pure.
ProviderEndpointClass classify_provider_endpoint(const core::Json& settings);

// {"contextClasses": the manifest's value unchanged (an empty array when it
// has none), "task": task}: what one confirmation covers.
core::Json build_egress_confirm_scope(std::string_view task, const core::Json& manifest);

// True for exactly "block" and "requires_human_confirm".
bool is_blocking_decision(std::string_view decision);

// Stores a pending confirmation for `request` (id, run, task, scope and its
// hash, capability "provider_dispatch", `payload_hash`, creation time and an
// expiry 24 hours later) and returns " confirmId=<id>", or "" when nothing
// was stored (poisoned lock, failed insert: the latter logs a warning).
// Takes and releases the AppDb lock.
std::string create_pending_egress_confirm(const ProviderRequest& request, const core::Json& manifest,
                                          std::string_view payload_hash, db::AppDb& db);

// The gate. Passes with the request carrying the scanned messages and the manifest
// (with "providerEndpointClass"), or fails with the one error text that ends
// the provider call. `db` may be null: no confirmation lookup or pending row
// then takes place.
core::Result<ProviderRequest> enforce_context_egress_gate(ProviderRequest request, db::AppDb* db);

}  // namespace talmosk::provider
