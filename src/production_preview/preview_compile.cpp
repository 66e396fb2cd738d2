/*
 * Compiles translation, revision and summary prompt previews from a request without calling a
 * model. Each compile_* refuses a non-object request and reads the languages, filling in
 * placeholder phrases. It builds a system prompt from named PromptText sections through
 * add_project_context, then writes the user prompt. It returns the prompt with debug data, issue
 * and warning codes, and a run contract. The contract's promptHash is a SHA-256 of the two prompts
 * as compact JSON. Context documents are read in place, long entries are cut by code points, and
 * summary previews may shorten chapter texts to fit a probed context window.
 */
#include "production_preview/preview_compile.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/hash.hpp"
#include "core/text_join.hpp"
#include "core/unicode.hpp"
#include "production_harness/chapter_heading_form.hpp"
#include "project_read_tools/batch_input.hpp"
#include "project_read_tools/prompt_templates.hpp"

namespace talmosk::production_preview {
namespace {

using core::Json;

// Written into every run contract beside the per-task prompt version.
constexpr std::string_view kHarnessVersion = "prompt-harness:v1";
constexpr std::string_view kPolicyVersion = "review-policy:v1";
// Long descriptions and chapter texts are cut in the context lists so one
// entry cannot crowd out the others.
constexpr std::size_t kEntryTextLimit = 240;
// Recent chapters get more room than summaries and descriptions, which use kEntryTextLimit.
constexpr std::size_t kRecentChapterTextLimit = 400;
// What a chapter summary's answer is given room for in a small window, and the
// share of the window kept free because the estimate is not the server's count.
constexpr std::uint64_t kSummaryAnswerTokens = 768;
// One sixteenth of the window is kept free, so an 8192-token window keeps 512 tokens back.
constexpr std::uint64_t kWindowMarginDivisor = 16;
// The floor holds even when the window is smaller than what is already taken.
constexpr std::uint64_t kMinSummaryTextTokens = 256;
constexpr std::string_view kLeftOutMarker = "\n\n[…]\n\n";

// Keys are tried in order and the first non-blank one wins, so "source" is preferred over "term".
constexpr std::array<std::string_view, 4> kGlossarySourceKeys = {"source", "term", "sourceTerm", "original"};
constexpr std::array<std::string_view, 4> kGlossaryTargetKeys = {"target", "translation", "targetTerm", "rendering"};

// A text member trimmed; empty when missing, not text or blank.
std::string text_member(const Json& value, std::string_view key) { return core::trimmed_string_at(value, key); }

// The first non-blank text among `keys`.
template <std::size_t N>
std::string first_text_member(const Json& value, const std::array<std::string_view, N>& keys) {
  for (std::string_view key : keys) {
    if (std::string text = text_member(value, key); !text.empty()) return text;
  }
  return {};
}

std::string cut_text(std::string_view text, std::size_t limit) {
  const std::string_view kept = core::prefix_code_points(text, limit);
  // The limit counts code points. An ellipsis is added only when something was cut, so a cut text
  // is limit + 1 code points long.
  return kept.size() == text.size() ? std::string(text) : std::string(kept) + "…";
}

// A JSON value on one line: text as it stands, anything else as compact JSON.
std::string inline_value(const Json& value) {
  return value.is_string() ? value.get<std::string>() : core::to_compact_json(value);
}

bool is_empty_value(const Json& value) {
  // Numbers and booleans, even 0 and false, never count as empty.
  if (value.is_null()) return true;
  if (value.is_string()) return core::is_blank(value.get_ref<const std::string&>());
  if (value.is_array() || value.is_object()) return value.empty();
  return false;
}

// The items of a list document: the value itself when it is an array, else
// its `entries`, `terms` or `items` array; empty otherwise.
const Json& list_items(const Json& document) {
  // A static empty array keeps the returned reference valid after the call.
  static const Json kNoItems = Json::array();
  if (document.is_array()) return document;
  // A key whose value is not an array is passed over in favour of the next key.
  for (std::string_view key : {"entries", "terms", "items"}) {
    if (const Json* items = core::find_key(document, key); items != nullptr && items->is_array()) return *items;
  }
  return kNoItems;
}

// One prompt under construction: sections joined by a blank line, with the
// names of the sections that made it in.
struct PromptText {
  std::string text;
  Json sections = Json::array();

  void add(std::string_view name, const std::string& body) {
    // Empty bodies are dropped, so they add no blank lines and their names never enter `sections`.
    if (body.empty()) return;
    if (!text.empty()) text += "\n\n";
    text += body;
    sections.push_back(name);
  }
};

// A Style Bible member without its template text: texts by line, rule
// lists by rule (the default rules naming the project's languages), gold
// samples whose text is still a placeholder left out.
Json writer_style_value(const Json& value, const project_read_tools::ProjectLanguages& languages) {
  if (value.is_string()) return project_read_tools::writer_text_for_prompt(value.get_ref<const std::string&>());
  // Numbers, booleans, objects and null pass through unchanged.
  if (!value.is_array()) return value;
  Json kept = Json::array();
  for (const Json& item : value) {
    if (item.is_string()) {
      if (std::string rule = project_read_tools::style_rule_for_prompt(item.get_ref<const std::string&>(), languages);
          !rule.empty()) {
        kept.push_back(std::move(rule));
      }
    } else if (!project_read_tools::is_template_placeholder(core::string_at(item, "text").value_or(""))) {
      kept.push_back(item);
    }
  }
  return kept;
}

std::vector<std::string> style_bible_lines(const Json& style_bible,
                                           const project_read_tools::ProjectLanguages& languages) {
  std::vector<std::string> lines;
  if (!style_bible.is_object()) return lines;
  for (const auto& [key, value] : style_bible.items()) {
    const Json written = writer_style_value(value, languages);
    // Members whose rewritten value is empty, such as a rule list with every rule removed, give no
    // line.
    if (!is_empty_value(written)) lines.push_back(key + ": " + inline_value(written));
  }
  return lines;
}

std::vector<std::string> world_entry_lines(const Json& world_bible) {
  std::vector<std::string> lines;
  for (const Json& entry : list_items(world_bible)) {
    if (!entry.is_object()) continue;
    // The line is "id [type] name: description". The final trim removes the leading space left
    // when id and type are empty, so a bare name "Arin" comes out as "Arin".
    std::string line = text_member(entry, "id");
    if (std::string type = text_member(entry, "type"); !type.empty()) line += " [" + type + "]";
    line += " " + text_member(entry, "canonicalName");
    if (std::string description = text_member(entry, "description"); !description.empty()) {
      line += ": " + cut_text(description, kEntryTextLimit);
    }
    lines.push_back(std::string(core::trim_white_space(line)));
  }
  return lines;
}

// The non-blank strings of `targetForms`, trimmed and joined with " / ".
std::string target_forms_text(const Json& character) {
  const Json* forms = core::find_key(character, "targetForms");
  if (forms == nullptr) return {};
  return core::join_texts(project_read_tools::trimmed_string_list(*forms), " / ");
}

std::vector<std::string> character_lines(const Json& characters) {
  std::vector<std::string> lines;
  for (const Json& character : list_items(characters)) {
    if (character.is_string()) {
      // String entries are kept whole, without the cut applied to descriptions.
      if (!core::is_blank(character.get_ref<const std::string&>())) lines.push_back(character.get<std::string>());
      continue;
    }
    std::string name = first_text_member(character, std::array<std::string_view, 2>{"name", "canonicalName"});
    if (name.empty()) continue;
    // The World Bible's target forms go with the name: the translation
    // writes the character the same way in every chapter.
    if (std::string forms = target_forms_text(character); !forms.empty()) name += " => " + forms;
    const std::string about =
        first_text_member(character, std::array<std::string_view, 3>{"description", "role", "notes"});
    // Example: "Arin => forms: <description cut to 240 code points>", or just the name part when
    // there is no description.
    lines.push_back(about.empty() ? name : name + ": " + cut_text(about, kEntryTextLimit));
  }
  return lines;
}

std::vector<std::string> glossary_lines(const Json& glossary) {
  std::vector<std::string> lines;
  for (const Json& term : list_items(glossary)) {
    if (term.is_string()) {
      if (!core::is_blank(term.get_ref<const std::string&>())) lines.push_back(term.get<std::string>());
      continue;
    }
    const std::string source = first_text_member(term, kGlossarySourceKeys);
    const std::string target = first_text_member(term, kGlossaryTargetKeys);
    if (source.empty() && target.empty()) continue;
    // Only one side needs to be present, so "Arin => " can be written with an empty target.
    lines.push_back(source + " => " + target);
  }
  return lines;
}

std::string chapter_label(const Json& item) {
  if (std::string title = text_member(item, "title"); !title.empty()) return title;
  for (std::string_view key : {"chapterNumber", "chapter", "number"}) {
    if (const Json* number = core::find_key(item, key); number != nullptr && !is_empty_value(*number)) {
      // A number is written through inline_value, so 3 gives "Chapter 3" and "3" gives the same.
      return "Chapter " + inline_value(*number);
    }
  }
  return "Chapter";
}

// Summaries and recent chapters: "<label>: <text>" per item.
std::vector<std::string> chapter_lines(const Json& chapters, std::size_t limit) {
  std::vector<std::string> lines;
  for (const Json& item : list_items(chapters)) {
    if (item.is_string()) {
      if (!core::is_blank(item.get_ref<const std::string&>())) lines.push_back(cut_text(item.get<std::string>(), limit));
      continue;
    }
    const std::string text =
        first_text_member(item, std::array<std::string_view, 4>{"summary", "text", "translatedText", "content"});
    if (!text.empty()) lines.push_back(chapter_label(item) + ": " + cut_text(text, limit));
  }
  return lines;
}

std::string style_lines(const Json& request) {
  std::string body;
  if (std::string style = text_member(request, "style"); !style.empty()) body = "Style: " + style;
  if (std::string custom = project_read_tools::writer_text_for_prompt(text_member(request, "customStyle"));
      !custom.empty()) {
    // The custom style starts a second line only when a style line came first.
    body += (body.empty() ? "" : "\n") + std::string("Custom style: ") + custom;
  }
  return body;
}

struct Languages {
  std::string from;
  std::string to;
  bool defaulted = false;
};

Languages read_languages(const Json& request) {
  Languages languages{text_member(request, "languageFrom"), text_member(request, "languageTo")};
  // The flag is set when either language is missing, and it raises H_PRMT_LANGUAGE_MISSING in
  // every preview.
  languages.defaulted = languages.from.empty() || languages.to.empty();
  if (languages.from.empty()) languages.from = "the source language";
  if (languages.to.empty()) languages.to = "the target language";
  return languages;
}

// The project context every prompt carries, and how much of it there was.
struct ContextCounts {
  std::size_t style_bible = 0;
  std::size_t world_entries = 0;
  std::size_t characters = 0;
  std::size_t glossary = 0;
  std::size_t summaries = 0;
  std::size_t recent_chapters = 0;
};

// `request[key]` where it lies, or null: the documents are only read here,
// and copying a World Bible of a thousand entries cost as much as its lines.
const Json& member_or_null(const Json& request, std::string_view key) {
  // Shared null for missing keys, so callers can read a returned reference that outlives this
  // call.
  static const Json null_value;
  const Json* found = core::find_key(request, key);
  return found != nullptr ? *found : null_value;
}

ContextCounts add_project_context(PromptText& system, const Json& request, bool with_story) {
  ContextCounts counts;
  system.add("style", style_lines(request));
  // Style rules get the raw trimmed languages, not the placeholder phrases read_languages fills
  // in.
  const project_read_tools::ProjectLanguages languages{text_member(request, "languageFrom"),
                                                      text_member(request, "languageTo")};
  const auto style_bible = style_bible_lines(member_or_null(request, "styleBible"), languages);
  counts.style_bible = style_bible.size();
  system.add("styleBible", titled_list("Style Bible", style_bible));
  const Json& world_bible = member_or_null(request, "worldBible");
  if (std::string memory = project_read_tools::writer_text_for_prompt(text_member(world_bible, "promptMemory"));
      !memory.empty()) {
    system.add("worldMemory", "World memory:\n" + memory);
  }
  const auto world = world_entry_lines(world_bible);
  counts.world_entries = world.size();
  system.add("worldBible", titled_list("World Bible entries", world));
  const auto characters = character_lines(member_or_null(request, "characters"));
  counts.characters = characters.size();
  system.add("characters", titled_list("Characters", characters));
  const auto glossary = glossary_lines(member_or_null(request, "glossary"));
  counts.glossary = glossary.size();
  system.add("glossary", titled_list("Glossary (source => target)", glossary));
  // Summary previews stop here, so their summary and recent-chapter counts stay 0.
  if (!with_story) return counts;
  const auto summaries = chapter_lines(member_or_null(request, "summaries"), kEntryTextLimit);
  counts.summaries = summaries.size();
  system.add("summaries", titled_list("Story so far", summaries));
  const auto recent = chapter_lines(member_or_null(request, "recentChapters"), kRecentChapterTextLimit);
  counts.recent_chapters = recent.size();
  system.add("recentChapters", titled_list("Recent chapters", recent));
  return counts;
}

Json context_stats(const ContextCounts& counts) {
  return Json{{"styleBibleLines", counts.style_bible}, {"worldBibleEntries", counts.world_entries},
              {"characters", counts.characters},       {"glossaryEntries", counts.glossary},
              {"summaries", counts.summaries},         {"recentChapters", counts.recent_chapters}};
}

std::string number_label(const Json& request, std::string_view key) {
  const Json* number = core::find_key(request, key);
  return number != nullptr && !is_empty_value(*number) ? inline_value(*number) : std::string();
}

Json run_contract(std::string_view prompt_version, const Json& prompt) {
  return Json{{"promptVersion", prompt_version},
              {"harnessVersion", kHarnessVersion},
              {"policyVersion", kPolicyVersion},
              {"promptHash", compiled_prompt_hash(prompt)}};
}

// The debug record says which sections went in and how many glossary terms
// and characters they carried (the run's "context used" summary reads them).
Json build_prompt(const PromptText& system, const std::string& user, const Languages& languages,
                  const ContextCounts& counts) {
  return Json{{"systemPrompt", system.text},
              {"userPrompt", user},
              {"debug", {{"sectionsUsed", system.sections},
                         {"languageFrom", languages.from},
                         {"languageTo", languages.to},
                         {"glossaryTermsIncluded", counts.glossary},
                         {"charactersIncluded", counts.characters}}}};
}

Json refused_request() { return Json{{"ok", false}, {"error", kPreviewRequestNotObject}}; }

void add_context_warnings(Json& warnings, const ContextCounts& counts, const Languages& languages) {
  // Only the Style Bible is checked for being empty; empty world, character or glossary lists
  // raise no warning.
  if (counts.style_bible == 0) warnings.push_back("H_PRMT_STYLE_BIBLE_EMPTY");
  if (languages.defaulted) warnings.push_back("H_PRMT_LANGUAGE_MISSING");
}

// What the translation opens with when the source opens with an English
// chapter heading: the form the target language's output check asks for.
std::string chapter_heading_instruction(std::string_view source, std::string_view language_to) {
  // Returns empty when the source has no English heading or the target language has no heading
  // form. The result starts with a space because it is appended to the task sentence.
  const auto number = production_harness::english_chapter_heading_number(source);
  if (!number) return {};
  const auto heading = production_harness::target_chapter_heading(language_to, *number);
  if (!heading) return {};
  return " The source opens with a chapter heading: begin the translation with the heading written as '" + *heading +
         "', followed by the translated chapter title when the source heading has one, alone on the first line.";
}

}  // namespace

std::string titled_list(std::string_view title, const std::vector<std::string>& lines) {
  if (lines.empty()) return {};
  std::string body(title);
  body += ":";
  for (const std::string& line : lines) body += "\n- " + line;
  return body;
}

std::string compiled_prompt_hash(const Json& prompt) {
  // Only the two prompt texts are hashed, so changes to debug or stats never change promptHash.
  const Json hashed = {{"systemPrompt", core::copy_key(prompt, "systemPrompt")},
                       {"userPrompt", core::copy_key(prompt, "userPrompt")}};
  return core::sha256_hex(core::to_compact_json(hashed));
}

Json compile_translate_preview(const Json& request) {
  if (!request.is_object()) return refused_request();
  const Languages languages = read_languages(request);
  const std::string source(core::trim_white_space(core::string_at(request, "sourceText").value_or("")));
  PromptText system;
  system.add("translateTaskPrompt", "You are a literary translator. Translate the chapter text from " +
                                        languages.from + " into " + languages.to +
                                        ". Keep the meaning, the voice and the paragraph breaks of the source; use "
                                        "the names and terms below exactly as given." +
                                        chapter_heading_instruction(source, languages.to));
  const ContextCounts counts = add_project_context(system, request, true);

  std::string user = "Chapter " + number_label(request, "chapterNumber");
  // A segment number is added only when the request has a non-empty one.
  if (std::string segment = number_label(request, "segmentNumber"); !segment.empty()) user += ", segment " + segment;
  user += ".\n\nSource text:\n" + source;

  Json issues = Json::array();
  Json warnings = Json::array();
  // A translation without source text is an issue, not just a warning.
  if (source.empty()) issues.push_back(kSourceMissingCode);
  add_context_warnings(warnings, counts, languages);
  Json stats = context_stats(counts);
  // Counts are in code points of the trimmed texts.
  stats["sourceChars"] = core::code_point_count(source);
  stats["systemPromptChars"] = core::code_point_count(system.text);
  stats["userPromptChars"] = core::code_point_count(user);

  Json prompt = build_prompt(system, user, languages, counts);
  Json contract = run_contract("translation-draft:v1", prompt);
  return Json{{"ok", true},
              {"prompt", std::move(prompt)},
              {"harness", {{"issues", std::move(issues)}, {"warnings", std::move(warnings)}, {"stats", std::move(stats)}}},
              {"runContract", std::move(contract)}};
}

Json compile_revision_preview(const Json& request) {
  if (!request.is_object()) return refused_request();
  const Languages languages = read_languages(request);
  PromptText system;
  system.add("revisionTaskPrompt", "You are a literary editor. Revise the " + languages.to +
                                       " draft translation of this " + languages.from +
                                       " chapter so that it reads naturally and stays faithful to the source. Return "
                                       "the whole revised text.");
  const ContextCounts counts = add_project_context(system, request, true);
  // When the design is non-empty, each anchor becomes one line: its instruction, text or note,
  // else its compact JSON. Without an anchors array the whole design is inlined as one line, and
  // an empty anchors array adds no section.
  const Json design = core::copy_key(request, "designCompile");
  if (!is_empty_value(design)) {
    const Json* anchors = core::find_key(design, "anchors");
    std::vector<std::string> lines;
    if (anchors != nullptr && anchors->is_array()) {
      for (const Json& anchor : *anchors) {
        const std::string text =
            first_text_member(anchor, std::array<std::string_view, 3>{"instruction", "text", "note"});
        lines.push_back(text.empty() ? inline_value(anchor) : text);
      }
    } else {
      lines.push_back(inline_value(design));
    }
    system.add("designAnchors", titled_list("Design anchors to honour", lines));
  }

  const std::string source(core::trim_white_space(core::string_at(request, "sourceText").value_or("")));
  const std::string draft(core::trim_white_space(core::string_at(request, "draftText").value_or("")));
  // Both headings are always written, even when a text is empty.
  const std::string user = "Source text:\n" + source + "\n\nDraft to revise:\n" + draft;

  Json issues = Json::array();
  Json warnings = Json::array();
  // Revision findings sit at the top level of the reply, not under "harness", and no stats are
  // sent.
  if (draft.empty()) issues.push_back("H_PRMT_DRAFT_MISSING");
  // A revision works from the draft: a missing source only weakens it.
  if (source.empty()) warnings.push_back(kSourceMissingCode);
  add_context_warnings(warnings, counts, languages);

  Json prompt = build_prompt(system, user, languages, counts);
  Json contract = run_contract("revision-draft:v1", prompt);
  return Json{{"ok", true},
              {"prompt", std::move(prompt)},
              {"issues", std::move(issues)},
              {"warnings", std::move(warnings)},
              {"runContract", std::move(contract)}};
}

// The beginning and the end of a text, with a marker where its middle was
// left out, within `budget` estimated tokens; the text itself when it fits,
// nothing when not even the marker does.
std::string keep_ends_within(const std::string& text, std::uint64_t budget) {
  // Tokens exceed the budget past this test, so the division below is by a positive count.
  // Example: 1000 code points, 500 tokens, budget 250 and the 7-code-point marker give 1000 * 250
  // / 500 = 500, so 493 are kept, 246 from the head and 247 from the tail. The estimate of the
  // result is not rechecked.
  const std::uint64_t tokens = core::estimate_token_count(text);
  if (tokens <= budget) return text;
  // A budget too small for the marker alone sends nothing at all.
  if (budget < core::estimate_token_count(kLeftOutMarker)) return {};
  const std::u32string points = core::to_code_points(text);
  const std::uint64_t marker = core::code_point_count(kLeftOutMarker);
  const std::uint64_t fitting = points.size() * budget / tokens;
  const std::size_t keep = static_cast<std::size_t>(fitting > marker ? fitting - marker : 0);
  const std::size_t head = keep / 2;
  return core::from_code_points(std::u32string_view(points).substr(0, head)) + std::string(kLeftOutMarker) +
         core::from_code_points(std::u32string_view(points).substr(points.size() - (keep - head)));
}

// The room the chapter's texts have in a summary request to a model whose
// window is known: the window less the system prompt, the request's framing,
// the answer and a margin; none without a window.
std::optional<std::uint64_t> summary_text_budget(const Json& request, const std::string& system_prompt,
                                                 const std::string& frame) {
  const Json* probed = core::find_key_path(request, "/settings/probedContextWindowTokens");
  const auto window = probed != nullptr ? core::as_i64(*probed) : std::nullopt;
  // A missing, non-numeric, zero or negative window means no budget, and the texts go whole.
  if (!window || *window <= 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(*window);
  const std::uint64_t taken = core::estimate_token_count(system_prompt) + core::estimate_token_count(frame) +
                              kSummaryAnswerTokens + size / kWindowMarginDivisor;
  // Example: an 8192-token window with a 2000-token system prompt and a 20-token frame takes 2000
  // + 20 + 768 + 512 = 3300, which leaves 4892. When the taken total reaches the window, the floor
  // of 256 applies.
  return std::max(taken < size ? size - taken : 0, kMinSummaryTextTokens);
}

Json compile_summary_preview(const Json& request) {
  if (!request.is_object()) return refused_request();
  const Languages languages = read_languages(request);
  PromptText system;
  system.add("summaryTaskPrompt", "You write concise chapter summaries of a novel for the translator's story "
                                  "memory. Name who acts, what changes and what is left open. Write the summary in " +
                                      languages.to + ".");
  const ContextCounts counts = add_project_context(system, request, false);

  const std::string source(core::trim_white_space(core::string_at(request, "sourceText").value_or("")));
  const std::string translated(core::trim_white_space(core::string_at(request, "translatedText").value_or("")));
  std::string head = "Summarize chapter " + number_label(request, "chapterNumber");
  if (std::string title = text_member(request, "chapterTitle"); !title.empty()) head += " (" + title + ")";
  head += ".\n\nSource text:\n";
  constexpr std::string_view kTranslatedHeading = "\n\nTranslated text:\n";
  // A chapter longer than a small model's window is summarised from the ends
  // of its texts; the translation, which the memory describes, is kept first.
  std::string sent_source = source;
  std::string sent_translated = translated;
  // The translation gets the whole budget first. The source only gets what the shortened
  // translation's estimate leaves, and with nothing left it is usually dropped.
  if (auto budget = summary_text_budget(request, system.text, head + std::string(kTranslatedHeading))) {
    sent_translated = keep_ends_within(translated, *budget);
    const std::uint64_t used = core::estimate_token_count(sent_translated);
    sent_source = keep_ends_within(source, used < *budget ? *budget - used : 0);
  }
  std::string user = head + sent_source + std::string(kTranslatedHeading) + sent_translated;

  Json issues = Json::array();
  Json warnings = Json::array();
  // Only a request missing both texts is an issue; a missing translation alone is a warning.
  if (source.empty() && translated.empty()) issues.push_back(kSourceMissingCode);
  if (translated.empty()) warnings.push_back("H_PRMT_TRANSLATION_MISSING");
  add_context_warnings(warnings, counts, languages);
  Json stats = context_stats(counts);
  // Stats describe the full trimmed texts, not the versions shortened for the window.
  stats["sourceChars"] = core::code_point_count(source);
  stats["translatedChars"] = core::code_point_count(translated);

  Json prompt = build_prompt(system, user, languages, counts);
  Json contract = run_contract("chapter-summary:v1", prompt);
  return Json{{"ok", true},
              {"prompt", std::move(prompt)},
              {"harness", {{"issues", std::move(issues)}, {"warnings", std::move(warnings)}, {"stats", std::move(stats)}}},
              {"runContract", std::move(contract)}};
}

}  // namespace talmosk::production_preview
