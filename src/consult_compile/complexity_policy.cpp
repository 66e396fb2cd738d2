/*
 * Serves the complexity policy document in parts, each built on first use in a function-local
 * static. policy_document parses the embedded JSON once. consult_complexity_policy and
 * consult_fast_path_reasons both read from that one parsed document, and intent_expression
 * compiles each intent pattern only when it is first asked for. The field tables below drive the
 * shared record reader, so a field added to the structs also needs a row here. Every failure stops
 * the process instead of returning an error.
 */
#include "consult_compile/complexity_policy.hpp"

#include <algorithm>
#include <array>

#include "chat_harness/data.hpp"
#include "consult_compile/data.hpp"
#include "core/record_reader.hpp"

namespace talmosk::consult_compile {

// Declared ahead of kPolicyFields so that reading the nested intentPatterns member can find this
// overload.
core::Result<void> read_member(IntentPatterns& out, const core::Json& value);

namespace {

// All four patterns are required, so a document that lacks any one of them fails the read and
// stops the process.
constexpr std::array<core::Field<IntentPatterns>, 4> kIntentPatternFields{{
    core::field<&IntentPatterns::corpusSearch>("corpusSearch", core::Presence::Required),
    core::field<&IntentPatterns::complexReview>("complexReview", core::Presence::Required),
    core::field<&IntentPatterns::worldTypeRead>("worldTypeRead", core::Presence::Required),
    core::field<&IntentPatterns::chapterEvidenceIntent>("chapterEvidenceIntent", core::Presence::Required),
}};

constexpr std::array<core::Field<ConsultComplexityPolicyManifest>, 2> kPolicyFields{{
    core::field<&ConsultComplexityPolicyManifest::strictProposalConsultTemplateIds>("strictProposalConsultTemplateIds",
                                                                                   core::Presence::Required),
    core::field<&ConsultComplexityPolicyManifest::intentPatterns>("intentPatterns", core::Presence::Required),
}};

// consult_complexity_policy and consult_fast_path_reasons both read from this document, so the
// file is decompressed and parsed only once for the two of them.
const core::Json& policy_document() {
  static const core::Json document = [] {
    auto parsed = core::parse_json(consult_compile_data_file("complexity_policy.json"));
    if (!parsed) chat_harness::stop_on_bad_data("consult complexity policy manifest", parsed.error());
    return std::move(*parsed);
  }();
  return document;
}

core::Regex compile_intent(std::string_view name, const std::string& pattern) {
  // The "(?i)" prefix makes every intent pattern case-insensitive, so the document's patterns
  // carry no flag of their own.
  auto compiled = core::Regex::compile("(?i)" + pattern);
  if (!compiled) chat_harness::stop_on_bad_data(name, compiled.error());
  return std::move(*compiled);
}

}  // namespace

core::Result<void> read_member(IntentPatterns& out, const core::Json& value) {
  return core::read_record_into(out, value, "IntentPatterns", kIntentPatternFields);
}

core::Result<ConsultComplexityPolicyManifest> read_consult_complexity_policy(const core::Json& document) {
  return core::read_record<ConsultComplexityPolicyManifest>(document, "ConsultComplexityPolicyManifest",
                                                            kPolicyFields);
}

const ConsultComplexityPolicyManifest& consult_complexity_policy() {
  static const ConsultComplexityPolicyManifest manifest = [] {
    auto read = read_consult_complexity_policy(policy_document());
    if (!read) chat_harness::stop_on_bad_data("consult complexity policy manifest", read.error());
    return std::move(*read);
  }();
  return manifest;
}

// A non-string entry becomes an empty string and is not dropped, so the list keeps the array's
// count and order; a missing key gives an empty list.
const std::vector<std::string>& consult_fast_path_reasons() {
  static const std::vector<std::string> reasons = [] {
    std::vector<std::string> read;
    for (const core::Json& reason : array_member(policy_document(), "fastPathReasons")) {
      read.emplace_back(text_or_empty(&reason));
    }
    return read;
  }();
  return reasons;
}

bool is_strict_proposal_template(std::string_view template_id) {
  const auto& ids = consult_complexity_policy().strictProposalConsultTemplateIds;
  // The comparison is exact and case-sensitive; an empty id matches only an empty entry.
  return std::find(ids.begin(), ids.end(), template_id) != ids.end();
}

// Each case has its own static, so only the expression that is asked for gets compiled, once.
// ChapterEvidence breaks out to the static after the switch, and any value outside the enumerators
// lands there too.
const core::Regex& intent_expression(IntentExpression which) {
  switch (which) {
    case IntentExpression::CorpusSearch: {
      static const core::Regex regex =
          compile_intent("corpus search intent", consult_complexity_policy().intentPatterns.corpusSearch);
      return regex;
    }
    case IntentExpression::ComplexReview: {
      static const core::Regex regex =
          compile_intent("complex review intent", consult_complexity_policy().intentPatterns.complexReview);
      return regex;
    }
    case IntentExpression::WorldTypeRead: {
      static const core::Regex regex =
          compile_intent("world type read", consult_complexity_policy().intentPatterns.worldTypeRead);
      return regex;
    }
    case IntentExpression::ChapterEvidence:
      break;
  }
  static const core::Regex regex =
      compile_intent("chapter evidence intent", consult_complexity_policy().intentPatterns.chapterEvidenceIntent);
  return regex;
}

}  // namespace talmosk::consult_compile
