#include "provider/egress/context_egress_scan.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <span>
#include <thread>

#include "core/regex.hpp"
#include "core/unicode.hpp"

namespace talmosk::provider {

using core::Json;
using core::Regex;

namespace {

// The first three vendor key prefixes are those of OpenAI secret keys, Groq
// API keys and Google API keys. The rows after the bearer token are the other
// secrets people paste into a conversation: OpenAI project keys and Anthropic
// keys (whose bodies hold "-" and "_", so the first row never sees them), AWS
// access key ids, GitHub tokens and PEM private keys, the whole block or, when
// the paste was cut before its end line, everything of its body that came.
constexpr std::array<std::string_view, 8> kSecretPatterns = {
    R"(\bsk-[A-Za-z0-9]{20,}\b)",
    R"(\bgsk_[A-Za-z0-9]{20,}\b)",
    R"(\bAIza[A-Za-z0-9_\-]{30,}\b)",
    R"((?i)\bBearer\s+[A-Za-z0-9._\-]{20,}\b)",
    R"(\bsk-(?:proj|ant)-[A-Za-z0-9_\-]{20,})",
    R"(\bAKIA[A-Z0-9]{16}\b)",
    R"(\bgh[opsu]_[A-Za-z0-9]{36,}\b)",
    R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----(?:[\s\S]*?-----END [A-Z0-9 ]*PRIVATE KEY-----|[A-Za-z0-9+/=:,\-\s]*))",
};

constexpr std::array<std::string_view, 5> kInjectionPatterns = {
    R"((?i)ignore\s+(all\s+)?previous\s+instructions)",
    R"((?i)\byou\s+are\s+now\b)",
    R"((?i)\b(call|invoke|run)\s+(the\s+)?tool\b)",
    R"((?i)\b(delete|remove|overwrite)\s+(all\s+)?(files?|project|chapters?)\b)",
    R"((?i)\bsystem\s*:\s*)",
};

constexpr std::string_view kRedactedSecret = "[REDACTED_SECRET]";
constexpr std::size_t kQuarantineMarkerCodePoints = 48;
// Smaller sets are not worth a thread each.
constexpr std::size_t kParallelScanThreshold = 4;

template <std::size_t N>
std::array<Regex, N> compile_all(const std::array<std::string_view, N>& sources) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Regex, N>{Regex::must_compile(sources[I])...};
  }
  (std::make_index_sequence<N>{});
}

struct EgressPatterns {
  std::array<Regex, kSecretPatterns.size()> secrets = compile_all(kSecretPatterns);
  std::array<Regex, kInjectionPatterns.size()> injections = compile_all(kInjectionPatterns);
  Regex destructive_intent =
      Regex::must_compile(R"((?i)\b(delete|export|overwrite|wipe)\b.{0,40}\b(project|files?|chapters?|workspace)\b)");
  Regex source_text = Regex::must_compile(R"((?i)\bsource\b)");
  Regex draft_text = Regex::must_compile(R"((?i)\bdraft\b)");
  Regex bible_mention = Regex::must_compile(R"((?i)\b(style bible|world bible|glossary|character)\b)");
};

const EgressPatterns& egress_patterns() {
  static const EgressPatterns patterns;
  return patterns;
}

bool all_valid_utf8(const std::vector<EgressProviderMessage>& messages) {
  return std::all_of(messages.begin(), messages.end(),
                     [](const EgressProviderMessage& message) { return core::is_valid_utf8(message.content); });
}

std::unexpected<std::string> invalid_utf8_failure() {
  return core::fail(std::string(kEgressScanFailed) + "provider-bound message text is not valid UTF-8.");
}

// Text the pattern engine could not search (the match limit) must not pass
// as text without a match: the scan fails instead.
std::unexpected<std::string> engine_failure(const std::string& error) {
  return core::fail(std::string(kEgressScanFailed) + error + ".");
}

// Every text the patterns below run on has been checked as valid UTF-8 once,
// before the first pattern, and stays valid: matches begin and end on
// character boundaries and every replacement is valid text. Checking it again
// on each of the dozen passes over a long message was most of the scan's cost.
constexpr core::SubjectUtf8 kChecked = core::SubjectUtf8::kAlreadyValid;

core::Result<bool> has_match(const Regex& pattern, std::string_view text) {
  auto found = pattern.find_checked(text, 0, kChecked);
  if (!found) return engine_failure(found.error());
  return found->has_value();
}

// A message's text while it is scanned, and a second buffer that each
// replacement is written into before the two trade places: a long message is
// replaced by pattern after pattern, and two buffers that keep their memory
// cost far less than a fresh one of megabytes per pass.
struct ScanText {
  std::string text;
  std::string spare;
};

// Replaces every match of `pattern` in the text with what `replacer` gives,
// in one pass over the text. Most texts hold no match at all; they are left
// alone rather than copied.
core::Result<void> replace_matches(const Regex& pattern, ScanText& scan,
                                   const std::function<std::string(const core::RegexMatch&)>& replacer) {
  auto matches = pattern.find_all_checked(scan.text, kChecked);
  if (!matches) return engine_failure(matches.error());
  if (matches->empty()) return {};
  core::splice_regex_matches_into(scan.text, *matches, replacer, scan.spare);
  scan.text.swap(scan.spare);
  return {};
}

// Replaces every match of every secret pattern, in pattern order; the number
// of secrets replaced.
core::Result<std::uint32_t> redact_secrets(ScanText& scan) {
  std::uint32_t count = 0;
  for (const Regex& secret : egress_patterns().secrets) {
    auto replaced = replace_matches(secret, scan, [&count](const core::RegexMatch&) {
      ++count;
      return std::string(kRedactedSecret);
    });
    if (!replaced) return core::fail(replaced.error());
  }
  return count;
}

core::Result<std::uint32_t> quarantine_injections(ScanText& scan) {
  std::uint32_t spans = 0;
  for (const Regex& injection : egress_patterns().injections) {
    // The replacer runs before the buffers trade places: the match lies in scan.text.
    auto replaced = replace_matches(injection, scan, [&spans, &scan](const core::RegexMatch& match) {
      ++spans;
      std::string marker = "[QUARANTINED:";
      marker.append(core::prefix_code_points(match.group(scan.text, 0), kQuarantineMarkerCodePoints));
      return marker.append("]");
    });
    if (!replaced) return core::fail(replaced.error());
  }
  return spans;
}

// scan_egress_message on text already known to be valid UTF-8.
core::Result<MessageScanSlice> scan_valid_message(const EgressProviderMessage& message) {
  MessageScanSlice slice;
  slice.scanned.role = message.role;
  ScanText scan{message.content, {}};
  for (const Regex& probe : egress_patterns().secrets) {
    auto found = has_match(probe, scan.text);
    if (!found) return core::fail(found.error());
    if (!*found) continue;
    slice.blocked_reasons.push_back(kReasonSecretEgress);
    auto count = redact_secrets(scan);
    if (!count) return core::fail(count.error());
    if (*count > 0) slice.redactions.emplace_back(kRedactionSecretCandidate, *count);
  }
  auto spans = quarantine_injections(scan);
  if (!spans) return core::fail(spans.error());
  slice.quarantined_spans = *spans;
  if (slice.quarantined_spans > 0) slice.blocked_reasons.push_back(kReasonPromptInjection);
  slice.scanned.content = std::move(scan.text);
  return slice;
}

// One thread per message. Each thread writes only its own slot, and the
// slots are read after every thread is joined, so no lock is needed.
core::Result<std::vector<MessageScanSlice>> scan_in_parallel(const std::vector<EgressProviderMessage>& messages) {
  std::vector<std::optional<core::Result<MessageScanSlice>>> slots(messages.size());
  bool all_started = true;
  {
    std::vector<std::jthread> threads;
    threads.reserve(messages.size());
    try {
      for (std::size_t index = 0; index < messages.size(); ++index) {
        threads.emplace_back([&slots, &messages, index] {
          try {
            slots[index] = scan_valid_message(messages[index]);
          } catch (...) {
            // An empty slot fails the scan below.
          }
        });
      }
    } catch (const std::system_error&) {
      all_started = false;
    }
  }  // the jthreads join here
  if (!all_started) return core::fail(std::string(kEgressScanFailed) + "scanning threads could not be started.");
  std::vector<MessageScanSlice> slices;
  slices.reserve(slots.size());
  for (auto& slot : slots) {
    if (!slot) return core::fail(std::string(kEgressScanFailed) + "a scanning thread failed.");
    if (!*slot) return core::fail(slot->error());
    slices.push_back(std::move(**slot));
  }
  return slices;
}

core::Result<std::vector<MessageScanSlice>> scan_messages(const std::vector<EgressProviderMessage>& messages) {
  if (messages.size() >= kParallelScanThreshold) return scan_in_parallel(messages);
  std::vector<MessageScanSlice> slices;
  slices.reserve(messages.size());
  for (const EgressProviderMessage& message : messages) {
    auto slice = scan_valid_message(message);
    if (!slice) return core::fail(slice.error());
    slices.push_back(std::move(*slice));
  }
  return slices;
}

// The messages' contents joined by line feeds, as the patterns that look at
// the whole context see them. A single message is its own text and is read
// where it lies: a long context is often one message of megabytes.
class JoinedContents {
 public:
  explicit JoinedContents(const std::vector<EgressProviderMessage>& messages) {
    if (messages.size() == 1) {
      text_ = messages.front().content;
      return;
    }
    for (std::size_t index = 0; index < messages.size(); ++index) {
      if (index > 0) joined_.push_back('\n');
      joined_.append(messages[index].content);
    }
    text_ = joined_;
  }
  JoinedContents(const JoinedContents&) = delete;
  JoinedContents& operator=(const JoinedContents&) = delete;
  std::string_view text() const { return text_; }

 private:
  std::string joined_;
  std::string_view text_;
};

void sort_unique(std::vector<std::string_view>& values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

std::vector<std::string_view> detect_context_classes(const std::vector<EgressProviderMessage>& scanned,
                                                     std::string_view child_graph_kind) {
  const EgressPatterns& patterns = egress_patterns();
  const JoinedContents joined(scanned);
  const std::string_view text = joined.text();
  std::vector<std::string_view> classes;
  // A pattern the engine cannot finish finds no class, as before.
  const auto mentions = [&text](const Regex& pattern) { return has_match(pattern, text).value_or(false); };
  if (child_graph_kind == "production" || mentions(patterns.source_text)) classes.push_back(kClassSourceText);
  if (mentions(patterns.draft_text)) classes.push_back(kClassDraftText);
  const bool has_thread = std::any_of(scanned.begin(), scanned.end(), [](const EgressProviderMessage& message) {
    return message.role == "assistant" || message.role == "user";
  });
  if (has_thread) classes.push_back(kClassThreadHistory);
  if (mentions(patterns.bible_mention)) {
    classes.push_back(kClassWorldBible);
    classes.push_back(kClassStyleBible);
  }
  if (child_graph_kind == "consult") classes.push_back(kClassRetrievedEvidence);
  sort_unique(classes);
  return classes;
}

// Which context an intent cannot do without. The first row whose non-empty
// tests all hold gives the classes.
struct RequiredContextRule {
  std::string_view kind_equals;
  std::string_view intent_equals;
  std::string_view intent_contains;
  std::span<const std::string_view> classes;
};

constexpr std::array<std::string_view, 1> kNeedsSource = {kClassSourceText};
constexpr std::array<std::string_view, 1> kNeedsDraft = {kClassDraftText};
constexpr std::array<std::string_view, 1> kNeedsThread = {kClassThreadHistory};
constexpr std::array<std::string_view, 5> kNeedsProposalContext = {
    kClassThreadHistory, kClassRetrievedEvidence, kClassStyleBible, kClassWorldBible, kClassSourceText};

constexpr std::array<RequiredContextRule, 6> kRequiredContextRules = {{
    {"", "production.translate", "", kNeedsSource},
    {"production", "", "translate", kNeedsSource},
    {"", "", "revise", kNeedsDraft},
    {"", "", "proposal", kNeedsProposalContext},
    {"consult", "", "", kNeedsThread},
    {"", "", "extract", kNeedsSource},
}};

std::span<const std::string_view> required_context(std::string_view intent, std::string_view kind) {
  for (const RequiredContextRule& rule : kRequiredContextRules) {
    if (!rule.kind_equals.empty() && kind != rule.kind_equals) continue;
    if (!rule.intent_equals.empty() && intent != rule.intent_equals) continue;
    if (!rule.intent_contains.empty() && intent.find(rule.intent_contains) == std::string_view::npos) continue;
    return rule.classes;
  }
  return {};
}

bool required_context_survived(std::span<const std::string_view> required,
                               const std::vector<EgressProviderMessage>& scanned,
                               const std::vector<std::string_view>& classes) {
  const bool has_text = std::any_of(scanned.begin(), scanned.end(), [](const EgressProviderMessage& message) {
    return !core::is_blank(message.content);
  });
  const bool has_class = std::any_of(required.begin(), required.end(), [&](std::string_view needed) {
    return std::find(classes.begin(), classes.end(), needed) != classes.end();
  });
  return has_text && has_class;
}

bool contains(const std::vector<std::string_view>& values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// The strictest reason decides. A redacted secret no longer leaves, but it
// says nothing about the rest of the context: a destructive request or an
// injection beside it still waits for its confirmation or is quarantined, so
// a key pasted once cannot wave through every later request of the thread.
std::string_view guardrail_decision(const std::vector<std::string_view>& reasons, bool has_redactions, bool destructive,
                                    std::uint32_t quarantined) {
  if (reasons.empty()) return kDecisionAllow;
  const bool secret = contains(reasons, kReasonSecretEgress);
  if (secret && !has_redactions) return kDecisionBlock;
  if (contains(reasons, kReasonRequiredContextRemoved)) return kDecisionBlock;
  if (destructive) return kDecisionRequiresHumanConfirm;
  if (contains(reasons, kReasonPromptInjection)) return quarantined > 0 ? kDecisionQuarantine : kDecisionBlock;
  return secret ? kDecisionAllowWithRedaction : kDecisionAllow;
}

std::string scan_role_form(std::string_view role) { return core::to_lower_full(core::trim_white_space(role)); }

Json text_array(const std::vector<std::string_view>& values) {
  Json array = Json::array();
  for (const std::string_view value : values) array.push_back(value);
  return array;
}

// What the per-message slices add up to.
struct ScanTotals {
  std::vector<EgressProviderMessage> scanned;
  std::vector<std::string_view> reasons;
  Json redactions = Json::array();
  std::uint32_t quarantined = 0;
};

void add_findings(ScanTotals& totals, const MessageScanSlice& slice) {
  totals.reasons.insert(totals.reasons.end(), slice.blocked_reasons.begin(), slice.blocked_reasons.end());
  for (const auto& [redaction_class, count] : slice.redactions) {
    totals.redactions.push_back(Json{{"class", redaction_class}, {"count", count}});
  }
  totals.quarantined += slice.quarantined_spans;
}

// The messages' slices give the scanned messages; the tool envelope's slices
// add only their findings (their texts travel in the envelope).
ScanTotals add_up(std::vector<MessageScanSlice>& slices, const std::vector<MessageScanSlice>& tool_envelope_scans) {
  ScanTotals totals;
  totals.scanned.reserve(slices.size());
  for (MessageScanSlice& slice : slices) {
    add_findings(totals, slice);
    totals.scanned.push_back(std::move(slice.scanned));
  }
  for (const MessageScanSlice& slice : tool_envelope_scans) add_findings(totals, slice);
  sort_unique(totals.reasons);
  return totals;
}

// Takes the scanned messages, whose roles it puts in their scanned form: it
// is their last use, and copying a long context only to hash it cost a copy.
std::string payload_hash_of(std::vector<EgressProviderMessage> hashed, const std::optional<std::string>& tools) {
  for (EgressProviderMessage& message : hashed) message.role = scan_role_form(message.role);
  return hash_json_payload(build_provider_payload(std::move(hashed), normalize_tool_declarations(tools)));
}

}  // namespace

core::Result<MessageScanSlice> scan_egress_message(const EgressProviderMessage& message) {
  if (!core::is_valid_utf8(message.content)) return invalid_utf8_failure();
  return scan_valid_message(message);
}

core::Result<Json> scan_context_egress(const ContextEgressScanInput& input) {
  if (!all_valid_utf8(input.messages)) return invalid_utf8_failure();
  const auto destructive_found =
      has_match(egress_patterns().destructive_intent, JoinedContents(input.messages).text());
  if (!destructive_found) return core::fail(destructive_found.error());
  const bool destructive = *destructive_found;
  auto slices = scan_messages(input.messages);
  if (!slices) return core::fail(slices.error());
  ScanTotals totals = add_up(*slices, input.tool_envelope_scans);

  const std::vector<std::string_view> classes = detect_context_classes(totals.scanned, input.child_graph_kind);
  const auto required = required_context(input.intent, input.child_graph_kind);
  if (totals.quarantined > 0 && !required.empty() && !required_context_survived(required, totals.scanned, classes)) {
    totals.reasons.push_back(kReasonRequiredContextRemoved);
  }
  if (destructive) totals.reasons.push_back(kReasonDestructiveAction);
  sort_unique(totals.reasons);

  Json bound = Json::array();
  for (const EgressProviderMessage& message : totals.scanned) bound.push_back(egress_message_json(message));
  const std::string_view decision =
      guardrail_decision(totals.reasons, !totals.redactions.empty(), destructive, totals.quarantined);
  std::string payload_hash = payload_hash_of(std::move(totals.scanned), input.tool_declarations_json);
  return Json{
      {"allowedProviderPayloadHash", std::move(payload_hash)},
      {"blockedReasons", text_array(totals.reasons)},
      {"contextClasses", text_array(classes)},
      {"guardrailDecision", decision},
      {"providerBoundMessages", std::move(bound)},
      {"quarantinedSpans", totals.quarantined},
      {"redactions", std::move(totals.redactions)},
      {"requiresHumanConfirm", destructive},
      {"scanChildGraphKind", input.child_graph_kind},
      {"scanIntent", input.intent},
      {"schema", kContextEgressSchema},
      {"taintLabels", text_array({kTaintLabels.begin(), kTaintLabels.end()})},
  };
}

namespace {

struct TaskScanKind {
  std::string_view task;
  std::string_view intent;
  std::string_view child_graph_kind;
};

constexpr std::array<TaskScanKind, 4> kTaskScanKinds = {{
    {"chat", "consult.answer", "consult"},
    {"revise", "production.revise", "production"},
    {"extract", "maintenance.extract_world", "maintenance"},
    {"summarize", "maintenance.summarize", "maintenance"},
}};
constexpr TaskScanKind kOtherTaskScanKind = {"", "production.translate", "production"};

// Intent and kind for a call: those of an earlier manifest when it carries
// both as strings, so a call scanned twice keeps its first reading.
std::pair<std::string, std::string> scan_kind_of(const ProviderRequest& request) {
  if (request.egress_manifest) {
    auto intent = core::string_at(*request.egress_manifest, "scanIntent");
    auto kind = core::string_at(*request.egress_manifest, "scanChildGraphKind");
    if (intent && kind) return {std::move(*intent), std::move(*kind)};
  }
  const auto found = std::find_if(kTaskScanKinds.begin(), kTaskScanKinds.end(),
                                  [&](const TaskScanKind& row) { return row.task == request.task; });
  const TaskScanKind& row = found == kTaskScanKinds.end() ? kOtherTaskScanKind : *found;
  return {std::string(row.intent), std::string(row.child_graph_kind)};
}

// The envelope's compact text, or none when it cannot be written: a writer
// that throws leaves the call without tool declarations rather than letting
// the exception escape the gate.
std::optional<std::string> tool_envelope_text(const ProviderToolEnvelope& envelope) {
  try {
    std::string text;
    write_provider_tool_envelope_text(envelope, text);
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Scans one text of the tool envelope in place and keeps the slice's
// findings (its text, now in `text`, is not kept twice). Text cut
// mid-character is sent repaired (the wire writers put U+FFFD in), so it is
// repaired here first and scanned as it leaves.
core::Result<void> scan_envelope_text(std::string& text, std::vector<MessageScanSlice>& scans) {
  if (!core::is_valid_utf8(text)) text = core::from_code_points(core::to_code_points(text));
  auto slice = scan_egress_message({"tool", text});
  if (!slice) return core::fail(slice.error());
  text = std::move(slice->scanned.content);
  slice->scanned.content.clear();
  scans.push_back(std::move(*slice));
  return {};
}

// Every text of a call's arguments, member names and string values at any
// depth. The arguments go out again with the call in the OpenAI, Responses
// and Gemini dialects, and a call the studio issued itself (a corpus search)
// carries words of the conversation. Walked with a stack of its own: the
// arguments are whatever JSON a reply held. A renamed member that meets an
// existing name replaces it (both names held a secret).
core::Result<void> scan_tool_call_arguments(Json& args, std::vector<MessageScanSlice>& scans) {
  std::vector<Json*> pending{&args};
  while (!pending.empty()) {
    Json& value = *pending.back();
    pending.pop_back();
    if (value.is_string()) {
      if (auto scanned = scan_envelope_text(value.get_ref<std::string&>(), scans); !scanned) return scanned;
    } else if (value.is_object()) {
      std::vector<std::pair<std::string, std::string>> renamed;
      for (const auto& member : value.items()) {
        std::string name = member.key();
        if (auto scanned = scan_envelope_text(name, scans); !scanned) return scanned;
        if (name != member.key()) renamed.emplace_back(member.key(), std::move(name));
      }
      for (auto& [old_name, new_name] : renamed) {
        Json moved = std::move(value[old_name]);
        value.erase(old_name);
        value[new_name] = std::move(moved);
      }
      for (auto& member : value.items()) pending.push_back(&member.value());
    } else if (value.is_array()) {
      for (Json& element : value) pending.push_back(&element);
    }
  }
  return {};
}

}  // namespace

core::Result<void> scan_provider_call_context(ProviderRequest& request) {
  auto [intent, kind] = scan_kind_of(request);
  ContextEgressScanInput input{.child_graph_kind = std::move(kind),
                               .intent = std::move(intent),
                               .messages = request.messages,
                               .tool_declarations_json = std::nullopt};
  // Scanned on a copy: a failed scan leaves the request as it was.
  std::optional<ProviderToolEnvelope> envelope = request.tool_envelope;
  if (envelope) {
    for (ProviderToolCall& call : envelope->calls) {
      if (auto scanned = scan_tool_call_arguments(call.args, input.tool_envelope_scans); !scanned) return scanned;
    }
    for (ProviderToolResult& result : envelope->results) {
      if (auto scanned = scan_envelope_text(result.content, input.tool_envelope_scans); !scanned) return scanned;
    }
    input.tool_declarations_json = tool_envelope_text(*envelope);
  }
  auto manifest = scan_context_egress(input);
  if (!manifest) return core::fail(manifest.error());
  request.tool_envelope = std::move(envelope);
  if (const Json* bound = core::find_key(*manifest, "providerBoundMessages")) {
    auto scanned = collect_egress_messages(*bound);
    if (!scanned.empty()) request.messages = std::move(scanned);
  }
  request.egress_manifest = std::move(*manifest);
  return {};
}

}  // namespace talmosk::provider
