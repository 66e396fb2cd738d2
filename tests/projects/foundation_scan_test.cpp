/*
 * Checks what the host sends to the worker for a foundation scan: the project's documents, with
 * empty arrays standing in for missing or unparsable lists, and with the apiKey member removed
 * from settings while the secret reference stays. The test worker returns the method and payload
 * unchanged, so each test compares them with the request it expects.
 */
#include <string>

#include "projects/workspace_fixture.hpp"

namespace talmosk::testing {
namespace foundation_scan_test {

using core::Json;

class FoundationScanTest : public WorkspaceTest {};

// The test worker echoes the request, so the reply shows what the host sent.
TEST_F(FoundationScanTest, SendsTheFoundationFilesWithoutKeys) {
  put("project.json", R"({"title":"T"})");
  put("chapters.json", R"([{"id":"c1","original":"o"}])");
  // Unparsable terms are sent as an empty array, like the characters and summaries that were never
  // written.
  put("terms.json", "not json");
  put("settings.json", R"({"apiKey":"sk-never-sent","openaiSecretRef":"openai:default"})");
  auto reply = invoke("scan_project_foundation", {{"projectPath", path_}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["method"], "scan_project_foundation");
  const Json expected_files = {
      {"project", {{"title", "T"}}},
      {"chapters", Json::array({{{"id", "c1"}, {"original", "o"}}})},
      {"characters", Json::array()},
      {"terms", Json::array()},
      {"summaries", Json::array()},
      {"settings", {{"openaiSecretRef", "openai:default"}}},
  };
  EXPECT_EQ((*reply)["payload"], (Json{{"files", expected_files}}));
  EXPECT_EQ(reply->dump().find("sk-never-sent"), std::string::npos);
}

TEST_F(FoundationScanTest, AnUnreadableChapterStoreIsSentAsAnEmptyList) {
  put("chapters/index.json", "{broken");
  ::testing::internal::CaptureStderr();
  auto reply = invoke("scan_project_foundation", {{"projectPath", path_}});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["payload"]["files"]["chapters"], Json::array());
  EXPECT_NE(err.find("scan_project_foundation: load_chapters_catalog failed: chapters/index.json is not valid JSON ("),
            std::string::npos)
      << err;
}

}  // namespace foundation_scan_test
}  // namespace talmosk::testing
