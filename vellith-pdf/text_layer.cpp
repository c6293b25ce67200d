/*
 * Reads a page's glyphs first, then builds words and lines from them with the height of that same
 * read; page fonts are set up separately through the document's shared font cache. Both entry
 * points return an empty result for an index past the end.
 */
#include "vellith-pdf/text_layer.h"

#include <algorithm>

namespace vellith::pdf {

PageTextCells read_page_text(PdfDocument& doc, size_t page_index) {
  PageTextCells out;
  if (page_index >= doc.pages.size()) return out;
  ObjId id = doc.pages[page_index];
  out.box = page_box(doc.qpdf(), id);
  out.rotation = page_rotation(doc.qpdf(), id);
  out.raw = page_text_runs(doc, id);
  out.width = out.raw.width;
  out.height = out.raw.height;
  auto wl = build_words_and_lines(out.raw.glyphs, out.height, doc.word_gap);
  out.lines = std::move(wl.lines);
  out.words = std::move(wl.words);
  return out;
}

std::vector<std::pair<std::string, SharedFont>> page_fonts(PdfDocument& doc, size_t page_index) {
  std::vector<std::pair<std::string, SharedFont>> out;
  if (page_index >= doc.pages.size()) return out;
  Obj res = page_resources(doc.qpdf(), doc.pages[page_index]);
  auto table = setup_page_fonts(res, doc.caches.font_cache, document_font_store(doc));
  for (auto& [name, f] : table) out.emplace_back(name, f);
  // Sorting by resource name makes the result independent of the table's own order.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace vellith::pdf
