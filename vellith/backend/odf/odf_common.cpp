// ODF reader: element helpers, the style model, inline runs and their Markdown form, plain cell
// texts, typed values, annotations and notes.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/unicode_space.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/href.h"
#include "vellith/backend/list_numbers.h"
#include "vellith/backend/odf/odf.h"

namespace vellith::odf {

using detail::XmlNodeKind;

// The bounds check comes first, so an id past the end is simply not an element. named and attr_of
// build on this and accept such ids too, while the walking helpers below index the node directly
// and need a valid id.
bool is_element(const XmlDocument& d, Id i) { return i < d.nodes.size() && d.nodes[i].kind == XmlNodeKind::element; }
bool named(const XmlDocument& d, Id i, std::string_view local) { return is_element(d, i) && d.nodes[i].local == local; }
bool is_list_element(const XmlDocument& d, Id i) {
  return named(d, i, "list") || named(d, i, "ordered-list") || named(d, i, "unordered-list");
}

// Matches on the local name alone, so the namespace prefix plays no part and the first matching
// attribute wins. The pointer refers into the document and is valid while its nodes stay
// unchanged.
const detail::XmlAttr* attr_of(const XmlDocument& d, Id i, std::string_view local) {
  if (!is_element(d, i)) return nullptr;
  for (const auto& a : d.nodes[i].attrs)
    if (a.local == local) return &a;
  return nullptr;
}

// A missing attribute gives nullopt and a present but empty one gives an empty view; callers rely
// on that difference. The view borrows from the document.
std::optional<std::string_view> attr_value(const XmlDocument& d, Id i, std::string_view local) {
  const auto* a = attr_of(d, i, local);
  if (!a) return std::nullopt;
  return std::string_view(a->value);
}

// Nodes lie in document order and subtree_end is one past a node's last descendant, so jumping
// there lands on the next sibling. With a child at 5 whose subtree_end is 9, the next child looked
// at is 9.
std::vector<Id> child_elements(const XmlDocument& d, Id i) {
  std::vector<Id> out;
  for (Id c = i + 1; c < d.nodes[i].subtree_end; c = d.nodes[c].subtree_end)
    if (d.nodes[c].kind == XmlNodeKind::element) out.push_back(c);
  return out;
}

// Steps node by node instead of by subtree, so matches at any depth are found, including one
// inside another match. The start node itself is not tested.
std::vector<Id> descendants_named(const XmlDocument& d, Id i, std::string_view local) {
  std::vector<Id> out;
  for (Id c = i + 1; c < d.nodes[i].subtree_end; ++c)
    if (named(d, c, local)) out.push_back(c);
  return out;
}

std::optional<Id> first_child_named(const XmlDocument& d, Id i, std::string_view local) {
  for (Id c = i + 1; c < d.nodes[i].subtree_end; c = d.nodes[c].subtree_end)
    if (named(d, c, local)) return c;
  return std::nullopt;
}

std::optional<Id> first_descendant_named(const XmlDocument& d, Id i, std::string_view local) {
  for (Id c = i + 1; c < d.nodes[i].subtree_end; ++c)
    if (named(d, c, local)) return c;
  return std::nullopt;
}

bool has_descendant_named(const XmlDocument& d, Id i, std::string_view local) {
  return first_descendant_named(d, i, local).has_value();
}

// Climbs through parent until it turns negative at the top. The start node is not compared, so an
// element does not count as its own ancestor.
bool has_ancestor_named(const XmlDocument& d, Id i, std::string_view local) {
  for (int64_t p = d.nodes[i].parent; p >= 0; p = d.nodes[p].parent)
    if (named(d, static_cast<Id>(p), local)) return true;
  return false;
}

std::optional<Id> parent_element(const XmlDocument& d, Id i) {
  if (d.nodes[i].parent < 0) return std::nullopt;
  return static_cast<Id>(d.nodes[i].parent);
}

// Joins the raw text nodes of the whole subtree and gives s, tab and line-break elements no
// characters. Use odf_plain_text where those have to show up as spaces, tabs and breaks.
std::string xml_descendant_text(const XmlDocument& d, Id i) {
  std::string out;
  for (Id c = i + 1; c < d.nodes[i].subtree_end; ++c)
    if (d.nodes[c].kind == XmlNodeKind::text) out += d.nodes[c].text;
  return out;
}

std::string trim_ws(std::string_view s) { return std::string(base::trim_unicode_space(s)); }

std::vector<std::string> trimmed_lines(std::string_view s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // The bound is inclusive because a trailing line feed leaves pos equal to the size, where substr
  // still yields an empty line. Blank lines are dropped after trimming, so "a\n\n b " gives "a"
  // and "b".
  while (pos <= s.size()) {
    std::size_t e = s.find('\n', pos);
    std::string_view line = s.substr(pos, e == std::string_view::npos ? std::string_view::npos : e - pos);
    std::string t = trim_ws(line);
    if (!t.empty()) out.push_back(std::move(t));
    if (e == std::string_view::npos) break;
    pos = e + 1;
  }
  return out;
}

std::string strip_dot_slash(std::string_view s) {
  while (s.starts_with("./")) s.remove_prefix(2);
  return std::string(s);
}

std::optional<std::int64_t> parse_decimal_i64(std::string_view s) {
  // from_chars does not accept a leading plus, so it is removed by hand.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s == "-") return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text has to be consumed and the value has to fit: "12a" and a number beyond 64 bits
  // both give nullopt, not a partial or clamped value.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> parse_count(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // The first character must be a digit, which turns away "-1" and an empty text before the
  // conversion. Zero passes here, and callers decide what it means.
  if (s.empty() || s[0] < '0' || s[0] > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// A missing or unreadable count means one space, but a stated 0 stays 0. The result has no upper
// bound here, so the two callers that build text from it cap it themselves.
std::uint64_t space_count(const XmlDocument& d, Id i) {
  auto v = attr_value(d, i, "c");
  if (!v) return 1;
  auto n = parse_count(*v);
  return n ? *n : 1;
}

// ---------------------------------------------------------------------------------------------
// Styles

namespace {

// Keeps three answers apart: nullopt says this style does not state the property, so an ancestor
// may decide, while false is a stated value that overrides an ancestor's true.
std::optional<bool> three_state(const XmlDocument& d, std::optional<Id> props, std::string_view a,
                                bool (*rule)(std::string_view)) {
  if (!props) return std::nullopt;
  auto v = attr_value(d, *props, a);
  if (!v) return std::nullopt;
  return rule(*v);
}

// Accepts the word or a numeric weight from 600 up: "700" is bold, "500" is not, and "normal"
// fails the number parse and is not bold either.
bool bold_rule(std::string_view v) {
  if (v == "bold") return true;
  int n = 0;
  auto [p, ec] = std::from_chars(v.data() + (v.starts_with("+") ? 1 : 0), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size()) return false;
  return n >= 600;
}

// Guarded chain walk: stops on a cycle, a missing name or a style without parent.
// A name stands for one entry of the map, so the entries met so far tell a repeated name; most
// chains are a style or two, held without allocating.
template <class F>
void walk_chain(const OdfContext& ctx, std::string_view name, F&& visit) {
  std::array<const OdfStyle*, 8> near{};
  std::vector<const OdfStyle*> far;
  std::size_t met = 0;
  std::string key(name);
  while (true) {
    auto it = ctx.styles.find(key);
    if (it == ctx.styles.end()) return;
    const OdfStyle* s = &it->second;
    // Just the filled slots are searched. After three styles met is 3 and three entries are
    // compared; from the ninth style on all eight slots are compared and the rest are held in far.
    const auto held_end = near.begin() + std::min(met, near.size());
    // Address identity works as the test because the map is not changed during the walk. With A
    // naming B as parent and B naming A, the third lookup finds A again and the walk ends.
    if (std::find(near.begin(), held_end, s) != held_end || std::find(far.begin(), far.end(), s) != far.end()) return;
    if (met < near.size())
      near[met] = s;
    else
      far.push_back(s);
    ++met;
    // The visitor sees the named style first and then its ancestors, nearest first. Returning true
    // ends the walk, which is how callers take the nearest style that states a property.
    if (visit(*s)) return;
    if (!s->parent) return;
    key.assign(*s->parent);
  }
}

// Whitespace text does not count as content, but an object or image does even when it has no text,
// so a header holding just a logo is kept.
bool element_is_blank(const XmlDocument& d, Id i) {
  for (Id c = i + 1; c < d.nodes[i].subtree_end; ++c) {
    if (named(d, c, "object") || named(d, c, "image")) return false;
    if (d.nodes[c].kind == XmlNodeKind::text && !trim_ws(d.nodes[c].text).empty()) return false;
  }
  return true;
}

}  // namespace

// Scans the nodes flat, so styles are found at whatever depth they are declared. Results are added
// to ctx without clearing it, so several documents can be read into one context, and a later entry
// replaces an earlier one of the same name.
void read_styles(OdfContext& ctx, const XmlDocument& d) {
  for (Id i = 0; i < d.nodes.size(); ++i) {
    if (!is_element(d, i)) continue;
    const auto& n = d.nodes[i];
    const std::string_view local = n.local;
    if (local == "list-style") {
      auto name = attr_value(d, i, "name");
      if (!name) continue;
      std::map<std::int64_t, OdfListLevel> levels;
      for (Id c : child_elements(d, i)) {
        OdfListLevel l;
        l.prefix = attr_value(d, c, "num-prefix").value_or("");
        l.suffix = attr_value(d, c, "num-suffix").value_or("");
        l.num_format = attr_value(d, c, "num-format").value_or("");
        auto sv = attr_value(d, c, "start-value");
        auto s = sv ? parse_decimal_i64(*sv) : std::nullopt;
        // A missing, unreadable or below 2 start value becomes 1; "0" gives 1 and "5" gives 5.
        l.start = (s && *s >= 2) ? *s : 1;
        l.numbered = d.nodes[c].local == "list-level-style-number";
        auto lv = attr_value(d, c, "level");
        auto key = lv ? parse_decimal_i64(*lv) : std::nullopt;
        // A level entry without a readable level number is stored under 1, the lowest level that
        // paragraph_list_style returns.
        levels[key.value_or(1)] = std::move(l);
      }
      ctx.list_styles[std::string(*name)] = std::move(levels);
    } else if (local == "style") {
      auto name = attr_value(d, i, "name");
      if (!name) continue;
      OdfStyle s;
      if (auto v = attr_value(d, i, "parent-style-name")) s.parent = std::string(*v);
      if (auto v = attr_value(d, i, "display-name")) s.display_name = std::string(*v);
      if (auto v = attr_value(d, i, "list-style-name")) s.list_style_name = std::string(*v);
      if (auto v = attr_value(d, i, "list-level")) s.list_level = parse_decimal_i64(*v);
      // The first child with either name supplies the text properties; later ones are not merged
      // in. With no such child props stays empty and the formatting fields below stay unset.
      std::optional<Id> props;
      for (Id c : child_elements(d, i))
        if (d.nodes[c].local == "properties" || d.nodes[c].local == "text-properties") {
          props = c;
          break;
        }
      s.bold = three_state(d, props, "font-weight", &bold_rule);
      s.italic =
          three_state(d, props, "font-style", [](std::string_view v) { return v == "italic" || v == "oblique"; });
      auto not_none = [](std::string_view v) { return v != "none"; };
      s.strikethrough = three_state(d, props, "text-line-through-style", not_none);
      // This tests for an unset value, not for false. A "none" in the first attribute has already
      // stored false, so the second attribute cannot switch the line back on; underline below
      // follows the same rule.
      if (!s.strikethrough) s.strikethrough = three_state(d, props, "text-crossing-out", not_none);
      s.underline = three_state(d, props, "text-underline-style", not_none);
      if (!s.underline) s.underline = three_state(d, props, "text-underline", not_none);
      s.hidden = three_state(d, props, "display", [](std::string_view v) { return v == "none"; });
      // The numbers are cast to ScriptPosition in effective_text_style, so they must keep matching
      // that enum. A value starting with neither word stores 0, which is a stated baseline and
      // cancels a raised or lowered position inherited from a parent; without the attribute the
      // field stays unset.
      if (props)
        if (auto v = attr_value(d, *props, "text-position"))
          s.script = v->starts_with("super") ? 2 : v->starts_with("sub") ? 1 : 0;
      ctx.styles[std::string(*name)] = std::move(s);
      // Page visibility is kept as a set of style names beside the style map, since it comes from
      // a different properties element than the text formatting above.
      if (attr_value(d, i, "family") == "drawing-page")
        for (Id c : child_elements(d, i))
          if (d.nodes[c].local == "drawing-page-properties" && attr_value(d, c, "visibility") == "hidden")
            ctx.hidden_page_styles.insert(std::string(*name));
    }
  }
}

bool is_hidden_element(const OdfContext& ctx, const XmlDocument& d, Id i) {
  if (!is_element(d, i)) return false;
  const auto& n = d.nodes[i];
  // The local name first: most elements fail it at its length.
  const std::string_view local = n.local;
  if (local != "a" && local != "h" && local != "p" && local != "span") return false;
  constexpr std::string_view kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
  constexpr std::string_view kOldText = "http://openoffice.org/2000/text";
  // The same local names occur in other namespaces, so one of the two text namespaces is required
  // before the style is consulted.
  if (n.ns != kText && n.ns != kOldText) return false;
  auto name = attr_value(d, i, "style-name");
  if (!name) return false;
  bool hidden = false;
  // The nearest style that states display decides. A child style that states it as visible
  // therefore overrides a hidden parent, and a chain that never mentions it leaves the element
  // visible.
  walk_chain(ctx, *name, [&](const OdfStyle& s) {
    if (!s.hidden) return false;
    hidden = *s.hidden;
    return true;
  });
  return hidden;
}

// Layers a style chain over the formatting already in force around the text. A missing or unknown
// name changes nothing, so nested spans keep what the outer span set.
TextFormatting effective_text_style(const OdfContext& ctx, std::optional<std::string_view> name,
                                    TextFormatting running) {
  if (!name) return running;
  std::vector<const OdfStyle*> chain;
  walk_chain(ctx, *name, [&](const OdfStyle& s) {
    chain.push_back(&s);
    return false;
  });
  // The chain was gathered from the named style upwards, so it is applied backwards: ancestors
  // first, the named style last. If the parent says bold and the child says not bold, the result
  // is not bold; the other order would let the parent win.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const OdfStyle& s = **it;
    if (s.bold) running.bold = *s.bold;
    if (s.italic) running.italic = *s.italic;
    if (s.strikethrough) running.strikethrough = *s.strikethrough;
    if (s.underline) running.underline = *s.underline;
    if (s.script) running.script = static_cast<ScriptPosition>(*s.script);
  }
  return running;
}

// Finds the list style and level a paragraph gets through its style. Both come from the same style
// in the chain, and the level is raised to at least 1 when it is missing or lower.
std::optional<std::pair<std::string, std::int64_t>> paragraph_list_style(const OdfContext& ctx,
                                                                         std::optional<std::string_view> name) {
  if (!name) return std::nullopt;
  std::optional<std::pair<std::string, std::int64_t>> out;
  walk_chain(ctx, *name, [&](const OdfStyle& s) {
    if (!s.list_style_name) return false;
    // An empty list style name still ends the walk but gives no result, so a style can switch off
    // the list it would otherwise inherit.
    if (!s.list_style_name->empty())
      out = std::pair{*s.list_style_name, std::max<std::int64_t>(s.list_level.value_or(1), 1)};
    return true;
  });
  return out;
}

// Returns a pointer into ctx.list_styles, or null when the name, the style or the level is absent.
// format_odf_list_marker accepts that null.
const OdfListLevel* list_level_style(const OdfContext& ctx, std::optional<std::string_view> name, std::int64_t level) {
  if (!name) return nullptr;
  auto it = ctx.list_styles.find(std::string(*name));
  if (it == ctx.list_styles.end()) return nullptr;
  auto jt = it->second.find(level);
  return jt == it->second.end() ? nullptr : &jt->second;
}

// Formats that match none of the four letters leave fmt unset and the choice to
// format_list_number. A counter of 3 with prefix "(" and suffix ")" gives "(3)"; with neither, or
// with no level, a dot is added and it gives "3.".
std::string format_odf_list_marker(std::int64_t number, const OdfListLevel* level) {
  std::optional<std::string_view> fmt;
  if (level) {
    if (level->num_format == "A") fmt = "upperLetter";
    if (level->num_format == "a") fmt = "lowerLetter";
    if (level->num_format == "I") fmt = "upperRoman";
    if (level->num_format == "i") fmt = "lowerRoman";
  }
  std::string counter = format_list_number(number, fmt);
  if (level && (!level->prefix.empty() || !level->suffix.empty())) return level->prefix + counter + level->suffix;
  return counter + ".";
}

std::vector<PageFurniture> collect_page_furniture(const XmlDocument* styles, const XmlDocument& content) {
  // The content document is consulted only when no styles document was passed, not when the styles
  // document lacks master pages.
  const XmlDocument& d = styles ? *styles : content;
  std::vector<PageFurniture> out;
  if (d.nodes.empty()) return out;
  // The root is tested by itself because first_descendant_named starts below the node it is given.
  auto ms = named(d, 0, "master-styles") ? std::optional<Id>(0) : first_descendant_named(d, 0, "master-styles");
  if (!ms) return out;
  for (Id mp : descendants_named(d, *ms, "master-page")) {
    // For each master page the headers are gathered before the footers, whatever their order in
    // the document.
    for (bool footer : {false, true}) {
      for (Id c = mp + 1; c < d.nodes[mp].subtree_end; ++c) {
        if (!is_element(d, c)) continue;
        const std::string& l = d.nodes[c].local;
        bool in_group = footer ? (l == "footer" || l == "footer-left" || l == "footer-first")
                               : (l == "header" || l == "header-left" || l == "header-first");
        if (!in_group || attr_value(d, c, "display") == "false" || element_is_blank(d, c)) continue;
        // The record keeps the address of the document along with the node id, so that document
        // has to outlive the returned list.
        out.push_back({&d, c, footer});
      }
    }
  }
  return out;
}

// Gives the names under which a style may be recognised: its own, its direct parent's and its
// display name. The walk goes one level up and no further, and an unknown style still yields the
// name as passed.
std::vector<std::string> title_style_names(const OdfContext& ctx, std::optional<std::string_view> name) {
  std::vector<std::string> out;
  if (!name) return out;
  out.emplace_back(*name);
  auto it = ctx.styles.find(std::string(*name));
  if (it != ctx.styles.end()) {
    if (it->second.parent) out.push_back(*it->second.parent);
    if (it->second.display_name) out.push_back(*it->second.display_name);
  }
  return out;
}

bool is_hidden_section(const XmlDocument& d, Id i) { return attr_value(d, i, "display") == "none"; }

bool is_tree_container(std::string_view l) {
  for (std::string_view n : {"section", "user-index", "index-body", "table-index", "index-title", "object-index",
                             "bibliography", "table-of-content", "alphabetical-index", "illustration-index"})
    if (l == n) return true;
  return false;
}

// The class is an attribute value, so its "chart:" prefix is compared literally. An unknown class
// gives nullopt, which lets read_odf_chart try the series before settling on a general kind.
std::optional<std::string> odf_chart_kind(std::string_view cls) {
  if (cls == "chart:bar") return "bar_chart";
  if (cls == "chart:line") return "line_chart";
  if (cls == "chart:pie" || cls == "chart:circle") return "pie_chart";
  if (cls == "chart:scatter") return "scatter_plot";
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Runs

void collect_odf_runs(const XmlDocument& d, Id i, const OdfContext& ctx, TextFormatting fmt,
                      const std::optional<std::string>& link, std::vector<InlineRun>& runs) {
  // Visits direct children and recurses for nested elements, so each run gets the formatting and
  // link of its innermost styled or linked parent. Runs come out in document order and neighbours
  // are not merged here.
  for (Id c = i + 1; c < d.nodes[i].subtree_end; c = d.nodes[c].subtree_end) {
    const auto& n = d.nodes[c];
    if (n.kind == XmlNodeKind::text) {
      runs.push_back({n.text, link, fmt});
      continue;
    }
    if (n.kind != XmlNodeKind::element) continue;
    const std::string_view l = n.local;
    if (l == "s") {
      // The count is read from the document, so it is capped at 65536 spaces; otherwise one tiny
      // element could demand an enormous string.
      runs.push_back({std::string(std::min<std::uint64_t>(space_count(d, c), 1u << 16), ' '), link, fmt});
    } else if (l == "tab" || l == "tab-stop") {
      runs.push_back({"\t", link, fmt});
    } else if (l == "line-break") {
      runs.push_back({"\n", link, fmt});
    } else if (l == "span") {
      // The span's style is resolved on top of the current formatting, and the result holds for
      // its subtree alone because fmt is passed by value.
      collect_odf_runs(d, c, ctx, effective_text_style(ctx, attr_value(d, c, "style-name"), fmt), link, runs);
    } else if (l == "a") {
      auto f = effective_text_style(ctx, attr_value(d, c, "style-name"), fmt);
      auto h = attr_value(d, c, "href");
      auto target = normalize_href(h ? std::optional<std::string_view>(*h) : std::nullopt);
      // When normalize_href gives no target the enclosing link, if there is one, stays in force;
      // the text itself is kept in both cases.
      collect_odf_runs(d, c, ctx, f, target ? target : link, runs);
    } else if (l == "note" || l == "annotation" || l == "annotation-end" || l == "object" || l == "text-box" ||
               l == "binary-data") {
      // Note and annotation texts are gathered by collect_note_bodies and collect_annotations.
      // Descending here would mix them into the sentence they are attached to.
      continue;
    } else {
      // Unknown elements are transparent: their text is kept with unchanged formatting and link.
      collect_odf_runs(d, c, ctx, fmt, link, runs);
    }
  }
}

// Starts from default formatting and does not look up the paragraph's own style, so the runs carry
// what spans and links inside it state.
std::vector<InlineRun> paragraph_runs(const XmlDocument& d, Id i, const OdfContext& ctx) {
  std::vector<InlineRun> runs;
  collect_odf_runs(d, i, ctx, TextFormatting{}, std::nullopt, runs);
  return runs;
}

namespace {

bool same_format(const TextFormatting& a, const TextFormatting& b) {
  return a.bold == b.bold && a.italic == b.italic && a.underline == b.underline && a.strikethrough == b.strikethrough &&
         a.script == b.script;
}

// Joins neighbours that agree in formatting and link. Without it two bold runs "ab" and "cd" would
// be written as "**ab****cd**" instead of "**abcd**".
std::vector<InlineRun> merge_neighbours(std::vector<InlineRun> runs) {
  std::vector<InlineRun> out;
  for (auto& r : runs) {
    if (!out.empty() && same_format(out.back().formatting, r.formatting) && out.back().hyperlink == r.hyperlink)
      out.back().text += r.text;
    else
      out.push_back(std::move(r));
  }
  return out;
}

std::string render_run_markdown(std::string_view core, const InlineRun& run) {
  // Escaping comes before the markers are added, since afterwards it would also hit the markup
  // written here.
  std::string s = escape_html_text(escape_underscores(core));
  if (run.formatting.bold) s = "**" + s + "**";
  if (run.formatting.italic) s = "*" + s + "*";
  if (run.formatting.underline) s = mark_underline(s, true);
  if (run.formatting.strikethrough) s = "~~" + s + "~~";
  if (run.formatting.script != ScriptPosition::Baseline) s = mark_script(s, static_cast<int>(run.formatting.script));
  // The link is wrapped last, so the emphasis sits inside its brackets. A target without a scheme,
  // such as a relative path, leaves just the formatted text.
  if (run.hyperlink && has_uri_scheme(*run.hyperlink))
    s = "[" + s + "](" + escape_link_destination(*run.hyperlink) + ")";
  return s;
}

}  // namespace

// Merging goes first so that runs split in the source get one pair of markers, and the outer trim
// then works on the merged list.
std::string runs_to_markdown(std::vector<InlineRun> runs) {
  runs = trim_inline_runs(merge_neighbours(std::move(runs)));
  std::string out;
  for (const auto& r : runs) {
    auto sp = split_outer_whitespace(r.text);
    if (sp.core.empty()) {
      out += r.text;
      continue;
    }
    // Outer whitespace is written outside the markers, because Markdown does not read "** word **"
    // as bold. A bold " word " becomes " **word** ", and a run of nothing but whitespace is copied
    // without markers.
    out += sp.leading;
    out += render_run_markdown(sp.core, r);
    out += sp.trailing;
  }
  return out;
}

std::string join_trimmed_lines(std::string_view text) {
  std::string out;
  for (const auto& l : trimmed_lines(text)) {
    if (!out.empty()) out += ' ';
    out += l;
  }
  return out;
}

std::vector<StyledSpan> merge_fragment_runs(std::vector<InlineRun> runs) {
  runs = merge_neighbours(std::move(runs));
  if (!runs.empty()) {
    // The first run loses its leading whitespace and then the last run its trailing whitespace.
    // With a single run both steps act on the same string, so the second has to split the text
    // again after the first has changed it.
    auto& f = runs.front().text;
    f = std::string(split_outer_whitespace(f).core) + std::string(split_outer_whitespace(f).trailing);
    auto& b = runs.back().text;
    auto sp = split_outer_whitespace(b);
    b = std::string(sp.leading) + std::string(sp.core);
  }
  std::vector<StyledSpan> out;
  for (const auto& r : runs) {
    // Trimming can leave an outer run empty, and such a run must not become a span.
    if (r.text.empty()) continue;
    StyledSpan s;
    s.text = r.text;
    s.bold = r.formatting.bold;
    s.italic = r.formatting.italic;
    s.underline = r.formatting.underline;
    s.strikethrough = r.formatting.strikethrough;
    s.script = static_cast<std::uint8_t>(r.formatting.script);
    out.push_back(std::move(s));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Plain texts

namespace {
// The plain counterpart of collect_odf_runs: the same elements become spaces, tabs and breaks, and
// the same ones are skipped. Change both together, or a cell's plain text and its runs will
// disagree.
void plain_text_into(const XmlDocument& d, Id i, std::string& out) {
  for (Id c = i + 1; c < d.nodes[i].subtree_end; c = d.nodes[c].subtree_end) {
    const auto& n = d.nodes[c];
    if (n.kind == XmlNodeKind::text) {
      out += n.text;
    } else if (n.kind == XmlNodeKind::element) {
      const std::string& l = n.local;
      if (l == "s")
        out.append(std::min<std::uint64_t>(space_count(d, c), 1u << 16), ' ');
      else if (l == "tab" || l == "tab-stop")
        out += '\t';
      else if (l == "line-break")
        out += '\n';
      else if (l == "note" || l == "object" || l == "text-box" || l == "annotation" || l == "binary-data" ||
               l == "annotation-end")
        continue;
      else
        plain_text_into(d, c, out);
    }
  }
}
}  // namespace

std::string odf_plain_text(const XmlDocument& d, Id i) {
  std::string out;
  plain_text_into(d, i, out);
  return out;
}

// Uses direct p and h children. Lines within a paragraph are trimmed and joined by a line feed,
// paragraphs by a blank line, so two paragraphs "a" and "b" give "a\n\nb".
std::string odf_cell_text(const XmlDocument& d, Id cell, const OdfContext&) {
  std::string joined;
  for (Id c : child_elements(d, cell)) {
    if (!named(d, c, "p") && !named(d, c, "h")) continue;
    std::string part;
    for (const auto& l : trimmed_lines(odf_plain_text(d, c))) {
      if (!part.empty()) part += '\n';
      part += l;
    }
    if (part.empty()) continue;
    if (!joined.empty()) joined += "\n\n";
    joined += part;
  }
  // A cell may carry its value in attributes without any paragraph; the typed value then stands
  // in. Visible text takes precedence over the stored value.
  if (trim_ws(joined).empty())
    if (auto v = odf_cell_value_text(d, cell); v && !v->empty()) return *v;
  return joined;
}

bool table_has_content(const XmlDocument& d, Id table, const OdfContext& ctx) {
  // Cells are searched at any depth, so content in a nested table counts for the outer one too. An
  // image makes a cell count even without text.
  for (Id c : descendants_named(d, table, "table-cell"))
    if (!trim_ws(odf_cell_text(d, c, ctx)).empty() || has_descendant_named(d, c, "image")) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Typed values

std::optional<std::string> odf_cell_value_text(const XmlDocument& d, Id cell) {
  auto vt = attr_value(d, cell, "value-type");
  if (!vt) return std::nullopt;
  if (*vt == "float" || *vt == "currency" || *vt == "percentage") {
    auto v = attr_value(d, cell, "value");
    if (!v) return std::nullopt;
    std::string t = trim_ws(*v);
    double x = 0;
    const char* b = t.data() + (t.starts_with("+") ? 1 : 0);
    auto [p, ec] = std::from_chars(b, t.data() + t.size(), x);
    // Whole numbers written with a dot or exponent are shortened: "12.0" gives "12" and "1e3"
    // gives "1000", while "12.5" stays as it is. The 1e15 bound keeps to values a double holds
    // exactly and that fit the integer cast.
    if (ec == std::errc() && p == t.data() + t.size() && std::isfinite(x) && x == std::floor(x) &&
        std::fabs(x) < 1e15 && t.find_first_of(".eE") != std::string::npos)
      return fmt::format("{}", static_cast<std::int64_t>(x));
    // Other numbers are returned as written, minus leading plus signs, so no digits are lost
    // through a double. This also covers text that did not parse as a number.
    std::string_view s = t;
    while (s.starts_with("+")) s.remove_prefix(1);
    return std::string(s);
  }
  if (*vt == "date") {
    auto v = attr_value(d, cell, "date-value");
    if (!v) return std::nullopt;
    std::string t = trim_ws(*v);
    auto tp = t.find('T');
    if (tp == std::string::npos) return t;
    std::string time = t.substr(tp + 1);
    // A single colon means the seconds are missing, so a time of 10:30 becomes 10:30:00. A date
    // without "T" has already been returned unchanged.
    if (std::count(time.begin(), time.end(), ':') == 1) time += ":00";
    return t.substr(0, tp) + " " + time;
  }
  if (*vt == "time") {
    auto v = attr_value(d, cell, "time-value");
    if (!v) return std::nullopt;
    return odf_duration_text(trim_ws(*v));
  }
  if (*vt == "boolean") {
    // "1" is how some writers spell true; it reads as True like "true".
    auto v = attr_value(d, cell, "boolean-value");
    // A missing attribute compares unequal to both spellings and so reads as False.
    return std::string(v == "true" || v == "1" ? "True" : "False");
  }
  if (*vt == "string") return std::string(attr_value(d, cell, "string-value").value_or(""));
  return std::nullopt;
}

// Turns an ISO 8601 duration into days and a clock time. "PT26H" gives "1 day, 2:00:00" and
// "PT1.5S" gives "0:00:01.500000"; text that does not fit the accepted form gives nullopt.
std::optional<std::string> odf_duration_text(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  std::size_t i = 0;
  while (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i >= text.size() || text[i] != 'P') return std::nullopt;
  std::string_view rest = text.substr(i + 1);
  std::string_view date = rest, time;
  // The part before "T" is parsed apart from the part after it because "M" is minutes only in the
  // latter. Before "T" just days are accepted, so years, months and weeks make the whole text
  // unreadable.
  if (auto t = rest.find('T'); t != std::string_view::npos) {
    date = rest.substr(0, t);
    time = rest.substr(t + 1);
  }
  long double seconds = 0;
  auto part = [&](std::string_view p, bool is_time) -> bool {
    std::string num;
    for (char c : p) {
      if ((c >= '0' && c <= '9') || c == '.' || c == ',') {
        // A comma is accepted as the decimal sign and stored as a dot, which is what from_chars
        // expects.
        num += c == ',' ? '.' : c;
        continue;
      }
      if (num.empty()) return false;
      long double mul = 0;
      if (!is_time && c == 'D')
        mul = 86400;
      else if (is_time && c == 'H')
        mul = 3600;
      else if (is_time && c == 'M')
        mul = 60;
      else if (is_time && c == 'S')
        mul = 1;
      else
        return false;
      double v = 0;
      auto [q, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
      if (ec != std::errc() || q != num.data() + num.size()) return false;
      seconds += v * mul;
      num.clear();
    }
    // Digits left over without a unit letter make the part invalid, so "PT5" is refused. An empty
    // part is fine and adds nothing.
    return num.empty();
  };
  if (!part(date, false) || !part(time, true)) return std::nullopt;
  long double us = std::round(seconds * 1'000'000.0L);
  constexpr long double kMax = static_cast<long double>(std::numeric_limits<std::int64_t>::max());
  // The comparison comes before the cast, because casting a value beyond the 64-bit range is
  // undefined. The total is not negative at this point, so the negation below cannot overflow.
  std::int64_t total = us >= kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(us);
  if (negative) total = -total;
  constexpr std::int64_t kDay = 86'400'000'000;
  std::int64_t days = total / kDay;
  std::int64_t rem = total % kDay;
  // Division truncates towards zero, so a negative remainder is moved into the day before. For
  // "-PT1H" days is 0 and rem is minus one hour; they become -1 and 23 hours, printed as "-1 day,
  // 23:00:00".
  if (rem < 0) {
    rem += kDay;
    --days;
  }
  std::string out;
  if (days != 0) out = fmt::format("{} day{}, ", days, (days == 1 || days == -1) ? "" : "s");
  std::int64_t h = rem / 3'600'000'000, m = rem / 60'000'000 % 60, s = rem / 1'000'000 % 60, u = rem % 1'000'000;
  out += fmt::format("{}:{:02}:{:02}", h, m, s);
  if (u != 0) out += fmt::format(".{:06}", u);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Annotations and notes

namespace {
// A missing child and one with blank text both give nullopt, so callers need a single test.
std::optional<std::string> child_element_text(const XmlDocument& d, Id e, std::string_view name) {
  auto c = first_child_named(d, e, name);
  if (!c) return std::nullopt;
  std::string t = trim_ws(xml_descendant_text(d, *c));
  if (t.empty()) return std::nullopt;
  return t;
}

// The nearest enclosing heading or paragraph is the anchor. An annotation outside both has none
// but is still recorded.
std::optional<Id> annotation_anchor(const XmlDocument& d, Id a) {
  for (int64_t p = d.nodes[a].parent; p >= 0; p = d.nodes[p].parent)
    if (named(d, static_cast<Id>(p), "h") || named(d, static_cast<Id>(p), "p")) return static_cast<Id>(p);
  return std::nullopt;
}

// Builds "[author: X (Y), time: T]: body" and leaves out the pieces that are absent. Initials are
// looked up only when there is a creator, and with neither header parts nor body no record is
// made.
std::optional<AnnotationRecord> read_annotation(const XmlDocument& d, Id a) {
  std::vector<std::string> parts;
  if (auto creator = child_element_text(d, a, "creator")) {
    auto initials = child_element_text(d, a, "creator-initials");
    if (!initials) initials = child_element_text(d, a, "sender-initials");
    parts.push_back(initials ? fmt::format("author: {} ({})", *creator, *initials)
                             : fmt::format("author: {}", *creator));
  }
  if (auto date = child_element_text(d, a, "date")) parts.push_back("time: " + *date);
  std::string body;
  for (Id c : child_elements(d, a)) {
    if (!named(d, c, "p")) continue;
    std::string t = trim_ws(odf_plain_text(d, c));
    if (t.empty()) continue;
    if (!body.empty()) body += '\n';
    body += t;
  }
  AnnotationRecord r;
  if (!parts.empty()) {
    std::string joined;
    for (const auto& p : parts) joined += (joined.empty() ? "" : ", ") + p;
    r.text = body.empty() ? "[" + joined + "]" : "[" + joined + "]: " + body;
  } else if (!body.empty()) {
    r.text = body;
  } else {
    return std::nullopt;
  }
  if (auto v = attr_value(d, a, "name")) r.name = std::string(*v);
  if (auto v = attr_value(d, a, "parent-name")) r.parent_name = std::string(*v);
  r.element = a;
  r.anchor = annotation_anchor(d, a);
  return r;
}
}  // namespace

std::vector<AnnotationRecord> collect_annotations(const XmlDocument& d, Id x) {
  std::vector<AnnotationRecord> out;
  for (Id a : descendants_named(d, x, "annotation")) {
    // Annotations inside tracked-changes belong to the change record, not to the running text, and
    // are left out.
    if (has_ancestor_named(d, a, "tracked-changes")) continue;
    if (auto r = read_annotation(d, a)) out.push_back(std::move(*r));
  }
  return out;
}

// Groups record indexes into threads, root first and then replies depth first. If 1 and 3 reply to
// 0 and 2 replies to 1, the group is 0, 1, 2, 3. Each index ends up in exactly one group.
std::vector<std::vector<std::size_t>> thread_annotations(const std::vector<AnnotationRecord>& records) {
  std::map<std::string, std::size_t> by_name;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records[i].name) by_name[*records[i].name] = i;
  std::vector<std::vector<std::size_t>> replies(records.size());
  std::vector<bool> is_reply(records.size(), false), visited(records.size(), false);
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!records[i].parent_name) continue;
    auto it = by_name.find(*records[i].parent_name);
    // A reply to an unknown name or to itself is treated as a root, so it starts a thread of its
    // own instead of being lost.
    if (it == by_name.end() || it->second == i) continue;
    replies[it->second].push_back(i);
    is_reply[i] = true;
  }
  std::vector<std::vector<std::size_t>> groups;
  auto collect = [&](std::size_t root) {
    std::vector<std::size_t> group, stack{root};
    while (!stack.empty()) {
      std::size_t r = stack.back();
      stack.pop_back();
      if (visited[r]) continue;
      visited[r] = true;
      group.push_back(r);
      // Replies are pushed in reverse because the stack hands back the last one first; they are
      // therefore visited in record order.
      for (auto it = replies[r].rbegin(); it != replies[r].rend(); ++it)
        if (!visited[*it]) stack.push_back(*it);
    }
    groups.push_back(std::move(group));
  };
  for (std::size_t i = 0; i < records.size(); ++i)
    if (!is_reply[i] && !visited[i]) collect(i);
  // Records that reply to each other in a circle have no root and are missed by the first pass.
  // The second pass starts a group at the first one still unvisited, and the visited flags stop
  // the circle.
  for (std::size_t i = 0; i < records.size(); ++i)
    if (!visited[i]) collect(i);
  return groups;
}

// A note's paragraphs are kept apart by a line feed and its spaces, tabs and breaks are
// expanded, so that words of neighbouring paragraphs do not run together.
std::vector<std::pair<Id, std::string>> collect_note_bodies(const XmlDocument& d, Id x) {
  std::vector<std::pair<Id, std::string>> out;
  for (Id n : descendants_named(d, x, "note")) {
    auto body = first_child_named(d, n, "note-body");
    if (!body) continue;
    std::string text;
    for (Id c : child_elements(d, *body)) {
      // Paragraphs and headings go through the expanding reader; other children, such as lists,
      // contribute their raw text nodes.
      std::string t = (named(d, c, "p") || named(d, c, "h")) ? odf_plain_text(d, c) : xml_descendant_text(d, c);
      t = trim_ws(t);
      if (t.empty()) continue;
      if (!text.empty()) text += '\n';
      text += t;
    }
    text = trim_ws(text);
    // The id paired with the text is the note element, not its body, and notes without visible
    // text are left out.
    if (!text.empty()) out.emplace_back(n, std::move(text));
  }
  return out;
}

}  // namespace vellith::odf
