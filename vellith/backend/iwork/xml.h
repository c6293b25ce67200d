// The XML form of Pages, Numbers and Keynote documents: one index member (index.xml,
// index.apxl, possibly gzip-compressed) in the iWork namespaces. Elements are matched by their
// whole namespace URI and local name, never by prefix; walks run over the node arena in document
// order, so deep nesting costs no call depth.
#pragma once
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith/backend/iwork/model.h"
#include "vellith/backend/ooxml/package.h"
#include "vellith/detail/xml_tree.h"
#include "vellith/error.h"

namespace vellith::iwork {

inline constexpr std::string_view kSf = "http://developer.apple.com/namespaces/sf";
inline constexpr std::string_view kSfa = "http://developer.apple.com/namespaces/sfa";
inline constexpr std::string_view kSl = "http://developer.apple.com/namespaces/sl";
inline constexpr std::string_view kLs = "http://developer.apple.com/namespaces/ls";
inline constexpr std::string_view kKeynote2 = "http://developer.apple.com/namespaces/keynote2";

using detail::XmlDocument;
using NodeId = uint32_t;

struct SfGeometry {
  double x = 0, y = 0, w = 0, h = 0;
};

struct SfDataMember {
  std::string path;
  std::optional<Bytes> data;
};

// The member as UTF-8 text: read under VELLITH_MAX_PART_BYTES, gunzipped (100 MiB) for ".gz".
std::expected<std::string, ConvertError> read_iwork_xml_part(const OoxmlPackage& package, std::string_view member,
                                                             std::string_view app);
// Depth guard, then the tree with any document type declaration refused.
std::expected<XmlDocument, ConvertError> parse_iwork_index(std::string_view text, std::string_view member);

bool is_sf(const XmlDocument& d, NodeId i, std::string_view local);
const detail::XmlAttrValue* sf_attr(const XmlDocument& d, NodeId i, std::string_view local);
const detail::XmlAttrValue* sfa_attr(const XmlDocument& d, NodeId i, std::string_view local);
std::optional<uint64_t> sf_attr_usize(const XmlDocument& d, NodeId i, std::string_view local);
std::optional<double> sf_attr_f64(const XmlDocument& d, NodeId i, std::string_view local);
std::optional<double> parse_f64(std::string_view text);  // trimmed; inf, infinity, nan in any case
std::optional<uint64_t> parse_usize(std::string_view text);
bool is_sf_media_element(const XmlDocument& d, NodeId i);
std::optional<SfDataMember> read_sf_data_member(const XmlDocument& d, NodeId i, const OoxmlPackage& package);
std::optional<SfGeometry> sf_geometry(const XmlDocument& d, NodeId i);
// First element `sf:local` in the subtree of i (i included).
std::optional<NodeId> find_sf_in_subtree(const XmlDocument& d, NodeId i, std::string_view local);
std::optional<NodeId> find_sf_child(const XmlDocument& d, NodeId i, std::string_view local);
// Every text node of the subtree, joined.
std::string descendant_text(const XmlDocument& d, NodeId i);

// ---- text and styles

using ParagraphStyleMap = std::map<std::string, std::optional<std::string>>;
using CharacterStyleMap = std::map<std::string, std::optional<CharFormat>>;
using ListStyleMap = std::map<std::string, ListStyle>;

ParagraphStyleMap collect_paragraph_styles(const XmlDocument& d, NodeId root);
CharacterStyleMap collect_character_styles(const XmlDocument& d, NodeId root, std::string_view style_local);
ListStyleMap collect_list_styles(const XmlDocument& d, NodeId root);
std::vector<IworkRun> sf_paragraph_runs(const XmlDocument& d, NodeId paragraph, const CharacterStyleMap& styles);

// ---- tables and cells

std::optional<TableRecord> read_sf_table(const XmlDocument& d, NodeId tabular_model);
std::optional<std::string> sf_cell_text(const XmlDocument& d, NodeId cell);

// ---- readers

struct KeynoteStyleContext {
  CharacterStyleMap characters;
  ListStyleMap lists;
  std::map<std::string, std::string> paragraph_lists;  // paragraph style key -> list style id
};

// Each paragraph style key to the list style it uses, through at most 8 styles of its parent chain.
std::map<std::string, std::string> collect_paragraph_list_styles(const XmlDocument& d, NodeId root);
std::optional<double> sfa_attr_f64(const XmlDocument& d, NodeId i, std::string_view local);
KeynoteSlide keynote_xml_convert(const XmlDocument& d, NodeId slide, const OoxmlPackage& package,
                                 const KeynoteStyleContext& styles);
struct ChartShareRow {
  std::string name;
  std::vector<std::optional<double>> values;
};
struct ChartShare {
  std::vector<std::string> columns;
  std::vector<ChartShareRow> rows;
};
// Member name without ".chrtshr" -> its rows and columns.
using ChartShares = std::map<std::string, ChartShare>;

std::optional<int64_t> sf_attr_i64(const XmlDocument& d, NodeId i, std::string_view local);
// The element after the "key" child whose text is `key`.
std::optional<NodeId> plist_dict_value(const XmlDocument& d, NodeId dict, std::string_view key);
// "True" / "False" for elements named true / false, else the first child's text.
std::string text_or_bool(const XmlDocument& d, NodeId i);
ChartShares load_chart_shares(const OoxmlPackage& package);
std::optional<IworkChart> read_chart_info(const XmlDocument& d, NodeId info, const ChartShares& shares);
std::expected<std::vector<NumbersSheet>, ConvertError> numbers_xml_convert(const OoxmlPackage& package,
                                                                           std::string_view member);

std::expected<KeynoteShow, ConvertError> read_keynote_xml(const OoxmlPackage& package, std::string_view member);

std::expected<PagesModel, ConvertError> pages_xml_convert(const OoxmlPackage& package, std::string_view member);

}  // namespace vellith::iwork
