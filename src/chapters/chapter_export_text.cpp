/*
 * Builds the plain-text export of a chapter list. Each JSON element is read into an ExportChapter,
 * filling in defaults where members are missing, and the list is stably sorted by order. The mode
 * then picks which text each chapter contributes. Single-text modes turn the sorted chapters into
 * ExportBlocks and pass them to render_export_blocks, while "both" renders each chapter's two
 * bodies separately and joins the pairs.
 */
#include "chapters/chapter_export_text.hpp"

#include <algorithm>

#include "core/text_join.hpp"

namespace talmosk::chapters {

namespace {

using project_host::ExportChapter;

std::string string_or(const core::Json& element, std::string_view key, std::string_view fallback) {
  return core::string_at(element, key).value_or(std::string(fallback));
}

// An unsigned number is used as is, and a signed one only when it is non-negative, so an order of
// -3 on the element at position 5 yields 5; a float or a missing key also falls back to the
// position.
std::uint64_t order_or(const core::Json& element, std::size_t position) {
  const core::Json* order = core::find_key(element, "order");
  if (order && order->is_number_unsigned()) return order->get<std::uint64_t>();
  if (order && order->is_number_integer() && order->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(order->get<std::int64_t>());
  }
  return position;
}

// The texts that one export mode takes from a chapter.
using ChapterText = std::string ExportChapter::*;

// Each block's order is its sorted index rather than the chapter's own order, so the re-sort in
// render_export_blocks keeps the sequence already fixed here.
std::string render_single_text(const std::vector<ExportChapter>& sorted, ChapterText text) {
  std::vector<ExportBlock> blocks;
  for (std::size_t index = 0; index < sorted.size(); ++index) {
    blocks.push_back({sorted[index].title, sorted[index].*text, index});
  }
  return render_export_blocks(std::move(blocks));
}

}  // namespace

ExportChapter read_export_chapter(const core::Json& element, std::size_t position) {
  ExportChapter chapter;
  chapter.title = string_or(element, "title", "Chapter");
  chapter.original = string_or(element, "original", "");
  chapter.translated = string_or(element, "translated", "");
  chapter.order = order_or(element, position);
  return chapter;
}

std::string render_export_blocks(std::vector<ExportBlock> blocks) {
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const ExportBlock& left, const ExportBlock& right) { return left.order < right.order; });
  std::vector<std::string> rendered;
  for (const ExportBlock& block : blocks) rendered.push_back(block.title + "\n\n" + block.text);
  return core::join_texts(rendered, "\n\n\n");
}

std::vector<std::string> render_bilingual_blocks(const std::vector<ExportChapter>& sorted) {
  std::vector<std::string> rendered;
  for (const ExportChapter& chapter : sorted) {
    // Each body is rendered as a lone block, so title "A" with bodies "x" and "y" gives "A
    // (Original)\n\nx\n\nA (Translated)\n\ny".
    const std::string original = render_export_blocks({{chapter.title + " (Original)", chapter.original, 0}});
    const std::string translated = render_export_blocks({{chapter.title + " (Translated)", chapter.translated, 0}});
    rendered.push_back(original + "\n\n" + translated);
  }
  return rendered;
}

core::Result<std::string> build_export_text(const std::vector<core::Json>& chapters, std::string_view mode) {
  std::vector<ExportChapter> sorted;
  for (std::size_t position = 0; position < chapters.size(); ++position) {
    sorted.push_back(read_export_chapter(chapters[position], position));
  }
  // A stable sort keeps elements with equal orders in list position, which matters because an
  // element without an order takes its position and may tie with an explicit order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ExportChapter& left, const ExportChapter& right) { return left.order < right.order; });
  if (mode == "original") return render_single_text(sorted, &ExportChapter::original);
  if (mode == "translated") return render_single_text(sorted, &ExportChapter::translated);
  if (mode == "both") return core::join_texts(render_bilingual_blocks(sorted), "\n\n\n");
  // Modes are compared byte for byte, so "Original" lands here.
  return core::fail("Unsupported export mode: " + std::string(mode));
}

}  // namespace talmosk::chapters
