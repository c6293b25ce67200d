// What the DOCX reader learns before the body: styles, numbering, comments, the relationship
// maps of a part, and the small XML helpers every walker shares.
#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "vellith/backend/docx/model.h"
#include "vellith/backend/list_numbers.h"
#include "vellith/backend/ooxml/markup_compat.h"

namespace vellith::docx {

// ----- XML helpers

const detail::XmlAttrValue* attr_value(const XmlDocument& d, uint32_t node, std::string_view local) {
  // An index past the node list reads as a missing attribute. The pointer returned leads into the
  // document, so it must not be kept longer than the document.
  if (node >= d.nodes.size()) return nullptr;
  // Word writes its attributes with a prefix ("w:val"), other producers without: any namespace.
  for (const auto& a : d.nodes[node].attrs)
    if (a.local == local) return &a.value;
  return nullptr;
}

// The element itself is the switch, so a missing "val" means on. The match is exact: "0", "off"
// and "false" turn it off, and a spelling such as "False" still counts as on.
bool on_off_value(const XmlDocument& d, uint32_t node) {
  const detail::XmlAttrValue* v = attr_value(d, node, "val");
  if (!v) return true;
  return !(*v == "false" || *v == "off" || *v == "0");
}

namespace {
bool digits_only(std::string_view s) {
  // The empty string is refused here, which is what makes a lone "+" or "-" unreadable once its
  // sign has been cut off.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}
}  // namespace

std::optional<int64_t> parse_decimal(std::string_view text) {
  // Our own check first: from_chars would take hex digits after a base, and other readers
  // take "inf" and "nan"; a number here is a sign and ASCII digits.
  bool negative = false;
  // One sign at most is taken: "+7" reads as 7, while "+-7" leaves "-7", which fails the digit
  // test. Spaces are refused too, so callers that expect them trim first.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (!digits_only(text)) return std::nullopt;
  // The minus goes back on before the conversion. The lowest 64-bit value has a magnitude one
  // larger than the highest, so converting the digits first and negating after would refuse it.
  std::string s = negative ? "-" + std::string(text) : std::string(text);
  int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> parse_decimal_saturating(std::string_view text) {
  std::string_view t = text;
  bool negative = !t.empty() && t[0] == '-';
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  if (!digits_only(t)) return std::nullopt;
  // The text is known to be a sign and digits by now, so parse_decimal can fail only because the
  // number does not fit. That is why the next line may go straight to the limit on the side of the
  // sign: twenty nines give the maximum, the same with "-" the minimum.
  if (auto v = parse_decimal(text)) return v;
  return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

namespace {
// Unicode White_Space at the ends: ASCII spaces and controls, NBSP, the U+2000 block and friends.
size_t ws_len_front(std::string_view s) {
  static constexpr std::string_view kMulti[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\xA8",
                                                "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  if (s.empty()) return 0;
  unsigned char c = s[0];
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  for (auto m : kMulti)
    if (s.starts_with(m)) return m.size();
  // Eleven neighbouring characters that differ only in their last byte are tested as a range
  // instead of being listed above.
  if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80 &&
      static_cast<unsigned char>(s[2]) >= 0x80 && static_cast<unsigned char>(s[2]) <= 0x8A)
    return 3;
  return 0;
}
size_t ws_len_back(std::string_view s) {
  // Suffixes of one, two and three bytes are tried, and the match must fill the whole suffix, so
  // exactly one character is cut. The last byte of a longer character matches nothing alone, and
  // the loop goes on to the length that holds all of it.
  for (size_t n : {size_t{1}, size_t{2}, size_t{3}})
    if (s.size() >= n && ws_len_front(s.substr(s.size() - n)) == n) return n;
  return 0;
}
}  // namespace

std::string trim_ws(std::string_view s) {
  while (size_t n = ws_len_front(s)) s.remove_prefix(n);
  while (size_t n = ws_len_back(s)) s.remove_suffix(n);
  return std::string(s);
}

bool is_blank(std::string_view text) { return trim_ws(text).empty(); }

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r = 0;
  // Addition overflows only when both operands have the same sign, so the sign of b alone tells
  // which limit was passed.
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

// ----- Styles

namespace {

// Follows basedOn from a style with no indent of its own, ten styles at most; a numbering style
// on the way, or a style the part does not define, gives none.
std::optional<int64_t> resolve_style_indent(const std::unordered_map<std::string, std::optional<int64_t>>& raw,
                                            const std::unordered_set<std::string>& numbering_styles,
                                            const std::unordered_map<std::string, std::string>& parents,
                                            const std::string& id) {
  const std::string* cur = &id;
  // The count also ends a basedOn loop: two styles naming each other are looked at ten times in
  // all, then the answer is none.
  for (int looked = 1;; ++looked) {
    // This test comes before the indent is read, so a numbering style gives none even when it has
    // an indent of its own, and also when it is the style asked for.
    if (numbering_styles.count(*cur)) return std::nullopt;
    auto r = raw.find(*cur);
    if (r == raw.end()) return std::nullopt;
    // The nearest indent wins. If A has none and is based on B with 720, A gets 720 and B's own
    // parent is never looked at.
    if (r->second) return r->second;
    auto p = parents.find(*cur);
    if (p == parents.end() || looked >= 10) return std::nullopt;
    cur = &p->second;
  }
}

}  // namespace

DocxStyleTable parse_styles(std::string_view xml) {
  DocxStyleTable t;
  auto doc = detail::parse_xml_document(xml);
  // Text that does not parse gives a table with no entries at all, so style_defined then refuses
  // every id.
  if (!doc) return t;
  const XmlDocument& d = *doc;
  std::unordered_map<std::string, std::optional<int64_t>> raw_indents;
  std::unordered_set<std::string> numbering_styles;
  std::optional<std::string> default_paragraph;
  // A later style of the same id replaces what an earlier one said, map by map.
  auto put = [](auto& map, const std::string& id, auto value) { map.insert_or_assign(id, std::move(value)); };
  for (uint32_t i = 0; i < d.nodes.size(); ++i) {
    if (!is_element(d, i, "style")) continue;
    const detail::XmlAttrValue* id = attr_value(d, i, "styleId");
    if (!id) continue;
    const detail::XmlAttrValue* type = attr_value(d, i, "type");
    // A style without a type counts as a paragraph style here, whereas the default style further
    // down must say "paragraph" itself. The erase lets a later definition of the same id undo an
    // earlier one.
    if (type && *type != "paragraph")
      t.non_paragraph_styles.insert(*id);
    else
      t.non_paragraph_styles.erase(*id);
    if (auto n = first_child(d, i, "name"))
      if (const auto* v = attr_value(d, *n, "val")) put(t.style_names, *id, *v);
    // The search goes to any depth because "numPr" sits inside the style's "pPr", not directly
    // under the style.
    if (auto np = first_descendant(d, i, "numPr")) {
      // The number is parsed and printed again so that "03" and "+3" both become "3", the form
      // parse_numbering uses for its instance keys. Keeping the raw text would make such lookups
      // miss. An unreadable number leaves the field unset.
      StyleNumbering sn;
      if (auto n = first_child(d, *np, "numId"))
        if (const auto* v = attr_value(d, *n, "val"))
          if (auto x = parse_decimal(*v)) sn.num_id = std::to_string(*x);
      if (auto n = first_child(d, *np, "ilvl"))
        if (const auto* v = attr_value(d, *n, "val")) sn.ilvl = parse_decimal(*v);
      put(t.style_numbering, *id, std::move(sn));
    }
    if (auto b = first_child(d, i, "basedOn"))
      if (const auto* v = attr_value(d, *b, "val")) put(t.style_parents, *id, *v);
    if (auto f = first_descendant(d, i, "rFonts"))
      if (const auto* v = attr_value(d, *f, "ascii")) {
        std::string font = *v;
        // Only the letters A to Z are lowered. Other bytes, such as those of a UTF-8 font name,
        // pass through unchanged, and no locale is involved.
        std::transform(font.begin(), font.end(), font.begin(), [](unsigned char ch) {
          return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : static_cast<char>(ch);
        });
        put(t.style_fonts, *id, std::move(font));
      }
    // An outline level is an unsigned byte; a sign other than "+" gives none.
    if (auto o = first_descendant(d, i, "outlineLvl"))
      if (const auto* v = attr_value(d, *o, "val"); v && !v->starts_with("-"))
        if (auto x = parse_decimal(*v); x && *x >= 0 && *x <= 255)
          put(t.style_outline_levels, *id, static_cast<uint8_t>(std::min<int64_t>(*x + 1, 255)));
    if (auto rpr = first_child(d, i, "rPr"))
      if (auto b = first_child(d, *rpr, "b")) put(t.style_bold, *id, on_off_value(d, *b));
    std::optional<int64_t> indent;
    if (auto ppr = first_child(d, i, "pPr"))
      if (auto ind = first_child(d, *ppr, "ind")) {
        // "left" wins over "start" whenever it is present: an unreadable "left" gives no indent
        // and "start" is not tried in its place.
        const detail::XmlAttrValue* v = attr_value(d, *ind, "left");
        if (!v) v = attr_value(d, *ind, "start");
        if (v) indent = parse_decimal(trim_ws(*v));
      }
    // Stored even when there is no indent. The key is what marks the style as defined, for
    // resolve_style_indent here and for style_defined later. It also means a redefinition without
    // an indent clears the earlier one, while the maps filled under a condition keep their old
    // entry.
    put(raw_indents, *id, indent);
    // The default paragraph style: the last one the part names.
    if (type && *type == "paragraph")
      if (const auto* def = attr_value(d, i, "default"); def && *def != "false" && *def != "off" && *def != "0")
        default_paragraph = *id;
    if (type && (*type == "list" || *type == "numbering"))
      numbering_styles.insert(*id);
    else
      numbering_styles.erase(*id);
  }
  // Indents are resolved only after the whole part is read, since "basedOn" may name a style that
  // stands further down.
  for (const auto& [id, value] : raw_indents)
    t.style_indents.emplace(id, resolve_style_indent(raw_indents, numbering_styles, t.style_parents, id));
  t.style_indents.insert_or_assign(
      "", default_paragraph ? resolve_style_indent(raw_indents, numbering_styles, t.style_parents, *default_paragraph)
                            : std::nullopt);
  return t;
}

std::vector<std::string> style_chain(const DocxReadingContext& c, std::string_view id) {
  std::vector<std::string> out;
  std::string cur(id);
  // The chain runs from the style itself towards its ancestors and holds at most ten ids. It ends
  // before an undefined parent and before an id it already holds, so A based on B based on A gives
  // A, B.
  while (out.size() < 10 && !cur.empty() && style_defined(c, cur) &&
         std::find(out.begin(), out.end(), cur) == out.end()) {
    out.push_back(cur);
    auto p = c.style_parents->find(cur);
    if (p == c.style_parents->end()) break;
    cur = p->second;
  }
  return out;
}

bool style_chain_bold(const DocxReadingContext& c, std::string_view id) {
  for (const auto& s : style_chain(c, id))
    if (auto b = c.style_bold->find(s); b != c.style_bold->end() && b->second) return true;
  return false;
}

std::optional<int64_t> style_indent(const DocxReadingContext& c, std::string_view id) {
  // The stored value has already been followed through "basedOn", so callers need not walk the
  // chain. None stands both for an unknown style and for a known one without an indent.
  auto it = c.style_indents->find(std::string(id));
  return it == c.style_indents->end() ? std::nullopt : it->second;
}

bool style_defined(const DocxReadingContext& c, std::string_view id) {
  // style_indents doubles as the list of defined styles, because parse_styles enters each style
  // that has an id there, with or without an indent. The empty id is never a defined style.
  return !id.empty() && c.style_indents->count(std::string(id)) > 0;
}

DocxReadingContext DocxReadingContext::over(const DocxStyleTable& styles, const NumberingTable& numbering,
                                            const HiddenStyleTable& hidden, const PartMaps& part,
                                            const DrawingTheme& theme,
                                            const std::map<std::string, std::string>& bookmark_anchors,
                                            const DocxOptions& options, bool even_and_odd_headers) {
  // The context only borrows: it keeps pointers to the tables, the part maps, the theme and the
  // anchors, so these must outlive it and every copy made of it. Just the option values and the
  // header flag are copied.
  DocxReadingContext c;
  c.style_names = &styles.style_names;
  c.style_numbering = &styles.style_numbering;
  c.style_parents = &styles.style_parents;
  c.style_fonts = &styles.style_fonts;
  c.style_outline_levels = &styles.style_outline_levels;
  c.style_bold = &styles.style_bold;
  c.non_paragraph_styles = &styles.non_paragraph_styles;
  c.numbering = &numbering;
  c.style_indents = &styles.style_indents;
  c.hidden_styles = &hidden;
  c.relationship_targets = &part.targets;
  c.images = &part.images;
  c.charts = &part.charts;
  c.theme = &theme;
  c.bookmark_anchors = &bookmark_anchors;
  c.track_changes = options.track_changes;
  c.even_and_odd_headers = even_and_odd_headers;
  c.keep_connector_pictures = options.keep_connector_pictures;
  c.outline_level_headings = options.outline_level_headings;
  return c;
}

DocxReadingContext DocxReadingContext::for_part(const PartMaps& part) const {
  // Relationship ids are unique only within one part, so a header or a notes part needs its own
  // targets, images and charts; the same id may mean something else in the body. Styles, numbering
  // and options stay shared, and the table depth starts again at zero. The original context is
  // left as it was.
  DocxReadingContext c = *this;
  c.relationship_targets = &part.targets;
  c.images = &part.images;
  c.charts = &part.charts;
  c.table_depth = 0;
  return c;
}

// ----- Numbering

bool non_decimal_format(std::string_view f) {
  // Names match exactly, case included. The list decides more than its name says: a level with one
  // of these formats counts as supported, and both marker builders below then write its text out
  // even if only punctuation surrounds the number.
  static constexpr std::string_view kNames[] = {"upperRoman",
                                                "lowerRoman",
                                                "upperLetter",
                                                "lowerLetter",
                                                "decimalZero",
                                                "decimalFullWidth",
                                                "decimalEnclosedCircle",
                                                "ideographTraditional",
                                                "ideographZodiac",
                                                "ideographDigital",
                                                "chineseCounting",
                                                "chineseCountingThousand",
                                                "chineseLegalSimplified",
                                                "japaneseCounting"};
  return std::find(std::begin(kNames), std::end(kNames), f) != std::end(kNames);
}

namespace {
NumberingLevel read_level(const XmlDocument& d, uint32_t lvl) {
  NumberingLevel l;
  // "decimal" is only the fallback. has_format records whether the level really named a format,
  // and code that must tell the two apart has to ask it, as format_of does.
  l.format = "decimal";
  if (auto f = first_child(d, lvl, "numFmt"))
    if (const auto* v = attr_value(d, *f, "val")) l.format = *v;
  if (auto t = first_child(d, lvl, "lvlText"))
    if (const auto* v = attr_value(d, *t, "val")) l.text = *v;
  // A hostile start value saturates instead of overflowing the counters built on it.
  if (auto s = first_child(d, lvl, "start"))
    if (const auto* v = attr_value(d, *s, "val"))
      if (auto x = parse_decimal_saturating(trim_ws(*v))) l.start = *x;
  // The four flags answer different questions. With no "numFmt" a level is enumerated and not a
  // bullet, but has no format and is not supported. "none" is neither enumerated nor supported,
  // yet is not a bullet. "upperRoman" passes all four tests.
  l.enumerated = l.format != "bullet" && l.format != "none";
  l.has_format = first_child(d, lvl, "numFmt") && attr_value(d, *first_child(d, lvl, "numFmt"), "val");
  l.not_bullet = !l.has_format || l.format != "bullet";
  l.supported_format = l.has_format && (l.format == "decimal" || non_decimal_format(l.format));
  if (auto ppr = first_child(d, lvl, "pPr"))
    if (auto ind = first_child(d, *ppr, "ind")) {
      const detail::XmlAttrValue* v = attr_value(d, *ind, "left");
      if (!v) v = attr_value(d, *ind, "start");
      if (v) l.indent = parse_decimal(trim_ws(*v));
    }
  return l;
}

std::optional<int64_t> level_index(const XmlDocument& d, uint32_t e) {
  const detail::XmlAttrValue* v = attr_value(d, e, "ilvl");
  if (!v) return std::nullopt;
  auto x = parse_decimal(*v);
  // Levels run from 0 to 8. The callers use the result as an index into nine-element arrays
  // without a further check, so this range test must stay.
  if (!x || *x < 0 || *x > 8) return std::nullopt;
  return x;
}
}  // namespace

NumberingTable parse_numbering(std::string_view xml, const DocxStyleTable& styles) {
  NumberingTable t;
  // Set before the parse so that an empty table has it too. It points into the style table, which
  // must therefore outlive this one, since level() reads it to follow style links.
  t.style_numbering = &styles.style_numbering;
  auto doc = detail::parse_xml_document(xml);
  if (!doc) return t;
  const XmlDocument& d = *doc;
  for (uint32_t i = 0; i < d.nodes.size(); ++i) {
    if (is_element(d, i, "abstractNum")) {
      const detail::XmlAttrValue* id = attr_value(d, i, "abstractNumId");
      if (!id) continue;
      NumberingTable::Abstract a;
      for (uint32_t lvl : children_named(d, i, "lvl"))
        if (auto k = level_index(d, lvl)) a.levels[*k] = read_level(d, lvl);  // a later level replaces
      if (auto l = first_child(d, i, "numStyleLink"))
        if (const auto* v = attr_value(d, *l, "val")) a.num_style_link = *v;
      // The abstract id is kept as raw text and compared as such, unlike the "num" ids, which are
      // normalised. Links between the two kinds are looked up only in level(), so their order in
      // the part does not matter.
      t.abstracts.insert_or_assign(*id, std::move(a));
      // Jumps to the last node of the subtree, and the loop's own step then moves past it. With a
      // subtree_end of 15, i becomes 14 and the scan goes on at 15.
      i = d.nodes[i].subtree_end - 1;
    } else if (is_element(d, i, "num")) {
      const detail::XmlAttrValue* id = attr_value(d, i, "numId");
      auto aid = first_child(d, i, "abstractNumId");
      if (!id || !aid) continue;
      auto nid = parse_decimal(*id);
      if (!nid) continue;
      NumberingTable::Instance in;
      if (const auto* v = attr_value(d, *aid, "val")) in.abstract_id = *v;
      // The first override of a level counts; a start override lies from 0 to 32767.
      std::array<bool, 9> overridden{};
      for (uint32_t o : children_named(d, i, "lvlOverride")) {
        auto k = level_index(d, o);
        if (!k || overridden[*k]) continue;
        // Marked before the contents are read, so even an override that holds nothing usable
        // blocks later ones for the same level. This is the reverse of "lvl" in an "abstractNum",
        // where the last one wins.
        overridden[*k] = true;
        if (auto so = first_child(d, o, "startOverride"))
          if (const auto* v = attr_value(d, *so, "val"))
            if (auto x = parse_decimal(trim_ws(*v)); x && *x >= 0 && *x < 0x8000) in.start_override[*k] = x;
        if (auto lvl = first_child(d, o, "lvl")) in.level_override[*k] = read_level(d, *lvl);
      }
      t.instances.insert_or_assign(std::to_string(*nid), std::move(in));
      i = d.nodes[i].subtree_end - 1;
    }
  }
  return t;
}

std::optional<NumberingLevel> NumberingTable::level(std::string_view num_id, int64_t ilvl) const {
  if (ilvl < 0 || ilvl > 8) return std::nullopt;
  auto k = static_cast<size_t>(ilvl);
  auto it = instances.find(std::string(num_id));
  if (it == instances.end()) return std::nullopt;
  const Instance& in = it->second;
  // The list's own override of the level comes first, and the shared definition is consulted only
  // without one. It is a copy, so changing its start below leaves the table untouched.
  std::optional<NumberingLevel> out = in.level_override[k];
  if (!out) {
    // A definition that only links a numbering style takes the levels of the list that style names.
    std::string aid = in.abstract_id;
    // Each round looks in one definition and, if the level is missing there, goes from its style
    // link to that style's list and on to that list's definition. Only the definition is taken
    // over; overrides of the linked list are not used. A link back to the same definition stops at
    // once, and longer loops end after ten rounds.
    for (int hop = 0; hop < 10 && !out; ++hop) {
      auto a = abstracts.find(aid);
      if (a == abstracts.end()) break;
      if (a->second.levels[k]) {
        out = a->second.levels[k];
        break;
      }
      if (a->second.num_style_link.empty() || !style_numbering) break;
      auto s = style_numbering->find(a->second.num_style_link);
      if (s == style_numbering->end() || !s->second.num_id) break;
      auto linked = instances.find(*s->second.num_id);
      if (linked == instances.end() || linked->second.abstract_id == aid) break;
      aid = linked->second.abstract_id;
    }
  }
  // Applied last, so the start override of the list asked for wins wherever the level came from:
  // its own override, its definition or a linked one.
  if (out && in.start_override[k]) out->start = *in.start_override[k];
  return out;
}

void ListCounters::advance(const NumberingTable& t, const std::string& num_id, int64_t ilvl) {
  // Counters are ordered by list and then by level, so the entries after this key with the same
  // list are exactly its deeper levels, and those are erased below. With starts of 1, paragraphs
  // at levels 0, 1, 1, 0, 1 count 1, 1, 2, 2, 1.
  auto key = std::make_pair(num_id, ilvl);
  auto it = values.find(key);
  if (it == values.end()) {
    auto l = t.level(num_id, ilvl);
    // The first paragraph of a level takes the start value itself, not one more. A level the
    // numbering does not define starts at 1.
    values[key] = l ? l->start : 1;
  } else {
    it->second = sat_add(it->second, 1);
  }
  // A higher level restarts the deeper ones.
  for (auto j = values.upper_bound(key); j != values.end() && j->first.first == num_id;) j = values.erase(j);
}

void ListCounters::reset_list(const std::string& num_id) {
  for (auto it = values.begin(); it != values.end();) it = it->first.first == num_id ? values.erase(it) : std::next(it);
}

std::string ListCounters::marker(const NumberingTable& t, const std::string& num_id, int64_t ilvl) const {
  auto l = t.level(num_id, ilvl);
  if (!l) return {};
  // A level without text gets its own number and a dot: level 1 becomes "%2.".
  std::string text = l->text.empty() ? fmt::format("%{}.", ilvl + 1) : l->text;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A placeholder is "%" and one digit from 1 to 9, numbered from one while levels count from
    // zero. "%10" is thus the placeholder "%1" followed by a literal "0", and "%0" is copied as it
    // stands.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      int64_t k = text[i + 1] - '1';
      auto lk = t.level(num_id, k);
      auto v = values.find({num_id, k});
      // A level that has not been counted yet shows its start value, so a list that opens at a
      // deeper level still gets a full marker.
      int64_t counter = v != values.end() ? v->second : (lk ? lk->start : 1);
      out += format_list_number(counter, lk ? std::optional<std::string_view>(lk->format) : std::nullopt);
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

namespace {

// k may lie outside 0 to 8, because list_level_text takes it from the digits of a placeholder.
// level() then finds nothing and the result is 1.
int64_t counter_or_start(const CounterMap& counters, const NumberingTable& t, const std::string& num_id, int64_t k) {
  if (auto it = counters.find({num_id, k}); it != counters.end()) return it->second;
  auto l = t.level(num_id, k);
  return l ? l->start : 1;
}

std::optional<std::string_view> format_of(const std::optional<NumberingLevel>& l) {
  if (!l || !l->has_format) return std::nullopt;
  // The view points into the level passed in. Calling this with a temporary, as list_level_text
  // does, works only within the same full expression; storing the result would leave it dangling.
  return std::string_view(l->format);
}

bool outline_separator(char c) { return c == ' ' || c == '.' || c == ':' || c == '[' || c == ']'; }
// Parentheses count as punctuation here but not for outline_separator. "(%1)" is therefore a text
// of its own for list_level_text, while list_marker_for_paragraph treats it as a bare number.
bool marker_punctuation(char c) { return outline_separator(c) || c == '(' || c == ')'; }

template <class F>
bool trims_to_nothing(std::string_view s, F is_sep) {
  return std::all_of(s.begin(), s.end(), [&](char c) { return is_sep(c); });
}

}  // namespace

std::string list_level_text(const CounterMap& counters, const NumberingTable& t, const std::string& num_id,
                            int64_t ilvl) {
  auto level = t.level(num_id, ilvl);
  std::string text = level ? level->text : std::string();
  // The plain outline number: every level from 0 to this one, joined by dots and closed by one.
  // Where the counters format as 2 and 1, level 1 gives "2.1.".
  auto outline = [&] {
    std::string out;
    for (int64_t l = 0; l <= std::min<int64_t>(ilvl, 8); ++l) {
      if (l) out += '.';
      out += format_list_number(counter_or_start(counters, t, num_id, l), format_of(t.level(num_id, l)));
    }
    return out + ".";
  };
  // Placeholders: "%" and a run of digits.
  struct Match {
    size_t begin, end;
    int64_t level;
  };
  std::vector<Match> matches;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 >= text.size() || text[i + 1] < '0' || text[i + 1] > '9') continue;
    size_t j = i + 1;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    auto n = parse_decimal(std::string_view(text).substr(i + 1, j - i - 1));
    // "%2" means level 1. A number too long to parse falls back to level 0, and the saturating
    // subtraction keeps the lowest value from wrapping.
    matches.push_back(Match{i, j, n ? sat_add(*n, -1) : 0});
    i = j - 1;
  }
  if (matches.empty()) return outline();
  std::string rest;
  size_t at = 0;
  for (const auto& m : matches) {
    rest.append(text, at, m.begin - at);
    at = m.end;
  }
  rest.append(text, at);
  // Only the format of the paragraph's own level is asked here, while list_marker_for_paragraph
  // asks the format of every level its text mentions.
  bool special = level && level->has_format && non_decimal_format(level->format);
  // If only separators surround the placeholders, the level text is replaced by the full outline:
  // "%2." on level 1 gives "1.2." when the counters format as 1 and 2. "%2)" keeps its own text
  // because of the parenthesis.
  if (trims_to_nothing(rest, outline_separator) && !special) return outline();
  std::string out;
  at = 0;
  for (const auto& m : matches) {
    out.append(text, at, m.begin - at);
    out += format_list_number(counter_or_start(counters, t, num_id, m.level), format_of(t.level(num_id, m.level)));
    at = m.end;
  }
  out.append(text, at);
  return out;
}

std::optional<std::string> list_marker_for_paragraph(CounterMap& counters, const NumberingTable& t, int64_t value,
                                                     const std::string& num_id, int64_t ilvl) {
  // The search starts at the level itself, so its old counter goes along with the deeper ones
  // before the caller's value is set. This happens ahead of the lookup below, so the counters are
  // up to date even when no marker is returned.
  for (auto it = counters.lower_bound({num_id, ilvl}); it != counters.end() && it->first.first == num_id;)
    it = counters.erase(it);
  counters[{num_id, ilvl}] = value;
  auto level = t.level(num_id, ilvl);
  if (!level) return std::nullopt;
  const std::string& text = level->text;
  std::vector<std::pair<size_t, int64_t>> holders;  // byte offset, level
  std::string literal;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      holders.emplace_back(i, text[i + 1] - '1');
      ++i;
    } else {
      literal += text[i];
    }
  }
  bool bare = trims_to_nothing(literal, marker_punctuation);
  // The text must mention every level from 0 to this one, once each and in order. On level 1,
  // "%1.%2." passes, while "%2." has one placeholder where two are needed.
  bool in_order = holders.size() == static_cast<size_t>(ilvl) + 1;
  for (size_t k = 0; in_order && k < holders.size(); ++k) in_order = holders[k].second == static_cast<int64_t>(k);
  bool special = false;
  for (const auto& h : holders)
    if (auto l = t.level(num_id, h.second); l && l->has_format && non_decimal_format(l->format)) special = true;
  // None tells the caller that the marker is just an ordinary number with punctuation, such as
  // "%1." on level 0. "Step %1" is returned as text. A level with empty text has no placeholders,
  // fails the order test and gives an empty string, not none.
  if (bare && in_order && !special) return std::nullopt;
  std::string out;
  size_t at = 0;
  for (const auto& [offset, lv] : holders) {
    out.append(text, at, offset - at);
    at = offset + 2;
    auto l = t.level(num_id, lv);
    // A placeholder for a bullet or unnumbered level writes nothing, but the text around it stays.
    // The offset has already moved past "%" and its digit, so skipping here is enough.
    if (l && l->has_format && (l->format == "bullet" || l->format == "none")) continue;
    int64_t counter = 1;
    if (auto it = counters.find({num_id, lv}); it != counters.end())
      counter = it->second;
    else if (l)
      counter = l->start;
    out += format_list_number(counter, format_of(l));
  }
  out.append(text, at);
  return trim_ws(out);
}

std::string heading_number_text(std::map<uint8_t, int64_t>& counters, uint8_t h, std::string_view text) {
  if (h == 0) h = 1;
  // A missing counter is created as 0, so the first heading of a level gets 1.
  int64_t& c = counters[h];
  c = sat_add(c, 1);
  std::string out = fmt::format("{} {}", c, text);
  // Deeper counters go back to 0 but stay in the map, and the walk ends at the first level not yet
  // used. The loop variable is wider than the key on purpose: a byte could never exceed 255 and
  // the loop would not end.
  for (unsigned k = h + 1u; k <= 255; ++k) {
    auto it = counters.find(static_cast<uint8_t>(k));
    if (it == counters.end()) break;
    it->second = 0;
  }
  // Parent numbers are put in front from the nearest level upwards, ending at the first one never
  // used. A parent still at 0 becomes 1 and keeps it: after a second level 1 heading, a level 3
  // heading "E" reads "2.1.1 E", and the next level 2 heading gets 2.2. A document that opens with
  // a level 2 heading shows just "1".
  for (unsigned i = h - 1u; i >= 1; --i) {
    auto it = counters.find(static_cast<uint8_t>(i));
    if (it == counters.end()) break;
    if (it->second == 0) it->second = 1;
    out = fmt::format("{}.{}", it->second, out);
  }
  return out;
}

// ----- Comments

std::string comment_time(std::string_view date) {
  if (date.empty()) return {};
  std::string v(date);
  bool zulu = v.ends_with("Z");
  if (zulu) v.pop_back();
  // The fraction goes before any offset, never after it.
  size_t tpos = v.find('T');
  size_t off = std::string::npos;
  if (tpos != std::string::npos) {
    // The sign is searched only after the "T", because the hyphens of the date itself would
    // otherwise be taken for an offset.
    size_t plus = v.find_first_of("+-", tpos);
    if (plus != std::string::npos) off = plus;
  }
  std::string main = off == std::string::npos ? v : v.substr(0, off);
  std::string offset = off == std::string::npos ? std::string() : v.substr(off);
  // "T10:00:00Z" ends up as "T10:00:00.000+00:00" and "T08:30:00+02:00" as "T08:30:00.000+02:00".
  // A fraction already there keeps its digits, and a date without a time gets none.
  if (main.find('.') == std::string::npos && tpos != std::string::npos) main += ".000";
  v = main + offset;
  if (zulu) v += "+00:00";
  return v;
}

namespace {
void paragraph_plain_text(const XmlDocument& d, uint32_t node, std::string& out) {
  for (uint32_t i = node; i < d.nodes[node].subtree_end; ++i) {
    const XmlNode& n = d.nodes[i];
    if (n.kind != XmlNodeKind::element) continue;
    // The text is the node right after its "t". An empty "t" has no nodes of its own, and the
    // subtree test keeps the next element's text from being read in its place.
    if (n.local == "t" && i + 1 < n.subtree_end && d.nodes[i + 1].kind == XmlNodeKind::text)
      out += d.nodes[i + 1].text;
    else if (n.local == "tab")
      out += '\t';
    else if (n.local == "br" || n.local == "cr")
      out += '\n';
  }
}
}  // namespace

std::vector<DocxComment> read_comments(const OoxmlPackage& package) {
  std::vector<DocxComment> out;
  auto text = read_xml_part(package, "word/comments.xml");
  if (!text) return out;
  // This has to run before the parse, because paragraph_plain_text walks the subtree flat and
  // would add the text of alternative branches one after the other.
  auto doc = detail::parse_xml_document(resolve_alternate_content(std::move(*text)));
  if (!doc) return out;
  const XmlDocument& d = *doc;
  for (uint32_t i = 0; i < d.nodes.size(); ++i) {
    if (!is_element(d, i, "comment")) continue;
    auto get = [&](std::string_view name) {
      const detail::XmlAttrValue* v = attr_value(d, i, name);
      return v ? *v : std::string();
    };
    std::string author = trim_ws(get("author")), initials = trim_ws(get("initials"));
    std::string time = comment_time(get("date"));
    // Paragraphs of one comment are kept apart by a line break, not run together.
    std::string body;
    for (uint32_t p : children_named(d, i, "p")) {
      std::string para;
      paragraph_plain_text(d, p, para);
      // The break is added only once the body holds something, so empty paragraphs at the start
      // leave no blank lines. Paragraphs "", "a", "", "b" give "a", an empty line and "b".
      if (!body.empty()) body += '\n';
      body += para;
    }
    std::string header;
    // Initials are shown only next to an author; without one they are dropped and the time stands
    // alone.
    if (!author.empty() && !initials.empty())
      header = fmt::format("[author: {} ({}), time: {}]", author, initials, time);
    else if (!author.empty())
      header = fmt::format("[author: {}, time: {}]", author, time);
    else
      header = fmt::format("[time: {}]", time);
    out.push_back(DocxComment{get("id"), fmt::format("{}: {}", header, body)});
    i = d.nodes[i].subtree_end - 1;
  }
  return out;
}

// ----- Part maps

PartMaps read_part_maps(const OoxmlPackage& package, std::string_view part_name) {
  PartMaps m;
  for (const auto& r : read_part_relationships(package, part_name)) {
    // Targets that only point inside the document are not entered, so a lookup by such an id finds
    // nothing. Links and external targets stay as written, while the rest become part names
    // relative to "word".
    if (r.target.starts_with("#")) continue;
    // External targets are kept as text for links; nothing here ever opens or fetches them.
    if (r.type.ends_with("/hyperlink") || r.external)
      m.targets.insert_or_assign(r.id, r.target);
    else
      m.targets.insert_or_assign(r.id, resolve_relationship_target("word", r.target));
  }
  m.images = load_part_images(package, part_name, "word");
  // Charts are read with the part; one that is missing or unreadable is left out.
  for (const auto& r : read_part_relationships(package, part_name)) {
    if (!r.type.ends_with("/chart") || r.external) continue;
    // The chart is read through the target resolved in the first loop, so that loop must have
    // finished filling the map. An id it left out is skipped here as well.
    auto target = m.targets.find(r.id);
    if (target == m.targets.end()) continue;
    if (auto text = read_xml_part(package, target->second))
      if (auto chart = read_workbook_chart(*text)) m.charts.insert_or_assign(r.id, std::move(*chart));
  }
  return m;
}

}  // namespace vellith::docx
