/*
 * Tests check_thai_output, the Thai-specific output checks. They append to issue and warning lists
 * owned by the caller. run_thai first builds the output-harness context, because the check reads
 * that context's output character count and English word stats, and then gathers the results in a
 * FamilyRun. The tests cover missing Thai script for a Thai target, a source chapter heading the
 * output does not open with in Thai form, and counts of formal politeness particles against the
 * style's wishes.
 */
#include "production_harness/thai.hpp"

#include <gtest/gtest.h>

namespace talmosk::production_harness {
namespace thai_test {

using core::Json;

// U+0E04 U+0E23 U+0E31 U+0E1A (khrap) and U+0E1C U+0E21 (phom).
const std::string kKhrap = "\u0E04\u0E23\u0E31\u0E1A";
const std::string kPhom = "\u0E1C\u0E21";
// Filler Thai letters placed before each particle, so that a particle starts after a Thai letter
// rather than a space.
const std::string kThaiWord = "\u0E01\u0E32";

struct FamilyRun {
  HarnessIssueList issues;
  HarnessIssueList warnings;
};

// The target defaults to "Thai". Other languages are passed explicitly to show that the script
// check is skipped for them.
FamilyRun run_thai(const std::string& source, const std::string& output, const std::string& style,
                   const std::string& target = "Thai") {
  const OutputHarnessContext context = init_output_harness_context(source, output, false, std::nullopt);
  FamilyRun run;
  check_thai_output(source, output, target, style, context.output_chars, context.english_word_stats, {}, run.issues,
                    run.warnings);
  return run;
}

// Each repetition ends its particle with a space, so every particle is followed by a delimiter.
std::string particles(std::size_t count, const std::string& particle = kKhrap) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += kThaiWord + particle + " ";
  return text;
}

// A blank output raises no script issue, and a non-Thai target raises none either. A single Thai
// letter is enough to pass. Both Thai heading forms, one with Arabic and one with Thai digits,
// satisfy the heading check, but a bare number draws the warning.
TEST(ThaiChecks, ScriptAndHeading) {
  EXPECT_TRUE(run_thai("s", "  ", "").issues.empty());
  EXPECT_TRUE(run_thai("s", "Latin only", "", "German").issues.empty());
  const FamilyRun latin = run_thai("s", "Latin only", "");
  ASSERT_EQ(latin.issues.size(), 1u);
  EXPECT_EQ(latin.issues[0].message, "Target language is Thai, but output contains no Thai script.");
  EXPECT_EQ(*latin.issues[0].meta, (Json{{"targetScript", "thai"}, {"languageTo", "Thai"}}));
  EXPECT_TRUE(run_thai("s", "Latin with \u0E01", "").issues.empty());

  EXPECT_TRUE(run_thai("Chapter 3", "\u0E1A\u0E17\u0E17\u0E35\u0E48 3 " + kThaiWord, "").warnings.empty());
  EXPECT_TRUE(run_thai("Chapter 3", "\u0E15\u0E2D\u0E19\u0E17\u0E35\u0E48 \u0E53", "").warnings.empty());
  const FamilyRun bare = run_thai("Chapter 3", "3 " + kThaiWord, "");
  ASSERT_EQ(bare.warnings.size(), 1u);
  EXPECT_EQ(bare.warnings[0].message,
            "Source starts with an English chapter heading; translated output should start like "
            "'\u0E1A\u0E17\u0E17\u0E35\u0E48 1 -'.");
}

// Six particles warn and five do not, but only when the style asks for a casual, colloquial or
// spoken register. An empty style draws nothing, and so does each style here that also names a
// formal register, in either line order. CRLF-separated lines still count as a request.
TEST(ThaiChecks, PolitenessNeedsAnExplicitSpokenRequest) {
  const struct {
    std::string style;
    std::size_t count;
    bool warned;
  } cases[] = {
      {"Casual tone for dialogue", 6, true},
      {"Casual tone for dialogue", 5, false},
      {"", 20, false},
      {"Use natural dialogue, avoid stiff formal register", 20, false},
      {"Formal narration\nColloquial dialogue", 20, false},
      {"Colloquial dialogue\nFormal narration", 20, false},
      {"Tone:\r\ndialoguePreference: colloquial", 6, true},
  };
  for (const auto& c : cases) {
    const FamilyRun run = run_thai("s", particles(c.count), c.style);
    EXPECT_EQ(run.warnings.size(), c.warned ? 1u : 0u) << c.style << " x" << c.count;
  }
  // The message reports the count and lists the formal particles, and the meta carries the same
  // count.
  const FamilyRun warned = run_thai("s", particles(6), "Modern spoken Thai");
  EXPECT_EQ(warned.warnings[0].message,
            "Thai output uses 6 formal politeness particles (" + kKhrap + "/\u0E04\u0E48\u0E30/\u0E04\u0E30) while "
            "Style Bible prefers spoken register.");
  EXPECT_EQ(*warned.warnings[0].meta, (Json{{"formalParticleCount", 6}}));
}

TEST(ThaiChecks, ParticlesCountOnceAndNeedADelimiter) {
  // khrap-phom followed by a space is one match; a particle glued to a Thai letter is none.
  EXPECT_EQ(run_thai("s", particles(6, kKhrap + kPhom), "casual").warnings.size(), 1u);
  // Each khrap-phom pair counts once, so six pairs give 6, not 12.
  EXPECT_EQ((*run_thai("s", particles(6, kKhrap + kPhom), "casual").warnings[0].meta)["formalParticleCount"], 6);
  std::string glued;
  // Eight particles, each directly followed by a Thai letter, give no matches and no warning.
  for (int i = 0; i < 8; ++i) glued += kThaiWord + kKhrap + kThaiWord + " ";
  EXPECT_TRUE(run_thai("s", glued, "casual").warnings.empty());
  // U+0E46 (the repetition mark) and the end of the text are delimiters too.
  EXPECT_EQ(run_thai("s", particles(5) + kKhrap + "\u0E46" + kKhrap, "casual").warnings.size(), 1u);
}

}  // namespace thai_test
}  // namespace talmosk::production_harness
