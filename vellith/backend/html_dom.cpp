#include "vellith/backend/html_dom.h"

#include <gumbo.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <unordered_set>

#include "base/ascii.h"

namespace vellith::html {

// Gumbo's allocations: small ones come from blocks released together, which spares the parser's
// many small frees and its recursive node-by-node destruction. Large ones (the growing buffers
// of long texts, which gumbo replaces as they grow) are real allocations freed at once, so
// garbage stays small. The tree's texts stay here for as long as the `Dom` views them.
//
// A long page's parse takes several megabytes, and each 4 KiB page of them costs a fault when
// first written, which on a virtual machine is dearer than the parse's own work on it. So a page
// long enough to fill a few 2 MiB pages is parsed into one reserved region that the kernel is
// asked to back with huge pages: a fault then maps 2 MiB at once. The region is sized from the
// page's length; what it cannot hold goes to the blocks. Short pages never take it, so their
// resident memory stays as small as the blocks make it.
class ParseMemory {
 public:
  // `expected`: about how many bytes the parse will take (0: unknown, blocks only).
  explicit ParseMemory(std::size_t expected = 0) {
    if (expected >= kRegionMin) reserve_region(std::min(expected, kRegionMax));
  }
  ParseMemory(const ParseMemory&) = delete;
  ParseMemory& operator=(const ParseMemory&) = delete;
  ~ParseMemory() {
    for (void* b : blocks_) std::free(b);
    for (void* p : large_) std::free(p);
    if (mapping_) munmap(mapping_, mapping_size_);
  }

  // The bytes a parse of `length` bytes of HTML is expected to take with the tree's arrays:
  // gumbo's tree holds about nine times the page, the rounding of its small pieces adds to that,
  // and the arrays about five times. Only what is written of the region becomes resident.
  static std::size_t expected_for(std::size_t length) { return length > kRegionMax / 20 ? kRegionMax : length * 20; }

  // The common case, a small piece that fits the current block, takes no call of its own.
  static void* allocate(void* self, std::size_t n) {
    auto* m = static_cast<ParseMemory*>(self);
    const std::size_t rounded = (n + 15) & ~std::size_t{15};
    if (rounded != 0 && rounded < kLarge && static_cast<std::size_t>(m->end_ - m->next_) >= rounded) {
      void* p = m->next_;
      m->next_ += rounded;
      return p;
    }
    return m->take(n);
  }
  static void release(void* self, void* p) { static_cast<ParseMemory*>(self)->give_back(p); }

  // The region's bounds, for the tree's arrays (none when there is no region).
  DomRoom room() { return region_begin_ ? DomRoom{this, region_begin_, region_end_} : DomRoom{}; }

  // Storage for one of the tree's arrays from what is left of the region; none once the region
  // is full or the parse has gone on to the blocks.
  void* take_from_region(std::size_t bytes, std::size_t align) {
    if (!region_begin_ || next_ < region_begin_ || next_ >= region_end_ || align > 16) return nullptr;
    bytes = (bytes + 15) & ~std::size_t{15};
    if (bytes == 0 || static_cast<std::size_t>(end_ - next_) < bytes) return nullptr;
    void* p = next_;
    next_ += bytes;
    return p;
  }

  // A lower-case copy kept as long as the tree (names gumbo leaves in mixed case).
  std::string_view keep_lower(std::string_view s) { return lowered_.emplace_back(base::ascii_lower(s)); }

  // A copy kept as long as the tree, in the blocks (a long text gets an allocation of its own).
  std::string_view keep(std::string_view s) {
    if (s.empty()) return {};
    void* p = take(s.size());
    if (!p) throw std::bad_alloc();
    std::memcpy(p, s.data(), s.size());
    return {static_cast<const char*>(p), s.size()};
  }

 private:
  static constexpr std::size_t kBlock = 256 * 1024;
  static constexpr std::size_t kLarge = 16 * 1024;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  static constexpr std::size_t kRegionMin = 2 * kHugePage;
  static constexpr std::size_t kRegionMax = std::size_t{1} << 30;

  // The region's start is aligned to a huge page so that every 2 MiB of it can be one; the
  // mapping is reserved without commitment and only the pages written become resident. Where
  // the kernel gives no huge pages the region still serves, with ordinary faults.
  void reserve_region(std::size_t bytes) {
    bytes = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    const std::size_t size = bytes + kHugePage;
    void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) return;
    mapping_ = m;
    mapping_size_ = size;
    const auto at = reinterpret_cast<std::uintptr_t>(m);
    char* start = static_cast<char*>(m) + (((at + kHugePage - 1) & ~(kHugePage - 1)) - at);
#ifdef MADV_HUGEPAGE
    madvise(start, bytes, MADV_HUGEPAGE);
#endif
    next_ = region_begin_ = start;
    end_ = region_end_ = start + bytes;
  }

  [[gnu::noinline]] void* take(std::size_t n) {
    n = (n + 15) & ~std::size_t{15};
    if (n == 0) n = 16;
    if (n >= kLarge) {
      void* p = std::malloc(n);  // as gumbo's own allocator: no exception crosses its C frames
      if (p) large_.insert(p);
      return p;
    }
    // The free room of the current block (none before the first) is two pointers apart.
    if (static_cast<std::size_t>(end_ - next_) < n) {
      void* b = std::malloc(kBlock);
      if (!b) return nullptr;
      blocks_.push_back(b);
      next_ = static_cast<char*>(b);
      end_ = next_ + kBlock;
    }
    void* p = next_;
    next_ += n;
    return p;
  }

  void give_back(void* p) {
    // Most of gumbo's frees are of small pieces, which stay in the blocks: only a large one,
    // when there is any, is looked up.
    if (!p || large_.empty()) return;
    if (auto it = large_.find(p); it != large_.end()) {
      std::free(p);
      large_.erase(it);
    }
  }

  std::vector<void*> blocks_;
  char* next_ = nullptr;     // the current block's (or the region's) first free byte
  char* end_ = nullptr;      // one past its last
  void* mapping_ = nullptr;  // the region's mapping, when there is one
  std::size_t mapping_size_ = 0;
  char* region_begin_ = nullptr;  // the region itself, aligned within the mapping
  char* region_end_ = nullptr;
  std::unordered_set<void*> large_;
  std::deque<std::string> lowered_;
};

void* dom_room_take(ParseMemory* memory, std::size_t bytes, std::size_t align) {
  return memory->take_from_region(bytes, align);
}

Dom::Dom() = default;
Dom::Dom(Dom&&) noexcept = default;
Dom& Dom::operator=(Dom&&) noexcept = default;
Dom::~Dom() = default;

std::uint32_t Dom::root() const {
  for (std::uint32_t c : nodes[0].children)
    if (nodes[c].is_element()) return c;
  return 0;
}

std::optional<std::uint32_t> Dom::first_named(std::string_view name, std::uint32_t from) const {
  for (std::uint32_t i = from; i < nodes[from].subtree_end; ++i)
    if (nodes[i].is(name)) return i;
  return std::nullopt;
}

std::optional<std::uint32_t> Dom::parent_element(std::uint32_t i) const {
  std::int64_t p = nodes[i].parent;
  if (p < 0 || !nodes[p].is_element()) return std::nullopt;
  return static_cast<std::uint32_t>(p);
}

std::optional<std::uint32_t> Dom::closest_ancestor_named(std::uint32_t i, std::string_view name,
                                                         std::optional<std::uint32_t> stop) const {
  for (std::int64_t p = nodes[i].parent; p >= 0; p = nodes[p].parent) {
    if (stop && static_cast<std::uint32_t>(p) == *stop) return std::nullopt;
    if (nodes[p].is(name)) return static_cast<std::uint32_t>(p);
  }
  return std::nullopt;
}

bool Dom::has_class(std::uint32_t i, std::string_view cls) const {
  if (cls.empty()) return false;
  const std::string_view* c = nodes[i].attr("class");
  if (!c) return false;
  // A class is a white-space separated token: an occurrence counts when white space or the
  // ends of the value stand on both sides of it.
  auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f'; };
  std::string_view s = *c;
  for (std::size_t at = s.find(cls); at != std::string_view::npos; at = s.find(cls, at + 1)) {
    const std::size_t end = at + cls.size();
    if ((at == 0 || space(s[at - 1])) && (end == s.size() || space(s[end]))) return true;
  }
  return false;
}

std::string Dom::concat_text(std::uint32_t i) const {
  std::string out;
  for (std::uint32_t k = i; k < nodes[i].subtree_end; ++k)
    if (nodes[k].kind == NodeKind::Text) out += nodes[k].text;
  return out;
}

std::vector<std::uint32_t> Dom::child_elements(std::uint32_t i) const {
  std::vector<std::uint32_t> out;
  for (std::uint32_t c : nodes[i].children)
    if (nodes[c].is_element()) out.push_back(c);
  return out;
}

namespace {

bool has_upper(std::string_view s) {
  for (char c : s)
    if (c >= 'A' && c <= 'Z') return true;
  return false;
}

std::string_view element_name(const GumboElement& el, ParseMemory& memory) {
  if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
  GumboStringPiece piece = el.original_tag;
  gumbo_tag_from_original_text(&piece);
  std::string_view name(piece.data, piece.length);
  return memory.keep_lower(name);  // the piece lies in the page's text, which the tree outlives
}

struct Counts {
  std::size_t nodes = 1, attrs = 0;
};

Counts count_nodes(const GumboNode* doc) {
  Counts n;
  std::vector<const GumboVector*> stack{&doc->v.document.children};
  while (!stack.empty()) {
    const GumboVector* v = stack.back();
    stack.pop_back();
    n.nodes += v->length;
    for (unsigned i = 0; i < v->length; ++i) {
      const auto* g = static_cast<const GumboNode*>(v->data[i]);
      if (g->type == GUMBO_NODE_ELEMENT || g->type == GUMBO_NODE_TEMPLATE) {
        stack.push_back(&g->v.element.children);
        n.attrs += g->v.element.attributes.length;
      }
    }
  }
  return n;
}

}  // namespace

Dom parse_html_dom(std::string_view html) {
  Dom dom;
  dom.memory = std::make_unique<ParseMemory>(ParseMemory::expected_for(html.size()));
  ParseMemory& memory = *dom.memory;
  const DomRoom room = memory.room();
  dom.nodes = decltype(dom.nodes)(DomAllocator<Node>(room));
  dom.child_slots = decltype(dom.child_slots)(DomAllocator<std::uint32_t>(room));
  dom.attr_slots = decltype(dom.attr_slots)(DomAllocator<Attr>(room));
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &ParseMemory::allocate;
  options.deallocator = &ParseMemory::release;
  options.userdata = &memory;
  GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
  // Both slot arrays get their final size first: the nodes' spans point into them.
  const Counts counts = count_nodes(out->document);
  dom.nodes.reserve(counts.nodes);
  dom.child_slots.resize(counts.nodes - 1);
  dom.attr_slots.reserve(counts.attrs);
  std::uint32_t* slots = dom.child_slots.data();
  std::size_t slot_next = 0;
  auto take_slots = [&](std::size_t n) {
    std::span<const std::uint32_t> s(slots + slot_next, n);
    slot_next += n;
    return s;
  };
  const GumboVector& top = out->document->v.document.children;
  dom.nodes.push_back(Node{NodeKind::Document, {}, {}, {}, -1, take_slots(top.length), 0, 0});
  // Walked with an explicit stack in pre-order, so the array order is document order.
  struct Frame {
    const GumboVector* kids;
    unsigned next;
    std::uint32_t index;
    std::uint32_t* slots;
  };
  std::vector<Frame> stack;
  stack.push_back({&top, 0, 0, slots});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.kids->length) {
      dom.nodes[f.index].subtree_end = static_cast<std::uint32_t>(dom.nodes.size());
      stack.pop_back();
      continue;
    }
    const GumboNode* g = static_cast<const GumboNode*>(f.kids->data[f.next]);
    std::uint32_t parent = f.index;
    auto idx = static_cast<std::uint32_t>(dom.nodes.size());
    f.slots[f.next++] = idx;
    Node n;
    n.parent = parent;
    n.depth = dom.nodes[parent].depth + 1;
    const GumboVector* kids = nullptr;
    switch (g->type) {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& el = g->v.element;
        n.kind = NodeKind::Element;
        n.name = element_name(el, memory);
        const std::size_t first = dom.attr_slots.size();
        for (unsigned a = 0; a < el.attributes.length; ++a) {
          const auto* at = static_cast<const GumboAttribute*>(el.attributes.data[a]);
          std::string_view name = at->name;
          if (has_upper(name)) name = memory.keep_lower(name);
          dom.attr_slots.push_back(Attr{name, at->value});
        }
        n.attrs = std::span<const Attr>(dom.attr_slots.data() + first, el.attributes.length);
        kids = &el.children;
        n.children = take_slots(kids->length);
        break;
      }
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        n.kind = NodeKind::Text;
        n.text = g->v.text.text;
        break;
      case GUMBO_NODE_COMMENT:
        n.kind = NodeKind::Comment;
        n.text = g->v.text.text;
        break;
      default: n.kind = NodeKind::Other; break;
    }
    n.subtree_end = idx + 1;
    dom.nodes.push_back(n);
    if (kids) stack.push_back({kids, 0, idx, slots + (n.children.data() - slots)});
  }
  return dom;
}

DomBuilder::DomBuilder(std::size_t node_hint) {
  dom_.memory = std::make_unique<ParseMemory>();
  dom_.nodes.reserve(node_hint + 1);
  attr_counts_.reserve(node_hint + 1);
  dom_.nodes.push_back(Node{NodeKind::Document, {}, {}, {}, -1, {}, 1, 0});
  attr_counts_.push_back(0);
  open_.push_back(0);
}

DomBuilder::~DomBuilder() = default;

std::uint32_t DomBuilder::append(Node n) {
  const std::uint32_t parent = open_.back();
  const auto idx = static_cast<std::uint32_t>(dom_.nodes.size());
  n.parent = parent;
  n.depth = dom_.nodes[parent].depth + 1;
  n.subtree_end = idx + 1;
  dom_.nodes.push_back(n);
  attr_counts_.push_back(0);
  return idx;
}

std::uint32_t DomBuilder::open(std::string_view name) {
  Node n;
  n.kind = NodeKind::Element;
  n.name = dom_.memory->keep(name);
  const std::uint32_t idx = append(n);
  open_.push_back(idx);
  return idx;
}

void DomBuilder::attr(std::string_view name, std::string_view value) {
  ParseMemory& memory = *dom_.memory;
  dom_.attr_slots.push_back(Attr{memory.keep(name), memory.keep(value)});
  ++attr_counts_.back();
}

std::uint32_t DomBuilder::text(std::string_view text) {
  Node n;
  n.kind = NodeKind::Text;
  n.text = dom_.memory->keep(text);
  return append(n);
}

std::uint32_t DomBuilder::comment(std::string_view text) {
  Node n;
  n.kind = NodeKind::Comment;
  n.text = dom_.memory->keep(text);
  return append(n);
}

void DomBuilder::close() {
  if (open_.size() < 2) return;
  dom_.nodes[open_.back()].subtree_end = static_cast<std::uint32_t>(dom_.nodes.size());
  open_.pop_back();
}

Dom DomBuilder::finish() {
  while (open_.size() > 1) close();
  auto& nodes = dom_.nodes;
  nodes[0].subtree_end = static_cast<std::uint32_t>(nodes.size());
  // Each node's children take one run of slots, the runs in the order of their parents, as the
  // parse lays them out. `first[p]` is where p's run starts, then where its next child goes.
  std::vector<std::uint32_t> first(nodes.size() + 1, 0);
  for (std::size_t i = 1; i < nodes.size(); ++i) ++first[static_cast<std::size_t>(nodes[i].parent) + 1];
  for (std::size_t i = 1; i < first.size(); ++i) first[i] += first[i - 1];
  dom_.child_slots.assign(nodes.size() - 1, 0);
  std::uint32_t* slots = dom_.child_slots.data();
  for (std::size_t i = 0; i < nodes.size(); ++i)
    nodes[i].children = std::span<const std::uint32_t>(slots + first[i], first[i + 1] - first[i]);
  for (std::size_t i = 1; i < nodes.size(); ++i)
    slots[first[static_cast<std::size_t>(nodes[i].parent)]++] = static_cast<std::uint32_t>(i);
  const Attr* attrs = dom_.attr_slots.data();
  std::size_t at = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].attrs = std::span<const Attr>(attrs + at, attr_counts_[i]);
    at += attr_counts_[i];
  }
  Dom out = std::move(dom_);
  dom_ = Dom();
  dom_.memory = std::make_unique<ParseMemory>();
  dom_.nodes.push_back(Node{NodeKind::Document, {}, {}, {}, -1, {}, 1, 0});
  attr_counts_.assign(1, 0);
  open_.assign(1, 0);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Selectors

struct Selector::Compound {
  std::string tag;  // empty: any
  std::vector<std::string> ids, classes;
  struct AttrTest {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<AttrTest> attrs;
};

struct Selector::Complex {
  std::vector<Compound> parts;    // left to right
  std::vector<char> combinators;  // between parts: ' ' descendant, '>' child
};

namespace {

bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::optional<std::string> read_ident(std::string_view s, std::size_t& i) {
  std::size_t b = i;
  while (i < s.size() && ident_char(s[i])) ++i;
  if (i == b) return std::nullopt;
  return std::string(s.substr(b, i - b));
}

std::optional<Selector::Compound> read_compound(std::string_view s, std::size_t& i) {
  Selector::Compound c;
  bool any = false;
  if (i < s.size() && s[i] == '*') {
    ++i;
    any = true;
  } else if (i < s.size() && ident_char(s[i])) {
    c.tag = base::ascii_lower(*read_ident(s, i));
    any = true;
  }
  while (i < s.size()) {
    char ch = s[i];
    if (ch == '#' || ch == '.') {
      ++i;
      auto id = read_ident(s, i);
      if (!id) return std::nullopt;
      (ch == '#' ? c.ids : c.classes).push_back(*id);
      any = true;
    } else if (ch == '[') {
      ++i;
      while (i < s.size() && space(s[i])) ++i;
      auto name = read_ident(s, i);
      if (!name) return std::nullopt;
      while (i < s.size() && space(s[i])) ++i;
      Selector::Compound::AttrTest t{base::ascii_lower(*name), std::nullopt};
      if (i < s.size() && s[i] == '=') {
        ++i;
        while (i < s.size() && space(s[i])) ++i;
        if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
          char q = s[i++];
          std::size_t e = s.find(q, i);
          if (e == std::string_view::npos) return std::nullopt;
          t.value = std::string(s.substr(i, e - i));
          i = e + 1;
        } else {
          auto v = read_ident(s, i);
          if (!v) return std::nullopt;
          t.value = *v;
        }
        while (i < s.size() && space(s[i])) ++i;
      }
      if (i >= s.size() || s[i] != ']') return std::nullopt;
      ++i;
      c.attrs.push_back(std::move(t));
      any = true;
    } else {
      break;
    }
  }
  if (!any) return std::nullopt;
  return c;
}

bool matches_compound(const Dom& dom, std::uint32_t n, const Selector::Compound& c) {
  const Node& node = dom[n];
  if (!node.is_element()) return false;
  if (!c.tag.empty() && node.name != c.tag) return false;
  for (const auto& id : c.ids) {
    const std::string_view* v = node.attr("id");
    if (!v || *v != id) return false;
  }
  for (const auto& cl : c.classes)
    if (!dom.has_class(n, cl)) return false;
  for (const auto& t : c.attrs) {
    const std::string_view* v = node.attr(t.name);
    if (!v || (t.value && *v != *t.value)) return false;
  }
  return true;
}

// Right to left; a descendant combinator tries every ancestor (backtracking).
bool matches_from(const Dom& dom, std::uint32_t n, const Selector::Complex& cx, std::size_t part) {
  if (!matches_compound(dom, n, cx.parts[part])) return false;
  if (part == 0) return true;
  char comb = cx.combinators[part - 1];
  for (std::int64_t p = dom[n].parent; p >= 0; p = dom[p].parent) {
    if (!dom[p].is_element()) break;
    if (matches_from(dom, static_cast<std::uint32_t>(p), cx, part - 1)) return true;
    if (comb == '>') break;
  }
  return false;
}

}  // namespace

std::optional<Selector> Selector::compile(std::string_view s) {
  auto list = std::make_shared<std::vector<Complex>>();
  std::size_t i = 0;
  while (true) {
    Complex cx;
    while (i < s.size() && space(s[i])) ++i;
    auto first = read_compound(s, i);
    if (!first) return std::nullopt;
    cx.parts.push_back(std::move(*first));
    while (true) {
      std::size_t before = i;
      while (i < s.size() && space(s[i])) ++i;
      if (i >= s.size() || s[i] == ',') break;
      char comb = ' ';
      if (s[i] == '>') {
        comb = '>';
        ++i;
        while (i < s.size() && space(s[i])) ++i;
      } else if (i == before) {
        return std::nullopt;  // "+", "~", ":" and the like
      }
      auto next = read_compound(s, i);
      if (!next) return std::nullopt;
      cx.combinators.push_back(comb);
      cx.parts.push_back(std::move(*next));
    }
    list->push_back(std::move(cx));
    if (i >= s.size()) break;
    ++i;  // ','
  }
  Selector sel;
  bool tags_only = true;
  for (const Complex& cx : *list) {
    const Compound& first = cx.parts.front();
    if (cx.parts.size() != 1 || first.tag.empty() || !first.ids.empty() || !first.classes.empty() ||
        !first.attrs.empty())
      tags_only = false;
  }
  if (tags_only)
    for (const Complex& cx : *list) sel.tags_.push_back(cx.parts.front().tag);
  sel.list_ = std::move(list);
  return sel;
}

bool Selector::matches(const Dom& dom, std::uint32_t node) const {
  if (!tags_.empty()) {
    const Node& n = dom[node];
    if (!n.is_element()) return false;
    return std::find(tags_.begin(), tags_.end(), n.name) != tags_.end();
  }
  for (const Complex& cx : *list_)
    if (matches_from(dom, node, cx, cx.parts.size() - 1)) return true;
  return false;
}

std::vector<std::uint32_t> Selector::select(const Dom& dom, std::uint32_t scope) const {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = scope + 1; i < dom[scope].subtree_end; ++i)
    if (matches(dom, i)) out.push_back(i);
  return out;
}

bool Selector::any_below(const Dom& dom, std::uint32_t scope) const {
  for (std::uint32_t i = scope + 1; i < dom[scope].subtree_end; ++i)
    if (matches(dom, i)) return true;
  return false;
}

namespace {
const Selector& builtin(const char* text) {
  // Constant selectors that fail to compile are a defect of this file.
  auto s = Selector::compile(text);
  if (!s) std::abort();
  return *new Selector(std::move(*s));
}
}  // namespace

const Selector& selector_img() {
  static const Selector& s = builtin("img");
  return s;
}
const Selector& selector_input() {
  static const Selector& s = builtin("input");
  return s;
}
const Selector& selector_headings() {
  static const Selector& s = builtin("h1, h2, h3, h4, h5, h6");
  return s;
}

}  // namespace vellith::html
