// Writes the exporter's page of a Markdown item tree from the tree. The exporter builds the whole
// document value and walks it; for the few kinds a Markdown tree holds (texts, code, groups) the
// walk is the one below, step for step: the same passes on a copy of the tree, the same pre-order
// of each container's descendants with one visit per item, the same nesting limit, and the same
// markup per kind through the exporter's own helpers. The frame around the body is the
// exporter's, taken from its page of an empty document.
#include "vellith/backend/md_tree/page.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "vellith-core/detail/export_text.h"
#include "vellith-core/hyperlink.h"
#include "vellith-core/json.h"
#include "vellith-core/markdown.h"
#include "vellith/backend/escapes.h"

namespace vellith::md {

namespace {

struct Frame {
  std::string head, tail;  // the page up to the body's text, and after it
  bool ok = false;
};

const Frame& page_frame() {
  static const Frame frame = [] {
    Frame f;
    const std::string page = export_html(new_document(""), std::nullopt);
    constexpr std::string_view kOpen = "<div class='page'>\n";
    const std::size_t at = page.find(kOpen);
    // The inline markers are taken out of the whole page; the frame must hold none.
    if (at == std::string::npos || page.find("\xEF\xB7") != std::string::npos) return f;
    f.head = page.substr(0, at + kOpen.size());
    f.tail = page.substr(at + kOpen.size());
    f.ok = true;
    return f;
  }();
  return frame;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The live nodes (reachable from the roots, not removed), or none when some node is reached
// twice or is of a kind this writer leaves to the exporter.
std::optional<std::vector<bool>> live_nodes(const ItemTree& tree) {
  std::vector<bool> live(tree.nodes.size(), false);
  std::vector<NodeIndex> stack(tree.roots.rbegin(), tree.roots.rend());
  while (!stack.empty()) {
    const NodeIndex i = stack.back();
    stack.pop_back();
    if (i >= tree.nodes.size() || tree.nodes[i].removed) continue;
    if (live[i]) return std::nullopt;
    live[i] = true;
    const TreeNode& n = tree.nodes[i];
    if (n.content_layer != ContentLayer::Body || !n.footnotes.empty() || !n.comments.empty() || n.code_annotation)
      return std::nullopt;
    if (const auto* t = std::get_if<item::Text>(&n.item)) {
      if (t->label == "formula") return std::nullopt;
    } else if (const auto* c = std::get_if<item::Code>(&n.item)) {
      if (!c->captions.empty()) return std::nullopt;
    } else if (!std::holds_alternative<item::Group>(n.item)) {
      return std::nullopt;
    }
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) stack.push_back(*it);
  }
  return live;
}

class Writer {
 public:
  Writer(const ItemTree& tree, const std::vector<bool>& live, const HtmlRoundTripMarks& marks)
      : tree_(tree),
        live_(live),
        marks_(marks),
        visited_(tree.nodes.size(), false),
        complete_(tree.nodes.size(), false) {}

  std::string body() {
    std::vector<NodeIndex> roots;
    for (NodeIndex r : tree_.roots)
      if (is_live(r)) roots.push_back(r);
    return join(render_children(roots, false), "\n");
  }

 private:
  bool is_live(NodeIndex i) const { return i < live_.size() && live_[i]; }

  std::vector<NodeIndex> kids(NodeIndex i) const {
    std::vector<NodeIndex> out;
    for (NodeIndex c : tree_.nodes[i].children)
      if (is_live(c)) out.push_back(c);
    return out;
  }

  // The items of `top` and their descendants in pre-order, each written where it is first
  // reached. An item whose writing finished with no level refused has every descendant written,
  // so the walk passes over its subtree instead of listing it again.
  std::vector<std::string> render_children(const std::vector<NodeIndex>& top, bool inline_) {
    std::vector<std::string> kept;
    if (depth_ >= kMaxHtmlNesting) {
      ++refused_;
      return kept;
    }
    ++depth_;
    std::vector<NodeIndex> stack(top.rbegin(), top.rend());
    while (!stack.empty()) {
      const NodeIndex d = stack.back();
      stack.pop_back();
      if (!visited_[d]) {
        visited_[d] = true;
        const std::size_t refused = refused_;
        std::string html = render_item(d, inline_);
        if (refused_ == refused) complete_[d] = true;
        if (!html.empty()) kept.push_back(std::move(html));
      }
      if (complete_[d]) continue;
      const auto& ch = tree_.nodes[d].children;
      for (auto it = ch.rbegin(); it != ch.rend(); ++it)
        if (is_live(*it)) stack.push_back(*it);
    }
    --depth_;
    return kept;
  }
  std::vector<std::string> render_children_of(NodeIndex i, bool inline_) { return render_children(kids(i), inline_); }

  std::string render_item(NodeIndex i, bool inline_) {
    if (std::holds_alternative<item::Group>(tree_.nodes[i].item)) return render_group(i, inline_);
    return render_text(i, inline_);
  }

  const item::Text* text_of(NodeIndex i) const { return std::get_if<item::Text>(&tree_.nodes[i].item); }
  const item::Code* code_of(NodeIndex i) const { return std::get_if<item::Code>(&tree_.nodes[i].item); }

  std::string formatted(NodeIndex i, std::string text) const {
    const item::Text* t = text_of(i);
    const item::Code* c = code_of(i);
    const std::optional<TextFormatting>& f = t ? t->formatting : c->formatting;
    InlineStyle st;
    if (f) {
      st.bold = f->bold;
      st.italic = f->italic;
      st.underline = f->underline;
      st.strikethrough = f->strikethrough;
      st.subscript = f->script == ScriptPosition::Sub;
      st.superscript = f->script == ScriptPosition::Super;
    }
    const std::optional<std::string>& link = t ? t->hyperlink : c->hyperlink;
    // With no style and no link the wrapper gives the text back as it is.
    if (!link && !st.bold && !st.italic && !st.underline && !st.strikethrough && !st.subscript && !st.superscript)
      return text;
    return wrap_inline_formatting(std::move(text), st, link);
  }

  std::string render_inline_group(NodeIndex i) {
    auto parts = render_children_of(i, true);
    if (parts.empty()) return {};
    return "<span class='inline-group'>" + join(parts, "") + "</span>";
  }

  std::string render_group(NodeIndex i, bool inline_) {
    const auto& g = std::get<item::Group>(tree_.nodes[i].item);
    if (g.label == "inline") {
      if (!inline_) {
        auto parts = render_children_of(i, true);
        return parts.empty() ? std::string() : "<p>" + join(parts, "") + "</p>";
      }
      return render_inline_group(i);
    }
    const std::vector<NodeIndex> ch = kids(i);
    auto parts = render_children(ch, inline_);
    if (g.label != "list") return join(parts, "\n");
    if (parts.empty()) return {};
    std::string tag = "ul";
    if (!ch.empty())
      if (const item::Text* first = text_of(ch[0]);
          first && first->label == "list_item" && first->marker && first->marker->enumerated)
        tag = "ol";
    return "<" + tag + ">\n" + join(parts, "\n") + "\n</" + tag + ">";
  }

  std::string render_list_item(NodeIndex i, const std::string& text, bool from_inline, bool inline_) {
    std::vector<std::string> parts;
    if (!text.empty()) parts.push_back(from_inline ? "\n" + text + "\n" : formatted(i, text));
    auto children = render_children_of(i, inline_);
    for (auto& k : children) parts.push_back(std::move(k));
    std::string content = join(parts, "\n");
    if (!children.empty()) content = "\n" + content + "\n";
    if (content.empty()) return {};
    std::string li;
    const item::Text* t = text_of(i);
    const std::string_view marker = t && t->marker ? std::string_view(t->marker->marker) : std::string_view();
    if (marker.empty()) {
      li = "<li>" + content + "</li>";
    } else {
      std::string decl = "list-style-type: '";
      for (char c : marker) {
        if (c == '\\')
          decl += "\\\\";
        else if (c == '\'')
          decl += "\\'";
        else if (c == '\r')
          continue;
        else if (c == '\n')
          decl += "\\A ";
        else
          decl += c;
      }
      decl += " ';";
      std::string attr;
      for (char c : escape_html(decl, false)) {
        if (c == '"')
          attr += "&quot;";
        else
          attr += c;
      }
      li = "<li style=\"" + attr + "\">" + content + "</li>";
    }
    if (text.empty()) li = formatted(i, std::move(li));
    return li;
  }

  std::string render_text(NodeIndex i, bool inline_) {
    const item::Text* t = text_of(i);
    const item::Code* c = code_of(i);
    const std::string_view label = t ? std::string_view(t->label) : std::string_view("code");
    const std::vector<NodeIndex> ch = kids(i);
    const std::string& own = t ? t->text : c->text;
    std::string text;
    bool is_formatted = false, from_inline = false;
    if ((own.empty() && ch.size() == 1) || ((label == "title" || label == "section_header") && !ch.empty()))
      if (const auto* g = std::get_if<item::Group>(&tree_.nodes[ch[0]].item); g && g->label == "inline") {
        visited_[ch[0]] = true;
        text = render_inline_group(ch[0]);
        is_formatted = from_inline = true;
      }
    // A text may carry the code label too: it is written as code, with no language.
    const bool code = label == "code";
    if (!from_inline) {
      if (code) {
        text = own.starts_with(marks_.raw_html_marker) ? own : escape_html_text(own);
      } else {
        text = detail::newlines_to_br(escape_html_text(own));
        if (label != "list_item") {
          text = formatted(i, std::move(text));
          is_formatted = true;
        }
      }
    }
    if (label == "list_item") return render_list_item(i, text, from_inline, inline_);

    std::string result;
    if (label == "title") {
      result = "<h1>" + text + "</h1>";
    } else if (label == "section_header") {
      std::uint64_t level = 2;
      if (t->level) level = std::min<std::uint64_t>(*t->level, 5) + 1;
      const std::string h = std::to_string(level);
      result = "<h" + h + ">" + text + "</h" + h + ">";
    } else if (code) {
      if (inline_) {
        result = "<code>" + text + "</code>";
      } else {
        const std::string_view lang = c ? code_language_from_name(c->language) : std::string_view();
        if (!lang.empty() && lang != "unknown") {
          std::string lower(lang);
          for (char& ch_ : lower)
            if (ch_ >= 'A' && ch_ <= 'Z') ch_ = static_cast<char>(ch_ - 'A' + 'a');
          result = "<pre><code class=\"language-" + escape_html(lower, true) + "\">" + text + "</code></pre>";
        } else {
          result = "<pre><code>" + text + "</code></pre>";
        }
      }
    } else {
      result = inline_ ? text : "<p>" + text + "</p>";
    }
    if (!is_formatted) result = formatted(i, std::move(result));
    if (!(from_inline && ch.size() == 1)) {
      std::string rest = join(render_children(ch, inline_), "\n");
      if (!rest.empty()) result = result.empty() ? rest : result + "\n" + rest;
    }
    return result;
  }

  const ItemTree& tree_;
  const std::vector<bool>& live_;
  const HtmlRoundTripMarks& marks_;
  std::vector<bool> visited_;
  std::vector<bool> complete_;  // written with all its descendants
  std::size_t depth_ = 0;
  std::size_t refused_ = 0;  // levels not written for the nesting limit
};

}  // namespace

bool markdown_tree_page_covers(const ItemTree& tree, const HtmlRoundTripMarks& marks) {
  return page_frame().ok && !marks.picture_ref_prefix.empty() && live_nodes(tree).has_value();
}

std::optional<std::string> markdown_tree_page(ItemTree tree, const HtmlRoundTripMarks& marks) {
  const Frame& frame = page_frame();
  if (!frame.ok || marks.picture_ref_prefix.empty()) return std::nullopt;
  // The exporter's passes, which it runs on its own copy of the tree.
  if (!tree.inline_spacing_done) inline_spacing_pass(tree);
  normalize_list_groups(tree);
  const auto live = live_nodes(tree);
  if (!live) return std::nullopt;
  Writer w(tree, *live, marks);
  std::string page = frame.head;
  page += render_inline_markers(w.body(), false);
  page += frame.tail;
  return page;
}

}  // namespace vellith::md
