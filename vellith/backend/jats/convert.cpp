// The JATS entry: decoding, the depth guard and the parse, then the front matter (title,
// authors, affiliations, abstracts, front notes) and the walks of body, back and sub-articles.
#include <map>

#include "base/unicode_space.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/jats/jats.h"
#include "vellith/format.h"
#include "vellith/source.h"

namespace vellith::jats {

namespace {

// Used for text going into the flat node list. The item tree receives the same strings unescaped,
// so the two must not be swapped.
std::string escaped(std::string_view t) { return escape_html_text(escape_underscores(t)); }

// Accepts a title group only directly under one of these metadata elements, so title groups
// elsewhere do not leak into the document title.
bool is_meta_title_group(const XmlDocument& x, Node n) {
  if (!has_tag(x, n, Tag::title_group)) return false;
  auto p = parent_element(x, n);
  return p && (is_named(x, *p, "book-meta") || has_tag(x, *p, Tag::article_meta) || is_named(x, *p, "book-part-meta") ||
               is_named(x, *p, "collection-meta"));
}

bool is_title_part(const XmlDocument& x, Node n) {
  return is_named(x, n, "article-title") || is_named(x, n, "subtitle") || has_tag(x, n, Tag::title) ||
         has_tag(x, n, Tag::label);
}

// Text at any depth counts, so a paragraph whose words all sit inside inline elements passes,
// while one holding only blanks or empty elements does not.
bool is_text_paragraph(const XmlDocument& x, Node n) {
  if (!has_tag(x, n, Tag::p)) return false;
  for (Node i = n + 1; i < x.nodes[n].subtree_end; ++i)
    if (x.nodes[i].kind == detail::XmlNodeKind::text && base::has_non_space(x.nodes[i].text)) return true;
  return false;
}

// Writes out only on success. Callers chain it with && and dereference the result only in the
// later operands.
bool parent_is(const XmlDocument& x, Node n, std::string_view name, std::optional<Node>* out = nullptr) {
  auto p = parent_element(x, n);
  if (!p || !is_named(x, *p, name)) return false;
  if (out) *out = p;
  return true;
}

// Each kind of note must sit on an exact path below meta, for example license-p in license in
// permissions in meta. The same element deeper down or under another parent is rejected.
bool is_front_note(const XmlDocument& x, Node meta, Node n) {
  std::optional<Node> p, q;
  if (has_tag(x, n, Tag::fn)) return parent_is(x, n, "author-notes", &p) && parent_element(x, *p) == meta;
  if (is_named(x, n, "license-p"))
    return parent_is(x, n, "license", &p) && parent_is(x, *p, "permissions", &q) && parent_element(x, *q) == meta;
  if (is_named(x, n, "funding-statement")) return parent_is(x, n, "funding-group", &p) && parent_element(x, *p) == meta;
  if (is_named(x, n, "copyright-statement")) return parent_is(x, n, "permissions", &p) && parent_element(x, *p) == meta;
  return false;
}

std::optional<Node> first_named(const XmlDocument& x, std::string_view name) {
  for (Node i = 0; i < x.nodes.size(); ++i)
    if (is_named(x, i, name)) return i;
  return std::nullopt;
}

// The elements the entry starts from, found in one pass over the nodes, each list in document order.
struct Landmarks {
  std::vector<Node> title_groups, abstracts;
  std::vector<Node> sub_articles;  // those outside any other
  std::optional<Node> body, back;  // the first outside sub-articles
};

Landmarks find_landmarks(const XmlDocument& x) {
  Landmarks l;
  for (Node i = 0; i < x.nodes.size(); ++i) {
    const auto& n = x.nodes[i];
    if (n.kind != detail::XmlNodeKind::element) continue;
    switch (static_cast<Tag>(n.tag)) {
      case Tag::title_group: l.title_groups.push_back(i); break;
      case Tag::abstract_: l.abstracts.push_back(i); break;
      case Tag::body:
      case Tag::back: {
        std::optional<Node>& slot = n.tag == static_cast<uint8_t>(Tag::body) ? l.body : l.back;
        // Only the first body and the first back outside sub-articles are kept. Those inside
        // belong to sub-articles, which jats_convert walks on its own.
        if (!slot && !in_subarticle(x, i)) slot = i;
        break;
      }
      case Tag::sub_article:
      case Tag::response:
        if (!in_subarticle(x, i)) l.sub_articles.push_back(i);
        break;
      default: break;
    }
  }
  return l;
}

// Joins the title parts of a group with spaces and the groups with " - ". Without any title no
// heading is pushed, but the tree item is still added, because its index is the parent of
// everything that follows.
NodeIndex add_title(JatsBuildState& s, const std::vector<Node>& title_groups) {
  const XmlDocument& x = s.xml;
  std::string joined;
  bool first = true;
  for (Node i : title_groups) {
    if (!is_meta_title_group(x, i)) continue;
    std::string group;
    bool first_piece = true;
    for (Node c : x.child_elements(i)) {
      if (!is_title_part(x, c)) continue;
      std::string piece;
      if (const std::string* t = leading_text(x, c)) {
        piece = *t;
        for (char& ch : piece)
          if (ch == '\n') ch = ' ';
        piece = base::trim_unicode_space(piece);
      }
      if (!first_piece) group.push_back(' ');
      group += piece;
      // Cleared even for an empty piece, so the next piece still gets a space before it. The trim
      // of the whole group removes such spaces at the edges.
      first_piece = false;
    }
    if (!first) joined += " - ";
    joined += base::trim_unicode_space(group);
    first = false;
  }
  if (!joined.empty()) push_node(s.doc, node::Heading{escaped(joined), 1});
  return jats_add_text(s, std::nullopt, "title", joined);
}

// Works in two passes: the first maps each affiliation id to its text, the second reads the
// contributors and resolves their references. An affiliation may therefore stand after the authors
// who cite it, and one that no listed author cites is not shown.
void add_authors(JatsBuildState& s, NodeIndex title) {
  const XmlDocument& x = s.xml;
  auto meta = first_named(x, "article-meta");
  if (!meta) return;
  std::map<std::string, std::string> affs;
  for (Node i = *meta + 1; i < x.nodes[*meta].subtree_end; ++i) {
    if (!is_named(x, i, "aff")) continue;
    const auto* id = x.nodes[i].attr("id");
    if (!id) continue;
    std::string text;
    for (Node t = i + 1; t < x.nodes[i].subtree_end; ++t) {
      if (x.nodes[t].kind != detail::XmlNodeKind::text) continue;
      std::string_view v = base::trim_unicode_space(x.nodes[t].text);
      if (v.empty()) continue;
      // Separate text nodes are parted by ", ", so an affiliation built from nested elements reads
      // as a list.
      if (!text.empty()) text += ", ";
      text += v;
    }
    for (char& ch : text)
      if (ch == '\n') ch = ' ';
    if (auto l = first_child_tagged(x, i, Tag::label))
      if (const std::string* lt = leading_text(x, *l)) {
        // The label is the first piece of the joined text and is removed with its separator: label
        // "1" turns "1, Physics, Oslo" into "Physics, Oslo".
        std::string prefix = *lt + ", ";
        if (text.starts_with(prefix)) text.erase(0, prefix.size());
      }
    // If an id occurs twice, the later affiliation replaces the earlier one.
    affs[id->value] = std::move(text);
  }
  std::vector<std::string> authors, aff_list;
  for (Node i = *meta + 1; i < x.nodes[*meta].subtree_end; ++i) {
    if (!is_named(x, i, "contrib")) continue;
    const auto* type = x.nodes[i].attr("contrib-type");
    if (!type || type->value != "author") continue;
    auto name = first_child_named(x, i, "name");
    // Contributors without a direct name child, or whose name parts are all missing, are skipped
    // together with their affiliation references.
    if (!name) continue;
    std::string full;
    for (const char* part : {"prefix", "given-names", "surname", "suffix"})
      if (auto t = named_child_text(x, *name, part)) full += (full.empty() ? "" : " ") + *t;
    if (full.empty()) continue;
    authors.push_back(std::move(full));
    for (Node xr : x.child_elements(i)) {
      if (!is_named(x, xr, "xref")) continue;
      const auto* rt = x.nodes[xr].attr("ref-type");
      const auto* rid = x.nodes[xr].attr("rid");
      if (!rt || rt->value != "aff" || !rid) continue;
      // One rid can list several ids separated by blanks, as in "aff1 aff2", and each is looked up
      // separately.
      std::string_view ids = rid->value;
      size_t pos = 0;
      while (pos < ids.size()) {
        std::string_view rest = base::trim_unicode_space_start(ids.substr(pos));
        // The trimmed rest is a tail of ids, so the difference in length is its offset. This moves
        // pos past the leading blanks.
        pos = ids.size() - rest.size();
        size_t len = 0;
        while (len < rest.size() && !(rest[len] == ' ' || rest[len] == '\t' || rest[len] == '\n' || rest[len] == '\r'))
          ++len;
        if (len == 0) break;
        auto it = affs.find(std::string(rest.substr(0, len)));
        // Unknown ids are ignored. Repeats are compared by text, so an affiliation shared by
        // several authors appears once, at its first mention.
        if (it != affs.end() && std::find(aff_list.begin(), aff_list.end(), it->second) == aff_list.end())
          aff_list.push_back(it->second);
        pos += len;
      }
    }
  }
  // Writes one line to both outputs, escaped in the flat list and raw in the tree under the title.
  // An empty list adds nothing.
  auto add_line = [&](const std::vector<std::string>& items, std::string_view sep) {
    if (items.empty()) return;
    std::string joined;
    for (const auto& a : items) joined += (joined.empty() ? "" : std::string(sep)) + a;
    push_node(s.doc, node::Paragraph{escaped(joined)});
    jats_add_text(s, title, "paragraph", joined);
  };
  add_line(authors, ", ");
  add_line(aff_list, "; ");
}

// Gathers the content of each abstract before writing, so one without text leaves no heading
// behind. Loose paragraphs are written before the sections, even where the source mixes them.
void add_abstracts(WalkContext& c, NodeIndex title, const std::vector<Node>& abstracts) {
  JatsBuildState& s = c.state;
  const XmlDocument& x = s.xml;
  for (Node a : abstracts) {
    std::vector<Node> paragraphs;
    std::vector<std::pair<std::string, std::vector<Node>>> sections;
    for (Node ch : x.child_elements(a)) {
      if (is_text_paragraph(x, ch)) {
        paragraphs.push_back(ch);
      } else if (has_tag(x, ch, Tag::sec)) {
        std::vector<Node> ps;
        // Only direct paragraphs of a section are collected, and a section without any is dropped
        // together with its heading.
        for (Node p : x.child_elements(ch))
          if (is_text_paragraph(x, p)) ps.push_back(p);
        if (!ps.empty()) sections.emplace_back(jats_heading_text(x, ch), std::move(ps));
      }
    }
    if (paragraphs.empty() && sections.empty()) continue;
    std::string heading = jats_heading_text(x, a);
    if (heading.empty()) heading = "Abstract";
    push_node(s.doc, node::Heading{escaped(heading), 2});
    // Flat headings count the title as level 1, so the abstract is 2 and its sections 3. The tree
    // items carry one less, 1 and 2.
    NodeIndex head = jats_add_text(s, title, "section_header", heading, std::nullopt, std::nullopt, 1);
    uint32_t depth = 0;
    WalkContext own{s, depth, c.base};
    for (Node p : paragraphs) jats_walk_body(own, p, head, {}, std::nullopt);
    for (auto& [h, ps] : sections) {
      // A section without a heading hangs its paragraphs directly under the abstract's own
      // heading.
      NodeIndex under = head;
      if (!h.empty()) {
        push_node(s.doc, node::Heading{escaped(h), 3});
        under = jats_add_text(s, head, "section_header", h, std::nullopt, std::nullopt, 2);
      }
      for (Node p : ps) jats_walk_body(own, p, under, {}, std::nullopt);
    }
  }
}

// Adds the notes as furniture under the title. The book metadata is consulted only when there is
// no article-meta.
void add_front_notes(WalkContext& c, NodeIndex title) {
  JatsBuildState& s = c.state;
  const XmlDocument& x = s.xml;
  auto meta = first_named(x, "article-meta");
  if (!meta) meta = first_named(x, "book-part-meta");
  if (!meta) return;
  for (Node i = *meta + 1; i < x.nodes[*meta].subtree_end; ++i) {
    if (!is_front_note(x, *meta, i)) continue;
    Runs runs;
    std::string label;
    if (has_tag(x, i, Tag::fn)) {
      append_runs(runs, jats_walk_inline(x, i, {}, std::nullopt, true));
      label = "footnote";
    } else {
      runs = jats_walk_body(c, i, title, {}, std::nullopt);
      label = "text";
    }
    // Counted after the content has been walked, so the loop below wraps just the nodes that
    // jats_add_runs appends.
    size_t before = s.doc.nodes.size();
    s.layer = ContentLayer::Furniture;
    jats_add_runs(s, title, std::move(runs), label);
    for (size_t k = before; k < s.doc.nodes.size(); ++k) {
      node::NotesNode wrap;
      // The node is moved into the wrapper before the wrapper takes over its slot, which keeps its
      // position in the list.
      wrap.inner = std::move(s.doc.nodes[k]);
      wrap.mode = static_cast<uint8_t>(ContentLayer::Furniture);
      s.doc.nodes[k] = DocNode(std::move(wrap));
    }
    // The layer is shared state, so it must go back to Body before the next note is walked.
    s.layer = ContentLayer::Body;
  }
}

// Gives the folder for resolving image references. Nullopt means there is none: the image_sources
// setting is below 2, or the source has no path with a file name.
std::optional<std::filesystem::path> base_folder(const ImageLimits& limits, const ConvertSource& source) {
  if (limits.image_sources < 2 || !source.path || !source.path->has_filename()) return std::nullopt;
  // A bare file name lies in the working folder.
  std::filesystem::path p = source.path->parent_path();
  if (p.empty()) return std::filesystem::path(".");
  return p;
}

}  // namespace

// Runs the stages in a fixed order: the title comes first because its item is the parent passed to
// the others, and the front notes come last and so end up after the sub-articles. The first
// failure in decoding, depth or parsing ends the conversion with an error.
ReaderOutcome jats_convert(const ImageLimits& limits, const ConvertSource& source) {
  auto decoded = decode_source_for_reader(source);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // Only a view of the text held by decoded, which has to stay alive while the text is in use.
  std::string_view text = decoded->text();
  // Must run before the parse, so that over-deep nesting is refused before a tree is built.
  if (auto g = xml_depth_guard(text, "jats"); !g) return std::unexpected(std::move(g.error()));
  auto parsed = parse_jats_document(text);
  if (!parsed) return std::unexpected(xml_parse_error("jats", InnerError{std::move(parsed.error())}));
  const XmlDocument& x = *parsed;

  VellithDocument doc = new_document(source.name);
  JatsBuildState s{x, doc, ItemTree{}};
  // An article makes at most about one item per element: reserving that much up front spares the
  // arena of large items its doubling copies, and the old and new arrays standing side by side at
  // the peak (pages never written are never touched).
  size_t elements = 0;
  for (const auto& n : x.nodes) elements += n.kind == detail::XmlNodeKind::element;
  s.tree.nodes.reserve(elements);
  // The flat list takes at most a node or so per element as well.
  doc.nodes.reserve(doc.nodes.size() + elements);
  Landmarks marks = find_landmarks(x);
  NodeIndex title = add_title(s, marks.title_groups);
  add_authors(s, title);
  auto base = base_folder(limits, source);
  uint32_t depth = 0;
  WalkContext c{s, depth, base};
  add_abstracts(c, title, marks.abstracts);
  for (auto part : {marks.body, marks.back})
    if (part) jats_walk_body(c, *part, title, {}, std::nullopt);
  for (Node sub : marks.sub_articles) jats_walk_article(c, sub, title);
  add_front_notes(c, title);
  // A cell limit error noted during the walks is checked only here, and it discards the whole
  // document rather than returning a partial one.
  if (s.cell_error) return std::unexpected(ConvertError::message(limit_exceeded_text(*s.cell_error)));
  // The tree was built inside the state object, so it has to be moved into the document before
  // returning.
  doc.tree = std::move(s.tree);
  return doc;
}

}  // namespace vellith::jats

namespace vellith {

// Sniffs the dialect from the data again. Anything other than JATS is handed to the backend
// registered for that format, and a format without one gives a no_backend error.
ReaderOutcome route_jats(ReaderContext& c) {
  InputFormat d = sniff_xml_dialect(c.source.data());
  if (d != InputFormat::xml_jats) {
    if (const BackendRow* row = find_backend(d)) return row->read(c);
    return std::unexpected(ConvertError::no_backend(d));
  }
  return jats::jats_convert(image_limits(c.options), c.source);
}

}  // namespace vellith
