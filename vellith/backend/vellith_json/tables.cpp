// Tables, pictures and furniture texts of a stored document, with the captions and footnotes
// they list, placed with their first provenance entry.
#include <cmath>
#include <limits>
#include <unordered_map>

#include "base/base64.h"
#include "base/unicode_space.h"
#include "vellith/backend/vellith_json/vellith_json.h"

namespace vellith::vjson {

namespace {

const base::json::Array* array_member(const Value* v, std::string_view key) {
  const Value* m = member(v, key);
  return m ? m->if_array() : nullptr;
}

struct PairHash {
  std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const {
    // Multiplying the row first keeps swapped positions apart: with a plain XOR, (1, 2) and (2, 1)
    // would both give 3.
    return std::hash<std::uint64_t>()(p.first * 0x9E3779B97F4A7C15ULL ^ p.second);
  }
};
using CellPos = std::pair<std::uint64_t, std::uint64_t>;

std::optional<std::uint64_t> unsigned_member(const Value* v, std::string_view key) {
  const Value* m = member(v, key);
  return m ? m->to_u64() : std::nullopt;
}

// A cell with only one of the two offsets has no position and is handled as an ordinary cell.
std::optional<CellPos> cell_position(const Value& cell) {
  std::optional<std::uint64_t> r = unsigned_member(&cell, "start_row_offset_idx");
  std::optional<std::uint64_t> c = unsigned_member(&cell, "start_col_offset_idx");
  if (!r || !c) return std::nullopt;
  return CellPos{*r, *c};
}

// Maps start positions to the cells that hold a reference. The values point into the stored
// document, and a later cell with the same position replaces an earlier one.
std::unordered_map<CellPos, const Value*, PairHash> rich_cell_index(const Value* data) {
  std::unordered_map<CellPos, const Value*, PairHash> index;
  if (const base::json::Array* cells = array_member(data, "table_cells"))
    for (const Value& cell : *cells)
      if (member(&cell, "ref"))
        if (std::optional<CellPos> p = cell_position(cell)) index[*p] = &cell;
  return index;
}

// The placement step the three collection readers share: page tracking and location from the
// first provenance entry, the pushed node wrapped with it.
template <class Push>
void place_with_prov(const Value& item, VellithDocument& doc, JsonWalkState& state, Push push) {
  // An item without provenance is still pushed, but it takes no part in page tracking and is not
  // wrapped.
  std::optional<ProvEntry> first = first_prov_entry(item);
  Location loc;
  if (first) {
    const std::string* label = string_member(&item, "label");
    // The location is worked out only when the tracker returns true; otherwise the node is wrapped
    // with an empty one.
    if (track_page_change(first->page_no, label && *label == "list_item", doc, state))
      loc = page_location(*first, state);
  }
  // Taken after the page tracking, which is handed the document too, so that the index is that of
  // the node push is about to add.
  std::size_t at = doc.nodes.size();
  bool pushed = push();
  // When push reports that it added nothing, no node stands at this index and wrapping has to be
  // skipped.
  if (first && pushed) wrap_node_with_prov(doc.nodes, at, *first, loc);
}

std::string_view parent_ref(const Value* item) {
  const Value* p = member(item, "parent");
  return p ? json_ref_string(*p) : std::string_view();
}

std::optional<std::size_t> child_position(std::string_view parent, const Value& root, std::string_view sought) {
  // The resolver takes a reference object rather than a bare string, so one is built around the
  // parent's pointer.
  Value probe = Value::object();
  probe.as_object().set("$ref", Value(std::string(parent)));
  const Value* p = resolve_json_ref(probe, root);
  const base::json::Array* children = array_member(p, "children");
  if (!children) return std::nullopt;
  // Gives the position of the first match. Entries without a usable reference never match, so an
  // item lacking one cannot be mistaken for them.
  for (std::size_t i = 0; i < children->size(); ++i)
    if (json_ref_string((*children)[i]) == sought && !json_ref_string((*children)[i]).empty()) return i;
  return std::nullopt;
}

// Brings any stored number into 32 bits: negatives become 0, large values stop at the maximum and
// fractions are rounded, so 12.5 gives 13. Anything that is not a number gives 0.
std::uint32_t clamp_u32(const Value* v) {
  if (!v) return 0;
  if (v->is_u64()) return static_cast<std::uint32_t>(std::min<std::uint64_t>(v->as_u64(), UINT32_MAX));
  if (v->is_i64()) return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v->as_i64(), 0, UINT32_MAX));
  if (v->is_float()) {
    double d = std::round(v->as_f64());
    // Written as a negation so that NaN, for which every comparison is false, also ends up as 0.
    if (!(d > 0)) return 0;
    // The upper bound is tested before the cast because converting a double that does not fit the
    // integer type is undefined behaviour.
    return d >= static_cast<double>(UINT32_MAX) ? UINT32_MAX : static_cast<std::uint32_t>(d);
  }
  return 0;
}

// Entries without a class name are dropped, while a missing confidence is kept as 0. The result
// can therefore be empty even when the stored list is not.
std::vector<ClassPrediction> read_class_predictions(const base::json::Array& arr) {
  std::vector<ClassPrediction> out;
  for (const Value& e : arr) {
    const std::string* name = string_member(&e, "class_name");
    if (!name) continue;
    const Value* c = member(&e, "confidence");
    std::optional<double> conf = c ? c->to_f64() : std::nullopt;
    out.push_back(ClassPrediction{*name, static_cast<float>(conf.value_or(0))});
  }
  return out;
}

const Value* first_annotation(const Value& item, std::string_view kind) {
  if (const base::json::Array* notes = array_member(&item, "annotations"))
    for (const Value& a : *notes)
      if (const std::string* k = string_member(&a, "kind"); k && *k == kind) return &a;
  return nullptr;
}

bool blank(std::string_view s) { return base::trim_unicode_space(s).empty(); }

}  // namespace

// Joins all captions with single spaces. The result is tested for being blank but is not trimmed,
// and blank text counts as no caption.
std::optional<std::string> caption_text(const Value& item, const Value& root) {
  const base::json::Array* captions = array_member(&item, "captions");
  if (!captions) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < captions->size(); ++i) {
    if (i) joined += ' ';
    joined += ref_inline_text((*captions)[i], root, 0);
  }
  if (blank(joined)) return std::nullopt;
  return joined;
}

// Judges by the first caption alone where it stood relative to its item. Child means that it hangs
// under the item; Before and After apply when both share a parent other than the body; everything
// else is Body.
CaptionPlacement caption_placement(const Value& item, const Value& root) {
  const base::json::Array* captions = array_member(&item, "captions");
  if (!captions || captions->empty()) return CaptionPlacement::Body;
  const Value& first = (*captions)[0];
  std::string_view cref = json_ref_string(first);
  if (cref.empty() && !string_member(&first, "$ref") && !string_member(&first, "cref")) return CaptionPlacement::Body;
  const Value* caption = resolve_json_ref(first, root);
  std::string_view cparent = caption ? parent_ref(caption) : std::string_view();
  // A caption that cannot be resolved, or whose parent is not a reference, is treated as if it
  // hung directly under the body.
  if (!caption ||
      (!string_member(member(caption, "parent"), "$ref") && !string_member(member(caption, "parent"), "cref")))
    cparent = "#/body";
  const std::string* self = string_member(&item, "self_ref");
  if (self && cparent == *self) return CaptionPlacement::Child;
  std::string_view iparent = parent_ref(&item);
  // Sharing the body as parent is not enough to speak of an order, so that case is answered before
  // any positions are looked up.
  if (iparent != cparent || (iparent == "#/body" && cparent == "#/body")) return CaptionPlacement::Body;
  std::optional<std::size_t> cpos = child_position(cparent, root, cref);
  std::optional<std::size_t> ipos = self ? child_position(cparent, root, *self) : std::nullopt;
  // With children [table, caption] the item is at 0 and the caption at 1, which gives After. The
  // reverse order gives Before, and so does a position that could not be found.
  return cpos && ipos && *ipos < *cpos ? CaptionPlacement::After : CaptionPlacement::Before;
}

// References that do not resolve, notes in the furniture layer and notes without display text are
// left out, so the result can be shorter than the stored list and its positions do not match it.
std::vector<std::string> footnote_texts(const Value& item, const Value& root) {
  std::vector<std::string> out;
  if (const base::json::Array* notes = array_member(&item, "footnotes"))
    for (const Value& e : *notes) {
      const Value* note = resolve_json_ref(e, root);
      if (!note) continue;
      const std::string* layer = string_member(note, "content_layer");
      if (layer && *layer == "furniture") continue;
      if (std::optional<std::string> t = item_display_text(root, *note)) out.push_back(std::move(*t));
    }
  return out;
}

// Adds each footnote as a node of its own. Pictures use this, whereas a table carries its
// footnotes inside its record.
void read_footnote_nodes(const Value& item, const Value& root, VellithDocument& doc) {
  for (std::string& t : footnote_texts(item, root))
    push_node(doc, DocNode(node::LabeledText{"footnote", std::move(t), std::nullopt}));
}

// Builds the rows and span flags from the grid. With rich_markdown, cells that refer to a group
// get the group's rendered text; without it the index stays empty and each cell gives its own
// text. An item with no grid yields a record without rows, not an empty optional.
std::optional<TableRecord> table_grid_record(const Value& item, const Value& root, bool rich_markdown) {
  const Value* data = member(&item, "data");
  std::unordered_map<CellPos, const Value*, PairHash> index;
  if (rich_markdown) index = rich_cell_index(data);
  // A merged rich cell is met once per slot it covers, and rendering walks a whole group, so each
  // result is kept. A rendering that gave nothing is remembered too.
  std::unordered_map<CellPos, std::optional<std::string>, PairHash> cache;
  TableRecord table;
  SpanRecord spans;
  bool any_flag = false, any_header_key = false;
  if (const base::json::Array* grid = array_member(data, "grid")) {
    for (std::size_t r = 0; r < grid->size(); ++r) {
      const base::json::Array* row = (*grid)[r].if_array();
      if (!row) continue;
      std::vector<std::string> texts;
      std::vector<std::uint8_t> left, up, rowh, colh;
      for (std::size_t c = 0; c < row->size(); ++c) {
        const Value& cell = (*row)[c];
        std::optional<std::string> text;
        std::optional<CellPos> pos = cell_position(cell);
        if (!index.empty() && pos) {
          if (auto hit = index.find(*pos); hit != index.end()) {
            auto cached = cache.find(*pos);
            if (cached == cache.end()) cached = cache.emplace(*pos, rich_cell_markdown(*hit->second, root)).first;
            text = cached->second;
          }
        }
        // Reached by ordinary cells and by rich ones whose group rendered to nothing, so that
        // every slot gets a text and the rows keep their width.
        if (!text) {
          const std::string* own = string_member(&cell, "text");
          text = own ? *own : std::string();
        }
        texts.push_back(std::move(*text));
        const Value* ch = member(&cell, "column_header");
        // The mere presence of the boolean is noted, even when it is false: such a table says
        // explicitly that it has no header cells, and that is kept by storing the spans.
        if (ch && ch->is_bool()) any_header_key = true;
        std::optional<std::uint64_t> sr = unsigned_member(&cell, "start_row_offset_idx");
        std::optional<std::uint64_t> sc = unsigned_member(&cell, "start_col_offset_idx");
        // A slot continues its neighbour when the cell starts before it. A cell starting at column
        // 1 sets the left flag in column 2, since 1 < 2, but not in column 1 itself. The up flag
        // does the same for rows.
        std::uint8_t fl = sc && *sc < c, fu = sr && *sr < r;
        std::uint8_t fr = true_member(&cell, "row_header"), fc = true_member(&cell, "column_header");
        any_flag = any_flag || fl || fu || fr || fc;
        left.push_back(fl);
        up.push_back(fu);
        rowh.push_back(fr);
        colh.push_back(fc);
      }
      table.rows.push_back(std::move(texts));
      spans.continues_left.push_back(std::move(left));
      spans.continues_up.push_back(std::move(up));
      spans.row_header.push_back(std::move(rowh));
      spans.column_header.push_back(std::move(colh));
    }
  }
  // A table with no merged cells, no header flags and no header key gets no span record. When
  // there is one, its vectors have the same shape as the rows.
  if (any_flag || any_header_key) table.spans = std::move(spans);
  const std::string* label = string_member(&item, "label");
  table.is_document_index = label && *label == "document_index";
  return table;
}

bool read_table_item(const Value& item, const Value& root, VellithDocument& doc) {
  std::optional<TableRecord> table = table_grid_record(item, root, true);
  if (!table) return false;
  table->caption = caption_text(item, root);
  table->footnotes = footnote_texts(item, root);
  // A table without rows is still worth a node if it has a caption or footnotes; only one with
  // none of the three is skipped, and the false keeps place_with_prov from wrapping a missing
  // node.
  if (table->rows.empty() && !table->caption && table->footnotes.empty()) return false;
  table->caption_position.placement = caption_placement(item, root);
  // The footnotes-without-text flag has no field of its own in the record; nothing reads it
  // back out of a node.
  push_node(doc, DocNode(node::Table{std::move(*table)}));
  return true;
}

void place_table_item(const Value& item, const Value& root, VellithDocument& doc, JsonWalkState& state) {
  place_with_prov(item, doc, state, [&] { return read_table_item(item, root, doc); });
}

void place_furniture_text(const Value& item, VellithDocument& doc, JsonWalkState& state, std::string label,
                          std::string text) {
  // The lambda moves the label and text out of the parameters, which relies on place_with_prov
  // calling it exactly once.
  place_with_prov(item, doc, state, [&] {
    push_node(doc, DocNode(node::FurnitureText{std::move(label), std::move(text)}));
    return true;
  });
}

// Reads an image embedded as a data URI; other URIs give no value. A header without a comma, an
// encoding other than base64 and data that does not decode are refused in the same way.
std::optional<PictureImage> read_image_ref(const Value& item) {
  const Value* image = member(&item, "image");
  const std::string* uri = string_member(image, "uri");
  if (!uri || uri->size() <= 4 || !uri->starts_with("data:")) return std::nullopt;
  std::string_view rest = std::string_view(*uri).substr(5);
  std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view header = rest.substr(0, comma);
  std::size_t semi = header.find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  // Everything after the first semicolon must be the encoding. A header such as
  // image/png;charset=x;base64 is refused because the remainder is longer than the bare word.
  std::string_view enc = header.substr(semi + 1);
  static constexpr std::string_view kBase64 = "base64";
  if (enc.size() != kBase64.size()) return std::nullopt;
  // The comparison ignores case, and the cast to unsigned char is needed because tolower is
  // undefined for negative values.
  for (std::size_t i = 0; i < enc.size(); ++i)
    if (static_cast<char>(std::tolower(static_cast<unsigned char>(enc[i]))) != kBase64[i]) return std::nullopt;
  std::optional<std::string> bytes = base::base64_decode_lenient(base::trim_unicode_space(rest.substr(comma + 1)));
  if (!bytes) return std::nullopt;
  PictureImage out;
  const std::string* mime = string_member(image, "mimetype");
  // The stored type takes precedence over the one in the URI, and it is also what the size
  // detection below is given.
  out.mimetype = mime && !mime->empty() ? *mime : std::string(header.substr(0, semi));
  out.data.assign(bytes->begin(), bytes->end());
  // The size found in the image bytes wins over the stored one, which is used only when none can
  // be read from the data. A missing stored size becomes 0.
  if (std::optional<std::pair<uint32_t, uint32_t>> size = sniff_image_size(out.mimetype, *bytes)) {
    out.width = size->first;
    out.height = size->second;
  } else {
    const Value* sz = member(image, "size");
    out.width = clamp_u32(member(sz, "width"));
    out.height = clamp_u32(member(sz, "height"));
  }
  const Value* dpi = member(image, "dpi");
  std::optional<std::uint64_t> d = unsigned_of(dpi);
  // A dpi that is missing, 0 or too large for 32 bits falls back to 72.
  out.dpi = d && *d >= 1 && *d <= UINT32_MAX ? static_cast<std::uint32_t>(*d) : 72;
  return out;
}

// Tells whether some table, picture, text or track lists this item as a caption. The match is on
// the self reference, so an item without one is never reported.
bool is_caption_elsewhere(const Value& item, const ReadContext& context) {
  const std::string* self = string_member(&item, "self_ref");
  if (!self || !context.root) return false;
  if (!context.listed_captions) {
    // Created on the first call and kept in the context, so later calls cost one lookup instead of
    // a scan of four collections. Creating it before the scan means that a document without
    // captions is not scanned again. Changes to the root after that go unnoticed.
    context.listed_captions.emplace();
    for (std::string_view coll : {"tables", "pictures", "texts", "tracks"})
      if (const base::json::Array* arr = array_member(context.root, coll))
        for (const Value& e : *arr)
          if (const base::json::Array* caps = array_member(&e, "captions"))
            for (const Value& c : *caps) {
              const Value* r = member(&c, "$ref");
              const std::string* s = r && r->is_string() ? r->if_string() : string_member(&c, "cref");
              if (s) context.listed_captions->insert(*s);
            }
  }
  return context.listed_captions->contains(*self);
}

// Builds the picture with its caption, image, classes and description, and lets place_with_prov
// add the page and location. Unlike a table, a picture is pushed even when nothing could be read
// for it.
void place_picture_item(const Value& item, const Value& root, VellithDocument& doc, JsonWalkState& state) {
  place_with_prov(item, doc, state, [&] {
    node::Picture pic;
    pic.caption = caption_text(item, root);
    pic.caption_placement = caption_placement(item, root);
    pic.image = read_image_ref(item);
    const Value* meta = member(&item, "meta");
    // Classes in meta take precedence over annotations by presence alone: a predictions array that
    // is empty or has no usable entry still keeps the annotations from being read.
    if (const base::json::Array* preds = array_member(member(meta, "classification"), "predictions")) {
      std::vector<ClassPrediction> p = read_class_predictions(*preds);
      if (!p.empty()) pic.classes = std::move(p);
    } else if (array_member(&item, "annotations")) {
      // Only the first classification annotation is looked at; if it has no list of classes, later
      // ones are not tried.
      if (const Value* a = first_annotation(item, "classification"))
        if (const base::json::Array* preds = array_member(a, "predicted_classes")) {
          std::vector<ClassPrediction> p = read_class_predictions(*preds);
          if (!p.empty()) pic.classes = std::move(p);
        }
    }
    const Value* desc = member(meta, "description");
    const std::string* dtext = string_member(desc, "text");
    // Here the content decides: a blank description in meta does not count, and the annotation is
    // tried next.
    if (dtext && !blank(*dtext)) {
      const std::string* by = string_member(desc, "created_by");
      pic.description = PictureDescription{*dtext, by ? *by : std::string()};
    } else if (const Value* a = first_annotation(item, "description")) {
      const std::string* t = string_member(a, "text");
      if (t && !blank(*t)) {
        // Annotations name the creator under a different key than meta does; either way a missing
        // name becomes an empty string.
        const std::string* by = string_member(a, "provenance");
        pic.description = PictureDescription{*t, by ? *by : std::string()};
      }
    }
    push_node(doc, DocNode(std::move(pic)));
    return true;
  });
  // Must follow the placement, so that the footnotes come after the picture and stay outside its
  // provenance wrapper.
  read_footnote_nodes(item, root, doc);
}

}  // namespace vellith::vjson
