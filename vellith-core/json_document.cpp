// Assembly of the document JSON record and its top-level writer with the fixed-record
// serialisers.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "base/json_escape.h"
#include "vellith-core/detail/collection_state.h"
#include "vellith-core/detail/json_direct.h"

namespace vellith {
using namespace detail;
namespace bj = base::json;

namespace {

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Where a record written in pieces goes: once the writer's buffer holds a piece, it is handed on
// and emptied (the writer only ever appends, so its state does not depend on the buffer). A piece
// is the size of the slices the marker filter passes on: larger ones spare no work on a long
// output, and each kilobyte of buffer is resident at the output's peak.
struct Drain {
  static constexpr std::size_t kPiece = std::size_t{64} << 10;
  // What a streamed record's buffer starts with: a piece and the item that crosses its end.
  static constexpr std::size_t kReserve = 2 * kPiece;
  std::string& out;
  const std::function<void(std::string_view)>& sink;
  void maybe() {
    if (out.size() >= kPiece) now();
  }
  void now() {
    if (!out.empty()) sink(out);
    out.clear();
  }
};
void drain(Drain* d) {
  if (d) d->maybe();
}

using SizeMap = std::unordered_map<std::uint64_t, std::pair<double, double>>;

// The page sizes by number; a page number given twice keeps its first size, for the clamping
// and for the "pages" object alike.
std::vector<PageSize> first_of_each_page(const std::vector<PageSize>& sizes) {
  std::vector<PageSize> out;
  std::unordered_map<std::uint64_t, bool> seen;
  for (const auto& p : sizes)
    if (seen.emplace(p.page_no, true).second) out.push_back(p);
  return out;
}

Json pages_to_json(const std::vector<PageSize>& sizes, const VellithDocument& doc) {
  std::vector<std::pair<std::string, Json>> entries;
  for (const auto& p : sizes) {
    JsonObject e;
    if (auto it = doc.page_images.find(p.page_no); it != doc.page_images.end())
      e.set("image", image_to_json(it->second));
    e.set("page_no", p.page_no);
    e.set("size", JsonObject{{"height", round_hundredths(p.height)}, {"width", round_hundredths(p.width)}});
    entries.emplace_back(std::to_string(p.page_no), std::move(e));
  }
  JsonObject o;
  for (auto& [k, v] : entries) o.set(k, std::move(v));
  return o;
}

void clamp_plain(PlainTextItem& p, const SizeMap& sizes) {
  if (!p.has_provenance) return;
  auto it = sizes.find(p.page_no);
  if (it == sizes.end()) return;
  auto [w, h] = it->second;
  auto fix = [](double& v, double bound) {
    if (std::isfinite(v)) v = fit_to_page(bound, v);
  };
  fix(p.l, w);
  fix(p.r, w);
  fix(p.t, h);
  fix(p.b, h);
}

}  // namespace

namespace {

std::optional<std::pair<double, double>> fix_prov_boxes_in(Json& item, const SizeMap& map) {
  Json* prov = item.is_object() ? item.find("prov") : nullptr;
  if (!prov || !prov->is_array()) return std::nullopt;
  std::vector<std::uint64_t> pages;
  for (Json& e : prov->as_array()) {
    std::optional<std::uint64_t> page;
    if (const Json* pn = e.find("page_no"); pn && pn->is_integer()) page = pn->to_u64();
    if (!page) continue;
    pages.push_back(*page);
    auto it = map.find(*page);
    Json* bbox = e.find("bbox");
    if (it == map.end() || !bbox || !bbox->is_object()) continue;
    auto [w, h] = it->second;
    for (auto [key, bound] : {std::pair{"l", w}, {"r", w}, {"t", h}, {"b", h}}) {
      Json* v = bbox->find(key);
      if (!v || !v->is_number()) continue;
      double d = *v->to_f64();
      if (!std::isfinite(d)) continue;  // written as null, not a number
      *v = fit_to_page(bound, d);
    }
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  if (pages.size() == 1)
    if (auto it = map.find(pages[0]); it != map.end()) return it->second;
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<double, double>> fix_prov_boxes(
    Json& item, const std::vector<std::pair<std::uint64_t, std::pair<double, double>>>& sizes) {
  SizeMap map;
  for (const auto& [p, s] : sizes) map.emplace(p, s);
  return fix_prov_boxes_in(item, map);
}

namespace {

// The writer's passes run on `tree`: the document's own tree when the caller gives it up, else
// a copy of it that the record keeps (its texts are written from it). Without a tree, `owned`
// is the document's node list when the caller gives it up: the nodes are freed as they are read.
DocumentJson build_document_json_with(const VellithDocument& doc, ItemTree* tree, std::optional<ItemTree> copy,
                                      std::vector<DocNode>* owned = nullptr) {
  CollectionState st;
  DocumentJson out;
  if (!tree && !copy) {
    // Mostly a text item a node: reserved once, the list is not doubled into place (and its
    // largest buffer half empty) as it grows.
    st.texts.reserve(doc.nodes.size());
    out.body_children =
        owned ? json_body_from_owned_nodes(st, *owned, "#/body") : json_body_from_nodes(st, doc.nodes, "#/body");
  } else {
    auto items = std::make_shared<TreeItems>();
    if (copy) {
      items->copy = std::move(copy);
      tree = &*items->copy;
    }
    items->tree = tree;
    for (const DocNode& n : doc.nodes)
      if (const auto* p = n.get<node::PageInfo>(); p && p->page_no != 0)
        st.page_sizes.push_back({p->page_no, p->width, p->height});
    for (const auto& p : first_of_each_page(st.page_sizes))
      items->page_sizes.emplace(p.page_no, std::pair{p.width, p.height});
    if (!tree->inline_spacing_done) inline_spacing_pass(*tree);
    normalize_list_groups(*tree);
    for (auto& v : json_items_from_tree(*items, st)) out.body_children.emplace_back(std::move(v));
    out.tree = std::move(items);
  }

  // Comments onto their items.
  for (auto& a : st.comment_attachments) {
    JsonArray list;
    for (auto n : a.numbers)
      if (n < st.comment_refs.size()) list.push_back(ref_object(st.comment_refs[n]));
    if (list.empty()) continue;
    if (Json* item = resolve_item_ref(st, a.target); item && item->is_object())
      item->as_object().set("comments", std::move(list));
  }

  // Inline run groups.
  for (auto& g : st.inline_run_groups) {
    const std::string gpath = path_of("groups", st.groups.size());
    Json layer = "body";
    if (Json* parent = resolve_item_ref(st, g.parent))
      if (const Json* cl = parent->find("content_layer")) layer = *cl;
    JsonArray kids;
    for (const auto& run : g.runs) {
      const std::size_t n = st.texts.size();
      JsonArray prov;
      for (const auto& b : run.boxes) {
        ProvenanceItem p;
        p.page_no = b.page_no;
        p.bbox = {round_hundredths(b.l), round_hundredths(b.t), round_hundredths(b.r), round_hundredths(b.b),
                  CoordOrigin::BottomLeft};
        p.charspan_start = b.charspan_start;
        p.charspan_end = b.charspan_end;
        prov.push_back(prov_entry_json(p));
      }
      JsonObject o;
      o.append("children", JsonArray{});
      o.append("content_layer", layer);
      if (run.script != 0) o.append("formatting", formatting_to_json(false, false, false, false, run.script));
      if (run.hyperlink) o.append("hyperlink", *run.hyperlink);
      o.append("label", g.label);
      o.append("orig", run.text);
      o.append("parent", ref_object(gpath));
      o.append("prov", std::move(prov));
      o.append("self_ref", path_of("texts", n));
      o.append("text", run.text);
      st.texts.emplace_back(Json(std::move(o)));
      kids.push_back(ref_object(path_of("texts", n)));
    }
    st.groups.push_back(JsonObject{{"children", std::move(kids)},
                                   {"content_layer", layer},
                                   {"label", "inline"},
                                   {"name", "group"},
                                   {"parent", ref_object(g.parent)},
                                   {"self_ref", gpath}});
    if (Json* parent = resolve_item_ref(st, g.parent); parent && parent->is_object()) {
      JsonArray list{ref_object(gpath)};
      if (Json* old = parent->find("children"); old && old->is_array())
        for (auto& c : old->as_array()) list.push_back(std::move(c));
      parent->as_object().set("children", std::move(list));
    }
  }

  // Boxes fitted to their pages.
  const std::vector<PageSize> pages = first_of_each_page(st.page_sizes);
  if (!pages.empty()) {
    SizeMap map;
    for (const auto& p : pages) map.emplace(p.page_no, std::pair{p.width, p.height});
    auto& sizes = map;
    // Items of the tree are fitted as they are written (a tree table's cell boxes when its grid
    // is laid out); a tree key-value item has no provenance.
    for (auto& e : st.texts) {
      if (auto* p = std::get_if<PlainTextItem>(&e))
        clamp_plain(*p, map);
      else if (auto* v = std::get_if<Json>(&e))
        fix_prov_boxes_in(*v, sizes);
    }
    for (auto& p : st.pictures)
      if (auto* v = std::get_if<Json>(&p)) fix_prov_boxes_in(*v, sizes);
    for (auto& k : st.key_value_items)
      if (auto* v = std::get_if<Json>(&k)) fix_prov_boxes_in(*v, sizes);
    for (auto& t : st.tables) {
      if (t.node) continue;
      if (auto wh = fix_prov_boxes_in(t.item, sizes))
        for (auto& c : t.grid.cells)
          if (c.bbox) {
            auto& b = *c.bbox;
            for (int k = 0; k < 4; ++k)
              if (std::isfinite(b[k])) b[k] = fit_to_page(k % 2 == 0 ? wh->first : wh->second, b[k]);
          }
    }
  }
  out.pages = pages_to_json(pages, doc);
  out.name = doc.name;
  if (doc.include_metadata) {
    Json m = metadata_to_json(doc.metadata);
    if (m.is_object() && !m.as_object().empty()) out.metadata = std::move(m);
  }
  out.origin = JsonObject{{"binary_hash", fnv1a(doc.name)}, {"filename", doc.name}, {"mimetype", "text/plain"}};
  out.furniture = JsonObject{{"children", JsonArray{}},
                             {"content_layer", "furniture"},
                             {"label", "unspecified"},
                             {"name", "_root_"},
                             {"self_ref", "#/furniture"}};
  out.groups = std::move(st.groups);
  out.texts = std::move(st.texts);
  out.pictures = std::move(st.pictures);
  out.tables = std::move(st.tables);
  out.key_value_items = std::move(st.key_value_items);
  out.tracks = std::move(st.tracks);
  out.field_regions = std::move(st.field_regions);
  out.field_items = std::move(st.field_items);
  return out;
}

}  // namespace

DocumentJson build_document_json(const VellithDocument& doc) {
  if (!doc.tree) return build_document_json_with(doc, nullptr, std::nullopt);
  return build_document_json_with(doc, nullptr, *doc.tree);
}

Json text_entry_value(const DocumentJson& record, std::size_t index) {
  const TextEntry& e = record.texts[index];
  if (const auto* v = std::get_if<Json>(&e)) return *v;
  if (const auto* t = std::get_if<TreeNodeItem>(&e)) return tree_item_json(*record.tree, t->node);
  return text_item_json(std::get<PlainTextItem>(e), index);
}

namespace {

Json entry_value(const std::variant<Json, TreeNodeItem>& e, const DocumentJson& record) {
  if (const auto* t = std::get_if<TreeNodeItem>(&e)) return tree_item_json(*record.tree, t->node);
  return std::get<Json>(e);
}

// The members of a field region and of a field item, in ascending byte order of their keys.
template <class W>
void emit_ref_to(W& w, std::string_view collection, std::uint64_t index) {
  w.begin_object();
  w.key("$ref");
  w.string(path_of(collection, index));
  w.end_object();
}

template <class W>
void emit_field_region(W& w, const FieldRegionRecord& r, std::size_t index) {
  w.begin_object();
  w.key("children");
  w.begin_array();
  for (std::uint64_t m : r.items) emit_ref_to(w, "field_items", m);
  w.end_array();
  w.key("content_layer");
  w.string(content_layer_word(r.layer));
  w.key("label");
  w.string("field_region");
  w.key("parent");
  w.begin_object();
  w.key("$ref");
  w.string(r.parent);
  w.end_object();
  w.key("prov");
  w.begin_array();
  w.end_array();
  w.key("self_ref");
  w.string(path_of("field_regions", index));
  w.end_object();
}

template <class W>
void emit_field_item(W& w, const FieldItemRecord& f, std::size_t index) {
  w.begin_object();
  w.key("children");
  w.begin_array();
  for (std::uint64_t t : f.texts) emit_ref_to(w, "texts", t);
  w.end_array();
  w.key("content_layer");
  w.string("body");
  w.key("label");
  w.string("field_item");
  w.key("parent");
  emit_ref_to(w, "field_regions", f.region);
  w.key("prov");
  w.begin_array();
  w.end_array();
  w.key("self_ref");
  w.string(path_of("field_items", index));
  w.end_object();
}

}  // namespace

Json group_entry_value(const DocumentJson& record, std::size_t index) {
  return entry_value(record.groups[index], record);
}

Json key_value_entry_value(const DocumentJson& record, std::size_t index) {
  return entry_value(record.key_value_items[index], record);
}

Json track_entry_value(const DocumentJson& record, std::size_t index) {
  return entry_value(record.tracks[index], record);
}

Json picture_entry_value(const DocumentJson& record, std::size_t index) {
  return entry_value(record.pictures[index], record);
}

Json table_item_value(const DocumentJson& record, std::size_t index) {
  const TableEntry& e = record.tables[index];
  return e.node ? tree_table_json(*record.tree, e) : e.item;
}

Json field_region_value(const DocumentJson& record, std::size_t index) {
  bj::Builder b;
  emit_field_region(b, record.field_regions[index], index);
  return b.take();
}

Json field_item_value(const DocumentJson& record, std::size_t index) {
  bj::Builder b;
  emit_field_item(b, record.field_items[index], index);
  return b.take();
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

template <class W>
void write_bbox(W& w, const char* origin, double l, double t, double r, double b) {
  w.begin_object();
  w.key("l");
  w.number(l);
  w.key("t");
  w.number(t);
  w.key("r");
  w.number(r);
  w.key("b");
  w.number(b);
  w.key("coord_origin");
  w.string(origin);
  w.end_object();
}

void write_ref_entry(bj::Writer& w, const RefEntry& e) {
  if (auto* s = std::get_if<std::string>(&e))
    write_ref_object(w, *s);
  else
    w.value(std::get<Json>(e));
}

template <class W>
void write_text_prov(W& w, const PlainTextItem& p) {
  w.begin_array();
  if (p.has_provenance) {
    w.begin_object();
    w.key("page_no");
    w.uinteger(p.page_no);
    w.key("bbox");
    write_bbox(w, p.coord_origin == CoordOrigin::BottomLeft ? "BOTTOMLEFT" : "TOPLEFT", p.l, p.t, p.r, p.b);
    w.key("charspan");
    w.begin_array();
    w.uinteger(p.charspan_start);
    w.uinteger(p.charspan_end);
    w.end_array();
    w.end_object();
  }
  w.end_array();
}

void write_text_entry(bj::Writer& writer, const TextEntry& entry, std::size_t i, const TreeItems* tree) {
  if (const auto* t = std::get_if<TreeNodeItem>(&entry)) {
    write_tree_item(writer, *tree, t->node);
    return;
  }
  DirectWriter w(writer);
  if (const auto* v = std::get_if<Json>(&entry)) {
    w.value(*v);
    return;
  }
  const auto& p = std::get<PlainTextItem>(entry);
  w.begin_object();
  w.key("self_ref");
  w.string(path_of("texts", i));
  w.key("parent");
  write_ref_object(w, p.parent);
  w.key("children");
  w.begin_array();
  w.end_array();
  w.key("content_layer");
  w.string("body");
  w.key("label");
  w.string(p.label);
  w.key("prov");
  write_text_prov(w, p);
  w.key("orig");
  w.string(p.text);
  w.key("text");
  w.string(p.text);
  w.end_object();
}

// A long document's texts are written in runs on several threads. A run's bytes are what the one
// writer puts down for those items: a writer of the same options, nested as deep as the texts'
// array, writes them, and the run goes in whole without the separator before its first item,
// which the taking writer puts down itself.
constexpr std::size_t kTextsPerRun = 1024;
// Streamed, a window's runs are all held until the window is written, which for a few thousand
// texts is every text at once; below a window of eight runs, the one writer puts the texts down
// as it goes, holding a piece at a time.
constexpr std::size_t kStreamedTextsInRuns = 8 * kTextsPerRun;

std::string text_run_json(const bj::WriterOptions& opts, std::size_t depth, const std::vector<TextEntry>& entries,
                          const TreeItems* tree, std::size_t begin, std::size_t end) {
  std::string out;
  // About what a text of a page takes, so that a run's buffer is seldom grown and copied.
  out.reserve((end - begin) * 384);
  bj::Writer w(out, opts);
  for (std::size_t k = 0; k < depth; ++k) w.begin_array();
  const std::size_t lead = out.size() + (opts.layout == bj::Layout::Indented ? 1 + depth * opts.indent_width : 0);
  for (std::size_t i = begin; i < end; ++i) write_text_entry(w, entries[i], i, tree);
  out.erase(0, lead);
  return out;
}

void write_text_entries(bj::Writer& w, const std::vector<TextEntry>& entries, const TreeItems* tree, Drain* d) {
  w.begin_array();
  const std::size_t threads = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
  if (threads < 2 || entries.size() < (d ? kStreamedTextsInRuns : 2 * kTextsPerRun)) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      drain(d);
      write_text_entry(w, entries[i], i, tree);
    }
    w.end_array();
    return;
  }
  // A window of runs at a time, so that a few megabytes are held however long the document.
  const std::size_t depth = w.depth();
  std::vector<std::string> runs(threads);
  for (std::size_t at = 0; at < entries.size(); at += threads * kTextsPerRun) {
    const std::size_t window = std::min(threads, (entries.size() - at + kTextsPerRun - 1) / kTextsPerRun);
    auto run = [&](std::size_t r) {
      const std::size_t b = at + r * kTextsPerRun, e = std::min(entries.size(), b + kTextsPerRun);
      runs[r] = text_run_json(w.options(), depth, entries, tree, b, e);
    };
    {
      std::vector<std::jthread> helpers;
      for (std::size_t r = 1; r < window; ++r) helpers.emplace_back(run, r);
      run(0);
    }
    for (std::size_t r = 0; r < window; ++r) {
      if (d) {
        // Streamed, a run goes on as it is after what the writer holds and the lead before it,
        // not through the writer's buffer, which would grow to a run's size.
        w.raw({});
        d->now();
        d->sink(runs[r]);
      } else {
        w.raw(runs[r]);
      }
      std::string().swap(runs[r]);
    }
  }
  w.end_array();
}

template <class W>
void write_table_cell(W& w, const TableCellRecord& c, bool include_ref) {
  w.begin_object();
  w.key("row_span");
  w.uinteger(c.row_span);
  w.key("col_span");
  w.uinteger(c.col_span);
  w.key("start_row_offset_idx");
  w.uinteger(c.start_row_offset_idx);
  w.key("end_row_offset_idx");
  w.uinteger(c.end_row_offset_idx);
  w.key("start_col_offset_idx");
  w.uinteger(c.start_col_offset_idx);
  w.key("end_col_offset_idx");
  w.uinteger(c.end_col_offset_idx);
  w.key("text");
  w.string(c.text);
  w.key("column_header");
  w.boolean(c.column_header);
  w.key("row_header");
  w.boolean(c.row_header);
  w.key("row_section");
  w.boolean(c.row_section);
  w.key("fillable");
  w.boolean(false);
  if (c.bbox) {
    w.key("bbox");
    write_bbox(w, "TOPLEFT", (*c.bbox)[0], (*c.bbox)[1], (*c.bbox)[2], (*c.bbox)[3]);
  }
  if (c.ref && include_ref) {
    w.key("ref");
    w.value(*c.ref);
  }
  w.end_object();
}

// The constant text of a plain table cell (no box, no reference written) at one depth: each
// key with its separator, line break and indent, and the closing brace. A cell is then a row
// of appends, with no key scan and no nesting bookkeeping; the bytes are the Writer's own.
class CellForm {
 public:
  CellForm(const bj::WriterOptions& opts, std::size_t depth) {
    const bool indented = opts.layout == bj::Layout::Indented;
    const std::size_t indent = (depth + 1) * opts.indent_width;
    static constexpr std::string_view names[kKeys] = {"row_span",
                                                      "col_span",
                                                      "start_row_offset_idx",
                                                      "end_row_offset_idx",
                                                      "start_col_offset_idx",
                                                      "end_col_offset_idx",
                                                      "text",
                                                      "column_header",
                                                      "row_header",
                                                      "row_section",
                                                      "fillable"};
    for (std::size_t k = 0; k < kKeys; ++k) {
      std::string& o = keys_[k];
      o += k == 0 ? "{" : ",";
      if (indented) {
        o += '\n';
        o.append(indent, ' ');
      }
      o += '"';
      o += names[k];
      o += indented ? "\": " : "\":";
    }
    if (indented) {
      close_ += '\n';
      close_.append(depth * opts.indent_width, ' ');
    }
    close_ += '}';
    for (std::size_t k = 0; k < 7; ++k) head_bound_ += keys_[k].size() + (k < 6 ? kDigits : 0);
    for (std::size_t k = 7; k < kKeys; ++k) tail_bound_ += keys_[k].size() + 5;
    tail_bound_ += close_.size() + kShort;
    // The same pieces, each padded to whole chunks and to at least a short piece's copy, for
    // the copies of the one-copy form.
    for (std::size_t k = 0; k <= kKeys; ++k) {
      const std::string& piece = k < kKeys ? keys_[k] : close_;
      at_[k] = padded_.size();
      padded_ += piece;
      padded_.append(std::max(kShort, (piece.size() + kChunk - 1) / kChunk * kChunk) - piece.size(), ' ');
    }
  }

  // Whether the cell takes this form: no box, no reference written, a text with nothing to
  // escape.
  static bool fits(const TableCellRecord& c, bool include_ref) {
    return !c.bbox && !(c.ref && include_ref) &&
           bj::find_escape(c.text.data(), c.text.data() + c.text.size()) == c.text.data() + c.text.size();
  }
  // The most bytes the cell can take.
  std::size_t bound(const TableCellRecord& c) const { return head_bound_ + c.text.size() + 2 + tail_bound_; }
  // The cell at `o`, its counts and flags laid out in place.
  char* write(char* o, const TableCellRecord& c) const {
    const std::uint64_t counts[6] = {
        c.row_span,          c.col_span, c.start_row_offset_idx, c.end_row_offset_idx, c.start_col_offset_idx,
        c.end_col_offset_idx};
    const bool flags[4] = {c.column_header, c.row_header, c.row_section, false};
    for (std::size_t k = 0; k < 6; ++k) {
      o = put_piece(o, k);
      o = put_count(o, counts[k]);
    }
    o = put_piece(o, 6);
    *o++ = '"';
    o = put(o, c.text);
    *o++ = '"';
    for (std::size_t k = 0; k < 4; ++k) {
      o = put_piece(o, 7 + k);
      std::memcpy(o, flags[k] ? "true    " : "false   ", 8);
      o += flags[k] ? 4 : 5;
    }
    return put_piece(o, kKeys);
  }

 private:
  static constexpr std::size_t kKeys = 11, kDigits = 20, kChunk = 16, kShort = 64;
  static char* put(char* o, std::string_view s) {
    if (!s.empty()) std::memcpy(o, s.data(), s.size());
    return o + s.size();
  }
  // A count in decimal: most are below a hundred, which are looked up.
  static char* put_count(char* o, std::uint64_t n) {
    if (n < 10) {
      *o = static_cast<char>('0' + n);
      return o + 1;
    }
    if (n < 100) {
      static constexpr auto pairs = [] {
        std::array<char, 200> t{};
        for (int i = 0; i < 100; ++i) {
          t[2 * i] = static_cast<char>('0' + i / 10);
          t[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
        return t;
      }();
      std::memcpy(o, pairs.data() + 2 * n, 2);
      return o + 2;
    }
    return std::to_chars(o, o + kDigits, n).ptr;
  }
  // Piece k (the closing text for kKeys) in copies of fixed size: the bytes past its end land
  // in the room of what follows, which overwrites them, or past the cell's end.
  char* put_piece(char* o, std::size_t k) const {
    const char* from = padded_.data() + at_[k];
    const std::size_t size = k < kKeys ? keys_[k].size() : close_.size();
    if (size <= kShort) {
      std::memcpy(o, from, kShort);  // a short piece (all but the deepest) as one fixed copy
    } else {
      for (std::size_t i = 0; i < size; i += kChunk) std::memcpy(o + i, from + i, kChunk);
    }
    return o + size;
  }
  std::string keys_[kKeys];
  std::string close_;
  std::size_t head_bound_ = 0, tail_bound_ = 0;
  std::string padded_;
  std::size_t at_[kKeys + 1] = {};
};

void write_cell(DirectWriter& w, const CellForm& form, const TableCellRecord& c, bool include_ref) {
  if (!CellForm::fits(c, include_ref)) {
    write_table_cell(w, c, include_ref);
    return;
  }
  w.raw_value(form.bound(c), [&](char* o) { return form.write(o, c); });
}

void write_table_data(bj::Writer& writer, const TableGrid& g, Drain* d) {
  // The cell list sits two levels below the writer, the grid's cells three.
  const CellForm listed(writer.options(), writer.depth() + 2), placed(writer.options(), writer.depth() + 3);
  DirectWriter w(writer);
  // Once a piece's worth is written, it is handed on between two cells.
  auto hand_on = [&] {
    if (d && w.size() >= Drain::kPiece) w.pause([&] { d->maybe(); });
  };
  w.begin_object();
  w.key("table_cells");
  w.begin_array();
  for (const auto& c : g.cells) {
    write_cell(w, listed, c, true);
    hand_on();
  }
  w.end_array();
  w.key("num_rows");
  w.uinteger(g.num_rows);
  w.key("num_cols");
  w.uinteger(g.num_cols);
  w.key("orientation");
  w.string("rot_0");
  w.key("grid");
  w.begin_array();
  TableCellRecord empty;
  for (std::uint64_t r = 0; r < g.num_rows; ++r) {
    w.begin_array();
    for (std::uint64_t c = 0; c < g.num_cols; ++c) {
      hand_on();
      const GridSlot& s = g.slots[r * g.num_cols + c];
      if (s.kind == GridSlot::Cell) {
        write_cell(w, placed, g.cells[s.cell], false);
      } else if (s.kind == GridSlot::Empty) {
        empty.start_row_offset_idx = r;
        empty.end_row_offset_idx = r + 1;
        empty.start_col_offset_idx = c;
        empty.end_col_offset_idx = c + 1;
        write_cell(w, placed, empty, false);
      } else {
        w.null();
      }
    }
    w.end_array();
  }
  w.end_array();
  w.end_object();
}

void write_table_entry(bj::Writer& w, const TableEntry& e, const TreeItems* tree, Drain* d) {
  if (e.node) {
    write_tree_table(w, *tree, e, [&] { write_table_data(w, e.grid, d); });
    return;
  }
  if (!e.item.is_object()) {
    w.value(e.item);
    return;
  }
  w.begin_object();
  for (const bj::Member* m : e.item.as_object().sorted_members()) {
    w.key(m->key);
    if (m->key == "data")
      write_table_data(w, e.grid, d);
    else
      w.value(m->value);
  }
  w.end_object();
}

// Groups, pictures, key-value items or tracks, each a value or an item of the tree.
void write_entries(bj::Writer& w, const std::vector<std::variant<Json, TreeNodeItem>>& list, const TreeItems* tree,
                   Drain* d) {
  w.begin_array();
  for (const auto& e : list) {
    drain(d);
    if (const auto* t = std::get_if<TreeNodeItem>(&e))
      write_tree_item(w, *tree, t->node);
    else
      DirectWriter(w).value(std::get<Json>(e));
  }
  w.end_array();
}

void write_record(const DocumentJson& d, std::string& out, bool indented, Drain* pieces = nullptr) {
  bj::WriterOptions opts;
  opts.layout = indented ? bj::Layout::Indented : bj::Layout::Compact;
  opts.sort_keys = true;
  // A rough size estimate spares most of the regrowth copies of one large buffer.
  std::size_t estimate = 1024 + 640 * (d.texts.size() + d.groups.size() + d.pictures.size());
  for (const auto& t : d.tables) estimate += 1024 + 700 * t.grid.cells.size();
  if (pieces) estimate = std::min<std::size_t>(estimate, Drain::kReserve);
  out.reserve(out.size() + (indented ? estimate : estimate / 2));
  bj::Writer w(out, opts);
  w.begin_object();
  w.member("schema_name", kSchemaName);
  w.member("version", kSchemaVersion);
  w.member("name", d.name);
  w.member("origin", d.origin);
  if (d.metadata) w.member("metadata", *d.metadata);
  w.member("furniture", d.furniture);
  w.key("body");
  w.begin_object();
  w.member("self_ref", "#/body");
  w.key("children");
  w.begin_array();
  for (const auto& c : d.body_children) write_ref_entry(w, c);
  w.end_array();
  w.member("content_layer", "body");
  w.member("name", "_root_");
  w.member("label", "unspecified");
  w.end_object();
  w.key("groups");
  write_entries(w, d.groups, d.tree.get(), pieces);
  w.key("texts");
  write_text_entries(w, d.texts, d.tree.get(), pieces);
  w.key("pictures");
  write_entries(w, d.pictures, d.tree.get(), pieces);
  w.key("tables");
  w.begin_array();
  for (const auto& t : d.tables) write_table_entry(w, t, d.tree.get(), pieces);
  w.end_array();
  w.key("key_value_items");
  write_entries(w, d.key_value_items, d.tree.get(), pieces);
  w.key("form_items");
  w.begin_array();
  w.end_array();
  if (!d.field_regions.empty()) {
    w.key("field_regions");
    w.begin_array();
    for (std::size_t i = 0; i < d.field_regions.size(); ++i) emit_field_region(w, d.field_regions[i], i);
    w.end_array();
    w.key("field_items");
    w.begin_array();
    for (std::size_t i = 0; i < d.field_items.size(); ++i) emit_field_item(w, d.field_items[i], i);
    w.end_array();
  }
  if (!d.tracks.empty()) {
    w.key("tracks");
    write_entries(w, d.tracks, d.tree.get(), pieces);
  }
  w.member("pages", d.pages);
  w.end_object();
}

}  // namespace

void MarkerDroppingWriter::write(std::string_view bytes) {
  std::string joined;
  if (!held_.empty()) {
    joined = held_;
    joined.append(bytes);
    held_.clear();
    bytes = joined;
  }
  // Runs between lead bytes 0xEF are copied whole; a sequence cut at the end is held back.
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t e = bytes.find('\xEF', i);
    if (e == std::string_view::npos) {
      target_.append(bytes.substr(i));
      return;
    }
    target_.append(bytes.substr(i, e - i));
    if (bytes.size() - e < 3) {
      held_.assign(bytes.substr(e));
      return;
    }
    const auto c1 = static_cast<unsigned char>(bytes[e + 1]), c2 = static_cast<unsigned char>(bytes[e + 2]);
    if (c1 == 0xB7 && c2 >= 0x90 && c2 <= 0x95) {
      i = e + 3;
    } else {
      target_ += bytes[e];
      i = e + 1;
    }
  }
}

void write_document_record(const DocumentJson& record, std::string& out, bool indented, DocumentWriter writer) {
  if (writer == DocumentWriter::Plain) {
    write_record(record, out, indented);
    return;
  }
  std::string buffer;
  write_record(record, buffer, indented);
  MarkerDroppingWriter filter(out);
  filter.write(buffer);
}

void write_document_json(const VellithDocument& doc, std::string& out, bool indented, DocumentWriter writer) {
  write_document_record(build_document_json(doc), out, indented, writer);
}

std::string document_to_json(const VellithDocument& doc) {
  std::string out;
  write_document_json(doc, out, true, markers_emitted() ? DocumentWriter::MarkerDropping : DocumentWriter::Plain);
  strip_inline_markers_in_place(out);
  return out;
}

namespace {

void stream_record(DocumentJson record, const std::function<void(std::string_view)>& sink) {
  // Every piece goes through the marker filter, which drops exactly what document_to_json's
  // final pass strips, also where a marker is cut between two pieces.
  std::string filtered;
  MarkerDroppingWriter filter(filtered);
  std::function<void(std::string_view)> pass = [&](std::string_view bytes) {
    // A piece goes through in slices, so that the filtered copy never holds more than one.
    constexpr std::size_t kSlice = std::size_t{64} << 10;
    while (!bytes.empty()) {
      const std::string_view slice = bytes.substr(0, kSlice);
      bytes.remove_prefix(slice.size());
      // A slice without a marker's lead byte, and nothing held back before it, goes on as it is.
      if (filter.held_back().empty() && slice.find('\xEF') == std::string_view::npos) {
        sink(slice);
        continue;
      }
      filter.write(slice);
      if (!filtered.empty()) sink(filtered);
      filtered.clear();
    }
  };
  std::string buffer;
  Drain pieces{buffer, pass};
  write_record(record, buffer, true, &pieces);
  pass(buffer);
  if (!filter.held_back().empty()) sink(filter.held_back());
}

}  // namespace

void stream_document_json(const VellithDocument& doc, const std::function<void(std::string_view)>& sink) {
  stream_record(build_document_json(doc), sink);
}

void stream_document_json(VellithDocument&& doc, const std::function<void(std::string_view)>& sink) {
  // The passes edit the document's own tree: no copy of a tree that is given up anyway. Once the
  // record is built, the tree is all of the document that the writing reads: the rest (the flat
  // node list, the images, the other stages' members) is freed before the first byte is written.
  std::optional<ItemTree> tree = std::move(doc.tree);
  DocumentJson record;
  {
    VellithDocument rest = std::move(doc);
    rest.tree.reset();
    record = build_document_json_with(rest, tree ? &*tree : nullptr, std::nullopt, &rest.nodes);
  }
  stream_record(std::move(record), sink);
}

}  // namespace vellith
