// The DocLang entry: the text from the XML file or the DCLX package, the checks in their order,
// then the flat reader and one page-size node per page.
#include "vellith/backend/doclang/doclang.h"

#include <algorithm>

#include "vellith/backend/doclang_tree/tree.h"
#include "vellith/backend/size_guards.h"
#include "vellith/zip_archive.h"

namespace vellith::doclang {

namespace {

using detail::XmlNodeKind;

bool is_table_token(std::string_view n) {
  return n == "fcel" || n == "ecel" || n == "ched" || n == "rhed" || n == "srow" || n == "corn" || n == "lcel" ||
         n == "ucel" || n == "xcel";
}

// A document type declaration before the root element. Found before anything else runs, so that
// an entity declared in one never reaches a parser.
bool has_doctype(std::string_view text) {
  std::size_t at = 0;
  while ((at = text.find("<!", at)) != std::string_view::npos) {
    std::string_view rest = text.substr(at + 2);
    if (rest.starts_with("--")) {
      std::size_t end = text.find("-->", at + 4);
      if (end == std::string_view::npos) return false;
      at = end + 3;
      continue;
    }
    if (rest.starts_with("DOCTYPE")) return true;
    at += 2;
    if (rest.starts_with("[CDATA[")) return false;  // inside the document by now
  }
  return false;
}

// Cell tags of one table, inside wrapper elements too; tables inside it are counted on their own.
void count_cells(const XmlDocument& doc, std::uint32_t e, std::uint64_t& rows, std::uint64_t& widest,
                 std::uint64_t& current) {
  for (std::uint32_t c : doc.child_elements(e)) {
    const std::string& name = doc.nodes[c].local;
    if (name == "nl") {
      if (current > 0) {
        ++rows;
        widest = std::max(widest, current);
        current = 0;
      }
    } else if (is_table_token(name)) {
      ++current;
    } else if (name != "table" && name != "index" && name != "tabular") {
      count_cells(doc, c, rows, widest, current);
    }
  }
}

// The flat track nodes take the media of the tree's track items, pair by pair in document order.
void join_track_media(std::vector<DocNode>& nodes, const ItemTree& tree) {
  std::vector<node::Track*> flat;
  for (DocNode& n : nodes) {
    DocNode* inner = &n;
    if (auto* layered = n.get<node::NotesNode>()) inner = &*layered->inner;
    if (auto* t = inner->get<node::Track>()) flat.push_back(t);
  }
  std::size_t k = 0;
  for (const TreeNode& n : tree.nodes) {
    const auto* t = std::get_if<item::Track>(&n.item);
    if (!t) continue;
    if (k >= flat.size()) break;
    flat[k]->audio = t->audio;
    flat[k]->video = t->video;
    ++k;
  }
}

}  // namespace

std::expected<void, ConvertError> check_doclang_table_budget(const XmlDocument& doc) {
  TableCellBudget budget = table_cell_budget();
  for (std::uint32_t i = 0; i < doc.nodes.size(); ++i) {
    const auto& n = doc.nodes[i];
    if (n.kind != XmlNodeKind::element || !(n.local == "table" || n.local == "tabular" || n.local == "index")) continue;
    std::uint64_t rows = 0, widest = 0, current = 0;
    count_cells(doc, i, rows, widest, current);
    if (current > 0) {
      ++rows;
      widest = std::max(widest, current);
    }
    auto charged = charge_table_cells(budget, "doclang <" + n.local + ">", rows, widest);
    if (!charged)
      return std::unexpected(ConvertError::with_context("doclang", InnerError{limit_exceeded_text(charged.error())}));
  }
  return {};
}

ReaderOutcome doclang_convert(const ConvertSource& source, const ConvertOptions& options) {
  std::string text;
  std::optional<ZipArchive> package;
  if (source.format == InputFormat::dclx) {
    package = ZipArchive::open(source.data());
    if (!package) return std::unexpected(ConvertError::message("dclx: not a zip archive"));
    std::optional<std::string> part = read_part_limited(*package, "document.xml");
    if (!part) return std::unexpected(ConvertError::message("dclx: no document.xml"));
    text = std::move(*part);
  } else {
    auto decoded = decode_source_for_reader(source);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    text = std::move(*decoded).into_string();
  }
  if (auto guard = xml_depth_guard(text, "doclang"); !guard) return std::unexpected(std::move(guard.error()));
  if (has_doctype(text))
    return std::unexpected(xml_parse_error("doclang", InnerError{"a document type declaration is not accepted"}));
  // The normaliser skips declarations, so the refusal above must come first.
  if (std::optional<std::string> normalized = normalize_doclang_xml(text)) text = std::move(*normalized);
  auto parsed = detail::parse_xml_document_checked(text, false);
  if (!parsed) return std::unexpected(xml_parse_error("doclang", InnerError{parsed.error()}));
  const XmlDocument& doc = *parsed;
  if (doc.nodes.empty() || doc.nodes[0].local != "doclang")
    return std::unexpected(ConvertError::message("doclang: unexpected root element <" +
                                                 (doc.nodes.empty() ? std::string() : doc.nodes[0].local) + ">"));
  if (auto budget = check_doclang_table_budget(doc); !budget) return std::unexpected(std::move(budget.error()));
  VellithDocument out = new_document(source.name);
  FlatContext cx{doc, text, {}};
  if (package) {
    cx.package = &*package;
    cx.budget = make_image_budget(image_limits(options));
  }
  doclang_read_element(cx, 0, out.nodes);
  // The tree reader asks for the same sources and media; its warnings would repeat the flat one's.
  cx.quiet = true;
  TreeBuild built = doclang_build_document(cx, 0);
  join_track_media(out.nodes, built.tree);
  out.tree = std::move(built.tree);
  for (std::uint64_t p = 1; p <= built.pages; ++p) push_node(out, DocNode(node::PageInfo{p, 512.0f, 512.0f}));
  return out;
}

}  // namespace vellith::doclang

namespace vellith {
ReaderOutcome route_doclang(ReaderContext& c) { return doclang::doclang_convert(c.source, c.options); }
}  // namespace vellith
