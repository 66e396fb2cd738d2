/*
 * Compares a revised chapter against its saved draft and its source, and returns issues and
 * warnings through build_harness_result. Blocking issues are an empty revision, a paragraph count
 * that drifts from the draft beyond tolerance, and missing protected terms. Drift from the source,
 * a paragraph shortfall and high similarity to the draft only warn. The checks are independent,
 * except that the protected-term check is skipped for an empty revision.
 */
#include "production_harness/revision.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/unicode.hpp"
#include "production_harness/text.hpp"

namespace talmosk::production_harness {
namespace {

using core::Json;

// Subtracts the smaller value from the larger, so unsigned counts never wrap; for example, 17 and
// 20 give 3 in either order.
std::uint64_t absolute_difference(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// Adds at most one warning because the bands are tested from the highest down: 0.999 gives
// H_REV_MOSTLY_UNCHANGED, 0.99 the "very similar" H_REV_SIMILAR_SPANS, 0.95 the milder one, and
// 0.94 or below nothing.
void check_similarity(std::string_view draft, std::string_view revision, HarnessIssueList& warnings) {
  const double similarity = positional_similarity(draft, revision);
  const Json meta{{"similarity", similarity}};
  if (similarity > 0.998) {
    warnings.push_back(make_warning_harness_issue(
        "H_REV_MOSTLY_UNCHANGED",
        "Revision appears mostly unchanged from the saved draft; confirm target-language fluency actually improved.",
        meta));
  } else if (similarity > 0.985) {
    warnings.push_back(make_warning_harness_issue(
        "H_REV_SIMILAR_SPANS",
        "Revision is very similar to the draft; confirm target-language fluency actually improved.", meta));
  } else if (similarity > 0.94) {
    warnings.push_back(
        make_warning_harness_issue("H_REV_SIMILAR_SPANS", "Revision keeps many identical spans from the draft.", meta));
  }
}

// Terms are trimmed again and found by exact byte substring search, so a term inflected or spelt
// differently in the revision counts as missing. Every missing term goes into meta, while the
// message text goes through list_first_three.
void check_protected_terms(std::string_view revision, std::span<const std::string> protected_terms,
                           HarnessIssueList& issues) {
  std::vector<std::string> missing;
  for (const std::string& term : protected_terms) {
    const std::string_view trimmed = core::trim_white_space(term);
    if (trimmed.size() < 2) continue;  // bytes: one Burmese or Thai letter is checked
    if (revision.find(trimmed) == std::string_view::npos) missing.emplace_back(trimmed);
  }
  if (missing.empty()) return;
  issues.push_back(make_blocked_harness_issue(
      "H_REV_PROTECTED_TERM_MISSING", fmt::format("Protected world term(s) missing from revision: {}.", list_first_three(missing)),
      Json{{"missingProtected", missing}}));
}

}  // namespace

Json run_revision_harness(std::string_view source_text, std::string_view draft, std::string_view revision,
                          std::span<const std::string> protected_terms, const OutputHarnessThresholds& thresholds) {
  HarnessIssueList issues;
  HarnessIssueList warnings;
  const std::uint64_t source = count_paragraphs(source_text);
  const std::uint64_t drafted = count_paragraphs(draft);
  const std::uint64_t revised = count_paragraphs(revision);
  const std::uint32_t tolerance = thresholds.paragraph_tolerance_percent;
  const bool revision_empty = core::trim_white_space(revision).empty();

  if (revision_empty) issues.push_back(make_blocked_harness_issue("H_REV_EMPTY", "Revision output is empty."));

  const std::uint64_t allowed_draft = allowed_paragraph_delta(drafted, tolerance);
  const std::uint64_t allowed_source = allowed_paragraph_delta(source, tolerance);
  // Drift from the draft blocks, while the same test against the source below only warns. For
  // example, a draft of 20 and a revision of 17 differ by 3 and block when allowed_draft is below
  // 3.
  if (absolute_difference(revised, drafted) > allowed_draft) {
    issues.push_back(make_blocked_harness_issue(
        "H_REV_PARAGRAPH_DRIFT_DRAFT",
        fmt::format("Revision changed paragraph count beyond {}% tolerance: draft {}, revised {}, allowed delta {}.",
                    tolerance, drafted, revised, allowed_draft),
        Json{{"draftParagraphs", drafted},
             {"revisedParagraphs", revised},
             {"allowedDraftDelta", allowed_draft},
             {"tolerancePercent", tolerance}}));
  }
  if (absolute_difference(revised, source) > allowed_source) {
    warnings.push_back(make_warning_harness_issue(
        "H_REV_PARAGRAPH_DRIFT_SOURCE",
        fmt::format(
            "Revision changed source paragraph count beyond {}% tolerance: source {}, revised {}, allowed delta {}.",
            tolerance, source, revised, allowed_source),
        Json{{"sourceParagraphs", source},
             {"revisedParagraphs", revised},
             {"allowedSourceDelta", allowed_source},
             {"tolerancePercent", tolerance}}));
  }
  // A draft shortfall is reported in preference to a source shortfall, so at most one
  // H_REV_PARAGRAPH_SHORTFALL warning is added.
  if (is_paragraph_shortfall(drafted, revised)) {
    warnings.push_back(make_warning_harness_issue(
        "H_REV_PARAGRAPH_SHORTFALL",
        fmt::format("Revision may have dropped {} draft paragraph(s) ({}/{}); do not cut culture, cuisine, or setting "
                    "exposition the source still has.",
                    drafted - revised, revised, drafted),
        Json{{"dropped", drafted - revised}, {"draftParagraphs", drafted}, {"revisedParagraphs", revised}}));
  } else if (is_paragraph_shortfall(source, revised)) {
    warnings.push_back(make_warning_harness_issue(
        "H_REV_PARAGRAPH_SHORTFALL",
        fmt::format("Revision may have dropped {} source paragraph(s) ({}/{}) vs English; verify no scene block was "
                    "summarized away.",
                    source - revised, revised, source),
        Json{{"dropped", source - revised},
             {"sourceParagraphs", source},
             {"revisedParagraphs", revised},
             {"comparedTo", "source"}}));
  }
  check_similarity(draft, revision, warnings);
  // Skipped for an empty revision, which H_REV_EMPTY already blocks and which would otherwise
  // report every term of two or more bytes as missing.
  if (!revision_empty) check_protected_terms(revision, protected_terms, issues);
  return build_harness_result(std::move(issues), std::move(warnings));
}

}  // namespace talmosk::production_harness
