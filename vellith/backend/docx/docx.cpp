// The DOCX conversion driver: the package opened under its limits, the main part and its
// companions read, then the body walked into the item tree and the flat node list.
#include "vellith/backend/docx/docx.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "vellith/backend/docx/blocks.h"
#include "vellith/backend/docx/model.h"
#include "vellith/backend/docx/paragraph_facts.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/ooxml/markup_compat.h"
#include "vellith/backend/size_guards.h"

namespace vellith {

namespace {

ConvertError docx_error(std::string text) { return ConvertError::message(fmt::format("docx: {}", text)); }

// The first evenAndOddHeaders element found decides. A package without settings, or with settings
// that do not parse, counts as not having asked for separate even and odd headers.
bool settings_even_and_odd(const std::optional<std::string>& settings) {
  if (!settings) return false;
  auto doc = detail::parse_xml_document(*settings);
  if (!doc) return false;
  for (uint32_t i = 0; i < doc->nodes.size(); ++i)
    if (docx::is_element(*doc, i, "evenAndOddHeaders")) return docx::on_off_value(*doc, i);
  return false;
}

// The comment range starts, range ends and references of a block, each list its distinct ids in
// order, gathered in one pass over the block (which can be a drawing of millions of nodes).
struct CommentMarks {
  std::vector<std::string> starts, ends, refs;
};

CommentMarks comment_marks(const docx::XmlDocument& d, uint32_t b) {
  CommentMarks out;
  // The scan starts at the block itself, because a range mark can be a direct child of the body
  // and so form a block of its own.
  for (uint32_t i = b; i < d.nodes[b].subtree_end; i = docx::next_scanned(d, i)) {
    const docx::XmlNode& n = d.nodes[i];
    if (n.kind != docx::XmlNodeKind::element || !n.local.starts_with("comment")) continue;
    // Stays null for other names with the same prefix, which the next check skips.
    std::vector<std::string>* list = n.local == "commentRangeStart"  ? &out.starts
                                     : n.local == "commentRangeEnd"  ? &out.ends
                                     : n.local == "commentReference" ? &out.refs
                                                                     : nullptr;
    if (!list) continue;
    if (const auto* id = docx::attr_value(d, i, "id"))
      if (std::find(list->begin(), list->end(), *id) == list->end()) list->push_back(*id);
  }
  return out;
}

// The body, block by block, into the flat list; the nodes of a block that a comment range
// touches (or that holds its reference) carry the comment's position in the comment list.
void render_body_flat(const OoxmlPackage& pkg, const docx::XmlDocument& doc, uint32_t body,
                      docx::DocxReadingContext& context, const std::vector<docx::DocxComment>& comments,
                      std::vector<DocNode>& nodes) {
  // The facts and the render state are made once for the whole body, so what one block leaves in
  // the state is there for the next.
  docx::ParagraphFacts facts(pkg, doc, context);
  docx::BlockRenderState state;
  std::map<std::string, uint64_t> comment_index;
  // With a duplicate id the first comment keeps the index, as try_emplace does not overwrite.
  for (uint64_t k = 0; k < comments.size(); ++k) comment_index.try_emplace(comments[k].id, k);
  std::vector<std::string> open;
  // Stepping to subtree_end goes from one direct child of the body to the next, so nested
  // paragraphs and tables are left to the block renderer.
  for (uint32_t b = body + 1; b < doc.nodes[body].subtree_end; b = doc.nodes[b].subtree_end) {
    if (doc.nodes[b].kind != docx::XmlNodeKind::element) continue;
    auto [starts, ends, refs] = comment_marks(doc, b);
    // Copied before open changes below, so the block in which a range ends still carries the
    // comment. If range 7 starts in block 1 and ends in block 3, block 1 gets it from starts,
    // block 2 from open, block 3 from this copy, and block 4 no longer.
    std::vector<std::string> ids = open;
    for (const auto* list : {&starts, &ends, &refs})
      for (const auto& id : *list)
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    // A range that starts and ends within this block is not carried on, and an id already open is
    // not added twice.
    for (const auto& st : starts)
      if (std::find(ends.begin(), ends.end(), st) == ends.end() &&
          std::find(open.begin(), open.end(), st) == open.end())
        open.push_back(st);
    for (const auto& e : ends) open.erase(std::remove(open.begin(), open.end(), e), open.end());
    std::vector<uint64_t> indices;
    // An id with no entry in the comment list is passed over, so a dangling mark wraps nothing.
    for (const auto& id : ids)
      if (auto it = comment_index.find(id); it != comment_index.end()) indices.push_back(it->second);
    // Puts the positions in comment list order, whatever order the marks had in the block.
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    // The renderer appends to the shared list, and may add no node or several. The size taken here
    // tells this block's nodes from the earlier ones.
    size_t before = nodes.size();
    docx::render_docx_block(facts, b, state, nodes);
    if (!indices.empty())
      for (size_t k = before; k < nodes.size(); ++k) {
        node::Commented cn;
        cn.comments = indices;
        // The node is moved into the wrapper first, and the wrapper then takes over its slot, so
        // positions in the list do not shift. The indices are copied, since the next node of the
        // block needs them too.
        cn.inner = std::move(nodes[k]);
        nodes[k] = std::move(cn);
      }
  }
}

// A header or footer part counts when it shows text, a table, a picture or a text box.
bool part_has_content(const docx::XmlDocument& d) {
  for (uint32_t i = 0; i < d.nodes.size(); ++i) {
    if (d.nodes[i].kind != docx::XmlNodeKind::element) continue;
    const std::string& l = d.nodes[i].local;
    // These elements count by their presence alone, even when there is no text in them.
    if (l == "tbl" || l == "blip" || l == "imagedata" || l == "txbxContent") return true;
    // White space alone does not count as text, so a header made of blank runs is treated as
    // empty.
    if (l == "t")
      for (uint32_t k = i + 1; k < d.nodes[i].subtree_end; ++k)
        if (d.nodes[k].kind == docx::XmlNodeKind::text) {
          if (!docx::is_blank(d.nodes[k].text)) return true;
          break;
        }
  }
  return false;
}

// Header and footer content through the block renderer, each node in a layered node of the
// furniture; a part that is missing, malformed or empty adds nothing.
void render_headers_footers_flat(const OoxmlPackage& pkg, const docx::XmlDocument& doc, uint32_t body,
                                 docx::DocxReadingContext& context, std::vector<DocNode>& nodes) {
  for (const auto& part : docx::header_footer_parts(pkg, doc, body, context)) {
    auto text = read_xml_part(pkg, part);
    if (!text) continue;
    // The part goes through the same steps in the same order as the main part: alternate content
    // resolved, hidden text marked, then parsed. Both steps rewrite the text, so node positions
    // are valid only for a tree parsed after them.
    std::string resolved = resolve_alternate_content(std::move(*text));
    resolved = docx::mark_hidden_paragraphs(std::move(resolved), *context.hidden_styles, false);
    auto parsed = detail::parse_xml_document(resolved);
    if (!parsed || parsed->nodes.empty() || !part_has_content(*parsed)) continue;
    // The root need not be node 0, so the search runs to the first element; a part without one is
    // skipped.
    uint32_t root = 0;
    while (root < parsed->nodes.size() && parsed->nodes[root].kind != docx::XmlNodeKind::element) ++root;
    if (root >= parsed->nodes.size()) continue;
    // The maps are read for this part by its own name, and the context built from them serves this
    // part's blocks alone.
    docx::PartMaps maps = docx::read_part_maps(pkg, part);
    docx::DocxReadingContext ctx = context.for_part(maps);
    docx::ParagraphFacts facts(pkg, *parsed, ctx);
    // A fresh state for each part, so nothing left by one header or footer reaches the next.
    docx::BlockRenderState state;
    std::vector<DocNode> scratch;
    for (uint32_t k = root + 1; k < parsed->nodes[root].subtree_end; k = parsed->nodes[k].subtree_end)
      docx::render_docx_block(facts, k, state, scratch);
    // The nodes were collected aside so that each can get its wrapper before it joins the
    // document's list.
    for (auto& n : scratch) {
      node::NotesNode layered;
      layered.inner = std::move(n);
      layered.mode = 0;
      nodes.push_back(std::move(layered));
    }
  }
}

}  // namespace

// A bad zip, an exceeded limit, a missing main part or a main part that does not parse ends the
// conversion with an error. Missing styles, numbering, settings or theme do not. The nodes come
// out in a fixed order: body, headers and footers, nodes from the walk, comments, then XML
// comments.
ReaderOutcome convert_docx(const DocxOptions& options, const ConvertSource& source) {
  auto pkg = open_zip_package(source.data());
  if (!pkg) return std::unexpected(docx_error("bad zip"));
  OoxmlLimits limits = ooxml_limits_from_env();
  // Checked before the first part is read, so a package over the limits is refused early.
  if (auto ok = check_ooxml_member_limits(*pkg, limits); !ok)
    return std::unexpected(ConvertError::with_context("docx", InnerError{limit_exceeded_text(ok.error())}));
  install_part_aliases(*pkg, "word/document.xml", docx_alias_table());

  auto main = read_xml_part(*pkg, "word/document.xml");
  if (!main) return std::unexpected(docx_error("no document.xml"));
  std::vector<std::string> xml_comments_raw;
  // The XML comments are collected while they are cut out, since the tree parsed later no longer
  // holds them.
  std::string text = strip_xml_comments_and_pis(std::move(*main), &xml_comments_raw);
  // Set only after the main part has been read, whose comments had to be collected first.
  pkg->strip_markup = true;

  std::string styles_text = read_xml_part(*pkg, "word/styles.xml").value_or("");
  std::string numbering_text = read_xml_part(*pkg, "word/numbering.xml").value_or("");
  auto settings = read_xml_part(*pkg, "word/settings.xml");

  docx::PartMaps maps = docx::read_part_maps(*pkg, "word/document.xml");
  DrawingTheme theme;
  if (auto theme_text = read_xml_part(*pkg, "word/theme/theme1.xml")) theme = read_drawing_theme(*theme_text);
  theme = apply_document_font_size(std::move(theme), styles_text);
  docx::DocxStyleTable styles = docx::parse_styles(styles_text);
  // Numbering is parsed after the styles because it takes the finished style table.
  docx::NumberingTable numbering = docx::parse_numbering(numbering_text, styles);

  text = resolve_alternate_content(std::move(text));
  // A style's hidden state is looked up through at most ten styles, the style itself included.
  docx::HiddenStyleTable hidden = docx::build_hidden_style_table(styles_text, 10);
  text = docx::mark_hidden_paragraphs(std::move(text), hidden, false);
  auto doc = detail::parse_xml_document(text);
  // The error text is worked out from the XML text, so this has to come before the text is
  // released.
  if (!doc) return std::unexpected(xml_parse_error("docx", InnerError{detail::xml_error_text(text)}));
  // The tree keeps what it needs of the text, which can be as large as the tree itself.
  std::string().swap(text);

  std::map<std::string, std::string> bookmark_anchors;
  docx::DocxReadingContext context = docx::DocxReadingContext::over(
      styles, numbering, hidden, maps, theme, bookmark_anchors, options, settings_even_and_odd(settings));
  // The body's drawings are drawn once, by the flat renderer, and handed on to the walk.
  docx::DrawnPictureCache drawn_pictures{&*doc, {}};
  // The context holds a plain pointer, so the cache must live as long as the context is in use,
  // which is to the end of this function.
  context.drawn_pictures = &drawn_pictures;

  VellithDocument out = new_document(source.name);
  std::optional<uint32_t> body;
  for (uint32_t i = 0; i < doc->nodes.size(); ++i)
    if (docx::is_element(*doc, i, "body")) {
      body = i;
      break;
    }
  // A main part without a body gives an empty document, not an error.
  if (!body) return out;
  // Building the anchors needs the context, and the context was made with this map. The map
  // therefore starts empty and is filled here, before the first block is rendered.
  bookmark_anchors = docx::build_bookmark_anchors(*pkg, *doc, *body, context);

  std::vector<docx::DocxComment> comments = docx::read_comments(*pkg);
  std::vector<std::string> xml_comments;
  for (const auto& c : xml_comments_raw) {
    std::string t = docx::trim_ws(c);
    if (!t.empty()) xml_comments.push_back(std::move(t));
  }
  render_body_flat(*pkg, *doc, *body, context, comments, out.nodes);
  // Runs before the header and footer nodes are added, so it sees the body's nodes alone.
  docx::drop_blank_text_between_list_items(out.nodes);
  render_headers_footers_flat(*pkg, *doc, *body, context, out.nodes);
  docx::WalkResult walked = docx::walk_document(*pkg, *doc, *body, context, comments, xml_comments);
  for (auto& n : walked.nodes) out.nodes.push_back(std::move(n));
  out.tree = std::move(walked.tree);
  // Each comment gets its group, whether or not a block refers to it; a comment with id 3 is named
  // comment-3.
  for (const auto& c : comments) {
    node::Group g;
    g.label = "comment_section";
    g.name = fmt::format("comment-{}", c.id);
    g.content_layer = 1;
    g.children.push_back(node::Paragraph{escape_markdown_text(c.text)});
    out.nodes.push_back(std::move(g));
  }
  for (const auto& x : xml_comments) {
    node::AttributedParagraph p;
    // Underscores are escaped first and the result is then escaped for HTML.
    p.text = escape_html_text(escape_underscores(x));
    p.flag = true;
    node::NotesNode n;
    n.inner = DocNode(std::move(p));
    // XML comments carry mode 1, where header and footer nodes carry 0.
    n.mode = 1;
    out.nodes.push_back(std::move(n));
  }
  return out;
}

ReaderOutcome route_docx(ReaderContext& c) {
  DocxOptions o;
  o.keep_connector_pictures = c.options.docx_keep_connector_pictures;
  o.outline_level_headings = c.options.docx_outline_level_headings;
  o.track_changes = c.options.track_changes;
  return convert_docx(o, c.source);
}

}  // namespace vellith
