// The two bodies of a chapter and the names each goes by: the chapter row's
// text member, the catalog row's existence flag, and the member of an index
// entry's `content` (also the body's name in method results). One table, so
// the writer, the migration and the repair never disagree. Constant data.
#pragma once

#include <array>
#include <string_view>

#include "project_host/chapters/chapter_store.hpp"

namespace talmosk::chapters {

struct ChapterBodyFields {
  project_host::ChapterBody body;
  std::string_view text_key;     // "original" / "translated"
  std::string_view flag_key;     // "hasSource" / "hasTranslated"
  std::string_view content_key;  // "source" / "translated"
};

inline constexpr std::array<ChapterBodyFields, 2> kChapterBodyFields{{
    {project_host::ChapterBody::Source, "original", "hasSource", "source"},
    {project_host::ChapterBody::Translated, "translated", "hasTranslated", "translated"},
}};

}  // namespace talmosk::chapters
