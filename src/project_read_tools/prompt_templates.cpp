/*
 * Recognises template text in writer documents and strips it from prompt text. Template lines come
 * from prompt_template_texts() and default_world_bible_template(), gathered once into a static
 * TemplateLines; is_template_line checks placeholder markers, exact lines, "{target}"-slotted
 * lines and the World Bible scaffold prefix and suffix. writer_text_for_prompt first drops
 * template lines, then drops headings left with no content under them, and collapses blank runs.
 * style_rule_for_prompt replaces the stored echo rule with a version naming the project's
 * languages.
 */
#include "project_read_tools/prompt_templates.hpp"

#include <algorithm>
#include <cstddef>
#include <unordered_set>

#include "core/text_join.hpp"
#include "core/unicode.hpp"
#include "production_harness/output.hpp"
#include "project_read_tools/read_tool_tables.hpp"
#include "project_read_tools/record_fields.hpp"

namespace talmosk::project_read_tools {
namespace {

using core::Json;

// Used both to split slotted template lines and as the target placeholder in the named echo rule.
constexpr std::string_view kTargetSlot = "{target}";

// A key missing from the table reads as empty text.
std::string table_text(std::string_view key) { return core::string_at(prompt_template_texts(), key).value_or(""); }

// The template lines a writer replaces, and the section heads among them.
struct TemplateLines {
  // Trimmed template lines without a slot, matched whole.
  std::unordered_set<std::string> exact;
  // Template lines with a slot, matched by prefix and suffix around any filled-in text.
  std::vector<std::pair<std::string, std::string>> slotted;  // the text before and after "{target}"
  // Section heads of the custom-style template, stored untrimmed as the table gives them.
  std::unordered_set<std::string> heads;
};

const TemplateLines& template_lines() {
  // A function-local static is built once, on first use, and its initialisation is thread-safe;
  // at() throws if the table lacks a key.
  static const TemplateLines lines = [] {
    TemplateLines out;
    auto add = [&out](std::string_view line) {
      const std::string trimmed = core::trimmed_text(line);
      if (trimmed.empty()) return;
      if (const std::size_t slot = trimmed.find(kTargetSlot); slot != std::string::npos) {
        out.slotted.emplace_back(trimmed.substr(0, slot), trimmed.substr(slot + kTargetSlot.size()));
      } else {
        out.exact.insert(trimmed);
      }
    };
    for (const Json& section : prompt_template_texts().at("customStyleSections")) {
      for (std::size_t i = 0; i < section.size(); ++i) {
        // The first element of each custom-style section is its head, which heading_level treats
        // as a level-1 heading instead of a template line, so it stays when the writer filled the
        // section.
        if (i == 0) {
          out.heads.insert(section[i].get<std::string>());
        } else {
          add(section[i].get_ref<const std::string&>());
        }
      }
    }
    const std::string memory = core::string_at(default_world_bible_template(), "promptMemory").value_or("");
    for (std::string_view line : text_lines(memory)) {
      // Headings and "---" rules of the memory template are not template lines; the heading pass
      // in writer_text_for_prompt drops them only when nothing written sits under them.
      if (!line.starts_with('#') && core::trim_white_space(line) != "---") add(line);
    }
    return out;
  }();
  return lines;
}

bool is_template_line(std::string_view trimmed) {
  if (is_template_placeholder(trimmed)) return true;
  const TemplateLines& lines = template_lines();
  if (lines.exact.contains(std::string(trimmed))) return true;
  for (const auto& [before, after] : lines.slotted) {
    // The slot must hold at least one character: with before "Use " and after " spelling.", "Use X
    // spelling." matches while "Use  spelling." does not.
    if (trimmed.size() > before.size() + after.size() && trimmed.starts_with(before) && trimmed.ends_with(after)) {
      return true;
    }
  }
  return trimmed.starts_with(table_text("worldScaffoldHeadingPrefix")) || trimmed.ends_with(table_text("worldScaffoldClosingSuffix"));
}

// 0 for a "---" rule, the number of "#" for a Markdown heading, 1 for a
// custom-style section head; -1 for any other line.
int heading_level(std::string_view trimmed) {
  // A line of only "#" characters counts its full length as the level.
  if (trimmed == "---") return 0;
  if (trimmed.starts_with('#')) {
    const std::size_t hashes = trimmed.find_first_not_of('#');
    return static_cast<int>(hashes == std::string_view::npos ? trimmed.size() : hashes);
  }
  return template_lines().heads.contains(std::string(trimmed)) ? 1 : -1;
}

}  // namespace

ProjectLanguages project_languages(const Json& project) {
  return {core::trimmed_string_at(project, "language_from"), core::trimmed_string_at(project, "language_to")};
}

// A scope keeps the project's languages in its "metadata" object.
ProjectLanguages scope_languages(const Json& scope) { return project_languages(object_field(scope, "metadata")); }

bool is_template_placeholder(std::string_view text) {
  // Matching is on the trimmed, fully lower-cased text, so table markers and phrases must be
  // lower-case to match.
  const std::string lower = core::to_lower_full(core::trim_white_space(text));
  if (lower.empty()) return false;
  if (lower.find(table_text("placeholderMarker")) != std::string::npos) return true;
  // A '<' counts only when a '>' comes before any further '<' or line feed: "<Name>" is a
  // placeholder, "3 < 5" is not.
  for (std::size_t open = lower.find('<'); open != std::string::npos; open = lower.find('<', open + 1)) {
    const std::size_t close = lower.find_first_of("<>\n", open + 1);
    if (close != std::string::npos && lower[close] == '>') return true;
  }
  const Json& phrases = prompt_template_texts().at("placeholderPhrases");
  return std::any_of(phrases.begin(), phrases.end(), [&lower](const Json& phrase) {
    return lower.find(phrase.get_ref<const std::string&>()) != std::string::npos;
  });
}

std::string writer_text_for_prompt(std::string_view text) {
  // Level: -2 blank line, -1 ordinary content, 0 or more a heading as heading_level gives it.
  struct Line {
    std::string_view text;
    int level;  // heading_level; -2 for a blank line
  };
  std::vector<Line> kept;
  for (std::string_view line : text_lines(text)) {
    const std::string_view trimmed = core::trim_white_space(line);
    // Blank lines are kept here and collapsed in the second pass.
    if (trimmed.empty()) {
      kept.push_back({line, -2});
    } else if (is_template_line(trimmed)) {
      continue;
    } else if (const int level = heading_level(trimmed); level >= 0) {
      kept.push_back({line, level});
    } else {
      kept.push_back({line, -1});
    }
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // A heading stays only when a content line comes before the next heading of the same or a
    // higher level: in "# A\n## B\n" both headings go, in "# A\n## B\ntext" both stay.
    if (kept[i].level >= 0) {
      bool has_content = false;
      for (std::size_t j = i + 1; j < kept.size() && !has_content; ++j) {
        if (kept[j].level >= 0 && kept[j].level <= kept[i].level) break;
        has_content = kept[j].level == -1;
      }
      if (!has_content) continue;
    }
    // Skips leading blanks and a blank that follows another kept blank, so runs of blanks become
    // one even after dropped lines.
    if (kept[i].level == -2 && (out.empty() || out.back().empty())) continue;
    out.emplace_back(kept[i].level == -2 ? std::string_view() : kept[i].text);
  }
  // The final trim removes a trailing blank line left by the pass.
  return core::trimmed_text(core::join_texts(out, "\n"));
}

std::string style_rule_for_prompt(std::string_view rule, const ProjectLanguages& languages) {
  const std::string_view trimmed = core::trim_white_space(rule);
  // A placeholder rule becomes empty; render_style_bible_sections drops empty rules.
  if (is_template_placeholder(trimmed)) return {};
  const Json& echo = prompt_template_texts().at("echoRule");
  // Only an exact match of the trimmed rule with the stored echo rule is rewritten; every other
  // rule is returned trimmed.
  if (trimmed != echo.at("stored").get_ref<const std::string&>()) return std::string(trimmed);
  const std::string source = production_harness::language_display_name(languages.from);
  const std::string target = production_harness::language_display_name(languages.to);
  // Falls back to the unnamed form when either display name is empty.
  if (source.empty() || target.empty()) return echo.at("unnamed").get<std::string>();
  // Fills "{source}" first, then the "{target}" slot, in the named form.
  return core::replace_all_text(core::replace_all_text(echo.at("named").get<std::string>(), "{source}", source),
                                kTargetSlot, target);
}

std::vector<std::string> default_style_rules(const ProjectLanguages& languages) {
  std::vector<std::string> rules;
  // Empty results are kept, so there is one entry per template rule, in template order.
  for (const Json& rule : default_style_bible_template().at("doNotRules")) {
    rules.push_back(style_rule_for_prompt(rule.get_ref<const std::string&>(), languages));
  }
  return rules;
}

}  // namespace talmosk::project_read_tools
