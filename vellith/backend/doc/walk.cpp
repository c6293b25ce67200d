// The body walk of a Word binary document: characters through the piece table into formatted
// runs and fields, paragraphs at their marks, then each paragraph into headings, list items,
// text or table cells. Word files hold no table objects: a table is a run of "in table"
// paragraphs whose rows end with a row-end paragraph carrying the cell boundaries.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/hyperlink.h"
#include "vellith/backend/doc/model.h"
#include "vellith/backend/metafile/metafile.h"
#include "vellith/backend/symbol_fonts.h"
#include "vellith/env.h"

namespace vellith::doc {

namespace {

// A stretch of text with the same formatting throughout. A toggle of 2 means not set; 0 and 1 wait
// for paragraph_text, which resolves them against the paragraph style.
struct Run {
  std::string text;
  std::optional<int32_t> picture;
  std::optional<uint16_t> link;
  std::optional<uint16_t> ascii_font, other_font;
  std::optional<std::pair<uint16_t, uint16_t>> symbol;
  bool bold = false, italic = false, inserted = false, deleted = false;
  uint8_t bold_toggle = 2, italic_toggle = 2;

  // Compares everything but the text. A property added to Run has to be added here too, or
  // push_char will merge runs that differ in it.
  bool same_props(const Run& o) const {
    return picture == o.picture && link == o.link && ascii_font == o.ascii_font && other_font == o.other_font &&
           symbol == o.symbol && bold == o.bold && italic == o.italic && inserted == o.inserted &&
           deleted == o.deleted && bold_toggle == o.bold_toggle && italic_toggle == o.italic_toggle;
  }
};

// One open field. Characters go into code until the separator is met, and after it they are the
// visible result, which carries link if the code was a usable hyperlink.
struct Frame {
  std::string code;
  std::optional<std::string> link;
  bool after_separator = false;
};

// A leading picture had no visible text before it in its paragraph, so it is output before the
// paragraph's text; the others follow it.
struct PictureEntry {
  bool leading = false;
  node::Picture picture;
};

// Everything gathered since the last paragraph mark, replaced by an empty one after each mark.
// Fields is a stack with the innermost field last, Run::link is an index into links, and comments
// holds comment numbers.
struct Paragraph {
  std::vector<Run> runs;
  std::vector<std::string> links;
  std::vector<Frame> fields;
  std::vector<PictureEntry> pictures;
  std::vector<std::vector<DocNode>> text_boxes;
  std::vector<uint64_t> comments;
  std::vector<std::string> anchors;
};

// State that outlives a paragraph: the table being collected, and the list numbering. Each text
// box walk starts with a fresh one, so its lists and tables do not mix with those of the main
// text.
struct Body {
  // Table state
  std::vector<std::vector<std::string>> rows;
  // Holds an entry only for rows closed by a row-end paragraph. A row cut off by the end of the
  // table adds none, and flush_table notices by comparing the sizes.
  std::vector<std::optional<std::vector<int16_t>>> bounds;
  std::vector<std::vector<uint8_t>> vmerges;
  std::vector<std::vector<std::vector<DocNode>>> rich_rows;
  std::vector<std::string> row;
  std::vector<std::vector<DocNode>> rich_row;
  std::string cell_text;
  std::vector<DocNode> cell_items;
  bool cell_rich = false;
  bool last_was_list_item = false;
  // Lists
  std::map<std::pair<int16_t, uint8_t>, uint64_t> list_counters;
  std::map<uint8_t, uint64_t> heading_counters;
  std::map<uint8_t, uint64_t> w6_counters;
  // True while the last block was a list item numbered through the list tables; together with
  // last_ilfo it decides whether the next item starts a new list.
  bool in_list = false;
  int16_t last_ilfo = 0;
  bool base_level_set = false;
  uint8_t base_level = 0;
  // 0 for a numbered paragraph, 1 for a bullet, 2 for neither.
  uint8_t w6_prev_kind = 2;
  uint8_t w6_prev_nfc = 0;
  bool w6_had_marker = false;
};

bool debug_enabled() {
  static const bool on = env_flag("VELLITH_DEBUG");
  return on;
}

std::string trimmed(std::string_view s) { return std::string(base::trim_unicode_space(s)); }
bool blank(std::string_view s) { return !base::has_non_space(s); }

// ----- Fields

std::vector<std::string> field_tokens(std::string_view code) {
  // Splits on Unicode space. A token starting with a quote runs to the closing quote and loses
  // both, and without a closing quote it takes the rest of the code. HYPERLINK "a b" \l x gives
  // four tokens: HYPERLINK, a b, \l and x.
  std::vector<std::string> out;
  size_t i = 0;
  while (i < code.size()) {
    auto d = base::utf8::decode(code, i);
    if (base::is_unicode_space(d.code_point)) {
      i += d.length;
      continue;
    }
    if (code[i] == '"') {
      size_t end = code.find('"', i + 1);
      if (end == std::string_view::npos) {
        out.emplace_back(code.substr(i + 1));
        break;
      }
      out.emplace_back(code.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    size_t j = i;
    while (j < code.size()) {
      auto e = base::utf8::decode(code, j);
      if (base::is_unicode_space(e.code_point)) break;
      j += e.length;
    }
    out.emplace_back(code.substr(i, j - i));
    i = j;
  }
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// An address with a bookmark becomes address#bookmark. A bookmark alone must be known to
// read_bookmarks and turns into # plus its id; if it is not, the text stays without a link.
std::optional<std::string> hyperlink_target(const Reader& r, std::string_view code) {
  auto tokens = field_tokens(code);
  if (tokens.empty() || !ascii_iequal(tokens[0], "HYPERLINK")) return std::nullopt;
  std::optional<std::string> url, bookmark;
  for (size_t i = 1; i < tokens.size(); ++i) {
    const std::string& t = tokens[i];
    if (t == "\\l") {
      if (i + 1 < tokens.size()) bookmark = tokens[++i];
      continue;
    }
    // These switches take an argument, which is skipped with them; otherwise a tooltip or frame
    // name could be taken for the address.
    if (t == "\\o" || t == "\\t") {
      ++i;
      continue;
    }
    if (!t.empty() && t[0] == '\\') continue;
    if (!url) url = t;
  }
  if (url && !url->empty() && bookmark && !bookmark->empty()) return fmt::format("{}#{}", *url, *bookmark);
  if (url && !url->empty()) return *url;
  if (bookmark) {
    auto it = r.bookmark_anchors.find(*bookmark);
    if (it != r.bookmark_anchors.end()) return "#" + it->second;
    if (debug_enabled())
      std::fputs(fmt::format("doc: HYPERLINK \\l names no bookmark {}\n", *bookmark).c_str(), stderr);
  }
  return std::nullopt;
}

// ----- Characters

std::optional<int> symbol_table_of(const Reader& r, std::optional<uint16_t> font) {
  if (!font || *font >= r.fonts.size()) return std::nullopt;
  return symbol_font_table(r.fonts[*font]);
}

char32_t map_symbol(const Reader& r, char32_t c, const CharProps& p) {
  // For a symbol character the text holds only "(" as a placeholder, and the real font and code
  // are in the properties.
  if (c == 0x28 && p.symbol) {
    auto [f, s] = *p.symbol;
    if (auto t = symbol_table_of(r, f)) {
      // Symbol codes may be stored shifted up by 0xF000. 0xF0B7 is looked up as 0xB7.
      char32_t code = s >= 0xF020 && s <= 0xF0FF ? s - 0xF000 : s;
      if (code >= 0x20 && code <= 0xFF)
        if (auto m = symbol_font_char(*t, code); m && *m != 0) return *m;
    }
    // Without a table entry the code itself is used as the character, unless it is a surrogate or
    // a control code. In that case the placeholder stays.
    if ((s >= 0xD800 && s <= 0xDFFF) || s < 0x20 || (s >= 0x7F && s <= 0x9F)) return c;
    return s;
  }
  if ((c >= 0x20 && c <= 0xFF) || (c >= 0xF020 && c <= 0xF0FF)) {
    char32_t code = c >= 0xF020 ? c - 0xF000 : c;
    // Codes above 0x7F prefer the other font and the rest the ASCII font, each falling back to the
    // one that is set. Unless that font has a symbol table, the character passes unchanged.
    std::optional<uint16_t> font =
        code > 0x7F ? (p.other_font ? p.other_font : p.ascii_font) : (p.ascii_font ? p.ascii_font : p.other_font);
    if (auto t = symbol_table_of(r, font))
      if (auto m = symbol_font_char(*t, code); m && *m != 0) return *m;
  }
  return c;
}

// Applies the field marks 0x13 (begin), 0x14 (separator) and 0x15 (end) to the field stack, and
// adds other characters to a field code or to the runs. Stray separators and ends with no open
// field are ignored.
void push_char(const Reader& r, Paragraph& para, char32_t c, const CharProps& p) {
  switch (c) {
    // These codes stand for objects and marks, not text. walk_text takes pictures (0x01) and drawn
    // objects (0x08) out before this point, while in other stories they are simply dropped here.
    case 0x01:
    case 0x02:
    case 0x05:
    case 0x08:
    case 0x1F: return;
    case 0x0B: c = U'\n'; break;
    case 0x1E: c = U'-'; break;
    case 0x13: para.fields.push_back(Frame{}); return;
    case 0x14:
      if (!para.fields.empty()) {
        Frame& f = para.fields.back();
        // The target is worked out once, at the first separator, when the code is complete. A
        // further separator in the same field does not change it.
        if (!f.after_separator) f.link = hyperlink_target(r, f.code);
        f.after_separator = true;
      }
      return;
    case 0x15:
      if (!para.fields.empty()) para.fields.pop_back();
      return;
    default: break;
  }
  if (!para.fields.empty()) {
    if (!para.fields.back().after_separator) {
      base::utf8::append(para.fields.back().code, c);
      return;
    }
    // The result of a nested field is visible only if every field around it is past its separator
    // too.
    for (const auto& f : para.fields)
      if (!f.after_separator) return;  // inside the code of an outer field
  }
  Run run;
  // Searching from the innermost field outwards gives nested links to the nearest one. Equal
  // targets share one entry in links, so runs of the same link compare equal and can merge.
  for (auto it = para.fields.rbegin(); it != para.fields.rend(); ++it)
    if (it->link) {
      auto found = std::find(para.links.begin(), para.links.end(), *it->link);
      if (found == para.links.end()) {
        para.links.push_back(*it->link);
        found = para.links.end() - 1;
      }
      run.link = static_cast<uint16_t>(found - para.links.begin());
      break;
    }
  run.picture = p.picture_location;
  run.ascii_font = p.ascii_font;
  run.other_font = p.other_font;
  run.symbol = p.symbol;
  run.bold = p.bold;
  run.italic = p.italic;
  run.inserted = p.inserted;
  run.deleted = p.deleted;
  run.bold_toggle = p.bold_toggle;
  run.italic_toggle = p.italic_toggle;
  if (!para.runs.empty() && para.runs.back().same_props(run)) {
    base::utf8::append(para.runs.back().text, c);
    return;
  }
  base::utf8::append(run.text, c);
  para.runs.push_back(std::move(run));
}

void handle_char(const Reader& r, Paragraph& para, char32_t c, const CharProps& p) {
  // Field marks pass even when tracked as inserted or deleted. If an end mark were dropped, its
  // field would stay open and could swallow the rest of the paragraph.
  bool field_char = c == 0x13 || c == 0x14 || c == 0x15;
  if (!field_char) {
    // With track_changes 0 deleted text is left out, with 1 inserted text is left out, and with
    // other values both stay.
    if (r.track_changes == 0 && p.deleted) return;
    if (r.track_changes == 1 && p.inserted) return;
  }
  push_char(r, para, map_symbol(r, c, p), p);
}

// ----- Pictures

bool is_metafile(std::string_view d) {
  // Accepts three headers: a WMF with the placeable key in front, a bare WMF recognised by type,
  // header size and version, and an EMF with its signature at byte 40.
  if (d.size() >= 4 && u32_at(d, 0) == 0x9AC6CDD7u) return true;
  if (d.size() >= 6) {
    uint16_t type = u16_at(d, 0), header = u16_at(d, 2), version = u16_at(d, 4);
    if ((type == 1 || type == 2) && header == 9 && (version == 0x0100 || version == 0x0300)) return true;
  }
  return d.size() >= 44 && u32_at(d, 0) == 1 && u32_at(d, 40) == 0x464D4520u;
}

// Returns a picture without an image whenever the data is out of range or in no known format, so
// the caller still has something to put in its place.
node::Picture inline_picture(const Reader& r, int32_t location) {
  node::Picture pic;
  std::string_view d = r.data;
  if (location < 0) return pic;
  uint64_t l = static_cast<uint32_t>(location);
  if (l + 8 > d.size()) return pic;
  // The record at l opens with its full length, its header length and a type. Both lengths count
  // from l, so with l = 100, a length of 500 and a header of 68 the picture data is bytes 168 to
  // 600.
  uint64_t lcb = u32_at(d, l), cb_header = u16_at(d, l + 4);
  int16_t mm = static_cast<int16_t>(u16_at(d, l + 6));
  uint64_t start = l + cb_header;
  // Type 102 puts a string between header and data, with its length in the first byte; both are
  // stepped over.
  if (mm == 102) {
    if (start >= d.size()) return pic;
    start += 1 + uint64_t{u8_at(d, start)};
  }
  // Taking the larger length keeps the whole header inside the record when the stored total is too
  // small. The size fields read further down rely on that.
  uint64_t end = l + std::max(lcb, cb_header);
  if (start >= d.size() || end > d.size() || end < start) return pic;
  std::string_view bytes = d.substr(start, end - start);
  if (auto found = find_office_art_picture(bytes)) {
    pic.image = std::move(*found);
    return pic;
  }
  if (is_metafile(bytes)) {
    std::optional<std::pair<double, double>> size;
    if (cb_header >= 32) {
      // The size is in twips, 1440 to the inch, and is converted to pixels at 96 to the inch: 2880
      // becomes 192. A size that is not positive is left for the converter to find.
      int16_t gx = static_cast<int16_t>(u16_at(d, l + 28)), gy = static_cast<int16_t>(u16_at(d, l + 30));
      if (gx > 0 && gy > 0) size = std::pair<double, double>{gx * 96.0 / 1440.0, gy * 96.0 / 1440.0};
    }
    pic.image = metafile_to_svg_picture(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), size);
  }
  return pic;
}

bool runs_blank(const Paragraph& p) {
  for (const auto& run : p.runs)
    if (!blank(run.text)) return false;
  return true;
}

// ----- Drawn objects

// A group that names itself or its own groups among its members would multiply pictures at
// every level; one drawn object shows at most this many.
constexpr size_t kMaxShapePictures = 1024;

// The pictures a shape shows: its store entry, or the pictures of a group's members in order.
// Each image is copied into the document, so the copies draw on the reader's picture budget;
// past it the pictures stay in place without their image.
void shape_pictures(Reader& r, uint32_t shape, uint64_t depth, std::vector<node::Picture>& out) {
  // The depth limit ends groups that contain themselves. Because the count is tested before each
  // shape adds its single picture, the list cannot grow past the limit.
  if (depth >= 9 || out.size() >= kMaxShapePictures) return;
  if (auto b = r.art.shape_blips.find(shape); b != r.art.shape_blips.end()) {
    node::Picture pic;
    // Store entries are numbered from 1, and 0 means no picture. An entry that cannot be used
    // still adds a picture without an image.
    if (b->second != 0 && b->second <= r.art.pictures.size()) {
      const auto& stored = r.art.pictures[b->second - 1];
      if (stored && stored->data.size() <= r.picture_bytes_left) {
        r.picture_bytes_left -= stored->data.size();
        pic.image = stored;
      }
    }
    out.push_back(std::move(pic));
    return;
  }
  if (auto g = r.art.groups.find(shape); g != r.art.groups.end())
    for (uint32_t member : g->second) shape_pictures(r, member, depth + 1, out);
}

// A drawn object at cp: the pictures of its shape, then (in the main text only) its text box,
// walked as a story of its own. Text boxes met inside a text box are not walked, and a text box
// whose shape is anchored more than once is walked the first time only.
void drawn_object(Reader& r, Paragraph& para, uint64_t cp, bool top_level) {
  auto anchor = r.shape_at.find(cp);
  if (anchor == r.shape_at.end()) return;
  uint32_t shape = anchor->second;
  std::vector<node::Picture> pictures;
  shape_pictures(r, shape, 0, pictures);
  bool leading = runs_blank(para);
  for (auto& p : pictures) para.pictures.push_back(PictureEntry{leading, std::move(p)});
  // Inside a text box only the pictures are taken. The walk below passes false here, so text boxes
  // nest one level deep at most.
  if (!top_level) return;
  auto box = r.text_boxes.find(shape);
  // The shape is marked as placed before its text is walked, so a second anchor finds it taken.
  if (box == r.text_boxes.end() || !r.placed_boxes.insert(shape).second) return;
  VellithDocument inner;
  walk_text(r, box->second.first, box->second.second, false, inner);
  if (!inner.nodes.empty()) para.text_boxes.push_back(std::move(inner.nodes));
}

// ----- Paragraph text

struct ParagraphText {
  std::string plain, markdown;
};

ParagraphText paragraph_text(const Reader& r, Paragraph& para, const ParaProps& props) {
  if (r.word6) {
    for (auto& run : para.runs) {
      // In Word 6 a run's toggle is relative to the style: 1 on a bold style turns bold off, 0
      // leaves the style's value. Setting the toggles to 2 afterwards stops them from keeping
      // otherwise equal runs apart.
      if (run.bold_toggle <= 1) run.bold = (run.bold_toggle == 1) != style_toggle(r.styles, props.istd, true);
      if (run.italic_toggle <= 1) run.italic = (run.italic_toggle == 1) != style_toggle(r.styles, props.istd, false);
      run.bold_toggle = run.italic_toggle = 2;
    }
  }
  // Outside tables, a paragraph style that resolves to bold makes every run bold, including runs
  // that are not bold themselves.
  if (!props.in_table && props.istd < r.styles.size()) {
    bool style_bold = false;
    for (const Style* s : style_chain(r.styles, props.istd))
      if (s->bold) {
        style_bold = style_toggle(r.styles, props.istd, true);
        break;
      }
    if (style_bold) {
      std::vector<Run> merged;
      for (auto& run : para.runs) {
        run.bold = true;
        // Runs that differed only in bold are now equal and are joined. Left apart, they would
        // give markers back to back, as in **a****b**.
        if (!merged.empty() && merged.back().same_props(run))
          merged.back().text += run.text;
        else
          merged.push_back(std::move(run));
      }
      para.runs = std::move(merged);
    }
  }
  ParagraphText t;
  for (const auto& run : para.runs) {
    t.plain += run.text;
    // Plain and blank runs are copied as they are, since emphasis markers or a link around nothing
    // but spaces would not render.
    if ((!run.link && !run.bold && !run.italic) || blank(run.text)) {
      t.markdown += run.text;
      continue;
    }
    std::string_view text = run.text;
    std::string_view core = base::trim_unicode_space(text);
    // Emphasis markers have to touch the text, so outer spaces are moved outside them: " bold "
    // becomes " **bold** ". The offset works because the trimmed view points into the same text.
    size_t lead = static_cast<size_t>(core.data() - text.data());
    std::string_view leading = text.substr(0, lead), trailing = text.substr(lead + core.size());
    const char* marker = run.bold && run.italic ? "***" : run.bold ? "**" : run.italic ? "*" : "";
    std::string emphasised = fmt::format("{}{}{}", marker, core, marker);
    // The markers go inside the link label, so a bold link becomes a link whose label is bold.
    if (run.link) emphasised = markdown_link(emphasised, para.links[*run.link]);
    t.markdown += leading;
    t.markdown += emphasised;
    t.markdown += trailing;
  }
  return t;
}

// ----- Lists

const Level* level_format(const ListTables& t, int16_t ilfo, uint8_t ilvl) {
  // ilfo counts from 1 into the overrides, which name the list. An unknown list gives null, and a
  // level the list does not define falls back to its first level.
  if (ilfo <= 0 || static_cast<size_t>(ilfo - 1) >= t.overrides.size()) return nullptr;
  auto it = t.lists.find(t.overrides[static_cast<size_t>(ilfo - 1)]);
  if (it == t.lists.end()) return nullptr;
  if (ilvl < it->second.size()) return &it->second[ilvl];
  return it->second.empty() ? nullptr : &it->second[0];
}

int32_t level_start(const ListTables& t, int16_t ilfo, uint8_t ilvl) {
  const Level* l = level_format(t, ilfo, ilvl);
  return l ? l->start : 1;
}

// A level that has not been counted yet shows its start value, so an item at a deep level can be
// numbered before any item above it. A negative start shows as 0.
uint64_t level_value(const Reader& r, const Body& b, int16_t ilfo, uint8_t k) {
  auto it = b.list_counters.find({ilfo, k});
  if (it != b.list_counters.end()) return it->second;
  int32_t s = level_start(r.lists, ilfo, k);
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

// Builds the visible marker from counters the caller has already advanced. The level's own pattern
// is used only when it has a placeholder and wording beyond punctuation, such as "Section 4".
// Otherwise all levels down to this one are joined with dots, so counts of 2 and 3 give "2.3.".
std::string list_marker(const Reader& r, const Body& b, int16_t ilfo, uint8_t ilvl, const Level* lvl) {
  if (lvl) {
    bool placeholder = false;
    std::string literal;
    for (const auto& p : lvl->pieces) {
      if (std::holds_alternative<uint8_t>(p))
        placeholder = true;
      else
        literal += std::get<std::string>(p);
    }
    if (placeholder && !trim_marker_punctuation(literal).empty()) {
      std::string out;
      for (const auto& p : lvl->pieces) {
        if (const auto* k = std::get_if<uint8_t>(&p))
          out += std::to_string(level_value(r, b, ilfo, *k));
        else
          out += std::get<std::string>(p);
      }
      return out;
    }
  }
  std::string out;
  for (uint8_t k = 0; k <= ilvl && k < 9; ++k) out += std::to_string(level_value(r, b, ilfo, k)) + ".";
  return out;
}

// True for digits followed by one closing "." or ")", such as "3." or "12)". "2.3." fails because
// of its inner dot.
bool plain_number_marker(std::string_view m) {
  if (m.size() < 2 || (m.back() != '.' && m.back() != ')')) return false;
  for (size_t i = 0; i + 1 < m.size(); ++i)
    if (m[i] < '0' || m[i] > '9') return false;
  return true;
}

// Takes the last number in the marker: "2.3." gives 3. A last part that is not all digits, or is
// longer than 19 digits, gives 1; 19 digits still fit in 64 bits.
uint64_t marker_number(std::string_view m) {
  while (!m.empty() && (m.back() == '.' || m.back() == ')')) m.remove_suffix(1);
  size_t cut = m.find_last_of(".)");
  if (cut != std::string_view::npos) m = m.substr(cut + 1);
  if (m.empty() || m.size() > 19) return 1;
  uint64_t v = 0;
  for (char c : m) {
    if (c < '0' || c > '9') return 1;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

struct ListRef {
  int16_t ilfo = 0;
  uint8_t ilvl = 0;
};

// The paragraph's own list and level win, and each is filled separately from the first style in
// the chain that has it. An ilfo of 0 on the paragraph means no list, even if its style has one.
std::optional<ListRef> effective_list(const Reader& r, const ParaProps& p) {
  std::optional<int16_t> ilfo = p.ilfo;
  std::optional<uint8_t> ilvl = p.ilvl;
  for (const Style* s : style_chain(r.styles, p.istd)) {
    if (!ilfo && s->ilfo) ilfo = s->ilfo;
    if (!ilvl && s->ilvl) ilvl = s->ilvl;
  }
  if (!ilfo || *ilfo == 0) return std::nullopt;
  return ListRef{*ilfo, ilvl.value_or(0)};
}

// Levels are counted from the first item after the last reset. If that item is at level 2, then an
// item at 3 gives 1 and an item at 1 gives 0.
uint8_t relative_level(Body& b, uint8_t ilvl) {
  if (!b.base_level_set) {
    b.base_level_set = true;
    b.base_level = ilvl;
    return 0;
  }
  return ilvl < b.base_level ? 0 : static_cast<uint8_t>(ilvl - b.base_level);
}

struct Word6Marker {
  std::string marker;
  bool bullet = false;
  bool new_list = false;
  uint64_t number = 0;
  uint8_t level = 0;
};

// Word 6 autonumbering of one paragraph; runs for every paragraph but row ends.
std::optional<Word6Marker> word6_autonumber(const Reader& r, Body& b, const ParaProps& p) {
  // The paragraph's own numbering wins over the styles. A style supplies the level only along with
  // its numbering, and only if the paragraph names none.
  const Anld* anld = p.anld ? &*p.anld : nullptr;
  std::optional<uint8_t> nlvl = p.nlvl_anm;
  if (!anld)
    for (const Style* s : style_chain(r.styles, p.istd))
      if (s->anld) {
        anld = &*s->anld;
        if (!nlvl) nlvl = s->nlvl_anm;
        break;
      }
  // A paragraph without numbering ends the sequence, and the next numbered one clears the counters
  // and starts again.
  if (!anld) {
    b.w6_prev_kind = 2;
    b.w6_had_marker = false;
    return std::nullopt;
  }
  Word6Marker m;
  // Stored levels 1 to 9 become 0 to 8; any other value is treated as the top level.
  m.level = nlvl && *nlvl >= 1 && *nlvl - 1 < 9 ? static_cast<uint8_t>(*nlvl - 1) : 0;
  m.bullet = anld->nfc == 255 || anld->nfc == 23;
  if (b.w6_had_marker) {
    // A change between bullet and number, or of number format, starts a new list in the output,
    // but the counters carry on.
    m.new_list = b.w6_prev_kind == 2 || (m.bullet ? 1 : 0) != b.w6_prev_kind || anld->nfc != b.w6_prev_nfc;
  } else {
    b.w6_counters.clear();
    m.new_list = true;
  }
  if (m.bullet) {
    m.marker = "-";
  } else {
    // A new counter is set one below its start because it is raised right after: a start of 5 is
    // stored as 4 and shows 5. A start of 0 is kept at 0 so the subtraction cannot go negative.
    auto [it, fresh] = b.w6_counters.try_emplace(m.level, anld->start == 0 ? 0 : anld->start - 1);
    (void)fresh;
    m.number = ++it->second;
    // Deeper levels are forgotten, so they begin again at their start under the next item.
    b.w6_counters.erase(b.w6_counters.upper_bound(m.level), b.w6_counters.end());
    std::string number;
    switch (anld->nfc) {
      case 1: number = roman_numeral(m.number, true); break;
      case 2: number = roman_numeral(m.number, false); break;
      case 3: number = letters(m.number, true); break;
      case 4: number = letters(m.number, false); break;
      default: number = std::to_string(m.number);
    }
    // With no text on either side the number gets a dot. Otherwise the stored texts are used as
    // they are, for instance "(" and ")" giving "(1)".
    std::string after = anld->before.empty() && anld->after.empty() ? "." : anld->after;
    m.marker = anld->before + number + after;
  }
  b.w6_prev_kind = m.bullet ? 1 : 0;
  b.w6_prev_nfc = anld->nfc;
  b.w6_had_marker = true;
  return m;
}

// ----- Tables

std::optional<std::string> node_text(const DocNode& n) {
  // Flattens a node for use in a table cell's text: nonblank table cells and group members are
  // joined with single spaces. Nodes without text, such as pictures, and blank results give
  // nothing.
  std::optional<std::string> out;
  if (const auto* h = n.get<node::Heading>()) out = h->text;
  if (const auto* p = n.get<node::Paragraph>()) out = p->text;
  if (const auto* l = n.get<node::ListItem>()) out = l->text;
  if (const auto* t = n.get<node::Table>()) {
    std::string s;
    for (const auto& row : t->table.rows)
      for (const auto& c : row)
        if (!blank(c)) s += (s.empty() ? "" : " ") + c;
    out = s;
  }
  if (const auto* g = n.get<node::Group>()) {
    std::string s;
    for (const auto& c : g->children)
      if (auto t = node_text(c)) s += (s.empty() ? "" : " ") + *t;
    out = s;
  }
  if (out && blank(*out)) return std::nullopt;
  return out;
}

// Adds to row and rich_row together, so that both keep the same number of cells. The collected
// nodes are kept only if cell_rich was set, which cell_picture does; otherwise the cell has an
// empty list and only its text counts.
void end_cell(Body& b) {
  b.row.push_back(std::move(b.cell_text));
  b.cell_text.clear();
  if (b.cell_rich) {
    node::Group g;
    g.label = "unspecified";
    g.name = "rich_cell";
    g.children = std::move(b.cell_items);
    std::vector<DocNode> rich;
    rich.emplace_back(std::move(g));
    b.rich_row.push_back(std::move(rich));
  } else {
    b.rich_row.emplace_back();
  }
  b.cell_items.clear();
  b.cell_rich = false;
}

void cell_picture(Body& b, node::Picture pic) {
  if (!b.cell_text.empty()) b.cell_text += "\n\n";
  b.cell_text += "<!-- image -->";
  b.last_was_list_item = false;
  b.cell_items.emplace_back(std::move(pic));
  b.cell_rich = true;
}

void end_row(Body& b, const ParaProps& p) {
  // Text that no cell mark closed becomes the last cell of the row.
  if (!b.cell_text.empty()) end_cell(b);
  // A row without cells is dropped before anything is stored, so rows, rich_rows, bounds and
  // vmerges keep in step.
  if (b.row.empty()) return;
  b.rows.push_back(std::move(b.row));
  b.rich_rows.push_back(std::move(b.rich_row));
  b.bounds.push_back(p.cell_bounds);
  b.vmerges.push_back(p.cell_vmerge);
  b.row.clear();
  b.rich_row.clear();
}

void flush_table(const Reader& r, Body& b, VellithDocument& out) {
  // Closes what is still open when the table ends without a row-end paragraph. Such a row has no
  // cell boundaries, so the table cannot be aligned below.
  if (!b.cell_text.empty()) end_cell(b);
  if (!b.row.empty()) {
    b.rows.push_back(std::move(b.row));
    b.rich_rows.push_back(std::move(b.rich_row));
    b.row.clear();
    b.rich_row.clear();
  }
  if (b.rows.empty()) return;
  auto rows = std::move(b.rows);
  auto bounds = std::move(b.bounds);
  auto vmerges = std::move(b.vmerges);
  auto rich_rows = std::move(b.rich_rows);
  // The state is emptied before any work is done, so the early return for an oversized table also
  // leaves nothing behind for the next one.
  b.rows.clear();
  b.bounds.clear();
  b.vmerges.clear();
  b.rich_rows.clear();

  // Rows can be aligned only if each has one more boundary than it has cells, in strictly rising
  // order. If any row fails, cells are simply placed from the left and the widest row sets the
  // column count.
  bool aligned = bounds.size() == rows.size();
  std::vector<int16_t> grid;
  for (size_t i = 0; aligned && i < rows.size(); ++i) {
    const auto& bd = bounds[i];
    if (!bd || bd->size() != rows[i].size() + 1) {
      aligned = false;
      break;
    }
    for (size_t k = 0; k + 1 < bd->size(); ++k)
      if ((*bd)[k] >= (*bd)[k + 1]) aligned = false;
    grid.insert(grid.end(), bd->begin(), bd->end());
  }
  // The columns come from all boundaries of all rows together. Rows with edges 0, 100, 200 and 0,
  // 200 give a grid of two columns, and the only cell of the second row covers both.
  std::sort(grid.begin(), grid.end());
  grid.erase(std::unique(grid.begin(), grid.end()), grid.end());
  if (aligned && grid.size() < 2) aligned = false;
  uint64_t widest = 0;
  for (const auto& row : rows) widest = std::max<uint64_t>(widest, row.size());
  uint64_t columns = aligned ? grid.size() - 1 : widest;
  bool any_rich = false;
  for (const auto& rr : rich_rows)
    for (const auto& c : rr)
      if (!c.empty()) any_rich = true;
  if (r.budget) {
    // The size is charged before the grid is allocated, since a few wide rows can produce a large
    // grid. A refused table is left out and ends the list, as a table that is written does.
    if (auto ok = charge_table_cells(*r.budget, "doc table", rows.size(), columns); !ok) {
      std::fputs(fmt::format("vellith: {}; table skipped\n", limit_exceeded_text(ok.error())).c_str(), stderr);
      b.in_list = b.base_level_set = false;
      return;
    }
  }
  TableRecord t;
  t.rows.assign(rows.size(), std::vector<std::string>(columns));
  std::vector<std::vector<std::uint8_t>> left(rows.size(), std::vector<std::uint8_t>(columns, 0));
  std::vector<std::vector<std::vector<DocNode>>> rich;
  if (any_rich) rich.assign(rows.size(), std::vector<std::vector<DocNode>>(columns));
  bool merged = false, merged_up = false;
  std::vector<std::vector<std::uint8_t>> up;
  for (size_t i = 0; i < rows.size(); ++i) {
    for (size_t c = 0; c < rows[i].size(); ++c) {
      if (!aligned) {
        t.rows[i][c] = std::move(rows[i][c]);
        if (any_rich && c < rich_rows[i].size()) rich[i][c] = std::move(rich_rows[i][c]);
        continue;
      }
      const auto& bd = *bounds[i];
      // Each boundary is in the grid, so the search finds its exact place: the cell fills columns
      // g up to, but not including, l.
      uint64_t g = static_cast<uint64_t>(std::lower_bound(grid.begin(), grid.end(), bd[c]) - grid.begin());
      uint64_t l = static_cast<uint64_t>(std::lower_bound(grid.begin(), grid.end(), bd[c + 1]) - grid.begin());
      uint64_t stop = std::min<uint64_t>(l, grid.size() - 1);
      // A cell that continues a vertical merge shows the text of the cell above it, as the
      // Word reader gives a merged cell's text to every grid cell it covers.
      const bool continues = i > 0 && c < vmerges[i].size() && vmerges[i][c] == 2;
      if (continues && up.empty()) up.assign(rows.size(), std::vector<std::uint8_t>(columns, 0));
      for (uint64_t k = g; k < stop; ++k) {
        // The text is copied, not moved, because one cell may fill several columns. The row above
        // is already complete, so a longer vertical merge passes its text down row by row.
        t.rows[i][k] = continues ? t.rows[i - 1][k] : rows[i][c];
        if (continues) {
          up[i][k] = 1;
          merged_up = true;
        }
        if (k > g) {
          left[i][k] = 1;
          merged = true;
        }
      }
      // Rich content goes only into the first column a cell covers, while its text is repeated in
      // each.
      if (any_rich && g < columns && c < rich_rows[i].size()) rich[i][g] = std::move(rich_rows[i][c]);
    }
  }
  if (merged || merged_up) {
    SpanRecord spans;
    spans.continues_left = std::move(left);
    if (merged_up) spans.continues_up = std::move(up);
    t.spans = std::move(spans);
  }
  if (any_rich) t.rich_cells = std::move(rich);
  out.nodes.emplace_back(node::Table{std::move(t)});
  b.in_list = b.base_level_set = false;
}

// ----- Body assembly

void table_paragraph(const Reader& r, Body& b, Paragraph& para, const ParagraphText& text, uint8_t mark,
                     const std::optional<Word6Marker>& w6) {
  (void)r;
  // Keeps the order within the cell: leading pictures, text, text boxes, then the remaining
  // pictures.
  for (auto& e : para.pictures)
    if (e.leading) cell_picture(b, std::move(e.picture));
  std::string t = text.markdown;
  while (!t.empty() && t.back() == '\x07') t.pop_back();
  bool has_marker = w6.has_value();
  if (has_marker && !blank(t)) t = fmt::format("{} {}", w6->marker, t);
  // Consecutive list items in a cell are separated by one line break, other paragraphs by a blank
  // line.
  if (!b.cell_text.empty() && !blank(t)) b.cell_text += has_marker && b.last_was_list_item ? "\n" : "\n\n";
  if (!blank(t)) {
    b.last_was_list_item = has_marker;
    b.cell_items.emplace_back(node::Paragraph{escape_markdown_text(trimmed(t))});
  }
  b.cell_text += t;
  for (auto& box : para.text_boxes) {
    // The text is read from the box before its nodes are moved into the cell.
    for (const auto& n : box)
      if (auto s = node_text(n)) {
        if (!b.cell_text.empty()) b.cell_text += "\n\n";
        b.cell_text += *s;
      }
    for (auto& n : box) b.cell_items.push_back(std::move(n));
  }
  for (auto& e : para.pictures)
    if (!e.leading) cell_picture(b, std::move(e.picture));
  // Only a cell mark closes the cell. Other paragraph marks leave it open, and the next paragraph
  // is added to it.
  if (mark == 0x07) {
    end_cell(b);
    b.last_was_list_item = false;
  }
}

// Tells whether a heading's list level shows a number, so that build_body writes one. Formats
// outside this set, among them the bullet formats 23 and 255, leave the heading text alone.
bool numbered_heading_level(const Level* lvl) {
  if (!lvl) return false;
  uint8_t n = lvl->nfc;
  return n <= 4 || n == 10 || n == 11 || n == 14 || n == 18 || n == 22 || n == 30 || n == 37 || n == 38 || n == 39;
}

void build_body(const Reader& r, Body& b, Paragraph& para, const ParagraphText& text, uint8_t mark,
                const ParaProps& props, VellithDocument& out) {
  // Row ends are handled first, so they neither advance nor interrupt the Word 6 numbering. Table
  // paragraphs do take part in it, which is why the numbering runs before the table test.
  if (props.row_end) {
    end_row(b, props);
    return;
  }
  std::optional<Word6Marker> w6;
  if (r.word6) w6 = word6_autonumber(r, b, props);
  if (props.in_table) {
    table_paragraph(r, b, para, text, mark, w6);
    return;
  }
  // The first paragraph outside a table writes the table out, so the table stands before that
  // paragraph.
  flush_table(r, b, out);
  for (auto& box : para.text_boxes) {
    node::Group g;
    g.label = "section";
    g.name = "textbox";
    g.children = std::move(box);
    out.nodes.emplace_back(std::move(g));
    b.in_list = b.base_level_set = false;
  }
  for (auto& a : para.anchors) out.nodes.emplace_back(node::Anchor{std::move(a)});
  std::string plain = trimmed(text.plain);
  // A paragraph without text yields only its pictures. It returns before the list state is
  // touched, so an empty line does not split a list.
  if (plain.empty()) {
    for (auto& e : para.pictures) out.nodes.emplace_back(std::move(e.picture));
    return;
  }
  for (auto& e : para.pictures)
    if (e.leading) out.nodes.emplace_back(std::move(e.picture));

  // Taken after the leading pictures are written, so that the comment step below wraps the text
  // block and not a picture.
  size_t before = out.nodes.size();
  std::optional<ListRef> list = r.word6 ? std::nullopt : effective_list(r, props);
  std::optional<uint8_t> heading = style_heading_level(r.styles, props.istd);
  if (heading) {
    bool numbered = false;
    if (list) numbered = numbered_heading_level(level_format(r.lists, list->ilfo, list->ilvl));
    if (w6 && !w6->bullet) numbered = true;
    // Counting starts one heading level down, with levels 1 and 2 sharing the top counter. A
    // numbered level 2 heading gives "1 A", and a level 3 heading after it "1.1 B".
    std::string h = numbered ? numbering_level(b.heading_counters, std::max<uint8_t>(*heading - 1, 1), plain) : plain;
    out.nodes.emplace_back(node::Heading{escape_markdown_text(h), *heading});
    b.in_list = b.base_level_set = false;
  } else if (list) {
    const Level* lvl = level_format(r.lists, list->ilfo, list->ilvl);
    node::ListItem item;
    bool numbered = lvl && lvl->nfc != 255 && lvl->nfc != 23;
    item.starts_new_list = !b.in_list || list->ilfo != b.last_ilfo;
    item.level = relative_level(b, list->ilvl);
    std::string body = escape_markdown_text(trimmed(text.markdown));
    if (numbered) {
      int32_t start = level_start(r.lists, list->ilfo, list->ilvl);
      auto [it, fresh] =
          b.list_counters.try_emplace({list->ilfo, list->ilvl}, start <= 0 ? 0 : static_cast<uint64_t>(start) - 1);
      (void)fresh;
      ++it->second;
      // Deeper levels of the same list go back to 0, so the next item there shows 1. Other lists
      // keep their counts.
      for (auto& [key, count] : b.list_counters)
        if (key.first == list->ilfo && key.second > list->ilvl) count = 0;
      std::string marker = list_marker(r, b, list->ilfo, list->ilvl, lvl);
      item.number = marker_number(marker);
      // Only markers like "3." or "3)" become a real list marker. Others, such as "2.3.", are
      // written into the text so that they are not lost.
      if (plain_number_marker(marker)) {
        item.marker = marker;
        item.enumerated = true;
        item.text = std::move(body);
      } else {
        item.text = fmt::format("{} {}", marker, body);
      }
    } else {
      item.text = std::move(body);
    }
    out.nodes.emplace_back(std::move(item));
    b.in_list = true;
    b.last_ilfo = list->ilfo;
  } else if (w6) {
    node::ListItem item;
    std::string body = escape_markdown_text(trimmed(text.markdown));
    item.starts_new_list = w6->new_list;
    item.level = relative_level(b, w6->level);
    if (w6->bullet) {
      item.text = std::move(body);
    } else if (plain_number_marker(w6->marker)) {
      item.marker = w6->marker;
      item.enumerated = true;
      item.number = w6->number;
      item.text = std::move(body);
    } else {
      item.number = w6->number;
      item.text = fmt::format("{} {}", w6->marker, body);
    }
    out.nodes.emplace_back(std::move(item));
    // Word 6 items carry their own new_list flag and do not need in_list. The base level is kept,
    // so the next item is measured from the same first item.
    b.in_list = false;
  } else {
    out.nodes.emplace_back(node::Paragraph{escape_markdown_text(trimmed(text.markdown))});
    b.in_list = b.base_level_set = false;
  }
  if (!para.comments.empty() && out.nodes.size() > before) {
    // The block just written is taken out and put back inside a node that carries the comment
    // numbers. Trailing pictures are added afterwards and stay outside it.
    DocNode inner = std::move(out.nodes.back());
    out.nodes.pop_back();
    node::Commented c;
    c.comments = para.comments;
    c.inner = std::move(inner);
    out.nodes.emplace_back(std::move(c));
  }
  for (auto& e : para.pictures)
    if (!e.leading) out.nodes.emplace_back(std::move(e.picture));
}

}  // namespace

// ----- Shared numbering helpers

std::string roman_numeral(uint64_t n, bool upper) {
  // The values run from large to small and include the subtractive pairs, so taking the largest
  // that fits is enough: 1994 becomes MCMXCIV. Zero gives an empty string.
  static constexpr std::pair<uint64_t, const char*> kSteps[] = {
      {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
      {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};
  // A hostile start value must not make a marker of millions of letters.
  if (n > 99'999) return std::to_string(n);
  std::string out;
  for (auto [v, s] : kSteps)
    while (n >= v) {
      out += s;
      n -= v;
    }
  if (!upper)
    for (char& c : out) c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Counts A to Z and then AA, with no letter for zero, hence the n - 1 in both steps. For 27 the
// last letter is 26 % 26 = 0, an A, and 26 / 26 = 1 gives another A. Zero gives an empty string.
std::string letters(uint64_t n, bool upper) {
  std::string out;
  while (n > 0) {
    out.insert(out.begin(), static_cast<char>((upper ? 'A' : 'a') + (n - 1) % 26));
    n = (n - 1) / 26;
  }
  return out;
}

std::string numbering_level(std::map<uint8_t, uint64_t>& counters, uint8_t level, std::string_view text) {
  ++counters[level];
  // The loop variable is wider than the key, so it can pass 255 and end. Deeper counters are
  // removed up to the first gap, which makes the numbering below this level start again.
  for (uint16_t k = uint16_t{level} + 1; k <= 255; ++k) {
    auto it = counters.find(static_cast<uint8_t>(k));
    if (it == counters.end()) break;
    counters.erase(it);
  }
  std::string prefix;
  // Outer numbers are put in front until a level without a counter is met. With level 1 at 2, the
  // first level 2 heading gets "2.1".
  for (int k = level - 1; k >= 1; --k) {
    auto it = counters.find(static_cast<uint8_t>(k));
    if (it == counters.end()) break;
    if (it->second == 0) it->second = 1;
    prefix = std::to_string(it->second) + "." + prefix;
  }
  return fmt::format("{}{} {}", prefix, counters[level], text);
}

// list_marker uses this to see whether a pattern holds real wording. A pattern of only dots,
// brackets, colons and spaces comes back empty.
std::string trim_marker_punctuation(std::string_view text) {
  auto trim = [](char c) { return c == ' ' || c == '.' || c == ')' || c == '(' || c == ':' || c == '[' || c == ']'; };
  while (!text.empty() && trim(text.front())) text.remove_prefix(1);
  while (!text.empty() && trim(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// ----- Stories outside the body

std::vector<std::string> story_paragraphs(Reader& r, uint64_t first_cp, uint64_t end_cp) {
  // Returns the nonempty paragraphs as trimmed plain text, without emphasis or link addresses.
  // Tracked changes and symbol fonts are handled as in the body.
  std::vector<std::string> out;
  Paragraph para;
  auto end_paragraph = [&] {
    std::string text;
    for (const auto& run : para.runs) text += run.text;
    std::string t = trimmed(text);
    if (!t.empty()) out.push_back(std::move(t));
    // Starting afresh also drops open fields, so an unclosed field cannot hide the paragraphs
    // after it.
    para = Paragraph{};
  };
  for (uint64_t cp = first_cp; cp < end_cp; ++cp) {
    auto at = char_at(r.pieces, r.word, cp);
    if (!at) break;
    if (at->ch == 0x07 || at->ch == 0x0C || at->ch == 0x0D) {
      end_paragraph();
      continue;
    }
    CharProps p = chp_at(r.word, r.chpx_bte, at->fc, r.word6, r.chp_cache);
    handle_char(r, para, at->ch, p);
  }
  // Picks up text after the last mark, including what was read before an unreadable position
  // stopped the loop.
  end_paragraph();
  return out;
}

// Goes through push_char with default properties, so field codes are left out, but tracked
// deletions stay in and symbol fonts are not mapped. read_bookmarks builds heading ids from it.
std::string plain_text(const Reader& r, uint64_t first_cp, uint64_t end_cp) {
  Paragraph para;
  for (uint64_t cp = first_cp; cp < end_cp; ++cp) {
    auto at = char_at(r.pieces, r.word, cp);
    if (!at) break;
    push_char(r, para, at->ch, CharProps{});
  }
  std::string text;
  for (const auto& run : para.runs) text += run.text;
  return text;
}

// ----- A paragraph feed for readers that walk their own text

struct ParagraphFeed::State {
  // The body lasts for the whole feed, while para is replaced after each finished paragraph.
  Body body;
  Paragraph para;
};

ParagraphFeed::ParagraphFeed(const Reader& reader, VellithDocument& out)
    : reader_(reader), out_(out), state_(std::make_unique<State>()) {}
// Defined here because the owning pointer needs the full State type to destroy it.
ParagraphFeed::~ParagraphFeed() = default;

// Skips the tracked-change filter and the symbol mapping that walk_text applies through
// handle_char, so the caller has to do both where they matter.
void ParagraphFeed::push_char(char32_t c, const CharProps& props) { doc::push_char(reader_, state_->para, c, props); }

void ParagraphFeed::finish_paragraph(uint8_t mark, const ParaProps& props) {
  ParagraphText text = paragraph_text(reader_, state_->para, props);
  build_body(reader_, state_->body, state_->para, text, mark, props, out_);
  state_->para = Paragraph{};
}

// A table is written only when a paragraph outside it follows. A caller whose text may end in a
// table has to call this after the last paragraph.
void ParagraphFeed::flush_table() { doc::flush_table(reader_, state_->body, out_); }

// ----- The walk

namespace {

// The paragraph and page marks in [cp_start, cp_end), read straight from the pieces' bytes.
uint64_t count_paragraph_marks(const std::vector<Piece>& pieces, const CfbStreamView& word, uint64_t cp_start,
                               uint64_t cp_end) {
  // The result only sizes a reservation, so a wrong count would cost memory or copying, not
  // content.
  uint64_t marks = 0;
  for (const Piece& p : pieces) {
    uint64_t a = std::max(cp_start, p.cp_start), b = std::min(cp_end, p.cp_end);
    if (a >= b) continue;
    const uint64_t width = p.compressed ? 1 : 2;
    uint64_t from = p.fc + (a - p.cp_start) * width;
    if (from >= word.size()) continue;
    uint64_t to = std::min<uint64_t>(word.size(), from + (b - a) * width);
    // Each character is read in the run that holds its first byte.
    for (const auto& run : word.runs()) {
      const uint64_t run_end = run.at + run.bytes.size();
      if (run_end <= from || run.at >= to) continue;
      // Rounds up to the first character that starts inside this run. With two-byte characters
      // from 11 and a run starting at 14, it gives 11 + 4 = 15, since the character at 13 began in
      // the run before.
      uint64_t i = from >= run.at ? from : from + (run.at - from + width - 1) / width * width;
      for (; i < run_end && i + width <= to; i += width) {
        const auto lo = static_cast<unsigned char>(run.bytes[i - run.at]);
        if (lo != 0x0D && lo != 0x0C) continue;
        // A two-byte mark needs a zero high byte. If that byte falls in the next run, it is
        // fetched through the stream instead.
        if (width == 1 ||
            (i + 1 < run_end ? static_cast<unsigned char>(run.bytes[i + 1 - run.at]) : word.u8(i + 1)) == 0)
          ++marks;
      }
    }
  }
  return marks;
}

// At most this many body nodes are reserved ahead; a longer body grows past it as it is read.
constexpr uint64_t kReservedBodyNodes = 16384;

}  // namespace

void walk_text(Reader& r, uint64_t cp_start, uint64_t cp_end, bool top_level, VellithDocument& out) {
  // About one node per paragraph outside tables (a table's cells, ended by cell marks,
  // fold into one): reserved once rather than doubled into place, which left the body's largest
  // buffer up to half empty and copied every node on each step.
  if (top_level)
    out.nodes.reserve(out.nodes.size() +
                      std::min(kReservedBodyNodes, count_paragraph_marks(r.pieces, r.word, cp_start, cp_end)));
  Body body;
  Paragraph para;
  uint64_t para_start = cp_start;
  // Comment references and bookmark starts by CP, each list in its own order within one CP.
  std::vector<std::pair<uint64_t, size_t>> comments, anchors;
  for (size_t i = 0; i < r.annotation_cps.size(); ++i) comments.emplace_back(r.annotation_cps[i], i);
  for (size_t i = 0; i < r.bookmark_starts.size(); ++i) anchors.emplace_back(r.bookmark_starts[i].first, i);
  std::stable_sort(comments.begin(), comments.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::stable_sort(anchors.begin(), anchors.end(), [](auto& a, auto& b) { return a.first < b.first; });
  auto in_range = [](const std::vector<std::pair<uint64_t, size_t>>& v, uint64_t a, uint64_t b) {
    // The range includes both ends, so a comment or bookmark placed on the paragraph mark itself
    // belongs to the paragraph it ends.
    auto lo = std::lower_bound(v.begin(), v.end(), std::pair<uint64_t, size_t>{a, 0});
    std::vector<size_t> out;
    for (auto it = lo; it != v.end() && it->first <= b; ++it) out.push_back(it->second);
    // Back to index order, so comment numbers rise within a paragraph whatever their positions.
    std::sort(out.begin(), out.end());
    return out;
  };
  // References are attached before the block is built, because build_body writes the anchors and
  // wraps the block in its comments.
  auto finish = [&](uint8_t mark, const ParaProps& props, uint64_t cp) {
    for (size_t i : in_range(comments, para_start, cp)) para.comments.push_back(i);
    for (size_t i : in_range(anchors, para_start, cp)) para.anchors.push_back(r.bookmark_starts[i].second);
    ParagraphText text = paragraph_text(r, para, props);
    build_body(r, body, para, text, mark, props, out);
    para = Paragraph{};
  };
  uint64_t cp = cp_start;
  for (; cp < cp_end; ++cp) {
    auto at = char_at(r.pieces, r.word, cp);
    if (!at) break;
    char32_t c = at->ch;
    if (c == 0x01) {
      // A picture character inside a field code is part of the instruction and shows nothing.
      if (!para.fields.empty() && !para.fields.back().after_separator) continue;
      CharProps p = chp_at(r.word, r.chpx_bte, at->fc, r.word6, r.chp_cache);
      if (p.picture_location) {
        if (r.track_changes == 0 && p.deleted) continue;
        // Whether the picture leads is decided now, from the runs so far; text that arrives later
        // must not change it.
        para.pictures.push_back(PictureEntry{runs_blank(para), inline_picture(r, *p.picture_location)});
      }
      continue;
    }
    if (c == 0x07 || c == 0x0C || c == 0x0D) {
      // Paragraph properties are looked up at the mark that ends the paragraph, so they are known
      // only after its text has been collected.
      ParaProps props = pap_at(r.word, r.papx_bte, r.data, at->fc, r.word6);
      finish(static_cast<uint8_t>(c), props, cp);
      para_start = cp + 1;
      continue;
    }
    if (c == 0x08) {
      drawn_object(r, para, cp, top_level);
      continue;
    }
    CharProps p = chp_at(r.word, r.chpx_bte, at->fc, r.word6, r.chp_cache);
    handle_char(r, para, c, p);
  }
  // Text after the last mark, or before an unreadable position, still becomes a paragraph, with
  // default properties.
  finish(0x0D, ParaProps{}, cp);
  // Writes any table rows still held in the body, which would otherwise be lost with it.
  flush_table(r, body, out);
}

}  // namespace vellith::doc
