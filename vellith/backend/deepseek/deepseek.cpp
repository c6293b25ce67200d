#include "vellith/backend/deepseek/deepseek.h"

#include "base/ascii.h"
#include "base/regex.h"
#include "base/unicode_space.h"
#include "vellith/backend/html.h"

namespace vellith {

namespace {

const base::Regex& grounding_line() {
  static const base::Regex r = base::Regex::builtin(
      R"(^(?:<\|ref\|>)?(\w+)(?:<\|/ref\|>)?(?:<\|det\|>)?\[\[([0-9., ]+)\]\](?:<\|/det\|>)?\s*$)");
  return r;
}

std::optional<std::string> grounding_label(std::string_view line) {
  auto m = grounding_line().find(base::trim_unicode_space(line));
  if (!m) return std::nullopt;
  return m->group(1);
}

struct Block {
  std::string label, content;
};

bool is_caption_pair(std::string_view owner, std::string_view caption) {
  return (owner == "table" && caption == "table_caption") || (owner == "image" && caption == "image_caption") ||
         (owner == "figure" && caption == "figure_caption");
}

std::pair<std::string, std::size_t> strip_heading_marks(std::string_view t) {
  if (!t.starts_with("#")) return {std::string(t), 0};
  std::size_t n = 0;
  while (n < t.size() && t[n] == '#') ++n;
  return {std::string(base::trim_unicode_space_start(t.substr(n))), n};
}

void reduce_header_marks(node::Table& t) {
  if (t.table.spans) {
    auto& flags = t.table.spans->row_flags;
    if (flags.size() >= 2)
      for (std::size_t i = 1; i < flags.size(); ++i) flags[i] = 0;
    auto& ch = t.table.spans->column_header;
    for (std::size_t r = 1; r < ch.size(); ++r) std::fill(ch[r].begin(), ch[r].end(), 0);
  }
  if (t.table.explicit_cells)
    for (auto& c : *t.table.explicit_cells)
      if (c.start_row != 0) c.column_header = false;
}

}  // namespace

bool is_grounded_ocr_markdown(std::string_view text) {
  if (text.find("[[") == std::string_view::npos) return false;
  std::size_t a = 0;
  while (a <= text.size()) {
    std::size_t nl = text.find('\n', a);
    std::string_view line = text.substr(a, nl == std::string_view::npos ? std::string_view::npos : nl - a);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find("[[") != std::string_view::npos && grounding_label(line)) return true;
    if (nl == std::string_view::npos) break;
    a = nl + 1;
  }
  return false;
}

VellithDocument deepseek_text_document(std::string_view name, std::string_view text) {
  VellithDocument doc = new_document(name);
  std::vector<std::string_view> lines;
  std::size_t a = 0;
  while (true) {
    std::size_t nl = text.find('\n', a);
    lines.push_back(text.substr(a, nl == std::string_view::npos ? std::string_view::npos : nl - a));
    if (nl == std::string_view::npos) break;
    a = nl + 1;
  }
  std::vector<bool> consumed(lines.size(), false);
  std::vector<Block> blocks;
  auto add_line = [](std::string& content, bool& any, std::string_view line) {
    if (any) content += '\n';
    content += base::trim_unicode_space_end(line);
    any = true;
  };
  for (std::size_t i = 0; i < lines.size();) {
    if (consumed[i]) {
      ++i;
      continue;
    }
    auto label = grounding_label(lines[i]);
    if (!label) {
      ++i;
      continue;
    }
    Block b{*label, {}};
    bool any = false;
    if (b.label == "table") {
      bool open = false;
      for (std::size_t j = i + 1; j < lines.size(); ++j) {
        std::string lower = base::ascii_lower(lines[j]);
        if (!open && lower.find("<table") != std::string::npos) open = true;
        if (!open) continue;
        consumed[j] = true;
        add_line(b.content, any, lines[j]);
        if (lower.find("</table>") != std::string::npos) break;
      }
      ++i;
    } else {
      const bool many = b.label == "figure" || b.label == "image";
      std::size_t j = i + 1;
      for (; j < lines.size(); ++j) {
        std::string_view t = base::trim_unicode_space(lines[j]);
        if (t.empty()) {
          if (any) break;
          continue;
        }
        if (grounding_label(lines[j])) break;
        consumed[j] = true;
        add_line(b.content, any, lines[j]);
        if (!many) {
          ++j;
          break;
        }
      }
      i = j;
    }
    blocks.push_back(std::move(b));
  }
  EmptyImageResolver none;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const Block& b = blocks[k];
    const Block* next = k + 1 < blocks.size() ? &blocks[k + 1] : nullptr;
    const Block* prev = k > 0 ? &blocks[k - 1] : nullptr;
    std::optional<std::string> caption;
    if ((b.label == "table" || b.label == "image" || b.label == "figure") && next &&
        is_caption_pair(b.label, next->label))
      caption = escape_markdown_text(next->content);
    if (b.label == "table_caption" || b.label == "image_caption" || b.label == "figure_caption") {
      if (prev && is_caption_pair(prev->label, b.label)) continue;
      push_node(doc, node::Paragraph{escape_markdown_text(b.content)});
      continue;
    }
    if (b.label == "title" || b.label == "sub_title") {
      auto [t, marks] = strip_heading_marks(b.content);
      std::uint8_t level = 1;
      if (b.label == "sub_title") level = marks < 3 ? 2 : static_cast<std::uint8_t>(std::min<std::size_t>(marks, 6));
      push_node(doc, node::Heading{escape_markdown_text(t), level});
    } else if (b.label == "image" || b.label == "figure") {
      node::Picture p;
      p.caption = caption;
      push_node(doc, std::move(p));
    } else if (b.label == "table") {
      if (caption) push_node(doc, node::Paragraph{*caption});
      std::size_t from = doc.nodes.size();
      (void)parse_html_document(b.content, doc.nodes, none, HtmlSwitches{true, true});
      for (std::size_t n = from; n < doc.nodes.size(); ++n)
        if (auto* t = doc.nodes[n].get<node::Table>()) reduce_header_marks(*t);
    } else {
      push_node(doc, node::Paragraph{escape_markdown_text(b.content)});
    }
  }
  return doc;
}

ReaderOutcome deepseek_convert(const ConvertSource& source) {
  auto decoded = decode_source_for_reader(source);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return deepseek_text_document(source.name, decoded->text());
}

}  // namespace vellith
