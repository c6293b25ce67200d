// The DOCX conversion driver: the package opened under its limits, the main part and its
// companions read, then the body walked into the item tree and the flat node list.
#include "vellith/backend/docx/docx.h"

#include <fmt/format.h>

#include "vellith/backend/docx/model.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/ooxml/markup_compat.h"
#include "vellith/backend/size_guards.h"

namespace vellith {

namespace {

ConvertError docx_error(std::string text) { return ConvertError::message(fmt::format("docx: {}", text)); }

bool settings_even_and_odd(const std::optional<std::string>& settings) {
  if (!settings) return false;
  auto doc = detail::parse_xml_document(*settings);
  if (!doc) return false;
  for (uint32_t i = 0; i < doc->nodes.size(); ++i)
    if (docx::is_element(*doc, i, "evenAndOddHeaders")) return docx::on_off_value(*doc, i);
  return false;
}

}  // namespace

ReaderOutcome convert_docx(const DocxOptions& options, const ConvertSource& source) {
  auto pkg = open_zip_package(source.data());
  if (!pkg) return std::unexpected(docx_error("bad zip"));
  OoxmlLimits limits = ooxml_limits_from_env();
  if (auto ok = check_ooxml_member_limits(*pkg, limits); !ok)
    return std::unexpected(ConvertError::with_context("docx", InnerError{limit_exceeded_text(ok.error())}));
  install_part_aliases(*pkg, "word/document.xml", docx_alias_table());

  auto main = read_xml_part(*pkg, "word/document.xml");
  if (!main) return std::unexpected(docx_error("no document.xml"));
  std::vector<std::string> xml_comments_raw;
  std::string text = strip_xml_comments_and_pis(std::move(*main), &xml_comments_raw);
  pkg->strip_markup = true;

  std::string styles_text = read_xml_part(*pkg, "word/styles.xml").value_or("");
  std::string numbering_text = read_xml_part(*pkg, "word/numbering.xml").value_or("");
  auto settings = read_xml_part(*pkg, "word/settings.xml");

  docx::PartMaps maps = docx::read_part_maps(*pkg, "word/document.xml");
  DrawingTheme theme;
  if (auto theme_text = read_xml_part(*pkg, "word/theme/theme1.xml")) theme = read_drawing_theme(*theme_text);
  theme = apply_document_font_size(std::move(theme), styles_text);
  docx::StyleTable styles = docx::parse_styles(styles_text);
  docx::NumberingTable numbering = docx::parse_numbering(numbering_text, styles);

  text = resolve_alternate_content(std::move(text));
  docx::HiddenStyleTable hidden = docx::build_hidden_style_table(styles_text, 10);
  text = docx::mark_hidden_paragraphs(std::move(text), hidden, false);
  auto doc = detail::parse_xml_document(text);
  if (!doc) return std::unexpected(xml_parse_error("docx", InnerError{detail::xml_error_text(text)}));

  docx::ReadingContext context;
  context.styles = &styles;
  context.numbering = &numbering;
  context.part = &maps;
  context.theme = &theme;
  context.hidden = &hidden;
  context.options = options;
  context.even_and_odd_headers = settings_even_and_odd(settings);

  VellithDocument out = new_document(source.name);
  std::optional<uint32_t> body;
  for (uint32_t i = 0; i < doc->nodes.size(); ++i)
    if (docx::is_element(*doc, i, "body")) {
      body = i;
      break;
    }
  if (!body) return out;
  context.bookmark_anchors = docx::build_bookmark_anchors(*pkg, *doc, *body, context);

  std::vector<docx::DocxComment> comments = docx::read_comments(*pkg);
  std::vector<std::string> xml_comments;
  for (const auto& c : xml_comments_raw) {
    std::string t = docx::trim_ws(c);
    if (!t.empty()) xml_comments.push_back(std::move(t));
  }
  docx::WalkResult walked = docx::walk_document(*pkg, *doc, *body, context, comments, xml_comments);
  out.nodes = std::move(walked.nodes);
  out.tree = std::move(walked.tree);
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
    p.text = escape_html_text(escape_underscores(x));
    p.flag = true;
    node::NotesNode n;
    n.inner = DocNode(std::move(p));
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
