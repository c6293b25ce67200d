// The AbiWord reader: the text (gunzipped under the part cap when compressed), the XML tree, the
// embedded images, then one walk over the body sections.
#include "vellith/backend/abiword/abiword.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <utility>

#include "base/base64.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/document.h"
#include "vellith-core/hyperlink.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/images.h"
#include "vellith/backend/size_guards.h"
#include "vellith/backend/styled_text.h"
#include "vellith/error.h"
#include "vellith/source.h"

namespace vellith::abiword {

namespace {

using detail::XmlDocument;
using detail::XmlNode;
using detail::XmlNodeKind;

// One decoded image. The map key is the name that an image element's dataid refers to.
struct DataItem {
  std::string mime;
  Bytes bytes;
};
using DataItems = std::map<std::string, DataItem>;

// Tracks lists across paragraphs. current holds the listid of the last list item until other text
// or a table clears it, while counters are kept for the whole walk. After items 1 and 2 and a
// plain paragraph, the next numbered item of that listid starts a new list but gets number 3.
struct ListState {
  std::optional<std::string> current;
  std::map<std::string, std::uint64_t> counters;
};

bool named(const XmlNode& n, std::string_view local) { return n.kind == XmlNodeKind::element && n.local == local; }

std::string attr_or_empty(const XmlNode& n, std::string_view local) {
  const detail::XmlAttr* a = n.attr(local);
  return a ? a->value : std::string();
}

// An attribute by its local name, whatever its prefix.
const detail::XmlAttr* any_attr(const XmlNode& n, std::string_view local) {
  for (const auto& a : n.attrs)
    if (a.local == local) return &a;
  return nullptr;
}

// Takes plain decimal digits with at most one leading plus: "+12" gives 12, while an empty string,
// "-1", "1.5" and a value beyond 64 bits give nullopt.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string drop_leading_tabs(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == '\t') ++i;
  return std::string(s.substr(i));
}

// Nodes lie in document order and subtree_end is one past the last descendant, so a flat scan
// collects text at any depth without recursion.
std::string descendant_text(const XmlDocument& d, std::uint32_t node) {
  std::string out;
  for (std::uint32_t i = node + 1; i < d.nodes[node].subtree_end; ++i)
    if (d.nodes[i].kind == XmlNodeKind::text) out += d.nodes[i].text;
  return out;
}

// Scans the whole tree before the walk starts, so an image can refer to data that comes later in
// the document. If two items share a name, the later one wins.
DataItems data_items(const XmlDocument& d) {
  DataItems items;
  for (std::uint32_t i = 0; i < d.nodes.size(); ++i) {
    const XmlNode& n = d.nodes[i];
    if (!named(n, "d")) continue;
    const detail::XmlAttr* name = n.attr("name");
    const detail::XmlAttr* mime = n.attr("mime-type");
    const detail::XmlAttr* b64 = n.attr("base64");
    if (!name || !mime || !mime->value.starts_with("image/") || !b64 || b64->value != "yes") continue;
    std::string text;
    std::vector<std::uint32_t> kids = d.children(i);
    if (!kids.empty() && d.nodes[kids[0]].kind == XmlNodeKind::text) text = d.nodes[kids[0]].text;
    // White space inside the base64 text, such as its line breaks, is taken out so the decoder
    // gets one unbroken string.
    std::string compact;
    for (char c : text)
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') compact += c;
    auto bytes = base::base64_decode_lenient(compact);
    if (!bytes) continue;
    items[name->value] = DataItem{mime->value, Bytes(bytes->begin(), bytes->end())};
  }
  return items;
}

// The spans carry the runs' raw text, while render_runs gives the escaped text with markers. Blank
// runs get no span, as they get no markers there.
std::vector<StyledSpan> inline_spans(const std::vector<Run>& runs) {
  std::vector<StyledSpan> out;
  for (const Run& r : runs) {
    if (!base::has_non_space(r.text)) continue;
    StyledSpan s;
    s.text = r.text;
    s.bold = r.bold;
    s.italic = r.italic;
    s.underline = r.underline;
    s.strikethrough = r.strike;
    s.script = r.script;
    out.push_back(std::move(s));
  }
  return out;
}

// One walker serves all body sections, so list numbering carries over from one section to the
// next. It holds references, so the tree, the items and the document must outlive it.
struct Walker {
  const XmlDocument& d;
  const DataItems& items;
  VellithDocument& doc;
  ListState lists;

  // Elements other than tables and paragraphs are treated as wrappers and searched in turn. Tables
  // and paragraphs handle their own content, so nothing inside them is visited again here.
  void block(std::uint32_t node) {
    for (std::uint32_t k : d.children(node)) {
      const XmlNode& n = d.nodes[k];
      if (n.kind != XmlNodeKind::element) continue;
      if (n.local == "table") {
        lists.current.reset();
        table(k);
      } else if (n.local == "p") {
        paragraph(k);
      } else {
        block(k);
      }
    }
  }

  // Places cells by their attach numbers, whose ends are exclusive: left 0, right 2, top 0, bottom
  // 1 fills columns 0 and 1 of row 0, both with the cell's text.
  void table(std::uint32_t t) {
    struct Cell {
      std::string text;
      std::uint64_t left, right, top, bottom;
    };
    std::vector<Cell> cells;
    for (std::uint32_t k : d.children(t)) {
      const XmlNode& n = d.nodes[k];
      if (!named(n, "cell")) continue;
      std::string props = attr_or_empty(n, "props");
      auto l = prop_number(props, "left-attach"), r = prop_number(props, "right-attach");
      auto top = prop_number(props, "top-attach"), b = prop_number(props, "bot-attach");
      // The grid's size and every placement rest on these four numbers, so one cell lacking any of
      // them drops the whole table.
      if (!l || !r || !top || !b) return;
      std::string text;
      for (const std::string& p : all_paragraph_texts(d, k)) {
        if (!text.empty()) text += ' ';
        text += p;
      }
      cells.push_back({std::move(text), *l, *r, *top, *b});
    }
    if (cells.empty()) return;
    // The largest bottom and right give the size: cells spanning columns 0 to 1 and 1 to 3 make
    // three columns.
    std::uint64_t rows = 0, columns = 0;
    for (const Cell& c : cells) {
      rows = std::max(rows, c.bottom);
      columns = std::max(columns, c.right);
    }
    if (rows == 0 || columns == 0) return;
    // The grid is as large as the cells say, within the table-cell budget.
    TableCellBudget budget = table_cell_budget();
    // The charge comes before the grid is allocated, because the size is whatever the attach
    // numbers claim. Over budget, the table is left out with a message and the conversion goes on.
    if (auto charged = charge_table_cells(budget, "abw", rows, columns); !charged) {
      std::fputs(("vellith: " + limit_exceeded_text(charged.error()) + "\n").c_str(), stderr);
      return;
    }
    std::vector<std::vector<std::string>> grid(rows, std::vector<std::string>(columns));
    // Positions that no cell covers stay empty, and where cells overlap the later one overwrites
    // the earlier.
    for (const Cell& c : cells)
      for (std::uint64_t y = c.top; y < std::min(c.bottom, rows); ++y)
        for (std::uint64_t x = c.left; x < std::min(c.right, columns); ++x) grid[y][x] = c.text;
    node::Table node;
    node.table.rows = std::move(grid);
    push_node(doc, DocNode(std::move(node)));
  }

  // Pushes the paragraph's pictures first, then its text as a list item, heading or plain text. A
  // picture in mid-sentence therefore comes out before the whole paragraph.
  void paragraph(std::uint32_t p) {
    const XmlNode& pn = d.nodes[p];
    bool has_label = false;
    // Finds images and the list label at any depth, since either may sit inside a link or another
    // wrapper.
    for (std::uint32_t i = p + 1; i < pn.subtree_end; ++i) {
      const XmlNode& n = d.nodes[i];
      if (n.kind != XmlNodeKind::element) continue;
      if (n.local == "image") {
        node::Picture picture;
        const detail::XmlAttr* id = n.attr("dataid");
        auto item = id ? items.find(id->value) : items.end();
        if (item != items.end()) {
          PictureImage image;
          image.mimetype = item->second.mime;
          image.data = item->second.bytes;
          std::string_view view(reinterpret_cast<const char*>(image.data.data()), image.data.size());
          auto size = sniff_image_size(image.mimetype, view).value_or(std::pair<std::uint32_t, std::uint32_t>{0, 0});
          image.width = size.first;
          image.height = size.second;
          image.dpi = 72;
          picture.image = std::move(image);
        }
        // Pushed even when the dataid matches no item, so the picture keeps its place without
        // image data.
        push_node(doc, DocNode(std::move(picture)));
      }
      const detail::XmlAttr* type = n.attr("type");
      if (type && type->value == "list_label") has_label = true;
    }
    std::vector<Run> runs;
    bool mode = false;
    collect_runs(d, p, mode, std::nullopt, runs);
    std::string text = render_runs(runs);
    // Returns before the list state is touched, so an empty or picture-only paragraph between two
    // items does not split their list.
    if (text.empty()) return;
    std::string style = attr_or_empty(pn, "style");
    const detail::XmlAttr* listid = pn.attr("listid");
    // A listid alone is not enough: without a label the paragraph goes on as ordinary text and
    // ends the current list.
    if (listid && has_label) {
      node::ListItem li;
      li.text = std::move(text);
      auto level = parse_unsigned(attr_or_empty(pn, "level"));
      li.level = level && *level <= 255 ? static_cast<std::uint8_t>(*level) : 0;
      li.enumerated = style.find("Number") != std::string::npos;
      // A counter starts at 0 when its listid is first seen, so the first item gets 1. Only
      // enumerated items advance it.
      if (li.enumerated) li.number = ++lists.counters[listid->value];
      // Must be compared before current is overwritten below, or no item would ever start a new
      // list.
      li.starts_new_list = !lists.current || *lists.current != listid->value;
      lists.current = listid->value;
      push_node(doc, DocNode(std::move(li)));
      return;
    }
    lists.current.reset();
    std::string lower = style;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "title") {
      push_node(doc, DocNode(node::Heading{std::move(text), 1}));
      return;
    }
    // The title holds level 1, so headings move down by one and stop at 6: "Heading 1" gives 2,
    // "Heading 7" gives 6. A suffix that is not a number up to 255 falls through to plain text.
    if (lower.starts_with("heading ")) {
      auto n = parse_unsigned(std::string_view(lower).substr(8));
      if (n && *n <= 255) {
        push_node(doc, DocNode(node::Heading{std::move(text),
                                             static_cast<std::uint8_t>(std::min<std::uint64_t>(*n + 1, 6))}));
        return;
      }
    }
    push_node(doc, styled_text_fragment(std::move(text), inline_spans(runs), false));
  }
};

// The gzip form's text, under the part cap.
std::expected<std::string, ConvertError> gunzip_text(std::string_view bytes) {
  auto failed = [](std::string why) { return std::unexpected(ConvertError::io("abw: gzip: " + why)); };
  const std::uint64_t cap = max_part_bytes();
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer rather than its own
  // wrapper.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return failed("the decompressor could not start");
  std::string out;
  std::array<unsigned char, 32768> buffer;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size(), UINT32_MAX));
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = buffer.data();
    z.avail_out = buffer.size();
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      std::string why = z.msg ? z.msg : "corrupt data";
      inflateEnd(&z);
      return failed(why);
    }
    std::size_t got = buffer.size() - z.avail_out;
    // Checked before the append, so the text never grows past the cap and at most one buffer is
    // inflated beyond it.
    if (out.size() + got > cap) {
      inflateEnd(&z);
      return failed(limit_exceeded_text(
          LimitExceeded{"the decompressed document is too large", "VELLITH_MAX_PART_BYTES", cap, out.size() + got}));
    }
    out.append(reinterpret_cast<const char*>(buffer.data()), got);
    // The input is used up, nothing was written and the stream has not ended, so another call
    // could make no progress.
    if (rc == Z_OK && got == 0 && z.avail_in == 0) {
      inflateEnd(&z);
      return failed("unexpected end of the compressed data");
    }
  }
  inflateEnd(&z);
  // This path does not go through decode_source_for_reader, so the encoding has to be checked
  // here.
  if (!base::utf8::is_valid(out)) return failed("the document is not UTF-8");
  return out;
}

}  // namespace

// Reads one number from a "key:value; key:value" list: in "left-attach:0; right-attach:2",
// right-attach gives 2. An entry whose value is not a plain number is passed over, and a later
// entry with the same key can still match.
std::optional<std::uint64_t> prop_number(std::string_view props, std::string_view key) {
  std::size_t start = 0;
  while (start <= props.size()) {
    std::size_t end = props.find(';', start);
    if (end == std::string_view::npos) end = props.size();
    std::string_view item = props.substr(start, end - start);
    std::size_t colon = item.find(':');
    if (colon != std::string_view::npos && base::trim_unicode_space(item.substr(0, colon)) == key) {
      if (auto v = parse_unsigned(base::trim_unicode_space(item.substr(colon + 1)))) return v;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Flattens an element into runs in document order. mode is on after a list label, while the tabs
// that set the label off from the text are still to be dropped: after the label, "\t\tMilk"
// becomes "Milk" and mode goes off. A text of tabs alone adds no run and leaves it on.
void collect_runs(const XmlDocument& d, std::uint32_t node, bool& mode, const std::optional<std::string>& link,
                  std::vector<Run>& runs) {
  for (std::uint32_t k : d.children(node)) {
    const XmlNode& n = d.nodes[k];
    if (n.kind == XmlNodeKind::text) {
      std::string text = n.text;
      if (mode) {
        text = drop_leading_tabs(text);
        if (text.empty()) continue;
        mode = false;
      }
      if (!text.empty()) runs.push_back(Run{std::move(text), link});
      continue;
    }
    if (n.kind != XmlNodeKind::element) continue;
    if (n.local == "c") {
      std::string text = descendant_text(d, k);
      const detail::XmlAttr* type = n.attr("type");
      if (mode || (type && type->value == "list_label")) text = drop_leading_tabs(text);
      if (!text.empty()) {
        std::string props = attr_or_empty(n, "props");
        Run r{std::move(text), link};
        // These are substring matches, so the value must follow the colon directly. "line-through"
        // is sought without its key, so "text-decoration:underline line-through" sets both strike
        // and underline.
        r.bold = props.find("font-weight:bold") != std::string::npos;
        r.italic = props.find("font-style:italic") != std::string::npos;
        r.strike = props.find("line-through") != std::string::npos;
        r.underline = props.find("text-decoration:underline") != std::string::npos;
        if (props.find("text-position:superscript") != std::string::npos)
          r.script = 2;
        else if (props.find("text-position:subscript") != std::string::npos)
          r.script = 1;
        runs.push_back(std::move(r));
      }
      // Unlike bare text, a c element ends the mode even when it held only tabs.
      mode = false;
    } else if (n.local == "a") {
      const detail::XmlAttr* href = any_attr(n, "href");
      std::optional<std::string> target = href ? std::optional<std::string>(href->value) : std::nullopt;
      // Link text starts with a mode of its own, so a label before the link does not strip tabs
      // inside it. An inner link's target replaces the outer one.
      bool inner = false;
      collect_runs(d, k, inner, target, runs);
      mode = false;
    } else if (n.local == "br") {
      runs.push_back(Run{"\n", std::nullopt});
    } else if (n.local == "data" || n.local == "image") {
      continue;
    } else if (n.local == "field" && attr_or_empty(n, "type") == "list_label") {
      // The label's own text is not collected; the paragraph numbers its items from the list
      // counters instead.
      mode = true;
    } else {
      // A wrapper inherits the mode, which stays on afterwards only if it was on before and the
      // wrapper added no run. A label inside a wrapper thus affects only the rest of that wrapper.
      bool was_on = mode;
      std::size_t before = runs.size();
      collect_runs(d, k, mode, link, runs);
      mode = was_on && runs.size() == before;
    }
  }
}

// Text is escaped before markers are added, so the markers themselves stay intact. They nest from
// bold outwards to the link: bold italic "x" gives "***x***".
std::string render_runs(const std::vector<Run>& runs) {
  std::string out;
  for (const Run& r : runs) {
    std::string escaped = escape_html_text(escape_underscores(r.text));
    // Markers go around the run's words; its outer spaces stay outside them, and a run of
    // spaces alone gets none (Markdown reads "** **" as text).
    std::string_view all = escaped;
    std::string_view core = base::trim_unicode_space(all);
    // Relies on the trimmed view pointing into the escaped text. For " big " lead is 1 and the
    // tail starts at 4, so a bold run gives " **big** ".
    std::size_t lead = static_cast<std::size_t>(core.data() - all.data());
    std::string t(core);
    if (!t.empty()) {
      if (r.bold) t = "**" + t + "**";
      if (r.italic) t = "*" + t + "*";
      if (r.strike) t = "~~" + t + "~~";
      // A target without a URI scheme is dropped and the text stays.
      if (r.link && has_uri_scheme(*r.link)) t = markdown_link(t, *r.link);
    }
    out += all.substr(0, lead);
    out += t;
    out += all.substr(lead + core.size());
  }
  // Trimming the joined text turns a paragraph of blanks and breaks into an empty string, which
  // the callers skip.
  return std::string(base::trim_unicode_space(out));
}

ParagraphCursor::ParagraphCursor(const XmlDocument& doc, std::uint32_t element)
    : doc_(doc), children_(doc.children(element)) {}

// Looks at direct p children only and passes over those that render empty, so nullopt always means
// the end. The position moves on before the checks, so each call resumes after the last child
// seen.
std::optional<std::string> ParagraphCursor::next_paragraph_text() {
  while (at_ < children_.size()) {
    std::uint32_t k = children_[at_++];
    if (!named(doc_.nodes[k], "p")) continue;
    std::vector<Run> runs;
    bool mode = false;
    collect_runs(doc_, k, mode, std::nullopt, runs);
    std::string text = render_runs(runs);
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

std::vector<std::string> all_paragraph_texts(const XmlDocument& doc, std::uint32_t element) {
  std::vector<std::string> out;
  ParagraphCursor cursor(doc, element);
  while (auto t = cursor.next_paragraph_text()) out.push_back(std::move(*t));
  return out;
}

}  // namespace vellith::abiword

namespace vellith {

ReaderOutcome abiword_convert(const ConvertSource& source) {
  std::string_view bytes;
  if (source.bytes) bytes = {reinterpret_cast<const char*>(source.bytes->data()), source.bytes->size()};
  std::string text;
  // These two bytes open every gzip stream, so the form is told from the content and not from the
  // file name.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
      static_cast<unsigned char>(bytes[1]) == 0x8B) {
    auto inflated = abiword::gunzip_text(bytes);
    if (!inflated) return std::unexpected(inflated.error());
    text = std::move(*inflated);
  } else {
    auto decoded = decode_source_for_reader(source);
    if (!decoded) return std::unexpected(decoded.error());
    text = std::move(*decoded).into_string();
  }
  // Runs before parsing because the walk over the tree recurses with element depth, in block and
  // in collect_runs.
  if (auto guard = xml_depth_guard(text, "abw"); !guard) return std::unexpected(guard.error());
  auto tree = detail::parse_xml_document_checked(text, true);
  if (!tree) return std::unexpected(xml_parse_error("abw", InnerError{tree.error()}));
  const detail::XmlDocument& d = *tree;
  if (d.nodes.empty() || d.nodes[0].local != "abiword")
    return std::unexpected(ConvertError::parse("abw: not an AbiWord document (no <abiword> root)"));
  abiword::DataItems items = abiword::data_items(d);
  VellithDocument doc = new_document(source.name);
  abiword::Walker walker{d, items, doc, {}};
  for (std::uint32_t k : d.children(0)) {
    const detail::XmlNode& n = d.nodes[k];
    if (!abiword::named(n, "section")) continue;
    std::string type = abiword::attr_or_empty(n, "type");
    // Matches by prefix, so a type such as "header-first" is left out along with plain "header".
    if (type.size() >= 6 && (type.starts_with("header") || type.starts_with("footer"))) continue;
    walker.block(k);
  }
  return doc;
}

ReaderOutcome route_abiword(ReaderContext& c) { return abiword_convert(c.source); }

}  // namespace vellith
