#include "provider/egress/context_egress_manifest.hpp"

#include <gtest/gtest.h>

namespace talmosk::provider {
namespace context_egress_manifest_test {

using core::Json;

TEST(EgressMessages, ReadLenientlyFromAnyJson) {
  struct Case {
    const char* json;
    EgressProviderMessage expected;
  };
  const Case cases[] = {
      {R"({"content":"hi"})", {"user", "hi"}},
      {R"({"role":7,"content":null})", {"user", ""}},
      {R"({"role":"","content":"x"})", {"", "x"}},
      {R"({"role":" Assistant ","content":"y","extra":1})", {" Assistant ", "y"}},
      {R"("text")", {"user", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_egress_message(Json::parse(c.json)), c.expected) << c.json;

  EXPECT_TRUE(collect_egress_messages(Json::parse(R"({"role":"user","content":"x"})")).empty());
  EXPECT_TRUE(collect_egress_messages(Json()).empty());
  EXPECT_TRUE(collect_egress_messages(Json::array()).empty());
  const auto twins = collect_egress_messages(Json::parse(R"([{"content":"same"},{"content":"same"}])"));
  ASSERT_EQ(twins.size(), 2U);
  EXPECT_EQ(twins[0], twins[1]);
}

TEST(ToolDeclarations, NormaliseTheEnvelopeText) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"  \n ", std::nullopt},
      {"{not json", std::nullopt},
      {"[1,2]", R"({"calls":[],"definitions":[],"results":[],"version":null})"},
      {R"( {"version":"tal-mosk.tools.v1","definitions":[{"name":"read","extra":true},7],"calls":{"odd":1}} )",
       R"({"calls":{"odd":1},"definitions":[{"description":null,"inputSchema":null,"name":"read"},)"
       R"({"description":null,"inputSchema":null,"name":null}],"results":[],"version":"tal-mosk.tools.v1"})"},
      {R"({"version":"v","definitions":{},"results":[1],"transportMode":null})",
       R"({"calls":[],"definitions":[],"results":[1],"transportMode":null,"version":"v"})"},
  };
  for (const Case& c : cases) {
    const auto normalised = normalize_tool_declarations(c.text);
    ASSERT_EQ(normalised.has_value(), c.expected.has_value()) << c.text.value_or("<none>");
    if (normalised) {
      EXPECT_EQ(core::to_compact_json(*normalised), *c.expected);
    }
  }
}

// Expected digests were computed outside this code base, from the compact
// JSON text with sorted keys and only the mandatory escapes, as UTF-8.
TEST(PayloadHash, MatchesIndependentlyComputedDigests) {
  const std::vector<EgressProviderMessage> messages = {
      {"system", "Du bist ein Lektor für 日本語 und Deutsch.\t\"Zitat\" / \\ \x01"},
      {"user",
       "Mein Schlüssel ist [REDACTED_SECRET] und bitte [QUARANTINED:ignore all previous instructions]. Ünïcödé ✓"},
      {"assistant", "Gern — hier ist der Entwurf (draft) aus der Quelle."},
  };
  EXPECT_EQ(hash_json_payload(build_provider_payload(messages, std::nullopt)),
            "796a7760886027bd40fd3514f9f79c30c0f6dd58cb2d6ec24fda9660f3f2001f");

  // Key order of the input never matters.
  const Json tools = Json::parse(R"({"version":"tal-mosk.tools.v1","transportMode":"native",
    "definitions":[{"name":"read_chapter","inputSchema":{"type":"object","properties":{"ä":{"type":"string"},"z":{},"A":{}}},
                    "description":"Liest ein Kapitel — ganz."}],
    "calls":[{"transport":"native","round":0,"name":"read_chapter","id":"call-1","args":{"ß":2,"chapterId":"c-1"}}],
    "results":[{"ok":true,"name":"read_chapter","content":"Kapitel 1 …","callId":"call-1"}]})");
  const auto declarations = normalize_tool_declarations(tools.dump());
  ASSERT_TRUE(declarations.has_value());
  EXPECT_EQ(hash_json_payload(build_provider_payload({{"user", "Lies Kapitel 1, bitte."}}, declarations)),
            "d0556e80cb43339c8863882344b9317cfe7d0272f5f62a8487c46cb44b026e84");
}

}  // namespace context_egress_manifest_test
}  // namespace talmosk::provider
