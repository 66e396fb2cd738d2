// The style interview: three fixed questions that seed a Style Bible. The
// answers wait in an in-memory session; the last answer ends the session and
// turns the answers into style proposals, which the apply command lays over a
// Style Bible document the caller passes in. Nothing is read or written on
// disk. The sessions live in one process-wide store behind one mutex; any
// thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace talmosk::proposals {

struct StyleInterviewQuestion {
  std::string_view id;
  std::string_view prompt;
  std::string_view field;  // a Style Bible section key
  std::string_view kind;   // "text" or "lines"
  std::string_view hint;
};

// The questions in the order they are asked.
const std::vector<StyleInterviewQuestion>& style_interview_questions();

// {id, prompt, field, kind, hint}.
core::Json build_style_interview_question(const StyleInterviewQuestion& question);

// One proposal {field, suggestedText, rationale} per question whose answer
// is not blank ("lines" answers trimmed line by line, blank lines dropped).
core::Json build_style_interview_proposals(const std::map<std::string, std::string, std::less<>>& answers);

}  // namespace talmosk::proposals
