// The HTML exporter: a document as one self-contained HTML page.
//
// The exporter walks the document's JSON value (the stored document JSON's vocabulary, built
// in memory by `build_page_value` with only the members the walk reads; `build_document_value`
// builds the full one) by its "self_ref" and "$ref" texts, not the typed document. Each item
// is rendered at most once; captions and footnotes only with their parent. The page is built
// on a thread of its own with a 256 MiB stack, and containers nested deeper than
// `kMaxHtmlNesting` give their content to the enclosing container, which renders it in
// document order, so no document can exhaust that stack.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vellith-core/json.h"
#include "vellith-core/markdown.h"

namespace vellith {

inline constexpr std::size_t kMaxHtmlNesting = 64;

struct HtmlExportOptions {
  std::string artifacts_dir = "artifacts";
  bool include_body = true;
  bool include_furniture = false;
  bool include_notes = false;
  bool include_invisible = false;
  bool include_background = false;
  ImageMode image_mode = ImageMode::Placeholder;
};

// Both texts are the caller's: the Markdown reader passes its own picture prefix and marker.
struct HtmlRoundTripMarks {
  std::string picture_ref_prefix;
  std::string raw_html_marker;
};

struct HtmlArtifact {
  std::string path;
  Bytes bytes;
};

struct HtmlExport {
  std::string html;
  std::vector<HtmlArtifact> artifacts;
};

struct HtmlSerializer {
  std::string artifacts_dir;
  std::vector<HtmlArtifact> artifacts;
  const Json* root = nullptr;
  const std::vector<TableGrid>* typed_tables = nullptr;
  std::unordered_set<std::string_view> visited;
  std::unordered_set<std::string_view> caption_refs;
  std::unordered_set<std::string_view> footnote_refs;
  std::unordered_set<std::string_view> caption_descendants;
  std::optional<std::string> picture_ref_prefix;
  std::optional<std::string> raw_html_marker;
  std::uint64_t image_counter = 0;
  bool picture_descriptions = false;
  bool layers[5] = {true, false, false, false, false};  // body, furniture, notes, invisible, background
  ImageMode image_mode = ImageMode::Placeholder;
  // Resolved children of an item (pictures: only their captions), built once per item.
  std::unordered_map<const Json*, std::vector<const Json*>> children_cache;
  std::size_t depth = 0;  // open render_item_children calls
};

// The document as a JSON value; tables go to `typed_tables` (their data member becomes
// {"_typed_table": index}) when a side list is given.
Json build_document_value(const DocumentJson& collections, std::vector<TableGrid>* typed_tables);
// The same value for a record the caller gives up, holding only what the page reads: its own
// values are moved out, and the item tree's texts and groups come without provenance, parents,
// original texts, comments and group names.
Json build_page_value(DocumentJson&& collections, std::vector<TableGrid>* typed_tables);

std::string export_html(const VellithDocument& document, const std::optional<HtmlRoundTripMarks>& marks);
HtmlExport export_html_document(const VellithDocument& document, const HtmlExportOptions& options,
                                const std::optional<HtmlRoundTripMarks>& marks);
// The page of a document value already built (on the serialiser thread, like the above).
HtmlExport export_html_value(const Json& root, const std::vector<TableGrid>& typed_tables,
                             const HtmlExportOptions& options, bool picture_descriptions,
                             const std::optional<HtmlRoundTripMarks>& marks);

// Pieces of the walk, public for the table, region and metadata renderers and for tests.
const Json* resolve_item_ref(const Json& root, std::string_view ref);
const Json* resolve_collection_ref(const Json& root, std::string_view ref);
bool is_excluded_by_layer(const HtmlSerializer& s, const Json& item);
std::string escape_html(std::string_view text, bool quotes);
std::vector<std::string> render_item_children(HtmlSerializer& s, const Json& item, bool inline_);
std::vector<const Json*> collect_descendants(HtmlSerializer& s, const Json& item);
std::string render_html_item(HtmlSerializer& s, const Json& item, bool inline_);
std::string render_captions(HtmlSerializer& s, const Json& item, std::string_view tag);
std::string render_footnotes(HtmlSerializer& s, const Json& item);
std::string render_image_tag(HtmlSerializer& s, std::optional<std::string_view> uri, std::string_view alt);
std::string render_formula(std::string_view text, bool inline_, bool raw);
std::string text_direction(std::string_view text);
std::optional<std::string> picture_alt_description(const Json& item);
std::string render_table_rows(HtmlSerializer& s, const Json& data);
std::string render_graph_region(HtmlSerializer& s, const Json& item, std::string_view css_class);
std::string render_meta_block(HtmlSerializer& s, const Json& item);
std::vector<std::string> format_mentions(const Json& mentions);

}  // namespace vellith
