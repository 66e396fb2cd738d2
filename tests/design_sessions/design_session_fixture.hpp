// What the design session tests that produce a real chapter share: the
// fixture project of one chapter, the design anchor they note on it, the start
// payload of a translation with agent retrieval, and the mock's answers.
#pragma once

#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "provider/dispatch/dispatch_fixture.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::design_sessions::fixture {

inline constexpr const char* kSource = "The harbor woke early under a grey sky.";
inline constexpr const char* kTranslation = "ဆိပ်ကမ်းမြို့သည် မိုးညိုသော ကောင်းကင်အောက်တွင် စောစော နိုးထလာသည်။";
inline constexpr const char* kStyleRule = "Plain, calm narration.";

// Project "p1" with the one chapter "ch1" and a Style Bible.
inline void write_harbor_project(const std::filesystem::path& folder) {
  talmosk::testing::write_file(folder / "project.json", R"({"id":"p1","name":"Harbor","projectType":"translation"})");
  talmosk::testing::write_file(
      folder / "chapters.json",
      core::Json::array({{{"id", "ch1"}, {"title", "The Harbor"}, {"original", kSource}, {"translated", ""}}}).dump());
  talmosk::testing::write_file(folder / "style-bible.json", core::Json{{"narrationRules", {kStyleRule}}}.dump());
}

// The anchor argument of upsert_design_anchor_command: a note on "harbor".
inline core::Json harbor_anchor() {
  return core::Json{{"projectId", "p1"},      {"chapterId", "ch1"},       {"paragraphIndex", 0},
                    {"startInParagraph", 4},  {"endInParagraph", 10},     {"excerpt", "harbor"},
                    {"intent", "tone_anchor"}, {"instruction", "Keep it calm."}};
}

// An editor translation of ch1 with agent retrieval, under the supervisor run "parent-1".
inline core::Json translation_start(const std::filesystem::path& project, const std::string& anchor_id,
                                    core::Json settings) {
  return core::Json{{"projectId", "p1"},
                    {"entrySurface", "editor"},
                    {"scopeChapterIds", {"ch1"}},
                    {"targetChapterIds", {"ch1"}},
                    {"anchorIds", {anchor_id}},
                    {"productionActRequest",
                     {{"task", "translate"},
                      {"request",
                       {{"projectPath", project.string()},
                        {"chapterId", "ch1"},
                        {"chapterNumber", 1},
                        {"sourceText", kSource},
                        {"languageFrom", "English"},
                        {"languageTo", "Burmese"},
                        {"supervisorParentRunId", " parent-1 "},
                        {"productionLoopRunOptions", {{"preRetrieve", "agent"}}},
                        {"settings", std::move(settings)}}}}}};
}

// A chat-completions answer that calls read_style_section once.
inline core::Json style_tool_call_answer() {
  core::Json answer = provider::chat_answer("", "tool_calls");
  answer["choices"][0]["message"]["content"] = nullptr;
  answer["choices"][0]["message"]["tool_calls"] =
      core::Json::array({{{"id", "call-1"},
                          {"type", "function"},
                          {"function", {{"name", "read_style_section"}, {"arguments", R"({"section":"narration"})"}}}}});
  return answer;
}

}  // namespace talmosk::design_sessions::fixture
