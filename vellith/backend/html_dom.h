// The HTML element tree the HTML readers walk: gumbo's HTML5 tree construction indexed in one
// array numbered in pre-order (a node's subtree is the index range [i, subtree_end)), plus our
// own small CSS selector matcher. Names, texts and attribute values are views into the memory
// of gumbo's parse, which the `Dom` keeps: nothing of the tree is copied. Gumbo frees its tree
// recursively and has no depth limit, so callers run the raw nesting scan of the HTML reader
// before they parse. A producer that knows its page's tree builds the same `Dom` with
// `DomBuilder`, whose copies of the strings live in the same kind of memory.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vellith::html {

enum class NodeKind : std::uint8_t { Document, Element, Text, Comment, Other };

struct Attr {
  std::string_view name, value;  // the name in lower case
};

struct Node {
  NodeKind kind = NodeKind::Element;
  std::string_view name;  // elements: the lower-case local name
  std::span<const Attr> attrs;
  std::string_view text;  // text nodes and comments
  std::int64_t parent = -1;
  std::span<const std::uint32_t> children;
  std::uint32_t subtree_end = 0;  // one past the last node of the subtree
  std::uint32_t depth = 0;        // the document node is 0

  bool is_element() const { return kind == NodeKind::Element; }
  bool is(std::string_view n) const { return kind == NodeKind::Element && name == n; }
  // The attribute's value as written; none when absent. Inline, so that a name known where it
  // is called is compared without a call for each attribute.
  const std::string_view* attr(std::string_view n) const {
    for (const Attr& a : attrs)
      if (a.name == n) return &a.value;
    return nullptr;
  }
};

class ParseMemory;

// Storage from the room a parse reserved for the tree's arrays, or none when it has no more.
void* dom_room_take(ParseMemory* memory, std::size_t bytes, std::size_t align);

// Room a parse reserved for the tree's arrays: the parse's memory and the room's bounds.
struct DomRoom {
  ParseMemory* memory = nullptr;
  const char* begin = nullptr;
  const char* end = nullptr;
};

// Where the tree's arrays live: a long page's parse reserves room for them beside its own memory
// (see `ParseMemory`), and they take it when it is there; otherwise, and once it is full, the
// heap. The allocator keeps the room's bounds itself, so it gives back storage without reading
// the parse's memory, which may be gone by then.
template <class T>
struct DomAllocator {
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  DomRoom room;

  DomAllocator() = default;
  explicit DomAllocator(DomRoom r) : room(r) {}
  template <class U>
  DomAllocator(const DomAllocator<U>& o) : room(o.room) {}

  T* allocate(std::size_t n) {
    if (room.memory)
      if (void* p = dom_room_take(room.memory, n * sizeof(T), alignof(T))) return static_cast<T*>(p);
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    if (at >= reinterpret_cast<std::uintptr_t>(room.begin) && at < reinterpret_cast<std::uintptr_t>(room.end))
      return;  // the room goes with the parse's memory
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const DomAllocator<U>& o) const {
    return room.memory == o.room.memory;
  }
};

struct Dom {
  Dom();
  Dom(Dom&&) noexcept;
  Dom& operator=(Dom&&) noexcept;
  Dom(const Dom&) = delete;
  Dom& operator=(const Dom&) = delete;
  ~Dom();

  // The parse's memory with the texts (and the lower-cased names gumbo did not lower), first so
  // that it outlives the arrays that may lie in it.
  std::unique_ptr<ParseMemory> memory;
  std::vector<Node, DomAllocator<Node>> nodes;  // nodes[0] is the document
  // What the nodes view: every node's children and attributes in one array each.
  std::vector<std::uint32_t, DomAllocator<std::uint32_t>> child_slots;
  std::vector<Attr, DomAllocator<Attr>> attr_slots;

  const Node& operator[](std::uint32_t i) const { return nodes[i]; }
  // The document element (html), else the document node.
  std::uint32_t root() const;
  // The first element named `name` in document order below `from` (inclusive).
  std::optional<std::uint32_t> first_named(std::string_view name, std::uint32_t from = 0) const;
  std::optional<std::uint32_t> parent_element(std::uint32_t i) const;
  // The nearest ancestor element named `name`; none once the walk up reaches `stop`.
  std::optional<std::uint32_t> closest_ancestor_named(std::uint32_t i, std::string_view name,
                                                      std::optional<std::uint32_t> stop = std::nullopt) const;
  bool has_class(std::uint32_t i, std::string_view cls) const;
  // All text below the node, unchanged (hidden content included).
  std::string concat_text(std::uint32_t i) const;
  // Child elements only.
  std::vector<std::uint32_t> child_elements(std::uint32_t i) const;
};

// Full-document HTML5 parse; never fails.
Dom parse_html_dom(std::string_view html);

// Builds a `Dom` without the parser, for producers that know their page's tree. Nodes are added
// in document order under the element opened last; every string is copied into the tree's own
// memory, so the caller's buffers may change or go once a call returns. Element and attribute
// names are taken as given (lower case, as the parser gives them). `finish` closes what is still
// open and lays out the children and attribute arrays the nodes view.
class DomBuilder {
 public:
  explicit DomBuilder(std::size_t node_hint = 0);
  DomBuilder(const DomBuilder&) = delete;
  DomBuilder& operator=(const DomBuilder&) = delete;
  ~DomBuilder();

  // A new element under the current one, which it becomes; its index.
  std::uint32_t open(std::string_view name);
  // An attribute of the element opened last, before anything is added below it.
  void attr(std::string_view name, std::string_view value);
  std::uint32_t text(std::string_view text);
  std::uint32_t comment(std::string_view text);
  // Ends the current element; the document node itself is never closed.
  void close();
  std::uint32_t current() const { return open_.back(); }
  // Nodes added so far; their children and attributes are empty until `finish`.
  const Node& operator[](std::uint32_t i) const { return dom_.nodes[i]; }
  Dom finish();

 private:
  std::uint32_t append(Node n);

  Dom dom_;
  std::vector<std::uint32_t> open_;
  std::vector<std::uint32_t> attr_counts_;  // per node, in node order
};

// A compiled selector list: type, "*", "#id", ".class", "[a]", "[a=v]", compounds of these,
// descendant and child combinators, and comma lists. Anything else does not compile.
class Selector {
 public:
  static std::optional<Selector> compile(std::string_view text);
  bool matches(const Dom& dom, std::uint32_t node) const;
  // Descendants of `scope` (scope excluded) that match, in document order.
  std::vector<std::uint32_t> select(const Dom& dom, std::uint32_t scope) const;
  bool any_below(const Dom& dom, std::uint32_t scope) const;

  struct Compound;
  struct Complex;

 private:
  std::shared_ptr<const std::vector<Complex>> list_;
  // The tags of a list whose every selector is one type selector and nothing else ("img",
  // "h1, h2"): matched by name.
  std::vector<std::string> tags_;
};

// Selectors with constant text, compiled once per process.
const Selector& selector_img();
const Selector& selector_input();
const Selector& selector_headings();

}  // namespace vellith::html
