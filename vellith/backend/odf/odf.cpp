// ODF reader entry: the package or flat XML document, encryption refusal, styles, hidden
// content cut from the text, charts read ahead, then the item walk and the tree walk chosen by
// the children of the office body.
#include "vellith/backend/odf/odf.h"

#include <fmt/format.h>

#include <algorithm>

#include "vellith/backend/odf/route.h"
#include "vellith/backend/offcrypto/decrypt.h"
#include "vellith/backend/size_guards.h"
#include "vellith/source.h"

namespace vellith::odf {

namespace {

constexpr std::string_view kTextNs = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view kOldTextNs = "http://openoffice.org/2000/text";

ConvertError parse_failure() { return xml_parse_error("odf", InnerError{"malformed XML", false, nullptr}); }

std::optional<Id> first_named(const XmlDocument& d, std::string_view local) {
  for (Id i = 0; i < d.nodes.size(); ++i)
    if (named(d, i, local)) return i;
  return std::nullopt;
}

bool manifest_encrypts_content(const XmlDocument& m) {
  for (Id i = 0; i < m.nodes.size(); ++i)
    if (named(m, i, "file-entry") && attr_value(m, i, "full-path") == "content.xml" &&
        first_child_named(m, i, "encryption-data"))
      return true;
  return false;
}

// The text with hidden inline content (and hidden paragraphs of cells, items and notes) cut
// out by byte range; hidden top-level paragraphs stay for the walks to mark invisible. None when
// there is nothing to cut: the text and its parse stand as they are.
std::optional<std::string> strip_hidden_content(const std::string& text, const XmlDocument& d, const OdfContext& ctx) {
  auto body = first_named(d, "body");
  if (!body) return std::nullopt;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> cuts;
  auto text_ns = [&](Id i) { return d.nodes[i].ns == kTextNs || d.nodes[i].ns == kOldTextNs; };
  for (Id i = *body + 1; i < d.nodes[*body].subtree_end; ++i) {
    if (!is_hidden_element(ctx, d, i)) continue;
    const std::string& l = d.nodes[i].local;
    bool cut = false;
    if (l == "h" || l == "p") {
      for (int64_t p = d.nodes[i].parent; p >= 0 && !cut; p = d.nodes[p].parent) {
        Id a = static_cast<Id>(p);
        if (!is_element(d, a)) continue;
        if ((text_ns(a) && (d.nodes[a].local == "note" || d.nodes[a].local == "list-item")) ||
            d.nodes[a].local == "table-cell")
          cut = true;
      }
    } else {
      std::optional<Id> para;
      for (int64_t p = d.nodes[i].parent; p >= 0; p = d.nodes[p].parent) {
        Id a = static_cast<Id>(p);
        if (text_ns(a) && (d.nodes[a].local == "h" || d.nodes[a].local == "p")) {
          para = a;
          break;
        }
      }
      cut = !para || !is_hidden_element(ctx, d, *para);
    }
    if (cut) cuts.emplace_back(d.nodes[i].begin, d.nodes[i].end);
  }
  if (cuts.empty()) return std::nullopt;
  std::sort(cuts.begin(), cuts.end());
  std::string out;
  out.reserve(text.size());
  std::uint64_t pos = 0;
  for (const auto& [b, e] : cuts) {
    if (b < pos) continue;
    out.append(text, pos, b - pos);
    pos = e;
  }
  if (pos < text.size()) out.append(text, pos, std::string::npos);
  return out;
}

void read_charts(OdfContext& ctx, const OoxmlPackage& pkg, const XmlDocument& content) {
  for (Id i = 0; i < content.nodes.size(); ++i) {
    if (!named(content, i, "object")) continue;
    auto href = attr_value(content, i, "href");
    if (!href) continue;
    std::string name = strip_dot_slash(*href);
    if (ctx.charts.contains(name)) continue;
    auto text = read_xml_part(pkg, name + "/content.xml");
    if (!text) continue;
    auto doc = detail::parse_xml_document(*text);
    if (!doc || doc->nodes.empty()) continue;
    // The kind: the first chart element whose class names one, else the first series that does.
    std::vector<Id> chart_elements, series;
    for (Id k = 0; k < doc->nodes.size(); ++k) {
      if (named(*doc, k, "chart")) chart_elements.push_back(k);
      if (named(*doc, k, "series")) series.push_back(k);
    }
    if (chart_elements.empty()) continue;
    std::optional<std::string> kind;
    for (const auto* list : {&chart_elements, &series})
      for (Id k : *list)
        if (auto cls = attr_value(*doc, k, "class"); !kind && cls) kind = odf_chart_kind(*cls);
    auto table = named(*doc, 0, "table") ? std::optional<Id>(0) : first_descendant_named(*doc, 0, "table");
    if (!table) continue;
    auto data = read_odf_table(*doc, *table, ctx, true);
    if (!data) continue;
    ctx.charts.emplace(name, OdfChart{kind.value_or("other_chart"), std::move(*data)});
  }
}

struct Walked {
  TreeResult tree;
  bool any = false;
};

void text_path(const XmlDocument& d, Id x, const XmlDocument* styles, OdfContext& ctx, VellithDocument& doc,
               Walked& out) {
  auto records = collect_annotations(d, x);
  auto groups = thread_annotations(records);
  std::uint64_t ordinal = 0;
  for (const auto& g : groups)
    for (std::size_t r : g) ctx.comment_numbers[records[r].element] = ordinal++;
  auto furniture = collect_page_furniture(styles, d);
  walk_odf_blocks(d, child_elements(d, x), ctx, doc);
  add_page_furniture_nodes(furniture, ctx, doc);
  add_footnote_nodes(d, x, doc);
  add_comment_nodes(records, doc);
  out.tree = walk_odf_text_tree(d, x, ctx, records, furniture);
  out.any = true;
}

void sheet_path(const XmlDocument& d, Id x, const OdfContext& ctx, VellithDocument& doc, Walked& out) {
  read_ods_table(d, x, ctx, doc);
  out.tree = walk_ods_sheet_tree(d, x, ctx);
  out.any = true;
}

void slide_path(const XmlDocument& d, Id x, const OdfContext& ctx, VellithDocument& doc, Walked& out) {
  walk_odp_pages(d, x, ctx, doc);
  out.tree = walk_odp_slide_tree(d, x, ctx);
  out.any = true;
}

}  // namespace

ReaderOutcome odf_convert(const ConvertSource& source, const ImageLimits& limits, std::uint8_t track_changes) {
  if (track_changes == 1 || track_changes == 2)
    return std::unexpected(ConvertError::unsupported_option(
        fmt::format("odf: track_changes={} is not implemented by the ODF reader (its text is the accepted view); "
                    "accept is",
                    track_changes == 1 ? "reject" : "all")));
  std::string_view bytes = source.data();
  std::optional<OoxmlPackage> pkg = open_zip_package(bytes);
  std::string content_text;
  std::optional<std::string> styles_text;
  if (pkg) {
    // Only a manifest naming an encryption-data element can encrypt the content, and a name
    // holds no references, so a manifest without those letters is not parsed at all.
    if (auto m = read_xml_part(*pkg, "META-INF/manifest.xml"); m && m->find("encryption-data") != std::string::npos)
      if (auto md = detail::parse_xml_document(*m); md && manifest_encrypts_content(*md))
        return std::unexpected(offcrypto::encrypted_document_error(
            input_format_name(source.format),
            offcrypto::EncryptionError{offcrypto::EncryptionError::Kind::NotDecryptable, "ODF package encryption"}));
    auto c = read_xml_part(*pkg, "content.xml");
    if (!c) return std::unexpected(ConvertError::parse("odf: no content.xml"));
    content_text = std::move(*c);
    styles_text = read_xml_part(*pkg, "styles.xml");
  } else {
    auto decoded = decode_source_for_reader(source);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    content_text = std::move(*decoded).into_string();
    // A flat document meets the same nesting limit as a package part before it is parsed.
    if (auto ok = xml_depth_guard(content_text, source.name); !ok) return std::unexpected(std::move(ok.error()));
  }
  auto first = detail::parse_xml_document(content_text);
  if (!first || first->nodes.empty()) return std::unexpected(parse_failure());
  if (!pkg && first->nodes[0].local != "document-content" && first->nodes[0].local != "document")
    return std::unexpected(ConvertError::parse("odf: not a zip package or flat office XML"));
  std::unique_ptr<XmlDocument> styles;
  if (styles_text)
    if (auto s = detail::parse_xml_document(*styles_text); s && !s->nodes.empty())
      styles = std::make_unique<XmlDocument>(std::move(*s));

  OdfContext ctx;
  ctx.image_limits = limits;
  ctx.budget = make_image_budget(limits);
  ctx.copy_bytes_left = max_part_bytes();
  read_styles(ctx, *first);
  if (styles) read_styles(ctx, *styles);
  std::optional<std::string> cut = strip_hidden_content(content_text, *first, ctx);
  std::optional<XmlDocument> content;
  if (cut) {
    first.reset();
    std::string().swap(content_text);
    content = detail::parse_xml_document(*cut);
    if (!content || content->nodes.empty()) return std::unexpected(parse_failure());
  } else {
    content = std::move(first);
  }
  const XmlDocument& d = *content;

  if (pkg) {
    ctx.package_members = std::set<std::string>(pkg->member_names->begin(), pkg->member_names->end());
    ctx.package = &*pkg;
    read_charts(ctx, *pkg, d);
  }

  VellithDocument doc = new_document(source.name);
  auto body = first_named(d, "body");
  if (!body) return doc;
  const XmlDocument* styles_doc = styles.get();
  Walked walked;
  for (Id c : child_elements(d, *body)) {
    const std::string& l = d.nodes[c].local;
    if (l == "text")
      text_path(d, c, styles_doc, ctx, doc, walked);
    else if (l == "spreadsheet")
      sheet_path(d, c, ctx, doc, walked);
    else if (l == "presentation")
      slide_path(d, c, ctx, doc, walked);
  }
  if (!walked.any) {
    auto cls = attr_value(d, 0, "class");
    if (cls == "presentation" || has_descendant_named(d, *body, "page"))
      slide_path(d, *body, ctx, doc, walked);
    else if (cls == "spreadsheet")
      sheet_path(d, *body, ctx, doc, walked);
    else
      text_path(d, *body, styles_doc, ctx, doc, walked);
  }
  if (walked.tree.tree) {
    for (const auto& p : walked.tree.pages)
      push_node(doc, node::PageInfo{p.page_no, static_cast<float>(p.width), static_cast<float>(p.height)});
    doc.tree = std::move(walked.tree.tree);
  }
  return doc;
}

}  // namespace vellith::odf

namespace vellith {

ReaderOutcome route_odf(ReaderContext& c) {
  return odf::odf_convert(c.source, image_limits(c.options), c.options.track_changes);
}

}  // namespace vellith
