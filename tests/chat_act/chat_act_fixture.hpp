// Shared fixtures of the chat-act tests: a project folder whose chapter "One"
// (id "ch1") has a source and a translation and whose chapter "Two" (id "ch2")
// has no translation, the revise request and the design-goal document a
// chat-act session keeps, and replies with and without a chapter_revise
// block.
#pragma once

#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::chat_act::fixture {

inline constexpr const char* kSource = "The rain fell.\n\nShe waited.";
inline constexpr const char* kTranslation = "Der Regen fiel.\n\nSie wartete.";
inline constexpr const char* kRevised = "Der Regen fiel leise.\n\nSie wartete still.";
inline constexpr const char* kRunId = "c0ffee00-0000-4000-8000-000000000046";

inline void write_project(const std::filesystem::path& folder) {
  talmosk::testing::write_file(folder / "project.json",
                               R"({"id":"p1","language_from":"English","language_to":"German"})");
  const core::Json chapters =
      core::Json::array({{{"id", "ch1"}, {"title", "One"}, {"original", kSource}, {"translated", kTranslation}},
                         {{"id", "ch2"}, {"original", "Second source."}, {"translated", "  "}}});
  talmosk::testing::write_file(folder / "chapters.json", chapters.dump());
}

inline core::Json revise_request(const std::filesystem::path& folder, core::Json targets = {"ch1"}) {
  return core::Json{
      {"useChatRevise", true}, {"projectPath", folder.string()},      {"projectId", "p1"},
      {"threadId", "t1"},      {"settings", {{"style", "literary"}}}, {"targetChapterIds", std::move(targets)}};
}

// The design-goal document of a session whose trace run id is kRunId.
inline core::Json design_goal_state(const core::Json& request) {
  return core::Json{{"sessionId", "chat-act-s1"},
                    {"projectId", "p1"},
                    {"status", "running"},
                    {"trace", {{"runId", kRunId}, {"nodeMilestones", core::Json::array()}}},
                    {"chatActRequest", request}};
}

inline std::string reply_with_block(const std::string& chapter_id = "ch1", const std::string& text = kRevised) {
  return "Here it is.\n```json\n" +
         core::Json{{"kind", "chapter_revise"},
                    {"chapterId", chapter_id},
                    {"suggestedText", text},
                    {"rationale", "Quieter tone."}}
             .dump() +
         "\n```";
}

inline core::Json provider_output(const std::string& text) { return core::Json{{"text", text}}; }

inline core::Json three_message_compile() {
  return core::Json{
      {"messages", core::Json::array({{{"role", "system"}, {"content", "You revise chapters."}},
                                      {{"role", "user"}, {"content", "Context: chapter One."}},
                                      {{"role", "user"}, {"content", "Revise chapter One in context."}}})},
      {"runId", "run-compile"}};
}

}  // namespace talmosk::chat_act::fixture
