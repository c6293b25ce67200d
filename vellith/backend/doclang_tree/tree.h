// The DocLang tree reader: the parsed DocLang document as the document's item tree, with the
// provenance of "location" elements, form fields, per-run formatting, threads, lists, tables with
// rich cells, pictures and tracks. It runs after the flat reader on the same parsed tree and never
// fails. Beside it, the small queries both of them ask of the tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/doclang/doclang.h"

namespace vellith::doclang {

using Nodes = std::vector<std::uint32_t>;

// ---- queries over the parsed tree

bool is_doclang_meta_name(std::string_view name);
// An element that is neither metadata nor one of the inline wrappers ("br", "bold", ...).
bool is_doclang_block_element(const XmlDocument& doc, std::uint32_t node);
// Every node but the text nodes that are blank (Unicode white space).
Nodes significant_child_nodes(const XmlDocument& doc, const Nodes& nodes);
Nodes non_meta_element_nodes(const XmlDocument& doc, const Nodes& nodes);
Nodes non_meta_element_children(const XmlDocument& doc, std::uint32_t element);
Nodes meta_element_children(const XmlDocument& doc, std::uint32_t element);
Nodes block_element_children(const XmlDocument& doc, std::uint32_t element);
// The run of "location" elements from `start`, at most `limit` long.
Nodes leading_location_entries(const XmlDocument& doc, const Nodes& entries, std::size_t start, std::size_t limit);
// Positions p, start <= p < end, of the "ldiv" elements.
std::vector<std::size_t> ldiv_positions(const XmlDocument& doc, const Nodes& nodes, std::size_t start, std::size_t end);
// The non-empty texts of the cells, row by row, with their emphasis marks removed.
std::vector<std::string> table_cell_plain_texts(const std::vector<std::vector<std::string>>& rows);
// The text cut at each blank line, remaining line feeds made hard breaks ("  \n").
std::vector<std::string> hard_break_paragraphs(std::string_view text);

// Cell-kind codes of the table tokens (fcel 0, ched 1, rhed 2, ecel 3, lcel 4, ucel 5, xcel 6), and
// the per-cell flags they give over `columns` columns; short rows count as padded with ecel.
std::uint8_t cell_code(std::string_view token);
using FlagRows = std::vector<std::vector<bool>>;
FlagRows horizontal_span_flags(const std::vector<std::vector<std::uint8_t>>& rows, std::size_t columns);
FlagRows vertical_span_flags(const std::vector<std::vector<std::uint8_t>>& rows, std::size_t columns);
FlagRows row_header_flags(const std::vector<std::vector<std::uint8_t>>& rows, std::size_t columns);

// ---- element metadata

struct MetadataSplit {
  Nodes head;     // the leading metadata elements and blank text
  Nodes content;  // everything from the first other child on
};
MetadataSplit split_metadata_children(const XmlDocument& doc, std::uint32_t element);
std::uint8_t metadata_content_layer(const XmlDocument& doc, const Nodes& head);
std::uint8_t element_content_layer(const XmlDocument& doc, std::uint32_t element);
std::optional<std::string> metadata_thread_id(const XmlDocument& doc, std::uint32_t element);
// The link of the nearest "href" in the leading metadata of the element or an ancestor; only a
// target the link allow-list accepts is kept.
std::optional<std::string> inherited_hyperlink(const XmlDocument& doc, std::uint32_t element);
std::optional<std::uint32_t> child_element_named(const XmlDocument& doc, std::uint32_t node, std::string_view name);

// ---- text of the source

// Decodes the five predefined references and numeric ones; anything else stays as written.
std::string decode_xml_entities(std::string_view text);
// A text node as pieces: CDATA sections apart from the text around them.
std::vector<std::string> text_node_pieces(const XmlDocument& doc, std::string_view source, std::uint32_t node);
struct CodeText {
  std::string text;
  std::optional<std::string> language;
};
CodeText code_text_and_language(const XmlDocument& doc, std::uint32_t code);
// A language name as code items name it ("TeX" gives "Latex"); none for "other", "unknown", ...
std::optional<std::string> normalized_code_language(std::string_view written);

// ---- the reader

std::vector<ProvenanceItem> provenance_from_locations(const XmlDocument& doc, std::uint64_t page, const Nodes& nodes);

struct TreeBuild {
  ItemTree tree;
  std::uint64_t pages = 1;
};
// The item tree of the document under `root` (a "doclang" element). Pictures and media come from
// the package of `media`, which the flat reader has used before (its sources are not read twice).
TreeBuild doclang_build_document(FlatContext& media, std::uint32_t root);

}  // namespace vellith::doclang
