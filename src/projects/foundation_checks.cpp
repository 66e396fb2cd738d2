/*
 * Judges a project's foundation documents, given as one JSON object keyed by member name. Each
 * document is checked for presence and shape. Malformed ones become plain errors and are skipped
 * by the content checks. Usable ones feed checks that add coded findings. The chapter ids gathered
 * from chapters are used by the summaries check, so chapters must be judged first. The result
 * reports ok, whether anything blocks, the findings, the errors and the row counts of the array
 * documents.
 */
#include "projects/foundation_checks.hpp"

#include <array>
#include <set>
#include <string>
#include <string_view>

#include "core/unicode.hpp"
#include "platform/settings_secrets.hpp"
#include "project_host/chapters/chapter_store.hpp"

namespace talmosk::projects {
namespace {

using core::Json;

enum class Shape { Object, Array };

// One expected document: its key in the input, its name in messages, and its required JSON shape.
struct FoundationDocument {
  std::string_view member;  // in `files`
  std::string_view file;    // as findings name it
  Shape shape;
};

// The positions here are the indexes judge_foundation_files uses for usable[], so reordering the
// entries changes which check sees which document.
constexpr std::array<FoundationDocument, 6> kDocuments{{
    {"project", "project.json", Shape::Object},
    {"chapters", "chapters", Shape::Array},
    {"characters", "characters.json", Shape::Array},
    {"terms", "terms.json", Shape::Array},
    {"summaries", "summaries.json", Shape::Array},
    {"settings", "settings.json", Shape::Object},
}};

struct ProjectField {
  std::string_view key;
  std::string_view code;
  std::string_view severity;
  std::string_view message;
};

// The text fields project.json must hold; a missing name only warns, while a missing language
// blocks.
constexpr std::array<ProjectField, 3> kProjectFields{{
    {"name", "project_name_missing", "warning", "The project has no name."},
    {"language_from", "project_source_language_missing", "blocking", "The project has no source language."},
    {"language_to", "project_target_language_missing", "blocking", "The project has no target language."},
}};

// Collects findings and records whether any of them was blocking.
class Findings {
 public:
  void add(std::string_view code, std::string_view severity, std::string_view file, std::string message,
           const std::string* chapter_id = nullptr) {
    Json finding = {{"code", code}, {"severity", severity}, {"file", file}, {"message", std::move(message)}};
    if (chapter_id != nullptr) finding["chapterId"] = *chapter_id;
    // Once true, blocking stays true for later warnings.
    blocking_ = blocking_ || severity == "blocking";
    list_.push_back(std::move(finding));
  }
  bool blocking() const { return blocking_; }
  // Moves the list out, so it is meant to be called once, after all checks.
  Json take() { return std::move(list_); }

 private:
  Json list_ = Json::array();
  bool blocking_ = false;
};

// Has static storage, so a pointer to it can sit in usable[] beyond the loop.
const Json kNoRows = Json::array();

bool has_shape(const Json& value, Shape shape) { return shape == Shape::Object ? value.is_object() : value.is_array(); }

bool is_present_text(const Json& value, std::string_view key) {
  auto text = core::string_at(value, key);
  return text && !core::is_blank(*text);
}

void check_project(const Json& project, Findings& findings) {
  for (const ProjectField& field : kProjectFields) {
    if (!is_present_text(project, field.key)) {
      findings.add(field.code, field.severity, "project.json", std::string(field.message));
    }
  }
}

// The ids of the chapters, for the summaries' references.
std::set<std::string, std::less<>> check_chapters(const Json& chapters, Findings& findings) {
  std::set<std::string, std::less<>> ids;
  for (std::size_t index = 0; index < chapters.size(); ++index) {
    const Json& row = chapters[index];
    auto id = core::string_at(row, "id");
    // A chapter without an id gets only this finding; its other checks are skipped, and it is
    // numbered from 1.
    if (!id || id->empty()) {
      findings.add("chapter_id_missing", "blocking", "chapters",
                   "Chapter " + std::to_string(index + 1) + " has no id.");
      continue;
    }
    // An unsafe id is still recorded below, so a repeat of it is also reported as duplicate.
    if (!project_host::is_safe_chapter_id(*id)) {
      findings.add("chapter_id_unsafe", "blocking", "chapters",
                   "Chapter id \"" + *id + "\" cannot name a chapter folder.", &*id);
    }
    if (!ids.insert(*id).second) {
      findings.add("chapter_id_duplicate", "blocking", "chapters", "Chapter id \"" + *id + "\" is used twice.", &*id);
    }
    if (!is_present_text(row, "title")) {
      findings.add("chapter_title_missing", "warning", "chapters", "Chapter \"" + *id + "\" has no title.", &*id);
    }
  }
  return ids;
}

void check_summaries(const Json& summaries, const std::set<std::string, std::less<>>& chapter_ids,
                     Findings& findings) {
  for (const Json& summary : summaries) {
    auto chapter_id = core::string_at(summary, "chapterId");
    // Summaries with no text chapterId are not checked; the reference is matched exactly.
    if (chapter_id && !chapter_ids.contains(*chapter_id)) {
      findings.add("summary_chapter_unknown", "warning", "summaries.json",
                   "A summary refers to the unknown chapter \"" + *chapter_id + "\".", &*chapter_id);
    }
  }
}

void check_settings(const Json& settings, Findings& findings) {
  for (const platform::SecretSlotFields& slot : platform::kSecretSlots) {
    // Any secret slot whose key field holds non-blank text gives a warning.
    if (is_present_text(settings, slot.key_field)) {
      findings.add("settings_plaintext_key", "warning", "settings.json",
                   "settings.json holds a plaintext " + std::string(slot.label) + " key in \"" +
                       std::string(slot.key_field) + "\"; keys belong in the OS credential store.");
    }
  }
  if (core::find_key(settings, platform::kRuntimeSecretsKey) != nullptr) {
    findings.add("settings_runtime_secrets", "warning", "settings.json",
                 "settings.json holds runtime secrets, which must never be stored.");
  }
}

}  // namespace

Json judge_foundation_files(const Json& files) {
  Json errors = Json::array();
  Json counts = Json::object();
  // Null entries mark documents that were missing or of the wrong shape.
  std::array<const Json*, kDocuments.size()> usable{};
  for (std::size_t index = 0; index < kDocuments.size(); ++index) {
    const FoundationDocument& document = kDocuments[index];
    const Json* value = core::find_key(files, document.member);
    // A legacy store with no chapters and no backup reads as {}: no chapters.
    if (value != nullptr && document.shape == Shape::Array && value->is_object() && value->empty()) {
      value = &kNoRows;
    }
    if (value == nullptr || !has_shape(*value, document.shape)) {
      errors.push_back(std::string(document.file) + " is missing or not a JSON " +
                       (document.shape == Shape::Object ? "object." : "array."));
      continue;
    }
    usable[index] = value;
    // Counts cover only array documents, the rows as read, or 0 for the empty-object case.
    if (document.shape == Shape::Array) counts[std::string(document.member)] = value->size();
  }
  // Each check runs on its document only when that document is usable; the
  // order of kDocuments: project, chapters, characters, terms, summaries, settings.
  Findings findings;
  if (usable[0] != nullptr) check_project(*usable[0], findings);
  const auto chapter_ids = usable[1] != nullptr ? check_chapters(*usable[1], findings)
                                                : std::set<std::string, std::less<>>();
  if (usable[4] != nullptr) check_summaries(*usable[4], chapter_ids, findings);
  if (usable[5] != nullptr) check_settings(*usable[5], findings);
  // Missing documents make the result blocking as well as not ok, while blocking findings alone
  // leave ok true.
  const bool blocking = !errors.empty() || findings.blocking();
  return Json{{"ok", errors.empty()},
              {"blocking", blocking},
              {"integrityFindings", findings.take()},
              {"errors", std::move(errors)},
              {"counts", std::move(counts)}};
}

}  // namespace talmosk::projects
