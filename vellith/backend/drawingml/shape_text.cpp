// A shape's text box as SVG text: paragraphs with their first run's look, greedy wrapping by
// estimated widths (there is no font to measure), and vertical anchoring inside the insets.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/html_export.h"
#include "vellith/backend/drawingml/drawingml.h"

namespace vellith::drawingml {

namespace {

using detail::XmlDocument;
using detail::XmlNodeKind;
using detail::xml::first_child;

const detail::XmlAttrValue* attr_of(const XmlDocument& d, uint32_t e, std::string_view name) {
  return drawing_attr(d, e, name);
}

// Climbs the parent links and tests `stop` itself before ending there, so a match on `stop`
// counts. A negative parent index marks the top of the tree.
bool has_ancestor(const XmlDocument& d, uint32_t node, uint32_t stop, std::string_view name) {
  for (int64_t p = d.nodes[node].parent; p >= 0; p = d.nodes[static_cast<size_t>(p)].parent) {
    if (d.nodes[static_cast<size_t>(p)].kind == XmlNodeKind::element && d.nodes[static_cast<size_t>(p)].local == name)
      return true;
    if (static_cast<uint32_t>(p) == stop) break;
  }
  return false;
}

bool parent_is(const XmlDocument& d, uint32_t node, std::string_view name) {
  const int64_t p = d.nodes[node].parent;
  return p >= 0 && d.nodes[static_cast<size_t>(p)].local == name;
}

// Steps through every node of the subtree, so text nodes at any depth are joined in document
// order.
std::string text_content(const XmlDocument& d, uint32_t e) {
  std::string out;
  for (uint32_t c = e + 1; c < d.nodes[e].subtree_end; ++c)
    if (d.nodes[c].kind == XmlNodeKind::text) out += d.nodes[c].text;
  return out;
}

double em_fraction(char32_t c) {
  if (c == ' ') return 0.28;
  static constexpr std::string_view narrow = "!'(),.:;I[]fijlrt|";
  // The ASCII test guards the cast: without it U+0121 would be cut down to 0x21 and measured as an
  // exclamation mark.
  if (c < 0x80 && narrow.find(static_cast<char>(c)) != std::string_view::npos) return 0.3;
  if (c == 'M' || c == 'W' || c == 'm' || c == 'w') return 0.85;
  if (c >= 'A' && c <= 'Z') return 0.66;
  if (c >= '0' && c <= '9') return 0.55;
  if (c < 0x2E80) return 0.52;
  return 1.0;
}

// Splits on Unicode white space.
std::vector<std::string_view> words_of(std::string_view s) {
  // The views point into `s`, so the caller's string has to outlive them.
  std::vector<std::string_view> out;
  size_t i = 0, start = 0;
  bool in_word = false;
  while (i < s.size()) {
    const auto dc = base::utf8::decode(s, i);
    // At least one byte is consumed per turn, so the loop ends even when decoding reports length
    // 0. Invalid bytes are not space and stay part of the word around them.
    const size_t len = std::max<size_t>(dc.length, 1);
    const bool space = dc.valid && base::is_unicode_space(dc.code_point);
    if (space && in_word) {
      out.push_back(s.substr(start, i - start));
      in_word = false;
    } else if (!space && !in_word) {
      start = i;
      in_word = true;
    }
    i += len;
  }
  if (in_word) out.push_back(s.substr(start));
  return out;
}

}  // namespace

// Runs of white space shrink to one space and lines without words disappear: `"  a   b "` and `"
// "` give the single line `"a b"`. An empty result tells the paragraph readers to skip the
// paragraph.
std::vector<std::string> normalise_text_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    std::string joined;
    for (auto word : words_of(line)) {
      if (!joined.empty()) joined += ' ';
      joined += word;
    }
    if (!joined.empty()) out.push_back(std::move(joined));
  }
  return out;
}

// The width is a plain sum over characters with no kerning, and the wrapping in `write_shape_text`
// depends on that to add up word widths. `Wi` at 20 pixels is (0.85 + 0.3) * 20 = 23, or 24.38 in
// bold.
double estimate_text_width(std::string_view text, double font_px, bool bold) {
  double em = 0;
  base::utf8::for_each_code_point(text, [&](char32_t c, size_t, size_t) { em += em_fraction(c); });
  return em * font_px * (bold ? 1.06 : 1.0);
}

// In Word's form a flag is a child element whose mere presence turns it on; `false`, `off` or `0`
// in `val` leaves it off. Slides use attributes instead, which `text_body_paragraphs` reads
// itself.
bool run_flag_is_on(const XmlDocument& d, uint32_t rpr, std::string_view letter) {
  for (uint32_t c = rpr + 1; c < d.nodes[rpr].subtree_end; c = d.nodes[c].subtree_end) {
    const auto& n = d.nodes[c];
    if (n.kind != XmlNodeKind::element || n.local != letter) continue;
    const auto* v = attr_of(d, c, "val");
    if (!v || (*v != "false" && *v != "off" && *v != "0")) return true;
  }
  return false;
}

namespace {

// The paragraph properties a slide shape's own list style (`lstStyle`) gives paragraphs of the
// level (`lvl`, 0 to 8) of `p_pr`; PowerPoint reads alignment and run defaults from there first.
std::optional<uint32_t> list_style_level(const XmlDocument& d, uint32_t body, std::optional<uint32_t> p_pr) {
  auto lst = first_child(d, body, "lstStyle");
  if (!lst) return std::nullopt;
  // Levels count from 0 but the element names from 1, so `lvl` 1 looks up `lvl2pPr`. A missing or
  // unreadable level, or one above 8, is treated as level 0.
  uint32_t level = 0;
  if (p_pr)
    if (const auto* l = attr_of(d, *p_pr, "lvl"))
      if (auto v = read_drawing_u32(*l); v && *v <= 8) level = *v;
  return first_child(d, *lst, "lvl" + std::to_string(level + 1) + "pPr");
}

// A slide shape's text body: `p` children with runs and fields of `t`, `br` line breaks; the
// look of the first run (`sz` in hundredths of a point, `b`, `i`, a solid fill), `algn` of the
// paragraph properties; what the paragraph leaves out comes from its level in the list style.
std::vector<ShapeParagraph> text_body_paragraphs(const XmlDocument& d, uint32_t body, const DrawingTheme& theme) {
  std::vector<ShapeParagraph> out;
  for (uint32_t p = body + 1; p < d.nodes[body].subtree_end; p = d.nodes[p].subtree_end) {
    if (d.nodes[p].kind != XmlNodeKind::element || d.nodes[p].local != "p") continue;
    // Starts with one empty line so that `lines.back()` exists before the first run; a break opens
    // the next.
    std::vector<std::string> lines(1);
    std::optional<uint32_t> source;
    for (uint32_t c = p + 1; c < d.nodes[p].subtree_end; c = d.nodes[c].subtree_end) {
      const auto& n = d.nodes[c];
      if (n.kind != XmlNodeKind::element) continue;
      if (n.local == "r" || n.local == "fld") {
        if (auto t = first_child(d, c, "t")) lines.back() += text_content(d, *t);
        // The first properties found win. If the first run has none, a later run that does
        // supplies the look of the whole paragraph.
        if (!source) source = first_child(d, c, "rPr");
      } else if (n.local == "br") {
        lines.emplace_back();
      }
    }
    ShapeParagraph para;
    para.lines = normalise_text_lines(lines);
    // This must precede the bullet: `lines.front()` needs a line, and an empty paragraph should
    // not leave a lone bullet.
    if (para.lines.empty()) continue;
    const auto p_pr = first_child(d, p, "pPr");
    if (p_pr && first_child(d, *p_pr, "buChar")) para.lines.front() = "\u2022 " + para.lines.front();
    if (!source) source = first_child(d, p, "endParaRPr");
    const auto level = list_style_level(d, body, p_pr);
    const auto level_run = level ? first_child(d, *level, "defRPr") : std::nullopt;
    // The run's own value, else its level's default.
    auto run_attr = [&](std::string_view name) -> const detail::XmlAttrValue* {
      // A value on the run hides the level's default even when it switches something off: `b="0"`
      // on the run keeps a bold level from applying.
      if (source)
        if (const auto* v = attr_of(d, *source, name)) return v;
      return level_run ? attr_of(d, *level_run, name) : nullptr;
    };
    para.size = theme.default_font_size;
    // Hundredths of a point: 1800 is 18 points. Zero, negative or unreadable sizes leave the
    // theme's default in place.
    if (const auto* sz = run_attr("sz"))
      if (auto v = read_drawing_number(*sz); v && *v > 0) para.size = *v / 100;
    for (std::string_view flag : {"b", "i"})
      if (const auto* v = run_attr(flag); v && (*v == "1" || *v == "true"))
        (flag == "b" ? para.bold : para.italic) = true;
    std::optional<uint32_t> fill = source ? first_child(d, *source, "solidFill") : std::nullopt;
    if (!fill && level_run) fill = first_child(d, *level_run, "solidFill");
    if (fill) para.colour = resolve_drawing_colour(theme.scheme_colours, d, *fill, std::nullopt);
    const detail::XmlAttrValue* algn = p_pr ? attr_of(d, *p_pr, "algn") : nullptr;
    if (!algn && level) algn = attr_of(d, *level, "algn");
    // `ctr` and `r` become the words that `write_shape_text` compares with; other values, such as
    // justified text, are set to the left.
    if (algn) para.alignment = *algn == "ctr" ? "center" : *algn == "r" ? "right" : "left";
    out.push_back(std::move(para));
  }
  return out;
}

}  // namespace

// A `txbx` child marks Word's form and is read here; otherwise a slide's `txBody` is handed to
// `text_body_paragraphs`. A shape with neither has no paragraphs.
std::vector<ShapeParagraph> gather_shape_paragraphs(const XmlDocument& d, uint32_t shape, const DrawingTheme& theme) {
  std::vector<ShapeParagraph> out;
  auto txbx = first_child(d, shape, "txbx");
  if (!txbx) {
    if (auto body = first_child(d, shape, "txBody")) return text_body_paragraphs(d, *body, theme);
    return out;
  }
  // Unlike the child walks above, this steps into every descendant, so paragraphs nested deeper,
  // such as those in table cells, are found too.
  for (uint32_t p = *txbx + 1; p < d.nodes[*txbx].subtree_end; ++p) {
    const auto& pn = d.nodes[p];
    if (pn.kind != XmlNodeKind::element || pn.local != "p" || !has_ancestor(d, p, *txbx, "txbxContent")) continue;
    std::vector<std::string> lines(1);
    std::optional<uint32_t> source;
    for (uint32_t c = p + 1; c < pn.subtree_end; ++c) {
      const auto& n = d.nodes[c];
      // Taking children of `r` at any depth finds runs wrapped in other elements, such as
      // hyperlinks. It also keeps out the `tab` elements that define tab stops in the paragraph
      // properties, since their parent is not a run.
      if (n.kind != XmlNodeKind::element || !parent_is(d, c, "r")) continue;
      if (n.local == "t") {
        lines.back() += text_content(d, c);
        if (!source) source = first_child(d, static_cast<uint32_t>(n.parent), "rPr");
      } else if (n.local == "br" || n.local == "cr") {
        lines.emplace_back();
      } else if (n.local == "tab") {
        // A tab is reduced to a space, which `normalise_text_lines` then merges with its
        // neighbours.
        lines.back() += ' ';
      }
    }
    ShapeParagraph para;
    para.lines = normalise_text_lines(lines);
    if (para.lines.empty()) continue;
    const auto p_pr = first_child(d, p, "pPr");
    if (p_pr && first_child(d, *p_pr, "numPr")) para.lines.front() = "\u2022 " + para.lines.front();
    // Falls back on the paragraph mark's own run properties when no text run supplied any.
    if (!source && p_pr) source = first_child(d, *p_pr, "rPr");
    para.size = theme.default_font_size;
    if (source) {
      if (auto sz = first_child(d, *source, "sz"))
        if (const auto* v = attr_of(d, *sz, "val")) {
          // Word's size is in half points: `22` gives 11. `strtod` would also accept hexadecimal,
          // infinity, NaN and leading white space, so their characters are refused first. In that
          // case, and for an empty value, `end` stays null and the comparison below fails, keeping
          // the default size.
          const std::string& s = *v;
          char* end = nullptr;
          const double x =
              s.empty() || s.find_first_of("xXnNiI \t\r\n") != std::string::npos ? NAN : std::strtod(s.c_str(), &end);
          if (end == s.c_str() + s.size() && std::isfinite(x)) para.size = x * 0.5;
        }
      // The length test lets `auto` pass by, so such text takes the shape's default colour.
      // Letters are raised to upper case: `ff8000` becomes `FF8000`.
      if (auto col = first_child(d, *source, "color"))
        if (const auto* v = attr_of(d, *col, "val"); v && v->size() == 6) {
          std::string c = *v;
          for (auto& ch : c)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
          para.colour = c;
        }
      para.bold = run_flag_is_on(d, *source, "b");
      para.italic = run_flag_is_on(d, *source, "i");
    }
    if (p_pr)
      if (auto jc = first_child(d, *p_pr, "jc"))
        if (const auto* v = attr_of(d, *jc, "val")) para.alignment = *v;
    out.push_back(std::move(para));
  }
  return out;
}

// One string for each paragraph, its lines joined by single spaces. Any bullet added earlier is
// part of the text.
std::vector<std::string> paragraph_texts(const std::vector<ShapeParagraph>& paragraphs) {
  std::vector<std::string> out;
  out.reserve(paragraphs.size());
  for (const auto& p : paragraphs) {
    std::string s;
    for (const auto& line : p.lines) {
      if (!s.empty()) s += ' ';
      s += line;
    }
    out.push_back(std::move(s));
  }
  return out;
}

void write_shape_text(DrawingCanvas& canvas, const std::vector<ShapeParagraph>& paragraphs, const XmlDocument& d,
                      uint32_t shape, const ShapeBox& box, bool flip_h, bool flip_v,
                      const std::optional<StyleReference>& font_ref) {
  if (paragraphs.empty()) return;
  auto f = [](double v) { return format_svg_number(v); };
  const std::string default_colour = font_ref && font_ref->colour ? *font_ref->colour : "000000";

  // The usual insets in pixels, for shapes without `bodyPr`: 91440 / 9525 = 9.6 at the sides and
  // 45720 / 9525 = 4.8 above and below. The EMU fallbacks below must stay equal to these.
  double ins_l = 9.6, ins_t = 4.8, ins_r = 9.6, ins_b = 4.8;
  std::string anchor = "t";
  bool wrap = true;
  auto body_pr = first_child(d, shape, "bodyPr");
  if (!body_pr)
    if (auto body = first_child(d, shape, "txBody")) body_pr = first_child(d, *body, "bodyPr");
  if (body_pr) {
    auto inset = [&](std::string_view name, double fallback_emu) {
      const auto* v = attr_of(d, *body_pr, name);
      auto x = v ? read_drawing_number(*v) : std::nullopt;
      return (x ? *x : fallback_emu) / 9525;
    };
    ins_l = inset("lIns", 91440);
    ins_t = inset("tIns", 45720);
    ins_r = inset("rIns", 91440);
    ins_b = inset("bIns", 45720);
    if (const auto* a = attr_of(d, *body_pr, "anchor")) anchor = *a;
    if (const auto* wr = attr_of(d, *body_pr, "wrap")) wrap = *wr != "none";
  }

  // `para` points into the caller's vector, which must stay unchanged until the last line is
  // written.
  struct LayoutLine {
    std::string text;
    double font_px;
    const ShapeParagraph* para;
  };
  std::vector<LayoutLine> layout;
  // Zero stands for no wrapping, either because the shape asks for none or because the insets use
  // up the whole width. A box 192 wide with default insets leaves 172.8.
  const double wrap_width = wrap ? std::max(box.w - ins_l - ins_r, 0.0) : 0;
  for (const auto& para : paragraphs) {
    // Points to pixels at 96 per inch: 18 points are 24 pixels.
    const double px = para.size * 96 / 72;
    for (const auto& line : para.lines) {
      if (wrap_width == 0 || estimate_text_width(line, px, para.bold) <= wrap_width) {
        layout.push_back({line, px, &para});
        continue;
      }
      // The estimate is a sum over characters, so a candidate's width is the current width plus
      // a space and the word: a long line wraps in one pass, not by measuring every prefix again.
      auto words = words_of(line);
      // The first word is taken without a test, so a word wider than the box gets a line to itself
      // and is not split.
      std::string current(words.empty() ? std::string_view() : words.front());
      double current_width = estimate_text_width(current, px, para.bold);
      const double space_width = estimate_text_width(" ", px, para.bold);
      for (size_t k = 1; k < words.size(); ++k) {
        const double word_width = estimate_text_width(words[k], px, para.bold);
        // At 24 pixels a space is 6.72 wide. With a limit of 100 and 60 already used, a word of 30
        // fits at 96.72, while one of 40 would reach 106.72 and starts the next line.
        if (current_width + space_width + word_width <= wrap_width) {
          current += ' ';
          current += words[k];
          current_width += space_width + word_width;
        } else {
          layout.push_back({std::move(current), px, &para});
          current = std::string(words[k]);
          current_width = word_width;
        }
      }
      layout.push_back({std::move(current), px, &para});
    }
  }

  double total = 0;
  for (const auto& l : layout) total += 1.2 * l.font_px;
  // The offsets are held at zero or more, so text taller than the box starts at the top inset and
  // runs out below. In a box 96 high, 86.4 is available; one 24 pixel line takes 28.8, giving an
  // offset of 28.8 when centred and 57.6 at the bottom.
  const double available = std::max(box.h - ins_t - ins_b, 0.0);
  double offset = 0;
  if (anchor == "ctr")
    offset = std::max((available - total) / 2, 0.0);
  else if (anchor == "b")
    offset = std::max(available - total, 0.0);
  double cursor = box.top + ins_t + offset;
  const double cx = box.left + box.w / 2, cy = box.top + box.h / 2;

  std::string& out = canvas.body;
  // The shape's group has already mirrored everything about this centre. The same scale about the
  // same point cancels it, so the letters read normally while the rotation still applies.
  const bool flipped = flip_h || flip_v;
  if (flipped)
    out += fmt::format("    <g transform=\"translate({} {}) scale({} {}) translate({} {})\">\n", f(cx), f(cy),
                       flip_h ? -1 : 1, flip_v ? -1 : 1, f(-cx), f(-cy));
  for (const auto& l : layout) {
    const double y = cursor + 0.6 * l.font_px + 0.35 * l.font_px;
    cursor += 1.2 * l.font_px;
    const std::string& al = l.para->alignment;
    double x;
    const char* text_anchor;
    // Word's alignment arrives here unchanged, hence both `right` and `end`; anything unlisted
    // starts at the left inset. Centring uses the middle of the box and leaves unequal insets out
    // of account.
    if (al == "center") {
      text_anchor = "middle";
      x = cx;
    } else if (al == "right" || al == "end") {
      text_anchor = "end";
      x = box.left + box.w - ins_r;
    } else {
      text_anchor = "start";
      x = box.left + ins_l;
    }
    out += fmt::format(
        "    <text x=\"{}\" y=\"{}\" font-family=\"Calibri, Arial, Helvetica, sans-serif\" font-size=\"{}\" "
        "text-anchor=\"{}\" fill=\"#{}\"",
        f(x), f(y), f(l.font_px), text_anchor, escape_html(l.para->colour ? *l.para->colour : default_colour, true));
    if (l.para->bold) out += " font-weight=\"bold\"";
    if (l.para->italic) out += " font-style=\"italic\"";
    out += '>';
    // Document text may contain markup characters, which would break the SVG if written raw.
    out += escape_html(l.text, true);
    out += "</text>\n";
  }
  if (flipped) out += "    </g>\n";
}

}  // namespace vellith::drawingml
