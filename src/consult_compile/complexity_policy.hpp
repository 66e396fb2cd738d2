// The consult complexity policy: the embedded document
// (complexity_policy.json) with the strict-proposal template ids, the four
// intent patterns of routing and the fast-path reasons, read once into
// `ConsultComplexityPolicyManifest` by the shared record reader, and the
// four intent expressions compiled from it.
//
// Every value is built once on first use under a one-time initialisation
// and then shared read-only by all threads. A defective document stops the
// process with "consult complexity policy manifest: <error>", a pattern that
// does not compile with "<expression name>: <error>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/regex.hpp"
#include "core/result.hpp"

namespace talmosk::consult_compile {

struct IntentPatterns {
  std::string corpusSearch;
  std::string complexReview;
  std::string worldTypeRead;
  std::string chapterEvidenceIntent;
};

struct ConsultComplexityPolicyManifest {
  std::vector<std::string> strictProposalConsultTemplateIds;
  IntentPatterns intentPatterns;
};

// Reads a policy document by the record's reading rules (every declared
// field required, undeclared keys skipped).
core::Result<ConsultComplexityPolicyManifest> read_consult_complexity_policy(const core::Json& document);

const ConsultComplexityPolicyManifest& consult_complexity_policy();

// The fast-path reasons of the document, in order.
const std::vector<std::string>& consult_fast_path_reasons();

// Whether `template_id` is one of the strict-proposal templates (exact).
bool is_strict_proposal_template(std::string_view template_id);

enum class IntentExpression { CorpusSearch, ComplexReview, WorldTypeRead, ChapterEvidence };

// The compiled "(?i)" + pattern of one intent field.
const core::Regex& intent_expression(IntentExpression which);

}  // namespace talmosk::consult_compile
