// The DOCX reader's own pieces: XML helpers over the shared arena, the style and numbering
// tables, the reading context every walker gets, Office math and the body walk.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/charts/workbook_chart.h"
#include "vellith/backend/docx/docx.h"
#include "vellith/backend/docx/hidden.h"
#include "vellith/backend/ooxml/drawing_theme.h"
#include "vellith/backend/ooxml/package.h"
#include "vellith/backend/size_guards.h"
#include "vellith/detail/xml_tree.h"

namespace vellith::docx {

using detail::XmlDocument;
using detail::XmlNode;
using detail::XmlNodeKind;

// ----- XML helpers (names by local name, any namespace)

using detail::xml::children_named;
using detail::xml::first_child;
using detail::xml::is_element;

// A DrawingML custom geometry holds only guides, handles and path points, never Word content,
// so the reader's subtree scans step over it: a drawing of a million path commands is then
// scanned for paragraphs, ranges and pictures at the cost of its few other nodes.
inline bool is_custom_geometry(const XmlNode& n) {
  return n.kind == XmlNodeKind::element && n.local == "custGeom" && n.ns.find("drawingml") != std::string::npos;
}
// The node a subtree scan visits after `i`.
inline uint32_t next_scanned(const XmlDocument& d, uint32_t i) {
  return is_custom_geometry(d.nodes[i]) ? d.nodes[i].subtree_end : i + 1;
}
// The first element named `local` below `node`, custom geometries stepped over.
inline std::optional<uint32_t> first_descendant(const XmlDocument& d, uint32_t node, std::string_view local) {
  if (node >= d.nodes.size()) return std::nullopt;
  for (uint32_t c = node + 1; c < d.nodes[node].subtree_end; c = next_scanned(d, c))
    if (is_element(d, c, local)) return c;
  return std::nullopt;
}
const detail::XmlAttrValue* attr_value(const XmlDocument& d, uint32_t node, std::string_view local);
// "false", "off" and "0" are off; any other value, and no value at all, is on.
bool on_off_value(const XmlDocument& d, uint32_t node);
// Optional sign, ASCII digits only, no overflow; none otherwise.
std::optional<int64_t> parse_decimal(std::string_view text);
// The same, but a value past either end of the 64-bit range saturates there.
std::optional<int64_t> parse_decimal_saturating(std::string_view text);
std::string trim_ws(std::string_view text);
bool is_blank(std::string_view text);
int64_t sat_add(int64_t a, int64_t b);

// ----- Styles

// A style's own list numbering: the list id and the level, each when the style names it.
struct StyleNumbering {
  std::optional<std::string> num_id;
  std::optional<int64_t> ilvl;
};

// What the reader needs of the styles of the style part, one map per fact, keyed by style id.
// Each map holds only what a style says itself; chains are followed by the readers.
struct DocxStyleTable {
  std::unordered_map<std::string, std::string> style_names;
  std::unordered_map<std::string, StyleNumbering> style_numbering;
  std::unordered_map<std::string, std::string> style_parents;     // basedOn
  std::unordered_map<std::string, std::string> style_fonts;       // ASCII font, A to Z lowered
  std::unordered_map<std::string, uint8_t> style_outline_levels;  // outline level plus one
  std::unordered_map<std::string, bool> style_bold;
  std::unordered_set<std::string> non_paragraph_styles;
  // The left indent each style resolves to through its parents (none through a numbering
  // style); the empty id holds the default paragraph style's.
  std::unordered_map<std::string, std::optional<int64_t>> style_indents;
};

DocxStyleTable parse_styles(std::string_view xml);

// ----- Numbering

struct NumberingLevel {
  std::string format;  // numFmt, "decimal" when missing
  std::string text;    // lvlText
  int64_t start = 1;
  bool enumerated = false;
  bool not_bullet = true;         // any format but "bullet"
  bool supported_format = false;  // one of the named number formats, "decimal" included
  bool has_format = false;        // the level names a format at all
  std::optional<int64_t> indent;
};

struct NumberingTable {
  // Levels 0 to 8 per abstract definition; instances refer to one and may override levels.
  struct Abstract {
    std::array<std::optional<NumberingLevel>, 9> levels;
    std::string num_style_link;
  };
  struct Instance {
    std::string abstract_id;
    std::array<std::optional<int64_t>, 9> start_override;
    std::array<std::optional<NumberingLevel>, 9> level_override;
  };
  std::unordered_map<std::string, Abstract> abstracts;
  std::unordered_map<std::string, Instance> instances;
  // The style part's own numbering, for definitions that link a numbering style.
  const std::unordered_map<std::string, StyleNumbering>* style_numbering = nullptr;

  // None for an unknown list, a level outside 0 to 8 or a level the definition lacks.
  std::optional<NumberingLevel> level(std::string_view num_id, int64_t ilvl) const;
};

NumberingTable parse_numbering(std::string_view xml, const DocxStyleTable& styles);

// One of the fourteen number formats other than plain decimal digits.
bool non_decimal_format(std::string_view format);

// List counters by (list id, level); the marker text of a level.
struct ListCounters {
  std::map<std::pair<std::string, int64_t>, int64_t> values;
  void advance(const NumberingTable& t, const std::string& num_id, int64_t ilvl);
  void reset_list(const std::string& num_id);
  std::string marker(const NumberingTable& t, const std::string& num_id, int64_t ilvl) const;
};

using CounterMap = std::map<std::pair<std::string, int64_t>, int64_t>;

// The marker of a list item: the level text with its "%N" placeholders expanded, or the dotted
// counters of levels 0 to ilvl when the level text holds nothing but its placeholders.
std::string list_level_text(const CounterMap& counters, const NumberingTable& t, const std::string& num_id,
                            int64_t ilvl);
// Records `value` for the level (dropping deeper counters) and gives the visible marker of a
// numbered heading; none for a plain outline such as "%1.%2.".
std::optional<std::string> list_marker_for_paragraph(CounterMap& counters, const NumberingTable& t, int64_t value,
                                                     const std::string& num_id, int64_t ilvl);
// Counts a heading of level h (1 or more) and prefixes the text with the dotted counters.
std::string heading_number_text(std::map<uint8_t, int64_t>& counters, uint8_t h, std::string_view text);

// ----- Office math

// The LaTeX of a formula: the children of an oMath element (or of any math container),
// double spaces halved once and the ends trimmed. Callers put it between their own markers.
std::string omml_math_to_latex(const XmlDocument& d, uint32_t node);
// One math element by its local name; oMath, oMathPara and unknown elements give "".
std::string omml_to_latex(const XmlDocument& d, uint32_t node);
// The element children in order, neighbouring runs of one style wrapped once.
std::string omml_to_latex_children(const XmlDocument& d, uint32_t node);

// String steps of the math conversion.
std::string fill_template(std::string_view tmpl, std::string_view text);
std::string strip_script_wrapper(std::string_view text, char c);
std::string brace_if_fraction_or_root(std::string_view text);
std::string escape_latex_specials(std::string_view text);

// ----- Reading context

struct DocxComment {
  std::string id, text;  // text: the display text with its author and time header
};

std::vector<DocxComment> read_comments(const OoxmlPackage& package);
std::string comment_time(std::string_view date);

// The relationship targets, images and charts of the part being rendered.
struct PartMaps {
  std::map<std::string, std::string> targets;  // relationship id -> target
  std::unordered_map<std::string, PictureImage> images;
  std::unordered_map<std::string, WorkbookChart> charts;
};

// A block's drawn shapes: the picture and, for connector diagrams, the mermaid flowchart.
struct RenderedDrawing {
  PictureImage image;
  std::optional<std::string> mermaid;
};

// The drawings of one part, drawn once for both readers of its body: the flat renderer keeps
// each picture it draws here (keyed by the drawing elements it was drawn from), and the
// item-tree walk that follows takes it rather than drawing it again. A picture can be large (one
// path of a million commands), so taking it moves it out.
struct DrawnPictureCache {
  const XmlDocument* doc = nullptr;  // the part whose drawings are kept
  std::map<std::vector<uint32_t>, std::optional<RenderedDrawing>> kept;
};

// Everything learnt before the body, as every renderer of a part sees it. The driver owns the
// tables; a renderer reads them and changes only `table_depth`. A copy for a header, footer or
// notes part differs only in the three part maps (see `for_part`).
struct DocxReadingContext {
  const std::unordered_map<std::string, std::string>* style_names = nullptr;
  const std::unordered_map<std::string, StyleNumbering>* style_numbering = nullptr;
  const std::unordered_map<std::string, std::string>* style_parents = nullptr;
  const std::unordered_map<std::string, std::string>* style_fonts = nullptr;
  const std::unordered_map<std::string, uint8_t>* style_outline_levels = nullptr;
  const std::unordered_map<std::string, bool>* style_bold = nullptr;
  const std::unordered_set<std::string>* non_paragraph_styles = nullptr;
  const NumberingTable* numbering = nullptr;
  const std::unordered_map<std::string, std::optional<int64_t>>* style_indents = nullptr;
  const HiddenStyleTable* hidden_styles = nullptr;
  const std::map<std::string, std::string>* relationship_targets = nullptr;
  const std::unordered_map<std::string, PictureImage>* images = nullptr;
  const std::unordered_map<std::string, WorkbookChart>* charts = nullptr;
  const DrawingTheme* theme = nullptr;
  const std::map<std::string, std::string>* bookmark_anchors = nullptr;  // bookmark name -> anchor id
  DrawnPictureCache* drawn_pictures = nullptr;                           // none: every drawing is drawn
  uint32_t table_depth = 0;                                              // tables open on the walker's path
  uint8_t track_changes = 255;
  bool even_and_odd_headers = false;
  bool keep_connector_pictures = false;
  bool outline_level_headings = true;

  // The context over the tables the driver owns; the bookmark map is the driver's too and is
  // empty until the anchors are built.
  static DocxReadingContext over(const DocxStyleTable& styles, const NumberingTable& numbering,
                                 const HiddenStyleTable& hidden, const PartMaps& part, const DrawingTheme& theme,
                                 const std::map<std::string, std::string>& bookmark_anchors, const DocxOptions& options,
                                 bool even_and_odd_headers);
  // A copy for another part: its own relationship targets, images and charts, no table open.
  DocxReadingContext for_part(const PartMaps& part) const;
  // The revision mode of text and runs: "not set" reads as accept.
  uint8_t revision_mode() const { return track_changes == 255 ? 0 : track_changes; }
};

// The style and its basedOn ancestors, at most ten ids, stopping at the first repeat; empty for
// the empty id.
std::vector<std::string> style_chain(const DocxReadingContext& c, std::string_view id);
// The first style of the chain recorded as bold decides; a style recorded as not bold, or not
// recorded, passes to its parent.
bool style_chain_bold(const DocxReadingContext& c, std::string_view id);
// The resolved left indent of a style; none for a style the part does not define.
std::optional<int64_t> style_indent(const DocxReadingContext& c, std::string_view id);
// A style of that id is defined in the style part.
bool style_defined(const DocxReadingContext& c, std::string_view id);

PartMaps read_part_maps(const OoxmlPackage& package, std::string_view part_name);

// ----- Body walk

// Bookmark name to anchor id over the whole body: a bookmark on a heading takes the heading's
// anchor, any other its own name's; repeats get "-1", "-2"... per base.
std::map<std::string, std::string> build_bookmark_anchors(const OoxmlPackage& package, const XmlDocument& doc,
                                                          uint32_t body, DocxReadingContext& context);

// The picture of a block's drawings that hold no picture and no chart (shapes, lines, text
// frames), and the mermaid flowchart of its connectors when every one joins two labelled
// shapes; none when nothing can be drawn.
std::optional<RenderedDrawing> render_drawings(const XmlDocument& d, const std::vector<uint32_t>& drawings,
                                               const DrawingTheme& theme, bool keep_connector_pictures);

// The header and footer parts the document uses, in the order they are shown.
std::vector<std::string> header_footer_parts(const OoxmlPackage& package, const XmlDocument& doc, uint32_t body,
                                             DocxReadingContext& context);

struct WalkResult {
  ItemTree tree;
  std::vector<DocNode> nodes;  // the flat nodes of the footnotes and endnotes
};

WalkResult walk_document(const OoxmlPackage& package, const XmlDocument& doc, uint32_t body,
                         DocxReadingContext& context, const std::vector<DocxComment>& comments,
                         const std::vector<std::string>& xml_comments);

}  // namespace vellith::docx
