/*
 * Renders the flat item list into HTML and, alongside it, the structure index, the plain-text
 * blocks and the image assets. One EmitState travels through the render functions: they append to
 * its body in document order and share its counters, open sections and context, so the order of
 * calls decides ids and nesting. Front matter is written first, then the body, where headings open
 * sections and other items go through render_block. Layout results are copied into the state
 * beforehand, which lets inline text link to targets that have not been rendered yet.
 * render_page_html finally wraps the body and moves the collected data out.
 */
#include <algorithm>
#include <cmath>

#include "base/regex.h"
#include "paper_engine/emit/emit.h"
#include "paper_engine/text.h"

namespace zelto::paper_engine {

namespace {

// Accepts a whole marker such as "3.", "(a)" or "iv)". The closing dot or bracket is required, and
// letters must be lower case, so a bullet sign does not make a list ordered.
const base::Regex& ordered_marker() {
  static const base::Regex p = base::Regex::builtin(R"(^\(?(?:\d{1,3}|[a-z]|[ivxl]{1,5})[.)]$)", kPaperPatterns);
  return p;
}
// Matches bracketed numbers only, single or combined, as in "[4]" or "[1, 3-5; 9]". Brackets
// holding words are left alone.
const base::Regex& citation_group() {
  static const base::Regex p = base::Regex::builtin(R"(\[(\d{1,4}(?:\s*[,;–-]\s*\d{1,4})*)\])", kPaperPatterns);
  return p;
}
// The character before the word is captured as lead and must not be a letter, which keeps "config
// 3" from matching. Lead and tail are part of the match, so a replacement has to write them back.
// Space before the number is optional here, so "Fig.3" matches.
const base::Regex& figure_mention() {
  static const base::Regex p = base::Regex::builtin(
      R"((?P<lead>^|[^A-Za-z])(?P<word>[Ff]ig(?:ure)?s?\.?)(?P<space>\s*)(?P<number>\d{1,3}[a-z]?|[IVXLCivxlc]{1,8})(?P<tail>[^A-Za-z0-9]|$))",
      kPaperPatterns);
  return p;
}
// Same groups as figure_mention, but at least one space must stand between the word and the
// number.
const base::Regex& table_mention() {
  static const base::Regex p = base::Regex::builtin(
      R"((?P<lead>^|[^A-Za-z])(?P<word>[Tt]ables?)(?P<space>\s+)(?P<number>\d{1,3}[a-z]?|[IVXLCivxlc]{1,8})(?P<tail>[^A-Za-z0-9]|$))",
      kPaperPatterns);
  return p;
}

enum class Context { FrontMatter, Abstract, Section };

// Holds references to the document and the crop function, so both must outlive it.
struct EmitState {
  const VellithDoc& doc;
  const CropFn& crop;
  std::string body;
  PaperStructure structure;
  std::vector<ReaderBlock> blocks;
  std::vector<PaperAsset> assets;
  std::vector<std::string> warnings;
  std::optional<std::string> title;
  std::vector<std::string> footnote_numbers;
  std::map<std::string, std::string> figure_ids, table_ids, citation_targets;
  std::map<std::string, std::vector<const GroupItem*>> nested_lists;

  std::vector<std::pair<uint32_t, std::string>> open_sections;
  std::optional<uint32_t> last_appendix_letter;
  uint32_t last_appendix_level = 1;
  uint32_t min_heading_level = 1;
  int32_t level_offset = 0;
  uint32_t section = 0, subsection = 0, subsubsection = 0, paragraph = 0, figure = 0, table = 0, equation = 0, list = 0;
  uint32_t highest_page = 0;
  bool bib_open = false, abstract_open = false;
  Context context = Context::FrontMatter;

  EmitState(const VellithDoc& d, const CropFn& c, const std::vector<BodyItem>& items, const PaperLayout& layout)
      : doc(d), crop(c) {
    // Indexes groups whose parent is a text, so render_list can find the lists nested under an
    // item by the item's self_ref. They keep the order of doc.groups.
    for (const auto& g : doc.groups) {
      if (!g.parent) continue;
      auto r = parse_ref(g.parent->ref);
      if (!r || r->collection != "texts" || r->index >= doc.texts.size()) continue;
      const auto& parent = doc.texts[r->index];
      if (parent.self_ref) nested_lists[*parent.self_ref].push_back(&g);
    }
    // The smallest heading level in the body serves as the base: if the headings start at level 2,
    // level 2 is treated as the top. Headings before body_start are left out so the title does not
    // lower it.
    std::optional<uint32_t> min_level;
    for (size_t i = layout.body_start; i < items.size(); ++i) {
      if (items[i].kind != BodyKind::SectionHeader) continue;
      uint32_t level = items[i].text().level.value_or(1);
      if (!min_level || level < *min_level) min_level = level;
    }
    min_heading_level = min_level.value_or(1);
    title = layout.title;
    footnote_numbers = layout.footnote_numbers;
    figure_ids = layout.figure_ids;
    table_ids = layout.table_ids;
    citation_targets = citation_keys(layout.bibliography);
  }

  std::string asset_url(std::string name, std::string bytes) {
    // The URL is built before name is moved into the asset list. The base placeholder stays in the
    // HTML as literal text.
    std::string url = "{{PAPER_ASSET_BASE}}/assets/" + name;
    assets.push_back({std::move(name), std::move(bytes)});
    return url;
  }

  void push_block(std::string id, std::string type, std::string text, std::optional<uint32_t> level,
                  std::optional<std::string> kind) {
    blocks.push_back(
        {std::move(id), std::move(type), std::move(text), level, std::move(kind), std::nullopt, std::nullopt});
  }

  // Closes open sections from the innermost outwards until one above the given level remains.
  // Levels start at 1, so passing 1 closes everything. The reference list also needs its inner
  // list element ended first.
  void close_sections(uint32_t level) {
    while (!open_sections.empty() && open_sections.back().first >= level) {
      if (open_sections.back().second == "bib" && bib_open) {
        body += "</ul>\n";
        bib_open = false;
      }
      open_sections.pop_back();
      body += "</section>\n";
    }
  }

  // Each call uses up a number, so call it only once the block is sure to be written. The third
  // paragraph gives "abstract.p3" in the abstract, "S2.SS1.p3" in a subsection, and "S0.p3" when
  // no section is open.
  std::string paragraph_id() {
    ++paragraph;
    if (context == Context::Abstract) return "abstract.p" + std::to_string(paragraph);
    std::string section_id = open_sections.empty() ? "S0" : open_sections.back().second;
    return section_id + ".p" + std::to_string(paragraph);
  }

  // Uses the first provenance that names a page. It also raises highest_page, which
  // render_page_html needs for the page count, so the call matters even beyond its return value.
  std::string page_attribute(const std::vector<Provenance>& prov) {
    for (const auto& p : prov) {
      if (!p.page_no) continue;
      highest_page = std::max(highest_page, *p.page_no);
      return " data-page=\"" + std::to_string(*p.page_no) + "\"";
    }
    return {};
  }
};

// ---- inline runs ----

std::string cite_link(EmitState& s, uint32_t n, bool& found) {
  std::string key = std::to_string(n);
  auto it = s.citation_targets.find(key);
  if (it == s.citation_targets.end()) return key;
  // Set on a hit and never cleared, so one known number is enough to mark the whole bracket group
  // as linked.
  found = true;
  return "<a class=\"ltx_ref\" href=\"#" + it->second + "\">" + key + "</a>";
}

std::string link_citation_numbers(EmitState& s, const std::string& part, bool& found) {
  size_t dash = std::string::npos, dash_len = 0;
  // Looks for the first dash, either the one-byte hyphen or the en dash, which takes three bytes
  // in UTF-8; dash_len lets the right side start after the full character.
  for (size_t i = 0; i < part.size(); ++i) {
    if (part[i] == '-') {
      dash = i;
      dash_len = 1;
      break;
    }
    if (part.compare(i, 3, "–") == 0) {
      dash = i;
      dash_len = 3;
      break;
    }
  }
  if (dash != std::string::npos) {
    auto left = parse_unsigned(trim(part.substr(0, dash)), UINT32_MAX);
    auto right = parse_unsigned(trim(part.substr(dash + dash_len)), UINT32_MAX);
    // Only the two ends of a range become links: "3-6" links 3 and 6. A range that runs backwards
    // or spans more than 40 is not handled as a range and falls through to the single-number case.
    if (left && right && *left < *right && *right - *left <= 40) {
      std::string d = part.find("–") != std::string::npos ? "–" : "-";
      return cite_link(s, uint32_t(*left), found) + d + cite_link(s, uint32_t(*right), found);
    }
  }
  std::string t = trim(part);
  if (auto n = parse_unsigned(t, UINT32_MAX)) return cite_link(s, uint32_t(*n), found);
  return t;
}

std::string link_figure_table_refs(EmitState& s, const std::string& text, bool figures) {
  const auto& pattern = figures ? figure_mention() : table_mention();
  const auto& ids = figures ? s.figure_ids : s.table_ids;
  std::string out;
  size_t pos = 0;
  while (pos <= text.size()) {
    auto m = pattern.find(text, pos);
    if (!m) break;
    std::string lead = *m->named("lead"), word = *m->named("word"), space = *m->named("space"),
                number = *m->named("number"), tail = m->named("tail").value_or("");
    // Text between matches is copied unchanged. A mention whose label no caption carries is copied
    // as found, so no link points to a missing id.
    out.append(text, pos, m->begin() - pos);
    auto key = normalise_number_label(number);
    auto it = key ? ids.find(*key) : ids.end();
    if (it != ids.end()) {
      out += lead + "<a class=\"ltx_ref\" href=\"#" + it->second + "\">" + word + space + number + "</a>" + tail;
    } else {
      out.append(text, m->begin(), m->end() - m->begin());
    }
    // Keeps the loop moving if a match has no length, by copying one character and stepping past
    // it.
    if (m->end() == m->begin()) {
      if (m->end() < text.size()) out += text[m->end()];
      pos = m->end() + 1;
    } else {
      pos = m->end();
    }
  }
  if (pos < text.size()) out.append(text, pos);
  return out;
}

// Expects text that is already escaped and returns markup. Escaping afterwards would turn the new
// links into visible text. Input above 20000 bytes is returned without links.
std::string link_citations(EmitState& s, const std::string& text) {
  if (text.size() > 20000) return text;
  std::string t = text;
  if (!s.citation_targets.empty()) {
    t = citation_group().replace_all(t, [&](const base::RegexMatch& m) {
      std::string group = m.group(1);
      bool found = false;
      std::vector<std::string> parts;
      size_t start = 0;
      for (size_t i = 0; i <= group.size(); ++i) {
        if (i == group.size() || group[i] == ',' || group[i] == ';') {
          parts.push_back(group.substr(start, i - start));
          start = i + 1;
        }
      }
      std::string joined;
      for (size_t i = 0; i < parts.size(); ++i) {
        if (i) joined += ", ";
        joined += link_citation_numbers(s, parts[i], found);
      }
      // With at least one known number the group is rebuilt with comma separators, so "[1; 2]"
      // becomes "[1, 2]". With none, the original text and its separators stay.
      return found ? "[" + joined + "]" : "[" + group + "]";
    });
  }
  t = link_figure_table_refs(s, t, true);
  return link_figure_table_refs(s, t, false);
}

std::string autolink_urls(EmitState& s, const TextItem& item);

std::string render_inline_group(EmitState& s, const TextItem& item) {
  std::string out;
  // Holds the plain text of the previous piece rather than its markup, so the separator depends on
  // the words and not on closing tags.
  std::optional<std::string> previous;
  for (const auto& child : item.children) {
    auto r = parse_ref(child.ref);
    if (!r || r->collection != "groups" || r->index >= s.doc.groups.size()) continue;
    for (const auto& gc : s.doc.groups[r->index].children) {
      auto t = parse_ref(gc.ref);
      if (!t || t->collection != "texts" || t->index >= s.doc.texts.size()) continue;
      const TextItem& T = s.doc.texts[t->index];
      if (previous) out += join_separator(*previous, T.text);
      out += autolink_urls(s, T);
      previous = item_text(s.doc, T);
    }
  }
  return out;
}

// Renders one text and, through render_inline_group, its nested pieces. A hyperlink takes
// precedence: the item becomes a link without formatting of its own, and a URL outside the three
// accepted schemes leaves just the content.
std::string autolink_urls(EmitState& s, const TextItem& item) {
  if (item.hyperlink) {
    std::string content = item.children.empty() ? std::string() : render_inline_group(s, item);
    if (trim(content).empty()) content = html_escape(fix_punctuation_spacing(trim(item.text)));
    std::string url = trim(*item.hyperlink);
    if (url.starts_with("https://") || url.starts_with("http://") || url.starts_with("mailto:"))
      return "<a href=\"" + html_escape(url) + "\">" + content + "</a>";
    return content;
  }
  std::string content = !item.children.empty() ? render_inline_group(s, item)
                                               : link_citations(s, html_escape(fix_punctuation_spacing(item.text)));
  // Each step wraps the result of the one before, so strikethrough ends up innermost, then
  // underline, italic and bold, with subscript or superscript outermost. Empty content is left
  // unwrapped to avoid empty elements.
  if (item.formatting && !content.empty()) {
    const auto& f = *item.formatting;
    if (f.strikethrough.value_or(false)) content = "<s>" + content + "</s>";
    if (f.underline.value_or(false)) content = "<u>" + content + "</u>";
    if (f.italic.value_or(false)) content = "<i>" + content + "</i>";
    if (f.bold.value_or(false)) content = "<b>" + content + "</b>";
    if (f.script && *f.script == "sub") content = "<sub>" + content + "</sub>";
    if (f.script && *f.script == "super") content = "<sup>" + content + "</sup>";
  }
  return content;
}

// Falls back to the item's own text when its children produce nothing visible.
std::string render_inline_runs(EmitState& s, const TextItem& item) {
  if (item.hyperlink) return autolink_urls(s, item);
  if (!item.children.empty()) {
    std::string g = render_inline_group(s, item);
    if (!trim(g).empty()) return g;
  }
  return link_citations(s, html_escape(fix_punctuation_spacing(trim(item.text))));
}

// ---- sections ----

const char* kSectionClass[] = {"ltx_section", "ltx_subsection", "ltx_subsubsection"};
// These arrays are indexed by section level minus one and need an entry for levels 1 to 3.
const char* kHeadingTag[] = {"h2", "h3", "h4"};
const char* kTitleClass[] = {"ltx_title_section", "ltx_title_subsection", "ltx_title_subsubsection"};
const char* kTagClass[] = {"ltx_tag_section", "ltx_tag_subsection", "ltx_tag_subsubsection"};

// Takes a signed wide value because differences of document levels can be zero or negative.
int32_t clamp3(int64_t v) { return int32_t(std::clamp<int64_t>(v, 1, 3)); }

// Chooses a nesting level from the printed number where possible, else from the document level,
// and opens the section there. The wanted level is f; L is what the currently open sections allow.
// Ids count sections in order of appearance and do not use the printed number, so a third section
// headed "5" still becomes S3.
void render_sections(EmitState& s, const HeadingNumber& parsed, const std::string& raw, uint32_t doc_level,
                     bool is_references) {
  // The abstract is not kept in open_sections, so close_sections would not end it; it has to be
  // closed here before a section opens.
  if (s.abstract_open) {
    s.body += "</div>\n";
    s.abstract_open = false;
    s.paragraph = 0;
  }
  if (is_references) {
    s.close_sections(1);
    s.body += "<section id=\"bib\" class=\"ltx_bibliography\">\n<h2 class=\"ltx_title ltx_title_bibliography\">" +
              html_escape(trim(raw)) + "</h2>\n<ul class=\"ltx_biblist\">\n";
    s.open_sections.emplace_back(1, "bib");
    s.bib_open = true;
    s.structure.toc.push_back({"bib", truncate_chars(trim(raw), 180), std::nullopt, 1});
    return;
  }
  // The reference list is open at level 1, so without this the next heading could nest inside it
  // as level 2. Closing it first makes that heading start at the top.
  if (!s.open_sections.empty() && s.open_sections.back().second == "bib") s.close_sections(1);

  int64_t G = doc_level == 0 ? 1 : doc_level;
  int64_t m = s.min_heading_level;
  int64_t o = s.level_offset;
  const auto& n = parsed.number;
  std::optional<uint32_t> letter;
  int32_t f;
  bool has_dot = n && n->find('.') != std::string::npos;
  bool all_digits = n && !n->empty() && std::all_of(n->begin(), n->end(), [](char c) { return c >= '0' && c <= '9'; });
  if (n && n->size() == 1 && (*n)[0] >= 'A' && (*n)[0] <= 'Z') {
    letter = uint32_t((*n)[0]);
    int32_t f0 = clamp3(G - m + 1);
    // An appendix letter later than the previous one, such as B after A, takes the same level as
    // its predecessor whatever the document level says. Otherwise the document level decides.
    f = (s.last_appendix_letter && *s.last_appendix_letter < *letter) ? int32_t(s.last_appendix_level) : f0;
  } else if (has_dot) {
    f = int32_t(std::min<size_t>(std::count(n->begin(), n->end(), '.') + 1, 3));
  } else if (all_digits) {
    f = 1;
  } else if (!n && is_unnumbered_heading(parsed.title)) {
    f = 1;
  } else {
    // Places the heading relative to the last numbered one through level_offset. With a base of 1
    // and "3" at document level 2 placed on level 1, the offset is 1, and an unnumbered heading at
    // document level 3 gets 3 - (1 + 1) + 1 = 2.
    f = clamp3(G - (m + o) + 1);
  }
  int32_t t = s.open_sections.empty() ? 0 : int32_t(s.open_sections.back().first);
  // A section can be at most one level deeper than the open one, so "2.1.1" straight under a level
  // 1 section becomes level 2, and a first heading is level 1.
  int32_t L = std::min({f, t + 1, 3});
  if (letter) {
    s.last_appendix_letter = letter;
    s.last_appendix_level = uint32_t(L);
  }
  // The offset is learned from numbered headings only. A dotted number whose level was cut by the
  // nesting limit is ignored, since it says nothing reliable about how document levels map to
  // sections.
  if (n && (L == f || !has_dot)) s.level_offset = int32_t(G - L);
  s.close_sections(uint32_t(L));
  // Read after close_sections, when the innermost open section is the parent. Read earlier, it
  // could name a sibling that has just been closed.
  std::string parent = s.open_sections.empty() ? "S0" : s.open_sections.back().second;
  std::string id;
  if (L == 1) {
    ++s.section;
    s.subsection = s.subsubsection = 0;
    id = "S" + std::to_string(s.section);
  } else if (L == 2) {
    ++s.subsection;
    s.subsubsection = 0;
    id = parent + ".SS" + std::to_string(s.subsection);
  } else {
    ++s.subsubsection;
    id = parent + ".SSS" + std::to_string(s.subsubsection);
  }
  s.open_sections.emplace_back(uint32_t(L), id);
  s.paragraph = 0;
  s.context = Context::Section;
  int k = L - 1;
  std::string tag = n ? "<span class=\"ltx_tag " + std::string(kTagClass[k]) + "\">" + *n + " </span>" : "";
  std::string display = !parsed.title.empty() ? parsed.title : n.value_or("");
  s.body += "<section id=\"" + id + "\" class=\"" + kSectionClass[k] + "\">\n<" + kHeadingTag[k] +
            " class=\"ltx_title " + kTitleClass[k] + "\">" + tag + html_escape(display) + "</" + kHeadingTag[k] + ">\n";
  s.structure.toc.push_back({id, truncate_chars(display, 180), n, uint32_t(L)});
  // The block type is "h2" at each depth; the level field carries the real heading level, 2 to 4.
  s.push_block(id, "h2", trim(raw), uint32_t(L + 1), std::nullopt);
}

// ---- blocks ----

bool render_footnote(EmitState& s, const TextItem& item) {
  auto [marker, body] = parse_footnote(item_text(s.doc, item));
  if (!marker) {
    // A note without a parsed marker gets a second chance: it may start with one of the footnote
    // numbers seen elsewhere in the document.
    if (auto note = match_inline_note(body, s.footnote_numbers); note && note->kind == InlineNote::Kind::Leading) {
      marker = note->marker;
      body = note->body;
    }
  }
  // Returns before paragraph_id is called, so an empty note leaves no gap in the numbering.
  if (body.empty()) return false;
  std::string id = s.paragraph_id();
  std::string page = s.page_attribute(item.prov);
  std::string marker_markup = marker ? "<sup class=\"ltx_tag ltx_tag_note\">" + *marker + "</sup> " : "";
  s.body += "<div class=\"ltx_para ltx_role_footnote\" id=\"" + id + "\"" + page + "><p class=\"ltx_p\" id=\"" + id +
            ".1\">" + marker_markup + link_citations(s, html_escape(body)) + "</p></div>\n";
  std::string text;
  if (!marker) {
    text = body;
  } else if (std::all_of(marker->begin(), marker->end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Plain text sets numeric markers in brackets, as in "[3] See the appendix", and puts other
    // markers such as "*" directly before the note.
    text = "[" + *marker + "] " + body;
  } else {
    text = *marker + " " + body;
  }
  s.push_block(id, "p", text, std::nullopt, std::string("footnote"));
  return true;
}

void render_paragraph(EmitState& s, const TextItem& item) {
  std::string text = item_text(s.doc, item);
  if (auto run_in = split_run_in_heading(text)) {
    // The run-in label becomes an unnumbered section at document level 1, and the text after it is
    // rendered as a paragraph inside that section.
    render_sections(s, HeadingNumber{run_in->label, std::nullopt}, run_in->label, 1, false);
    if (!trim(run_in->body).empty()) {
      // Copying the item keeps its provenance, so the remaining text still carries the page
      // number.
      TextItem copy = item;
      copy.text = run_in->body;
      render_paragraph(s, copy);
    }
    return;
  }
  // Writes the HTML and the matching text block under one id, so the two stay paired. The inner
  // paragraph element takes the same id with ".1" added.
  auto para = [&](const std::string& content, const std::string& block_text) {
    std::string id = s.paragraph_id();
    std::string page = s.page_attribute(item.prov);
    s.body += "<div class=\"ltx_para\" id=\"" + id + "\"" + page + "><p class=\"ltx_p\" id=\"" + id + ".1\">" +
              content + "</p></div>\n";
    s.push_block(id, "p", block_text, std::nullopt, std::nullopt);
  };
  // Only numbers known from the document's footnotes are offered to the matcher.
  auto note = match_inline_note(trim(text), s.footnote_numbers);
  if (!note) {
    std::string content = render_inline_runs(s, item);
    if (trim(content).empty()) return;
    para(content, trim(text));
    return;
  }
  std::string content, block_text;
  if (note->kind == InlineNote::Kind::Leading) {
    content = "<span class=\"ltx_tag ltx_role_footnote\">" + note->marker + "</span> " +
              link_citations(s, html_escape(note->body));
    block_text = note->marker + " " + note->body;
  } else {
    content = link_citations(s, html_escape(note->before)) + "<sup class=\"ltx_tag ltx_tag_note\">" + note->marker +
              "</sup>" + note->after;
    // The block text keeps the marker readable without markup: "as shown", marker 3 and "." give
    // "as shown[3].".
    block_text = note->before + "[" + note->marker + "]" + note->after;
  }
  if (trim(block_text).empty()) return;
  para(content, block_text);
}

// Renders a list and the lists nested under its items, five levels at most. A list without
// readable items returns before the counter moves, so it uses no id. Nested lists take the next
// free number: one inside I1 may be I2.
void render_list(EmitState& s, const GroupItem& group, uint32_t depth) {
  if (depth > 4) return;
  auto items = group_text_children(s.doc, group.children);
  if (items.empty()) return;
  std::string list_id = "I" + std::to_string(++s.list);
  // A single enumerated item or ordered marker makes the whole list ordered.
  bool ordered = false;
  for (const TextItem* it : items) {
    if (it->enumerated.value_or(false)) ordered = true;
    if (it->marker && ordered_marker().search(trim(*it->marker))) ordered = true;
  }
  const char* element = ordered ? "ol" : "ul";
  const char* cls = ordered ? "ltx_enumerate" : "ltx_itemize";
  std::string page = s.page_attribute(items[0]->prov);
  s.body += std::string("<") + element + " class=\"" + cls + "\" id=\"" + list_id + "\"" + page + ">\n";
  for (size_t i = 0; i < items.size(); ++i) {
    const TextItem& it = *items[i];
    std::string item_id = list_id + ".i" + std::to_string(i + 1);
    // Ordered lists are renumbered from 1 and the source markers are not shown: a list starting at
    // "(c)" begins with "1.". Unordered items keep their own marker or get a bullet.
    std::string tag = ordered ? std::to_string(i + 1) + "." : it.marker.value_or("•");
    s.body += "<li class=\"ltx_item\" id=\"" + item_id + "\"><span class=\"ltx_tag ltx_tag_item\">" +
              html_escape(trim(tag)) + "</span><div class=\"ltx_para\" id=\"" + item_id +
              ".p1\"><p class=\"ltx_p\" id=\"" + item_id + ".p1.1\">" + render_inline_runs(s, it) + "</p></div>\n";
    s.push_block(item_id + ".p1.1", "p", trim(item_text(s.doc, it)), std::nullopt, std::nullopt);
    // Nested lists go inside the item element, after its paragraph and before it is closed.
    if (it.self_ref) {
      auto nested = s.nested_lists.find(*it.self_ref);
      if (nested != s.nested_lists.end())
        for (const GroupItem* g : nested->second) render_list(s, *g, depth + 1);
    }
    s.body += "</li>\n";
  }
  s.body += std::string("</") + element + ">\n";
}

void render_listing(EmitState& s, const TextItem& item) {
  std::string id = s.paragraph_id();
  std::string page = s.page_attribute(item.prov);
  std::string text = item_text(s.doc, item);
  // Only trailing space is trimmed, because leading space on the first line is indentation. The
  // plain-text block is trimmed on both sides.
  s.body +=
      "<div class=\"ltx_listing\" id=\"" + id + "\"" + page + "><pre>" + html_escape(trim_end(text)) + "</pre></div>\n";
  s.push_block(id, "p", trim(text), std::nullopt, std::string("code"));
}

// Emits a formula as a cropped page image when one can be obtained, otherwise as escaped text with
// its number in a cell of its own. The structure entry and the block record the number in both
// cases.
void render_equation(EmitState& s, const TextItem& item) {
  uint32_t n = ++s.equation;
  std::string id = "E" + std::to_string(n);
  std::string source = item.orig ? trim(*item.orig) : trim(item.text);
  auto number = find_equation_number(source);
  // Cuts the printed number off the end: for "x = y (3)" that is the one digit plus two brackets,
  // three characters, and then the space before them.
  if (number && source.ends_with("(" + *number + ")"))
    source = trim_end(source.substr(0, source.size() - number->size() - 2));
  std::string trimmed = trim(item.text);
  std::optional<std::string> latex;
  if (!trimmed.empty()) latex = truncate_chars(trimmed, 1000);
  std::string page = s.page_attribute(item.prov);
  std::string content, number_cell;
  std::optional<CropResult> crop;
  // A crop needs a page number and box on the first provenance, a callable crop function, and a
  // known size for that page. If one is absent, or the callback returns nothing, the text form is
  // used.
  if (!item.prov.empty() && item.prov[0].page_no && item.prov[0].bbox && s.crop) {
    auto p = s.doc.pages.find(std::to_string(*item.prov[0].page_no));
    if (p != s.doc.pages.end() && p->second.size) {
      const BBox& b = *item.prov[0].bbox;
      crop = s.crop(CropRequest{b.coord_origin, b.l, b.t, b.r, b.b, p->second.size->width, p->second.size->height,
                                *item.prov[0].page_no});
    }
  }
  if (crop) {
    // Only the PNG bytes are moved out; the width and height are still read from crop afterwards.
    std::string url = s.asset_url("formula_" + std::to_string(n) + ".png", std::move(crop->png));
    content = "<img src=\"" + url + "\" class=\"ltx_graphics ltx_formula_img\" alt=\"" + html_escape(source) +
              "\" width=\"" + std::to_string(crop->width) + "\" height=\"" + std::to_string(crop->height) + "\"/>";
  } else {
    content = html_escape(latex ? *latex : source);
    if (number)
      number_cell =
          "<td rowspan=\"1\" colspan=\"1\" class=\"ltx_eqn_cell ltx_eqn_eqno ltx_align_right\"><span class=\"ltx_tag "
          "ltx_tag_equation\">(" +
          *number + ")</span></td>";
  }
  s.body += "<table id=\"" + id + "\" class=\"ltx_equation ltx_eqn_table\"" + page +
            "><tbody class=\"ltx_tbody\"><tr class=\"ltx_tr\"><td rowspan=\"1\" colspan=\"1\" class=\"ltx_eqn_cell "
            "ltx_eqn_center_align\">" +
            content + "</td>" + number_cell + "</tr></tbody></table>\n";
  s.structure.equations[id] = EquationEntry{id, number, latex};
  s.push_block(id, "p", number ? "(" + *number + ") " + source : source, std::nullopt, std::string("equation"));
}

uint32_t clamp_dimension(double v) {
  // Written as a negated comparison so that NaN also gives 0. The upper limit is needed because
  // converting a double outside the range of uint32_t is undefined behaviour in C++.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return uint32_t(v);
}

void render_figure(EmitState& s, const PictureItem& pic) {
  // The id follows the running count while the visible tag prefers the caption's own label, so F3
  // may be shown as "Figure 5". A picture without usable image data still takes a number.
  uint32_t n = ++s.figure;
  std::string id = "F" + std::to_string(n);
  auto parsed = parse_caption(caption_text(s.doc, pic.captions).value_or(""));
  std::string tag_text = "Figure " + parsed.label.value_or(std::to_string(n));
  std::string page = s.page_attribute(pic.prov);
  std::string img;
  std::optional<std::string> url;
  if (pic.image && pic.image->uri) {
    auto data = decode_data_uri(*pic.image->uri);
    if (!data) {
      // Undecodable data only adds a warning; the figure is still written with its caption.
      s.warnings.push_back("第 " + std::to_string(n) + " 张图片的数据无法解码");
    } else {
      // Image types other than the ones named here are given the png extension.
      std::string ext = data->mime == "image/gif"    ? "gif"
                        : data->mime == "image/jpeg" ? "jpg"
                        : data->mime == "image/webp" ? "webp"
                                                     : "png";
      url = s.asset_url("figure_" + std::to_string(n) + "." + ext, std::move(data->bytes));
      uint32_t w = 0, h = 0;
      if (pic.image->size) {
        w = clamp_dimension(pic.image->size->width);
        h = clamp_dimension(pic.image->size->height);
      }
      img = "<img src=\"" + *url + "\" class=\"ltx_graphics\" id=\"" + id + ".g1\" alt=\"" + html_escape(parsed.rest) +
            "\" width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) + "\" loading=\"lazy\"/>";
    }
  }
  s.body += "<figure id=\"" + id + "\" class=\"ltx_figure\"" + page + ">\n" + img +
            render_float_caption("ltx_tag_figure", tag_text, parsed.rest) + "</figure>\n";
  std::optional<std::string> caption;
  if (!parsed.rest.empty()) caption = truncate_chars(parsed.rest, 500);
  s.structure.figures[id] = FloatEntry{id, tag_text, caption, url};
  // With an image the block is of type "img" and carries the URL. Without one, the caption alone
  // becomes a text block, and a figure that has neither produces no block.
  if (url) {
    s.blocks.push_back({id, "img", truncate_chars(parsed.rest, 500), std::nullopt, std::nullopt, url, caption});
  } else if (!parsed.rest.empty()) {
    s.push_block(id, "p", parsed.rest, std::nullopt, std::string("caption"));
  }
}

void render_table(EmitState& s, const TableItem& tbl) {
  uint32_t n = ++s.table;
  std::string id = "T" + std::to_string(n);
  auto parsed = parse_caption(caption_text(s.doc, tbl.captions).value_or(""));
  std::string tag_text = "Table " + parsed.label.value_or(std::to_string(n));
  std::string page = s.page_attribute(tbl.prov);
  auto inner = render_table_html(tbl.data ? &*tbl.data : nullptr);
  std::string table_markup;
  // A table with no markup is still written as a figure with its caption, so links to its id keep
  // working.
  if (!inner.markup.empty())
    table_markup = "<table class=\"ltx_tabular ltx_centering\" id=\"" + id + ".1\">\n" + inner.markup + "</table>\n";
  s.body += "<figure id=\"" + id + "\" class=\"ltx_table\"" + page + ">\n" +
            render_float_caption("ltx_tag_table", tag_text, parsed.rest) + table_markup + "</figure>\n";
  std::optional<std::string> caption;
  if (!parsed.rest.empty()) caption = truncate_chars(parsed.rest, 500);
  s.structure.tables[id] = FloatEntry{id, tag_text, caption, std::nullopt};
  // The block text starts with the tag and caption, such as "Table 2: Results", followed by one
  // line per entry of row_texts.
  std::string text = parsed.rest.empty() ? tag_text : tag_text + ": " + parsed.rest;
  if (!inner.row_texts.empty()) {
    text += '\n';
    for (size_t i = 0; i < inner.row_texts.size(); ++i) {
      if (i) text += '\n';
      text += inner.row_texts[i];
    }
  }
  s.push_block(id, "p", text, std::nullopt, std::string("table"));
}

void render_block(EmitState& s, const BodyItem& item) {
  switch (item.kind) {
    // Headings need the layout to be handled properly, so render_front_matter deals with them
    // itself.
    case BodyKind::SectionHeader: return;
    case BodyKind::Paragraph: return render_paragraph(s, item.text());
    case BodyKind::Footnote: render_footnote(s, item.text()); return;
    case BodyKind::Code: return render_listing(s, item.text());
    case BodyKind::Formula: return render_equation(s, item.text());
    case BodyKind::Picture: return render_figure(s, item.picture());
    case BodyKind::Table: return render_table(s, item.table());
    case BodyKind::List: return render_list(s, item.group(), 0);
  }
}

// ---- front matter and body ----

void render_bibliography(EmitState& s, const PaperLayout& layout) {
  for (const auto& e : layout.bibliography) {
    std::string tag = e.label ? "<span class=\"ltx_tag ltx_tag_bibitem\">[" + *e.label + "]</span>" : "";
    std::string text = trim(e.text);
    s.body += "<li id=\"" + e.id + "\" class=\"ltx_bibitem\">" + tag + "<span class=\"ltx_bibblock\">" +
              render_caption(html_escape(text)) + "</span></li>\n";
    std::string raw = truncate_chars(text, 500);
    s.structure.bibliography[e.id] = BibEntry{
        e.id, e.label ? std::optional("[" + *e.label + "]") : std::nullopt, raw, find_arxiv_id(raw), find_doi(raw),
        e.url};
    s.push_block(e.id, "p", text, std::nullopt, std::string("references"));
  }
}

// Tells whether a paragraph beside an author line may belong to it, such as a name or an
// institute: at most 300 characters, no URL, and no closing full stop, colon or semicolon. A
// missing text, meaning an item that is not a paragraph, ends the run.
bool author_neighbour(const std::optional<std::string>& text) {
  if (!text) return false;
  std::string t = trim(*text);
  if (char_count(t) > 300 || t.find("://") != std::string::npos) return false;
  return !(t.ends_with(".") || t.ends_with(":") || t.ends_with(";"));
}

// Writes title, front matter, symbol-marked notes and then the body. Without a title the first
// part is skipped and body_start is 0, so each item is handled by the body loop.
void render_front_matter(EmitState& s, const std::vector<BodyItem>& items, const PaperLayout& layout) {
  std::set<size_t> notes(layout.front_matter_notes.begin(), layout.front_matter_notes.end());
  if (layout.title) {
    s.body += "<h1 class=\"ltx_title ltx_title_document\" id=\"title\">" + html_escape(*layout.title) + "</h1>\n";
    s.context = Context::FrontMatter;
    std::vector<size_t> window;
    // Items after the title come first in the window, followed by whatever stood before it.
    // Positions below after_title are the ones that can start an author run.
    for (size_t i = layout.title_position + 1; i < layout.body_start; ++i) window.push_back(i);
    size_t after_title = window.size();
    for (size_t i = 0; i < layout.title_position; ++i) window.push_back(i);
    std::vector<std::optional<std::string>> texts;
    for (size_t w : window)
      texts.push_back(items[w].kind == BodyKind::Paragraph ? std::optional(item_text(s.doc, items[w].text()))
                                                           : std::nullopt);
    std::vector<bool> authors(window.size(), false);
    for (size_t k = 0; k < after_title; ++k) {
      // An "@" or an author-like line starts a run, which then spreads both ways while
      // author_neighbour holds. For a name, an institute, a mail address and a sentence ending in
      // a full stop, the address marks the first three and the sentence stops it.
      if (!texts[k] || !(texts[k]->find('@') != std::string::npos || looks_like_author_line(*texts[k]))) continue;
      authors[k] = true;
      for (size_t j = k; j > 0 && author_neighbour(texts[j - 1]); --j) authors[j - 1] = true;
      for (size_t j = k + 1; j < window.size() && author_neighbour(texts[j]); ++j) authors[j] = true;
    }
    bool open = false;
    for (size_t k = 0; k < window.size(); ++k) {
      size_t w = window[k];
      // These notes are written together after the window; skipping them here and in the body loop
      // keeps them from appearing twice.
      if (notes.count(w)) continue;
      if (authors[k] && items[w].kind == BodyKind::Paragraph) {
        if (!open) {
          s.body += "<div class=\"ltx_authors\">\n";
          open = true;
        }
        s.body += "<span class=\"ltx_creator ltx_role_author\"><span class=\"ltx_personname\">" +
                  html_escape(trim(*texts[k])) + "</span></span>\n";
      } else {
        if (open) {
          s.body += "</div>\n";
          open = false;
        }
        render_block(s, items[w]);
      }
    }
    if (open) s.body += "</div>\n";
  }
  for (size_t p : layout.front_matter_notes)
    if (items[p].kind == BodyKind::Footnote) render_footnote(s, items[p].text());

  for (size_t w = layout.body_start; w < items.size(); ++w) {
    if (notes.count(w)) continue;
    bool is_heading = items[w].kind == BodyKind::SectionHeader;
    bool is_references = false;
    if (layout.references) {
      auto [H, E] = *layout.references;
      // Items under the references heading were already turned into entries by analyse_layout and
      // are written by render_bibliography.
      if (!is_heading && w > H && w < E) continue;
      is_references = is_heading && w == H;
    }
    if (!is_heading) {
      render_block(s, items[w]);
      continue;
    }
    if (layout.duplicate_headings.count(w)) continue;
    const TextItem& item = items[w].text();
    std::string text = item_text(s.doc, item);
    if (is_abstract_heading(text)) {
      // An abstract stands outside the sections, so open ones are closed first. It then stays open
      // until render_sections or the end of the body closes it.
      s.close_sections(1);
      if (s.abstract_open) {
        s.body += "</div>\n";
        s.abstract_open = false;
        s.paragraph = 0;
      }
      s.body += "<div class=\"ltx_abstract\" id=\"abstract\">\n<h6 class=\"ltx_title ltx_title_abstract\">" +
                html_escape(trim(text)) + "</h6>\n";
      // Inserted at the front so the abstract leads the contents even when a section came before
      // it.
      s.structure.toc.insert(s.structure.toc.begin(),
                             TocEntry{"abstract", truncate_chars(trim(text), 180), std::nullopt, 1});
      s.abstract_open = true;
      s.context = Context::Abstract;
      s.paragraph = 0;
      continue;
    }
    uint32_t level = item.level.value_or(1);
    render_sections(s, parse_heading_number(text, true), text, level, is_references);
    // The entries have to follow at once, while the list element opened by render_sections is
    // still open.
    if (is_references) render_bibliography(s, layout);
  }
  s.close_sections(1);
  if (s.abstract_open) {
    s.body += "</div>\n";
    s.abstract_open = false;
    s.paragraph = 0;
  }
}

// Takes the page count as the highest page number seen, either on a rendered item or in the page
// table. The collected parts are moved out of the state, so it must not be used for rendering
// afterwards.
EmitterOutput render_page_html(EmitState& s, const std::optional<std::string>& language) {
  uint32_t pages = s.highest_page;
  for (const auto& [key, p] : s.doc.pages)
    if (p.page_no) pages = std::max(pages, *p.page_no);
  std::string L = html_escape(language.value_or("en"));
  std::string T = html_escape(s.title.value_or(""));
  EmitterOutput out;
  out.html = "<!DOCTYPE html>\n<html lang=\"" + L + "\">\n<head><meta charset=\"utf-8\"><title>" + T +
             "</title></head>\n<body>\n<article class=\"ltx_document\" lang=\"" + L +
             "\">\n<div class=\"ltx_page_content\">\n" + s.body + "</div>\n</article>\n</body>\n</html>\n";
  out.structure = std::move(s.structure);
  out.blocks = std::move(s.blocks);
  out.assets = std::move(s.assets);
  out.warnings = std::move(s.warnings);
  out.title = s.title;
  out.pages = pages;
  return out;
}

}  // namespace

// Runs the stages in their required order. The items hold pointers into doc, so doc must stay
// unchanged until the output is built.
EmitterOutput emit_paper_html(const VellithDoc& doc, const std::optional<std::string>& language, const CropFn& crop) {
  std::vector<BodyItem> items;
  collect_body_items(doc, doc.body.children, items, 0);
  PaperLayout layout = analyse_layout(doc, items);
  // Demotion waits until the layout is complete, since analyse_layout needs to see these as
  // headings. As paragraphs they can join the author lines. Only the kind changes, so the stored
  // positions remain valid.
  for (size_t p : layout.demoted_headings)
    if (p < items.size() && items[p].kind == BodyKind::SectionHeader) items[p].kind = BodyKind::Paragraph;
  EmitState state(doc, crop, items, layout);
  render_front_matter(state, items, layout);
  return render_page_html(state, language);
}

}  // namespace zelto::paper_engine
