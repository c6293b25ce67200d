// The words of an SVG drawing: titles and descriptions, then the text of its visible text
// elements, placed by their positions and transforms and gathered into lines.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/size_guards.h"
#include "vellith/backend/svg/svg.h"
#include "vellith/detail/xml_tree.h"

namespace vellith {

namespace {
using detail::XmlDocument;
using detail::XmlNode;
using detail::XmlNodeKind;

// Affine map in the order of SVG's matrix(a b c d e f): x' = a*x + c*y + e and y' = b*x + d*y + f.
// The defaults are the identity.
struct SvgMatrix {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  // this × q: q applies first.
  SvgMatrix operator*(const SvgMatrix& q) const {
    return {a * q.a + c * q.b, b * q.a + d * q.b,     a * q.c + c * q.d,
            b * q.c + d * q.d, a * q.e + c * q.f + e, b * q.e + d * q.f + f};
  }
};

std::string_view trim(std::string_view s) { return base::trim_unicode_space(s); }

std::optional<float> parse_float(std::string_view s) {
  // from_chars accepts no leading plus sign, so it is dropped first.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  float v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Beyond float's range: the sign of infinity, or zero for underflow, as a float parse gives.
    double dv = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), dv);
    if (r.ptr != s.data() + s.size()) return std::nullopt;
    return float(dv);
  }
  // The whole text must be a number: "12abc" gives none, not 12.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "12px" becomes "12". Suffixes such as "%" and "em" stay on, so length_value answers none for
// them.
std::string_view strip_units(std::string_view s) {
  s = trim(s);
  while (s.ends_with("px")) s.remove_suffix(2);
  while (s.ends_with("pt")) s.remove_suffix(2);
  return trim(s);
}

std::optional<float> length_value(std::string_view v) { return parse_float(strip_units(v)); }

std::optional<float> length_attribute(const XmlNode& e, std::string_view name) {
  const auto* a = e.attr(name);
  if (!a) return std::nullopt;
  return length_value(a->value);
}

// The declarations of a style attribute, each split at its first ":".
template <class F>
void for_each_declaration(const XmlNode& e, F&& f) {
  const auto* style = e.attr("style");
  if (!style) return;
  std::string_view s = style->value;
  while (true) {
    std::size_t semi = s.find(';');
    std::string_view decl = s.substr(0, semi);
    std::size_t colon = decl.find(':');
    // Splitting at the first colon keeps later colons inside the value. A declaration without a
    // colon is passed over, and a callback that returns true ends the walk.
    if (colon != std::string_view::npos && f(trim(decl.substr(0, colon)), trim(decl.substr(colon + 1)))) return;
    if (semi == std::string_view::npos) return;
    s.remove_prefix(semi + 1);
  }
}

// Both callers skip the element together with its whole subtree when this is true.
bool is_hidden_element(const XmlNode& e) {
  if (const auto* a = e.attr("display"); a && a->value == "none") return true;
  if (const auto* a = e.attr("visibility"); a && a->value == "hidden") return true;
  bool hidden = false;
  for_each_declaration(e, [&](std::string_view name, std::string_view value) {
    hidden = (name == "display" && value == "none") || (name == "visibility" && value == "hidden");
    return hidden;
  });
  return hidden;
}

// The attribute is tried first, then the style declarations up to the first one that parses. None
// means that neither gives a plain length, and callers then keep the inherited size through
// value_or.
std::optional<float> element_font_size(const XmlNode& e) {
  if (const auto* a = e.attr("font-size"))
    if (auto v = length_value(a->value)) return v;
  std::optional<float> size;
  for_each_declaration(e, [&](std::string_view name, std::string_view value) {
    if (name != "font-size") return false;
    size = length_value(value);
    return size.has_value();
  });
  return size;
}

// Splits at commas and white space. Empty pieces between separators and pieces that are not
// numbers add nothing, so parse_transform must check the count before it indexes the list.
std::vector<float> parse_number_list(std::string_view s) {
  std::vector<float> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    while (j < s.size() && s[j] != ',' && !base::is_unicode_space(static_cast<unsigned char>(s[j]))) ++j;
    if (j > i)
      if (auto v = parse_float(s.substr(i, j - i))) out.push_back(*v);
    i = j + 1;
  }
  return out;
}

// Reads functions from left to right. An unknown name or a wrong number of arguments skips that
// function alone, while a missing parenthesis ends the reading and keeps the matrix built so far.
SvgMatrix parse_transform(std::string_view s) {
  constexpr float kRadians = 0.017453292f;
  SvgMatrix m;
  std::size_t pos = 0;
  while (true) {
    std::size_t open = s.find('(', pos);
    if (open == std::string_view::npos) break;
    std::string_view name = trim(s.substr(pos, open - pos));
    while (name.starts_with(',')) name.remove_prefix(1);
    name = trim(name);
    std::size_t close = s.find(')', open + 1);
    if (close == std::string_view::npos) break;
    std::vector<float> v = parse_number_list(s.substr(open + 1, close - open - 1));
    pos = close + 1;
    std::optional<SvgMatrix> item;
    auto rotation = [&](float deg) {
      float r = deg * kRadians, cs = std::cos(r), sn = std::sin(r);
      return SvgMatrix{cs, sn, -sn, cs, 0, 0};
    };
    if (name == "matrix" && v.size() == 6)
      item = SvgMatrix{v[0], v[1], v[2], v[3], v[4], v[5]};
    else if (name == "translate" && (v.size() == 1 || v.size() == 2))
      item = SvgMatrix{1, 0, 0, 1, v[0], v.size() == 2 ? v[1] : 0};
    else if (name == "scale" && (v.size() == 1 || v.size() == 2))
      item = SvgMatrix{v[0], 0, 0, v.size() == 2 ? v[1] : v[0], 0, 0};
    else if (name == "rotate" && v.size() == 1)
      item = rotation(v[0]);
    else if (name == "rotate" && v.size() == 3)
      item = SvgMatrix{1, 0, 0, 1, v[1], v[2]} * rotation(v[0]) * SvgMatrix{1, 0, 0, 1, -v[1], -v[2]};
    // Multiplying on the right makes the last function act on a point first: "translate(10,0)
    // scale(2)" takes x = 3 to 2 * 3 + 10 = 16.
    if (item) m = m * *item;
  }
  return m;
}

// Trims both ends and folds inner white space to one space: "  a \n b " gives "a b". Bytes that do
// not decode are copied unchanged.
std::string squeeze_whitespace(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  bool pending = false;
  while (i < s.size()) {
    auto d = base::utf8::decode(s, i);
    if (base::is_unicode_space(d.code_point) && d.valid) {
      // A space is owed only once something has been written, and it is paid by the next visible
      // character, so neither end gets one.
      pending = !out.empty();
    } else {
      if (pending) out += ' ';
      pending = false;
      out.append(s.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

// Subtrees that collect_text_runs does not enter. Titles and descriptions are among them because
// svg_convert reads those itself.
bool skipped_name(std::string_view n) {
  static constexpr std::string_view kNames[] = {"defs",   "mask",   "desc",   "style",   "title",    "symbol",
                                                "marker", "filter", "script", "pattern", "clipPath", "metadata"};
  return std::find(std::begin(kNames), std::end(kNames), n) != std::end(kNames);
}

// State of one text element while its subtree is walked: (cx, cy) is the cursor, (sx, sy) and size
// belong to the start of the buffered run, and out is borrowed from the caller. The cursor moves
// only after a flush, so the buffer never holds text from two positions.
struct TextRunState {
  SvgMatrix matrix;
  float cx = 0, cy = 0, sx = 0, sy = 0, size = 16;
  std::string buffer;
  std::vector<SvgTextRun>* out;
};

void flush_text_run(TextRunState& st) {
  std::string text = squeeze_whitespace(st.buffer);
  st.buffer.clear();
  // A buffer of white space alone yields no run, but it has been cleared, so the next text records
  // a fresh start.
  if (text.empty()) return;
  const SvgMatrix& m = st.matrix;
  // The start point is mapped by the matrix from the text element's own space into the root's.
  st.out->push_back({std::move(text), m.a * st.sx + m.c * st.sy + m.e, m.b * st.sx + m.d * st.sy + m.f, st.size});
}

// A shift attribute: "em" counts in font sizes, anything else reads as a length.
std::optional<float> shift_value(std::string_view v, float font_size) {
  v = trim(v);
  if (v.ends_with("em")) {
    auto n = parse_float(v.substr(0, v.size() - 2));
    if (!n) return std::nullopt;
    return *n * font_size;
  }
  return length_value(v);
}

// Joins text across nested elements until one of them moves the cursor. With "Hello " at (10, 20),
// a plain tspan "big" and a tspan "next" at x 10, y 40, the runs are "Hello big" at (10, 20) and
// "next" at (10, 40).
void collect_text_element(const XmlDocument& doc, TextRunState& st, std::uint32_t element, float font_size) {
  for (std::uint32_t c : doc.children(element)) {
    const XmlNode& n = doc.nodes[c];
    if (n.kind == XmlNodeKind::text) {
      // Position and size are taken when the buffer is empty, so a run keeps the font size of its
      // first piece.
      if (st.buffer.empty()) {
        st.sx = st.cx;
        st.sy = st.cy;
        st.size = font_size;
      }
      st.buffer += n.text;
      continue;
    }
    if (n.kind != XmlNodeKind::element || is_hidden_element(n)) continue;
    float fs = element_font_size(n).value_or(font_size);
    if (n.attr("x") || n.attr("y")) {
      // The pending run must go out before the cursor changes.
      flush_text_run(st);
      if (auto x = length_attribute(n, "x")) st.cx = *x;
      if (auto y = length_attribute(n, "y")) st.cy = *y;
    }
    for (auto [name, cursor] : {std::pair{"dx", &st.cx}, std::pair{"dy", &st.cy}}) {
      const auto* a = n.attr(name);
      if (!a) continue;
      auto v = shift_value(a->value, fs);
      // A shift of zero does not split the run, so the words around it stay together.
      if (v && *v != 0) {
        flush_text_run(st);
        *cursor += *v;
      }
    }
    collect_text_element(doc, st, c, fs);
  }
}

// Walks the drawing outside text elements, handing matrix and font size down by value so that
// siblings do not affect each other. At a text element collect_text_element takes over the
// subtree.
void collect_text_runs(const XmlDocument& doc, std::uint32_t element, const SvgMatrix& matrix, float font_size,
                       std::vector<SvgTextRun>& out) {
  for (std::uint32_t c : doc.child_elements(element)) {
    const XmlNode& n = doc.nodes[c];
    if (skipped_name(n.local) || is_hidden_element(n)) continue;
    SvgMatrix m = matrix;
    // The parent's matrix stands on the left, so the element's own transform applies to its points
    // first.
    if (const auto* t = n.attr("transform")) m = matrix * parse_transform(t->value);
    float fs = element_font_size(n).value_or(font_size);
    if (n.local == "text") {
      TextRunState st{m, 0, 0, 0, 0, fs, {}, &out};
      st.cx = length_attribute(n, "x").value_or(0);
      st.cy = length_attribute(n, "y").value_or(0);
      st.sx = st.cx;
      st.sy = st.cy;
      collect_text_element(doc, st, c, fs);
      // The last run has no cursor move after it to send it out.
      flush_text_run(st);
    } else {
      collect_text_runs(doc, c, m, fs, out);
    }
  }
}

// The IEEE-754 total order of 32-bit floats as a signed key.
std::int32_t total_key(float f) {
  auto i = std::bit_cast<std::int32_t>(f);
  // For a negative float the shifts give 0x7FFFFFFF, and flipping those bits reverses the order of
  // magnitudes; a positive one is unchanged. So -0 becomes -1 and sorts just before +0, which is
  // 0.
  return i ^ std::int32_t(std::uint32_t(i >> 31) >> 1);
}

std::expected<XmlDocument, ConvertError> parse_svg(std::string_view text) {
  // This check reads the raw text, so input it refuses never reaches the parser.
  if (auto g = xml_depth_guard(text, "svg"); !g) return std::unexpected(std::move(g.error()));
  // A declaration that names the SVG DTD is passed over (never loaded); an internal subset,
  // which could declare entities, is refused.
  auto doc = detail::parse_xml_document_checked(text, true);
  if (!doc) return std::unexpected(ConvertError::parse("svg: " + doc.error()));
  // Node 0 is the root element; both readers below start their walk from it.
  if (doc->nodes[0].local != "svg")
    return std::unexpected(ConvertError::parse("svg: root element is <" + doc->nodes[0].local + ">, not <svg>"));
  return std::move(*doc);
}
}  // namespace

std::expected<std::vector<SvgTextRun>, ConvertError> svg_text_runs(std::string_view svg_text) {
  auto doc = parse_svg(svg_text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  std::vector<SvgTextRun> runs;
  collect_text_runs(*doc, 0, SvgMatrix{}, 16, runs);
  return runs;
}

// Titles and descriptions come first, wherever they stand in the tree, then the text lines from
// top to bottom. A drawing with a title but no text still converts, since the error at the end
// needs an empty document.
ReaderOutcome svg_convert(const ConvertSource& source) {
  auto decoded = decode_source_for_reader(source);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  auto doc = parse_svg(decoded->text());
  if (!doc) return std::unexpected(std::move(doc.error()));
  VellithDocument out = new_document(source.name);
  for (std::uint32_t i = 0; i < doc->nodes.size(); ++i) {
    const XmlNode& n = doc->nodes[i];
    if (n.kind != XmlNodeKind::element || (n.local != "title" && n.local != "desc")) continue;
    std::string text;
    // Nodes are stored in document order, so the next node inside the subtree is the first child;
    // only a text node there is read.
    if (i + 1 < n.subtree_end && doc->nodes[i + 1].kind == XmlNodeKind::text)
      text = squeeze_whitespace(doc->nodes[i + 1].text);
    if (text.empty()) continue;
    if (n.local == "title")
      push_node(out, node::Heading{std::move(text), 1});
    else
      push_node(out, node::Paragraph{std::move(text)});
  }
  std::vector<SvgTextRun> runs;
  collect_text_runs(*doc, 0, SvgMatrix{}, 16, runs);
  // Positions can be NaN or infinite, since from_chars accepts "nan" and "inf". Plain < on NaN
  // would break the ordering that stable_sort requires, hence total_key.
  std::stable_sort(runs.begin(), runs.end(), [](const SvgTextRun& p, const SvgTextRun& q) {
    if (total_key(p.y) != total_key(q.y)) return total_key(p.y) < total_key(q.y);
    return total_key(p.x) < total_key(q.x);
  });
  for (std::size_t i = 0; i < runs.size();) {
    float max_size = runs[i].font_size, last_y = runs[i].y;
    std::size_t j = i + 1;
    for (; j < runs.size(); ++j) {
      float size = std::fmax(max_size, runs[j].font_size);
      // Each run is compared with the one before it, not with the start of the line: at size 16
      // the limit is 9.6, so baselines 100, 109 and 118 chain into one line and 128 starts
      // another. The negated test also breaks the line when the distance is NaN.
      if (!(0.6f * size >= runs[j].y - last_y)) break;
      max_size = size;
      last_y = runs[j].y;
    }
    // Within a line the baselines may differ a little, and the first sort put those before x: runs
    // at (50, 100) and (10, 103) need this pass to read from left to right.
    std::stable_sort(runs.begin() + std::ptrdiff_t(i), runs.begin() + std::ptrdiff_t(j),
                     [](const SvgTextRun& p, const SvgTextRun& q) { return total_key(p.x) < total_key(q.x); });
    std::string line;
    for (std::size_t k = i; k < j; ++k) line += (k > i ? " " : "") + runs[k].text;
    push_node(out, node::Paragraph{std::move(line)});
    i = j;
  }
  if (out.nodes.empty())
    return std::unexpected(ConvertError::parse(
        "SVG contains no text elements; graphical content needs the ML image pipeline (a build with the `pdf` "
        "feature, converting without --no-ocr or --text-layer-only)"));
  return out;
}

}  // namespace vellith
