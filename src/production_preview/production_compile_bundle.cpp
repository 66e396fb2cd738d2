/*
 * Builds the production compile bundle for a chapter run. It picks the task and act request from
 * the compile request, rebuilds the renderer request with the run's hydrated bibles, lists and
 * memories, and compiles it through the translate or revision preview. Memory, design-note and
 * retrieved-context sections are appended to the system prompt, and for a revision a brief is
 * appended to the user prompt, before the prompt hash is recomputed. The preview's checks become
 * the pre-call harness. Hashes of the bibles, project metadata and final prompt combine into an
 * authority hash that decides whether the loop's previous compile counts as reused. For a
 * whole-chapter translation the source is also split into token-budgeted segments; a failed split
 * only adds a warning.
 */
#include "production_preview/production_compile_bundle.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/hash.hpp"
#include "core/json_text.hpp"
#include "core/unicode.hpp"
#include "production_preview/preview_compile.hpp"

namespace talmosk::production_preview {
namespace {

using core::Json;

// Token budget per segment when no context window has been probed.
constexpr std::uint64_t kDefaultSegmentBudget = 12000;
// Floor for a probed budget: a 500-token window gives 500*35/100 = 175, which is raised to 256.
constexpr std::uint64_t kMinSegmentBudget = 256;

// Members of the act request the prompt renderers read, copied as they are.
constexpr std::string_view kPromptRequestKeys[] = {"languageFrom", "languageTo",    "style",         "customStyle",
                                                   "chapterNumber", "segmentNumber", "sourceText",    "draftText",
                                                   "styleBible",   "worldBible",    "characters",    "glossary",
                                                   "summaries",    "recentChapters"};

// Hash of a value's compact JSON text; the style, world, metadata and authority hashes are all
// made this way, so equal JSON gives equal hashes.
std::string sha256_of_compact_text(const Json& value) {
  return core::sha256_hex(core::json_value_to_compact_text(value));
}

// A missing key yields a reference to one static null, so lookups can be chained (state, then
// productionLoop, then a member) without null checks and the reference never dangles.
const Json& member_or_null_value(const Json& value, std::string_view key) {
  static const Json kNull;
  const Json* found = core::find_key(value, key);
  return found != nullptr ? *found : kNull;
}

// The paragraphs of a text: blocks between blank lines, trimmed, non-empty.
std::vector<std::u32string> source_paragraphs(const std::u32string& text) {
  std::vector<std::u32string> paragraphs;
  std::u32string current;
  std::size_t from = 0;
  // Trims the gathered lines and keeps them only if something is left, so a run of several blank
  // lines yields no empty paragraph.
  auto flush = [&] {
    const std::string trimmed(core::trim_white_space(core::from_code_points(current)));
    if (!trimmed.empty()) paragraphs.push_back(core::to_code_points(trimmed));
    current.clear();
  };
  // The condition from <= size lets a last line with no trailing newline still be read; for
  // "A\nB\n\nC" lines A and B join as "A\nB", the blank line flushes it, and "C" is flushed after
  // the loop.
  while (from <= text.size()) {
    std::size_t end = text.find(U'\n', from);
    if (end == std::u32string::npos) end = text.size();
    const std::u32string line = text.substr(from, end - from);
    if (core::is_blank(core::from_code_points(line))) {
      flush();
    } else {
      if (!current.empty()) current += U'\n';
      current += line;
    }
    from = end + 1;
  }
  flush();
  return paragraphs;
}

// Failure shape of a segment plan; the bundle reads only its message, which becomes a compile
// warning.
Json segment_plan_failure(std::string_view reason, std::string_view message) {
  return Json{{"ok", false}, {"reason", reason}, {"message", message}};
}

// Accepts a signed or unsigned integer above zero; an absent, zero, negative, fractional or
// non-number value gives nothing, so callers fall back.
std::optional<std::uint64_t> positive_integer(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned() && value->get<std::uint64_t>() > 0) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() > 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

// The act request and task a compile is for: the production request's when
// it carries them, else the state's.
struct CompileSubject {
  std::string task;
  // Defaults to an empty object, so a compile with no act request still renders.
  Json request = Json::object();
  // Cleared once a productionRequest object is given; only a whole-chapter translation gets a
  // segment plan.
  bool whole_chapter = true;
};

// Starts from the state's task (translate when absent) and productionActRequest.request; a
// productionRequest object then overrides the task and the request separately, each only when it
// is present as a string or object.
CompileSubject compile_subject_of(const Json& compile_request) {
  const Json& state = member_or_null_value(compile_request, "state");
  CompileSubject subject;
  subject.task = core::string_at(state, "task").value_or("translate");
  if (const Json* act = core::find_key_path(state, "/productionActRequest/request"); act && act->is_object()) {
    subject.request = *act;
  }
  if (const Json* given = core::find_key(compile_request, "productionRequest"); given && given->is_object()) {
    if (auto task = core::string_at(*given, "task")) subject.task = *task;
    if (const Json* request = core::find_key(*given, "request"); request && request->is_object()) {
      subject.request = *request;
    }
    subject.whole_chapter = false;
  }
  // Any task but revise, a summary task for instance, compiles as a translation.
  if (subject.task != "revise") subject.task = "translate";
  return subject;
}

// The renderers' request: the act request's prompt members, with the bibles
// and lists the run hydrated taking the place of the request's own.
Json renderer_request(const CompileSubject& subject, const Json& loop) {
  Json request = Json::object();
  // Only the listed keys are copied, so other members of the act request, such as settings, never
  // reach the renderers.
  for (std::string_view key : kPromptRequestKeys) {
    if (const Json* value = core::find_key(subject.request, key)) request[std::string(key)] = *value;
  }
  // A null hydrated bible leaves the request's own bible in place.
  if (const Json* style = core::find_key(loop, "hydratedStyleBible"); style && !style->is_null()) {
    request["styleBible"] = *style;
  }
  if (const Json* world = core::find_key(loop, "hydratedWorldBible"); world && !world->is_null()) {
    request["worldBible"] = *world;
  }
  for (const auto& [hydrated, key] : {std::pair{"hydratedCharacters", "characters"}, {"hydratedGlossary", "glossary"}}) {
    // An empty hydrated list does not wipe the request's own list.
    if (const Json* list = core::find_key(loop, hydrated); list && list->is_array() && !list->empty()) {
      request[key] = *list;
    }
  }
  // Compiled memories replace the raw summaries and recent chapters.
  if (const Json* memories = core::find_key(loop, "compiledMemories"); memories && memories->is_object()) {
    // Their content reaches the prompt instead through the Story memory section built from
    // memory_lines.
    request.erase("summaries");
    request.erase("recentChapters");
  }
  return request;
}

// At most two lines, Continuity then Style, from compiledMemories.summary; a blank memory is
// skipped, and without compiledMemories there are none.
std::vector<std::string> memory_lines(const Json& loop) {
  std::vector<std::string> lines;
  const Json& summary = member_or_null_value(member_or_null_value(loop, "compiledMemories"), "summary");
  for (const auto& [key, label] : {std::pair{"continuityMemory", "Continuity"}, {"styleMemory", "Style"}}) {
    if (std::string text = core::trimmed_string_at(summary, key); !text.empty()) {
      lines.push_back(std::string(label) + ": " + text);
    }
  }
  return lines;
}

// Lines for the Design notes section, in this order: an Aim line, one line per note, then one
// Example line per non-blank gold sample.
std::vector<std::string> design_note_lines(const Json& state) {
  std::vector<std::string> lines;
  const Json& design = member_or_null_value(state, "designCompile");
  if (std::string aim = core::trimmed_string_at(design, "goalAim"); !aim.empty()) lines.push_back("Aim: " + aim);
  const Json& notes = member_or_null_value(design, "notes");
  if (notes.is_array()) {
    for (const Json& note : notes) {
      // A note uses its instruction, or its intent when the instruction is blank; an excerpt is
      // appended in quotes, so instruction Keep tense with excerpt he ran gives Keep tense ("he
      // ran"); a note with neither text nor excerpt is dropped.
      std::string line = core::trimmed_string_at(note, "instruction");
      if (line.empty()) line = core::trimmed_string_at(note, "intent");
      if (std::string excerpt = core::trimmed_string_at(note, "excerpt"); !excerpt.empty()) {
        line += (line.empty() ? "" : " ") + std::string("(\"") + excerpt + "\")";
      }
      if (!line.empty()) lines.push_back(line);
    }
  }
  const Json& samples = member_or_null_value(design, "goldSampleStrings");
  if (samples.is_array()) {
    for (const Json& sample : samples) {
      if (sample.is_string() && !core::is_blank(sample.get_ref<const std::string&>())) {
        lines.push_back("Example: " + std::string(core::trim_white_space(sample.get_ref<const std::string&>())));
      }
    }
  }
  return lines;
}

// One line per block with non-blank text, prefixed by its section name when it has one, e.g.
// "Setting: The harbour at dusk".
std::vector<std::string> retrieved_context_lines(const Json& state) {
  std::vector<std::string> lines;
  const Json& blocks = member_or_null_value(state, "retrievedContextBlocks");
  if (!blocks.is_array()) return lines;
  for (const Json& block : blocks) {
    const std::string text = core::trimmed_string_at(block, "text");
    if (text.empty()) continue;
    const std::string section = core::trimmed_string_at(block, "sectionName");
    lines.push_back(section.empty() ? text : section + ": " + text);
  }
  return lines;
}

// The compare brief comes first, then each non-blank harness feedback message in order.
std::vector<std::string> revision_brief_lines(const Json& state) {
  std::vector<std::string> lines;
  if (std::string brief = core::trimmed_string_at(state, "compareRevisionBrief"); !brief.empty()) {
    lines.push_back(brief);
  }
  const Json* feedback = core::find_key_path(state, "/productionFeedback/harnessFeedback");
  if (feedback != nullptr && feedback->is_array()) {
    for (const Json& line : *feedback) {
      if (std::string message = core::trimmed_string_at(line, "message"); !message.empty()) lines.push_back(message);
    }
  }
  return lines;
}

// Appends a section to the compiled prompt's system text and its section list.
void append_system_section(Json& prompt, std::string_view name, const std::string& body) {
  // An empty body (titled_list returns one for no lines) adds neither text nor a sectionsUsed
  // entry.
  if (body.empty()) return;
  std::string system = core::string_at(prompt, "systemPrompt").value_or("");
  // Each section is separated from the text before it by one blank line.
  if (!system.empty()) system += "\n\n";
  system += body;
  prompt["systemPrompt"] = std::move(system);
  prompt["debug"]["sectionsUsed"].push_back(name);
}

// Code and message carry the same text; a non-string code is rendered as its compact JSON.
Json harness_finding(const Json& code, std::string_view severity) {
  const std::string text = code.is_string() ? code.get<std::string>() : core::to_compact_json(code);
  return Json{{"code", text}, {"message", text}, {"severity", severity}};
}

// Anything but an array gives no findings.
Json findings(const Json& codes, std::string_view severity) {
  Json out = Json::array();
  if (codes.is_array()) {
    for (const Json& code : codes) out.push_back(harness_finding(code, severity));
  }
  return out;
}

// The run's orchestration profile: revision after translation allowed, and
// the request's provider retry hints when it gives them.
Json effective_orchestration(const Json& request) {
  // autoReviseAllowed is always true here; providerRetry is copied only when
  // settings.providerRetry is an object.
  Json orchestration = {{"autoReviseAllowed", true}};
  if (const Json* retry = core::find_key_path(request, "/settings/providerRetry"); retry && retry->is_object()) {
    orchestration["providerRetry"] = *retry;
  }
  return orchestration;
}

// The act request's probedContextWindowTokens wins over the loop's; when neither is a positive
// integer, the default budget applies.
std::optional<std::uint64_t> probed_window_of(const CompileSubject& subject, const Json& loop) {
  if (auto window = positive_integer(core::find_key_path(subject.request, "/settings/probedContextWindowTokens"))) {
    return window;
  }
  return positive_integer(core::find_key(loop, "probedContextWindowTokens"));
}

}  // namespace

// One token estimate serves the whole-chapter check, each paragraph's cost and each segment's
// estimate, so the three agree.
std::uint64_t estimate_source_tokens(std::string_view text) { return core::estimate_token_count(text); }

// 35% of the probed window, with a floor of 256: a 100000-token window gives 35000, and no probe
// gives 12000.
std::uint64_t segment_token_budget(std::optional<std::uint64_t> probed_window) {
  if (!probed_window) return kDefaultSegmentBudget;
  return std::max<std::uint64_t>(*probed_window * 35 / 100, kMinSegmentBudget);
}

Json plan_source_segments(std::string_view source, std::optional<std::uint64_t> probed_window) {
  // Plan offsets are code-point positions in this trimmed text, not in the caller's original
  // string.
  const std::string trimmed(core::trim_white_space(source));
  if (trimmed.empty()) return segment_plan_failure("empty_source", "Chapter source is empty.");
  const std::uint64_t budget = segment_token_budget(probed_window);
  const std::u32string text = core::to_code_points(trimmed);
  const std::vector<std::u32string> paragraphs = source_paragraphs(text);
  // sourceParagraphCount is at least 1 even when no paragraph was found.
  auto plan = [&](Json segments) {
    const std::size_t count = segments.size();
    return Json{{"ok", true},
                {"plan",
                 {{"segmentCount", count},
                  {"segments", std::move(segments)},
                  {"policyRevision", kSegmentPolicyRevision},
                  {"sourceParagraphCount", std::max<std::size_t>(paragraphs.size(), 1)}}}};
  };
  const std::uint64_t whole = estimate_source_tokens(trimmed);
  // A chapter within budget, or one that yields no paragraphs, becomes a single segment spanning
  // the whole trimmed text.
  if (whole <= budget || paragraphs.empty()) {
    return plan(Json::array({{{"index", 1},
                              {"sourceStart", 0},
                              {"sourceEnd", text.size()},
                              {"sourceText", trimmed},
                              {"estimatedInputTokens", whole}}}));
  }
  // Greedy packing: paragraphs in order while their estimates fit the budget.
  std::vector<std::pair<std::size_t, std::size_t>> groups;  // first paragraph, count
  std::uint64_t used = 0;
  // A paragraph larger than the budget still gets a group of its own and is not split. With a
  // budget of 350 and paragraph costs 200, 100 and 120, the first opens a group, the second fits
  // (300), and the third would reach 420, so it opens a second group.
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const std::uint64_t cost = estimate_source_tokens(core::from_code_points(paragraphs[i]));
    if (!groups.empty() && used + cost <= budget) {
      ++groups.back().second;
      used += cost;
      continue;
    }
    // The failure reports attemptedSegments as one more than the groups already made, which is the
    // count the next group would have needed.
    if (groups.size() == kMaxSourceSegments) {
      Json failure = segment_plan_failure("segment_budget_exceeded",
                                          "Chapter needs more than 10 segments for the probed context window. Split "
                                          "the chapter or use a larger model context.");
      failure["attemptedSegments"] = groups.size() + 1;
      return failure;
    }
    groups.emplace_back(i, 1);
    // The new group's running total restarts at its first paragraph's cost.
    used = cost;
  }
  Json segments = Json::array();
  std::size_t previous_end = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto [first, count] = groups[g];
    std::u32string joined;
    for (std::size_t k = first; k < first + count; ++k) {
      // Paragraphs in a group are rejoined with one blank line between them.
      if (!joined.empty()) joined += U"\n\n";
      joined += paragraphs[k];
    }
    // Searching from the previous segment's end finds this group's first paragraph in order, even
    // when the same paragraph text appears earlier; if it is not found, the start falls back to
    // that end.
    const std::size_t found = text.find(paragraphs[first], previous_end);
    const std::size_t start = found == std::u32string::npos ? previous_end : found;
    const std::string segment_text = core::from_code_points(joined);
    Json segment = {{"index", g + 1},
                    {"sourceStart", start},
                    {"sourceEnd", start + joined.size()},
                    {"sourceText", segment_text},
                    {"estimatedInputTokens", estimate_source_tokens(segment_text)}};
    // Each segment after the first carries the paragraph just before it as overlapParagraph, to
    // give context across the cut.
    if (first > 0) segment["overlapParagraph"] = core::from_code_points(paragraphs[first - 1]);
    segments.push_back(std::move(segment));
    previous_end = start + joined.size();
  }
  return plan(std::move(segments));
}

Json compile_production_graph_bundle(const Json& compile_request) {
  const Json& state = member_or_null_value(compile_request, "state");
  const Json& loop = member_or_null_value(state, "productionLoop");
  const CompileSubject subject = compile_subject_of(compile_request);
  const bool revise = subject.task == "revise";
  const Json inputs = renderer_request(subject, loop);

  // The revision or translate preview supplies the base prompt, its checks and the run contract;
  // the sections below are added to a copy of its prompt.
  Json compiled = revise ? compile_revision_preview(inputs) : compile_translate_preview(inputs);
  Json prompt = compiled["prompt"];
  append_system_section(prompt, "memories", titled_list("Story memory", memory_lines(loop)));
  append_system_section(prompt, "designNotes", titled_list("Design notes", design_note_lines(state)));
  append_system_section(prompt, "retrievedContext", titled_list("Retrieved context", retrieved_context_lines(state)));
  if (revise) {
    const std::string brief = titled_list("Revision brief", revision_brief_lines(state));
    if (!brief.empty()) prompt["userPrompt"] = prompt["userPrompt"].get<std::string>() + "\n\n" + brief;
  }
  // Hashed only after every section is added, so the hash covers the final prompt; it also
  // replaces the preview's own hash in the run contract further down.
  prompt["promptHash"] = compiled_prompt_hash(prompt);

  // The revision preview reports issues and warnings at its top level, the translate preview under
  // harness.
  const Json& checks = revise ? compiled : compiled["harness"];
  Json issues = findings(member_or_null_value(checks, "issues"), "error");
  // A system prompt that is still blank after all sections are added counts as an extra error.
  if (core::is_blank(prompt["systemPrompt"].get_ref<const std::string&>())) {
    issues.push_back(harness_finding("H_PRMT_SYSTEM_EMPTY", "error"));
  }
  const std::uint64_t approximate_tokens =
      estimate_source_tokens(prompt["systemPrompt"].get<std::string>() + "\n\n" + prompt["userPrompt"].get<std::string>());
  Json pre_call = {{"issues", std::move(issues)},
                   {"warnings", findings(member_or_null_value(checks, "warnings"), "warning")},
                   {"stats", {{"approximateTokens", approximate_tokens}}}};

  // Bibles are read from the renderer request, so these hashes cover the hydrated bibles whenever
  // the run supplied them.
  const Json style_bible = core::copy_key(inputs, "styleBible");
  const Json world_bible = core::copy_key(inputs, "worldBible");
  const std::string style_hash = sha256_of_compact_text(style_bible);
  const std::string world_hash = sha256_of_compact_text(world_bible);
  Json metadata = Json::object();
  for (std::string_view key : {"languageFrom", "languageTo", "style", "customStyle"}) {
    metadata[std::string(key)] = core::copy_key(subject.request, key);
  }
  metadata["projectId"] = core::copy_key(state, "projectId");
  const std::string metadata_hash = sha256_of_compact_text(metadata);
  // A change to the task, the final prompt, either bible, the language or style settings, or the
  // project id changes this hash.
  const std::string authority_hash = sha256_of_compact_text(Json{{"task", subject.task},
                                                                 {"promptHash", prompt["promptHash"]},
                                                                 {"styleAuthorityHash", style_hash},
                                                                 {"worldBibleHash", world_hash},
                                                                 {"projectMetadataHash", metadata_hash}});
  const Json* previous = core::find_key(loop, "productionCompile");
  // Reuse needs both a previous compile object in the loop and a stored compileAuthorityHash equal
  // to the new one.
  const bool reused = previous != nullptr && previous->is_object() &&
                      core::string_at(loop, "compileAuthorityHash") == authority_hash;

  Json warnings = Json::array();
  Json reply = Json::object();
  // Only a whole-chapter translation plans segments; a failed plan adds its message as a compile
  // warning and leaves segmentPlan out of the reply, without failing the compile.
  if (subject.whole_chapter && !revise) {
    Json planned = plan_source_segments(core::string_at(subject.request, "sourceText").value_or(""),
                                        probed_window_of(subject, loop));
    if (planned["ok"] == true) {
      reply["segmentPlan"] = std::move(planned["plan"]);
    } else {
      warnings.push_back(planned["message"]);
    }
  }
  Json bundle = {{"task", subject.task},
                 {"compileInputReused", reused},
                 {"prompt", std::move(prompt)},
                 {"preCallHarness", std::move(pre_call)},
                 {"effectiveProfile", {{"orchestration", effective_orchestration(subject.request)}}},
                 {"compileWarnings", std::move(warnings)},
                 {"compiledWorldEntryIds", core::copy_key(loop, "compiledWorldEntryIds")},
                 {"runContract", compiled["runContract"]}};
  // A missing or non-array list of compiled world entry ids becomes an empty array.
  if (!bundle["compiledWorldEntryIds"].is_array()) bundle["compiledWorldEntryIds"] = Json::array();
  // The run contract is copied from the preview, so its prompt hash is set to the final one here.
  bundle["runContract"]["promptHash"] = bundle["prompt"]["promptHash"];
  reply["productionCompile"] = std::move(bundle);
  // The four hashes sit beside productionCompile in the reply; reuse is judged against the
  // compileAuthorityHash found in the loop.
  reply["styleAuthorityHash"] = style_hash;
  reply["projectMetadataHash"] = metadata_hash;
  reply["worldBibleHash"] = world_hash;
  reply["compileAuthorityHash"] = authority_hash;
  return reply;
}

}  // namespace talmosk::production_preview
