/*
 * Checks one chapter's extraction proposals and turns the findings into JSON for results and
 * repair prompts. check_world_extraction_proposals builds each finding with make_world_issue,
 * whose message comes from the "/findings/<code>" text template. It collects confidence and quote
 * findings first, then name, prose and target-side findings, appends the second group after the
 * first, and drops repeats. Its `ok` reflects blocked issues only. select_blocked_harness_issues
 * and collect_blocked_issue_codes pick the blocked findings, from JSON or from a result, for later
 * rounds.
 */
#include "world_pass/harness.hpp"

#include <set>

#include "core/unicode.hpp"
#include "world_bible/world_bible_match.hpp"
#include "world_pass/entry.hpp"
#include "world_pass/texts.hpp"

namespace talmosk::world_pass {
namespace {

using core::Json;

Json issue_to_json(const WorldHarnessIssue& issue) {
  return {{"code", issue.code}, {"severity", issue.severity}, {"message", issue.message}};
}

// Splits only on an exact "\n\n", so "a\n\n\nb" gives "a" and "\nb". Empty text still yields one
// empty paragraph, so the result is never empty.
std::vector<std::string> split_paragraphs(std::string_view text) {
  std::vector<std::string> paragraphs;
  std::size_t at = 0;
  while (true) {
    const std::size_t next = text.find("\n\n", at);
    if (next == std::string_view::npos) break;
    paragraphs.emplace_back(text.substr(at, next - at));
    at = next + 2;
  }
  paragraphs.emplace_back(text.substr(at));
  return paragraphs;
}

// True once `naming.targetForms` is an array holding a string that is not blank; non-string
// elements are skipped.
bool has_non_blank_target_form(const Json& proposal) {
  const Json* forms = core::find_key_path(proposal, "/naming/targetForms");
  if (forms == nullptr || !forms->is_array()) return false;
  for (const Json& form : *forms) {
    if (form.is_string() && !core::is_blank(form.get_ref<const std::string&>())) return true;
  }
  return false;
}

// Whether a source paragraph that mentions the proposal lines up with a draft
// paragraph of more than 7 bytes (the same index, else the draft's last).
bool appears_in_chapter_draft(std::string_view chapter_text, std::string_view draft, const Json& proposal) {
  const std::vector<std::string> sources = split_paragraphs(chapter_text);
  // The draft is trimmed first, so leading blank lines do not shift its paragraph indexes against
  // the source's.
  const std::vector<std::string> drafts = split_paragraphs(core::trim_white_space(draft));
  std::vector<std::string> lowered_forms;
  // With no source forms nothing mentions the proposal, and the result is false.
  for (const std::string& form : collect_entry_source_forms(proposal)) lowered_forms.push_back(core::to_lower_full(form));
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string lowered = core::to_lower_full(sources[i]);
    bool mentions = false;
    for (const std::string& form : lowered_forms) mentions = mentions || lowered.find(form) != std::string::npos;
    if (!mentions) continue;
    // A source paragraph past the draft's end aligns with the draft's last paragraph: with 5
    // source paragraphs and 3 draft ones, source index 4 is checked against draft index 2. back()
    // is defined because split_paragraphs never returns an empty list.
    const std::string& aligned = i < drafts.size() ? drafts[i] : drafts.back();
    // A draft paragraph of 7 bytes or fewer after trimming counts as not yet translated.
    if (core::trim_white_space(aligned).size() > 7) return true;
  }
  return false;
}

}  // namespace

// Code and severity are copied as given; only the message is filled from the template.
WorldHarnessIssue make_world_issue(std::string_view code, std::string_view severity,
                                   std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  return {std::string(code), std::string(severity), world_pass_template("/findings/" + std::string(code), values)};
}

Json world_harness_result_to_json(const WorldHarnessResult& result) {
  Json issues = Json::array();
  Json warnings = Json::array();
  for (const WorldHarnessIssue& issue : result.issues) issues.push_back(issue_to_json(issue));
  for (const WorldHarnessIssue& warning : result.warnings) warnings.push_back(issue_to_json(warning));
  return {{"ok", result.ok}, {"issues", std::move(issues)}, {"warnings", std::move(warnings)}};
}

// The first finding with each severity, code and message is kept, and the original order is
// preserved.
std::vector<WorldHarnessIssue> dedupe_world_harness_issues(std::vector<WorldHarnessIssue> issues) {
  std::set<std::string, std::less<>> seen;
  std::vector<WorldHarnessIssue> kept;
  for (WorldHarnessIssue& issue : issues) {
    // The NUL separators keep code "a" with message "bc" distinct from code "ab" with message "c".
    std::string key = issue.severity + '\0' + issue.code + '\0' + issue.message;
    if (seen.insert(std::move(key)).second) kept.push_back(std::move(issue));
  }
  return kept;
}

// For example, "  The  Old\nGate " becomes "the old gate". The joining leaves no blank at either
// end.
std::string normalize_quote_text(std::string_view text) {
  std::string out;
  const std::string lowered = core::to_lower_full(text);
  for (std::string_view piece : core::split_white_space(lowered)) {
    if (!out.empty()) out += ' ';
    out.append(piece);
  }
  return out;
}

bool text_contains_entry_source_form(std::string_view text, const Json& entry) {
  const std::vector<std::string> forms = collect_entry_source_forms(entry);
  // An entry without source forms never matches.
  if (forms.empty()) return false;
  const std::string lowered = core::to_lower_full(text);
  for (const std::string& form : forms) {
    if (lowered.find(core::to_lower_full(form)) != std::string::npos) return true;
  }
  return false;
}

std::vector<const Json*> select_blocked_harness_issues(const Json* issues) {
  std::vector<const Json*> blocked;
  // A null or non-array input gives no findings. The pointers refer into `issues` and stay valid
  // only while that JSON is alive and unchanged.
  if (issues == nullptr || !issues->is_array()) return blocked;
  for (const Json& issue : *issues) {
    if (core::string_at(issue, "severity") == kSeverityBlocked) blocked.push_back(&issue);
  }
  return blocked;
}

std::vector<std::string> collect_blocked_issue_codes(const WorldHarnessResult& result) {
  std::vector<std::string> codes;
  std::set<std::string, std::less<>> seen;
  for (const WorldHarnessIssue& issue : result.issues) {
    // Codes come out in first-seen order.
    if (issue.severity == kSeverityBlocked && seen.insert(issue.code).second) codes.push_back(issue.code);
  }
  return codes;
}

WorldHarnessResult check_world_extraction_proposals(std::string_view chapter_text, const std::vector<Json>& proposals,
                                                    const WorldLocale& locale, bool require_target,
                                                    const std::optional<std::string>& translated_text) {
  const std::string& source_label = locale.source_language_label;
  const std::string& target_label = locale.target_language_label;
  std::vector<WorldHarnessIssue> issues;
  std::vector<WorldHarnessIssue> warnings;
  std::vector<WorldHarnessIssue> later_issues;
  std::vector<WorldHarnessIssue> later_warnings;
  // The chapter is normalized once, and every quote prefix is searched in it.
  const std::string chapter = normalize_quote_text(chapter_text);
  // An empty proposal list is itself blocked, and `ok` is then false.
  if (proposals.empty()) issues.push_back(make_world_issue("world.extract.empty", kSeverityBlocked, {}));
  for (const Json& proposal : proposals) {
    const std::string name = world_bible::read_bible_entry_source_identity(proposal);
    // Any confidence other than "inferred", a missing one included, blocks the proposal.
    if (core::string_at(proposal, "confidence") != "inferred") {
      issues.push_back(make_world_issue("world.extract.confirmed_not_allowed", kSeverityBlocked, {{"name", name}}));
    }
    const std::string quote = core::trimmed_string_at(proposal, "sourceQuote");
    if (quote.empty()) {
      issues.push_back(make_world_issue("world.extract.missing_quote", kSeverityBlocked, {{"name", name}}));
    } else if (chapter.find(normalize_quote_text(core::prefix_bytes_on_boundary(quote, 40))) == std::string::npos) {
      warnings.push_back(make_world_issue("world.extract.quote_not_found", kSeverityWarning, {{"name", name}}));
    }
  }
  // Target checks need the flag, a present non-blank draft and a non-blank chapter.
  const bool target_checks = require_target && translated_text && !core::is_blank(*translated_text) &&
                             !core::is_blank(chapter_text);
  for (const Json& proposal : proposals) {
    const std::string name = world_bible::read_bible_entry_source_identity(proposal);
    if (name.empty()) {
      // This message carries only the source label, so several nameless proposals give identical
      // findings that the dedupe collapses to one.
      later_issues.push_back(
          make_world_issue("world.extract.missing_source_name", kSeverityBlocked, {{"sourceLabel", source_label}}));
    }
    if (core::is_blank(read_entry_source_description(proposal))) {
      later_issues.push_back(make_world_issue("world.extract.missing_source_prose", kSeverityBlocked,
                                              {{"name", name}, {"sourceLabel", source_label}}));
    }
    // Proposals that the chapter does not mention skip the target side.
    if (!target_checks || !text_contains_entry_source_form(chapter_text, proposal)) continue;
    // The target side is only required once the draft paragraph aligned with a mention holds text.
    if (!appears_in_chapter_draft(chapter_text, *translated_text, proposal)) continue;
    if (!has_non_blank_target_form(proposal)) {
      later_issues.push_back(make_world_issue("world.extract.missing_target_forms", kSeverityBlocked,
                                              {{"name", name}, {"targetLabel", target_label}}));
    }
    // This test is for an empty description, not a blank one, and it only warns.
    if (read_entry_target_description(proposal).empty()) {
      later_warnings.push_back(make_world_issue("world.extract.missing_target_prose", kSeverityWarning,
                                                {{"name", name}, {"targetLabel", target_label}}));
    }
  }
  // The later findings go after the confidence and quote findings, whatever proposal they belong
  // to.
  issues.insert(issues.end(), later_issues.begin(), later_issues.end());
  warnings.insert(warnings.end(), later_warnings.begin(), later_warnings.end());
  WorldHarnessResult result;
  result.issues = dedupe_world_harness_issues(std::move(issues));
  result.warnings = dedupe_world_harness_issues(std::move(warnings));
  // Warnings never affect `ok`.
  result.ok = result.issues.empty();
  return result;
}

}  // namespace talmosk::world_pass
