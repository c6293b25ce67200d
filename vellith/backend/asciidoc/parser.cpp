// The second pass: segments into sections, paragraphs, lists, code, tables and pictures, with
// the nesting of sections and lists kept in ten slots. Every block is built twice, as flat
// Markdown nodes and as items of the tree.
#include <array>
#include <unordered_map>

#include "base/regex.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/hyperlink.h"
#include "vellith-core/markdown.h"
#include "vellith/backend/asciidoc/asciidoc.h"
#include "vellith/backend/code_language.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/href.h"
#include "vellith/backend/links.h"
#include "vellith/backend/size_guards.h"
#include "vellith/backend/table_grid.h"

namespace vellith {
namespace {

using adoc::InlineRun;
using adoc::Segment;
using adoc::TableSourceCell;

// Slot 0 holds the document title and slots 1 to 9 hold sections, with list groups stacked in the
// slots below the current section. The three slot arrays share this size, so an index is checked
// against it before a deeper slot is written.
constexpr std::size_t kSlots = 10;

// Column widths and duplication factors come straight from the text, so sums and products stop at
// UINT64_MAX instead of wrapping round to a small number that would pass a later limit.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return (b != 0 && a > UINT64_MAX / b) ? UINT64_MAX : a * b; }

// Accepts plain digits and nothing else: an empty string, a sign or a blank gives nullopt, and so
// does a number too large for 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, because afterwards the value would already have wrapped.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string trimmed(std::string_view s) { return std::string(base::trim_unicode_space(s)); }
std::string md_escape(std::string_view s) { return escape_html_text(escape_underscores(s)); }

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// Removes a closing run of `run` "=" that follows a space or tab, then the blanks before it.
std::string strip_closing_run(std::string title, std::size_t run) {
  // The length test also keeps the index of the character before the run in range. With a run of
  // 2, "Title ==" becomes "Title", while "Title==" and "Title ===" stay as they are, since no
  // blank stands right before the last two signs.
  if (title.size() > run && title.size() >= run + 1 &&
      title.compare(title.size() - run, run, std::string(run, '=')) == 0 &&
      is_space_or_tab(title[title.size() - run - 1])) {
    title.resize(title.size() - run);
    while (!title.empty() && is_space_or_tab(title.back())) title.pop_back();
    title = trimmed(title);
  }
  return title;
}

// One parsed list line. The depth decides the nesting, and marker_char tells apart lists that sit
// at the same depth.
struct ListMatch {
  std::string marker, text;
  std::uint64_t depth = 0;
  bool ordered = false;
  char32_t marker_char = '.';
};

// Depth is the leading white space in bytes, plus the extra characters of a "*" or "." marker: "**
// x" has depth 1 and "  ** x" has depth 3. Numbers and letters add nothing, so "10. x" has depth
// 0. White space must follow the marker, which keeps "**bold** text" from being read as an item.
std::optional<ListMatch> match_list_item(std::string_view line) {
  static const base::Regex r = base::Regex::builtin(R"re(^(\s*)(\*+|-|\.+|\d+\.|[a-zA-Z]\.)\s+(.*))re");
  auto m = r.match_at(line, 0);
  if (!m) return std::nullopt;
  ListMatch out;
  out.marker = m->group(2);
  out.text = m->group(3);
  out.depth = m->view(1).size();
  if (out.marker[0] == '*' || out.marker[0] == '.') out.depth += out.marker.size() - 1;
  out.ordered = !(out.marker[0] == '*' || out.marker == "-");
  // Ordered markers all share ".", so "1." followed by "a." at the same depth stays in one list;
  // "*" and "-" remain distinct and split lists.
  out.marker_char = out.ordered ? U'.' : static_cast<char32_t>(out.marker[0]);
  return out;
}

// "image::a.png[Alt]" gives "a.png". A line with the prefix but without the bracket part still
// counts as an image, and the whole line is then its target.
std::optional<std::string> match_image_line(std::string_view line) {
  static const base::Regex r = base::Regex::builtin(R"re(^image::(.+)\[(.*)\]$)re");
  if (line.size() < 7 || !line.starts_with("image::")) return std::nullopt;
  if (auto m = r.match_at(line, 0)) return trimmed(m->view(1));
  return std::string(line);
}

// The character after the dot is decoded as UTF-8, so a Unicode space there also rules the title
// out. ". item" is therefore left to the list matcher, while ".Results" gives "Results".
std::optional<std::string> block_title_text(std::string_view line) {
  if (line.size() < 2 || line[0] != '.') return std::nullopt;
  if (base::is_unicode_space(base::utf8::decode(line, 1).code_point)) return std::nullopt;
  return std::string(line.substr(1));
}

// The count a "cols" value declares: a number, or a list of column specifiers (a "n*" piece
// counts n).
std::optional<std::uint64_t> count_columns(std::string value) {
  // Blanks go first so that "1, 2" and "1,2" count alike. An empty value then reaches parse_u64 as
  // an empty string and yields nullopt.
  std::erase(value, ' ');
  if (value.find_first_not_of("0123456789") == std::string::npos) {
    auto n = parse_u64(value);
    if (!n || *n == 0) return std::nullopt;
    return n;
  }
  static const base::Regex repeat = base::Regex::builtin(R"re(^(\d+)\*)re");
  // A comma anywhere makes the comma the separator; otherwise pieces are split at semicolons.
  char sep = value.find(',') != std::string::npos ? ',' : ';';
  std::uint64_t total = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = value.find(sep, start);
    std::string_view piece = std::string_view(value).substr(start, end == std::string::npos ? end : end - start);
    std::uint64_t n = 1;
    // A piece counts 1 unless it begins with "n*", so "2*,1" gives 2 + 1 = 3. A repeat number too
    // large to parse counts as 1.
    if (auto m = repeat.match_at(piece, 0)) n = parse_u64(m->view(1)).value_or(1);
    total = sat_add(total, n);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (total == 0) return std::nullopt;
  return total;
}

// One span per run whose text is not only white space, trimmed, with the run's flags.
std::vector<StyledSpan> inline_segments(const std::vector<InlineRun>& runs) {
  std::vector<StyledSpan> spans;
  for (const auto& r : runs) {
    std::string_view core = base::trim_unicode_space(r.text);
    if (core.empty()) continue;
    StyledSpan s;
    s.text = std::string(core);
    s.bold = r.bold;
    s.italic = r.italic;
    s.code = r.code;
    spans.push_back(std::move(s));
  }
  return spans;
}

// Each cell repeated min(dup, cap) times in place, with one budget of extra copies for the
// whole table; past it a cell comes once. A cell never disappears here.
std::vector<std::vector<TableSourceCell>> expand_duplicated_cells(std::vector<std::vector<TableSourceCell>> lines,
                                                                  std::uint64_t cap, std::uint64_t budget) {
  for (auto& line : lines) {
    std::vector<TableSourceCell> out;
    out.reserve(line.size());
    for (auto& c : line) {
      std::uint64_t copies = std::min(c.dup, cap);
      // A factor of 0 still leaves the cell once. A cell whose extra copies do not fit the
      // remaining budget is kept single and charges nothing, so a smaller factor further on can
      // still be honoured. With cap 3, a factor of 5 gives 3 cells and costs 2.
      if (copies == 0 || copies - 1 > budget) copies = 1;
      budget -= copies - 1;
      c.dup = 1;
      for (std::uint64_t i = 1; i < copies; ++i) out.push_back(c);
      out.push_back(std::move(c));
    }
    line = std::move(out);
  }
  return lines;
}

// Reduces the rows to their spans, in the same order, which is the form count_table_columns takes.
std::vector<std::vector<SpannedCell>> row_span_pairs(const std::vector<std::vector<TableSourceCell>>& rows) {
  std::vector<std::vector<SpannedCell>> pairs;
  pairs.reserve(rows.size());
  for (const auto& r : rows) {
    std::vector<SpannedCell> p;
    p.reserve(r.size());
    for (const auto& c : r) p.push_back(SpannedCell{c.col_span, c.row_span});
    pairs.push_back(std::move(p));
  }
  return pairs;
}

// Reads the segments in order and keeps what is still undecided in fields: open paragraph lines, a
// block title, table rows, attributes and the list state. A builder empties its buffer, then
// writes to both outputs, doc_ for the flat nodes and tree_ for the items. run() moves the tree
// out at its end, so one Parser serves one document.
class Parser {
 public:
  // Markers are stored as code points, so -1 is the value that means no marker; the zero from
  // plain initialisation would not say that.
  Parser(VellithDocument& doc, ImageResolver& resolver) : doc_(doc), resolver_(resolver) { markers_.fill(-1); }

  void run(const std::vector<Segment>& segments) {
    for (const Segment& s : segments) {
      switch (s.kind) {
        case Segment::Kind::comment: comment(s.text); break;
        case Segment::Kind::code: code_block(s.text, s.language); break;
        case Segment::Kind::line: line(s.text); break;
      }
    }
    // Whatever is still buffered at the end of the input goes out here, paragraph first to keep
    // source order. A pending table takes the block title as its caption; without a table the
    // title becomes a bold paragraph.
    flush_paragraph();
    flush_deferred_comments();
    if (table_pending_) {
      build_asciidoc_table();
    } else {
      flush_block_titles();
    }
    tree_.inline_spacing_done = true;
    // The tree reaches the document here and not before, so during parsing every NodeIndex refers
    // to tree_.
    doc_.tree = std::move(tree_);
  }

 private:
  // ----- slots

  // The parent below the first empty slot among 1 to 9; with every slot filled, the deepest
  // one (so deep content stays inside its section or list instead of becoming roots).
  std::optional<NodeIndex> current_parent() const {
    // The result is empty when slot 1 and slot 0 are both unset, as in text before any title or
    // section; such items become roots.
    for (std::size_t k = 1; k < kSlots; ++k)
      if (!parents_[k]) return parents_[k - 1];
    return parents_[kSlots - 1];
  }

  // The slot just below the first empty one among 1 to 9; the deepest slot when all are filled.
  std::size_t deepest_slot() const {
    // Slot 0 is returned even when it holds nothing, so callers have to look at parents_[0] before
    // using it as a parent.
    for (std::size_t k = 1; k < kSlots; ++k)
      if (!parents_[k]) return k - 1;
    return kSlots - 1;
  }

  NodeIndex add(std::optional<NodeIndex> parent, NodeItem item, ContentLayer layer = ContentLayer::Body) {
    return add_tree_node(tree_, parent, layer, std::move(item));
  }

  NodeIndex add_asciidoc_text_item(std::optional<NodeIndex> parent, std::string label, std::string text,
                                   std::optional<TextFormatting> formatting = std::nullopt,
                                   std::optional<std::uint8_t> level = std::nullopt,
                                   std::optional<ListMarker> marker = std::nullopt,
                                   ContentLayer layer = ContentLayer::Body) {
    item::Text t;
    t.label = std::move(label);
    t.text = std::move(text);
    t.formatting = formatting;
    t.level = level;
    t.marker = std::move(marker);
    return add(parent, std::move(t), layer);
  }

  // The caption gets no parent. The code, picture or table item that owns it refers to it by the
  // returned index, which is why captions are added before their owner.
  NodeIndex add_caption_item(const std::string& text, const std::optional<std::string>& link) {
    NodeIndex i = add_asciidoc_text_item(std::nullopt, "caption", text);
    std::get<item::Text>(tree_.nodes[i].item).hyperlink = link;
    return i;
  }

  // Slots hold titles, sections and lists alike. The name "list", given by open_list_group, tells
  // a list from those and from the "inline" groups of styled paragraphs.
  bool is_list_group(std::optional<NodeIndex> i) const {
    if (!i || *i >= tree_.nodes.size()) return false;
    const auto* g = std::get_if<item::Group>(&tree_.nodes[*i].item);
    return g && g->name == "list";
  }

  // Groups named "list" among the ancestors of `i`, `i` itself not counted.
  std::uint8_t list_depth_above(std::optional<NodeIndex> i) const {
    // For the outermost list group the count is 0, and for a list nested in one of its items it is
    // 1, which gives zero-based levels for the flat nodes.
    std::uint64_t n = 0;
    if (!i) return 0;
    for (auto p = tree_.nodes[*i].parent; p; p = tree_.nodes[*p].parent)
      if (is_list_group(p)) ++n;
    return static_cast<std::uint8_t>(n);
  }

  // ----- segments

  void comment(const std::string& text) {
    pending_start_.reset();
    pending_cols_.reset();
    auto parent = in_list_ ? last_list_item_ : current_parent();
    add_asciidoc_text_item(parent, "text", text, std::nullopt, std::nullopt, std::nullopt, ContentLayer::Notes);
    if (in_list_) {
      deferred_comments_.push_back(text);
    } else {
      push_notes(text);
    }
  }

  void push_notes(std::string_view text) {
    node::NotesNode n;
    n.inner = DocNode(node::Paragraph{escape_markdown_text(text)});
    n.mode = 1;
    push_node(doc_, std::move(n));
  }

  // Writes the held notes in source order and empties the list, so a repeated call adds nothing.
  void flush_deferred_comments() {
    for (const auto& c : deferred_comments_) push_notes(c);
    deferred_comments_.clear();
  }

  // The position is kept as an index because doc_.nodes grows while parsing. Use the returned
  // pointer before pushing another node, and expect null when there is no list item to extend.
  node::ListItem* last_list_node() {
    if (!last_list_node_ || *last_list_node_ >= doc_.nodes.size()) return nullptr;
    return doc_.nodes[*last_list_node_].get<node::ListItem>();
  }

  // A block after "+" belongs to the last list item: its tree item goes below that item and its
  // fence is appended to the item's Markdown text. Any other code block closes the list first and
  // becomes a node of its own. The language is worked out only if one was declared.
  void code_block(const std::string& code, const std::optional<std::string>& declared) {
    std::optional<std::string> language;
    if (declared) language = guess_code_language(code, std::string_view(*declared));
    pending_start_.reset();
    // Closing comes before the flushes below, because it decides in_list_ and current_parent(), on
    // which the held notes, the paragraph and the code item depend.
    close_open_lists(std::nullopt);
    if (!in_list_) flush_deferred_comments();
    flush_paragraph();
    auto caption = take_block_title();
    item::Code item;
    item.text = code;
    item.language = language;
    if (caption) item.captions.push_back(add_caption_item(caption_text_, caption_link_));
    add(in_list_ ? last_list_item_ : current_parent(), std::move(item));
    node::ListItem* li = in_list_ ? last_list_node() : nullptr;
    if (li) {
      li->text += "\n" + markdown_code_fence("", code);
    } else {
      push_node(doc_, node::CodeBlock{code, language, std::nullopt, std::nullopt});
    }
    // In the flat form the caption follows the code as a separate node, also when the code itself
    // went into a list item.
    if (caption) push_node(doc_, node::Caption{*caption, caption_link_});
    continuation_ = false;
  }

  // The steps run in a fixed order, and the first one that takes the line returns. "l" keeps the
  // leading blanks, which list depth and headings depend on, while "t" is trimmed for tests where
  // indentation does not matter.
  void line(const std::string& raw) {
    static const base::Regex anchor = base::Regex::builtin(R"re(^\[\[.+\]\]$)re");
    static const base::Regex attribute_line = base::Regex::builtin(R"re(^\[[^\[\]]+\]$)re");
    static const base::Regex attribute_entry = base::Regex::builtin(R"re(^:[\w.-]+:(\s.*)?$)re");
    // "start" must follow the opening bracket or a comma, so "[start=4]" and "[loweralpha,
    // start=4]" both give 4, while "[restart=4]" gives nothing.
    static const base::Regex start_attr =
        base::Regex::builtin(R"re(^\[(?:[^\]]*,)?\s*start\s*=\s*"?(\d+)"?\s*(?:,[^\]]*)?\]$)re");
    // Three groups capture the value, for double quotes, single quotes and no quotes. An unquoted
    // value ends at a comma, so a list of columns has to be quoted to be read whole.
    static const base::Regex cols_attr =
        base::Regex::builtin(R"re([\[,]\s*cols\s*=\s*(?:"([^"]*)"|'([^']*)'|([^,\]\s]+)))re");
    static const base::Regex section = base::Regex::builtin(R"re(^(=+)\s+(.*))re");

    const std::string_view l = raw;
    const std::string t = trimmed(l);
    // 1. Lines inside a delimited table.
    if (in_delimited_table_ && t != "|===" && table_row_step(l, t)) return;
    // 2. A list ends at the first line that does not continue it.
    close_open_lists(l);
    // If the list has just ended, its held comments go out now, ahead of anything this line adds.
    if (!in_list_) flush_deferred_comments();
    // 3. Anchors, block attributes and attribute entries.
    if (anchor.search(t) || attribute_line.search(t) || attribute_entry.search(t)) {
      if (auto m = start_attr.find(t))
        if (auto n = parse_u64(m->view(1))) pending_start_ = n;
      if (auto m = cols_attr.find(t)) {
        // Exactly one of the three groups takes part in a match. With "[cols="1,2"]" the first
        // holds "1,2", which counts as 2 columns.
        std::string v = m->has(1) ? m->group(1) : m->has(2) ? m->group(2) : m->group(3);
        if (auto n = count_columns(v)) pending_cols_ = n;
      }
      // Anchors and attributes leave no node; apart from the two values read above, their content
      // is dropped.
      return;
    }
    // 4. A pending attribute applies to the first line that is not blank or a block title.
    start_for_line_ = pending_start_;
    // Both values are copied before the reset below, since the list and table steps further down
    // read the copies.
    cols_for_line_ = pending_cols_;
    const bool title_line = block_title_text(l).has_value();
    // Blank and title lines leave the attributes waiting, so "[cols=3]", then ".Results", then
    // "|===" still gives the table its 3 columns.
    if (!t.empty() && !title_line) {
      pending_start_.reset();
      pending_cols_.reset();
    }
    // 5. The document title.
    if (l.starts_with("= ")) {
      std::string title = strip_closing_run(trimmed(l.substr(2)), 1);
      push_node(doc_, node::Heading{md_escape(title), 1});
      // The title has no parent and fills slot 0, so later sections and text without a section are
      // placed under it.
      parents_[0] = add_asciidoc_text_item(std::nullopt, "title", title);
      return;
    }
    // 6. Section titles.
    if (l.starts_with("=="))
      if (auto m = section.match_at(l, 0)) {
        const std::size_t n = m->view(1).size();
        std::string title = strip_closing_run(trimmed(m->view(2)), n);
        // Must come before the slots change, or the text above the heading would be attached to
        // the new section.
        flush_paragraph();
        // Markdown has six heading levels, so "== A" becomes level 2 and seven or more signs
        // become level 6. The tree keeps its own level, one less than the number of signs and at
        // most 9.
        push_node(doc_, node::Heading{md_escape(title), static_cast<std::uint8_t>(std::min<std::size_t>(n, 6))});
        const std::size_t s = std::min<std::size_t>(n - 1, 9);
        std::optional<NodeIndex> parent;
        // Looks upwards for the nearest filled slot, so a skipped level still finds a parent:
        // "==== C" right after "== A" aims at slot 3, finds slot 2 empty and goes below A in slot
        // 1.
        for (std::size_t k = s; k-- > 0;)
          if (parents_[k]) {
            parent = parents_[k];
            break;
          }
        parents_[s] =
            add_asciidoc_text_item(parent, "section_header", title, std::nullopt, static_cast<std::uint8_t>(s));
        // Deeper slots belong to the previous section and would otherwise still receive the
        // content that follows.
        for (std::size_t k = s + 1; k < kSlots; ++k) parents_[k].reset();
        return;
      }
    // 7. List items.
    if (auto m = match_list_item(l)) {
      add_list_item(*m);
      return;
    }
    // 8. A list continuation.
    if (in_list_ && t == "+") {
      // The flag lets the next code block or block image join the last item instead of closing the
      // list. It is cleared once such a block or a new item has been added.
      continuation_ = true;
      return;
    }
    // 9. Table delimiters.
    if (t == "|===") {
      if (table_pending_) {
        build_asciidoc_table();
      } else {
        table_pending_ = in_delimited_table_ = true;
        // Saved from the opening delimiter, because cols_for_line_ is overwritten by the following
        // lines while the table is built only at its end.
        table_cols_ = cols_for_line_;
      }
      return;
    }
    // 10. Table rows.
    if (adoc::is_table_row(l)) {
      // A row outside "|===" starts a table too; it has no declared column count, so the first
      // line sets the width.
      table_pending_ = true;
      table_rows_.push_back(adoc::split_table_row(l));
      return;
    }
    // 11. Any other line ends an undelimited table, and is then read for itself: a paragraph
    // line right after a table's last row is not lost.
    if (table_pending_) build_asciidoc_table();
    // 12. Block images.
    if (auto target = match_image_line(l)) {
      build_asciidoc_image(*target);
      return;
    }
    // 13. Block titles.
    if (title_line && block_titles_.empty()) {
      // One title is held at a time. A second title line finds the slot taken and falls through to
      // step 15, where the first becomes a bold paragraph and the second becomes text.
      block_titles_.push_back(*block_title_text(l));
      return;
    }
    // 14. A blank line ends the paragraph.
    if (t.empty()) {
      // The paragraph was begun before the title, so it goes out first. A title followed by a
      // blank line no longer waits for a block and becomes bold text.
      flush_paragraph();
      flush_block_titles();
      return;
    }
    // 15. Paragraph text.
    if (!block_titles_.empty()) {
      // Text after a waiting title shows that the title names no block. The paragraph above the
      // title, then the title itself, are written before the new lines are collected.
      flush_paragraph();
      flush_block_titles();
    }
    paragraph_lines_.push_back(t);
  }

  // ----- lists

  void open_list_group(std::size_t k, std::optional<NodeIndex> parent, std::uint64_t indent, char32_t marker) {
    // With slot 9 in use there is no room for another level, so no group is opened and further
    // items stay in the deepest one.
    if (k > 8) return;
    parents_[k + 1] = add(parent, item::Group{"list", "list"});
    indents_[k + 1] = indent;
    markers_[k + 1] = static_cast<std::int64_t>(marker);
  }

  // Called with a line of text, or with nullopt for a code block. Only list groups are taken out
  // of the slots; the section slots below them stay, so following text returns to its section.
  void close_open_lists(std::optional<std::string_view> l) {
    if (!in_list_) return;
    if (l) {
      std::string_view t = base::trim_unicode_space(*l);
      // These lines keep the list open: another item, a blank line, a "+", or a block image
      // announced by a "+".
      if (match_list_item(*l) || t.empty() || t == "+" ||
          (continuation_ && l->size() >= 7 && l->starts_with("image::")))
        return;
    } else if (continuation_) {
      return;
    }
    // Works from the deepest slot down and stops at the first that is not a list. Slot 0 is
    // outside the loop, which also keeps the unsigned counter from wrapping.
    for (std::size_t k = deepest_slot(); k >= 1; --k) {
      if (!is_list_group(parents_[k])) break;
      parents_[k].reset();
    }
    in_list_ = false;
    last_list_node_.reset();
    last_list_item_.reset();
    continuation_ = false;
  }

  // Chooses the group in two steps, first by depth and then by marker, opening or closing slots on
  // the way. Then it settles the number and adds the item to the tree and to the flat nodes. The
  // tree item comes first because position and level are read from the tree.
  void add_list_item(const ListMatch& m) {
    const std::uint64_t d = m.depth;
    const char32_t k_char = m.marker_char;
    std::size_t deepest = deepest_slot();
    if (!in_list_) {
      in_list_ = true;
      auto p = parents_[deepest];
      // A title before the list has no caption to become, so it is written as a bold paragraph
      // ahead of the first item.
      build_asciidoc_paragraph(std::exchange(block_titles_, {}), p, true);
      // Markers of an earlier list are wiped so that the search for a matching marker below cannot
      // stop at one of them.
      markers_.fill(-1);
      open_list_group(deepest, p, d, k_char);
      new_list_ = true;
      // The start number is tied to the group just opened, by its tree index, so lists nested
      // inside it do not use up its numbers. The tests cover the case where no slot was left for a
      // group.
      if (start_for_line_ && deepest + 1 < kSlots && parents_[deepest + 1])
        start_counters_[*parents_[deepest + 1]] = *start_for_line_;
    } else if (!indents_[deepest]) {
      if (d != 0) open_list_group(deepest, last_list_item_, d, k_char);
    } else {
      const std::uint64_t indent = *indents_[deepest];
      if (d > indent) {
        // A deeper item opens a group below the previous item, which thereby becomes the parent of
        // the nested list.
        open_list_group(deepest, last_list_item_, d, k_char);
      } else if (d < indent && deepest != 0) {
        // The outermost list level is never closed here.
        for (std::size_t k = deepest; k >= 1; --k) {
          // Closes levels deeper than d one at a time. With depths 0, 1 and 2 open, an item of
          // depth 0 clears the two inner slots and stops at the outer one, whose depth is not
          // greater than 0.
          if (!(indents_[k] && *indents_[k] > d && indents_[k - 1])) break;
          parents_[k].reset();
          indents_[k].reset();
        }
      }
    }
    const std::size_t e = deepest_slot();
    // The depth fits but the marker differs, so the item belongs either to an outer list of the
    // same depth or to a new one.
    if (markers_[e] != static_cast<std::int64_t>(k_char)) {
      if (e == 0) {
        open_list_group(0, last_list_item_, d, k_char);
      } else {
        bool found = false;
        for (std::size_t j = e; j-- > 0;) {
          // Only groups at exactly this depth are candidates. For "* a", "- b", "* c" the second
          // item opens a group below a, and the third finds "*" one slot further out, closes the
          // "-" group and joins a's list.
          if (markers_[j] == -1 || !indents_[j] || *indents_[j] != d) break;
          if (markers_[j] == static_cast<std::int64_t>(k_char)) {
            for (std::size_t x = j + 1; x <= e; ++x) {
              parents_[x].reset();
              indents_[x].reset();
            }
            found = true;
            break;
          }
        }
        if (!found) open_list_group(e, last_list_item_, d, k_char);
      }
    }
    const auto parent = current_parent();
    std::string marker_text = m.marker;
    bool numbered = false;
    std::uint64_t number = 0;
    // Only a group with an explicit start has a counter, and the counter replaces the written
    // marker: after "[start=4]" the items ". a" and ". b" become "4." and "5.".
    if (parent && m.ordered)
      if (auto it = start_counters_.find(*parent); it != start_counters_.end()) {
        number = it->second;
        it->second = sat_add(it->second, 1);
        marker_text = std::to_string(number) + ".";
        numbered = true;
      }
    // Without a counter the written digits count, so "3." gives 3. Markers such as "." or "a."
    // hold no number and leave the item unnumbered.
    if (!numbered && marker_text.size() >= 2 && marker_text.back() == '.')
      if (auto n = parse_u64(std::string_view(marker_text).substr(0, marker_text.size() - 1))) {
        number = *n;
        numbered = true;
      }
    // An unnumbered item gets an empty marker in the tree but keeps its ordered flag, which later
    // items read from the first child.
    const NodeIndex item = add_asciidoc_text_item(parent, "list_item", trimmed(m.text), std::nullopt, std::nullopt,
                                                  ListMarker{numbered ? marker_text : std::string(), m.ordered});
    last_list_item_ = item;

    node::ListItem li;
    li.text = md_escape(trimmed(m.text));
    std::uint64_t position = 1;
    bool first_enumerated = false;
    if (parent) {
      const auto& children = tree_.nodes[*parent].children;
      // The new item is already among the children, so the size is its one-based position: the
      // third item gets 3.
      position = children.size();
      if (!children.empty())
        if (const auto* first = std::get_if<item::Text>(&tree_.nodes[children.front()].item); first && first->marker)
          first_enumerated = first->marker->enumerated;
    }
    li.level = list_depth_above(parent);
    li.number = numbered ? number : position;
    // An item without a number of its own follows the first item of its list, so a list of ". a"
    // and ". b" is enumerated and numbered 1 and 2 by position.
    li.enumerated = numbered ? true : first_enumerated;
    if (numbered) li.marker = marker_text;
    li.starts_new_list = new_list_;
    push_node(doc_, std::move(li));
    // Taken right after the push, so that a block after "+" can extend this very node.
    last_list_node_ = doc_.nodes.size() - 1;
    new_list_ = false;
    continuation_ = false;
  }

  // ----- paragraphs

  void flush_paragraph() { build_asciidoc_paragraph(std::exchange(paragraph_lines_, {}), current_parent(), false); }
  void flush_block_titles() { build_asciidoc_paragraph(std::exchange(block_titles_, {}), current_parent(), true); }

  // Joins lines with a blank, except that a line ending in " +" gives a hard break: "a +" and "b"
  // become "a", a newline, "b". On the last line the " +" is kept as text, since nothing follows
  // it.
  static std::string join_paragraph_lines(const std::vector<std::string>& lines) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string_view l = lines[i];
      if (i + 1 == lines.size()) {
        joined += l;
      } else if (l.ends_with(" +")) {
        joined += base::trim_unicode_space_end(l.substr(0, l.size() - 2));
        joined += '\n';
      } else {
        joined += l;
        joined += ' ';
      }
    }
    return joined;
  }

  // Text without inline markup becomes one item and one node. Otherwise an "inline" group gets one
  // child per piece, and the same pieces build the Markdown string. "bold" is set for block titles
  // and is the base style against which runs are compared. No lines means no output.
  void build_asciidoc_paragraph(std::vector<std::string> lines, std::optional<NodeIndex> parent, bool bold) {
    if (lines.empty()) return;
    const std::string joined = join_paragraph_lines(lines);
    const bool in_list = is_list_group(parent);
    const std::uint8_t level = in_list ? list_depth_above(parent) : 0;
    auto runs = adoc::parse_asciidoc_inline(joined, bold, false, std::nullopt);
    bool plain = true;
    // Bold counts as markup only if it differs from the base, so a block title without further
    // marks is still plain.
    for (const auto& r : runs)
      if (r.bold != bold || r.italic || r.code || r.hyperlink) plain = false;
    if (plain) {
      std::string text;
      if (bold) {
        for (const auto& r : runs) text += r.text;
      } else {
        text = joined;
      }
      std::string md = md_escape(text);
      if (bold) md = "**" + md + "**";
      if (in_list) {
        push_node(doc_, node::AttributedParagraph{md, false, level});
      } else {
        push_node(doc_, node::Paragraph{md});
      }
      std::optional<TextFormatting> f;
      if (bold) f = TextFormatting{.bold = true};
      add_asciidoc_text_item(parent, "paragraph", text, f);
      return;
    }
    const NodeIndex group = add(parent, item::Group{"inline", "group"});
    // Taken from the runs before they are split below, so the spans still follow the styling of
    // the source.
    std::vector<StyledSpan> spans = inline_segments(runs);
    // Code runs lose their outer white space to plain pieces of their own.
    std::vector<InlineRun> pieces;
    for (const auto& r : runs) {
      if (!r.code) {
        InlineRun p = r;
        p.code = false;
        pieces.push_back(std::move(p));
        continue;
      }
      // Blanks inside a code run move outside it: a run " x " becomes a blank piece, the code "x"
      // and another blank piece, so the code item holds just the code.
      OuterSplit sp = split_outer_whitespace(r.text);
      if (sp.core.empty()) {
        pieces.push_back(InlineRun{r.text, std::nullopt, false, false, false});
        continue;
      }
      if (!sp.leading.empty()) pieces.push_back(InlineRun{std::string(sp.leading), std::nullopt, false, false, false});
      pieces.push_back(InlineRun{std::string(sp.core), r.hyperlink, r.bold, r.italic, true});
      if (!sp.trailing.empty())
        pieces.push_back(InlineRun{std::string(sp.trailing), std::nullopt, false, false, false});
    }
    // Trims the paragraph as a whole: blank pieces at either end are dropped, then the outer
    // pieces lose their outer blanks. Blanks between pieces stay, since they separate words.
    std::size_t first = 0;
    while (first < pieces.size() && base::trim_unicode_space(pieces[first].text).empty()) ++first;
    pieces.erase(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(first));
    if (!pieces.empty()) pieces.front().text = std::string(base::trim_unicode_space_start(pieces.front().text));
    while (!pieces.empty() && base::trim_unicode_space(pieces.back().text).empty()) pieces.pop_back();
    if (!pieces.empty()) pieces.back().text = std::string(base::trim_unicode_space_end(pieces.back().text));
    std::erase_if(pieces, [](const InlineRun& p) { return p.text.empty(); });

    std::string md;
    for (const auto& p : pieces) {
      std::optional<std::string> link;
      // A target that normalize_href does not accept gives no link, but the text is still written.
      if (p.hyperlink && normalize_href(std::string_view(*p.hyperlink))) link = normalize_link_target(*p.hyperlink);
      if (p.code) {
        item::Code c;
        c.text = p.text;
        c.hyperlink = link;
        add(group, std::move(c));
        std::string s = markdown_code_span(p.text);
        md += link ? "[" + s + "](" + *link + ")" : s;
        continue;
      }
      std::optional<TextFormatting> f;
      if (p.bold || p.italic) f = TextFormatting{.bold = p.bold, .italic = p.italic};
      NodeIndex i = add_asciidoc_text_item(group, "text", p.text, f);
      std::get<item::Text>(tree_.nodes[i].item).hyperlink = link;
      // Emphasis marks go around the core and the blanks stay outside, because Markdown does not
      // read "** x **" as bold. A bold " x " is written as a blank, "**x**" and a blank.
      OuterSplit sp = split_outer_whitespace(p.text);
      if (sp.core.empty()) {
        md += p.text;
        continue;
      }
      std::string core = md_escape(sp.core);
      if (p.bold && p.italic) {
        core = "***" + core + "***";
      } else if (p.bold) {
        core = "**" + core + "**";
      } else if (p.italic) {
        core = "*" + core + "*";
      }
      if (link) core = "[" + core + "](" + *link + ")";
      md += sp.leading;
      md += core;
      md += sp.trailing;
    }
    if (in_list) {
      push_node(doc_, node::AttributedParagraph{md, true, level});
    } else {
      // Tells the flat node whether its parent in the tree is a text item, such as a title or
      // section header, rather than a group or nothing.
      bool under_text = parent && std::holds_alternative<item::Text>(tree_.nodes[*parent].item);
      push_node(doc_, node::StyledParagraph{std::move(spans), md, under_text});
    }
  }

  // ----- block titles and images

  std::optional<std::string> take_block_title() {
    if (block_titles_.empty()) return std::nullopt;
    std::string joined;
    for (std::size_t i = 0; i < block_titles_.size(); ++i) {
      if (i) joined += ' ';
      joined += block_titles_[i];
    }
    block_titles_.clear();
    auto runs = adoc::parse_asciidoc_inline(joined, false, false, std::nullopt);
    std::string plain;
    for (const auto& r : runs) plain += r.text;
    plain = trimmed(plain);
    std::optional<std::string> common;
    // The caption gets a link only if all its runs that are not blank carry the same one. A title
    // that is linked in part therefore has none.
    bool agree = true, seen = false;
    for (const auto& r : runs) {
      if (base::trim_unicode_space(r.text).empty()) continue;
      if (!seen) {
        seen = true;
        common = r.hyperlink;
        if (!common) agree = false;
      } else if (r.hyperlink != common) {
        agree = false;
      }
    }
    std::optional<std::string> link;
    if (seen && agree && common && normalize_href(std::string_view(*common))) link = normalize_link_target(*common);
    caption_text_ = plain;
    caption_link_ = link;
    return md_escape(plain);
  }

  // A block title becomes the caption. Inside a list the flat form is a placeholder added to the
  // item's text, with the caption on the line above it; elsewhere it is a Picture node. The tree
  // gets a picture item in both cases.
  void build_asciidoc_image(const std::string& target) {
    auto caption = take_block_title();
    item::Picture pic;
    pic.image = resolver_.resolve_image(target);
    if (caption) pic.captions.push_back(add_caption_item(caption_text_, caption_link_));
    // The picture is passed as a copy, so its image can still be moved into the flat node below.
    add(in_list_ ? last_list_item_ : current_parent(), pic);
    if (in_list_)
      if (node::ListItem* li = last_list_node()) {
        li->text += "\n" + (caption ? *caption + "\n" : std::string()) + "<!-- image -->";
        continuation_ = false;
        return;
      }
    node::Picture p;
    p.caption = caption;
    if (caption) p.caption_hyperlink = caption_link_;
    p.image = std::move(pic.image);
    push_node(doc_, std::move(p));
    continuation_ = false;
  }

  // ----- tables

  // Lines inside "|===" that are not rows of their own; true when the line was taken.
  bool table_row_step(std::string_view l, const std::string& t) {
    // A line that is a row as it stands is left to step 10; the next test catches rows that are
    // indented.
    if (adoc::is_table_row(l)) return false;
    if (adoc::is_table_row(t)) {
      table_rows_.push_back(adoc::split_table_row(t));
      return true;
    }
    // Blank lines are swallowed here, so inside the delimiters they end neither the table nor a
    // cell.
    if (t.empty()) return true;
    if (!table_rows_.empty() && !table_rows_.back().empty()) {
      // The added bar lets the row splitter read the line. Its first piece continues the last
      // cell, and further pieces become new cells: "more | next" adds "more" to the last cell and
      // appends "next".
      auto more = adoc::split_table_row("| " + t);
      auto& row = table_rows_.back();
      row.back().text = trimmed(row.back().text + " " + (more.empty() ? std::string() : more.front().text));
      for (std::size_t i = 1; i < more.size(); ++i) row.push_back(std::move(more[i]));
      return true;
    }
    // Text before the first row cannot continue a cell. The line goes through the remaining steps
    // and may end the table there.
    return false;
  }

  // Stores a finished row and updates "occupied", the number of columns that cells from above
  // cover in the next row. "expiry" records at which row index such columns become free again.
  void close_table_row(std::vector<TableSourceCell>& row, std::vector<std::vector<TableSourceCell>>& rows,
                       std::uint64_t& occupied, std::unordered_map<std::uint64_t, std::uint64_t>& expiry) {
    const std::uint64_t k = rows.size();
    for (const auto& c : row)
      if (c.row_span > 1) {
        occupied = sat_add(occupied, c.col_span);
        // In row 0, a cell spanning 2 rows adds its columns to "occupied" and to the entry for row
        // 2. Row 1 then needs that many cells fewer, and closing row 1 gives the columns back.
        expiry[sat_add(k, c.row_span)] += c.col_span;
      }
    rows.push_back(std::move(row));
    row.clear();
    if (auto it = expiry.find(k + 1); it != expiry.end()) {
      occupied = occupied > it->second ? occupied - it->second : 0;
      expiry.erase(it);
    }
  }

  // Works in stages: duplicate cells, cut the cell stream into rows, charge the size to the
  // budget, place the cells, fill the grid. The buffers and flags are reset first, so the next
  // table starts fresh even if this one has no rows.
  void build_asciidoc_table() {
    auto lines = std::exchange(table_rows_, {});
    auto declared = std::exchange(table_cols_, std::nullopt);
    table_pending_ = in_delimited_table_ = false;
    if (lines.empty()) return;
    std::vector<NodeIndex> captions;
    if (auto caption = take_block_title()) {
      // For tables the flat caption is a paragraph before the table, and the tree item refers to
      // its caption by index.
      push_node(doc_, node::Paragraph{*caption});
      captions.push_back(add_caption_item(caption_text_, caption_link_));
    }
    // Duplication, bounded by the first line's width and a budget per table.
    std::uint64_t first_width = 0;
    // Widths are counted with duplication included, so a first line of one cell repeated 3 times
    // already means 3 columns.
    for (const auto& c : lines.front()) first_width = sat_add(first_width, sat_mul(c.col_span, c.dup));
    const std::uint64_t count = declared ? *declared : first_width;
    const std::uint64_t cap = count == 0 ? 1 : std::min<std::uint64_t>(count, 1000);
    lines = expand_duplicated_cells(std::move(lines), cap, 100000);
    std::uint64_t w = 0;
    if (declared) {
      w = *declared;
    } else {
      // Read after the expansion, so the copies are counted as cells of their own.
      for (const auto& c : lines.front()) w = sat_add(w, c.col_span);
    }
    // Rows from the cell stream, honouring the columns that row spans keep covered.
    std::vector<std::vector<TableSourceCell>> rows;
    std::vector<TableSourceCell> current;
    std::uint64_t width = 0, occupied = 0;
    std::unordered_map<std::uint64_t, std::uint64_t> expiry;
    // Columns a row still has to supply itself, after those covered from above; the subtraction
    // cannot go below 0.
    auto needed = [&] { return occupied >= w ? 0 : w - occupied; };
    for (auto& line : lines) {
      std::uint64_t total = 0;
      for (const auto& c : line) total = sat_add(total, c.col_span);
      // A source line that fills a row by itself is kept as one row, even when it is wider than
      // needed.
      if (current.empty() && total >= needed()) {
        current = std::move(line);
        close_table_row(current, rows, occupied, expiry);
        width = 0;
        continue;
      }
      // Shorter lines are pooled: with a width of 3, three lines of one cell each make one row. A
      // line may also finish one row and begin the next.
      for (auto& c : line) {
        width = sat_add(width, c.col_span);
        current.push_back(std::move(c));
        if (width >= needed()) {
          close_table_row(current, rows, occupied, expiry);
          width = 0;
        }
      }
    }
    // An incomplete last row is kept with the cells it has.
    if (!current.empty()) close_table_row(current, rows, occupied, expiry);

    std::uint64_t total_width = count_table_columns(row_span_pairs(rows));
    std::uint64_t row_count = rows.size();
    // The grid is rows x width: charged to the table-cell budget before anything is placed,
    // and cut to what the budget allows (one warning), so wide spans cannot make it huge.
    bool cut = false;
    if (auto charged = charge_table_cells(cell_budget_, "AsciiDoc table", row_count, total_width); !charged) {
      const std::uint64_t allowed = std::max<std::uint64_t>(cell_budget_.per_table, 1);
      row_count = std::min(row_count, allowed);
      // Rows are cut first and the width gets what is left. With 1000 cells allowed, 10 rows of
      // 5000 columns become 10 rows of 100. The lower bound of 1 avoids dividing by zero and an
      // empty grid.
      total_width = std::max<std::uint64_t>(1, std::min(total_width, allowed / std::max<std::uint64_t>(row_count, 1)));
      cut = true;
      if (!table_warning_given_) {
        doc_.warnings.push_back(DocWarning{limit_exceeded_text(charged.error()) + "; table cut to " +
                                               std::to_string(row_count) + "x" + std::to_string(total_width),
                                           std::string("asciidoc")});
        table_warning_given_ = true;
      }
    }
    std::vector<ExplicitCell> cells;
    // Maps a column to the first row in which it is free again.
    std::unordered_map<std::uint64_t, std::uint64_t> covered;
    bool spanned = false;
    for (std::uint64_t r = 0; r < row_count; ++r) {
      std::uint64_t c = 0;
      for (auto& cell : rows[r]) {
        // Moves past columns still held by a span from above. If a cell in row 0 spans 2 rows in
        // column 0, the entry is 2: row 1 starts at column 1, and row 2 can use column 0 again.
        while (true) {
          auto it = covered.find(c);
          if (it == covered.end() || it->second <= r) break;
          ++c;
        }
        if (cut && c >= total_width) break;
        std::uint64_t room = c >= total_width ? 0 : total_width - c;
        // A span of 0 counts as 1, and a span is cut at the table's right edge but keeps at least
        // one column. The row span below is cut in the same way at the last row.
        std::uint64_t cs = cell.col_span == 0 ? 1 : std::min(cell.col_span, std::max<std::uint64_t>(room, 1));
        std::uint64_t rs = cell.row_span == 0 ? 1 : std::min(cell.row_span, row_count - r);
        for (std::uint64_t k = c; k < c + cs; ++k) {
          auto& until = covered[k];
          until = std::max(until, r + rs);
        }
        ExplicitCell e;
        e.text = std::move(cell.text);
        e.start_row = r;
        e.start_col = c;
        e.row_span = rs;
        e.col_span = cs;
        e.column_header = r == 0;
        if (rs > 1 || cs > 1) spanned = true;
        cells.push_back(std::move(e));
        c += cs;
      }
    }
    // The size is taken from the cells that were placed, so each of them lies inside the grid.
    std::uint64_t num_rows = 0, num_cols = 0;
    for (const auto& e : cells) {
      num_rows = std::max(num_rows, e.start_row + e.row_span);
      num_cols = std::max(num_cols, e.start_col + e.col_span);
    }
    (void)spanned;  // the cell list is kept with the grid whether or not a cell spans
    TableRecord data = fill_table_grid(std::move(cells), num_rows, num_cols);
    item::Table t;
    // The tree gets a copy, since the same record is moved into the flat node at the end.
    t.table = data;
    t.captions = std::move(captions);
    add(current_parent(), std::move(t));
    push_node(doc_, node::Table{std::move(data)});
  }

  VellithDocument& doc_;
  ImageResolver& resolver_;
  ItemTree tree_;
  // Index in doc_.nodes of the last list item, whereas last_list_item_ is the same item's index in
  // the tree. Both are cleared when the list closes.
  std::optional<std::size_t> last_list_node_;
  std::optional<NodeIndex> last_list_item_;
  // A "pending" value waits for its block, a "for_line" value is its copy for the line being read,
  // and table_cols_ belongs to the open table.
  std::optional<std::uint64_t> pending_start_, start_for_line_, pending_cols_, cols_for_line_, table_cols_;
  std::vector<std::string> paragraph_lines_, block_titles_;
  std::vector<std::vector<TableSourceCell>> table_rows_;
  // The path of open titles, sections and list groups. For list slots, indents_ and markers_ hold
  // the depth and marker at the same index.
  std::array<std::optional<NodeIndex>, kSlots> parents_{};
  std::array<std::optional<std::uint64_t>, kSlots> indents_{};
  std::array<std::int64_t, kSlots> markers_{};
  std::string caption_text_;
  std::optional<std::string> caption_link_;
  std::vector<std::string> deferred_comments_;
  // The next number for each list group with an explicit start, keyed by the group's tree index.
  std::unordered_map<NodeIndex, std::uint64_t> start_counters_;
  // table_pending_ is also set for rows outside delimiters, while in_delimited_table_ is set only
  // between "|===" lines and allows cells to continue over several lines.
  bool in_list_ = false, table_pending_ = false, in_delimited_table_ = false, new_list_ = false, continuation_ = false;
  // One budget for the whole document, charged by each table in turn.
  TableCellBudget cell_budget_ = table_cell_budget();
  bool table_warning_given_ = false;
};

}  // namespace

// The parser holds references to the document and the resolver, so both have to outlive run(),
// which also puts the finished tree into the document.
VellithDocument asciidoc_parse(std::string_view text, std::string_view name, ImageResolver& resolver) {
  VellithDocument doc = new_document(name);
  auto segments = adoc::segment_lines(adoc::split_source_lines(text));
  Parser(doc, resolver).run(segments);
  return doc;
}

// A source that cannot be decoded returns its error and no document.
ReaderOutcome asciidoc_convert(const ConvertSource& source, const ConvertOptions& options) {
  auto decoded = decode_source_for_reader(source);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  auto resolver = source_image_resolver(options, source);
  // Stands in when the options give no resolver, so the parser can rely on having one. It is
  // declared here so that it lives until the parse returns.
  EmptyImageResolver none;
  ImageResolver& r = resolver ? *resolver : static_cast<ImageResolver&>(none);
  return asciidoc_parse(decoded->text(), source.name, r);
}

ReaderOutcome route_asciidoc(ReaderContext& c) { return asciidoc_convert(c.source, c.options); }

}  // namespace vellith
