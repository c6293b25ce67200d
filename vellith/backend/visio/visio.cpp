// The Visio package: limits, masters and their texts, the foreground pages and their shapes.
#include "vellith/backend/visio/visio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "base/unicode_space.h"
#include "vellith/backend/ooxml/package.h"
#include "vellith/backend/size_guards.h"

namespace vellith {

namespace visio {

namespace {

using detail::XmlDocument;
using detail::XmlNodeKind;
using detail::xml::first_child;
using detail::xml::is_element;

// Nodes lie in document order, so node + 1 is the first child and a child's subtree_end is its
// next sibling. The other loops over direct children step the same way.
bool has_child_element(const XmlDocument& d, uint32_t node) {
  for (uint32_t c = node + 1; c < d.nodes[node].subtree_end; c = d.nodes[c].subtree_end)
    if (d.nodes[c].kind == XmlNodeKind::element) return true;
  return false;
}

const detail::XmlAttrValue* attr(const XmlDocument& d, uint32_t node, std::string_view local) {
  const auto* a = d.nodes[node].attr(local);
  return a ? &a->value : nullptr;
}

// Steps by one instead of by subtree, so text inside nested elements is gathered too, in document
// order.
std::string descendant_text(const XmlDocument& d, uint32_t e) {
  std::string out;
  for (uint32_t c = e + 1; c < d.nodes[e].subtree_end; ++c)
    if (d.nodes[c].kind == XmlNodeKind::text) out += d.nodes[c].text;
  return out;
}

// strtod would also read hexadecimal, hence the check for x. The whole string must be used up:
// "1e3" gives 1000, "2 in" gives nothing. "inf" and "nan" do pass, so callers can't assume finite
// values.
std::optional<double> parse_number(std::string_view v) {
  std::string s(v);
  if (s.empty() || s.find_first_of("xX") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  double x = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return x;
}

// Looks at direct children only. The first Cell with the name decides: if its V is missing or not
// a number, no later Cell is tried.
std::optional<double> shape_cell_value(const XmlDocument& d, uint32_t shape, std::string_view name) {
  for (uint32_t c = shape + 1; c < d.nodes[shape].subtree_end; c = d.nodes[c].subtree_end) {
    if (!is_element(d, c, "Cell")) continue;
    const detail::XmlAttrValue* n = attr(d, c, "N");
    if (!n || *n != name) continue;
    const detail::XmlAttrValue* v = attr(d, c, "V");
    return v ? parse_number(*v) : std::nullopt;
  }
  return std::nullopt;
}

// The relationship a Page or Master element names through its first Rel child.
std::optional<std::string> rel_target(const XmlDocument& d, uint32_t e,
                                      const std::map<std::string, std::string>& rels) {
  if (!has_child_element(d, e) || rels.empty()) return std::nullopt;
  auto rel = first_child(d, e, "Rel");
  if (!rel) return std::nullopt;
  // Compares the local name, so the namespace prefix in front of id doesn't matter.
  for (const auto& a : d.nodes[*rel].attrs)
    if (a.local == "id") {
      auto it = rels.find(a.value);
      if (it == rels.end()) return std::nullopt;
      return it->second;
    }
  return std::nullopt;
}

// Reads the shapes of one page. The count and the capped flag run across all calls, groups
// included, so each page needs a fresh reader. Both references must outlive it.
struct ShapeReader {
  const XmlDocument& d;
  const std::map<std::string, std::string>& masters;
  size_t read = 0;
  bool capped = false;

  // dx and dy are the parent's lower left corner on the page, 0 and 0 at top level. A group with
  // pin (4, 5), local pin (1, 1) and height 2 gets left 3, bottom 4, top 6; a child with pin (1,
  // 1) and local pin (0.5, 0.5) then gets left 3.5, bottom 4.5.
  std::optional<VisioShape> shape(uint32_t e, double dx, double dy, bool top_level) {
    // Tested before the count, so a deleted shape uses up none of the limit; its children go with
    // it.
    if (const detail::XmlAttrValue* del = attr(d, e, "Del"); del && *del == "1") return std::nullopt;
    if (read >= kMaxShapesPerPage) {
      capped = true;
      return std::nullopt;
    }
    // Counted before the children are read, so a group comes ahead of its members when the limit
    // is near.
    ++read;
    auto cell = [&](std::string_view n) { return shape_cell_value(d, e, n); };
    VisioShape s;
    const double pin_x = cell("PinX").value_or(0), pin_y = cell("PinY").value_or(0);
    const double loc_x = cell("LocPinX").value_or(0), loc_y = cell("LocPinY").value_or(0);
    s.width = cell("Width").value_or(0);
    s.height = cell("Height").value_or(0);
    auto bx = cell("BeginX"), by = cell("BeginY"), ex = cell("EndX"), ey = cell("EndY");
    // One x coordinate is enough to make a connector, while begin and end below are set only when
    // both of their coordinates are present.
    s.one_d = bx.has_value() || ex.has_value();
    // The presence of a Text element decides, not its content: an empty one still keeps the
    // master's text from being used. Shapes inside groups don't take the master's text.
    if (auto t = first_child(d, e, "Text")) {
      s.text = normalize_shape_text(descendant_text(d, *t));
    } else if (top_level) {
      if (const detail::XmlAttrValue* m = attr(d, e, "Master"))
        if (auto it = masters.find(*m); it != masters.end()) s.text = it->second;
    }
    s.left = dx + pin_x - loc_x;
    const double bottom = dy + pin_y - loc_y;
    s.top = bottom + s.height;
    if (bx && by) s.begin = std::pair{*bx + dx, *by + dy};
    if (ex && ey) s.end = std::pair{*ex + dx, *ey + dy};
    // Children are placed relative to this shape's corner, so left and bottom have to be computed
    // by now.
    if (auto group = first_child(d, e, "Shapes")) {
      for (uint32_t c = *group + 1; c < d.nodes[*group].subtree_end; c = d.nodes[c].subtree_end)
        if (is_element(d, c, "Shape"))
          if (auto child = shape(c, s.left, bottom, false)) s.children.push_back(std::move(*child));
      if (s.children.size() >= 2) sort_reading_order(s.children);
    }
    if (const detail::XmlAttrValue* id = attr(d, e, "ID")) s.id = *id;
    return s;
  }
};

// Maps a master's ID to the text of the first Shape in its part. A master that can't be resolved,
// read or parsed is skipped, and a missing masters.xml gives an empty map, so shapes merely lose
// their inherited text.
std::map<std::string, std::string> read_masters(const OoxmlPackage& pkg) {
  std::map<std::string, std::string> out;
  auto text = read_xml_part(pkg, "visio/masters/masters.xml");
  if (!text) return out;
  auto d = detail::parse_xml_document(*text);
  if (!d) return out;
  std::map<std::string, std::string> rels;
  // Targets are relative to the folder of masters.xml and are resolved here, so rel_target can
  // return names ready for read_xml_part.
  for (const auto& r : read_part_relationships(pkg, "visio/masters/masters.xml"))
    rels[r.id] = resolve_relationship_target("visio/masters", r.target);
  for (uint32_t i = 1; i < d->nodes.size(); ++i) {
    if (!is_element(*d, i, "Master")) continue;
    const detail::XmlAttrValue* id = attr(*d, i, "ID");
    if (!id) continue;
    auto part = rel_target(*d, i, rels);
    if (!part) continue;
    auto mtext = read_xml_part(pkg, *part);
    if (!mtext) continue;
    auto md = detail::parse_xml_document(*mtext);
    if (!md) continue;
    std::optional<uint32_t> shape;
    for (uint32_t k = 1; k < md->nodes.size(); ++k)
      if (is_element(*md, k, "Shape")) {
        shape = k;
        break;
      }
    if (!shape || !has_child_element(*md, *shape)) continue;
    auto t = first_child(*md, *shape, "Text");
    if (!t) continue;
    std::string s = normalize_shape_text(descendant_text(*md, *t));
    // Empty texts aren't stored; a failed lookup in ShapeReader leaves the text empty just the
    // same.
    if (!s.empty()) out[*id] = std::move(s);
  }
  return out;
}

}  // namespace

// First turns U+2028, CR and CRLF into a plain newline, then trims each line and drops the blank
// ones. " A\r\n\r\nB " becomes "A\nB".
std::string normalize_shape_text(std::string_view text) {
  std::string t;
  t.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "\xE2\x80\xA8") == 0) {
      t += '\n';
      // Two bytes here and one from the loop skip the three bytes of the separator.
      i += 2;
    } else if (text[i] == '\r') {
      t += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      t += text[i];
    }
  }
  std::string out;
  size_t pos = 0;
  // The last line has no newline: nl is then t.size() and pos ends one past it, which stops the
  // loop.
  while (pos <= t.size()) {
    size_t nl = t.find('\n', pos);
    if (nl == std::string::npos) nl = t.size();
    std::string_view line = base::trim_unicode_space(std::string_view(t).substr(pos, nl - pos));
    if (!line.empty()) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    pos = nl + 1;
  }
  return out;
}

// Joins the words with single spaces, line breaks included: "a \n b" becomes "a b". Used for table
// cells, while paragraphs keep the line breaks that normalize_shape_text leaves.
std::string collapse_shape_whitespace(std::string_view text) {
  std::string out;
  std::string_view rest = base::trim_unicode_space(text);
  while (!rest.empty()) {
    // The word runs up to the next white-space character.
    size_t k = 0;
    // White space starts wherever trimming the tail makes it shorter. rest never begins with white
    // space here, so k ends at 1 or more and the outer loop advances.
    while (k < rest.size()) {
      std::string_view tail = rest.substr(k);
      if (base::trim_unicode_space_start(tail).size() != tail.size()) break;
      ++k;
    }
    if (!out.empty()) out += ' ';
    out += rest.substr(0, k);
    rest = base::trim_unicode_space_start(rest.substr(k));
  }
  return out;
}

}  // namespace visio

namespace {

ConvertError visio_error(std::string_view text) { return ConvertError::message(fmt::format("visio: {}", text)); }

}  // namespace

// A bad package, exceeded limits or an unusable pages.xml fail the conversion. A single page that
// can't be resolved, read or parsed is skipped, and the rest go on.
ReaderOutcome visio_convert(const ConvertSource& source) {
  auto pkg = open_zip_package(source.data());
  if (!pkg) return std::unexpected(visio_error("bad zip"));
  // The same package limits as the other Office readers: a drawing is no reason to inflate more.
  if (auto ok = check_ooxml_member_limits(*pkg, ooxml_limits_from_env()); !ok)
    return std::unexpected(ConvertError::with_context("visio", InnerError{limit_exceeded_text(ok.error())}));
  auto pages_text = read_xml_part(*pkg, "visio/pages/pages.xml");
  if (!pages_text) return std::unexpected(visio_error("no pages.xml"));
  std::map<std::string, std::string> page_rels;
  for (const auto& r : read_part_relationships(*pkg, "visio/pages/pages.xml"))
    page_rels[r.id] = resolve_relationship_target("visio/pages", r.target);
  // Read once and shared by the readers of all pages.
  const auto masters = visio::read_masters(*pkg);

  VellithDocument doc = new_document(source.name);
  // The checked parser is used because its error text goes into the message; for page parts a
  // failure only means skipping.
  auto pages = detail::parse_xml_document_checked(*pages_text, false);
  if (!pages) return std::unexpected(visio_error(fmt::format("pages.xml: {}", pages.error())));
  const detail::XmlDocument& d = *pages;
  size_t produced = 0;
  for (uint32_t i = 1; i < d.nodes.size(); ++i) {
    if (!visio::is_element(d, i, "Page")) continue;
    if (const detail::XmlAttrValue* bg = visio::attr(d, i, "Background"); bg && *bg == "1") continue;
    // Name is preferred, then NameU; the literal stays when both are absent.
    std::string name = "Page";
    if (const detail::XmlAttrValue* n = visio::attr(d, i, "Name"))
      name = *n;
    else if (const detail::XmlAttrValue* nu = visio::attr(d, i, "NameU"))
      name = *nu;
    auto part = visio::rel_target(d, i, page_rels);
    if (!part) continue;
    auto text = read_xml_part(*pkg, *part);
    if (!text) continue;
    auto page = detail::parse_xml_document(*text);
    if (!page) continue;
    // A new reader for each page restarts the shape count.
    visio::ShapeReader reader{*page, masters};
    std::vector<visio::VisioShape> shapes;
    if (auto list = visio::first_child(*page, 0, "Shapes"))
      for (uint32_t c = *list + 1; c < page->nodes[*list].subtree_end; c = page->nodes[c].subtree_end)
        if (visio::is_element(*page, c, "Shape"))
          if (auto s = reader.shape(c, 0, 0, true)) shapes.push_back(std::move(*s));
    // Reaching the limit is no error: the shapes read so far are still laid out, and the notice
    // goes to stderr.
    if (reader.capped)
      std::fputs(
          fmt::format("vellith: visio page {}: shapes beyond the first {} dropped\n", name, visio::kMaxShapesPerPage)
              .c_str(),
          stderr);
    if (visio::layout_page(name, std::move(shapes), *page, doc.nodes)) ++produced;
  }
  // Pages without texts or glued connectors don't count, so a drawing made up of such pages is an
  // error and not an empty document.
  if (produced == 0) return std::unexpected(visio_error("no convertible page content"));
  return doc;
}

ReaderOutcome route_visio(ReaderContext& c) { return visio_convert(c.source); }

}  // namespace vellith
