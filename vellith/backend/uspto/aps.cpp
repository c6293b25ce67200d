// USPTO APS full text: record names on their own line, "CODE  value" fields, indented
// continuations. The tree is built with the USPTO builder; the flat nodes follow from it.
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/uspto/uspto.h"

namespace vellith::uspto {

namespace {

// Splits into views of text, which must outlive them. A final line feed adds no empty last line,
// and a carriage return is dropped only where a line feed follows it.
std::vector<std::string_view> aps_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// Start and end of the first run of two or more white-space characters, if any.
std::optional<std::pair<size_t, size_t>> first_wide_space(std::string_view line) {
  size_t i = 0;
  while (i < line.size()) {
    auto d = base::utf8::decode(line, i);
    // Bytes that do not decode still advance by at least one, so the scan ends on malformed input.
    size_t len = d.length ? d.length : 1;
    if (d.valid && base::is_unicode_space(d.code_point)) {
      size_t j = i + len, count = 1;
      while (j < line.size()) {
        auto e = base::utf8::decode(line, j);
        if (!(e.valid && base::is_unicode_space(e.code_point))) break;
        j += e.length ? e.length : 1;
        ++count;
      }
      // The pair holds byte offsets, the second one exclusive: "TTL  Widget" gives 3 and 5. A
      // single space, as between two words of a value, is stepped over.
      if (count >= 2) return std::pair{i, j};
      i = j;
      continue;
    }
    i += len;
  }
  return std::nullopt;
}

bool is_structure_marker(std::string_view s) {
  // The fixed parts take 7 characters, so a longer size demands at least one digit: "##STR1##"
  // passes and "##STR##" does not.
  if (!s.starts_with("##STR") || !s.ends_with("##") || s.size() <= 7) return false;
  for (char ch : s.substr(5, s.size() - 7))
    if (ch < '0' || ch > '9') return false;
  return true;
}

// Searches the children from the newest back and skips those that are not text; without a parent
// there is nothing to continue.
std::optional<NodeIndex> last_text_child(const UsptoBuilder& b, std::optional<NodeIndex> parent) {
  if (!parent) return std::nullopt;
  const auto& kids = b.tree.nodes[*parent].children;
  for (auto it = kids.rbegin(); it != kids.rend(); ++it)
    if (std::holds_alternative<item::Text>(b.tree.nodes[*it].item)) return *it;
  return std::nullopt;
}

void append_text(UsptoBuilder& b, NodeIndex index, std::string_view text) {
  if (auto* t = std::get_if<item::Text>(&b.tree.nodes[index].item)) {
    t->text += text;
    if (t->orig) *t->orig += text;
  }
}

// Uses level 2 when that entry exists, as it can after a title, else level 1. The new header is
// stored one level deeper and current_level moves there, so later fields are placed below it.
void open_section(UsptoBuilder& b, const std::string& title) {
  int32_t level = b.level_parents.contains(2) ? 2 : 1;
  b.current_level = level;
  auto it = b.level_parents.find(level);
  std::optional<NodeIndex> parent = it == b.level_parents.end() ? std::nullopt : it->second;
  NodeIndex item = uspto_add_text(b, parent, "section_header", title, static_cast<uint8_t>(level));
  b.level_parents[level + 1] = item;
  b.current_level = level + 1;
}

// Sorts a finished field by its code and the record it stands in; combinations without a branch
// add nothing. The title branch alone ignores the section.
void aps_add_field(UsptoBuilder& b, std::string_view section, std::string_view code, const std::string& value) {
  if (code.size() != 3) return;
  std::optional<NodeIndex> parent = b.current_parent();
  bool par = code == "PAR" || code == "PA1" || code == "PA2" || code == "PA3";
  bool body = section == "BSUM" || section == "DETD" || section == "DRWD";
  if (code == "TTL") {
    NodeIndex t = uspto_add_text(b, parent, "title", value, std::nullopt);
    b.level_parents[b.current_level + 1] = t;
    b.current_level += 1;
  } else if (code == "PAL" && section == "ABST") {
    // Several PAL fields in the abstract become one paragraph, joined by spaces.
    if (auto last = last_text_child(b, parent))
      append_text(b, *last, " " + value);
    else
      uspto_add_text(b, parent, "paragraph", value, std::nullopt);
  } else if (code == "NUM" && section == "CLMS") {
    // A claim number opens an empty paragraph for the claim's text to fill; the number itself is
    // not stored.
    uspto_add_text(b, parent, "paragraph", "", std::nullopt);
  } else if (par && section == "CLMS") {
    auto last = last_text_child(b, parent);
    if (!last) last = uspto_add_text(b, parent, "paragraph", "", std::nullopt);
    const auto* t = std::get_if<item::Text>(&b.tree.nodes[*last].item);
    // The space is left out for the first piece, so a claim does not begin with one.
    append_text(b, *last, (t && !t->text.empty() ? " " : "") + value);
  } else if (code == "PAC" && body) {
    open_section(b, value);
  } else if (par && body) {
    uspto_add_text(b, parent, "paragraph", value, std::nullopt);
  }
}

}  // namespace

// Only the first line that is not blank counts: the lines are read one at a time up to it.
bool is_aps_patent_text(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // Only the end is trimmed for the comparison, so an indented PATN does not count.
    if (!base::trim_unicode_space(line).empty()) return base::trim_unicode_space_end(line) == "PATN";
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return false;
}

// The first wide space classes each line: none means a record name, one further in a field, one at
// the start a continuation. A field is held until the next name or field, so "TTL  Widget"
// followed by an indented "frame" is added once, as "Widget frame".
VellithDocument uspto_aps_document(std::string_view name, std::string_view text) {
  UsptoBuilder b;
  std::string section;
  std::optional<std::string> code;
  std::string value;
  auto hand_over = [&] {
    if (code && !value.empty()) aps_add_field(b, section, *code, value);
    code.reset();
    value.clear();
  };
  for (std::string_view line : aps_lines(text)) {
    auto run = first_wide_space(line);
    if (!run) {
      hand_over();
      section = std::string(line);
      // These two records open their section by name with a fixed title, while the body records
      // wait for a PAC field.
      if (line == "ABST") open_section(b, "ABSTRACT");
      if (line == "CLMS") open_section(b, "CLAIMS");
    } else if (run->first > 0) {
      hand_over();
      code = std::string(line.substr(0, run->first));
      value = std::string(base::trim_unicode_space_start(line.substr(run->second)));
    } else {
      std::string_view cont = base::trim_unicode_space_start(line.substr(run->second));
      if (is_structure_marker(cont)) continue;
      value += " ";
      value += cont;
    }
  }
  // No later line closes the last field, so it is handed over here.
  hand_over();
  VellithDocument doc = new_document(name);
  for (const auto& n : b.tree.nodes) {
    const auto* t = std::get_if<item::Text>(&n.item);
    if (!t) continue;
    // Flat headings sit one below the tree's level, as the title takes 1: a section at level 2
    // becomes heading 3. Claims left empty stay in the tree but give no flat paragraph.
    if (t->label == "section_header")
      push_node(doc, node::Heading{escape_markdown_text(t->text), static_cast<uint8_t>(t->level ? *t->level + 1 : 2)});
    else if (t->label == "title")
      push_node(doc, node::Heading{escape_markdown_text(t->text), 1});
    else if (!t->text.empty())
      push_node(doc, node::Paragraph{escape_markdown_text(t->text)});
  }
  doc.tree = std::move(b.tree);
  return doc;
}

}  // namespace vellith::uspto
