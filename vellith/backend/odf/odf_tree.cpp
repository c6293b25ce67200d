// ODF reader, tree walk: text bodies (lists, comments, note references, text boxes, page
// furniture), tables, frames, sheets and slides into the item tree.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <set>
#include <unordered_set>

#include "base/unicode_space.h"
#include "vellith/backend/odf/odf.h"
#include "vellith/backend/size_guards.h"
#include "vellith/media.h"

namespace vellith::odf {

namespace {

using Pos = std::pair<std::uint64_t, std::uint64_t>;
using Parent = std::optional<NodeIndex>;

// One comment thread. `records` indexes into `Builder::annotations`, and `anchor` is the anchor of
// the thread's first record. `placed` is set as soon as the thread is put in the tree, so a later
// lookup passes over it; threads still unplaced when the text walk ends are hung at the root.
struct TreeComment {
  std::vector<std::size_t> records;
  std::optional<Id> anchor;
  bool placed = false;
};

// A note reference met during the walk: the item holding the text, the offset in that item's text,
// and the id of the note element. The footnote items do not exist yet at that point, so
// `walk_odf_text_tree` matches these against them at the end.
struct NoteAnchor {
  NodeIndex item = 0;
  std::uint64_t offset = 0;
  Id note = 0;
};

// What `add_tree_list` hands back so that the next sibling list can go on in the same group with
// the same numbering. `counter` is the number of the last item added, and `last_item` is the
// parent for lists nested in a wrapper item.
struct ListContinuation {
  NodeIndex last_item = 0;
  bool has_item = false;
  NodeIndex group = 0;
  std::int64_t counter = 0;
  bool numbered = false;
};

// State of `walk_children` for consecutive paragraphs that are list items through their paragraph
// style, with no list element around them. `level` may be null; the run is then unnumbered and
// counts from 0.
struct ParagraphRun {
  std::string list_style;
  NodeIndex group = 0;
  const OdfListLevel* level = nullptr;
  std::int64_t counter = 0;
  bool numbered = false;
};

// Both ends are inclusive, so a width is `col_hi - col_lo + 1`, and a default Range covers the one
// cell at row 0, column 0.
struct Range {
  std::uint64_t row_lo = 0, row_hi = 0, col_lo = 0, col_hi = 0;
};

// Where each row element of a table starts in the expanded grid, for range lookups.
struct RowStart {
  std::uint64_t row = 0, count = 1;
  Id element = 0;
};

// State shared by one walk. The document and context are held by reference and must outlive it. It
// is filled by position, in `make_builder` and again for page furniture in `walk_odf_text_tree`,
// so a new or moved field must be matched in both lists.
struct Builder {
  const XmlDocument& d;
  const OdfContext& ctx;
  ItemTree tree;
  std::vector<NoteAnchor> note_anchors;
  std::vector<AnnotationRecord> annotations;
  std::vector<TreeComment> comments;
  // Comment indices by anchor paragraph, in list order: placing a paragraph's comments costs
  // what it has, not a pass over every comment of the document.
  std::unordered_map<Id, std::vector<std::size_t>> comments_by_anchor;
  // Goes into the names of rich cell groups. It is carried into and back out of the furniture
  // builders, so the count runs on through the whole result.
  std::uint64_t table_count = 0;
  std::uint64_t cell_budget = 0;
  // Set while a sheet is being walked. `add_tree_table` then uses this plan and does not work one
  // out for the table itself, so the regions of one sheet share the same expanded row and column
  // numbers.
  std::optional<RepeatPlan> sheet_plan;
  // Borrowed pointer to a vector local to the sheet loop in `walk_ods_sheet_tree`, which must
  // clear it before that vector goes out of scope.
  const std::vector<RowStart>* sheet_rows = nullptr;
};

constexpr ContentLayer kBody = ContentLayer::Body;

// Plain text gives nullopt rather than a formatting object with nothing set, so an item carries
// formatting just when some flag or a script position differs from the default.
std::optional<TextFormatting> run_formatting(const InlineRun& r) {
  const auto& f = r.formatting;
  if (!f.bold && !f.italic && !f.underline && !f.strikethrough && f.script == ScriptPosition::Baseline)
    return std::nullopt;
  return f;
}

item::Text make_text_item(std::string label, std::string text, std::optional<TextFormatting> fmt,
                          std::optional<std::string> link) {
  item::Text t;
  t.label = std::move(label);
  t.text = std::move(text);
  t.formatting = fmt;
  t.hyperlink = std::move(link);
  return t;
}

// Joins neighbouring runs that share formatting and hyperlink, then trims. Callers choose between
// a single item and an inline group by the number of runs left, so runs split without a visible
// difference must be joined first.
std::vector<InlineRun> merge_odf_runs(std::vector<InlineRun> runs) {
  std::vector<InlineRun> out;
  for (auto& r : runs) {
    // Empty runs are dropped before the comparison, so they cannot keep equal neighbours apart:
    // bold "ab", an empty italic run and bold "cd" become one bold "abcd".
    if (r.text.empty()) continue;
    if (!out.empty()) {
      const auto &a = out.back().formatting, &b = r.formatting;
      if (a.bold == b.bold && a.italic == b.italic && a.underline == b.underline &&
          a.strikethrough == b.strikethrough && a.script == b.script && out.back().hyperlink == r.hyperlink) {
        out.back().text += r.text;
        continue;
      }
    }
    out.push_back(std::move(r));
  }
  return trim_inline_runs(std::move(out));
}

std::string runs_plain_text(const std::vector<InlineRun>& runs) {
  std::string s;
  for (const auto& r : runs) s += r.text;
  return trim_ws(s);
}

NodeIndex add_inline_group(Builder& b, Parent parent, ContentLayer layer) {
  return add_tree_node(b.tree, parent, layer, item::Group{"inline", "group"});
}

// No runs add nothing, and one run becomes a single item. Several runs go into an inline group
// where each part keeps `label`; `add_labelled_runs` differs in that its parts are "text" under a
// labelled top item.
void add_run_items(Builder& b, const std::vector<InlineRun>& runs, const std::string& label, Parent parent,
                   ContentLayer layer) {
  if (runs.empty()) return;
  if (runs.size() == 1) {
    add_tree_node(b.tree, parent, layer,
                  make_text_item(label, runs[0].text, run_formatting(runs[0]), runs[0].hyperlink));
    return;
  }
  NodeIndex g = add_inline_group(b, parent, layer);
  for (const auto& r : runs)
    add_tree_node(b.tree, g, layer, make_text_item(label, r.text, run_formatting(r), r.hyperlink));
}

// A labelled item for the runs: one run carries its own text; several runs hang as "text"
// items in an inline group under an item with empty text.
NodeIndex add_labelled_runs(Builder& b, const std::vector<InlineRun>& runs, const std::string& label, Parent parent,
                            ContentLayer layer, std::optional<std::uint8_t> level) {
  item::Text t;
  if (runs.size() == 1) {
    t = make_text_item(label, runs[0].text, run_formatting(runs[0]), runs[0].hyperlink);
    t.level = level;
    return add_tree_node(b.tree, parent, layer, std::move(t));
  }
  t = make_text_item(label, "", std::nullopt, std::nullopt);
  t.level = level;
  // The level sits on this top item, and its index is what the caller gets back, not that of the
  // inline group below it.
  NodeIndex top = add_tree_node(b.tree, parent, layer, std::move(t));
  NodeIndex g = add_inline_group(b, top, layer);
  for (const auto& r : runs)
    add_tree_node(b.tree, g, layer, make_text_item("text", r.text, run_formatting(r), r.hyperlink));
  return top;
}

// Node ids follow document order and a subtree is the unbroken id range up to `subtree_end`, so
// one linear scan finds headings and paragraphs at any depth, in reading order.
std::vector<Id> heading_and_paragraph_ids(const XmlDocument& d, Id e) {
  std::vector<Id> out;
  for (Id c = e + 1; c < d.nodes[e].subtree_end; ++c)
    if (named(d, c, "h") || named(d, c, "p")) out.push_back(c);
  return out;
}

// Adds the thread as a group in the notes layer and marks it placed. The name comes from the
// thread's place in the comment list, not from the order of placing: index 0 is "comment-1"
// wherever it ends up.
void add_comment_group(Builder& b, std::size_t comment, Parent parent) {
  b.comments[comment].placed = true;
  NodeIndex g = add_tree_node(b.tree, parent, ContentLayer::Notes,
                              item::Group{"comment_section", fmt::format("comment-{}", comment + 1)});
  for (std::size_t r : b.comments[comment].records)
    add_tree_node(b.tree, g, ContentLayer::Notes,
                  make_text_item("text", b.annotations[r].text, std::nullopt, std::nullopt));
  // The link back from the parent is recorded only on content items. When the parent is itself a
  // group, such as the inline group of a paragraph with several runs, the comment simply hangs
  // under it.
  if (parent && !std::holds_alternative<item::Group>(b.tree.nodes[*parent].item))
    b.tree.nodes[*parent].comments.push_back(g);
}

// The unplaced comments anchored at any of the paragraphs, in comment-list order.
std::vector<std::size_t> unplaced_comments_at(const Builder& b, const std::vector<Id>& paragraphs) {
  std::vector<std::size_t> out;
  for (Id p : paragraphs)
    if (auto it = b.comments_by_anchor.find(p); it != b.comments_by_anchor.end())
      for (std::size_t c : it->second)
        if (!b.comments[c].placed) out.push_back(c);
  // The hits were gathered paragraph by paragraph, so sorting by index restores the list order.
  // Removing duplicates covers a paragraph id that is passed in twice.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void add_anchored_comments(Builder& b, Id paragraph, Parent node) {
  // The helper returns its own vector, so setting `placed` inside the loop does not disturb the
  // iteration.
  for (std::size_t c : unplaced_comments_at(b, {paragraph})) add_comment_group(b, c, node);
}

// Rebuilds the text of an element and notes at which character each note reference stands. Text
// and `chars` are appended to, so a caller can run several paragraphs through one buffer and the
// positions keep counting.
void text_with_note_positions(const XmlDocument& d, Id e, std::string& text, std::uint64_t& chars,
                              std::vector<std::pair<std::uint64_t, Id>>& positions) {
  auto append = [&](std::string_view s) {
    text += s;
    // Counts code points, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
    // passed over, so "é" is two bytes in `text` but adds 1 to `chars`.
    for (unsigned char ch : s)
      if ((ch & 0xC0) != 0x80) ++chars;
  };
  // Stepping by `subtree_end` visits direct children only; the recursion below goes deeper. A
  // plain increment would read nested text twice.
  for (Id c = e + 1; c < d.nodes[e].subtree_end; c = d.nodes[c].subtree_end) {
    const auto& n = d.nodes[c];
    if (n.kind == detail::XmlNodeKind::text) {
      append(n.text);
    } else if (n.kind == detail::XmlNodeKind::element) {
      const std::string& l = n.local;
      if (l == "s")
        append(std::string(std::min<std::uint64_t>(space_count(d, c), 1u << 16), ' '));
      else if (l == "tab" || l == "tab-stop")
        append("\t");
      else if (l == "line-break")
        append("\n");
      else if (l == "note")
        positions.emplace_back(chars, c);
      else if (l == "object" || l == "text-box" || l == "annotation" || l == "annotation-end" || l == "binary-data")
        continue;
      else
        text_with_note_positions(d, c, text, chars, positions);
    }
  }
}

// Finds which items received the text around each note reference. `first` must be the node count
// from before the element's items were added, because the search for the text begins there.
void record_note_anchors(Builder& b, Id e, NodeIndex first) {
  const XmlDocument& d = b.d;
  if (!has_descendant_named(d, e, "note")) return;
  std::string text;
  std::uint64_t chars = 0;
  std::vector<std::pair<std::uint64_t, Id>> positions;
  if (named(d, e, "list-item") || named(d, e, "list-header")) {
    // Only the item's own paragraphs are read. Nested lists record their notes when they are
    // walked themselves, and headings do so in `add_item_headings`, so including them here would
    // record a note twice.
    for (Id c : child_elements(d, e))
      if (named(d, c, "p")) text_with_note_positions(d, c, text, chars, positions);
  } else {
    text_with_note_positions(d, e, text, chars, positions);
  }
  std::vector<std::uint64_t> pos;
  for (const auto& p : positions) pos.push_back(p.first);
  auto hits = tree_text_segments(b.tree, first, text, pos);
  // `hits` runs parallel to `positions`. A position with no matching item gets no anchor; its body
  // still becomes a footnote item, without being linked to a text.
  for (std::size_t k = 0; k < hits.size() && k < positions.size(); ++k)
    if (hits[k]) b.note_anchors.push_back({hits[k]->node, hits[k]->offset, positions[k].second});
}

void walk_children(Builder& b, Id element, Parent parent, ContentLayer layer);
void add_block(Builder& b, Id element, Parent parent, ContentLayer layer);
std::optional<ListContinuation> add_tree_list(Builder& b, Id list, Parent parent, ContentLayer layer, bool inherited,
                                              std::uint64_t depth, const std::optional<ListContinuation>& cont);
void add_tree_table(Builder& b, Id table, Parent parent, ContentLayer layer, std::optional<Range> range,
                    std::optional<ProvenanceItem> prov);

void add_text_box_sections(Builder& b, Id element, Parent parent, ContentLayer layer) {
  // Takes the outer boxes only. Paragraphs and frames in a box come back here through
  // `walk_children`, so a box within a box ends up as a section inside its section.
  for (Id t : outer_text_boxes(b.d, element)) {
    NodeIndex g = add_tree_node(b.tree, parent, layer, item::Group{"section", "textbox"});
    walk_children(b, t, g, layer);
  }
}

std::uint8_t tree_heading_level(const XmlDocument& d, Id h) {
  // Reads "outline-level" first and "level" as the fallback. A missing value, or one that is not a
  // decimal number, leaves the level at 1, and a parsed 0 is raised to 1.
  auto v = attr_value(d, h, "outline-level");
  if (!v) v = attr_value(d, h, "level");
  std::int64_t level = 1;
  if (v)
    if (auto n = parse_decimal_i64(*v)) level = *n;
  // Outline levels are clamped to the byte rather than wrapped, so level 257 stays deep.
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(level, 1, 255));
}

// A heading without text adds no node at all, so callers cannot assume that the tree grew; they
// check with `last_added_under`.
void add_tree_heading(Builder& b, Id h, Parent parent, ContentLayer layer) {
  auto runs = merge_odf_runs(paragraph_runs(b.d, h, b.ctx));
  if (runs.empty()) return;
  add_labelled_runs(b, runs, "section_header", parent, layer, tree_heading_level(b.d, h));
}

// Last live node added since `first` directly under `parent`.
std::optional<NodeIndex> last_added_under(const Builder& b, NodeIndex first, Parent parent) {
  // `k` stays one past the node being looked at, which lets the unsigned index count down to
  // `first` without wrapping when `first` is 0.
  for (NodeIndex k = b.tree.nodes.size(); k > first; --k) {
    const auto& n = b.tree.nodes[k - 1];
    if (!n.removed && n.parent == parent) return k - 1;
  }
  return std::nullopt;
}

// ---- frames

std::vector<Id> frame_images(const XmlDocument& d, Id e) {
  std::vector<Id> out;
  // Images in a nested text box are left out because the walk of that box adds them; taking them
  // here too would show them twice.
  for (Id im : descendants_named(d, e, "image"))
    if (!is_nested_text_box(d, im, e)) out.push_back(im);
  return out;
}

// Adds a picture item with chart data for each frame whose object can be read as a chart, and
// returns how many. Callers use the count to decide whether the object's replacement image and
// text are still wanted.
std::size_t add_frame_charts(Builder& b, Id element, Parent parent, ContentLayer layer) {
  const XmlDocument& d = b.d;
  std::vector<Id> frames;
  if (named(d, element, "frame")) frames.push_back(element);
  for (Id f : descendants_named(d, element, "frame"))
    if (!is_nested_text_box(d, f, element)) frames.push_back(f);
  std::size_t added = 0;
  for (Id f : frames) {
    auto obj = first_child_named(d, f, "object");
    if (!obj) continue;
    if (auto chart = frame_object_chart(d, *obj, b.ctx)) {
      item::Picture p;
      p.class_name = chart->kind;
      p.chart = chart->table;
      add_tree_node(b.tree, parent, layer, std::move(p));
      ++added;
    }
  }
  return added;
}

std::size_t add_frame_pictures(Builder& b, const std::vector<Id>& images, Parent parent, ContentLayer layer,
                               bool object_added) {
  const XmlDocument& d = b.d;
  std::size_t added = 0;
  for (Id im : images) {
    std::string href(attr_value(d, im, "href").value_or(""));
    // Once the chart itself is in the tree, an image under "ObjectReplacements/" is just a
    // rendering of the same object and would be a duplicate.
    if (object_added && strip_dot_slash(href).starts_with("ObjectReplacements/")) continue;
    if (!is_supported_odf_image(d, im, href)) continue;
    const PictureImage* pic = b.ctx.picture(picture_member_name(href));
    // An image the context has no data for is skipped and not counted. `add_paragraph` relies on
    // this: it drops an empty paragraph only if a picture really was added.
    if (!pic) continue;
    item::Picture p;
    p.image = attach_frame_size(*pic, d, im);
    // The alternative text belongs to the element around the image, normally its frame, hence the
    // lookup on the parent.
    if (auto alt = frame_alt_text(d, parent_element(d, im))) p.description = PictureDescription{*alt, "alt_text"};
    add_tree_node(b.tree, parent, layer, std::move(p));
    ++added;
  }
  return added;
}

// Walks the text of a shape, a slide text box or speaker notes. It handles direct paragraphs,
// headings and lists, and ignores other children. `title` changes the label of paragraphs;
// headings and list items keep their own.
void walk_text_container(Builder& b, Id element, Parent parent, bool title, ContentLayer layer) {
  const std::string label = title ? "title" : "text";
  std::optional<ListContinuation> cont;
  for (Id c : child_elements(b.d, element)) {
    if (named(b.d, c, "p")) {
      add_run_items(b, merge_odf_runs(paragraph_runs(b.d, c, b.ctx)), label, parent, layer);
      cont.reset();
    } else if (named(b.d, c, "h")) {
      add_tree_heading(b, c, parent, layer);
      cont.reset();
    } else if (is_list_element(b.d, c)) {
      // The state of the previous list is passed on, so a list directly after another may continue
      // it. A paragraph or heading in between resets it, and the next list starts afresh.
      cont = add_tree_list(b, c, parent, layer, false, 1, cont);
    }
  }
}

void walk_odf_frame(Builder& b, Id frame, Parent parent, bool title) {
  const XmlDocument& d = b.d;
  std::size_t charts = add_frame_charts(b, frame, parent, kBody);
  std::vector<Id> tables;
  if (named(d, frame, "table")) tables.push_back(frame);
  for (Id t : descendants_named(d, frame, "table"))
    if (!has_ancestor_named(d, t, "object")) tables.push_back(t);
  for (Id t : tables) add_tree_table(b, t, parent, kBody, std::nullopt, std::nullopt);
  // Taken after charts and tables, so the search for a preview image below can only meet pictures
  // added for this frame by the next call.
  const NodeIndex before = b.tree.nodes.size();
  add_frame_pictures(b, descendants_named(d, frame, "image"), parent, kBody, charts > 0);
  if (auto plugin = first_child_named(d, frame, "plugin")) {
    std::string target = strip_dot_slash(attr_value(d, *plugin, "href").value_or(""));
    if (!target.empty())
      if (auto audio = media_is_audio(attr_value(d, *plugin, "mime-type"), target))
        if (auto media = media_item_for_path(*audio, target)) {
          item::Track track;
          if (*audio)
            track.audio = *media;
          else
            track.video = *media;
          bool replaced = false;
          // A media frame usually brings a preview picture. The first such picture is turned into
          // the track in place, keeping its index and position, so the slide does not show both a
          // picture and a track.
          for (NodeIndex k = before; k < b.tree.nodes.size() && !replaced; ++k) {
            auto& n = b.tree.nodes[k];
            if (n.removed || n.parent != parent) continue;
            if (auto* pic = std::get_if<item::Picture>(&n.item)) {
              // The image must be copied before `n.item` is assigned, because that assignment
              // destroys the picture `pic` points to.
              track.image = pic->image;
              n.item = std::move(track);
              replaced = true;
            }
          }
          if (!replaced) add_tree_node(b.tree, parent, kBody, std::move(track));
        }
  }
  for (Id t : descendants_named(d, frame, "text-box")) walk_text_container(b, t, parent, title, kBody);
}

// ---- tables

std::vector<std::string> odf_element_lines(const XmlDocument& d, Id e) {
  std::vector<std::string> out;
  if (named(d, e, "p") || named(d, e, "h")) return trimmed_lines(odf_plain_text(d, e));
  if (is_list_element(d, e)) {
    for (Id it : list_items(d, e))
      for (auto& l : odf_element_lines(d, it)) out.push_back(std::move(l));
    return out;
  }
  for (Id c : child_elements(d, e))
    for (auto& l : odf_element_lines(d, c)) out.push_back(std::move(l));
  // Covers elements whose text stands directly in them, with no paragraph around it; the child
  // loop finds nothing there.
  if (out.empty()) out = trimmed_lines(odf_plain_text(d, e));
  return out;
}

// Removes image paths in parentheses from text. For "./Pictures/a.png" both "(./Pictures/a.png)"
// and "(Pictures/a.png)" are taken out, since the text may have either form.
std::string strip_image_refs(std::string text, const XmlDocument& d, const std::vector<Id>& images) {
  auto remove_all = [&](const std::string& needle) {
    // An empty href gives the needle "()", which would delete ordinary empty parentheses such as
    // those in "f()".
    if (needle.size() <= 2) return;
    for (std::size_t p; (p = text.find(needle)) != std::string::npos;) text.erase(p, needle.size());
  };
  for (Id im : images) {
    auto h = attr_value(d, im, "href");
    if (!h) continue;
    std::string t = trim_ws(*h);
    remove_all("(" + t + ")");
    remove_all("(" + (std::string_view(t).starts_with("./") ? t.substr(2) : t) + ")");
  }
  return text;
}

// Text of a cell, tried in order: the lines of its child elements, then the value held in its
// attributes, then text standing directly in the cell. Rich cells return early with their lines,
// even when these are empty, and do not fall back to the value.
std::string odf_tree_cell_text(const XmlDocument& d, Id cell, const OdfContext& ctx) {
  std::vector<std::string> lines;
  for (Id c : child_elements(d, cell))
    for (auto& l : odf_element_lines(d, c)) lines.push_back(std::move(l));
  std::string text;
  for (const auto& l : lines) text += (text.empty() ? "" : "\n") + l;
  bool rich = has_descendant_named(d, cell, "image");
  int paragraphs = 0;
  for (Id c : child_elements(d, cell)) {
    if (rich) break;
    if ((named(d, c, "h") || is_list_element(d, c)) && !odf_element_lines(d, c).empty()) rich = true;
    if (named(d, c, "table") && table_has_content(d, c, ctx)) rich = true;
    if (named(d, c, "p") && !odf_element_lines(d, c).empty()) ++paragraphs;
  }
  // A single paragraph counts as rich if the cell has no value type. With a type, a lone "12" is
  // the display text of the value and is returned as it is.
  if (paragraphs > 1 || (paragraphs == 1 && !attr_of(d, cell, "value-type"))) rich = true;
  if (rich) return strip_image_refs(text, d, descendants_named(d, cell, "image"));
  if (!text.empty()) return text;
  if (auto v = odf_cell_value_text(d, cell)) return *v;
  // Child elements that yielded no lines mean an empty cell; reading the plain text of the whole
  // cell would bring back what the line collection left out.
  if (!child_elements(d, cell).empty()) return "";
  std::string own;
  for (const auto& l : trimmed_lines(odf_plain_text(d, cell))) own += (own.empty() ? "" : "\n") + l;
  return own;
}

bool odf_tree_cell_has_content(const XmlDocument& d, Id cell, const OdfContext& ctx) {
  // An image alone makes a cell count as content, so that it is kept in the used range although
  // its text is empty.
  return has_descendant_named(d, cell, "image") || !odf_tree_cell_text(d, cell, ctx).empty();
}

// Cells found by (row, column) in the expanded grid, counted from the table's origin even when a
// range was asked for. The maps are ordered by row, then column, which gives the later loops
// reading order.
struct Collected {
  std::map<Pos, Id> cells;
  std::set<Pos> covered;
  std::uint64_t rows = 0, columns = 0;  // the expanded table's extent
};

std::vector<RowStart> row_starts(const XmlDocument& d, Id table, const RepeatPlan& plan) {
  std::vector<RowStart> out;
  std::uint64_t row = 0;
  for (Id r : odf_table_rows(d, table)) {
    const std::uint64_t n = repeat_count(d, r, plan, true);
    out.push_back({row, n, r});
    // Saturates instead of wrapping on overflow. The starts thus stay in ascending order, which
    // the binary search in `collect_table_cells` depends on.
    row = row + n < row ? std::numeric_limits<std::uint64_t>::max() : row + n;
  }
  return out;
}

// Scan mode (no range): the cells with content and the covered cells. Range mode: every cell
// inside the range, starting at the first row element that reaches it, so that the regions of
// a large sheet do not each walk the rows above them.
Collected collect_table_cells(const XmlDocument& d, const std::vector<RowStart>& rows_index, const OdfContext& ctx,
                              std::optional<Range> range, const RepeatPlan& plan) {
  Collected out;
  auto it = rows_index.begin();
  if (range)
    it = std::partition_point(rows_index.begin(), rows_index.end(),
                              [&](const RowStart& r) { return r.row + r.count <= range->row_lo; });
  for (; it != rows_index.end(); ++it) {
    const std::uint64_t row = it->row, rows = it->count;
    if (range && row > range->row_hi) break;
    std::vector<std::pair<std::uint64_t, Id>> entries;
    std::uint64_t col = 0;
    for (Id c : odf_row_cells(d, it->element)) {
      const std::uint64_t count = repeat_count(d, c, plan, false);
      bool covered = named(d, c, "covered-table-cell");
      if (range) {
        // Only the columns inside the range are entered: a repetition far past it costs nothing.
        if (col <= range->col_hi && col + count > range->col_lo) {
          // Cuts the repetition down to the range: a cell at column 2 repeated 5 times covers 2 to
          // 6, and for the range 4 to 5 it enters just columns 4 and 5.
          std::uint64_t from = std::max(col, range->col_lo), to = std::min(col + count - 1, range->col_hi);
          for (std::uint64_t k = from; k <= to; ++k) entries.emplace_back(k, c);
        }
      } else if (covered || odf_tree_cell_has_content(d, c, ctx)) {
        for (std::uint64_t k = 0; k < count; ++k) entries.emplace_back(col + k, c);
      }
      // Advances for empty cells as well; otherwise the cells after a gap would slide to the left.
      col += count;
    }
    out.columns = std::max(out.columns, col);
    if (!entries.empty())
      for (std::uint64_t k = 0; k < rows; ++k) {
        std::uint64_t at = row + k;
        // A repeated row element can begin above the range or run past its end, so the single
        // repetitions need their own check.
        if (range && (at < range->row_lo || at > range->row_hi)) continue;
        for (const auto& [c, el] : entries) {
          if (named(d, el, "covered-table-cell"))
            out.covered.insert({at, c});
          else
            out.cells[{at, c}] = el;
        }
      }
  }
  out.rows = rows_index.empty() ? 0 : rows_index.back().row + rows_index.back().count;
  return out;
}

// A span is clipped to the table: a cell in the last row claiming more rows reaches no further.
Range used_range(const XmlDocument& d, const Collected& c) {
  bool any = false;
  Range r;
  auto take = [&](std::uint64_t r0, std::uint64_t r1, std::uint64_t c0, std::uint64_t c1) {
    if (!any) {
      r = {r0, r1, c0, c1};
      any = true;
      return;
    }
    r.row_lo = std::min(r.row_lo, r0), r.row_hi = std::max(r.row_hi, r1);
    r.col_lo = std::min(r.col_lo, c0), r.col_hi = std::max(r.col_hi, c1);
  };
  for (const auto& [p, el] : c.cells) {
    // With 5 rows, a cell in row 4 claiming 3 rows gets min(3, 5 - 4) = 1 and ends at 4 + 1 - 1 =
    // 4.
    std::uint64_t r1 = p.first + std::min(odf_count_attr(d, el, "number-rows-spanned"), c.rows - p.first) - 1;
    std::uint64_t c1 = p.second + std::min(odf_count_attr(d, el, "number-columns-spanned"), c.columns - p.second) - 1;
    take(p.first, r1, p.second, c1);
  }
  // Covered cells have no text here but still widen the range, as they belong to a merged area of
  // the table. With neither cells nor covered cells the default range of one cell is returned.
  for (const auto& p : c.covered) take(p.first, p.first, p.second, p.second);
  return r;
}

// Turns a table, or the `given` range of a sheet, into one table item. It first settles the range
// and its size, then collects the cells again in range mode, which also delivers empty cells. Rich
// cells get groups of their own under the table.
void add_tree_table(Builder& b, Id table, Parent parent, ContentLayer layer, std::optional<Range> given,
                    std::optional<ProvenanceItem> prov) {
  const XmlDocument& d = b.d;
  RepeatPlan own;
  if (!b.sheet_plan) {
    std::uint64_t budget = ods_max_repeated_cells();
    own = odf_repeat_plan(d, table, budget);
  }
  const RepeatPlan& plan = b.sheet_plan ? *b.sheet_plan : own;
  std::vector<RowStart> own_index;
  if (!b.sheet_rows) own_index = row_starts(d, table, plan);
  const std::vector<RowStart>& index = b.sheet_rows ? *b.sheet_rows : own_index;
  // A sheet region brings its range along and is spared this scan; a table in text has its range
  // worked out from content and covered cells.
  Range range = given ? *given : used_range(d, collect_table_cells(d, index, b.ctx, std::nullopt, plan));
  const std::uint64_t rows = range.row_hi - range.row_lo + 1;
  std::uint64_t columns = range.col_hi - range.col_lo + 1;
  const std::uint64_t limit = max_table_cells();
  // Columns that fit under the limit for this many rows, and at least one. If the limit were 1000,
  // a range of 100 rows and 30 columns would keep 1000 / 100 = 10 columns and lose the rest on the
  // right.
  const std::uint64_t kept = std::max<std::uint64_t>(1, limit / std::max<std::uint64_t>(1, rows));
  if (kept < columns) {
    warn_table_cells(rows, columns, limit, kept);
    range.col_hi = range.col_lo + kept - 1;
    columns = kept;
  }
  // The grid is rows x columns; a range that would need more than the cell limit allows in
  // rows alone (one column kept) is refused instead of allocated.
  if (rows == 0 || columns == 0 || rows > std::max<std::uint64_t>(limit, 1)) {
    if (rows > std::max<std::uint64_t>(limit, 1)) warn_table_cells(rows, columns, limit, kept);
    return;
  }
  Collected cells = collect_table_cells(d, index, b.ctx, range, plan);
  // Counted after the size check, so a refused table takes no number.
  ++b.table_count;
  item::Table t;
  t.table.rows.assign(rows, std::vector<std::string>(columns));
  NodeIndex idx = prov ? add_tree_node_with_prov(b.tree, parent, layer, std::move(t), prov)
                       : add_tree_node(b.tree, parent, layer, std::move(t));
  std::vector<ExplicitCell> out_cells;
  std::vector<RichCellLink> rich;
  // A repeated cell is read once; its further positions take copies under the copy budget.
  std::unordered_map<Id, std::pair<std::string, bool>> read_cells;
  for (const auto& [pos, cell] : cells.cells) {
    ExplicitCell ec;
    ec.row_span = odf_count_attr(d, cell, "number-rows-spanned");
    ec.col_span = odf_count_attr(d, cell, "number-columns-spanned");
    ec.start_row = pos.first - range.row_lo;
    ec.start_col = pos.second - range.col_lo;
    // Spans are cut again, now to the output grid, which can be smaller than the table: both a
    // region and dropped columns move its edge.
    ec.row_span = std::min(ec.row_span, rows - ec.start_row);
    ec.col_span = std::min(ec.col_span, columns - ec.start_col);
    auto [seen, first_time] = read_cells.try_emplace(cell);
    if (first_time) seen->second = {odf_tree_cell_text(d, cell, b.ctx), odf_cell_is_rich(d, cell, b.ctx, true)};
    // The first position gets its text without charge, and later ones must pay for its length. If
    // the budget refuses, the cell stays in the grid with empty text and no rich group.
    const bool copied = first_time || b.ctx.charge_copy(seen->second.first.size());
    if (copied) ec.text = seen->second.first;
    ec.column_header = pos.first == range.row_lo;
    if (seen->second.second && copied) {
      // The content of a rich cell is walked like body text under this group, which also places
      // the comments anchored in it. The link to the cell is kept by its start position in `rich`.
      NodeIndex g = add_tree_node(b.tree, idx, layer,
                                  item::Group{"unspecified", fmt::format("rich_cell_group_{}_{}_{}", b.table_count - 1,
                                                                         ec.start_col, ec.start_row)});
      for (Id c : child_elements(d, cell)) add_block(b, c, g, layer);
      rich.push_back({ec.start_row, ec.start_col, g});
    } else if (first_time) {
      // The blocks of this cell are not walked, so its anchored comments would be missed; they are
      // hung under the table here, once per cell element rather than for each repetition.
      auto ids = heading_and_paragraph_ids(d, cell);
      for (std::size_t c : unplaced_comments_at(b, ids)) {
        b.comments[c].placed = true;
        NodeIndex g = add_tree_node(b.tree, idx, ContentLayer::Notes,
                                    item::Group{"comment_section", fmt::format("comment-{}", c + 1)});
        for (std::size_t r : b.comments[c].records)
          add_tree_node(b.tree, g, ContentLayer::Notes,
                        make_text_item("text", b.annotations[r].text, std::nullopt, std::nullopt));
      }
    }
    out_cells.push_back(std::move(ec));
  }
  // Fetched only after the loop, because adding nodes for rich cells and comments may invalidate a
  // reference into the tree taken earlier. The index `idx` stays valid throughout.
  auto& tbl = std::get<item::Table>(b.tree.nodes[idx].item);
  for (const auto& c : out_cells)
    if (c.start_row < rows && c.start_col < columns) tbl.table.rows[c.start_row][c.start_col] = c.text;
  tbl.table.explicit_cells = std::move(out_cells);
  tbl.rich_cells = std::move(rich);
}

// ---- lists

NodeIndex add_list_item(Builder& b, NodeIndex group, ContentLayer layer, const std::vector<InlineRun>& runs,
                        const std::string& text, const std::string& marker, bool enumerated) {
  item::Text t;
  if (runs.size() == 1) {
    t = make_text_item("list_item", runs[0].text, run_formatting(runs[0]), runs[0].hyperlink);
  } else {
    t = make_text_item("list_item", runs.empty() ? text : "", std::nullopt, std::nullopt);
  }
  t.marker = ListMarker{marker, enumerated};
  NodeIndex idx = add_tree_node(b.tree, group, layer, std::move(t));
  if (runs.size() > 1) {
    NodeIndex g = add_inline_group(b, idx, layer);
    for (const auto& r : runs)
      add_tree_node(b.tree, g, layer, make_text_item("text", r.text, run_formatting(r), r.hyperlink));
  }
  return idx;
}

// Headings in a list item are added under the list's parent, outside the list group, so they stay
// section headers in the tree and not parts of an item.
void add_item_headings(Builder& b, Id item, Parent parent, ContentLayer layer) {
  for (Id c : child_elements(b.d, item))
    if (named(b.d, c, "h")) {
      NodeIndex before = b.tree.nodes.size();
      add_tree_heading(b, c, parent, layer);
      record_note_anchors(b, c, before);
    }
}

// Adds a list and its nested lists, and returns the state for a following sibling. It returns
// nullopt when the list has no content or made no group of its own, and then there is nothing to
// continue.
std::optional<ListContinuation> add_tree_list(Builder& b, Id list, Parent parent, ContentLayer layer, bool inherited,
                                              std::uint64_t depth, const std::optional<ListContinuation>& cont) {
  const XmlDocument& d = b.d;
  if (!list_has_content(d, list, b.ctx)) return std::nullopt;
  const bool numbered = is_list_numbered(d, list, b.ctx, depth, inherited);
  const auto style = attr_value(d, list, "style-name");
  const OdfListLevel* level = list_level_style(b.ctx, style, static_cast<std::int64_t>(depth));
  // A list holding only nested lists gets no group. The nested ones go straight under the parent,
  // yet `depth` still rises so that they take the style of their real level.
  if (!list_has_direct_content(d, list, b.ctx)) {
    for (Id it : list_items(d, list)) {
      add_item_headings(b, it, parent, layer);
      for (Id n : list_item_content(d, it, b.ctx).nested)
        add_tree_list(b, n, parent, layer, numbered, depth + 1, std::nullopt);
    }
    return std::nullopt;
  }
  ListContinuation st;
  // Continues the previous list if this one opens with an item that merely wraps a nested list;
  // that nested list then hangs under the last item of the previous list.
  if (cont && cont->has_item && first_item_is_wrapper(d, list, b.ctx)) {
    st = *cont;
  } else {
    st.group = add_tree_node(b.tree, parent, layer, item::Group{"list", "list"});
    // One below the start, because the counter is raised before each item: a start value of 3
    // gives 2 here, and the first marker is made from 3.
    st.counter = list_start_value(d, list, b.ctx, depth) - 1;
    st.numbered = numbered;
    st.has_item = false;
  }
  for (Id it : list_items(d, list)) {
    auto content = list_item_content(d, it, b.ctx);
    std::vector<Id> kept;
    for (Id n : content.nested)
      if (list_has_content(d, n, b.ctx)) kept.push_back(n);
    add_item_headings(b, it, parent, layer);
    if (!list_item_has_content(d, it, b.ctx)) {
      // An item without text of its own adds no list item and does not raise the counter, so
      // numbering has no gap. Its nested lists join the preceding item, or the group if there is
      // none yet.
      for (Id n : kept)
        add_tree_list(b, n, st.has_item ? st.last_item : st.group, layer, numbered, depth + 1, std::nullopt);
      continue;
    }
    ++st.counter;
    std::string marker = st.numbered ? format_odf_list_marker(st.counter, level) : "";
    // Paragraphs of one item are kept apart by a line break, as the source shows them.
    std::vector<InlineRun> runs;
    bool first_p = true;
    for (Id c : child_elements(d, it)) {
      if (!named(d, c, "p")) continue;
      auto pr = paragraph_runs(d, c, b.ctx);
      // A break is added only between two non-empty texts, so empty paragraphs leave no blank
      // lines. In plain text it merges with its neighbours: "a" and "b" end as the single run
      // "a\nb".
      if (!first_p && !runs_plain_text(pr).empty() && !runs_plain_text(runs).empty()) runs.push_back({"\n", {}, {}});
      for (auto& r : pr) runs.push_back(std::move(r));
      first_p = false;
    }
    runs = merge_odf_runs(std::move(runs));
    // Fallback for items whose text is not in paragraphs. It reads the whole item, so it is barred
    // when there are nested lists or headings, whose text has its own nodes and would otherwise
    // appear twice.
    if (runs.empty() && content.nested.empty() && !first_child_named(d, it, "h")) {
      auto all = merge_odf_runs(paragraph_runs(d, it, b.ctx));
      std::string t = runs_plain_text(all);
      if (!t.empty()) runs.push_back({t, std::nullopt, {}});
    }
    NodeIndex before = b.tree.nodes.size();
    NodeIndex li = add_list_item(b, st.group, layer, runs, content.text, marker, st.numbered);
    record_note_anchors(b, it, before);
    std::vector<Id> pids;
    for (Id c : child_elements(d, it))
      if (named(d, c, "p")) pids.push_back(c);
    for (std::size_t c : unplaced_comments_at(b, pids)) add_comment_group(b, c, li);
    for (Id p : pids) add_text_box_sections(b, p, li, layer);
    for (Id n : kept) add_tree_list(b, n, li, layer, numbered, depth + 1, std::nullopt);
    st.last_item = li;
    st.has_item = true;
  }
  return st;
}

// ---- text body

void add_paragraph(Builder& b, Id p, Parent parent, ContentLayer layer) {
  const XmlDocument& d = b.d;
  const NodeIndex first = b.tree.nodes.size();
  std::size_t objects = add_frame_charts(b, p, parent, layer);
  auto images = frame_images(d, p);
  std::size_t pictures = add_frame_pictures(b, images, parent, layer, objects > 0);
  auto runs = merge_odf_runs(paragraph_runs(d, p, b.ctx));
  std::string text = runs_plain_text(runs);
  if (!images.empty()) {
    std::string stripped = trim_ws(strip_image_refs(text, d, images));
    if (stripped != text) {
      // Taking out an image path changes the text as a whole, so the runs no longer fit it. They
      // are replaced by one plain run, and formatting and links survive only when nothing was
      // removed.
      runs.clear();
      if (!stripped.empty()) runs.push_back({stripped, std::nullopt, {}});
      text = stripped;
    }
  }
  // No text item is made if pictures or charts are all the paragraph has, or if a chart was added
  // and the text still names its replacement image.
  bool skip = (pictures > 0 && text.empty()) ||
              (objects > 0 && (text.empty() || text.find("ObjectReplacements") != std::string::npos));
  if (!skip) {
    auto names = title_style_names(b.ctx, attr_value(d, p, "style-name"));
    bool title = std::find(names.begin(), names.end(), "Title") != names.end();
    bool subtitle = !title && std::find(names.begin(), names.end(), "Subtitle") != names.end();
    if (title || subtitle) {
      // A title carries no level; a subtitle becomes a section header of level 1.
      if (!runs.empty())
        add_labelled_runs(b, runs, title ? "title" : "section_header", parent, layer,
                          subtitle ? std::optional<std::uint8_t>(1) : std::nullopt);
    } else {
      add_run_items(b, runs, "text", parent, layer);
    }
  }
  record_note_anchors(b, p, first);
  // Must come before the text boxes, whose sections would otherwise be the last nodes under the
  // parent. If the paragraph added nothing, its comments stay unplaced for a later lookup or the
  // final pass.
  if (auto last = last_added_under(b, first, parent)) add_anchored_comments(b, p, *last);
  add_text_box_sections(b, p, parent, layer);
}

// Dispatches one element by kind. A hidden element switches `layer` to invisible, and since the
// layer is passed down, the content nested in it is invisible too.
void add_block(Builder& b, Id e, Parent parent, ContentLayer layer) {
  const XmlDocument& d = b.d;
  if (is_hidden_element(b.ctx, d, e)) layer = ContentLayer::Invisible;
  const std::string& l = d.nodes[e].local;
  if (l == "p") {
    add_paragraph(b, e, parent, layer);
  } else if (l == "h") {
    const NodeIndex first = b.tree.nodes.size();
    add_tree_heading(b, e, parent, layer);
    record_note_anchors(b, e, first);
    auto last = last_added_under(b, first, parent);
    // A heading that added no node leaves `last` empty, and its comments are then placed at the
    // root right away.
    add_anchored_comments(b, e, last);
    add_text_box_sections(b, e, parent, layer);
  } else if (is_list_element(d, e)) {
    add_tree_list(b, e, parent, layer, false, 1, std::nullopt);
  } else if (l == "table") {
    add_tree_table(b, e, parent, layer, std::nullopt, std::nullopt);
  } else if (l == "frame") {
    std::size_t objects = add_frame_charts(b, e, parent, layer);
    add_frame_pictures(b, frame_images(d, e), parent, layer, objects > 0);
    add_text_box_sections(b, e, parent, layer);
  } else if (is_tree_container(l)) {
    if (is_hidden_section(d, e)) layer = ContentLayer::Invisible;
    walk_children(b, e, parent, layer);
  } else {
    // For other elements the text is not read; just the pictures within them are kept.
    add_frame_pictures(b, frame_images(d, e), parent, layer, false);
  }
}

// Walks sibling blocks and carries list state between them: `cont` for list elements, `run` for
// paragraphs styled as list items. Starting one kind clears the other, and an ordinary block
// clears both.
void walk_children(Builder& b, Id element, Parent parent, ContentLayer layer) {
  const XmlDocument& d = b.d;
  std::optional<ListContinuation> cont;
  std::optional<ParagraphRun> run;
  for (Id c : child_elements(d, element)) {
    if (is_list_element(d, c)) {
      run.reset();
      cont = add_tree_list(b, c, parent, layer, false, 1, cont);
      continue;
    }
    if (named(d, c, "p"))
      if (auto ls = paragraph_list_style(b.ctx, attr_value(d, c, "style-name"))) {
        cont.reset();
        auto runs = merge_odf_runs(paragraph_runs(d, c, b.ctx));
        std::string text = runs_plain_text(runs);
        // An empty list paragraph adds no item and takes no number, but it leaves `run` as it is,
        // so the numbering goes on after it.
        if (text.empty()) continue;
        // Another list style opens a new group and restarts the counter. Paragraphs of the same
        // style stay in one group as long as no other block comes between them.
        if (!run || run->list_style != ls->first) {
          ParagraphRun r;
          r.list_style = ls->first;
          r.level = list_level_style(b.ctx, ls->first, ls->second);
          r.group = add_tree_node(b.tree, parent, layer, item::Group{"list", "list"});
          r.counter = r.level ? r.level->start - 1 : 0;
          r.numbered = r.level && r.level->numbered;
          run = r;
        }
        ++run->counter;
        std::string marker = run->numbered ? format_odf_list_marker(run->counter, run->level) : "";
        NodeIndex before = b.tree.nodes.size();
        NodeIndex li = add_list_item(b, run->group, layer, runs, text, marker, run->numbered);
        record_note_anchors(b, c, before);
        add_anchored_comments(b, c, li);
        add_text_box_sections(b, c, parent, layer);
        continue;
      }
    cont.reset();
    run.reset();
    add_block(b, c, parent, layer);
  }
}

Builder make_builder(const XmlDocument& d, const OdfContext& ctx) {
  Builder b{d, ctx, ItemTree{}, {}, {}, {}, {}, 0, ods_max_repeated_cells(), std::nullopt, nullptr};
  b.tree.inline_spacing_done = true;  // runs keep the spaces of the source text
  return b;
}

}  // namespace

TreeResult walk_odf_text_tree(const XmlDocument& d, Id text, const OdfContext& ctx,
                              const std::vector<AnnotationRecord>& records,
                              const std::vector<PageFurniture>& furniture) {
  Builder b = make_builder(d, ctx);
  b.annotations = records;
  // The threads and their index by anchor must be ready before the body is walked, since the walk
  // looks comments up paragraph by paragraph.
  for (auto& thread : thread_annotations(records)) {
    TreeComment c;
    // Read before the thread is moved away on the next step.
    c.anchor = records[thread.front()].anchor;
    c.records = std::move(thread);
    if (c.anchor) b.comments_by_anchor[*c.anchor].push_back(b.comments.size());
    b.comments.push_back(std::move(c));
  }
  walk_children(b, text, std::nullopt, kBody);
  for (const auto& f : furniture) {
    NodeIndex g = add_tree_node(b.tree, std::nullopt, ContentLayer::Furniture,
                                item::Group{"section", f.is_footer ? "page footer" : "page header"});
    // Furniture comes from the styles document; its elements are walked in that document.
    Builder fb{*f.doc, ctx, std::move(b.tree), {}, {}, {}, {}, b.table_count, b.cell_budget, std::nullopt, nullptr};
    walk_children(fb, f.element, g, ContentLayer::Furniture);
    // The tree was moved into `fb` and grew there, so node indices taken earlier remain valid. The
    // rest of `fb` is dropped: its element ids belong to another document and could be confused
    // with ids of `d`.
    b.tree = std::move(fb.tree);
    b.table_count = fb.table_count;
  }
  // Maps a note element to its footnote item and body text, for matching the anchors gathered
  // during the walk.
  std::map<Id, std::pair<NodeIndex, std::string>> footnotes;
  for (auto& [note, body] : collect_note_bodies(d, text)) {
    NodeIndex fi = add_tree_node(b.tree, std::nullopt, ContentLayer::Furniture,
                                 make_text_item("footnote", body, std::nullopt, std::nullopt));
    auto ids = heading_and_paragraph_ids(d, note);
    for (std::size_t c : unplaced_comments_at(b, ids)) add_comment_group(b, c, fi);
    footnotes[note] = {fi, body};
  }
  for (const auto& a : b.note_anchors) {
    auto it = footnotes.find(a.note);
    if (it == footnotes.end()) continue;
    // The anchoring item gets the note's text and offset, and the footnote item is flagged as a
    // body that is referred to. A footnote without an anchor stays unflagged.
    b.tree.nodes[a.item].notes.push_back({it->second.second, a.offset});
    b.tree.nodes[it->second.first].note_body = true;
  }
  // Last step, after the body and the notes had their chance: comments without an anchor, or whose
  // paragraph made no node, go to the root so that they are not lost.
  for (std::size_t c = 0; c < b.comments.size(); ++c)
    if (!b.comments[c].placed) add_comment_group(b, c, std::nullopt);
  return {std::move(b.tree), {}};
}

// Turns each sheet into a group and splits its cells into connected regions, one table per region.
// Positions are given in cell units, with the sheet number as the page number.
TreeResult walk_ods_sheet_tree(const XmlDocument& d, Id spreadsheet, const OdfContext& ctx) {
  Builder b = make_builder(d, ctx);
  std::vector<PageEntry> pages;
  std::uint64_t sheet = 0;
  for (Id table : child_elements(d, spreadsheet)) {
    if (!named(d, table, "table")) continue;
    ++sheet;
    ContentLayer layer = attr_value(d, table, "display") == "false" ? ContentLayer::Invisible : kBody;
    NodeIndex group =
        add_tree_node(b.tree, std::nullopt, layer,
                      item::Group{"section", fmt::format("sheet: {}", attr_value(d, table, "name").value_or(""))});
    b.sheet_plan = odf_repeat_plan(d, table, b.cell_budget);
    std::vector<RowStart> index = row_starts(d, table, *b.sheet_plan);
    b.sheet_rows = &index;
    Collected cells = collect_table_cells(d, index, ctx, std::nullopt, *b.sheet_plan);
    Range used = used_range(d, cells);
    if (!cells.cells.empty() || !cells.covered.empty()) {
      std::vector<Pos> positions;
      for (const auto& [p, el] : cells.cells) positions.push_back(p);
      for (const auto& p : cells.covered) positions.push_back(p);
      // Regions are opened in the order of this list, so they come out by the row, then the
      // column, of their first cell.
      std::sort(positions.begin(), positions.end());
      auto member = [&](const Pos& p) {
        return p.first >= used.row_lo && p.first <= used.row_hi && p.second >= used.col_lo && p.second <= used.col_hi &&
               (cells.cells.contains(p) || cells.covered.contains(p));
      };
      std::set<Pos> in_region;
      std::vector<Range> regions;
      for (const Pos& start : positions) {
        if (in_region.contains(start) || !member(start)) continue;
        // Flood fill over cells touching by a side; `r` grows to their bounding box. Cells (0,0),
        // (0,1) and (3,0) give two regions: row 0 with columns 0 to 1, and row 3 with column 0.
        // Touching at a corner does not connect.
        Range r{start.first, start.first, start.second, start.second};
        std::deque<Pos> queue{start};
        in_region.insert(start);
        while (!queue.empty()) {
          Pos p = queue.front();
          queue.pop_front();
          r.row_lo = std::min(r.row_lo, p.first), r.row_hi = std::max(r.row_hi, p.first);
          r.col_lo = std::min(r.col_lo, p.second), r.col_hi = std::max(r.col_hi, p.second);
          std::vector<Pos> next{{p.first + 1, p.second}, {p.first, p.second + 1}};
          // Positions are unsigned, so row 0 and column 0 have no neighbour before them; the
          // subtraction would wrap.
          if (p.first > 0) next.push_back({p.first - 1, p.second});
          if (p.second > 0) next.push_back({p.first, p.second - 1});
          for (const Pos& n : next)
            if (member(n) && in_region.insert(n).second) queue.push_back(n);
        }
        regions.push_back(r);
      }
      for (const Range& r : regions) {
        ProvenanceItem prov;
        prov.page_no = sheet;
        // Right and bottom are exclusive here, unlike in Range: columns 0 to 1 in row 0 give the
        // box 0, 0, 2, 1.
        prov.bbox = {static_cast<double>(r.col_lo), static_cast<double>(r.row_lo), static_cast<double>(r.col_hi + 1),
                     static_cast<double>(r.row_hi + 1), CoordOrigin::TopLeft};
        add_tree_table(b, table, group, layer, r, prov);
      }
    }
    for (Id im : descendants_named(d, table, "image")) {
      std::string href(attr_value(d, im, "href").value_or(""));
      if (!is_supported_odf_image(d, im, href)) continue;
      const PictureImage* pic = ctx.picture(picture_member_name(href));
      if (!pic) continue;
      ProvenanceItem prov;
      prov.page_no = sheet;
      // The cell an image belongs to is not worked out; it gets a box of one cell at the top left.
      prov.bbox = {0, 0, 1, 1, CoordOrigin::TopLeft};
      item::Picture p;
      p.image = attach_frame_size(*pic, d, im);
      if (auto alt = frame_alt_text(d, parent_element(d, im))) p.description = PictureDescription{*alt, "alt_text"};
      add_tree_node_with_prov(b.tree, group, layer, std::move(p), prov);
    }
    // The plan and row index describe this sheet, and `index` ends with this pass of the loop, so
    // neither may be left for the next one.
    b.sheet_plan.reset();
    b.sheet_rows = nullptr;
    double w = 0, h = 0;
    // Nodes are appended, so everything after the sheet's group belongs to this sheet. The page
    // size is the furthest right and bottom edge among them, and 0 by 0 for an empty sheet.
    for (NodeIndex k = group + 1; k < b.tree.nodes.size(); ++k)
      if (const auto& pv = b.tree.nodes[k].provenance) {
        w = std::max(w, pv->bbox.r);
        h = std::max(h, pv->bbox.b);
      }
    pages.push_back({sheet, w, h});
  }
  return {std::move(b.tree), std::move(pages)};
}

TreeResult walk_odp_slide_tree(const XmlDocument& d, Id presentation, const OdfContext& ctx) {
  Builder b = make_builder(d, ctx);
  std::uint64_t k = 0;
  // A std::function because the lambda calls itself for shape groups. Shapes inside a group are
  // not treated as titles.
  std::function<void(Id, Parent, bool)> walk_shape = [&](Id shape, Parent parent, bool title) {
    if (named(d, shape, "frame")) {
      walk_odf_frame(b, shape, parent, title);
    } else if (named(d, shape, "g")) {
      for (Id c : child_elements(d, shape)) walk_shape(c, parent, false);
    } else {
      walk_text_container(b, shape, parent, title, kBody);
    }
  };
  for (Id page : child_elements(d, presentation)) {
    if (!named(d, page, "page")) continue;
    ++k;
    NodeIndex group =
        add_tree_node(b.tree, std::nullopt, kBody, item::Group{"chapter", fmt::format("slide-{}", k - 1)});
    // A slide without a title shape gets a title item made from its name, placed before the
    // content.
    if (!page_has_title_shape(d, page))
      add_tree_node(b.tree, group, kBody, make_text_item("title", slide_name(d, page, k), std::nullopt, std::nullopt));
    bool seen = false;
    for (Id c : child_elements(d, page)) {
      if (named(d, c, "par")) continue;
      if (named(d, c, "notes")) {
        for (Id nc : child_elements(d, c)) {
          auto cls = attr_value(d, nc, "class");
          // These parts of the notes page are its furniture, such as header, footer and page
          // number, and not the speaker's words.
          if (cls &&
              (*cls == "page" || *cls == "header" || *cls == "footer" || *cls == "date-time" || *cls == "page-number"))
            continue;
          if (named(d, nc, "frame")) {
            for (Id tb : descendants_named(d, nc, "text-box"))
              walk_text_container(b, tb, group, false, ContentLayer::Notes);
          } else {
            walk_text_container(b, nc, group, false, ContentLayer::Notes);
          }
        }
        continue;
      }
      // Decided before `seen` is updated: the flag tells whether no earlier shape on the slide had
      // text, and the present shape must not count as its own predecessor.
      bool title = is_title_shape(d, c, !seen);
      seen = seen || shape_has_text(d, c);
      walk_shape(c, group, title);
    }
    if (auto style = attr_value(d, page, "style-name"); style && ctx.hidden_page_styles.contains(std::string(*style)))
      for (NodeIndex n = group; n < b.tree.nodes.size(); ++n)
        if (b.tree.nodes[n].content_layer == kBody) b.tree.nodes[n].content_layer = ContentLayer::Invisible;
  }
  return {std::move(b.tree), {}};
}

}  // namespace vellith::odf
