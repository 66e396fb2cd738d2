// The consult template catalog: twelve named consult tasks whose prompts are
// the embedded document consult-template-prompts.json, with a fixed label
// and chapter-attach flag per id.
//
// The row table is parsed once, on first use, under a one-time
// initialisation; a document that does not read stops the process with
// "consult-template-prompts.json must parse" and the reader's error.
// Lookups are safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::consult_compile {

struct ConsultTemplatePromptRow {
  std::string id;
  std::string prompt;
};

struct ConsultTemplate {
  std::string id;
  std::string label;
  std::string prompt;  // as stored, untrimmed
  bool requires_chapter_attach = false;
};

// The embedded document's text (CR LF line breaks), for every reader of it.
std::string_view consult_template_prompts_document();

// Reads the rows of a template prompt document: an array of objects with
// `id` and `prompt`, or of two-element arrays [id, prompt].
core::Result<std::vector<ConsultTemplatePromptRow>> deserialize_consult_template_prompt_rows(const core::Json& document);

const std::vector<ConsultTemplatePromptRow>& consult_template_prompt_rows();

// The template whose id equals `template_id` byte for byte, or none.
std::optional<ConsultTemplate> lookup_consult_template(std::string_view template_id);

}  // namespace talmosk::consult_compile
