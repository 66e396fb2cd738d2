/*
 * Serves the consult template prompts embedded as a JSON document: the rows are read once into a
 * static table, and a lookup pairs the matching row's prompt with the label and chapter-attach
 * flag that a fixed table gives for the same id. A row whose id has no entry in that table still
 * resolves, with its id as the label and no chapter attach. An entry in the label table that has
 * no row is never returned.
 */
#include "consult_compile/templates.hpp"

#include <array>

#include "chat_harness/data.hpp"
#include "consult_compile/data.hpp"
#include "core/record_reader.hpp"

namespace talmosk::consult_compile {

// Per-row reader for ConsultTemplatePromptRow, declared ahead of the field table and defined after
// it.
core::Result<void> read_member(ConsultTemplatePromptRow& out, const core::Json& value);

namespace {

// Both members are required, so a row that lacks `id` or `prompt` fails to read, and that failure
// stops the process in consult_template_prompt_rows.
constexpr std::array<core::Field<ConsultTemplatePromptRow>, 2> kTemplateRowFields{{
    core::field<&ConsultTemplatePromptRow::id>("id", core::Presence::Required),
    core::field<&ConsultTemplatePromptRow::prompt>("prompt", core::Presence::Required),
}};

struct TemplateLabel {
  std::string_view id;
  std::string_view label;
  bool requires_chapter_attach;
};

// Matched to rows by exact byte equality of id. The count in the array type must equal the number
// of entries.
constexpr std::array<TemplateLabel, 12> kTemplateLabels{{
    {"style.proposal", "Style Bible proposal", false},
    {"consistency-style-world", "Style + world check", true},
    {"terminology-glossary", "Glossary alignment", true},
    {"metadata.proposal", "Metadata proposal", false},
    {"world.proposal", "World Bible proposal", true},
    {"world.patch_entries", "World Bible patches", true},
    {"project-setup-guide", "Project setup guide", false},
    {"project-setup-proposals", "Project setup proposals", false},
    {"proofread-draft", "Proofread draft", true},
    {"source-meaning", "Source meaning", true},
    {"consistency-characters", "Character voice check", true},
    {"chapter.context_revise", "Chapter context revise", true},
}};

}  // namespace

core::Result<void> read_member(ConsultTemplatePromptRow& out, const core::Json& value) {
  return core::read_record_into(out, value, "ConsultTemplatePromptRow", kTemplateRowFields);
}

std::string_view consult_template_prompts_document() {
  return consult_compile_data_file("consult-template-prompts.json");
}

core::Result<std::vector<ConsultTemplatePromptRow>> deserialize_consult_template_prompt_rows(const core::Json& document) {
  std::vector<ConsultTemplatePromptRow> rows;
  if (auto done = core::read_member(rows, document); !done) return core::fail(done.error());
  return rows;
}

const std::vector<ConsultTemplatePromptRow>& consult_template_prompt_rows() {
  // A function-local static, so the lambda runs once even under concurrent first calls. A parse
  // failure and a read failure both stop with the same message and differ only in the error passed
  // along.
  static const std::vector<ConsultTemplatePromptRow> rows = [] {
    constexpr std::string_view kStop = "consult-template-prompts.json must parse";
    auto document = core::parse_json(consult_template_prompts_document());
    if (!document) chat_harness::stop_on_bad_data(kStop, document.error());
    auto read = deserialize_consult_template_prompt_rows(*document);
    if (!read) chat_harness::stop_on_bad_data(kStop, read.error());
    return std::move(*read);
  }();
  return rows;
}

std::optional<ConsultTemplate> lookup_consult_template(std::string_view template_id) {
  // Rows are scanned in document order, so if the document holds duplicate ids, the first one
  // wins.
  for (const ConsultTemplatePromptRow& row : consult_template_prompt_rows()) {
    if (row.id != template_id) continue;
    // The id doubles as the label until a label entry matches.
    ConsultTemplate found{row.id, row.id, row.prompt, false};
    // The scan does not break on a match, so if an id appeared twice in kTemplateLabels, its last
    // entry would win.
    for (const TemplateLabel& label : kTemplateLabels) {
      if (label.id == row.id) {
        found.label = label.label;
        found.requires_chapter_attach = label.requires_chapter_attach;
      }
    }
    return found;
  }
  return std::nullopt;
}

}  // namespace talmosk::consult_compile
