// XBRL instances and inline XBRL reports: facts with their periods, units and decimals, a
// taxonomy read from local schemas, linkbases and taxonomy packages (never the network), the
// fact graph (one key-value item) and the HTML conversion of every text block.
//
// The road of one input: `xbrl_convert` decodes and parses it (an inline report that is not
// well-formed XML goes to the HTML reader with a warning), reads an `XbrlInstance` (plain or
// inline), loads the taxonomy, builds the fact graph and joins title, text blocks and graph.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/html.h"
#include "vellith/backend/registry.h"
#include "vellith/detail/xml_tree.h"
#include "vellith/zip_archive.h"

namespace vellith::xbrl {

using detail::XmlDocument;
using Node = uint32_t;

inline constexpr std::string_view kInstanceNs = "http://www.xbrl.org/2003/instance";
inline constexpr std::string_view kLinkbaseNs = "http://www.xbrl.org/2003/linkbase";
inline constexpr std::string_view kXlinkNs = "http://www.w3.org/1999/xlink";
inline constexpr std::string_view kSchemaNs = "http://www.w3.org/2001/XMLSchema";
inline constexpr std::string_view kSchemaInstanceNs = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr std::string_view kIso4217Ns = "http://www.xbrl.org/2003/iso4217";
inline constexpr std::string_view kInline2008Ns = "http://www.xbrl.org/2008/inlineXBRL";
inline constexpr std::string_view kInline2013Ns = "http://www.xbrl.org/2013/inlineXBRL";
inline constexpr std::string_view kParentChildArcrole = "http://www.xbrl.org/2003/arcrole/parent-child";
inline constexpr std::string_view kSummationItemArcrole = "http://www.xbrl.org/2003/arcrole/summation-item";

// The value of an inline fact whose transform, scale or number cannot be read.
inline constexpr std::string_view kTransformError = "(ixTransformValueError)";

// ---------------------------------------------------------------------------------------------
// The instance model, common to plain instances and inline reports

struct XbrlFact {
  std::string ns;    // namespace name of the concept; empty without one
  std::string name;  // local name
  std::string value;
  std::optional<std::string> prefix;
  std::optional<std::string> context_ref, unit_ref, decimals;

  // Takes part in the fact graph.
  bool numeric() const { return unit_ref && !value.empty(); }
};

// A unit's text and whether it is a currency (every measure an ISO 4217 code, no division):
// only those are shown as "currency: ...", shares and pure units as "unit: ...".
struct UnitText {
  std::string text;
  bool currency = false;
};

using ContextPeriods = std::unordered_map<std::string, std::string>;  // context id -> period text
using UnitTexts = std::unordered_map<std::string, UnitText>;          // unit id -> unit text

struct XbrlInstance {
  std::vector<std::string> schema_refs;
  std::vector<XbrlFact> facts;
  ContextPeriods contexts;
  UnitTexts units;
};

// The parsed text beside its tree: element prefixes are read from the start tags themselves.
struct XmlSource {
  const XmlDocument& x;
  std::string_view text;
};

// The prefix an element is written with; none for an unprefixed name.
std::optional<std::string> element_prefix(const XmlSource& s, Node element);
// The text of the element's first child when that child is text; none otherwise.
std::optional<std::string_view> first_text(const XmlDocument& x, Node element);

// Contexts and units (direct children of `element`; elements of the instance namespace only).
ContextPeriods context_period_map(const XmlDocument& x, Node element);
UnitTexts unit_text_map(const XmlDocument& x, Node element);
void add_unit_texts(const XmlDocument& x, UnitTexts& units, const std::vector<Node>& siblings);
std::optional<std::string> instance_child_text(const XmlDocument& x, Node element, std::string_view local);
// (namespace name, local name) of a measure; none when it has no text.
std::optional<std::pair<std::string, std::string>> measure_name(const XmlDocument& x, Node measure);

// Plain instances: the root's `schemaRef` hrefs and its direct-child facts.
std::vector<std::string> collect_schema_refs(const XmlDocument& x, Node root);
std::vector<XbrlFact> collect_facts(const XmlSource& s, Node root);

// ---------------------------------------------------------------------------------------------
// Inline reports

// The byte sniff: an html/xhtml start tag declaring an inline namespace within the first 8 KiB.
bool is_inline_xbrl(std::string_view bytes);
bool is_inline_xbrl_root(const XmlDocument& x, Node root);
bool is_ix_element(const XmlDocument& x, Node n, std::string_view local);

using ContinuationMap = std::unordered_map<std::string, Node>;

XbrlInstance read_inline_xbrl(const XmlSource& s);
std::optional<XbrlFact> read_inline_fact(const XmlSource& s, Node element, const ContinuationMap& continuations);
void ix_visible_text(const XmlDocument& x, Node element, std::string& out);
void ix_content_html(const XmlDocument& x, Node element, std::string& out);
std::string ix_chain_text(const XmlDocument& x, Node element, const ContinuationMap& continuations);
bool is_plain_decimal(std::string_view text);
std::optional<std::string> normalize_grouped_number(std::string_view text, char decimal_separator);
std::optional<int> parse_month_name(std::string_view word);
std::optional<std::string> number_words_value(std::string_view text);
// A normalised plain number moved by a power of ten; none when |scale| is beyond the bound.
std::optional<std::string> scale_number(std::string_view normalized, std::string_view scale_attr);
// The parts of a text between white space and commas.
std::vector<std::string_view> split_token_list(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Taxonomy

struct TaxonomyConcept {
  std::string name;
  std::string type_name;  // the `type` after its last ":"
  std::optional<std::string> prefix;
};

struct TaxonomyArc {
  std::string role;
  std::string from, to;  // concept keys
  std::optional<std::string> weight;
  double order = 1.0;
  int64_t priority = 0;
  bool prohibited = false;
};

struct TaxonomyModel {
  std::vector<TaxonomyArc> presentation_arcs;
  std::vector<TaxonomyArc> calculation_arcs;
  std::unordered_map<std::string, TaxonomyConcept> concepts;  // concept_map_key(ns, name) ->
  std::unordered_map<std::string, std::string> concept_ids;   // "location#id" -> concept_map_key
};

std::string concept_map_key(std::string_view ns, std::string_view name);
const TaxonomyConcept* find_concept(const TaxonomyModel& taxonomy, std::string_view ns, std::string_view name);

// Web addresses start with "http://" or "https://" in any letter case.
bool is_web_address(std::string_view location);
std::string resolve_taxonomy_href(std::string_view base, std::string_view href);
std::string normalize_slash_path(std::string_view path);

// What one taxonomy load may read: packages, their sizes, and every byte read or inflated.
struct TaxonomyLimits {
  uint64_t max_packages = 64;
  uint64_t max_package_bytes = 256ull << 20;
  uint64_t max_document_bytes = 64ull << 20;  // a local file or a package member
  uint64_t max_load_bytes = 1ull << 30;       // files read plus members inflated, per load
  uint64_t max_locations = 512;
};

// Bytes charged to one load; a read that would pass the total is refused.
struct TaxonomyBudget {
  TaxonomyLimits limits;
  uint64_t used = 0;
  uint64_t remaining() const { return used >= limits.max_load_bytes ? 0 : limits.max_load_bytes - used; }
};

struct RewriteRule {
  std::string uri_start;
  std::string target_prefix;
};

struct TaxonomyPackage {
  std::unique_ptr<std::string> bytes;  // the archive views these
  std::optional<ZipArchive> archive;
  std::vector<RewriteRule> rules;
};

std::vector<std::filesystem::path> list_package_files(const std::filesystem::path& base);
std::vector<std::string> list_catalog_members(const ZipArchive& archive);
std::vector<TaxonomyPackage> load_taxonomy_packages(const std::filesystem::path& base, TaxonomyBudget& budget);
// The member read to the document cap plus one real byte (its recorded size is not trusted).
std::optional<std::string> read_taxonomy_member(const ZipArchive& archive, std::string_view name,
                                                TaxonomyBudget& budget);
std::optional<std::string> find_package_document(const std::vector<TaxonomyPackage>& packages,
                                                 std::string_view location, TaxonomyBudget& budget);

TaxonomyModel load_taxonomy(const std::optional<std::filesystem::path>& base, const std::vector<std::string>& hrefs,
                            const TaxonomyLimits& limits = {});

// Equivalent arcs collapsed by priority and prohibition, prohibitions dropped, stably ordered by
// `order` (a NaN order last).
std::vector<const TaxonomyArc*> resolve_arc_set(const std::vector<TaxonomyArc>& arcs);
// Numbers of attributes: optional sign, digits, fraction, exponent, or inf/infinity/nan.
std::optional<double> parse_xbrl_double(std::string_view text);
std::optional<int64_t> parse_xbrl_i64(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Fact graph and document

struct FactGraph {
  std::vector<GraphCell> cells;
  std::vector<GraphLink> links;
};

FactGraph build_fact_graph(const XbrlInstance& instance, const TaxonomyModel& taxonomy);
// Shortest round-trip text, always with a fraction or exponent: 1.0, -1.0, 0.5, 1e16, 2.5e-5.
std::string format_weight(double weight);

// Joins the title item, the text-block trees and the graph into one compacted tree, re-targets
// rich-cell references of tables and patches the flat copies of those tables in `flat`.
ItemTree merge_text_blocks(std::string_view title, std::vector<ItemTree> blocks, const FactGraph* graph,
                           std::vector<DocNode>& flat);
std::vector<NodeIndex> group_node_positions(const ItemTree& tree);

VellithDocument convert_report_as_html(const ConvertSource& source, const FactGraph* graph, ImageResolver& resolver);
// `report_resolver` serves the images of an inline report (none: no images).
ReaderOutcome xbrl_convert(const ConvertSource& source, const std::optional<std::filesystem::path>& base,
                           ImageResolver* report_resolver = nullptr);

}  // namespace vellith::xbrl

namespace vellith {
ReaderOutcome route_xbrl(ReaderContext& context);
}
