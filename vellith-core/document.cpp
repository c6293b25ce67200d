// The document record, its constructor and the text forms readers store node texts in.
#include "vellith-core/document.h"

#include <cmath>

namespace vellith {
namespace {

// Relaxed access is enough because the flag publishes no other data: a thread that reads true
// learns only that a marker was noted, not that it can see text written by another thread.
std::atomic<bool> g_markers_emitted{false};

// Replaces every non-overlapping occurrence of `from`, scanning once from the left.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (s.find(from) == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (true) {
    std::size_t p = s.find(from, i);
    if (p == std::string::npos) break;
    out.append(s, i, p - i);
    out.append(to);
    // Continues behind the match, so inserted text is not scanned again. `from` must not be empty,
    // as the position would then never advance.
    i = p + from.size();
  }
  out.append(s, i, std::string::npos);
  s = std::move(out);
}

// Moves the nodes nested directly in `n` onto `out`, leaving `n` without nested nodes.
void take_nested(DocNode& n, std::vector<DocNode>& out) {
  auto take_list = [&out](std::vector<DocNode>& list) {
    for (auto& c : list) out.push_back(std::move(c));
    list.clear();
  };
  auto take_table = [&](TableRecord& t) {
    if (!t.rich_cells) return;
    for (auto& row : *t.rich_cells)
      for (auto& entry : row) take_list(entry);
    // may_nest tests whether the cells are set, not whether they hold nodes, so clearing the lists
    // alone would still count as nesting.
    t.rich_cells.reset();
  };
  std::visit(
      [&](auto& k) {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, node::Group> || std::is_same_v<T, node::Track>) {
          take_list(k.children);
        } else if constexpr (std::is_same_v<T, node::PictureChildren>) {
          take_list(k.nodes);
        } else if constexpr (std::is_same_v<T, node::Table>) {
          take_table(k.table);
        } else if constexpr (std::is_same_v<T, node::ChartPicture>) {
          if (k.chart) take_table(*k.chart);
        } else if constexpr (requires { k.inner.get(); }) {
          // The box keeps its moved-from node, whose own lists and boxes are now empty, so
          // destroying it goes just one level deeper.
          if (k.inner.get()) out.push_back(std::move(*k.inner));
        }
      },
      n.kind);
}

// Must cover the same kinds as take_nested: a kind missing here has its nested nodes freed by
// recursive member destructors.
bool may_nest(const DocNode& n) {
  return std::visit(
      [](const auto& k) {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, node::Group> || std::is_same_v<T, node::Track>)
          return !k.children.empty();
        else if constexpr (std::is_same_v<T, node::PictureChildren>)
          return !k.nodes.empty();
        else if constexpr (std::is_same_v<T, node::Table>)
          return k.table.rich_cells.has_value();
        else if constexpr (std::is_same_v<T, node::ChartPicture>)
          return k.chart && k.chart->rich_cells.has_value();
        else if constexpr (requires { k.inner.get(); })
          return k.inner.get() != nullptr;
        else
          return false;
      },
      n.kind);
}

}  // namespace

DocNode::~DocNode() {
  // Leaf and moved-from nodes stop here, which ends the recursion through the destructors of `n`
  // and the stack entries.
  if (!may_nest(*this)) return;
  std::vector<DocNode> stack;
  take_nested(*this, stack);
  while (!stack.empty()) {
    // Moved out before the pop because take_nested pushes onto the same stack. By the time `n`
    // dies, its descendants are on the stack, so call depth stays constant.
    DocNode n = std::move(stack.back());
    stack.pop_back();
    take_nested(n, stack);
  }
}

// An optional that is set to an empty text still counts as content. A new field has to be added to
// this test.
bool DocumentMetadata::empty() const {
  return !title && authors.empty() && !subject && !description && keywords.empty() && !language && !publisher &&
         !identifier && !rights && !date && !created && !modified && !last_modified_by && !creator_tool &&
         properties.empty() && !gps && exif.empty() && audio.empty();
}

// On a 612 by 792 page, the box 153, 198, 306, 396 packs as 128, 128, 256, 256. Nothing is flipped
// here, so callers pass top and bottom measured downwards.
PackedBox pack_box(double l, double t, double r, double b, double page_w, double page_h) {
  auto q = [](double v, double extent) -> std::uint64_t {
    // The negated comparison also catches a NaN extent. An infinite coordinate becomes 0, not the
    // far edge.
    if (!(extent > 0) || !std::isfinite(v)) return 0;
    double u = std::round(v / extent * 512.0);
    if (!(u > 0)) return 0;
    // The far edge itself gives 512 and is stored as 511. Clamping before the cast also keeps huge
    // quotients out of the integer conversion.
    return u > 511 ? 511 : static_cast<std::uint64_t>(u);
  };
  return q(l, page_w) | (q(t, page_h) << 16) | (q(r, page_w) << 32) | (q(b, page_h) << 48);
}

VellithDocument new_document(std::string_view name) {
  VellithDocument d;
  d.name = std::string(name);
  return d;
}

void push_node(VellithDocument& doc, DocNode node) { doc.nodes.push_back(std::move(node)); }

// Every "_" gets its backslash, also one that follows a backslash: a literal "\_" of the
// source then reads back as "\_" instead of losing its backslash.
std::string escape_markdown_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '_': out += "\\_"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescape_markdown_text(std::string_view text) {
  std::string s(text);
  replace_all(s, "&lt;", "<");
  replace_all(s, "&gt;", ">");
  // Ampersands come after the angle brackets: "&amp;lt;" must end as the literal "&lt;", whereas
  // decoding "&amp;" first would turn it into "<".
  replace_all(s, "&amp;", "&");
  replace_all(s, "\\_", "_");
  return s;
}

bool markers_emitted() { return g_markers_emitted.load(std::memory_order_relaxed); }
void note_markers_emitted() { g_markers_emitted.store(true, std::memory_order_relaxed); }

std::string strip_inline_markers(std::string_view text) {
  // U+FDD0..U+FDD5 encode as EF B7 90..95.
  auto is_marker = [&](std::size_t i) {
    // The length test comes first to guard the later reads. The casts matter where char is signed,
    // since 0xEF would compare as negative.
    return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xEF &&
           static_cast<unsigned char>(text[i + 1]) == 0xB7 && static_cast<unsigned char>(text[i + 2]) >= 0x90 &&
           static_cast<unsigned char>(text[i + 2]) <= 0x95;
  };
  // Other characters also start with EF, so the search goes on until a full marker matches.
  std::size_t first = text.find('\xEF');
  while (first != std::string_view::npos && !is_marker(first)) first = text.find('\xEF', first + 1);
  if (first == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, first));
  for (std::size_t i = first; i < text.size();) {
    if (is_marker(i)) {
      i += 3;
    } else {
      // Copying single bytes cannot split a character wrongly, as EF is never a continuation byte
      // in UTF-8.
      out += text[i++];
    }
  }
  return out;
}

void strip_inline_markers_in_place(std::string& text) {
  for (std::size_t i = text.find('\xEF'); i != std::string::npos; i = text.find('\xEF', i + 1))
    if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xB7 &&
        static_cast<unsigned char>(text[i + 2]) >= 0x90 && static_cast<unsigned char>(text[i + 2]) <= 0x95) {
      // The result is built in a separate string before the assignment, so the view stays valid
      // while it is read. One call removes all markers, hence the return.
      text = strip_inline_markers(std::string_view(text));
      return;
    }
}

}  // namespace vellith
