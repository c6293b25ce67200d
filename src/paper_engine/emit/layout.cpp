/*
 * Decides, before anything is rendered, what role items play: title, front matter, repeated
 * headings, reference list, and the ids that citations and figure or table mentions will link to.
 * The title comes first because body_start depends on it, and the searches for the first section
 * and the references depend on body_start in turn. Knowing the ids up front lets the renderer link
 * a mention that stands before its figure. The item list is only read; the findings go into
 * PaperLayout as positions.
 */
#include <set>

#include "paper_engine/emit/emit.h"
#include "paper_engine/text.h"

namespace zelto::paper_engine {

namespace {

bool is_title_candidate(const std::string& text) {
  auto parsed = parse_heading_number(text, false);
  if (parsed.number) return false;
  if (is_abstract_heading(text) || is_references_heading(text)) return false;
  return !is_known_section_heading(parsed.title);
}

bool heading_title_matches(const VellithDoc& doc, const std::string& key, const BodyItem& item) {
  if (item.kind != BodyKind::SectionHeader) return false;
  auto parsed = parse_heading_number(item_text(doc, item.text()), true);
  return parsed.number && heading_title_key(parsed.title) == key;
}

// Finds an unnumbered heading that repeats a numbered one at most four items away on either side,
// such as "Introduction" next to "1 Introduction". Distance counts all items, not just headings.
// Two unnumbered copies never match each other, so they do not cancel out.
bool is_duplicate_heading(const VellithDoc& doc, const std::vector<BodyItem>& items, size_t p) {
  if (items[p].kind != BodyKind::SectionHeader) return false;
  auto parsed = parse_heading_number(item_text(doc, items[p].text()), true);
  if (parsed.number) return false;
  std::string key = heading_title_key(parsed.title);
  if (key.empty()) return false;
  for (size_t k = 1; k <= 4 && k <= p; ++k)
    if (heading_title_matches(doc, key, items[p - k])) return true;
  for (size_t k = 1; k <= 4 && p + k < items.size(); ++k)
    if (heading_title_matches(doc, key, items[p + k])) return true;
  return false;
}

std::optional<std::string> link_of(const std::optional<std::string>& hyperlink) {
  if (!hyperlink) return std::nullopt;
  std::string h = trim(*hyperlink);
  if (h.starts_with("https://") || h.starts_with("http://") || h.starts_with("mailto:")) return h;
  return std::nullopt;
}

// Depth first, with the item's own link ahead of its children's, so the first usable link in
// reading order wins. A link with another scheme counts as none and the search goes on.
std::optional<std::string> item_hyperlink(const VellithDoc& doc, const TextItem& item, uint32_t depth) {
  if (auto l = link_of(item.hyperlink)) return l;
  if (depth > 12) return std::nullopt;
  for (const auto& child : item.children) {
    auto r = parse_ref(child.ref);
    if (!r || r->collection != "groups" || r->index >= doc.groups.size()) continue;
    for (const auto& gc : doc.groups[r->index].children) {
      auto t = parse_ref(gc.ref);
      if (!t || t->collection != "texts" || t->index >= doc.texts.size()) continue;
      if (auto l = item_hyperlink(doc, doc.texts[t->index], depth + 1)) return l;
    }
  }
  return std::nullopt;
}

void parse_reference_entry(const VellithDoc& doc, const TextItem& item, std::vector<BibliographyEntry>& entries) {
  std::string text = item_text(doc, item);
  if (trim(text).empty()) return;
  auto [label, rest] = parse_reference_number(text);
  auto url = item_hyperlink(doc, item, 0);
  if (!url) url = first_url(text);
  // The id stays empty here; analyse_layout assigns it once the labels of all entries are known.
  entries.push_back({"", rest, label, url});
}

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

PaperLayout analyse_layout(const VellithDoc& doc, const std::vector<BodyItem>& items) {
  PaperLayout layout;
  const size_t count = items.size();
  std::vector<size_t> H;
  for (size_t i = 0; i < count; ++i)
    if (items[i].kind == BodyKind::SectionHeader) H.push_back(i);
  auto htext = [&](size_t pos) { return item_text(doc, items[pos].text()); };

  // Title: the first heading, when what follows it looks like the start of a paper.
  bool has_title = false;
  if (!H.empty() && is_title_candidate(htext(H[0]))) {
    if (H.size() == 1) {
      has_title = true;
    } else if (looks_like_author_line(htext(H[1]))) {
      has_title = true;
      layout.demoted_headings.insert(H[1]);
    } else {
      // Otherwise one of the next three headings has to look like paper structure: numbered, an
      // abstract, or a known section name. A references heading does not count as proof.
      for (size_t k = 1; k <= 3 && k < H.size(); ++k) {
        std::string t = htext(H[k]);
        if (!is_title_candidate(t) && !is_references_heading(t)) {
          has_title = true;
          break;
        }
      }
    }
  }
  if (has_title) {
    layout.title_position = H[0];
    layout.title = trim(htext(H[0]));
    // With no further heading, everything outside the title belongs to the front matter and the
    // body is empty.
    layout.body_start = count;
    for (size_t h : H)
      if (h > layout.title_position && !layout.demoted_headings.count(h)) {
        layout.body_start = h;
        break;
      }
  }

  // An abstract heading does not end the search, so symbol-marked notes inside the abstract still
  // count as front matter below.
  size_t first_section = count;
  for (size_t h : H)
    if (h >= layout.body_start && !is_abstract_heading(htext(h))) {
      first_section = h;
      break;
    }

  size_t window_start = has_title ? layout.title_position : 0;
  for (size_t i = 0; i < count; ++i) {
    if (items[i].kind != BodyKind::Footnote) continue;
    auto note = parse_footnote(item_text(doc, items[i].text()));
    if (!note.marker) continue;
    if (i >= window_start && i < first_section && !all_digits(*note.marker)) layout.front_matter_notes.push_back(i);
    // Numeric markers are collected from the whole document; the renderer uses them to recognise
    // note numbers inside running text.
    if (all_digits(*note.marker)) layout.footnote_numbers.push_back(*note.marker);
  }

  for (size_t h : H)
    if (is_duplicate_heading(doc, items, h)) layout.duplicate_headings.insert(h);

  for (size_t k = 0; k < H.size(); ++k) {
    if (H[k] < layout.body_start || !is_references_heading(htext(H[k]))) continue;
    // The next heading of whatever kind ends the reference list. Only the first references heading
    // in the body is used.
    size_t end = k + 1 < H.size() ? H[k + 1] : count;
    layout.references = std::make_pair(H[k], end);
    for (size_t i = H[k] + 1; i < end; ++i) {
      if (items[i].kind == BodyKind::Paragraph) {
        parse_reference_entry(doc, items[i].text(), layout.bibliography);
      } else if (items[i].kind == BodyKind::List) {
        for (const TextItem* t : group_text_children(doc, items[i].group().children))
          parse_reference_entry(doc, *t, layout.bibliography);
      }
    }
    break;
  }

  // Explicit labels keep their number; unlabelled entries are numbered around them.
  std::set<std::string> labels, used;
  for (const auto& e : layout.bibliography)
    if (e.label) labels.insert(*e.label);
  uint64_t n = 1;
  // For entries without label, labelled "2", and without label, the ids are bib.bib1, bib.bib2 and
  // bib.bib3: the counter skips 2 because a label owns it. A second entry labelled "2" would then
  // become bib.bib2-3, the suffix being the number of ids already used.
  for (auto& e : layout.bibliography) {
    std::string id;
    if (e.label) {
      id = "bib.bib" + *e.label;
      if (used.count(id)) id = "bib.bib" + *e.label + "-" + std::to_string(used.size());
    } else {
      while (labels.count(std::to_string(n)) || used.count("bib.bib" + std::to_string(n))) ++n;
      id = "bib.bib" + std::to_string(n);
      ++n;
    }
    used.insert(id);
    e.id = id;
  }

  uint64_t pictures = 0, tables = 0;
  for (size_t i = 0; i < count; ++i) {
    // The renderer skips these items too; counting them here would shift the ids of later figures
    // and tables.
    if (layout.references && i > layout.references->first && i < layout.references->second) continue;
    const std::vector<RefNode>* captions = nullptr;
    std::map<std::string, std::string>* ids = nullptr;
    std::string id;
    if (items[i].kind == BodyKind::Picture) {
      captions = &items[i].picture().captions;
      ids = &layout.figure_ids;
      id = "F" + std::to_string(++pictures);
    } else if (items[i].kind == BodyKind::Table) {
      captions = &items[i].table().captions;
      ids = &layout.table_ids;
      id = "T" + std::to_string(++tables);
    } else {
      continue;
    }
    auto caption = caption_text(doc, *captions);
    if (!caption) continue;
    auto parsed = parse_caption(*caption);
    if (!parsed.label) continue;
    // emplace keeps the first holder of a label, so a repeated "Figure 2" does not redirect
    // earlier matches.
    ids->emplace(*parsed.label, id);
  }
  return layout;
}

}  // namespace zelto::paper_engine
