/*
 * Turns a PDF page's text layer into cells, boxes, links and geometry. The probe and the worker
 * start from the same page reading and both group its raw glyphs into coarse lines; the probe then
 * filters conflicting line and word cells, while the worker keeps them and adds drawn boxes,
 * check-box marks and form fields. Links and page geometry are read from the page object instead.
 * Glyphs have y growing upward and cells have it growing downward, so boxes are flipped against
 * the page height on the way out.
 */
#include "vellith-pdf/pipeline/page_text.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/utf8.h"
#include "vellith-pdf/assembly/links.h"
#include "vellith-pdf/doc/widgets.h"
#include "vellith-pdf/objects/pdf_objects.h"
#include "vellith-pdf/order/checkboxes.h"

namespace vellith::pdf::pipeline {

namespace {
bool arabic(uint32_t c) { return c >= 0x0600 && c <= 0x06FF; }

size_t scalar_count(const std::string& s) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte "é" counts
  // once.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::vector<LineGlyph> line_glyphs(const std::vector<TextGlyph>& glyphs) {
  std::vector<LineGlyph> out;
  out.reserve(glyphs.size());
  for (const auto& g : glyphs) {
    const auto& b = g.bbox;
    if (!std::isfinite(b[0])) continue;
    out.push_back({g.ch, b[0], b[1], b[2], b[3]});
  }
  return out;
}
}  // namespace

// Makes one pass, collecting letters into `word`, words into `words` and a line's bounds into the
// min and max values, with `g` the tallest glyph of the line so far. Each glyph is judged against
// the previous non-space glyph alone, so the result depends on input order. With glyphs 10 high, a
// gap over 2.5 starts a word and a drop over 15 starts a line.
std::vector<TextCell> group_glyphs_into_lines(const std::vector<LineGlyph>& glyphs, float H) {
  std::vector<TextCell> out;
  std::string word;
  std::vector<std::string> words;
  constexpr float inf = std::numeric_limits<float>::infinity();
  float minx = inf, miny = inf, maxx = -inf, maxy = -inf, g = 0;
  const LineGlyph* prev = nullptr;
  bool after_space = false;
  auto end_word = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  auto flush = [&] {
    if (!words.empty()) {
      std::string text;
      for (size_t i = 0; i < words.size(); ++i) text += (i ? " " : "") + words[i];
      // The flip swaps the vertical bounds: on a page 800 high, y from 700 to 712 becomes top 88
      // and bottom 100.
      out.push_back({std::move(text), minx, H - maxy, maxx, H - miny});
    }
    words.clear();
    minx = miny = inf, maxx = maxy = -inf, g = 0;
  };
  for (const auto& gl : glyphs) {
    // A space changes neither `prev` nor the bounds, so it cannot widen a box; it just makes the
    // next glyph start a new word.
    if (gl.code_point == 32) {
      after_space = true;
      continue;
    }
    // The floor of 1 keeps the thresholds below above zero for flat glyphs.
    float h = std::max(std::fabs(gl.y1 - gl.y0), 1.0f);
    if (!prev) {
      base::utf8::append(word, gl.code_point);
    } else {
      bool in_order = prev->x1 <= gl.x0;
      // Arabic runs right to left, so the next glyph is expected to the left. The gap is then not
      // positive, and words are split by space glyphs alone.
      if (arabic(gl.code_point) || arabic(prev->code_point)) in_order = gl.x0 <= prev->x1;
      float dy = prev->y0 - gl.y0;
      bool new_line = false;
      // A glyph that jumps back left and drops by more than half its height starts a new line, as
      // at a normal line end. A step upward, such as to a superscript, makes `dy` negative and
      // stays on the line.
      if (in_order || dy <= 0.5f * h) {
        float L = std::max(g, h);
        if (dy > 1.5f * L)
          new_line = true;
        else if (after_space || gl.x0 - prev->x1 > 0.25f * L) {
          end_word();
          base::utf8::append(word, gl.code_point);
        } else {
          base::utf8::append(word, gl.code_point);
        }
      } else {
        new_line = true;
      }
      if (new_line) {
        // The pending word must enter `words` before the flush, and the flush must reset the
        // bounds before this glyph is added to them below.
        end_word();
        flush();
        base::utf8::append(word, gl.code_point);
      }
    }
    minx = std::min(minx, std::min(gl.x0, gl.x1));
    miny = std::min(miny, std::min(gl.y0, gl.y1));
    maxx = std::max(maxx, std::max(gl.x0, gl.x1));
    maxy = std::max(maxy, std::max(gl.y0, gl.y1));
    g = std::max(g, h);
    prev = &gl;
    after_space = false;
  }
  end_word();
  flush();
  return out;
}

// Two cells conflict when their texts differ, they share at least 60% of the lower height, their
// centres differ by at most half the smaller mean character width, and the wider covers 80% of the
// narrower. "Total" at x 10 to 60 and "Tota1" at 10 to 62 on the same line overlap by 50, over the
// 40 needed, so both are marked.
void drop_conflicting_cells(std::vector<TextCell>& cells) {
  const size_t n = cells.size();
  std::vector<bool> marked(n, false);
  std::vector<float> cw(n);
  for (size_t i = 0; i < n; ++i)
    cw[i] = std::fabs(cells[i].right - cells[i].left) / std::max<float>(1.0f, float(scalar_count(cells[i].text)));
  for (size_t i = 0; i < n; ++i) {
    const auto& a = cells[i];
    float ha = a.bottom - a.top, wa = a.right - a.left;
    for (size_t j = 0; j < n; ++j) {
      if (i == j) continue;
      const auto& b = cells[j];
      if (a.text == b.text) continue;
      float hb = b.bottom - b.top, wb = b.right - b.left;
      float vov = std::max(0.0f, std::min(a.bottom, b.bottom) - std::max(a.top, b.top));
      if (vov < 0.6f * std::min(ha, hb)) continue;
      float dc = std::fabs((a.top + a.bottom) - (b.top + b.bottom)) / 2;
      if (dc > 0.5f * std::min(cw[i], cw[j])) continue;
      // Each pair is met in both orders, so the test is made from the narrower cell and the wider
      // side can be skipped.
      if (wb < wa) continue;
      float hov = std::max(0.0f, std::min(a.right, b.right) - std::max(a.left, b.left));
      if (hov < 0.8f * wa) continue;
      // Marking first and removing later lets a marked cell still conflict with others, so three
      // different texts printed over each other all go.
      marked[i] = marked[j] = true;
    }
  }
  size_t k = 0;
  for (size_t i = 0; i < n; ++i)
    if (!marked[i]) cells[k++] = std::move(cells[i]);
  cells.resize(k);
}

void add_form_fields(render::PageTextLayer& layer, const std::vector<FormWidget>& widgets) {
  for (const FormWidget& w : widgets) {
    layer.form_field_boxes.push_back({w.left, w.top, w.right, w.bottom});
    if (w.kind == FormWidget::Kind::Checkbox || w.kind == FormWidget::Kind::Radio) {
      // A square the page content also draws around the field is one check box, not two.
      const bool drawn = std::any_of(layer.checkbox_marks.begin(), layer.checkbox_marks.end(), [&](const auto& m) {
        return std::fabs(m.left - w.left) <= 0.75f && std::fabs(m.top - w.top) <= 0.75f &&
               std::fabs(m.right - w.right) <= 0.75f && std::fabs(m.bottom - w.bottom) <= 0.75f;
      });
      if (!drawn) layer.checkbox_marks.push_back({w.left, w.top, w.right, w.bottom, uint8_t(w.selected ? 1 : 0)});
    } else if (!w.value.empty()) {
      // What a filled-in field shows is text of the page as a reader sees it.
      TextCell c{w.value, w.left, w.top, w.right, w.bottom};
      // The value goes into all three lists as one cell, even among the words when it holds
      // several.
      layer.words.push_back(c);
      layer.lines.push_back(c);
      layer.coarse_lines.push_back(std::move(c));
    }
  }
}

ProbePageText build_page_text(PdfDocument& doc, size_t page_index) {
  ProbePageText out;
  if (page_index >= doc.pages.size()) return out;
  auto t = read_page_text(doc, page_index);
  out.text_cells = std::move(t.lines);
  out.word_cells = std::move(t.words);
  drop_conflicting_cells(out.text_cells);
  drop_conflicting_cells(out.word_cells);
  // Built from the raw glyphs, so the conflict filter above does not reach the coarse lines.
  out.coarse_lines = group_glyphs_into_lines(line_glyphs(t.raw.glyphs), t.height);
  return out;
}

render::PageTextLayer build_page_text_for_worker(PdfDocument& doc, size_t page_index) {
  render::PageTextLayer out;
  if (page_index >= doc.pages.size()) return out;
  auto t = read_page_text(doc, page_index);
  out.lines = std::move(t.lines);
  out.words = std::move(t.words);
  out.coarse_lines = group_glyphs_into_lines(line_glyphs(t.raw.glyphs), t.height);
  auto boxes = [](const std::vector<Rect4>& r) {
    std::vector<render::Box> b;
    b.reserve(r.size());
    for (const auto& x : r) b.push_back({x[0], x[1], x[2], x[3]});
    return b;
  };
  out.image_boxes = boxes(t.raw.image_rects);
  out.path_boxes = boxes(t.raw.rule_rects);
  out.merged_path_boxes = boxes(t.raw.area_rects);
  out.checkbox_marks = order::detect_checkboxes(t.raw.shapes, t.height);
  // This has to follow the detection above: it looks for squares already found there, and the
  // assignment would overwrite marks added earlier.
  add_form_fields(out, page_form_widgets(doc.qpdf(), doc.pages[page_index]));
  return out;
}

std::vector<render::PageLink> page_links(const render::RenderDocument& doc, size_t page_index) {
  if (page_index >= doc.pages.size() || !doc.pdf.qpdf) return {};
  return page_links(*doc.pdf.qpdf, doc.pages[page_index]);
}

render::PageGeometry text_page_geometry(PdfDocument& doc, size_t page_index) {
  render::PageGeometry g;
  if (page_index >= doc.pages.size()) return g;
  PageRect b = page_box(doc.qpdf(), doc.pages[page_index]);
  int r = page_rotation(doc.qpdf(), doc.pages[page_index]);
  // The remainder of a negative number is negative in C++, hence the second step: -90 becomes 270
  // and 450 becomes 90. Angles that are not quarter turns count as 0.
  r = ((r % 360) + 360) % 360;
  g.rotation = static_cast<uint16_t>(r == 90 || r == 180 || r == 270 ? r : 0);
  float w = b.x1 - b.x0, h = b.y1 - b.y0;
  if (g.rotation == 90 || g.rotation == 270) std::swap(w, h);
  g.width = w, g.height = h;
  return g;
}

std::vector<render::PageLink> page_links(QPDF& q, ObjId page_id) {
  std::vector<render::PageLink> out;
  Obj page = fetch(q, page_id);
  PageRect box = page_box(q, page_id);
  Obj annots = resolve(dict_get(page, "Annots"));
  if (!is_array(annots)) return out;
  for (Obj a : array_items(annots)) {
    a = resolve(a);
    if (!is_dict(a)) continue;
    if (name_of(resolve(dict_get(a, "Subtype"))) != "Link") continue;
    Obj action = resolve(dict_get(a, "A"));
    if (!is_dict(action) || name_of(resolve(dict_get(action, "S"))) != "URI") continue;
    auto uri = string_of(resolve(dict_get(action, "URI")));
    if (!uri) continue;
    // Bytes as UTF-8 (invalid sequences kept as they are). Only a target fit to be followed enters
    // the page record, so neither road carries another scheme on.
    auto target = assembly::safe_link_target(*uri);
    if (!target) continue;
    Obj rect = resolve(dict_get(a, "Rect"));
    if (!is_array(rect)) continue;
    std::vector<float> v;
    for (Obj e : array_items(rect)) {
      auto n = object_number(resolve(e));
      if (n) v.push_back(static_cast<float>(*n));
    }
    // Entries that are not numbers were left out above, so a damaged rectangle fails the count and
    // its link is dropped.
    if (v.size() != 4 || !std::all_of(v.begin(), v.end(), [](float f) { return std::isfinite(f); })) continue;
    render::PageLink l;
    l.uri = std::move(*target);
    // The corners may come in either order, so they are sorted first. In a box of 612 by 792 at
    // the origin, [72 700 200 712] becomes left 72, top 80, right 200, bottom 92. Page rotation is
    // not applied.
    l.rect = {std::min(v[0], v[2]) - box.x0, box.y1 - std::max(v[1], v[3]), std::max(v[0], v[2]) - box.x0,
              box.y1 - std::min(v[1], v[3])};
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace vellith::pdf::pipeline
