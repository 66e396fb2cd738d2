/*
 * Runs every provider call through the context scan and then decides whether it may leave.
 * enforce_context_egress_gate scans the request, which writes a manifest and the scanned messages
 * into it, and adds the endpoint class read from the settings. It then reads the gate mode from
 * the environment on every call, hashes the payload it is about to send, and logs the evaluation.
 * Only calls that kEnforcementRules enforce for that mode, task and endpoint have the manifest
 * checked, and a confirmation-requiring decision consults or writes pending confirms in the
 * database.
 */
#include "provider/egress/egress_gate.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <utility>

#include "core/clock.hpp"
#include "core/env.hpp"
#include "core/log_record.hpp"
#include "core/unicode.hpp"
#include "core/uuid.hpp"
#include "db/supervisor_runs.hpp"
#include "provider/client/local_server_host.hpp"

namespace talmosk::provider {

using core::Json;

namespace {

constexpr std::string_view kLogTarget = "egress_gate";
constexpr std::string_view kConfirmCapability = "provider_dispatch";
// Each pending confirm's expiresAt is its createdAt plus this lifetime.
constexpr std::chrono::hours kConfirmLifetime{24};

struct ModeRow {
  std::string_view value;
  EgressGateMode mode;
  std::string_view log_name;
};

constexpr std::array<ModeRow, 4> kModes = {{
    {"off", EgressGateMode::Off, "Off"},
    {"report", EgressGateMode::Report, "Report"},
    {"enforce_consult", EgressGateMode::EnforceConsult, "EnforceConsult"},
    {"enforce_all", EgressGateMode::EnforceAll, "EnforceAll"},
}};

struct EndpointRow {
  ProviderEndpointClass endpoint;
  std::string_view text;
  std::string_view log_name;
};

constexpr std::array<EndpointRow, 4> kEndpoints = {{
    {ProviderEndpointClass::Loopback, "loopback", "Loopback"},
    {ProviderEndpointClass::PrivateLan, "private_lan", "PrivateLan"},
    {ProviderEndpointClass::PublicOrTunneled, "public_or_tunneled", "PublicOrTunneled"},
    {ProviderEndpointClass::Unknown, "unknown", "Unknown"},
}};

// Indexes the table by the enum's value, so kEndpoints must stay in the enumerators' order.
const EndpointRow& endpoint_row(ProviderEndpointClass endpoint) {
  return kEndpoints[static_cast<std::size_t>(endpoint)];
}

std::string_view mode_log_name(EgressGateMode mode) {
  // Dereferences the row without an end check: every mode passed here needs a row in kModes.
  return std::find_if(kModes.begin(), kModes.end(), [mode](const ModeRow& row) { return row.mode == mode; })->log_name;
}

// The ranges a numeric host is judged by, on its IPv4-mapped form where it
// is an IPv4 address.
struct AddressRange {
  NumericHostAddress base;
  unsigned prefix_bits;
  ProviderEndpointClass endpoint;
};

constexpr NumericHostAddress mapped_v4(std::uint8_t a, std::uint8_t b) {
  // ::ffff:a.b.0.0; the first 96 bits of a range's prefix cover the ::ffff: part, and the rest
  // covers the IPv4 bits.
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, 0, 0};
}

constexpr std::array<AddressRange, 5> kAddressRanges = {{
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128, ProviderEndpointClass::Loopback},  // ::1
    {mapped_v4(127, 0), 96 + 8, ProviderEndpointClass::Loopback},
    {mapped_v4(10, 0), 96 + 8, ProviderEndpointClass::PrivateLan},
    {mapped_v4(172, 16), 96 + 12, ProviderEndpointClass::PrivateLan},
    {mapped_v4(192, 168), 96 + 16, ProviderEndpointClass::PrivateLan},
}};

bool in_range(const NumericHostAddress& address, const AddressRange& range) {
  for (unsigned bit = 0; bit < range.prefix_bits; ++bit) {
    const unsigned mask = 0x80U >> (bit % 8);
    if ((address[bit / 8] & mask) != (range.base[bit / 8] & mask)) return false;
  }
  return true;
}

// A numeric host is judged by the address it names, whatever its spelling;
// an address outside the listed ranges leaves the machine's network.
ProviderEndpointClass classify_address(const NumericHostAddress& address) {
  // The first range that holds the address wins; the ranges do not overlap, so order only matters
  // if rows are added.
  for (const AddressRange& range : kAddressRanges) {
    if (in_range(address, range)) return range.endpoint;
  }
  return ProviderEndpointClass::PublicOrTunneled;
}

// A name is judged by its text. Only "localhost" counts as loopback: the
// HTTP client answers it with a loopback address itself, while any other
// name goes to whatever the resolver says.
ProviderEndpointClass classify_host_name(std::string_view name) {
  if (name == "localhost") return ProviderEndpointClass::Loopback;
  // "printer.local" is PrivateLan, "api.example.com" is PublicOrTunneled, and a bare "myhost" is
  // Unknown.
  if (name.ends_with(".local")) return ProviderEndpointClass::PrivateLan;
  if (name.find('.') != std::string_view::npos) return ProviderEndpointClass::PublicOrTunneled;
  return ProviderEndpointClass::Unknown;
}

std::string configured_server_address(const Json& settings) {
  const Json* taken = core::find_key(settings, "localServerHost");
  // A localServerHost that is present but not a string stops the fallback and gives the default
  // below, just as when neither key exists.
  if (!taken) taken = core::find_key(settings, "localServerUrl");
  return taken && taken->is_string() ? taken->get<std::string>() : std::string("127.0.0.1");
}

// Which calls a mode enforces: the first matching row says enforce; no row
// means the call passes unchecked.
struct EnforcementRule {
  EgressGateMode mode;
  // A bit set of endpoint classes, so one rule can cover several of them.
  std::span<const std::string_view> tasks;  // empty: any task
  unsigned endpoints;                       // endpoint_bit of each class
};

constexpr unsigned endpoint_bit(ProviderEndpointClass endpoint) { return 1U << static_cast<unsigned>(endpoint); }

constexpr std::array<std::string_view, 1> kConsultTasks = {"chat"};
constexpr std::array<std::string_view, 4> kLoopbackEnforcedTasks = {"chat", "revise", "preview", "translate"};

constexpr unsigned kOffMachineEndpoints = endpoint_bit(ProviderEndpointClass::PrivateLan) |
                                          endpoint_bit(ProviderEndpointClass::PublicOrTunneled) |
                                          endpoint_bit(ProviderEndpointClass::Unknown);

// Off and Report have no rows, so they never enforce. With EnforceAll, "extract" to Loopback
// matches no row and passes, while "chat" to Loopback or any task to PrivateLan is enforced. With
// EnforceConsult, only "chat" to PublicOrTunneled or Unknown is.
constexpr std::array<EnforcementRule, 3> kEnforcementRules = {{
    {EgressGateMode::EnforceConsult, kConsultTasks,
     endpoint_bit(ProviderEndpointClass::PublicOrTunneled) | endpoint_bit(ProviderEndpointClass::Unknown)},
    {EgressGateMode::EnforceAll, {}, kOffMachineEndpoints},
    {EgressGateMode::EnforceAll, kLoopbackEnforcedTasks, endpoint_bit(ProviderEndpointClass::Loopback)},
}};

bool is_enforced(EgressGateMode mode, std::string_view task, ProviderEndpointClass endpoint) {
  return std::any_of(kEnforcementRules.begin(), kEnforcementRules.end(), [&](const EnforcementRule& rule) {
    return rule.mode == mode && (rule.endpoints & endpoint_bit(endpoint)) != 0 &&
           (rule.tasks.empty() || std::find(rule.tasks.begin(), rule.tasks.end(), task) != rule.tasks.end());
  });
}

// Caller-supplied texts go into a record's fields as JSON strings, so they
// cannot break the line.
std::string json_quoted(std::string_view text) { return core::to_compact_json(Json(text)); }

// The hash of what is about to be sent: roles trimmed with only their ASCII
// letters lowered, and the envelope's JSON form, which already carries
// exactly the keys of the normalised tool declarations.
std::string gate_payload_hash(const ProviderRequest& request) {
  std::vector<EgressProviderMessage> sent = request.messages;
  // Hashes the messages as the scan left them in the request. A payload changed after the scan
  // gives a hash that differs from the manifest's allowedProviderPayloadHash.
  for (EgressProviderMessage& message : sent) message.role = core::to_lower_ascii(core::trim_white_space(message.role));
  std::optional<Json> tools;
  if (request.tool_envelope) tools = serialize_provider_tool_envelope(*request.tool_envelope);
  return hash_json_payload(build_provider_payload(sent, tools));
}

std::string blocked_reason(const Json& manifest) {
  const Json* reasons = core::find_key(manifest, "blockedReasons");
  if (reasons && reasons->is_array() && !reasons->empty() && reasons->front().is_string()) {
    // The scan stores the reasons sorted and without duplicates, so this is the first in text
    // order. An absent or empty list names destructive action, the reason that leads to a
    // confirmation.
    return reasons->front().get<std::string>();
  }
  return std::string(kReasonDestructiveAction);
}

bool is_confirmed(const ProviderRequest& request, std::string_view scope_hash, std::string_view payload_hash,
                  db::AppDb& db) {
  auto lock = db.lock();
  // A lock that cannot be taken counts as not confirmed, so the call is held rather than let
  // through.
  if (!lock) return false;
  return db::count_confirmed_supervisor_confirms(lock->connection(), request.run_id, scope_hash, payload_hash);
}

// Passes when a person already confirmed this scope and payload; otherwise
// parks a pending confirmation and fails with its id.
core::Result<void> require_human_confirmation(const ProviderRequest& request, const Json& manifest,
                                              std::string_view gate_hash, db::AppDb* db) {
  std::string payload_hash = core::string_at(manifest, "allowedProviderPayloadHash").value_or("");
  // A manifest without a payload hash binds the confirmation to the gate's own hash instead.
  if (payload_hash.empty()) payload_hash = gate_hash;
  std::string suffix;
  if (db) {
    // A confirmation covers a task, its context classes and one payload hash, so a changed payload
    // or new context needs a new one.
    const std::string scope_hash = hash_json_payload(build_egress_confirm_scope(request.task, manifest));
    if (is_confirmed(request, scope_hash, payload_hash, *db)) return {};
    suffix = create_pending_egress_confirm(request, manifest, payload_hash, *db);
  }
  // Without a database no confirm is parked, and the error carries no confirmId.
  return core::fail(blocked_reason(manifest) +
                    ": context egress requires human confirmation before provider dispatch." + suffix);
}

core::Result<void> enforce_manifest(const ProviderRequest& request, std::string_view decision, bool hash_mismatch,
                                    std::string_view gate_hash, db::AppDb* db) {
  // The checks run in this order, so a missing or foreign manifest or a changed payload fails
  // before the decision is looked at.
  if (!request.egress_manifest) return core::fail("SEC_EGRESS_HASH_MISMATCH: context egress manifest missing.");
  const Json& manifest = *request.egress_manifest;
  if (core::string_at(manifest, "schema") != kContextEgressSchema) {
    return core::fail("SEC_EGRESS_HASH_MISMATCH: context egress manifest schema invalid.");
  }
  if (hash_mismatch) return core::fail("SEC_EGRESS_HASH_MISMATCH: provider payload hash mismatch.");
  // Allow, allow with redaction and quarantine pass here; the quarantined text already travels in
  // the messages.
  if (!is_blocking_decision(decision)) return {};
  if (decision == kDecisionRequiresHumanConfirm) return require_human_confirmation(request, manifest, gate_hash, db);
  return core::fail(blocked_reason(manifest) + ": context egress gate blocked provider call.");
}

}  // namespace

EgressGateMode read_egress_gate_mode() {
  const auto raw = core::read_env_text(std::string(kEgressModeEnv).c_str());
  // An unset variable or an unknown value gives Report. The value is trimmed and ASCII-lowered, so
  // " Enforce_All " gives EnforceAll.
  if (!raw) return EgressGateMode::Report;
  const std::string value = core::to_lower_ascii(core::trim_white_space(*raw));
  const auto found = std::find_if(kModes.begin(), kModes.end(), [&](const ModeRow& row) { return row.value == value; });
  return found == kModes.end() ? EgressGateMode::Report : found->mode;
}

std::string_view endpoint_class_text(ProviderEndpointClass endpoint) { return endpoint_row(endpoint).text; }

ProviderEndpointClass classify_provider_endpoint(const Json& settings) {
  const std::string address = configured_server_address(settings);
  const std::string host = core::to_lower_ascii(core::trim_white_space(address));
  // Only an address that is blank after trimming reads as loopback here; a missing setting has
  // already become 127.0.0.1.
  if (host.empty()) return ProviderEndpointClass::Loopback;
  if (!local_server_url_host(host)) {
    // Never sent (the call refuses such a host); a full URL still reads as
    // the public endpoint it would be.
    return host.find("://") != std::string::npos ? ProviderEndpointClass::PublicOrTunneled
                                                  : ProviderEndpointClass::Unknown;
  }
  if (auto numeric = parse_numeric_host(host)) return classify_address(*numeric);
  return classify_host_name(host);
}

Json build_egress_confirm_scope(std::string_view task, const Json& manifest) {
  const Json* classes = core::find_key(manifest, "contextClasses");
  // Missing context classes give an empty array, so the scope hash still has the same shape.
  return Json{{"contextClasses", classes ? *classes : Json::array()}, {"task", task}};
}

bool is_blocking_decision(std::string_view decision) {
  return decision == kDecisionBlock || decision == kDecisionRequiresHumanConfirm;
}

std::string create_pending_egress_confirm(const ProviderRequest& request, const Json& manifest,
                                          std::string_view payload_hash, db::AppDb& db) {
  const std::string confirm_id = core::new_uuid_v4();
  const core::SystemTime now = core::now();
  const Json scope = build_egress_confirm_scope(request.task, manifest);
  const Json record{
      {"allowedProviderPayloadHash", payload_hash},
      {"capability", kConfirmCapability},
      {"confirmId", confirm_id},
      {"createdAt", core::unix_time_ms_text(now)},
      {"expiresAt", core::unix_time_ms_text(now + kConfirmLifetime)},
      {"intent", request.task},
      {"parentRunId", request.run_id},
      {"scope", scope},
      {"scopeHash", hash_json_payload(scope)},
      {"status", "pending"},
  };
  auto lock = db.lock();
  // An empty suffix means no confirm was stored; the caller still fails, only without a confirmId.
  if (!lock) return "";
  if (!db::insert_supervisor_pending_confirm(lock->connection(), record)) {
    // The database's own text may quote the row; the fixed text says enough.
    core::log_record(
        core::LogLevel::Warn, kLogTarget, "failed to persist supervisor pending confirm",
        {{"confirm_id", json_quoted(confirm_id)}, {"error", json_quoted("insert_supervisor_pending_confirm failed")}});
    return "";
  }
  // Appended to the failure text, so the caller can find the pending confirm by its id.
  return " confirmId=" + confirm_id;
}

core::Result<ProviderRequest> enforce_context_egress_gate(ProviderRequest request, db::AppDb* db) {
  // The scan runs in every mode, Off included, so the manifest and scanned messages reach the
  // request before the mode is read.
  if (auto scanned = scan_provider_call_context(request); !scanned) return core::fail(scanned.error());
  const ProviderEndpointClass endpoint = classify_provider_endpoint(request.settings);
  // The scan stores an object manifest on success; the check only guards writing a key into
  // something else.
  if (request.egress_manifest && request.egress_manifest->is_object()) {
    (*request.egress_manifest)["providerEndpointClass"] = endpoint_class_text(endpoint);
  }
  const EgressGateMode mode = read_egress_gate_mode();
  // Off returns the scanned request without hashing, logging or enforcing anything.
  if (mode == EgressGateMode::Off) return request;

  const std::string gate_hash = gate_payload_hash(request);
  // With no manifest, the decision reads as allow and the hash as empty; enforce_manifest still
  // fails such a call when it is enforced.
  const Json manifest = request.egress_manifest.value_or(Json());
  const std::string decision = core::string_at(manifest, "guardrailDecision").value_or(std::string(kDecisionAllow));
  const std::string manifest_hash = core::string_at(manifest, "allowedProviderPayloadHash").value_or("");
  // Blocking decisions report themselves; a differing hash matters only for
  // a call that would otherwise go out.
  const bool hash_mismatch =
      !manifest_hash.empty() && manifest_hash != gate_hash &&
      (decision == kDecisionAllow || decision == kDecisionAllowWithRedaction || decision == kDecisionQuarantine);
  core::log_record(core::LogLevel::Info, kLogTarget, "context egress gate evaluation",
             {{"run_id", json_quoted(request.run_id)},
              {"task", json_quoted(request.task)},
              {"mode", std::string(mode_log_name(mode))},
              {"endpoint", std::string(endpoint_row(endpoint).log_name)},
              {"decision", json_quoted(decision)},
              {"hash_mismatch", hash_mismatch ? "true" : "false"},
              {"computed_hash", gate_hash}});
  // Report mode and unenforced calls only log and go out as scanned.
  if (!is_enforced(mode, request.task, endpoint)) return request;
  if (auto enforced = enforce_manifest(request, decision, hash_mismatch, gate_hash, db); !enforced) {
    return core::fail(enforced.error());
  }
  return request;
}

}  // namespace talmosk::provider
