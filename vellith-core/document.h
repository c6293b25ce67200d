// The structured document every format reader of the converter returns.
//
// A document carries its content as a flat list of `DocNode` values (simple readers append
// one node per block) and/or an `ItemTree`, an arena of `TreeNode` records linked by index
// (rich readers). The JSON writer (vellith-core/json.h) turns either form into the document
// JSON, schema version "1.12.0".
//
// Conventions: an index is a 64-bit position in a list; texts are UTF-8; std::optional marks
// a value that may be absent, which differs from an empty text or list. Node texts are stored
// Markdown-escaped (`escape_markdown_text`) unless a field says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vellith {

using NodeIndex = std::uint64_t;
using Bytes = std::vector<std::uint8_t>;

// A deep-copying owning pointer: lets recursive node kinds hold one inner node by value.
template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  template <class U>
  requires(!std::is_same_v<std::remove_cvref_t<U>, Box> && std::is_constructible_v<T, U&&>) Box(U&& v)
      : p_(std::make_unique<T>(std::forward<U>(v))) {}  // NOLINT: implicit by design
  Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T* get() { return p_.get(); }
  const T* get() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

// An optional value held on the heap, used as std::optional is: for members that are large and
// seldom set, so that the records holding them (one per tree node) stay small. Copies are deep;
// moves only pass the pointer on.
template <class T>
class HeapOptional {
 public:
  using value_type = T;
  HeapOptional() noexcept = default;
  HeapOptional(std::nullopt_t) noexcept {}                        // NOLINT: implicit as std::optional's
  HeapOptional(const T& v) : p_(std::make_unique<T>(v)) {}        // NOLINT
  HeapOptional(T&& v) : p_(std::make_unique<T>(std::move(v))) {}  // NOLINT
  HeapOptional(const std::optional<T>& o) : p_(o ? std::make_unique<T>(*o) : nullptr) {}        // NOLINT
  HeapOptional(std::optional<T>&& o) : p_(o ? std::make_unique<T>(std::move(*o)) : nullptr) {}  // NOLINT
  HeapOptional(const HeapOptional& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  HeapOptional(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(const HeapOptional& o) {
    if (this != &o) assign_from(o.p_.get());
    return *this;
  }
  HeapOptional& operator=(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(std::nullopt_t) noexcept {
    p_.reset();
    return *this;
  }
  HeapOptional& operator=(const T& v) {
    assign_from(&v);
    return *this;
  }
  HeapOptional& operator=(T&& v) {
    if (p_)
      *p_ = std::move(v);
    else
      p_ = std::make_unique<T>(std::move(v));
    return *this;
  }
  HeapOptional& operator=(const std::optional<T>& o) {
    assign_from(o ? &*o : nullptr);
    return *this;
  }
  HeapOptional& operator=(std::optional<T>&& o) {
    if (o)
      *this = std::move(*o);
    else
      p_.reset();
    return *this;
  }

  bool has_value() const noexcept { return p_ != nullptr; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  T& operator*() & { return *p_; }
  const T& operator*() const& { return *p_; }
  T&& operator*() && { return std::move(*p_); }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T& value() & {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  const T& value() const& {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  template <class U>
  T value_or(U&& fallback) const {
    return p_ ? *p_ : static_cast<T>(std::forward<U>(fallback));
  }
  template <class... A>
  T& emplace(A&&... args) {
    p_ = std::make_unique<T>(std::forward<A>(args)...);
    return *p_;
  }
  void reset() noexcept { p_.reset(); }
  // The value as a std::optional (a copy), for code that keeps one.
  operator std::optional<T>() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }  // NOLINT

  friend bool operator==(const HeapOptional& a, std::nullopt_t) noexcept { return !a.p_; }
  friend bool operator==(const HeapOptional& a, const HeapOptional& b) requires requires(const T& x) { x == x; }
  { return a.p_ && b.p_ ? *a.p_ == *b.p_ : !a.p_ && !b.p_; }

 private:
  void assign_from(const T* v) {
    if (!v)
      p_.reset();
    else if (p_)
      *p_ = *v;
    else
      p_ = std::make_unique<T>(*v);
  }
  std::unique_ptr<T> p_;
};

// ---------------------------------------------------------------------------------------------
// Small value types

// Byte 0 top-left ("TOPLEFT"), 1 bottom-left ("BOTTOMLEFT"). In a node's provenance the value
// 2 stands for an absent provenance (see `provenance_present`).
enum class CoordOrigin : std::uint8_t { TopLeft = 0, BottomLeft = 1, None = 2 };

struct BoundingBox {
  double l = 0, t = 0, r = 0, b = 0;
  CoordOrigin coord_origin = CoordOrigin::TopLeft;
};

struct ProvenanceItem {
  std::uint64_t page_no = 0;
  BoundingBox bbox;
  std::uint64_t charspan_start = 0, charspan_end = 0;
};

// True when the provenance is given and its origin byte is not the "absent" marker 2.
bool provenance_present(const std::optional<ProvenanceItem>& p);

// One byte; readers that do not place a node elsewhere pass Body (255).
enum class ContentLayer : std::uint8_t {
  Furniture = 0,
  Notes = 1,
  Invisible = 2,
  Background = 3,
  Body = 255,
};
// "body", "furniture", "notes", "invisible", "background"; an unknown byte reads as "body".
std::string_view content_layer_word(ContentLayer layer);

enum class ScriptPosition : std::uint8_t { Baseline = 0, Sub = 1, Super = 2 };

struct TextFormatting {
  bool bold = false, italic = false, underline = false, strikethrough = false;
  ScriptPosition script = ScriptPosition::Baseline;
};

struct PictureImage {
  std::string mimetype;
  Bytes data;                           // the encoded image (PNG, JPEG, ...)
  std::uint32_t width = 0, height = 0;  // pixels
  std::uint32_t dpi = 72;
  std::optional<std::pair<float, float>> display_size;  // width, height
};

// Media content is shared by reference among all holders and never copied.
struct MediaRef {
  std::string mimetype;
  std::string uri;
  std::shared_ptr<const Bytes> data;
};
using MediaReference = MediaRef;

struct TrackSource {
  std::optional<std::string> identifier;
  std::optional<std::string> voice;
  double start_time = 0, end_time = 0;
};

struct Revision {
  std::optional<std::string> author;
  std::optional<std::string> date;
  std::uint8_t kind = 0;  // 0 insertion, anything else deletion
};

// ---------------------------------------------------------------------------------------------
// Payload records shared by the node list and the item tree

// Four 16-bit coordinates in 1/512 of the page width/height: bits 0-15 left, 16-31 top,
// 32-47 right, 48-63 bottom (top and bottom measured downwards). 0 means no box.
using PackedBox = std::uint64_t;
PackedBox pack_box(double l, double t, double r, double b, double page_w, double page_h);

struct PagePosition {
  bool present = false;
  PackedBox box = 0;
  // A packed box of 0 counts as no box even when present is set.
  bool has_box() const { return present && box != 0; }
};

enum class CaptionPlacement : std::uint8_t { Body = 0, Before = 1, After = 2, Child = 3 };

struct CaptionPosition {
  CaptionPlacement placement = CaptionPlacement::Body;
  PagePosition position;
};

// Per-row (per-column) one-byte flags, 1 = set. Lists may be shorter than the table; a flag
// outside them counts as not set.
struct SpanRecord {
  std::vector<std::uint8_t> row_flags;  // kept for readers; the JSON writer ignores it
  std::vector<std::vector<std::uint8_t>> continues_left;
  std::vector<std::vector<std::uint8_t>> continues_up;
  std::vector<std::vector<std::uint8_t>> row_header;
  std::vector<std::vector<std::uint8_t>> column_header;
};

struct CellBox {
  float l = 0, t = 0, r = 0, b = 0;  // origin top-left
};

struct ExplicitCell {
  std::string text;
  std::uint64_t start_row = 0, start_col = 0;
  std::uint64_t row_span = 1, col_span = 1;
  std::optional<CellBox> bbox;
  bool column_header = false, row_header = false, row_section = false;
};

// Text found for a picture and the word naming where it came from: "alt_text" for a reader's
// alternative text, an OCR engine's name ("ppocr", "tesseract") for recognised text. Not part
// of the document JSON.
struct PictureText {
  std::optional<std::string> text;
  std::string source;
};

struct DocNode;

struct TableRecord {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> footnotes;
  // The three below are set on few tables and held on the heap, so that a table record (and
  // with it every node of the flat list) stays small.
  HeapOptional<SpanRecord> spans;
  // Node content of cells: rows -> entries -> nodes (read only by the flat-node route).
  HeapOptional<std::vector<std::vector<std::vector<DocNode>>>> rich_cells;
  std::optional<std::string> caption;
  HeapOptional<std::vector<ExplicitCell>> explicit_cells;
  PagePosition position;
  CaptionPosition caption_position;
  bool is_document_index = false;
};

struct ClassPrediction {
  std::string class_name;
  float confidence = 0;
};

struct PictureDescription {
  std::string text;
  std::string created_by;  // may be empty
};

struct RunBox {
  float l = 0, t = 0, r = 0, b = 0;  // origin bottom-left
  std::uint64_t charspan_start = 0, charspan_end = 0;
  std::uint64_t page_no = 0;
};

struct PositionedRun {
  std::string text;
  std::vector<RunBox> boxes;
  std::optional<std::string> hyperlink;
  std::uint8_t script = 0;  // 0 baseline, 1 subscript, 2 superscript
};

using Attributes = std::vector<std::pair<std::string, std::string>>;  // sorted by name

// One inline element of a block's text, byte offsets into that text (start <= end).
struct ElementSpan {
  std::string name;
  Attributes attributes;  // each distinct pair once, sorted by name then value
  std::string path;
  std::uint64_t start = 0, end = 0;
};

struct GpsPosition {
  double latitude = 0, longitude = 0;
  std::optional<double> altitude;
};

struct DocumentMetadata {
  std::optional<std::string> title;
  std::vector<std::string> authors;
  std::optional<std::string> subject;
  std::optional<std::string> description;
  std::vector<std::string> keywords;
  std::optional<std::string> language;
  std::optional<std::string> publisher;
  std::optional<std::string> identifier;
  std::optional<std::string> rights;
  std::optional<std::string> date;
  std::optional<std::string> created;
  std::optional<std::string> modified;
  std::optional<std::string> last_modified_by;
  std::optional<std::string> creator_tool;
  std::map<std::string, std::string> properties;
  std::optional<GpsPosition> gps;
  std::map<std::string, std::string> exif;
  std::map<std::string, std::string> audio;

  // True when every field is absent or empty.
  bool empty() const;
};

// ---------------------------------------------------------------------------------------------
// Flat node list: the kinds of `DocNode`, in declaration order.

struct ListItemOverride {
  std::string orig;
  std::string marker;
  std::string text;  // stored as is, written without unescaping
  bool enumerated = false;
};

// Opaque reader data of a list item; not read by the JSON route.
struct ListItemExtra {
  std::string text;
  std::vector<std::pair<std::string, std::uint64_t>> values;
  std::optional<std::string> note;
};

// One piece of text with one set of styles, in reading order.
struct StyledSpan {
  std::string text;
  bool bold = false, italic = false, underline = false, strikethrough = false;
  bool code = false;        // inline code (the HTML reader's code, samp and kbd)
  bool formula = false;     // an inline formula
  std::uint8_t script = 0;  // 0 baseline, 1 subscript, 2 superscript
  bool styled() const { return bold || italic || underline || strikethrough || code || formula || script != 0; }
};

struct FieldEntry {
  std::optional<std::string> marker;
  std::optional<std::string> key;
  std::optional<std::string> value;
  std::optional<std::string> kind;
};

struct GraphCell {
  std::string label;
  std::string text;
  std::string orig;
  std::uint64_t cell_id = 0;
};

struct GraphLink {
  std::string label;
  std::uint64_t source_cell_id = 0;
  std::uint64_t target_cell_id = 0;
};

namespace node {

struct Heading {
  std::string text;
  // 1 document title; n >= 2 section heading of level n-1; 0 section heading of level 0.
  std::uint8_t level = 1;
};
struct Paragraph {
  std::string text;
};
struct Checkbox {
  std::string text;
  bool checked = false;
};
// The formatted form of a list item's text that a reader keeps beside the text: the text, its
// styled spans, the marker text the reader took out of or put in front of the text, and whether
// the spans stand for an inline group.
struct ListItemFormatted {
  std::string text;
  std::vector<StyledSpan> spans;
  std::optional<std::string> marker_text;
  bool inline_group = false;
};
// A node of the flat list is as large as its largest kind: the records a reader seldom sets are
// held on the heap (HeapOptional), here and in the kinds below.
struct ListItem {
  std::string text;
  std::optional<std::string> marker;  // as in the source: "-", "*", "3." ...
  HeapOptional<ListItemExtra> extra;
  std::optional<std::string> extra_text;
  std::uint64_t number = 0;
  HeapOptional<ListItemOverride> override_;
  PagePosition position;
  bool enumerated = false;
  bool starts_new_list = false;
  std::uint8_t mode_override = 255;  // honoured by the Markdown export only
  std::uint8_t level = 0;            // nesting level, 0 outermost
  HeapOptional<ListItemFormatted> formatted;
  std::optional<std::string> hyperlink;  // the link target of the whole item
};
struct CodeBlock {
  std::string text;
  std::optional<std::string> language;
  std::optional<std::string> orig;
  std::optional<std::string> alt_text;
};
struct Table {
  TableRecord table;
};
struct Picture {
  std::optional<std::string> caption;
  std::optional<std::string> caption_hyperlink;
  HeapOptional<PictureImage> image;
  std::optional<std::vector<ClassPrediction>> classes;
  HeapOptional<PictureDescription> description;
  PagePosition position;
  CaptionPlacement caption_placement = CaptionPlacement::Body;
  HeapOptional<PictureText> text_slot;
};
struct Formula {
  std::string text;  // stored as is (TeX and the like), never escaped
  std::string orig;
  PagePosition position;
};
struct Caption {
  std::string text;
  std::optional<std::string> hyperlink;
};
struct LabeledText {
  std::string label;  // an ItemLabel word
  std::string text;
  std::optional<std::string> hyperlink;
};
struct ChartPicture {
  std::string class_name;
  HeapOptional<TableRecord> chart;  // written when set and it has at least one row
  std::optional<std::string> caption;
  PagePosition position;
};
struct Group {
  std::string label;  // a GroupLabel word
  std::optional<std::string> name;
  // 0 furniture, 1 notes, 2 invisible, 3 background, 255 none (the group is in the body).
  std::uint8_t content_layer = 255;
  std::vector<DocNode> children;
};
struct FieldRegion {
  std::vector<FieldEntry> fields;
};
struct KeyValueRegion {
  std::vector<GraphCell> cells;
  std::vector<GraphLink> links;
};
struct StyledParagraph {
  std::vector<StyledSpan> pieces;
  std::string text;
  bool inline_group = false;  // the spans stand for an inline group (two or more of them)
};
struct InlineParagraph {
  std::vector<PositionedRun> runs;
  Box<DocNode> inner;
};
struct NotesNode {
  Box<DocNode> inner;
  std::uint8_t mode = 1;  // 1 puts the inner node in the notes layer; others keep it out
};
struct Comment {
  std::string name;
  std::string text;
  bool register_text = false;
  bool grouped = false;
};
struct Commented {
  std::vector<std::uint64_t> comments;  // numbers registered by Comment nodes
  Box<DocNode> inner;
};
struct Anchor {
  std::string name;
};
struct MediaCue {
  std::string text;
  std::optional<std::string> identifier;
  std::optional<std::string> voice;
  double start_time = 0, end_time = 0;
  Box<DocNode> inner;
};
struct Track {
  std::vector<DocNode> children;
  std::optional<std::string> caption;
  std::optional<PictureImage> image;
  HeapOptional<MediaRef> audio;
  HeapOptional<MediaRef> video;
};
struct PagePlaced {
  Box<DocNode> inner;
  PackedBox box = 0;
};
struct Placed {
  bool has_order_key = false;
  std::uint64_t order_key = 0;
  Box<DocNode> inner;
  std::uint64_t page_no = 0;
  float l = 0, t = 0, r = 0, b = 0;
  std::uint64_t charspan_start = 0, charspan_end = 0;
  std::uint8_t coord_origin = 0;  // 0 top-left, 1 bottom-left
};
struct PageHeaderFooter {
  std::string text;
  PackedBox box = 0;  // 0 when unknown
  bool footer = false;
};
struct FurnitureText {
  std::string label;  // an ItemLabel word
  std::string text;
};
struct PictureChildren {
  std::vector<DocNode> nodes;  // belong inside the most recent picture
};
struct PageBreak {};
struct AttributedParagraph {
  std::string text;
  bool flag = false;       // reader data, not read by the writers
  std::uint8_t value = 0;  // reader data, not read by the writers
};
struct PageInfo {
  std::uint64_t page_no = 0;  // 0 means unknown
  float width = 0, height = 0;
};
struct ExtraProvenance {
  std::uint64_t charspan_start = 0, charspan_end = 0;
  PackedBox box = 0;
  std::uint64_t prev_span_end = 0;
  std::uint64_t page_offset = 0;
  std::uint64_t page_no = 0;
  float l = 0, t = 0, r = 0, b = 0;
  std::uint8_t coord_origin = 0;  // 0 top-left, 1 bottom-left, 2 deferred: box is `box`
};
struct Hidden {
  Box<DocNode> inner;  // stays in the list, written nowhere
};
struct RawMarkdown {
  std::string text;
};

}  // namespace node

struct DocNode {
  using Kind =
      std::variant<node::Heading, node::Paragraph, node::Checkbox, node::ListItem, node::CodeBlock, node::Table,
                   node::Picture, node::Formula, node::Caption, node::LabeledText, node::ChartPicture, node::Group,
                   node::FieldRegion, node::KeyValueRegion, node::StyledParagraph, node::InlineParagraph,
                   node::NotesNode, node::Comment, node::Commented, node::Anchor, node::MediaCue, node::Track,
                   node::PagePlaced, node::Placed, node::PageHeaderFooter, node::FurnitureText, node::PictureChildren,
                   node::PageBreak, node::AttributedParagraph, node::PageInfo, node::ExtraProvenance, node::Hidden,
                   node::RawMarkdown>;
  Kind kind;

  DocNode() : kind(node::PageBreak{}) {}
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, DocNode>) DocNode(T&& v)
      : kind(std::forward<T>(v)) {}  // NOLINT: implicit by design
  DocNode(const DocNode&) = default;
  DocNode(DocNode&&) noexcept = default;
  DocNode& operator=(const DocNode&) = default;
  DocNode& operator=(DocNode&&) noexcept = default;
  // Frees nested nodes with an explicit stack: a deeply nested source must not exhaust the
  // call stack when its document is dropped.
  ~DocNode();

  template <class T>
  T* get() {
    return std::get_if<T>(&kind);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&kind);
  }
};
// Every reader's flat list holds nodes of this size: a kind that grows past it belongs on the heap.
static_assert(sizeof(DocNode) <= 216, "a large member of a node kind belongs in a HeapOptional");

// ---------------------------------------------------------------------------------------------
// Item tree

struct ListMarker {
  std::string marker;
  bool enumerated = false;
};

struct RichCellLink {
  std::uint64_t row = 0, col = 0;
  NodeIndex node = 0;  // the node whose reference the cell carries
};

struct FieldItem {
  std::optional<std::string> marker;
  std::optional<std::string> key;
  std::optional<std::string> value;
  std::optional<std::string> kind;
};

namespace item {

// "texts"
struct Text {
  std::string label;  // an ItemLabel word: "paragraph", "section_header", "list_item", ...
  std::string text;
  std::optional<std::string> orig;
  std::optional<std::string> hyperlink;
  std::optional<ListMarker> marker;
  std::optional<std::uint8_t> level;
  std::optional<TextFormatting> formatting;
};
// "texts" (label "code"); shares the numbering of Text
struct Code {
  std::string text;
  std::vector<NodeIndex> captions;
  std::optional<std::string> orig;
  std::optional<std::string> language;  // resolved by code_language_from_name on output
  std::optional<std::string> hyperlink;
  std::optional<TextFormatting> formatting;
};
// "groups"
struct Group {
  std::string label;  // a GroupLabel word: "list", "ordered_list", "inline", "section", ...
  std::string name;
};
// "tables"
struct Table {
  TableRecord table;
  std::vector<RichCellLink> rich_cells;
  std::vector<NodeIndex> captions;
  std::vector<NodeIndex> footnotes;
};
// "pictures"
struct Picture {
  std::optional<double> confidence;
  std::vector<NodeIndex> captions;
  std::vector<std::string> more_classes;  // further predicted class names
  std::optional<PictureImage> image;
  std::optional<std::string> class_name;
  std::optional<PictureDescription> description;
  HeapOptional<TableRecord> chart;   // charts only: on the heap, so other pictures stay small
  std::optional<std::uint32_t> dpi;  // replaces the image's own
  std::optional<PictureText> text_slot;
};
// "tracks"
struct Track {
  std::vector<NodeIndex> captions;
  std::optional<PictureImage> image;
  std::optional<std::uint32_t> image_dpi;  // replaces the image's own
  std::optional<MediaRef> audio;
  std::optional<MediaRef> video;
};
// "field_regions" (its items also go to "field_items" and "texts")
struct FieldRegion {
  std::vector<FieldItem> fields;
};
// "key_value_items"
struct KeyValue {
  std::vector<GraphCell> cells;
  std::vector<GraphLink> links;
};

}  // namespace item

using NodeItem = std::variant<item::Text, item::Code, item::Group, item::Table, item::Picture, item::Track,
                              item::FieldRegion, item::KeyValue>;

struct NodeNote {
  std::string text;
  std::uint64_t value = 0;
};

struct TreeNode {
  std::optional<NodeIndex> parent;
  std::optional<std::uint64_t> element;  // position in ItemTree::elements
  NodeItem item;
  std::vector<NodeIndex> children;
  std::vector<ProvenanceItem> extra_provenance;  // written after the node's own one
  std::vector<NodeIndex> comments;
  std::vector<NodeIndex> footnotes;
  std::vector<NodeNote> notes;        // not written to the JSON
  std::vector<std::string> anchors;   // not written to the JSON
  std::optional<std::string> number;  // not written to the JSON
  // The three below are set on few nodes (code pictures, timed cues, tracked changes) and held
  // on the heap: each node of the arena carries them.
  HeapOptional<std::pair<std::string, std::string>> code_annotation;  // text, language
  HeapOptional<TrackSource> track_source;
  HeapOptional<Revision> revision;  // not written to the JSON
  std::optional<ProvenanceItem> provenance;
  bool removed = false;
  bool note_body = false;
  ContentLayer content_layer = ContentLayer::Body;
};
// The arena grows by moving its nodes: a throwing move would make every growth copy them.
static_assert(std::is_nothrow_move_constructible_v<TreeNode> && std::is_nothrow_move_assignable_v<TreeNode>);
static_assert(std::is_nothrow_move_constructible_v<DocNode>);

// Kinds the document model interprets: 2 the target is a node index, 3 the target is another
// element record, 4 a kind-2 record whose node was dropped by compaction.
struct MarkupElementRecord {
  std::uint64_t kind = 0;
  std::uint64_t target = 0;
  std::string name;
  Attributes attributes;
  std::string path;
  std::string extra_text;
  std::vector<NodeIndex> nodes;
  std::vector<ElementSpan> spans;
  std::optional<std::string> id;
  std::optional<std::string> class_;
  std::uint64_t extra_number = 0;
};

struct MarkupTagRecord {
  std::string name;
  Attributes attributes;
  std::string path;
  std::optional<std::string> id;
  std::optional<std::string> class_;
};

struct ItemTree {
  std::vector<TreeNode> nodes;  // the arena
  std::vector<NodeIndex> roots;
  std::vector<MarkupElementRecord> elements;
  std::vector<MarkupTagRecord> tags;
  // Set by readers whose inline pieces already carry their separating spaces.
  bool inline_spacing_done = false;
  bool reader_flag = false;  // kept for readers; nothing here reads it
};

// ---------------------------------------------------------------------------------------------
// The document

struct DocWarning {
  std::string message;
  std::variant<std::string, std::uint64_t> origin;  // module name or page number
};

struct ErrorRecord {
  std::string message;
  std::uint64_t page_no = 0;
};

struct PageEntry {
  std::uint64_t page_no = 0;
  double width = 0, height = 0;
};

struct PageReport {
  std::map<std::uint64_t, double> scores;          // page score by page number
  std::map<std::uint64_t, std::string> ocr_texts;  // OCR text by page number
};

struct SourceFile {
  std::string name;
  std::string mimetype;
  std::shared_ptr<const Bytes> data;
};

struct MarkdownExport {
  bool enabled = false;
  bool include_images = false;
  bool include_furniture = false;
  std::string text;
};

struct VellithDocument {
  std::string name;
  DocumentMetadata metadata;
  std::vector<DocNode> nodes;
  std::optional<ItemTree> tree;
  std::map<std::uint64_t, PictureImage> page_images;  // an insert replaces the old image
  bool include_metadata = false;

  // Members for other stages; the JSON writer does not read them.
  std::vector<DocWarning> warnings;
  std::vector<ErrorRecord> errors;
  std::map<std::string, PictureImage> images;  // named images
  std::vector<PageEntry> pages;
  std::vector<DocNode> page_items;  // the second item list of assembled pages
  std::optional<PageReport> page_report;
  // The document's hyperlinks as (link text, target) pairs in document order.
  std::vector<std::pair<std::string, std::string>> text_pairs;
  MarkdownExport markdown;
  // Export settings the converter copies from its options before the exporters run.
  bool markdown_tidy = false;
  bool markdown_compact_tables = false;
  bool markdown_alt_text = false;
  std::uint8_t markdown_front_matter_mode = 0;  // 2 asks for front matter
  std::optional<std::string> page_break_placeholder;
  bool picture_descriptions = false;  // the HTML page shows picture descriptions
  std::optional<SourceFile> source_file;
};

// A new empty document named `name`: no nodes, no tree, empty metadata, metadata flag off.
VellithDocument new_document(std::string_view name);

// Appends a node to the flat node list.
void push_node(VellithDocument& doc, DocNode node);

// ---------------------------------------------------------------------------------------------
// Tree building operations (vellith-core/tree.cpp)

// Thrown when an operation is handed a node index outside the arena, or compaction meets a
// node twice: a reader bug that ends the conversion of that document.
struct TreeIndexError : std::logic_error {
  using std::logic_error::logic_error;
};

NodeIndex add_tree_node(ItemTree& tree, std::optional<NodeIndex> parent, ContentLayer layer, NodeItem item);
NodeIndex add_tree_node_with_prov(ItemTree& tree, std::optional<NodeIndex> parent, ContentLayer layer, NodeItem item,
                                  std::optional<ProvenanceItem> provenance);
// Position of the node within its JSON collection (text and code share one numbering).
std::uint64_t collection_index(const ItemTree& tree, NodeIndex index);
// Moves every node and record of `other` into `tree`, shifting indices.
void append_tree(ItemTree& tree, ItemTree other);
void detach_tree_node(ItemTree& tree, NodeIndex index);
void move_tree_node(ItemTree& tree, NodeIndex index, std::optional<NodeIndex> new_parent);
// Rebuilds the arena in document order; returns old index -> new index (absent when dropped).
std::vector<std::optional<NodeIndex>> compact_tree(ItemTree& tree);

struct TextSegmentHit {
  NodeIndex node = 0;
  std::uint64_t offset = 0;  // characters into the node's text
};
// Maps character positions of `source` onto the text nodes made from it (from `first` on).
std::vector<std::optional<TextSegmentHit>> tree_text_segments(const ItemTree& tree, NodeIndex first,
                                                              std::string_view source,
                                                              const std::vector<std::uint64_t>& positions);

// Index of the last live text or code node, if any.
std::optional<NodeIndex> last_text_node(const ItemTree& tree);

// Which JSON collection an item goes to: "texts", "groups", "tables", ...
std::string_view item_collection(const NodeItem& item);

// ---------------------------------------------------------------------------------------------
// Text forms

// Backslash before every "_" not already after one, then "&" "<" ">" as entities.
std::string escape_markdown_text(std::string_view text);
// Reverses escape_markdown_text.
std::string unescape_markdown_text(std::string_view text);

// Process-wide: true once a reader has wrapped text in a pair of inline marker characters
// (U+FDD0..U+FDD5). Never cleared.
bool markers_emitted();
void note_markers_emitted();

// The text without U+FDD0..U+FDD5.
std::string strip_inline_markers(std::string_view text);
// The same in place; a text without markers is not copied.
void strip_inline_markers_in_place(std::string& text);

// Media type and data URI of a picture image; JPEGs that decode to 8-bit grey or RGB become
// PNG, anything else keeps its own bytes and MIME type.
std::pair<std::string, std::string> image_data_uri(const PictureImage& image);

// The document JSON, indented layout (vellith-core/json.h has the other entry points).
std::string document_to_json(const VellithDocument& doc);

}  // namespace vellith
