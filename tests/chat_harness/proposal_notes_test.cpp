/*
 * Checks the text built from a proposal capture. style_section_label names style fields, and
 * capture_display_text gives the display text for a reply. summarize_captured_proposals writes the
 * bracketed note of what was captured. note_captured_proposals turns a stored chat message into a
 * history message carrying that note. Every expectation is a fixed string, so the punctuation,
 * separators and order shown here are what the functions must produce.
 */
#include "chat_harness/proposal_notes.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/unicode.hpp"

namespace talmosk::chat_harness {
namespace proposal_notes_test {

using core::Json;

// Builds a capture with the three lists the note functions read; one row passes null instead,
// meaning nothing was captured.
Json capture_of(Json style, Json metadata, Json world) {
  return Json{{"style", std::move(style)}, {"metadata", std::move(metadata)}, {"world", std::move(world)}};
}

// Wraps an entry as a captured world proposal.
Json world_named(Json entry) { return Json{{"entry", std::move(entry)}}; }

TEST(ProposalNotes, SectionLabels) {
  // Unknown keys, including a known key in another case, come back unchanged.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"doNotRules", "Do not"},          {"goldSamples", "Gold samples"},
      {"toneRegister", "Tone & register"}, {"dialogueRules", "Dialogue"},
      {"freeformNotes", "Freeform notes"}, {"narrationRules", "Narration"},
      {"genreReaderExperience", "Genre & reader experience"}, {"internalMonologueRules", "Internal monologue"},
      {"namesTermsHonorificsPronouns", "Names & terms"}, {"actionTechnicalSystemTextRules", "Action / system text"},
      {"ToneRegister", "ToneRegister"},  {"project", "project"},
  };
  for (const auto& [key, label] : rows) EXPECT_EQ(style_section_label(key), label) << key;
}

TEST(ProposalNotes, DisplayTextAndSummary) {
  const std::string long_rationale(301, 'r');
  // text is the reply prose, and force says whether captured notes replace it.
  struct Row {
    const char* name;
    Json capture;
    std::string text;
    bool force;
    std::string display;
    std::string summary;
  };
  // Display sections come in style, metadata, world order, separated by blank lines. A rationale
  // gives "Label: rationale", and its absence gives the "proposal captured" wording; entries
  // without a name show as entity. The summary lists kind/name pairs, leaves out blank style
  // fields and nameless entries, and adds the prior style block only for named style fields. Prose
  // is trimmed and kept unless force is set and something was captured. A canonicalName that is
  // not a string keeps the entry out of the summary, even with an id.
  const std::vector<Row> rows = {
      {"world only", capture_of(Json::array(), Json::array(), Json::array({world_named({{"canonicalName", "Mira"}})})), "",
       false, "World Bible \u2014 Mira proposal captured.", "[Captured proposals this turn: world/Mira]"},
      {"style without rationale",
       capture_of(Json::array({Json{{"field", "toneRegister"}}}), Json::array(), Json::array()), "", false,
       "Style Bible \u2014 Tone & register proposal captured. Use Preview promote or Save style proposal below.",
       "[Captured proposals this turn: style/toneRegister]\n[Prior style proposals captured:\n- toneRegister (Tone & register)]"},
      {"blank style field and a nameless entity",
       capture_of(Json::array({Json{{"field", " "}, {"rationale", "why"}}}), Json::array({Json{{"field", "genre"}}}),
                  Json::array({world_named(Json::object())})),
       "", false,
       "Style Bible \u2014  : why\n\nMetadata \u2014 genre proposal captured.\n\nWorld Bible \u2014 entity proposal captured.",
       "[Captured proposals this turn: metadata/genre]"},
      {"prose kept without force",
       capture_of(Json::array(), Json::array({Json{{"field", "arc"}, {"rationale", " Rising "}}}), Json::array()),
       "  The prose.  ", false, "The prose.", "[Captured proposals this turn: metadata/arc]"},
      {"prose replaced with force",
       capture_of(Json::array(), Json::array({Json{{"field", "arc"}, {"rationale", " Rising "}}}), Json::array()),
       "  The prose.  ", true, "Metadata \u2014 arc: Rising", "[Captured proposals this turn: metadata/arc]"},
      {"nothing captured keeps prose", nullptr, " p ", true, "p", ""},
      {"canonical name that is not a string",
       capture_of(Json::array(), Json::array(), Json::array({world_named({{"canonicalName", 3}, {"id", "e"}})})), "", false,
       "World Bible \u2014 entity proposal captured.", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(capture_display_text(row.text, row.capture, row.force), row.display) << row.name;
    EXPECT_EQ(summarize_captured_proposals(row.capture), row.summary) << row.name;
  }
}

TEST(ProposalNotes, RationalesAreCutByCharacters) {
  // Thai letters are three bytes each: the cut counts characters.
  const std::string exact = [] {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "\u0E01";
    return text;
  }();
  // One letter more, which forces a cut.
  const std::string longer = exact + "\u0E02";
  // Returns the rationale part of the style line, together with the closing bracket that ends the
  // note.
  const auto detail = [](const std::string& rationale) {
    const std::string summary = summarize_captured_proposals(
        capture_of(Json::array({Json{{"field", "doNotRules"}, {"rationale", rationale}}}), Json::array(), Json::array()));
    return summary.substr(summary.find("- doNotRules (Do not): ") + std::string("- doNotRules (Do not): ").size());
  };
  EXPECT_EQ(detail(exact), exact + "]");
  const std::string cut = detail(longer);
  EXPECT_EQ(core::code_point_count(cut), 299u);  // 297 characters, the ellipsis and "]"
  EXPECT_TRUE(cut.ends_with("\u2026]"));
  EXPECT_EQ(capture_display_text("", capture_of(Json::array({Json{{"field", "doNotRules"}, {"rationale", longer}}}),
                                                Json::array(), Json::array()), false),
            "Style Bible \u2014 Do not: " + longer)
      << "the display text never shortens";
}

TEST(ProposalNotes, HistoryNotes) {
  // A named style field and a world entry known only by its id, which the summary uses as its
  // name.
  const Json capture =
      capture_of(Json::array({Json{{"field", "toneRegister"}}}), Json::array(), Json::array({world_named({{"id", "w"}})}));
  const std::string summary = summarize_captured_proposals(capture);
  struct Row {
    const char* name;
    Json message;
    Json expected;  // null: left out
  };
  // Only user and assistant messages are kept, blank user messages are dropped, content is
  // trimmed, and the harness data is never copied. An assistant message gains the summary, which
  // replaces empty content, unless its content already holds the whole summary.
  const std::vector<Row> rows = {
      {"other role", Json{{"role", "system"}, {"content", "x"}}, nullptr},
      {"blank user", Json{{"role", "user"}, {"content", "   "}}, nullptr},
      {"user trimmed", Json{{"role", "user"}, {"content", " hi "}, {"harness", {{"proposalCapture", capture}}}},
       Json{{"role", "user"}, {"content", "hi"}}},
      {"assistant with empty content",
       Json{{"role", "assistant"}, {"content", ""}, {"harness", {{"proposalCapture", capture}}}},
       Json{{"role", "assistant"},
            {"content", "[Captured proposals this turn: style/toneRegister, world/w]\n[Prior style proposals captured:\n"
                        "- toneRegister (Tone & register)]"}}},
      {"assistant already holding the summary",
       Json{{"role", "assistant"}, {"content", "Done.\n" + summary}, {"harness", {{"proposalCapture", capture}}}},
       Json{{"role", "assistant"}, {"content", "Done.\n" + summary}}},
      {"assistant without harness", Json{{"role", "assistant"}, {"content", " ok "}}, Json{{"role", "assistant"}, {"content", "ok"}}},
  };
  for (const Row& row : rows) {
    // value_or(Json()) maps a left-out message to null.
    EXPECT_EQ(note_captured_proposals(row.message).value_or(Json()), row.expected) << row.name;
  }
  // Content that already holds the first summary line gets only the missing prior-style block,
  // added after a blank line.
  const auto partial = note_captured_proposals(Json{{"role", "assistant"},
                                                    {"content", "See [Captured proposals this turn: style/toneRegister, world/w]"},
                                                    {"harness", {{"proposalCapture", capture}}}});
  EXPECT_EQ(partial->at("content"),
            "See [Captured proposals this turn: style/toneRegister, world/w]\n\n[Prior style proposals captured:\n"
            "- toneRegister (Tone & register)]");
}

}  // namespace proposal_notes_test
}  // namespace talmosk::chat_harness
