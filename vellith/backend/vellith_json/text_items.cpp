// Text items of a stored document: what each label becomes in the node list, and how stored
// formatting, links, inline code and inline formulas are written back as Markdown text.
#include "base/unicode_space.h"
#include "vellith-core/hyperlink.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/vellith_json/vellith_json.h"

namespace vellith::vjson {

namespace {

// Underscores are escaped first and the HTML escape runs over that result. Code and formula text
// does not come through here; it is stored or wrapped raw.
std::string escaped(std::string_view s) { return escape_html_text(escape_underscores(s)); }

// A link target the allow-list accepts; stored targets that fail it are dropped.
std::optional<std::string> safe_hyperlink(const Value& item) {
  const std::string* h = string_member(&item, "hyperlink");
  if (!h || !is_safe_link_target(*h)) return std::nullopt;
  return *h;
}

}  // namespace

// Works from the inside out: escape, link, bold, italic, underline, strikethrough, script. Bold,
// italic and struck "a" therefore becomes "~~***a***~~".
std::string apply_text_formatting(std::string_view text, const Value& item) {
  std::string out = escaped(text);
  // The link goes inside the marks, so that a marked link stays one link.
  if (const std::string* link = string_member(&item, "hyperlink")) out = markdown_link(out, *link);
  // f may be null; the lookups below accept that and report no marks, which leaves the mark
  // helpers called with false and 0.
  const Value* f = member(&item, "formatting");
  if (true_member(f, "bold")) out = "**" + out + "**";
  if (true_member(f, "italic")) out = "*" + out + "*";
  out = mark_underline(out, true_member(f, "underline"));
  if (true_member(f, "strikethrough")) out = "~~" + out + "~~";
  const std::string* script = string_member(f, "script");
  out = mark_script(out, script && *script == "super" ? 2 : script && *script == "sub" ? 1 : 0);
  return out;
}

// Only the core between the outer whitespace is marked, because Markdown emphasis does not open or
// close next to a space: bold " hi " becomes " **hi** ".
std::string format_text_keeping_spaces(std::string_view text, const Value& item) {
  OuterSplit parts = split_outer_whitespace(text);
  // Empty or all-whitespace text returns as it came, so no empty pair of marks is written.
  if (parts.core.empty()) return std::string(text);
  std::string out(parts.leading);
  out += apply_text_formatting(parts.core, item);
  out += parts.trailing;
  return out;
}

std::string drop_hard_break_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In "a  \nb" the match at index 1 writes the newline, and the jump of 2 plus the loop's own
    // step lands on "b". Of three spaces before a newline the first one stays.
    if (text.compare(i, 3, "  \n") == 0) {
      out += '\n';
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string ref_inline_text(const Value& entry, const Value& root, std::uint32_t depth) {
  const Value* item = resolve_json_ref(entry, root);
  if (!item) return {};
  std::string_view ref = json_ref_string(entry);
  // Anything but a group gives its own text; formulas and code are wrapped unescaped, the rest is
  // formatted with its outer spaces kept, since neighbouring pieces are joined without a
  // separator.
  if (!(ref.size() > 8 && ref.starts_with("#/groups/"))) {
    const std::string* text_p = string_member(item, "text");
    std::string_view text = text_p ? std::string_view(*text_p) : std::string_view();
    const std::string* label = string_member(item, "label");
    if (label && *label == "formula" && !text.empty()) return "$" + std::string(text) + "$";
    if (label && *label == "code" && !text.empty()) return markdown_code_span(text);
    return format_text_keeping_spaces(text, *item);
  }
  const std::string* label = string_member(item, "label");
  // There is no visited set here, so the depth limit is what ends a chain of groups that leads
  // back to itself. Groups with another label give nothing.
  if (!label || *label != "inline" || depth >= 256) return {};
  std::string out;
  const Value* children = member(item, "children");
  if (const base::json::Array* arr = children ? children->if_array() : nullptr)
    for (const Value& c : *arr) out += ref_inline_text(c, root, depth + 1);
  return out;
}

std::optional<std::string> item_display_text(const Value& root, const Value& item) {
  const std::string* text = string_member(&item, "text");
  // The item's own text wins and is only escaped; the children are joined, with their formatting,
  // just when that text is missing or empty.
  if (text && !text->empty()) return escaped(*text);
  std::string out;
  const Value* children = member(&item, "children");
  if (const base::json::Array* arr = children ? children->if_array() : nullptr)
    for (const Value& c : *arr) out += ref_inline_text(c, root, 0);
  std::string_view trimmed = base::trim_unicode_space(out);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void text_item_node(const Value& item, const Value& root, std::uint8_t level, VellithDocument& doc,
                    const Location& location, const ReadContext& context) {
  const std::string* label_p = string_member(&item, "label");
  std::string_view label = label_p ? std::string_view(*label_p) : std::string_view("text");
  const std::string* text_p = string_member(&item, "text");
  const std::string* orig_p = string_member(&item, "orig");
  // Without text only a formula leaves a node, which keeps its "orig". Callers must therefore
  // expect that no node was added.
  if (!text_p || text_p->empty()) {
    if (label == "formula") push_node(doc, DocNode(node::Formula{std::string(), orig_p ? *orig_p : std::string(), {}}));
    return;
  }
  const std::string& text = *text_p;
  if (label == "code") {
    node::CodeBlock code;
    code.text = text;
    const std::string* lang = string_member(&item, "code_language");
    if (lang && !lang->empty() && *lang != "unknown") code.language = *lang;
    // The code block has to be pushed before its footnotes and caption: place_text_item attaches
    // the provenance to the first node added here.
    push_node(doc, DocNode(std::move(code)));
    read_footnote_nodes(item, root, doc);
    if (std::optional<std::string> caption = caption_text(item, root))
      push_node(doc, DocNode(node::Paragraph{std::move(*caption)}));
    return;
  }
  if (label == "formula") {
    push_node(doc, DocNode(node::Formula{text, orig_p ? *orig_p : std::string(), {}}));
    return;
  }
  std::string formatted = format_text_keeping_spaces(text, item);
  if (label == "title") {
    push_node(doc, DocNode(node::Heading{std::move(formatted), 1}));
  } else if (label == "section_header") {
    push_node(doc, DocNode(node::Heading{std::move(formatted), section_heading_level(item)}));
  } else if (label == "caption") {
    if (!is_caption_elsewhere(item, context)) push_node(doc, DocNode(node::Caption{std::move(formatted), {}}));
  } else if (label == "list_item") {
    node::ListItem li;
    li.text = std::move(formatted);
    // A list item that arrives here was not read by read_list, so it has no known neighbours and
    // opens a list of its own at number 1.
    li.number = 1;
    const Value* en = member(&item, "enumerated");
    li.enumerated = en && en->is_bool() && en->as_bool();
    li.starts_new_list = true;
    li.level = level;
    li.position = PagePosition{location.known, location.box};
    push_node(doc, DocNode(std::move(li)));
  } else if (label == "checkbox_selected" || label == "checkbox_unselected") {
    push_node(doc, DocNode(node::Checkbox{std::move(formatted), label == "checkbox_selected"}));
  } else {
    const Value* f = member(&item, "formatting");
    bool marked = true_member(f, "bold") || true_member(f, "italic") || true_member(f, "strikethrough");
    // A link without bold, italic or strikethrough keeps label and target as separate fields, and
    // a refused target leaves the text in place. With one of those marks the paragraph's Markdown
    // carries the link.
    if (string_member(&item, "hyperlink") && !marked)
      push_node(doc, DocNode(node::LabeledText{std::string(label), escaped(text), safe_hyperlink(item)}));
    else
      push_node(doc, DocNode(node::Paragraph{std::move(formatted)}));
  }
}

}  // namespace vellith::vjson
