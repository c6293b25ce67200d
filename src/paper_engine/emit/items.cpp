/*
 * Resolves the document's textual references and flattens its body tree into the linear item list
 * that layout and rendering work on. Each reference is parsed and checked against its collection's
 * size before use, and one that does not resolve is skipped. Text nested in inline groups is
 * gathered by item_text, which the body walk, the captions and the later stages share, so they see
 * the same plain text for an item. The pointers handed out refer into the document.
 */
#include "paper_engine/emit/emit.h"
#include "paper_engine/text.h"

namespace zelto::paper_engine {

namespace {

const GroupItem* group_at(const VellithDoc& doc, const RefNode& ref) {
  auto r = parse_ref(ref.ref);
  if (!r || r->collection != "groups" || r->index >= doc.groups.size()) return nullptr;
  return &doc.groups[r->index];
}

const TextItem* text_at(const VellithDoc& doc, const RefNode& ref) {
  auto r = parse_ref(ref.ref);
  if (!r || r->collection != "texts" || r->index >= doc.texts.size()) return nullptr;
  return &doc.texts[r->index];
}

// Thirteen levels of nested inline groups at most, which also stops self-referring documents.
void collect_text_pieces(const VellithDoc& doc, const TextItem& item, std::vector<const TextItem*>& pieces,
                         uint32_t depth) {
  if (depth > 12) return;
  if (!item.text.empty()) pieces.push_back(&item);
  for (const auto& child : item.children) {
    const GroupItem* g = group_at(doc, child);
    if (!g) continue;
    for (const auto& gc : g->children)
      if (const TextItem* t = text_at(doc, gc)) collect_text_pieces(doc, *t, pieces, depth + 1);
  }
}

}  // namespace

// An item with children is read depth first, its own text before theirs. join_separator sees
// everything joined so far and the next piece, so spacing is decided at each seam, and punctuation
// is fixed once over the whole result.
std::string item_text(const VellithDoc& doc, const TextItem& item) {
  if (item.children.empty()) return fix_punctuation_spacing(item.text);
  std::vector<const TextItem*> pieces;
  collect_text_pieces(doc, item, pieces, 0);
  std::string joined;
  for (const TextItem* p : pieces) {
    joined += join_separator(joined, p->text);
    joined += p->text;
  }
  if (trim(joined).empty()) joined = item.text;
  return fix_punctuation_spacing(joined);
}

std::vector<const TextItem*> group_text_children(const VellithDoc& doc, const std::vector<RefNode>& children) {
  std::vector<const TextItem*> out;
  for (const auto& c : children)
    if (const TextItem* t = text_at(doc, c)) out.push_back(t);
  return out;
}

// Nine levels of groups are walked at most, which also ends a group that contains itself.
void collect_body_items(const VellithDoc& doc, const std::vector<RefNode>& refs, std::vector<BodyItem>& out,
                        uint32_t depth) {
  if (depth > 8) return;
  for (const auto& ref : refs) {
    auto r = parse_ref(ref.ref);
    if (!r) continue;
    if (r->collection == "texts" && r->index < doc.texts.size()) {
      const TextItem& t = doc.texts[r->index];
      if (t.label == "section_header") {
        out.push_back({BodyKind::SectionHeader, &t});
      } else if (t.label == "code") {
        out.push_back({BodyKind::Code, &t});
      } else if (t.label == "formula") {
        out.push_back({BodyKind::Formula, &t});
      } else if (t.label == "footnote") {
        out.push_back({BodyKind::Footnote, &t});
      } else if (t.label == "page_header" || t.label == "page_footer") {
        continue;
      } else if (t.content_layer && *t.content_layer == "furniture") {
        // This test comes after the label tests, so headings, code, formulas and footnotes stay
        // even when they are in the furniture layer. Whatever reaches the last branch becomes a
        // paragraph unless its text is blank.
        continue;
      } else if (!trim(item_text(doc, t)).empty()) {
        out.push_back({BodyKind::Paragraph, &t});
      }
    } else if (r->collection == "pictures" && r->index < doc.pictures.size()) {
      out.push_back({BodyKind::Picture, &doc.pictures[r->index]});
    } else if (r->collection == "tables" && r->index < doc.tables.size()) {
      out.push_back({BodyKind::Table, &doc.tables[r->index]});
    } else if (r->collection == "groups" && r->index < doc.groups.size()) {
      const GroupItem& g = doc.groups[r->index];
      // A list stays one item whose children are read later by the renderer; other groups dissolve
      // into their contents, in order.
      if (g.label == "list")
        out.push_back({BodyKind::List, &g});
      else
        collect_body_items(doc, g.children, out, depth + 1);
    }
  }
}

std::optional<std::string> caption_text(const VellithDoc& doc, const std::vector<RefNode>& captions) {
  std::vector<std::string> parts;
  for (const auto& c : captions) {
    const TextItem* t = text_at(doc, c);
    if (!t) continue;
    std::string s = item_text(doc, *t);
    if (!trim(s).empty()) parts.push_back(std::move(s));
  }
  if (parts.empty()) return std::nullopt;
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) joined += ' ';
    joined += parts[i];
  }
  return trim(joined);
}

// Maps the number printed in a citation to an entry id. One labelled entry is enough to make
// labels the only keys, and a repeated label points to its last entry. With no labels the key is
// cut from the id, so "bib.bib7" is found under "7".
std::map<std::string, std::string> citation_keys(const std::vector<BibliographyEntry>& bibliography) {
  std::map<std::string, std::string> keys;
  bool any_label = false;
  for (const auto& e : bibliography)
    if (e.label) any_label = true;
  for (const auto& e : bibliography) {
    if (any_label) {
      if (e.label) keys[*e.label] = e.id;
    } else {
      std::string k = e.id;
      while (k.starts_with("bib.bib")) k.erase(0, 7);
      keys[k] = e.id;
    }
  }
  return keys;
}

}  // namespace zelto::paper_engine
