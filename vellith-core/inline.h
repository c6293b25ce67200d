// Inline text from markup: one flat text per block with HTML-like white-space collapsing,
// plus one ElementSpan (byte range, name, attributes, path) per inline element.
//
// The walkers are templates over a small adapter so that the HTML and XML readers can feed
// their own trees without this library depending on their parsers. An adapter provides:
//   using Node = ...;                                  // cheap to copy
//   std::vector<Node> children(Node) const;            // child nodes in document order (or a
//                                                      // const reference to the adapter's own list)
//   MarkupKind kind(Node) const;                       // text, element or other
//   std::string_view name(Node) const;                 // element name
//   std::string text(Node) const;                      // text of a text node
//   Attributes attributes(Node) const;                 // element attributes
// Walks use an explicit stack, so deeply nested input cannot overflow the call stack; below
// kMaxSpanDepth nested elements, text is still collected but no further spans are opened
// (element paths grow with depth, so unbounded nesting would cost quadratic memory).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vellith-core/document.h"

namespace vellith {

struct InlineTextBuilder {
  std::string text;
  std::vector<ElementSpan> spans;
  std::vector<std::size_t> open;  // innermost last
  bool pending_space = false;
};

enum class MarkupKind { Text, Element, Other };

void append_collapsed_text(InlineTextBuilder& b, std::string_view text);
void open_element_span(InlineTextBuilder& b, std::string_view name, Attributes attributes, std::string path);
void close_element_span(InlineTextBuilder& b);
std::pair<std::string, std::vector<ElementSpan>> trim_trailing_space(InlineTextBuilder b);

// One past the end of the stretch of `text` from `from` (a printable or control ASCII byte that
// is no white space) that white-space collapsing leaves as it stands: ASCII in which every space
// is a lone ' ' between two other ASCII characters that are no white space.
std::size_t plain_ascii_stretch_end(std::string_view text, std::size_t from);

bool is_html_inline_element(std::string_view name);
bool is_inline_markup_element(std::string_view name);

// Attributes sorted by name then value, each distinct pair once.
Attributes normalise_attributes(Attributes attrs);

inline constexpr std::size_t kMaxSpanDepth = 256;

namespace detail {

enum class WalkDialect { Html, Xml };

// The child list a walk frame holds: a pointer to the adapter's own list when it hands one out
// by reference (nothing copied per element), else the list itself.
template <class Adapter>
struct HeldChildren {
  using Given = decltype(std::declval<const Adapter&>().children(std::declval<typename Adapter::Node>()));
  static constexpr bool by_reference = std::is_lvalue_reference_v<Given>;
  using List = std::remove_cvref_t<Given>;
  std::conditional_t<by_reference, const List*, List> held{};

  static HeldChildren of(const Adapter& ad, typename Adapter::Node n) {
    if constexpr (by_reference)
      return HeldChildren{&ad.children(n)};
    else
      return HeldChildren{ad.children(n)};
  }
  const List& list() const {
    if constexpr (by_reference)
      return *held;
    else
      return held;
  }
};

// Position of each child element among its same-named siblings. Most elements have children
// of a few names only: those are counted in place, without a map node each.
class NameCounts {
 public:
  std::uint64_t next(std::string_view name) {
    for (auto& [n, c] : small_)
      if (n == name) return ++c;
    if (small_.size() < kSmall) {
      small_.emplace_back(std::string(name), 1);
      return 1;
    }
    auto it = rest_.find(name);
    if (it == rest_.end()) it = rest_.emplace(std::string(name), 0).first;
    return ++it->second;
  }

 private:
  static constexpr std::size_t kSmall = 8;
  std::vector<std::pair<std::string, std::uint64_t>> small_;
  std::map<std::string, std::uint64_t, std::less<>> rest_;
};

// `parent` + "/" + `name` + "[" + `position` + "]", built in one allocation.
std::string child_element_path(std::string_view parent, std::string_view name, std::uint64_t position);

template <class Adapter, class LeaveOut>
void walk_markup(const Adapter& ad, typename Adapter::Node root, std::string root_path, const LeaveOut& leave_out,
                 InlineTextBuilder& b, WalkDialect dialect) {
  using Node = typename Adapter::Node;
  using Children = HeldChildren<Adapter>;
  struct Frame {
    Children children;
    std::size_t next = 0;
    std::string path;
    NameCounts counts;
    bool opened_span = false;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{Children::of(ad, root), 0, std::move(root_path), {}, false});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.children.list().size()) {
      bool opened = f.opened_span;
      stack.pop_back();
      if (opened) close_element_span(b);
      continue;
    }
    Node n = f.children.list()[f.next++];
    MarkupKind k = ad.kind(n);
    if (k == MarkupKind::Text) {
      append_collapsed_text(b, ad.text(n));
      continue;
    }
    if (k != MarkupKind::Element) continue;
    // The adapter's name, held as long as this step (a name given by value lives as long).
    const auto& given_name = ad.name(n);
    const std::string_view name = given_name;
    std::uint64_t pos = 0;
    if (dialect == WalkDialect::Html) {
      if (name == "br") {
        append_collapsed_text(b, " ");
        continue;
      }
      pos = f.counts.next(name);
      if (!is_html_inline_element(name) || leave_out(n)) continue;
    } else {
      pos = f.counts.next(name);
      if (!is_inline_markup_element(name) || leave_out(n)) continue;
      if (name == "br" || name == "tab") {
        append_collapsed_text(b, " ");
        continue;
      }
      if (name == "amp") {
        append_collapsed_text(b, "&");
        continue;
      }
      if (name == "aw") continue;
    }
    if (stack.size() > kMaxSpanDepth) {
      stack.push_back(Frame{Children::of(ad, n), 0, std::string(), {}, false});
      continue;
    }
    std::string path = child_element_path(f.path, name, pos);
    open_element_span(b, name, normalise_attributes(ad.attributes(n)), path);
    stack.push_back(Frame{Children::of(ad, n), 0, std::move(path), {}, true});
  }
}

}  // namespace detail

// Walks the children of an HTML element; elements outside the inline set, or for which
// leave_out(node) is true, contribute nothing.
template <class Adapter, class LeaveOut>
void tree_from_markup(const Adapter& ad, typename Adapter::Node element, std::string path, const LeaveOut& leave_out,
                      InlineTextBuilder& b) {
  detail::walk_markup(ad, element, std::move(path), leave_out, b, detail::WalkDialect::Html);
}

// The same over an XML element, with the XML dialect's inline set.
template <class Adapter, class LeaveOut>
void tree_from_xml_markup(const Adapter& ad, typename Adapter::Node element, std::string path,
                          const LeaveOut& leave_out, InlineTextBuilder& b) {
  detail::walk_markup(ad, element, std::move(path), leave_out, b, detail::WalkDialect::Xml);
}

}  // namespace vellith
