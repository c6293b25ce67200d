// The HWPX form: a ZIP package whose Contents folder holds the style header, the manifest and
// one XML part per section. Tracked changes are shown accepted or rejected.
#include <algorithm>
#include <map>

#include "base/utf8.h"
#include "fmt/format.h"
#include "vellith/backend/hwp/hwp.h"
#include "vellith/backend/images.h"
#include "vellith/backend/legacy/support.h"
#include "vellith/backend/offcrypto/decrypt.h"
#include "vellith/backend/size_guards.h"
#include "vellith/detail/xml_tree.h"
#include "vellith/error.h"
#include "vellith/zip_archive.h"

namespace vellith::hwp {

namespace {

using detail::XmlDocument;
using detail::XmlNode;
using detail::XmlNodeKind;
constexpr int kMaxDepth = 64;

std::string attr_text(const XmlNode& n, std::string_view name) {
  const auto* a = n.attr(name);
  return a ? a->value : std::string();
}

std::uint64_t unsigned_attr(const XmlNode& n, std::string_view name) {
  std::string_view s;
  if (const auto* a = n.attr(name)) s = a->value;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

bool flag_child(const XmlDocument& d, std::uint32_t e, std::string_view child, std::string_view attr) {
  auto c = detail::xml::first_child(d, e, child);
  if (!c) return false;
  const auto* a = d.nodes[*c].attr(attr);
  return a && a->value != "NONE";
}

// The text of an element's first child when that child is text.
std::string first_text(const XmlDocument& d, std::uint32_t e) {
  auto kids = d.children(e);
  if (!kids.empty() && d.nodes[kids[0]].kind == XmlNodeKind::text) return d.nodes[kids[0]].text;
  return {};
}
std::optional<std::string> child_text(const XmlDocument& d, std::uint32_t e, std::string_view child) {
  auto c = detail::xml::first_child(d, e, child);
  if (!c) return std::nullopt;
  std::string s;
  for (std::uint32_t k = *c + 1; k < d.nodes[*c].subtree_end; ++k)
    if (d.nodes[k].kind == XmlNodeKind::text) s += d.nodes[k].text;
  return s;
}

struct Reader {
  std::vector<DocNode> furniture;
  std::vector<Item> queue;
  std::map<std::string, StyledStyle> char_props;
  std::map<std::string, ParaKind> para_props;
  std::map<std::string, std::string> manifest;
  const ZipArchive* zip = nullptr;
  PictureCache pictures;
  int depth = 0;
  bool in_deletion = false, in_insertion = false;
  std::uint8_t mode = 0;
  const XmlDocument* d = nullptr;

  bool hidden() const { return (mode == 1 && in_insertion) || (mode == 0 && in_deletion); }
  void read_paragraphs(std::uint32_t container, std::vector<Item>& items);
  void read_run_child(std::uint32_t e, const StyledStyle& style, const ParaKind& kind, StyledText& b,
                      std::vector<Item>& items);
  void read_drawing_object(std::uint32_t e, std::vector<Item>& items);
  std::vector<Item> sub_list(std::uint32_t e) {
    std::vector<Item> list;
    if (auto s = detail::xml::first_child(*d, e, "subList")) read_paragraphs(*s, list);
    return list;
  }
};

void fill_header(Reader& rd, const XmlDocument& h) {
  for (std::uint32_t i = 0; i < h.nodes.size(); ++i) {
    const XmlNode& n = h.nodes[i];
    if (n.kind != XmlNodeKind::element || !n.attr("id")) continue;
    const std::string id = attr_text(n, "id");
    if (n.local == "charPr") {
      StyledStyle s;
      s.bold = detail::xml::first_child(h, i, "bold").has_value();
      s.italic = detail::xml::first_child(h, i, "italic").has_value();
      s.underline = flag_child(h, i, "underline", "type");
      s.strike = flag_child(h, i, "strikeout", "shape");
      s.script = detail::xml::first_child(h, i, "supscript") ? 2 : detail::xml::first_child(h, i, "subscript") ? 1 : 0;
      rd.char_props[id] = s;
    } else if (n.local == "paraPr") {
      auto heading = detail::xml::first_descendant(h, i, "heading");
      if (!heading) continue;
      const XmlNode& hn = h.nodes[*heading];
      std::uint64_t v = unsigned_attr(hn, "level");
      if (v > UINT32_MAX) v = 0;
      v = std::min<std::uint64_t>(v, 9);
      const std::string type = attr_text(hn, "type");
      ParaKind k;
      if (type == "NUMBER")
        k = {1, static_cast<std::uint8_t>(v)};
      else if (type == "BULLET")
        k = {0, static_cast<std::uint8_t>(v)};
      else if (type == "OUTLINE")
        k = {3, static_cast<std::uint8_t>(std::min<std::uint64_t>(v, 5) + 1)};
      rd.para_props[id] = k;
    }
  }
}

std::optional<PictureImage> load_picture(Reader& rd, const std::string& path) {
  return use_picture(rd.pictures, path, [&]() -> std::optional<PictureImage> {
    auto bytes = rd.zip->read(path, max_part_bytes());
    if (!bytes) return std::nullopt;
    std::string lower = path;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return normalize_embedded_image(lower, Bytes(bytes->begin(), bytes->end()));
  });
}

void Reader::read_paragraphs(std::uint32_t container, std::vector<Item>& items) {
  for (std::uint32_t p : detail::xml::children_named(*d, container, "p")) {
    if (depth >= kMaxDepth) continue;
    ++depth;
    ParaKind kind;
    if (const auto* a = d->nodes[p].attr("paraPrIDRef"))
      if (auto it = para_props.find(a->value); it != para_props.end()) kind = it->second;
    std::vector<Item> saved = std::move(queue);
    queue.clear();
    StyledText b;
    for (std::uint32_t run : detail::xml::children_named(*d, p, "run")) {
      StyledStyle style;
      if (const auto* a = d->nodes[run].attr("charPrIDRef"))
        if (auto it = char_props.find(a->value); it != char_props.end()) style = it->second;
      for (std::uint32_t e : d->child_elements(run)) read_run_child(e, style, kind, b, items);
    }
    items.emplace_back(ParagraphItem{std::move(b), kind});
    for (Item& q : queue) items.push_back(std::move(q));
    queue = std::move(saved);
    --depth;
  }
}

void Reader::read_run_child(std::uint32_t e, const StyledStyle& style, const ParaKind& kind, StyledText& b,
                            std::vector<Item>& items) {
  const std::string& name = d->nodes[e].local;
  if (name == "t") {
    for (std::uint32_t k : d->children(e)) {
      const XmlNode& n = d->nodes[k];
      if (n.kind == XmlNodeKind::element) {
        if (n.local == "deleteBegin") {
          in_deletion = true;
          continue;
        }
        if (n.local == "deleteEnd") {
          in_deletion = false;
          continue;
        }
        if (n.local == "insertBegin") {
          in_insertion = true;
          continue;
        }
        if (n.local == "insertEnd") {
          in_insertion = false;
          continue;
        }
      }
      if (hidden()) continue;
      if (n.kind == XmlNodeKind::text) {
        push_styled_str(b, n.text, style);
      } else if (n.kind == XmlNodeKind::element) {
        if (n.local == "tab" || n.local == "nbSpace" || n.local == "fwSpace" || n.local == "lineBreak")
          b.pending_space = true;
        else if (n.local == "hyphen")
          push_styled_char(b, U'-', style);
        else
          push_styled_str(b, first_text(*d, k), style);
      } else if (n.kind == XmlNodeKind::comment) {
        push_styled_str(b, n.text, style);
      }
    }
  } else if (name == "tbl") {
    if (!b.runs.empty()) {
      items.emplace_back(ParagraphItem{std::move(b), kind});
      b = {};
    }
    if (depth >= kMaxDepth) return;
    ++depth;
    std::optional<std::string> caption;
    if (auto c = detail::xml::first_child(*d, e, "caption")) caption = items_plain_text(sub_list(*c));
    std::vector<Cell> cells;
    std::uint64_t r = 0;
    for (std::uint32_t tr : detail::xml::children_named(*d, e, "tr")) {
      std::uint64_t c = 0;
      for (std::uint32_t tc : detail::xml::children_named(*d, tr, "tc")) {
        Cell cell;
        if (auto addr = detail::xml::first_child(*d, tc, "cellAddr")) {
          cell.row = unsigned_attr(d->nodes[*addr], "rowAddr");
          cell.column = unsigned_attr(d->nodes[*addr], "colAddr");
        } else {
          cell.row = r;
          cell.column = c;
        }
        if (auto span = detail::xml::first_child(*d, tc, "cellSpan")) {
          cell.row_span = unsigned_attr(d->nodes[*span], "rowSpan");
          cell.column_span = unsigned_attr(d->nodes[*span], "colSpan");
        }
        cell.text = items_plain_text(sub_list(tc));
        cells.push_back(std::move(cell));
        ++c;
      }
      ++r;
    }
    if (auto t =
            build_hwp_table(unsigned_attr(d->nodes[e], "rowCnt"), unsigned_attr(d->nodes[e], "colCnt"), cells, caption))
      items.emplace_back(std::move(*t));
    --depth;
  } else if (name == "pic" || name == "arc" || name == "ole" || name == "rect" || name == "curve" ||
             name == "ellipse" || name == "polygon" || name == "container" || name == "connectLine") {
    std::vector<Item> list;
    read_drawing_object(e, list);
    for (Item& item : list) queue.push_back(std::move(item));
  } else if (name == "ctrl") {
    for (std::uint32_t k : d->child_elements(e)) {
      const std::string& c = d->nodes[k].local;
      const char* label = c == "footNote" || c == "endNote" ? "footnote"
                          : c == "header"                   ? "page_header"
                          : c == "footer"                   ? "page_footer"
                                                            : nullptr;
      if (label) push_furniture_text(label, sub_list(k), furniture);
    }
  } else if (name == "dutmal") {
    auto main = child_text(*d, e, "mainText");
    if (main && !main->empty()) push_dutmal_text(b, *main, child_text(*d, e, "subText"));
  } else if (name == "switch") {
    if (auto def = detail::xml::first_child(*d, e, "default"))
      for (std::uint32_t k : d->child_elements(*def)) read_run_child(k, style, kind, b, items);
  } else if (name == "compose") {
    push_styled_str(b, attr_text(d->nodes[e], "composeText"), style);
  } else if (name == "equation") {
    if (auto s = child_text(*d, e, "script")) push_styled_str(b, *s, {});
  }
}

void Reader::read_drawing_object(std::uint32_t e, std::vector<Item>& items) {
  if (depth >= kMaxDepth) return;
  ++depth;
  const std::string& name = d->nodes[e].local;
  if (name == "container") {
    for (std::uint32_t k : d->child_elements(e)) read_drawing_object(k, items);
  } else if (name == "textart") {
    std::string text = attr_text(d->nodes[e], "text");
    StyledText b;
    base::utf8::for_each_code_point(text, [&](char32_t c, std::size_t, std::size_t) {
      push_styled_char(b, c == 0x240D || c == 0x240A ? U' ' : c, {});
    });
    items.emplace_back(ParagraphItem{std::move(b), ParaKind{}});
  } else if (name == "pic") {
    node::Picture pic;
    if (auto img = detail::xml::first_descendant(*d, e, "img"))
      if (const auto* ref = d->nodes[*img].attr("binaryItemIDRef"))
        if (auto it = manifest.find(ref->value); it != manifest.end()) pic.image = load_picture(*this, it->second);
    items.emplace_back(DocNode(std::move(pic)));
  } else if (auto dt = detail::xml::first_child(*d, e, "drawText")) {
    if (auto s = detail::xml::first_child(*d, *dt, "subList")) read_paragraphs(*s, items);
  }
  --depth;
}

}  // namespace

ReaderOutcome hwpx_convert(std::uint8_t track_changes, const ConvertSource& source) {
  std::string_view bytes;
  if (source.bytes) bytes = {reinterpret_cast<const char*>(source.bytes->data()), source.bytes->size()};
  auto zip = ZipArchive::open(bytes);
  if (!zip) return std::unexpected(ConvertError::parse("hwpx: not a readable ZIP package"));
  for (const ZipEntry& e : zip->entries())
    if (e.flags & 1) return std::unexpected(offcrypto::encrypted_document_error("HWPX", offcrypto::EncryptionError{}));
  Reader rd;
  rd.zip = &*zip;
  rd.mode = track_changes == 1 ? 1 : 0;
  if (auto text = read_part_limited(*zip, "Contents/header.xml"))
    if (auto h = detail::parse_xml_document(*text)) fill_header(rd, *h);
  if (auto text = read_part_limited(*zip, "Contents/content.hpf"))
    if (auto m = detail::parse_xml_document(*text))
      for (const XmlNode& n : m->nodes)
        if (n.kind == XmlNodeKind::element && n.local == "item" && n.attr("id") && n.attr("href"))
          rd.manifest[n.attr("id")->value] = n.attr("href")->value;
  std::vector<std::pair<std::uint32_t, std::string>> sections;
  for (const ZipEntry& e : zip->entries())
    if (auto s = legacy::hwpx_section_number(e.name)) sections.push_back(std::move(*s));
  if (sections.empty()) return std::unexpected(ConvertError::parse("hwpx: no Contents/section*.xml part"));
  std::sort(sections.begin(), sections.end());
  rd.pictures = new_picture_cache();
  std::vector<Item> items;
  for (const auto& [number, name] : sections) {
    auto text = read_part_limited(*zip, name);
    if (!text) return std::unexpected(ConvertError::parse(fmt::format("hwpx: '{}' unreadable", name)));
    auto tree = detail::parse_xml_document_checked(*text, false);
    if (!tree) return std::unexpected(ConvertError::parse(fmt::format("hwpx: '{}': {}", name, tree.error())));
    rd.d = &*tree;
    rd.read_paragraphs(0, items);
    rd.d = nullptr;
  }
  VellithDocument doc = new_document(source.name);
  emit_paragraphs(std::move(items), doc);
  for (DocNode& n : rd.furniture) push_node(doc, std::move(n));
  return doc;
}

}  // namespace vellith::hwp
