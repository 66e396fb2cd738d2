// Template text kept out of prompts, and the project's own languages named in
// the default texts a prompt carries.
//
// A new project's bibles and settings start from templates whose lines the
// writer replaces: "<…>" prompts, "[Edit]" lines, instruction phrases
// ("Describe how …"), the custom-style template and the World Bible workspace
// scaffold. Until the writer edits such a line it says nothing about the
// novel, so no prompt carries it. The stored default Style Bible rule about
// echoing the source names English and Burmese; a prompt names the project's
// languages instead, and stored files are left as they are. The tables are
// read once (prompt_templates.json and the World Bible template); every
// function is pure and safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace talmosk::project_read_tools {

// A project's language names as project.json stores them (`language_from`,
// `language_to`); empty when not known.
struct ProjectLanguages {
  std::string from;
  std::string to;
};

// The languages of a parsed project.json (`language_from`, `language_to`,
// trimmed); empty members when missing or not text.
ProjectLanguages project_languages(const core::Json& project);

// The languages of a read scope: project_languages of its `metadata`.
ProjectLanguages scope_languages(const core::Json& scope);

// Whether a text still holds template text: a "<…>" prompt, an "[Edit]"
// marker or one of the template's instruction phrases (compared
// lower-cased). Blank text is not a placeholder.
bool is_template_placeholder(std::string_view text);

// The text without its template lines: placeholder lines, lines of the
// custom-style template (any target language in its "{target}" slots) and
// of the World Bible workspace scaffolds; then every heading (a Markdown "#"
// line, a custom-style section head, a "---" rule) with no line of its own
// left under it. Runs of blank lines become one; the result is trimmed, and
// empty when nothing the writer wrote remains.
std::string writer_text_for_prompt(std::string_view text);

// One Style Bible rule as a prompt carries it: empty for template text; the
// stored default rule about echoing the source names the project's languages
// (the stored words for an English source and a Burmese target, a form
// without names when either language is unknown); any other rule trimmed.
std::string style_rule_for_prompt(std::string_view rule, const ProjectLanguages& languages);

// The default Style Bible rules of a new project, each named for its
// languages as style_rule_for_prompt names it.
std::vector<std::string> default_style_rules(const ProjectLanguages& languages);

}  // namespace talmosk::project_read_tools
