// The USPTO entry: decode, depth guard, the reference passes, the parse, then title, abstract,
// description and claims of a grant or application, and the rich cells of its tables.
#include <set>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/uspto/uspto.h"
#include "vellith/source.h"

namespace vellith::uspto {

using detail::XmlNodeKind;

namespace {

// Node indexes follow document order, so the lowest match is the first such element anywhere in
// the document.
std::optional<Node> first_named(const XmlDocument& x, std::string_view local) {
  for (Node i = 0; i < x.nodes.size(); ++i)
    if (x.nodes[i].kind == XmlNodeKind::element && x.nodes[i].local == local) return i;
  return std::nullopt;
}

bool has_descendant(const XmlDocument& x, Node n, std::string_view local) {
  return detail::xml::first_descendant(x, n, local).has_value();
}

// The heading node's level: the `level` attribute (an optional "+", digits) plus 2, at most 255.
uint8_t heading_node_level(const detail::XmlAttr* a) {
  // A missing or malformed attribute, or a number above 255, gives 3: "+2" gives 4, "254" is
  // capped at 255 and "300" falls back to 3. Testing inside the loop also keeps a long digit
  // string from overflowing n.
  if (!a) return 3;
  std::string_view v = a->value;
  if (v.starts_with("+")) v.remove_prefix(1);
  if (v.empty()) return 3;
  uint32_t n = 0;
  for (char ch : v) {
    if (ch < '0' || ch > '9') return 3;
    n = n * 10 + static_cast<uint32_t>(ch - '0');
    if (n > 255) return 3;
  }
  return static_cast<uint8_t>(std::min<uint32_t>(n + 2, 255));
}

// A section header at level 2 when that level is open, else 1, with paragraphs under it.
NodeIndex add_section(UsptoBuilder& b, const std::string& title) {
  int32_t level = b.level_parents.contains(2) ? 2 : 1;
  auto it = b.level_parents.find(level);
  std::optional<NodeIndex> parent = it == b.level_parents.end() ? std::nullopt : it->second;
  // Neither level_parents nor current_level changes, so callers must pass the returned index as
  // the parent of the section's paragraphs.
  return uspto_add_text(b, parent, "section_header", title, static_cast<uint8_t>(level));
}

// The open heading-node levels of the publication and PATDOC walks.
struct DocNodeLevels {
  // Nothing is ever erased, so the set is never empty and its smallest entry can serve as the
  // fallback.
  std::set<int32_t> levels{1};
  int32_t current = 1;
};

// Takes level v + 1 if it is open, else the smallest open one, and opens the level below. From the
// initial set, v = 1 asks for 2, falls back to 1 and returns 2; a second v = 1 finds 2 open and
// returns 3.
uint8_t next_docnode_level(DocNodeLevels& l, int64_t v) {
  // The sum is done unsigned, so an extreme level number wraps instead of overflowing a signed
  // type.
  int32_t k = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)) + 1u);
  if (!l.levels.contains(k)) k = *l.levels.begin();
  l.levels.insert(k + 1);
  l.current = k + 1;
  return static_cast<uint8_t>(static_cast<uint32_t>(k + 1) & 0xFF);
}

// Carries the two outputs through a walk: each step writes the tree through b and the flat nodes
// through doc, and must keep both in step. The references are borrowed from uspto_convert, so a
// Walk must not outlive that call.
struct Walk {
  VellithDocument& doc;
  UsptoBuilder& b;
  const XmlDocument& x;
  DocNodeLevels levels;
};

// The title is added under the current parent and then becomes the parent one level deeper. The
// flat levels move the same way: from the initial state current becomes 2 and 2 joins the set,
// which puts the later ABSTRACT and CLAIMS headings at 3.
void title_step(Walk& w, Node e) {
  std::string text = node_text_flat(w.x, e);
  if (text.empty()) return;
  NodeIndex item = uspto_add_text(w.b, w.b.current_parent(), "title", text, std::nullopt);
  w.b.level_parents[w.b.current_level + 1] = item;
  w.b.current_level += 1;
  push_node(w.doc, node::Heading{escape_markdown_text(text), 1});
  w.levels.current += 1;
  w.levels.levels.insert(w.levels.current);
}

// One level number drives both outputs, but each resolves it against its own open levels. The
// attribute name is passed in because the two formats spell it in different case.
void heading_step(Walk& w, Node e, const char* level_attr) {
  std::string text = node_text_flat(w.x, e);
  if (text.empty()) return;
  int64_t v = level_number(w.x.nodes[e].attr(level_attr));
  uspto_add_heading(w.b, text, v);
  push_node(w.doc, node::Heading{escape_markdown_text(text), next_docnode_level(w.levels, v)});
}

void paragraph_step(Walk& w, Node e) {
  // Tables inside the paragraph are converted first, so they come before its text in both outputs,
  // and they are kept even when the text is empty.
  if (has_descendant(w.x, e, "table")) uspto_convert_tables(w.x, e, w.doc, w.b);
  std::string text = node_text_flat(w.x, e);
  if (text.empty()) return;
  uspto_add_text(w.b, w.b.current_parent(), "paragraph", text, std::nullopt);
  push_node(w.doc, node::Paragraph{escape_markdown_text(text)});
}

uint8_t section_node_level(const Walk& w) { return w.levels.levels.contains(2) ? 3 : 2; }

void abstract_step(Walk& w, const std::string& text) {
  NodeIndex head = add_section(w.b, "ABSTRACT");
  uspto_add_text(w.b, head, "paragraph", text, std::nullopt);
  push_node(w.doc, node::Heading{"ABSTRACT", section_node_level(w)});
  push_node(w.doc, node::Paragraph{escape_markdown_text(text)});
}

void claims_step(Walk& w, const std::vector<std::string>& claims) {
  if (claims.empty()) return;
  NodeIndex head = add_section(w.b, "CLAIMS");
  for (const auto& t : claims) uspto_add_text(w.b, head, "paragraph", t, std::nullopt);
  push_node(w.doc, node::Heading{"CLAIMS", section_node_level(w)});
  // The tree keeps the plain claim text. Flat claims escape underscores and then HTML, not through
  // escape_markdown_text as the other paragraphs do.
  for (const auto& t : claims) push_node(w.doc, node::Paragraph{escape_html_text(escape_underscores(t))});
}

// Searches the whole subtree in document order, so a match nested inside another match is listed
// as well.
std::vector<Node> named_below(const XmlDocument& x, Node n, std::string_view local) {
  std::vector<Node> out;
  for (Node i = n + 1; i < x.nodes[n].subtree_end; ++i)
    if (x.nodes[i].kind == XmlNodeKind::element && x.nodes[i].local == local) out.push_back(i);
  return out;
}

// Jumping to subtree_end visits direct children only. A recognised element is handled as a whole
// and not entered again, which keeps its text from coming out twice; an unknown wrapper is
// searched by recursion.
void walk_publication(Walk& w, Node n) {
  const XmlDocument& x = w.x;
  for (Node c = n + 1; c < x.nodes[n].subtree_end; c = x.nodes[c].subtree_end) {
    const auto& e = x.nodes[c];
    if (e.kind != XmlNodeKind::element) continue;
    const std::string& name = e.local;
    if (name == "title-of-invention") {
      title_step(w, c);
    } else if (name == "heading") {
      heading_step(w, c, "lvl");
    } else if (name == "paragraph") {
      paragraph_step(w, c);
    } else if (name == "subdoc-abstract") {
      // All paragraphs of the abstract are gathered in one string and give a single paragraph; one
      // that holds only white space adds no section.
      std::string text;
      for (Node p : named_below(x, c, "paragraph")) uspto_append_children_text(x, p, text);
      if (base::has_non_space(text)) abstract_step(w, text);
    } else if (name == "subdoc-claims") {
      std::vector<std::string> claims;
      for (Node cl : named_below(x, c, "claim"))
        if (auto t = node_text_flat(x, cl); !t.empty()) claims.push_back(std::move(t));
      claims_step(w, claims);
    } else if (name == "table" || name == "tables") {
      uspto_convert_tables(x, c, w.doc, w.b);
    } else if (name == "math" || name == "maths" || name == "math-cwu") {
      // Skipped rather than left to the last branch, which would search the formula for headings
      // and paragraphs.
      continue;
    } else {
      walk_publication(w, c);
    }
  }
}

// Starts at n itself and climbs through the parents. The index is signed because a negative parent
// ends the climb above the root.
bool in_sdocl(const XmlDocument& x, Node n) {
  for (int64_t p = static_cast<int64_t>(n); p >= 0; p = x.nodes[static_cast<Node>(p)].parent)
    if (x.nodes[static_cast<Node>(p)].local == "SDOCL") return true;
  return false;
}

// Rebuilds claim text with stack as the chain of open elements from kNamed. Text is kept only if
// the innermost one is H, PDAT or PARA, so white space between the elements of a claim is dropped.
// Kept text waits in pending until a PDAT closes, when the element around it decides how the
// characters are mapped.
void patdoc_collect_text(const XmlDocument& x, Node n, std::vector<std::string_view>& stack, std::string& pending,
                         std::string& out) {
  static const std::set<std::string_view> kNamed = {"H",    "CL",   "SP",    "SB",    "CLM",   "CWU",    "PDAT",
                                                    "B540", "PARA", "SDOAB", "SDOCL", "table", "ITALIC", "DRWDESC"};
  for (Node c = n + 1; c < x.nodes[n].subtree_end; c = x.nodes[c].subtree_end) {
    const auto& e = x.nodes[c];
    if (e.kind == XmlNodeKind::text) {
      if (!stack.empty() && (stack.back() == "H" || stack.back() == "PDAT" || stack.back() == "PARA"))
        pending += e.text;
    } else if (e.kind == XmlNodeKind::element) {
      if (!kNamed.contains(e.local)) {
        // Other elements leave the stack alone, so their text is treated as belonging to the
        // nearest named element around them.
        patdoc_collect_text(x, c, stack, pending, out);
        continue;
      }
      stack.push_back(e.local);
      patdoc_collect_text(x, c, stack, pending, out);
      stack.pop_back();
      if (e.local == "PDAT" && !pending.empty()) {
        // PDAT is already popped, so the top is the element around it: for a PDAT holding "2"
        // inside SP the top is SP, and the "2" goes through script_map with true.
        std::string_view top = stack.empty() ? std::string_view() : stack.back();
        for (size_t i = 0; i < pending.size();) {
          auto d = base::utf8::decode(pending, i);
          size_t len = d.length ? d.length : 1;
          char32_t cp = d.code_point;
          if (d.valid && top == "SP")
            cp = script_map(cp, true);
          else if (d.valid && top == "SB")
            cp = script_map(cp, false);
          else if (d.valid && top == "ITALIC")
            cp = italic_letter_map(cp);
          if (d.valid)
            base::utf8::append(out, cp);
          else
            out.append(pending, i, len);
          // Bytes that do not decode are copied as they are and passed over, so no input stalls
          // the loop.
          i += len;
        }
        pending.clear();
      } else if (e.local == "PARA") {
        // Keeps the paragraphs of one claim apart; patdoc_claim_text trims the space left after
        // the last.
        out.push_back(' ');
      }
    }
  }
}

std::string patdoc_claim_text(const XmlDocument& x, Node clm) {
  // The collector visits only what lies below clm, so the stack starts as if CLM had just been
  // entered.
  std::vector<std::string_view> stack{"CLM"};
  std::string pending, out;
  patdoc_collect_text(x, clm, stack, pending, out);
  return std::string(base::trim_unicode_space(out));
}

// Same scheme as walk_publication for the PATDOC element names: what is handled is not entered
// again, and unknown wrappers are searched.
void walk_patdoc(Walk& w, Node n) {
  const XmlDocument& x = w.x;
  for (Node c = n + 1; c < x.nodes[n].subtree_end; c = x.nodes[c].subtree_end) {
    const auto& e = x.nodes[c];
    if (e.kind != XmlNodeKind::element) continue;
    const std::string& name = e.local;
    if (name == "B540") {
      title_step(w, c);
    } else if (name == "H") {
      // A heading inside SDOCL is passed over here, so it does not appear as a heading among the
      // claims.
      if (!in_sdocl(x, c)) heading_step(w, c, "LVL");
    } else if (name == "PARA") {
      paragraph_step(w, c);
    } else if (name == "SDOAB") {
      if (auto t = node_text_flat(x, c); !t.empty()) abstract_step(w, t);
    } else if (name == "CL") {
      std::vector<std::string> claims;
      for (Node cl : named_below(x, c, "CLM"))
        if (auto t = patdoc_claim_text(x, cl); !t.empty()) claims.push_back(std::move(t));
      claims_step(w, claims);
    } else if (name == "table" || name == "tables") {
      uspto_convert_tables(x, c, w.doc, w.b);
    } else if (name == "CWU") {
      continue;
    } else {
      walk_patdoc(w, c);
    }
  }
}

// Compares ASCII letters without regard to case, so "PATDOC" and "PatDoc" both match. The size
// check comes first and keeps both indexes in range.
bool is_patdoc_name(std::string_view n) {
  if (n.size() != 6) return false;
  for (size_t i = 0; i < 6; ++i) {
    char ch = n[i];
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch != "patdoc"[i]) return false;
  }
  return true;
}

}  // namespace

// Walks direct children and recurses into wrappers, adding each text to the tree and the flat
// nodes together. The flat heading level comes straight from the attribute, without the open-level
// set that the other two walks keep.
void uspto_walk_description(VellithDocument& doc, UsptoBuilder& b, const XmlDocument& x, Node n) {
  for (Node c = n + 1; c < x.nodes[n].subtree_end; c = x.nodes[c].subtree_end) {
    const auto& e = x.nodes[c];
    if (e.kind != XmlNodeKind::element) continue;
    if (e.local == "p") {
      if (has_descendant(x, c, "table")) uspto_convert_tables(x, c, doc, b);
      std::string text = node_text_flat(x, c);
      if (!text.empty()) {
        uspto_add_text(b, b.current_parent(), "paragraph", text, std::nullopt);
        push_node(doc, node::Paragraph{escape_markdown_text(text)});
      }
    } else if (e.local == "maths") {
      continue;
    } else if (e.local == "table" || e.local == "tables") {
      uspto_convert_tables(x, c, doc, b);
    } else if (e.local == "heading") {
      std::string text = node_text_flat(x, c);
      if (text.empty()) continue;
      uspto_add_heading(b, text, level_number(e.attr("level")));
      push_node(doc, node::Heading{escape_markdown_text(text), heading_node_level(e.attr("level"))});
    } else {
      uspto_walk_description(doc, b, x, c);
    }
  }
}

namespace {
void convert_grant(VellithDocument& doc, UsptoBuilder& b, const XmlDocument& x);
ReaderOutcome finish(VellithDocument doc, UsptoBuilder b);
}  // namespace

// The order matters: nesting depth is checked on the raw text before the parser builds nodes, and
// table blocks and named references are rewritten before the parse because they change its input.
// A failure in decoding, the guard or the parse returns before a document is made.
ReaderOutcome uspto_convert(const ConvertSource& source) {
  auto decoded = decode_source_for_reader(source);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  std::string_view text = decoded->text();
  if (auto g = xml_depth_guard(text, "uspto"); !g) return std::unexpected(std::move(g.error()));
  std::string repaired = resolve_named_references(repair_table_blocks(text));
  auto parsed = detail::parse_xml_document_checked(repaired, true);
  if (!parsed) return std::unexpected(xml_parse_error("uspto", InnerError{std::move(parsed.error())}));
  const XmlDocument& x = *parsed;

  VellithDocument doc = new_document(source.name);
  UsptoBuilder b;
  const std::string& root = x.nodes[0].local;
  if (root == "patent-application-publication") {
    Walk w{doc, b, x, {}};
    walk_publication(w, 0);
  } else if (is_patdoc_name(root)) {
    Walk w{doc, b, x, {}};
    walk_patdoc(w, 0);
  } else {
    // Any other root is read as a grant. Elements that are not found are skipped, so an unrelated
    // XML file can give an empty document.
    convert_grant(doc, b, x);
  }
  return finish(std::move(doc), std::move(b));
}

namespace {
// Looks its four parts up by name, so they come out as title, abstract, description and claims
// whatever their order in the file. The title must come first, since it opens the level the later
// sections attach to.
void convert_grant(VellithDocument& doc, UsptoBuilder& b, const XmlDocument& x) {
  if (auto t = first_named(x, "invention-title")) {
    std::string title = node_text_flat(x, *t);
    if (!title.empty()) {
      NodeIndex item = uspto_add_text(b, b.current_parent(), "title", title, std::nullopt);
      b.level_parents[b.current_level + 1] = item;
      b.current_level += 1;
      push_node(doc, node::Heading{escape_markdown_text(title), 1});
    }
  }
  if (auto a = first_named(x, "abstract")) {
    std::vector<std::string> texts;
    for (Node i = *a + 1; i < x.nodes[*a].subtree_end; ++i)
      if (x.nodes[i].kind == XmlNodeKind::element && x.nodes[i].local == "p")
        if (auto t = node_text_flat(x, i); !t.empty()) texts.push_back(std::move(t));
    if (!texts.empty()) {
      push_node(doc, node::Heading{"ABSTRACT", 3});
      std::string joined;
      // Abstract paragraphs become one, with a space only between them: "A" and "B" give "A B".
      for (const auto& t : texts) joined += (joined.empty() ? "" : " ") + t;
      NodeIndex head = add_section(b, "ABSTRACT");
      uspto_add_text(b, head, "paragraph", joined, std::nullopt);
      push_node(doc, node::Paragraph{escape_markdown_text(joined)});
    }
  }
  if (auto d = first_named(x, "description")) uspto_walk_description(doc, b, x, *d);
  if (auto c = first_named(x, "claims")) {
    // Tables in the claims are converted before the section is added, so they come ahead of the
    // CLAIMS heading.
    uspto_convert_tables(x, *c, doc, b);
    std::vector<std::string> claims;
    for (Node i = *c + 1; i < x.nodes[*c].subtree_end; ++i)
      if (x.nodes[i].kind == XmlNodeKind::element && x.nodes[i].local == "claim")
        if (auto t = uspto_claim_text(x, i); !t.empty()) claims.push_back(std::move(t));
    // The tree gets a section only if some claim has text, while the flat heading below depends
    // only on the claims element being there.
    if (!claims.empty()) {
      NodeIndex head = add_section(b, "CLAIMS");
      for (const auto& t : claims) uspto_add_text(b, head, "paragraph", t, std::nullopt);
    }
    push_node(doc, node::Heading{"CLAIMS", 3});
    for (const auto& t : claims) push_node(doc, node::Paragraph{escape_html_text(escape_underscores(t))});
  }
}

ReaderOutcome finish(VellithDocument doc, UsptoBuilder b) {
  // Table conversion notes an exceeded limit in the builder instead of returning it, so it is
  // turned into an error here, before the tree is handed on.
  if (b.cell_error) return std::unexpected(ConvertError::message(limit_exceeded_text(*b.cell_error)));
  for (auto& [table, cells] : b.rich_tables) {
    for (const auto& cell : cells) {
      // Each rich cell becomes an inline group under its table, with one text node per run so that
      // the run's script formatting survives.
      NodeIndex g = add_tree_node(b.tree, table, ContentLayer::Body, item::Group{"inline", "group"});
      for (const auto& run : cell.runs) {
        item::Text t;
        t.label = "text";
        t.text = run.text;
        t.orig = run.text;
        TextFormatting f;
        f.script = run.script;
        t.formatting = f;
        add_tree_node(b.tree, g, ContentLayer::Body, std::move(t));
      }
      // Fetched after the nodes are added, because adding can move the node storage and leave an
      // earlier pointer dangling. The link ties the group to its row and column.
      if (auto* ti = std::get_if<item::Table>(&b.tree.nodes[table].item))
        ti->rich_cells.push_back(RichCellLink{cell.row, cell.col, g});
    }
  }
  b.tree.inline_spacing_done = true;
  // Moved last, once the rich cells are attached, since the loop above still changes b.tree.
  doc.tree = std::move(b.tree);
  return doc;
}
}  // namespace

}  // namespace vellith::uspto

namespace vellith {
ReaderOutcome route_uspto(ReaderContext& c) { return uspto::uspto_convert(c.source); }
}  // namespace vellith
