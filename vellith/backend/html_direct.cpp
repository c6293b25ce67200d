// Reads a page our writers produced into the HTML element tree directly. Their vocabulary is small
// and regular, and for well-nested input the HTML5 tree construction is plain: a start tag opens an
// element under the current one, an end tag closes the current one. The exceptions a writer (or an
// author's raw HTML carried in a page) can produce are recognised here and declined, so the parser
// still decides those pages:
// - a block start (p, div, lists, headings, pre, hr, figure, table...) while a paragraph is open
//   in button scope, which the parser closes;
// - a heading right inside a heading, and a list item or definition part whose item algorithm
//   would close an open item;
// - a line feed right after <pre>, which the parser drops;
// - an anchor inside an anchor, and a formatting element open three times (the parser's
//   adoption and "Noah's Ark" rules);
// - text other than whitespace, and any tag but the table's own parts, where a table, row group
//   or row is current (foster parenting), and table parts anywhere else (ignored by the parser);
// - an end tag that does not close the current element, or elements left open;
// - character references other than the writers' own, NUL, CR, invalid UTF-8, comments that end
//   at once or in "--!>", and any tag syntax besides `<name attr="value">` and what
//   `DirectSyntax` allows.
// The one implied element is a row group: <tr> right inside <table> gets the <tbody> the parser
// adds. The frame is read as the parser places it: whitespace before <head> is dropped, inside the
// head it is a text of the head, between </head> and <body> a text of the html element, and after
// </body> (before or after </html>) it joins the body's last text.
#include "vellith/backend/html_direct.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace vellith::html {

namespace {

enum class Kind : std::uint8_t {
  Phrase,      // inserted where it stands
  Formatting,  // also on the parser's list of formatting elements
  Anchor,
  Block,  // closes an open paragraph first
  Heading,
  Pre,
  ListItem,
  DefinitionPart,
  Void,       // no end tag, no paragraph check
  BlockVoid,  // hr
  Table,
  Caption,
  RowGroup,
  Row,
  Cell,
};

struct TagInfo {
  std::string_view name;
  Kind kind;
  bool special;  // the parser's "special" category, as its item algorithms test it
};

constexpr TagInfo kTags[] = {
    {"a", Kind::Anchor, false},
    {"abbr", Kind::Phrase, false},
    {"b", Kind::Formatting, false},
    {"big", Kind::Formatting, false},
    {"blockquote", Kind::Block, true},
    {"br", Kind::Void, true},
    {"caption", Kind::Caption, true},
    {"cite", Kind::Phrase, false},
    {"code", Kind::Formatting, false},
    {"dd", Kind::DefinitionPart, true},
    {"del", Kind::Phrase, false},
    {"details", Kind::Block, true},
    {"div", Kind::Block, true},
    {"dl", Kind::Block, true},
    {"dt", Kind::DefinitionPart, true},
    {"em", Kind::Formatting, false},
    {"figcaption", Kind::Block, true},
    {"figure", Kind::Block, true},
    {"h1", Kind::Heading, true},
    {"h2", Kind::Heading, true},
    {"h3", Kind::Heading, true},
    {"h4", Kind::Heading, true},
    {"h5", Kind::Heading, true},
    {"h6", Kind::Heading, true},
    {"hr", Kind::BlockVoid, true},
    {"i", Kind::Formatting, false},
    {"img", Kind::Void, true},
    {"ins", Kind::Phrase, false},
    {"kbd", Kind::Phrase, false},
    {"li", Kind::ListItem, true},
    {"mark", Kind::Phrase, false},
    {"ol", Kind::Block, true},
    {"p", Kind::Block, true},
    {"pre", Kind::Pre, true},
    {"q", Kind::Phrase, false},
    {"s", Kind::Formatting, false},
    {"samp", Kind::Phrase, false},
    {"small", Kind::Formatting, false},
    {"span", Kind::Phrase, false},
    {"strike", Kind::Formatting, false},
    {"strong", Kind::Formatting, false},
    {"sub", Kind::Phrase, false},
    {"summary", Kind::Block, true},
    {"sup", Kind::Phrase, false},
    {"table", Kind::Table, true},
    {"tbody", Kind::RowGroup, true},
    {"td", Kind::Cell, true},
    {"tfoot", Kind::RowGroup, true},
    {"th", Kind::Cell, true},
    {"thead", Kind::RowGroup, true},
    {"tr", Kind::Row, true},
    {"tt", Kind::Formatting, false},
    {"u", Kind::Formatting, false},
    {"ul", Kind::Block, true},
    {"var", Kind::Phrase, false},
    {"wbr", Kind::Void, true},
};

static_assert(std::ranges::is_sorted(kTags, {}, &TagInfo::name), "each letter's tags are found together");

// For each first letter, the first table entry past the entries that start with it (the table is
// sorted, so a letter's entries run from the previous letter's bound).
constexpr std::array<std::uint8_t, 27> kLetterEnds = [] {
  std::array<std::uint8_t, 27> ends{};
  std::size_t k = 0;
  for (std::size_t l = 0; l < 26; ++l) {
    while (k < std::size(kTags) && kTags[k].name[0] == static_cast<char>('a' + l)) ++k;
    ends[l + 1] = static_cast<std::uint8_t>(k);
  }
  return ends;
}();
static_assert(kLetterEnds[26] == std::size(kTags), "every tag name starts with a lower-case letter");

const TagInfo* find_tag(std::string_view name) {
  if (name.empty() || name[0] < 'a' || name[0] > 'z') return nullptr;
  const std::size_t l = static_cast<std::size_t>(name[0] - 'a');
  for (std::size_t k = kLetterEnds[l]; k < kLetterEnds[l + 1]; ++k)
    if (kTags[k].name == name) return &kTags[k];
  return nullptr;
}

// The references the writers use; any other is left to the parser.
bool read_reference(std::string_view s, std::size_t& i, std::string& out) {
  struct Ref {
    std::string_view text;
    char value;
  };
  static constexpr Ref kRefs[] = {{"&amp;", '&'},  {"&lt;", '<'},    {"&gt;", '>'},
                                  {"&quot;", '"'}, {"&#x27;", '\''}, {"&#39;", '\''}};
  std::string_view rest = s.substr(i);
  if (rest.size() < 4) return false;
  for (const Ref& r : kRefs)
    if (r.text[1] == rest[1] && rest.starts_with(r.text)) {
      out += r.value;
      i += r.text.size();
      return true;
    }
  return false;
}

// Characters the parser drops, rewrites or reports: NUL, CR and the other controls but tab, line
// feed and form feed.
constexpr bool control(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && c != '\t' && c != '\n' && c != '\f') || u == 0x7F;
}

// A character the parser replaces by U+FFFD: a C1 control or a noncharacter, whose encoding
// starts at `i`.
bool replaced_character(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const unsigned b0 = at(i);
  if (b0 == 0xC2) return at(i + 1) <= 0x9F;
  if (b0 == 0xEF)
    return (at(i + 1) == 0xB7 && at(i + 2) >= 0x90 && at(i + 2) <= 0xAF) || (at(i + 1) == 0xBF && at(i + 2) >= 0xBE);
  if (b0 >= 0xF0) return (at(i + 1) & 0x0F) == 0x0F && at(i + 2) == 0xBF && at(i + 3) >= 0xBE;
  return false;
}

// Where the plain text run stops: markup, and the bytes that may start a character the parser
// changes.
constexpr std::array<bool, 256> kStopBytes = [] {
  std::array<bool, 256> t{};
  for (unsigned u = 0; u < 256; ++u) {
    const char c = static_cast<char>(u);
    t[u] = c == '<' || c == '&' || control(c) || u == 0xC2 || u == 0xEF || u >= 0xF0;
  }
  return t;
}();

bool stop_byte(char c) { return kStopBytes[static_cast<unsigned char>(c)]; }

// Text the parser keeps byte for byte (in a comment, a style sheet, or text without references).
bool kept_as_is(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (control(s[i]) || replaced_character(s, i)) return false;
  return true;
}

// Tag names are read in either case, as the parser reads them; attribute names in lower case only.
bool name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool attr_name_char(char c) { return (c >= 'a' && c <= 'z') || c == '-'; }
// The parser's whitespace, CR left out (it is rewritten).
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f'; }

std::size_t space_run(std::string_view s, std::size_t i) {
  std::size_t e = i;
  while (e < s.size() && space(s[e])) ++e;
  return e - i;
}

// An attribute as read: the name lies in the page, the value has its references decoded.
struct PageAttr {
  std::string_view name;
  std::string value;
};

struct Open {
  std::uint32_t index;
  const TagInfo* tag;    // null for the frame's elements
  bool implied = false;  // the row group the parser adds for a bare row
};

class Builder {
 public:
  Builder(std::uint64_t depth_limit, std::size_t tags) : dom_(tags + 8), limit_(depth_limit) {
    open_.push_back({0, nullptr});
    push_element("html", {}, nullptr);
  }

  // The frame's own elements (html, head and what it holds, body), and texts in them.
  void open_frame(std::string_view name, std::span<const PageAttr> attrs = {}) { push_element(name, attrs, nullptr); }
  void close_frame() { close_current(); }
  void frame_text(std::string_view s) { check_depth(dom_.text(s)); }
  bool in_body() const { return open_.size() == 3; }
  // Whitespace after </body>, which the parser adds to the body's last text.
  void trailing_text(std::string_view s) { pending_.append(s); }
  // Text already checked and with its references decoded.
  void checked_text(std::string_view s) { pending_.append(s); }

  bool text(std::string_view s, std::size_t& i) {
    while (i < s.size()) {
      char c = s[i];
      if (c == '<') return true;
      if (c == '&') {
        if (!read_reference(s, i, pending_)) return false;
        continue;
      }
      if (control(c) || replaced_character(s, i)) return false;
      std::size_t e = i + 1;
      while (e < s.size() && !stop_byte(s[e])) ++e;
      pending_.append(s.substr(i, e - i));
      i = e;
    }
    return true;
  }

  bool comment(std::string_view data) {
    if (!flush_text()) return false;
    check_depth(dom_.comment(data));
    return depth_ok_;
  }

  bool start_tag(const TagInfo& tag, std::span<const PageAttr> attrs) {
    if (!flush_text()) return false;
    const TagInfo* cur = open_.back().tag;
    const Kind k = tag.kind;
    if (cur && (cur->kind == Kind::Table || cur->kind == Kind::RowGroup || cur->kind == Kind::Row)) {
      // Inside a table only its own parts, each right under its parent.
      bool fits = (cur->kind == Kind::Table && (k == Kind::Caption || k == Kind::RowGroup || k == Kind::Row)) ||
                  (cur->kind == Kind::RowGroup && k == Kind::Row) || (cur->kind == Kind::Row && k == Kind::Cell);
      if (!fits) return false;
      if (cur->kind == Kind::Table && k == Kind::Row) {
        static const TagInfo* tbody = find_tag("tbody");
        push_element("tbody", {}, tbody);
        open_.back().implied = true;
      }
      push_element(tag.name, attrs, &tag);
      return true;
    }
    switch (k) {
      case Kind::Caption:
      case Kind::RowGroup:
      case Kind::Row:
      case Kind::Cell: return false;
      case Kind::Anchor:
        for (const Open& o : open_)
          if (o.tag == &tag) return false;
        break;
      case Kind::Formatting: {
        int same = 0;
        for (const Open& o : open_) same += o.tag == &tag;
        if (same >= 3) return false;
        break;
      }
      case Kind::Heading:
        if (paragraph_in_button_scope() || (cur && cur->kind == Kind::Heading)) return false;
        break;
      case Kind::ListItem:
      case Kind::DefinitionPart:
        if (paragraph_in_button_scope() || item_would_close(k)) return false;
        break;
      case Kind::Block:
      case Kind::Pre:
      case Kind::BlockVoid:
      case Kind::Table:
        if (paragraph_in_button_scope()) return false;
        break;
      case Kind::Phrase:
      case Kind::Void: break;
    }
    push_element(tag.name, attrs, &tag);
    if (k == Kind::Void || k == Kind::BlockVoid) close_current();
    return depth_ok_;
  }

  bool end_tag(std::string_view name) {
    if (!flush_text()) return false;
    const TagInfo* cur = open_.back().tag;
    if (!cur) return false;
    if (cur->name == name) {
      close_current();
      return true;
    }
    // </table> also ends the row group the parser added for a bare row.
    if (name == "table" && open_.back().implied) {
      close_current();
      if (open_.back().tag && open_.back().tag->kind == Kind::Table) {
        close_current();
        return true;
      }
    }
    return false;
  }

  bool flush_text() {
    if (pending_.empty()) return true;
    // Where a table, row group or row is current, whitespace stays there; other text is moved
    // before the table.
    const TagInfo* cur = open_.back().tag;
    if (cur && (cur->kind == Kind::Table || cur->kind == Kind::RowGroup || cur->kind == Kind::Row) &&
        space_run(pending_, 0) != pending_.size())
      return false;
    check_depth(dom_.text(pending_));
    pending_.clear();
    return depth_ok_;
  }

  std::optional<Dom> finish() {
    if (!flush_text() || !in_body()) return std::nullopt;
    if (!depth_ok_) return std::nullopt;
    return dom_.finish();  // closes body and html
  }

 private:
  void push_element(std::string_view name, std::span<const PageAttr> attrs, const TagInfo* tag) {
    const std::uint32_t idx = dom_.open(name);
    for (const PageAttr& a : attrs) dom_.attr(a.name, a.value);
    check_depth(idx);
    open_.push_back({idx, tag});
  }

  // The reader's depth checks count from the body, which is at depth 2.
  void check_depth(std::uint32_t idx) {
    if (dom_[idx].depth - 1 > limit_) depth_ok_ = false;
  }

  void close_current() {
    dom_.close();
    open_.pop_back();
  }

  // A p element on the stack before any of the button scope's boundaries (html, table, cells,
  // caption among the names read here).
  bool paragraph_in_button_scope() const {
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      if (!it->tag) return false;
      if (it->tag->name == "p") return true;
      Kind k = it->tag->kind;
      if (k == Kind::Table || k == Kind::Cell || k == Kind::Caption) return false;
    }
    return false;
  }

  // The parser's list item walk: an item of the same family below the nearest special element
  // (other than div and p) would be closed.
  bool item_would_close(Kind k) const {
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      if (!it->tag) return false;
      if (it->tag->kind == k) return true;
      if (it->tag->special && it->tag->name != "div" && it->tag->name != "p") return false;
    }
    return false;
  }

  html::DomBuilder dom_;
  std::vector<Open> open_;
  std::string pending_;
  std::uint64_t limit_;
  bool depth_ok_ = true;
};

// Reads a tag's attributes from `j` (just past its name) through its closing '>': the first
// `count` entries of `attrs` hold them, their strings reused from tag to tag. Returns where the
// tag ends, or none when it is outside the syntax read here.
std::optional<std::size_t> read_attributes(std::string_view s, std::size_t j, bool void_element,
                                           const DirectSyntax& syntax, std::vector<PageAttr>& attrs,
                                           std::size_t& count) {
  count = 0;
  while (j < s.size() && s[j] == ' ') {
    ++j;
    if (syntax.self_closing_voids && void_element && j < s.size() && s[j] == '/') break;
    const std::size_t an = j;
    while (j < s.size() && attr_name_char(s[j])) ++j;
    if (j == an || j + 1 >= s.size() || s[j] != '=') return std::nullopt;
    const char quote = s[j + 1];
    if (quote != '"' && !(quote == '\'' && syntax.single_quotes)) return std::nullopt;
    const std::string_view attr_name = s.substr(an, j - an);
    for (std::size_t k = 0; k < count; ++k)
      if (attrs[k].name == attr_name) return std::nullopt;
    if (count == attrs.size()) attrs.emplace_back();
    PageAttr& a = attrs[count];
    a.name = attr_name;
    a.value.clear();
    j += 2;
    while (j < s.size() && s[j] != quote) {
      if (!stop_byte(s[j])) {
        // A run the parser keeps as it stands goes in at once.
        std::size_t e = j + 1;
        while (e < s.size() && s[e] != quote && !stop_byte(s[e])) ++e;
        a.value.append(s.substr(j, e - j));
        j = e;
      } else if (s[j] == '&') {
        if (!read_reference(s, j, a.value)) return std::nullopt;
      } else if (control(s[j]) || s[j] == '<' || replaced_character(s, j)) {
        return std::nullopt;
      } else {
        a.value += s[j++];
      }
    }
    if (j >= s.size()) return std::nullopt;
    ++j;  // the closing quote
    ++count;
  }
  if (syntax.self_closing_voids && void_element && j < s.size() && s[j] == '/') ++j;
  if (j >= s.size() || s[j] != '>') return std::nullopt;
  return j + 1;
}

bool take(std::string_view s, std::size_t& i, std::string_view what) {
  if (!s.substr(i).starts_with(what)) return false;
  i += what.size();
  return true;
}

// The head's content after <head>, through </head>: whitespace, meta, title and style.
bool read_head(std::string_view s, std::size_t& i, Builder& b, const DirectSyntax& syntax,
               std::vector<PageAttr>& attrs) {
  b.open_frame("head");
  while (true) {
    if (const std::size_t n = space_run(s, i)) {
      b.frame_text(s.substr(i, n));
      i += n;
    }
    if (take(s, i, "</head>")) break;
    if (take(s, i, "<meta")) {
      std::size_t count = 0;
      auto end = read_attributes(s, i, true, syntax, attrs, count);
      if (!end) return false;
      i = *end;
      b.open_frame("meta", std::span<const PageAttr>(attrs.data(), count));
      b.close_frame();
      continue;
    }
    // The title's text takes the references, the style sheet's is kept as written; neither may
    // hold a '<' but its end tag's.
    const bool title = take(s, i, "<title>");
    if (!title && !take(s, i, "<style>")) return false;
    const std::string_view end_tag = title ? "</title>" : "</style>";
    const std::size_t end = s.find('<', i);
    if (end == std::string_view::npos || !s.substr(end).starts_with(end_tag)) return false;
    std::string text;
    if (title) {
      std::size_t k = i;
      while (k < end) {
        if (s[k] == '&') {
          if (!read_reference(s, k, text)) return false;
        } else {
          text += s[k++];
        }
      }
    } else {
      text = s.substr(i, end - i);
    }
    if (!kept_as_is(text)) return false;
    b.open_frame(title ? "title" : "style");
    if (!text.empty()) b.frame_text(text);
    b.close_frame();
    i = end + end_tag.size();
  }
  b.close_frame();
  return true;
}

// What the body's reading keeps from one piece of markup to the next: the attributes' and the
// tag name's buffers, and whether the last piece ended right after a <pre> start tag.
struct BodyState {
  std::vector<PageAttr> attrs;
  std::string lower;  // the tag name being read, in lower case
  std::string spaces, ref;
  bool after_pre = false;
};

enum class BodyRead : std::uint8_t { more, body_end, declined };

// Reads body markup from `i` to the end of `s`, or (with `body_end_allowed`) through the </body>
// that ends the body: text, whole tags and comments, a tag never cut across two calls.
BodyRead read_body(std::string_view s, std::size_t& i, Builder& b, const DirectSyntax& syntax, BodyState& st,
                   bool body_end_allowed) {
  if (st.after_pre && i < s.size()) {
    // The parser drops a line feed right after <pre>.
    if (s[i] == '\n') return BodyRead::declined;
    st.after_pre = false;
  }
  while (true) {
    if (!b.text(s, i)) return BodyRead::declined;
    if (i >= s.size()) return body_end_allowed ? BodyRead::declined : BodyRead::more;
    // s[i] == '<'
    if (syntax.comments && s.substr(i).starts_with("<!--")) {
      const std::size_t from = i + 4, end = s.find("-->", from);
      if (end == std::string_view::npos) return BodyRead::declined;
      const std::string_view data = s.substr(from, end - from);
      // The text runs to the first "-->" (a '-' before it, or "--" and "<!--" inside, are kept as
      // written), unless "<!-->" or "<!--->" end it at once or "--!>" before.
      if (data.starts_with('>') || data.starts_with("->") || data.find("--!") != std::string_view::npos ||
          !kept_as_is(data))
        return BodyRead::declined;
      if (!b.comment(data)) return BodyRead::declined;
      i = end + 3;
      continue;
    }
    const bool closing = i + 1 < s.size() && s[i + 1] == '/';
    std::size_t j = i + (closing ? 2 : 1);
    const std::size_t name_from = j;
    while (j < s.size() && name_char(s[j])) ++j;
    st.lower.assign(s.substr(name_from, j - name_from));
    for (char& c : st.lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const std::string_view name = st.lower;
    if (closing && name == "body" && b.in_body()) {
      if (!body_end_allowed || j >= s.size() || s[j] != '>') return BodyRead::declined;
      i = j + 1;
      return BodyRead::body_end;
    }
    const TagInfo* tag = name.empty() ? nullptr : find_tag(name);
    if (!tag) return BodyRead::declined;
    if (closing) {
      if (j >= s.size() || s[j] != '>') return BodyRead::declined;
      if (!b.end_tag(name)) return BodyRead::declined;
      i = j + 1;
      continue;
    }
    std::size_t count = 0;
    auto end = read_attributes(s, j, tag->kind == Kind::Void || tag->kind == Kind::BlockVoid, syntax, st.attrs, count);
    if (!end) return BodyRead::declined;
    i = *end;
    if (!b.start_tag(*tag, std::span<const PageAttr>(st.attrs.data(), count))) return BodyRead::declined;
    if (tag->kind == Kind::Pre) {
      if (i < s.size() && s[i] == '\n') return BodyRead::declined;
      st.after_pre = i == s.size();
    }
  }
}

// The emphasis elements open at a point, outermost first: at most bold, then italic.
struct Marks {
  std::array<const TagInfo*, 2> tag{};
  std::uint8_t size = 0;
  bool operator==(const Marks& o) const {
    return size == o.size && (size < 1 || tag[0] == o.tag[0]) && (size < 2 || tag[1] == o.tag[1]);
  }
};

// Reads body markup whose <b> and <i> tags are counted instead of nested (see
// `DirectBody::read_balanced`). Tags are cut at their first '>', as the balancing cuts them;
// where the tag read here ends elsewhere, the page is declined.
bool read_balanced_body(std::string_view s, Builder& b, const DirectSyntax& syntax, BodyState& st,
                        const EmphasisBalance& balance) {
  static const TagInfo* const kBold = find_tag("b");
  static const TagInfo* const kItalic = find_tag("i");
  int count_b = 0, count_i = 0;
  Marks open;
  std::string& spaces = st.spaces;  // white space chunks not yet placed
  std::string& ref = st.ref;
  spaces.clear();
  bool after_pre = st.after_pre;
  auto emit_text = [&](std::string_view t) {
    if (t.empty()) return true;
    if (after_pre) {
      // The parser drops a line feed right after <pre>.
      if (t[0] == '\n') return false;
      after_pre = false;
    }
    b.checked_text(t);
    return true;
  };
  auto wanted = [&] {
    Marks w;
    if (count_b > 0 && balance.keep_bold) w.tag[w.size++] = kBold;
    if (count_i > 0 && balance.keep_italic) w.tag[w.size++] = kItalic;
    return w;
  };
  auto change_to = [&](const Marks& target) {
    std::uint8_t common = 0;
    while (common < open.size && common < target.size && open.tag[common] == target.tag[common]) ++common;
    while (open.size > common) {
      if (!b.end_tag(open.tag[open.size - 1]->name)) return false;
      --open.size;
      after_pre = false;
    }
    for (std::uint8_t k = common; k < target.size; ++k) {
      if (!b.start_tag(*target.tag[k], {})) return false;
      open.tag[open.size++] = target.tag[k];
      after_pre = false;
    }
    return true;
  };
  auto place_spaces = [&] {
    const bool ok = emit_text(spaces);
    spaces.clear();
    return ok;
  };
  // Most chunks begin with a visible ASCII character and so are not all white space.
  auto all_space = [](std::string_view c) {
    const auto first = static_cast<unsigned char>(c[0]);
    if (first < 0x80 && first != ' ' && (first < 0x09 || first > 0x0D)) return false;
    return !base::has_non_space(c);
  };
  // A chunk of text, or one reference (`may_be_space` false) read as `text`.
  auto chunk = [&](std::string_view raw, std::string_view text, bool may_be_space) {
    if (raw.empty()) return true;
    if (may_be_space && all_space(raw)) {
      spaces.append(raw);
      return true;
    }
    const Marks w = wanted();
    if (!spaces.empty() && !(w == open) && !change_to({})) return false;
    return place_spaces() && change_to(w) && emit_text(text);
  };
  std::size_t i = 0;
  while (true) {
    std::size_t k = i;
    for (; k < s.size(); ++k) {
      const char c = s[k];
      if (!stop_byte(c)) continue;
      if (c == '<' || c == '&') break;
      if (control(c) || replaced_character(s, k)) return false;
    }
    const std::string_view run = s.substr(i, k - i);
    if (!chunk(run, run, true)) return false;
    if (k == s.size()) break;
    if (s[k] == '&') {
      ref.clear();
      i = k;
      if (!read_reference(s, i, ref)) return false;
      if (!chunk(s.substr(k, i - k), ref, false)) return false;
      continue;
    }
    // s[k] == '<'
    const std::size_t gt = s.find('>', k + 1);
    if (gt == std::string_view::npos) return false;
    const bool closing = s[k + 1] == '/';
    std::size_t j = k + (closing ? 2 : 1);
    const std::size_t name_from = j;
    while (j < s.size() && name_char(s[j])) ++j;
    if (j == name_from + 1) {
      const char one = static_cast<char>(s[name_from] | 0x20);
      if (one == 'b' || one == 'i') {
        (one == 'b' ? count_b : count_i) += closing ? -1 : 1;
        i = gt + 1;
        continue;
      }
    }
    if (!change_to({}) || !place_spaces()) return false;
    st.lower.assign(s.substr(name_from, j - name_from));
    for (char& c : st.lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const TagInfo* tag = st.lower.empty() ? nullptr : find_tag(st.lower);
    if (!tag) return false;
    after_pre = false;
    if (closing) {
      if (j != gt || !b.end_tag(st.lower)) return false;
      i = gt + 1;
      continue;
    }
    std::size_t count = 0;
    auto end = read_attributes(s, j, tag->kind == Kind::Void || tag->kind == Kind::BlockVoid, syntax, st.attrs, count);
    if (!end || *end != gt + 1) return false;
    i = gt + 1;
    if (!b.start_tag(*tag, std::span<const PageAttr>(st.attrs.data(), count))) return false;
    after_pre = tag->kind == Kind::Pre;
  }
  if (!change_to({}) || !place_spaces()) return false;
  st.after_pre = after_pre;
  return true;
}

}  // namespace

std::optional<Dom> read_direct_dom(std::string_view html, std::uint64_t depth_limit, const DirectSyntax& syntax) {
  if (depth_limit < 1 || (!syntax.known_valid_utf8 && base::utf8::valid_prefix(html) != html.size()))
    return std::nullopt;
  std::size_t tags = 0;
  for (const char *p = html.data(), *end = p + html.size();
       (p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)))) != nullptr; ++p)
    ++tags;
  Builder b(depth_limit, tags);  // an element takes two tags, a text at most one more node
  BodyState st;
  const std::string_view s = html;
  std::size_t i = 0;
  // Whitespace before the html element and before the head is dropped.
  if (take(s, i, "<!DOCTYPE html>")) i += space_run(s, i);
  if (!take(s, i, "<html>")) return std::nullopt;
  i += space_run(s, i);
  if (take(s, i, "<head>")) {
    if (!read_head(s, i, b, syntax, st.attrs)) return std::nullopt;
    if (const std::size_t n = space_run(s, i)) {
      b.frame_text(s.substr(i, n));
      i += n;
    }
  } else {
    b.open_frame("head");
    b.close_frame();
  }
  if (!take(s, i, "<body>")) return std::nullopt;
  b.open_frame("body");
  if (read_body(s, i, b, syntax, st, true) != BodyRead::body_end) return std::nullopt;
  std::size_t n = space_run(s, i);
  b.trailing_text(s.substr(i, n));
  i += n;
  if (!take(s, i, "</html>")) return std::nullopt;
  n = space_run(s, i);
  b.trailing_text(s.substr(i, n));
  i += n;
  if (i != s.size()) return std::nullopt;
  return b.finish();
}

struct DirectBody::State {
  State(std::uint64_t depth_limit, std::size_t tags, const DirectSyntax& s) : builder(depth_limit, tags), syntax(s) {}
  Builder builder;
  DirectSyntax syntax;
  BodyState body;
};

DirectBody::DirectBody(std::uint64_t depth_limit, std::size_t tag_hint, const DirectSyntax& syntax)
    : state_(std::make_unique<State>(depth_limit, tag_hint, syntax)), ok_(depth_limit >= 1) {
  state_->builder.open_frame("head");
  state_->builder.close_frame();
  state_->builder.open_frame("body");
}

DirectBody::~DirectBody() = default;

bool DirectBody::read(std::string_view markup) {
  if (!ok_) return false;
  if (!state_->syntax.known_valid_utf8 && base::utf8::valid_prefix(markup) != markup.size()) return ok_ = false;
  std::size_t i = 0;
  ok_ = read_body(markup, i, state_->builder, state_->syntax, state_->body, false) == BodyRead::more;
  return ok_;
}

bool DirectBody::read_balanced(std::string_view markup, const EmphasisBalance& balance) {
  if (!ok_) return false;
  if (!state_->syntax.known_valid_utf8 && base::utf8::valid_prefix(markup) != markup.size()) return ok_ = false;
  ok_ = read_balanced_body(markup, state_->builder, state_->syntax, state_->body, balance);
  return ok_;
}

std::optional<Dom> DirectBody::finish() {
  if (!ok_) return std::nullopt;
  ok_ = false;
  return state_->builder.finish();
}

}  // namespace vellith::html
