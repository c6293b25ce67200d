#include "vellith/detail/xml_tree.h"
#include "base/unicode_space.h"
#include "base/utf8.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <unordered_map>

#include <expat.h>
#include <fmt/format.h>

#include "vellith/backend/webvtt/char_refs.h"
#include "vellith/detail/xml_tag_lex.h"
#include "vellith/env.h"

namespace vellith::detail {

namespace {
constexpr char kSep = '\x1F';

// Expat copies what it is given into a buffer of its own, grown to a power of two, so the text
// goes in slices: the buffer then holds one slice and the token left open at its end, not a
// second copy of the whole text.
constexpr size_t kFeedSlice = size_t{1} << 20;

bool feed(XML_Parser p, std::string_view text) {
  size_t off = 0;
  do {
    size_t chunk = std::min(text.size() - off, kFeedSlice);
    bool last = off + chunk == text.size();
    if (XML_Parse(p, text.data() + off, static_cast<int>(chunk), last) == XML_STATUS_ERROR) return false;
    off += chunk;
  } while (off < text.size());
  return true;
}

struct Builder {
  std::vector<XmlElement> elems;
  std::vector<uint32_t> stack;
  // Whether the current element has seen any child yet; text is collected until then.
  std::vector<bool> has_child;
  std::vector<std::string> pending;
};

void split(const char* name, std::string& ns, std::string& local) {
  std::string_view n(name);
  size_t p = n.find(kSep);
  if (p == std::string_view::npos) {
    local = std::string(n);
  } else {
    ns = std::string(n.substr(0, p));
    local = std::string(n.substr(p + 1));
  }
}

void close_text(Builder& b) {
  if (b.stack.empty()) return;
  size_t top = b.stack.size() - 1;
  if (!b.has_child[top] && !b.pending[top].empty()) {
    b.elems[b.stack.back()].first_text = b.pending[top];
  }
  b.has_child[top] = true;
}

void XMLCALL on_start(void* ud, const XML_Char* name, const XML_Char** atts) {
  auto& b = *static_cast<Builder*>(ud);
  if (!b.stack.empty()) close_text(b);
  XmlElement e;
  split(name, e.ns, e.local);
  for (size_t i = 0; atts[i]; i += 2) {
    XmlElementAttr a;
    split(atts[i], a.ns, a.local);
    a.value = atts[i + 1];
    e.attrs.push_back(std::move(a));
  }
  e.parent = b.stack.empty() ? -1 : static_cast<int64_t>(b.stack.back());
  e.depth = static_cast<uint32_t>(b.stack.size());
  auto idx = static_cast<uint32_t>(b.elems.size());
  if (!b.stack.empty()) b.elems[b.stack.back()].children.push_back(idx);
  b.elems.push_back(std::move(e));
  b.stack.push_back(idx);
  b.has_child.push_back(false);
  b.pending.emplace_back();
}

void XMLCALL on_end(void* ud, const XML_Char*) {
  auto& b = *static_cast<Builder*>(ud);
  if (b.stack.empty()) return;
  size_t top = b.stack.size() - 1;
  if (!b.has_child[top] && !b.pending[top].empty()) b.elems[b.stack.back()].first_text = b.pending[top];
  b.stack.pop_back();
  b.has_child.pop_back();
  b.pending.pop_back();
}

void XMLCALL on_text(void* ud, const XML_Char* s, int len) {
  auto& b = *static_cast<Builder*>(ud);
  if (b.stack.empty()) return;
  size_t top = b.stack.size() - 1;
  if (!b.has_child[top]) b.pending[top].append(s, static_cast<size_t>(len));
}
}  // namespace

const XmlElementAttr* XmlElement::attr(std::string_view local_name) const {
  for (const auto& a : attrs)
    if (a.local == local_name) return &a;
  return nullptr;
}

const XmlElementAttr* XmlElement::attr(std::string_view ns_uri, std::string_view local_name) const {
  for (const auto& a : attrs)
    if (a.ns == ns_uri && a.local == local_name) return &a;
  return nullptr;
}

namespace {
// The small form of a tree the plain scan read: its elements alone, each with the text of a
// first child that is text, as the handlers above gather them.
std::vector<XmlElement> small_form(const XmlDocument& d) {
  std::vector<XmlElement> out;
  std::vector<uint32_t> element_of(d.nodes.size(), 0);
  for (uint32_t i = 0; i < d.nodes.size(); ++i) {
    const XmlNode& n = d.nodes[i];
    if (n.kind != XmlNodeKind::element) continue;
    auto idx = static_cast<uint32_t>(out.size());
    element_of[i] = idx;
    XmlElement& e = out.emplace_back();
    e.ns = n.ns;
    e.local = n.local;
    e.attrs.reserve(n.attrs.size());
    for (const XmlAttr& a : n.attrs) e.attrs.push_back({a.ns, a.local, std::string(a.value)});
    if (i + 1 < n.subtree_end && d.nodes[i + 1].kind == XmlNodeKind::text) e.first_text = d.nodes[i + 1].text;
    if (n.parent >= 0) {
      XmlElement& parent = out[element_of[static_cast<size_t>(n.parent)]];
      e.parent = element_of[static_cast<size_t>(n.parent)];
      e.depth = parent.depth + 1;
      parent.children.push_back(idx);
    }
  }
  return out;
}
}  // namespace

std::optional<std::vector<XmlElement>> parse_xml_tree(std::string_view text) {
  if (auto plain = parse_plain_xml_document(text)) return small_form(*plain);
  XML_Parser p = XML_ParserCreateNS(nullptr, kSep);
  if (!p) return std::nullopt;
  Builder b;
  XML_SetUserData(p, &b);
  XML_SetElementHandler(p, on_start, on_end);
  XML_SetCharacterDataHandler(p, on_text);
  bool ok = feed(p, text);
  XML_ParserFree(p);
  if (!ok || b.elems.empty()) return std::nullopt;
  return std::move(b.elems);
}

const std::string& xml_empty_string() {
  static const std::string empty;
  return empty;
}

const std::vector<XmlNsDecl>& XmlNode::no_ns_decls() {
  static const std::vector<XmlNsDecl> none;
  return none;
}

// Node-based containers, so what a node refers to never moves while the tree grows.
static_assert(sizeof(XmlNode) <= 64, "a node of the arena stays within 64 bytes");
static_assert(sizeof(XmlAttr) <= 32, "an attribute record is two name references and a view");

struct XmlStorage {
  std::deque<std::string> strings;  // interned names, texts, comments, instructions
  // The elements that declare namespaces, in document order, and their declarations.
  std::vector<uint32_t> decl_nodes;
  std::deque<std::vector<XmlNsDecl>> ns_decls;
  // Attribute blocks: each is reserved once and never grows past it, and a node's attributes
  // lie together in one block.
  std::deque<std::vector<XmlAttr>> attr_blocks;
  // Attribute values, each followed by a NUL, packed into blocks that never move.
  std::vector<std::unique_ptr<char[]>> char_blocks;
};

namespace {
constexpr size_t kAttrBlock = 4096;
constexpr size_t kCharBlock = 64 * 1024;

struct InternedName {
  const std::string* ns;
  const std::string* local;
};

struct ArenaBuilder {
  XML_Parser parser = nullptr;
  XmlDocument doc;
  std::shared_ptr<XmlStorage> storage = std::make_shared<XmlStorage>();
  // Expat's full names ("uri<sep>local") to the document's interned pair; the keys view
  // strings of `name_keys`.
  std::deque<std::string> name_keys;
  std::unordered_map<std::string_view, InternedName> names;
  // Keys view the interned strings themselves.
  std::unordered_map<std::string_view, const std::string*> uris, locals;
  std::vector<uint32_t> stack;
  std::vector<XmlNsDecl> pending_ns;
  int64_t open_text = -1;             // the text node still growing, if any
  std::string* open_chars = nullptr;  // its string, given its characters when it closes
  // The growing text node's characters. Expat hands text over a line or an entity at a time;
  // gathering it here, in a buffer that keeps its size from node to node, gives each node's
  // string one allocation of its own size instead of a doubling per few lines.
  std::string chars;
  bool allow_external_doctype = false;
  bool allow_internal_subset = false;  // entities of the subset expand under expat's amplification guard
  bool refused_doctype = false;
  bool refused_entity = false;
  bool too_many_nodes = false;
  std::string spill;           // characters past the node limit, dropped
  char* chars_next = nullptr;  // free room of the newest character block
  size_t chars_left = 0;

  // A copy of an attribute value in the character blocks, NUL added; a value too long to share
  // a block gets one of its own.
  XmlAttrValue keep_value(std::string_view v) {
    size_t n = v.size();
    if (n == 0) return XmlAttrValue(std::string_view("", 0));
    if (n + 1 > chars_left) {
      if (n + 1 > kCharBlock / 4) {
        auto& own = storage->char_blocks.emplace_back(new char[n + 1]);
        std::memcpy(own.get(), v.data(), n);
        own[n] = '\0';
        return XmlAttrValue(std::string_view(own.get(), n));
      }
      chars_next = storage->char_blocks.emplace_back(new char[kCharBlock]).get();
      chars_left = kCharBlock;
    }
    char* at = chars_next;
    std::memcpy(at, v.data(), n);
    at[n] = '\0';
    chars_next += n + 1;
    chars_left -= n + 1;
    return XmlAttrValue(std::string_view(at, n));
  }
  XmlAttrValue keep_value(const char* v) { return keep_value(std::string_view(v)); }

  // The text is under 4 GiB (parse_arena checks), so every offset fits.
  uint32_t here() const { return static_cast<uint32_t>(XML_GetCurrentByteIndex(parser)); }
  uint32_t here_end() const { return here() + static_cast<uint32_t>(XML_GetCurrentByteCount(parser)); }
  int32_t parent() const { return stack.empty() ? -1 : static_cast<int32_t>(stack.back()); }
  // A node index must fit a parent field. Markup of 4 GiB holds fewer nodes than that, but
  // entities of an internal subset can multiply it, so past the limit the parse stops.
  bool room_for_node() {
    if (doc.nodes.size() < static_cast<size_t>(INT32_MAX)) return true;
    if (!too_many_nodes) XML_StopParser(parser, XML_FALSE);
    too_many_nodes = true;
    return false;
  }

  // One string per distinct URI and per distinct local name, whatever the pairs.
  const std::string* intern_in(std::unordered_map<std::string_view, const std::string*>& table, std::string_view s) {
    if (s.empty()) return &xml_empty_string();
    auto it = table.find(s);
    if (it == table.end()) {
      const std::string& kept = storage->strings.emplace_back(s);
      it = table.emplace(std::string_view(kept), &kept).first;
    }
    return it->second;
  }
  // The names met last, in slots chosen by the length and last three characters of a name: a
  // part repeats a few names (a drawing's point and its two coordinates) millions of times, and
  // a slot's key is compared where the table would hash the whole "uri<sep>local" first.
  struct RecentName {
    std::string_view key;
    InternedName name{nullptr, nullptr};
  };
  std::array<RecentName, 256> recent;
  InternedName intern(const char* full) {
    std::string_view n(full);
    uint64_t mix = n.size();
    for (size_t k = 1; k <= 3 && k <= n.size(); ++k)
      mix |= uint64_t{static_cast<unsigned char>(n[n.size() - k])} << (8 * k);
    RecentName& slot = recent[(mix * 0x9E3779B97F4A7C15ull) >> 56];
    if (slot.key == n && slot.name.local) return slot.name;
    if (auto it = names.find(n); it != names.end()) {
      slot = {it->first, it->second};
      return it->second;
    }
    size_t p = n.find(kSep);
    InternedName v{&xml_empty_string(), nullptr};
    if (p == std::string_view::npos) {
      v.local = intern_in(locals, n);
    } else {
      v.ns = intern_in(uris, n.substr(0, p));
      v.local = intern_in(locals, n.substr(p + 1));
    }
    auto kept = names.emplace(name_keys.emplace_back(n), v).first;
    slot = {kept->first, v};
    return v;
  }
  // The block a node's `count` attributes go into together.
  std::vector<XmlAttr>& attr_block_for(uint32_t count) {
    auto& blocks = storage->attr_blocks;
    if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < count) {
      blocks.emplace_back().reserve(std::max<size_t>(kAttrBlock, count));
    }
    return blocks.back();
  }
  XmlAttrList attributes(const XML_Char** atts) {
    uint32_t count = 0;
    while (atts[2 * static_cast<size_t>(count)]) ++count;
    if (count == 0) return {};
    auto& block = attr_block_for(count);
    size_t first = block.size();
    for (uint32_t i = 0; i < count; ++i) {
      InternedName name = intern(atts[2 * static_cast<size_t>(i)]);
      block.push_back(XmlAttr{*name.ns, *name.local, keep_value(atts[2 * static_cast<size_t>(i) + 1])});
    }
    return {block.data() + first, count};
  }

  void end_text() {
    if (open_text >= 0) {
      doc.nodes[static_cast<size_t>(open_text)].subtree_end = static_cast<uint32_t>(open_text) + 1;
      open_chars->assign(chars);
      chars.clear();
    }
    open_text = -1;
    open_chars = nullptr;
  }
  // The growing text node's characters, the node made on first use.
  std::string& text_chars() {
    if (open_text < 0 && !room_for_node()) {
      spill.clear();
      return spill;
    }
    if (open_text < 0) {
      open_chars = &storage->strings.emplace_back();
      XmlNode& n = doc.nodes.emplace_back(XmlNodeKind::text, xml_empty_string(), xml_empty_string(), *open_chars);
      n.parent = parent();
      n.begin = here();
      open_text = static_cast<int64_t>(doc.nodes.size()) - 1;
    }
    return chars;
  }
  // The growing text node's end, when there is one.
  void end_text_at(uint32_t end) {
    if (open_text >= 0) doc.nodes[static_cast<size_t>(open_text)].end = end;
  }
  void leaf(XmlNodeKind kind, std::string text) {
    end_text();
    if (!room_for_node()) return;
    const std::string& body = text.empty() ? xml_empty_string() : storage->strings.emplace_back(std::move(text));
    XmlNode& n = doc.nodes.emplace_back(kind, xml_empty_string(), xml_empty_string(), body);
    n.parent = parent();
    n.begin = here();
    n.end = here_end();
    n.subtree_end = static_cast<uint32_t>(doc.nodes.size());
  }
};

void XMLCALL arena_ns_start(void* ud, const XML_Char* prefix, const XML_Char* uri) {
  auto& b = *static_cast<ArenaBuilder*>(ud);
  b.pending_ns.push_back({prefix ? prefix : "", uri ? uri : ""});
}

void XMLCALL arena_start(void* ud, const XML_Char* name, const XML_Char** atts) {
  auto& b = *static_cast<ArenaBuilder*>(ud);
  b.end_text();
  if (!b.room_for_node()) return;
  InternedName qn = b.intern(name);
  if (!b.pending_ns.empty()) {
    b.storage->decl_nodes.push_back(static_cast<uint32_t>(b.doc.nodes.size()));
    b.storage->ns_decls.emplace_back(std::move(b.pending_ns));
    b.pending_ns.clear();
  }
  XmlNode& n = b.doc.nodes.emplace_back(XmlNodeKind::element, *qn.ns, *qn.local, xml_empty_string());
  n.attrs = b.attributes(atts);
  n.parent = b.parent();
  n.begin = b.here();
  n.content_begin = b.here_end();
  b.stack.push_back(static_cast<uint32_t>(b.doc.nodes.size()) - 1);
}

void XMLCALL arena_end(void* ud, const XML_Char*) {
  auto& b = *static_cast<ArenaBuilder*>(ud);
  b.end_text();
  // Expat may still report the end of an element whose start came past the node limit.
  if (b.stack.empty() || b.too_many_nodes) return;
  XmlNode& n = b.doc.nodes[b.stack.back()];
  n.end = b.here_end();
  n.subtree_end = static_cast<uint32_t>(b.doc.nodes.size());
  b.stack.pop_back();
}

void XMLCALL arena_text(void* ud, const XML_Char* s, int len) {
  auto& b = *static_cast<ArenaBuilder*>(ud);
  if (b.stack.empty()) return;
  b.text_chars().append(s, static_cast<size_t>(len));
  b.end_text_at(b.here_end());
}

void XMLCALL arena_cdata_edge(void* ud) {
  auto& b = *static_cast<ArenaBuilder*>(ud);
  if (b.stack.empty()) return;
  b.text_chars();
  b.end_text_at(b.here_end());
}

void XMLCALL arena_comment(void* ud, const XML_Char* data) {
  auto& b = *static_cast<ArenaBuilder*>(ud);
  if (!b.stack.empty()) b.leaf(XmlNodeKind::comment, data);
}

void XMLCALL arena_pi(void* ud, const XML_Char* target, const XML_Char* data) {
  auto& b = *static_cast<ArenaBuilder*>(ud);
  if (!b.stack.empty()) b.leaf(XmlNodeKind::processing_instruction, std::string(target) + " " + data);
}

void XMLCALL arena_doctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int internal_subset) {
  auto& b = *static_cast<ArenaBuilder*>(ud);
  if (b.allow_internal_subset) return;
  // An external subset is only named (expat never loads it). An internal subset is read only in
  // that mode, and then any entity it declares stops the parse (see arena_entity_decl).
  (void)internal_subset;
  if (b.allow_external_doctype) return;
  b.refused_doctype = true;
  XML_StopParser(b.parser, XML_FALSE);
}

// No entity is ever declared: expansion bombs and external entities end the parse here.
void XMLCALL arena_entity_decl(void* ud, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                               const XML_Char*, const XML_Char*) {
  auto& b = *static_cast<ArenaBuilder*>(ud);
  b.refused_entity = true;
  XML_StopParser(b.parser, XML_FALSE);
}

// Only called when the document names an external DTD that is not read (expat then leaves
// undeclared entities to us instead of failing).
void XMLCALL arena_skipped_entity(void* ud, const XML_Char* name, int is_parameter_entity) {
  auto& b = *static_cast<ArenaBuilder*>(ud);
  if (is_parameter_entity || b.stack.empty()) return;
  std::string n(name);
  auto ch = named_reference(n + ";");
  b.text_chars() += ch ? *ch : "&" + n + ";";
  b.text_chars();
  b.end_text_at(b.here_end());
}

// The plain form most package parts keep to, read without expat: UTF-8 text with at most a
// byte order mark and an XML declaration (version 1.0, encoding UTF-8) before the document
// element, ASCII names, quoted attribute values, and text and values whose only references are
// the five named entities and character references. No document type declaration, comment,
// processing instruction or CDATA section, and no carriage return in text or values. Where a
// text keeps to that form, the scan builds the nodes, names, attributes, namespace declarations
// and byte ranges expat's events build above; anywhere else it gives up, the caller drops what it
// built and expat reads the text from the start, so every text expat refuses is still refused,
// with expat's message.
namespace plain {

constexpr std::string_view kXmlUri = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsUri = "http://www.w3.org/2000/xmlns/";

// Byte classes. A text stop ends a run of text that is copied as it stands; a value stop does the
// same inside a quoted attribute value, where white space is normalised and "<" refused.
enum : uint8_t { kNameStart = 1, kName = 2, kTextStop = 8, kValueStop = 16 };

constexpr std::array<uint8_t, 256> make_classes() {
  std::array<uint8_t, 256> c{};
  for (int b = 0; b < 256; ++b) {
    uint8_t v = 0;
    if (b < 0x20 || b >= 0x80) v |= kTextStop | kValueStop;
    if (b == '\t' || b == '\n') v &= static_cast<uint8_t>(~kTextStop);
    if (b == '&' || b == ']') v |= kTextStop;
    if (b == '&' || b == '<' || b == '"' || b == '\'') v |= kValueStop;
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_') v |= kNameStart | kName;
    if ((b >= '0' && b <= '9') || b == '.' || b == '-') v |= kName;
    c[static_cast<size_t>(b)] = v;
  }
  return c;
}

constexpr std::array<uint8_t, 256> kClass = make_classes();

bool is(char c, uint8_t cls) { return (kClass[static_cast<unsigned char>(c)] & cls) != 0; }

bool xml_char(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the well-formed UTF-8 sequence at `k` of a character XML allows beyond ASCII
// (no surrogate, U+FFFE or U+FFFF), 0 for anything else.
size_t utf8_char(std::string_view t, size_t k) {
  auto at = [&](size_t o) { return static_cast<unsigned char>(t[k + o]); };
  auto cont = [&](size_t o) { return k + o < t.size() && (at(o) & 0xC0) == 0x80; };
  unsigned c = at(0);
  if (c < 0xC2) return 0;
  if (c < 0xE0) return cont(1) ? 2 : 0;
  if (c < 0xF0) {
    if (!cont(1) || !cont(2)) return 0;
    uint32_t cp = ((c & 0x0F) << 12) | ((at(1) & 0x3Fu) << 6) | (at(2) & 0x3Fu);
    return cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) || cp >= 0xFFFE ? 0 : 3;
  }
  if (c < 0xF5) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    uint32_t cp = ((c & 0x07) << 18) | ((at(1) & 0x3Fu) << 12) | ((at(2) & 0x3Fu) << 6) | (at(3) & 0x3Fu);
    return cp < 0x10000 || cp > 0x10FFFF ? 0 : 4;
  }
  return 0;
}

// An open-addressed table of names keyed by views that outlive it (into the text, or of the
// interned strings themselves), so that no entry allocates: a part of a few hundred distinct
// names pays for each once.
template <class V>
class NameTable {
 public:
  struct Entry {
    std::string_view key;
    V value{};
    bool used = false;
  };
  // The entry of `key`, or the free entry where it would go.
  Entry& find(std::string_view key) {
    size_t mask = entries_.size() - 1;
    for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      Entry& e = entries_[i];
      if (!e.used || e.key == key) return e;
    }
  }
  // Fills the free entry `find` gave for `key`; `e` is not to be used after.
  void add(Entry& e, std::string_view key, V value) {
    e = Entry{key, value, true};
    if (++count_ * 2 > entries_.size()) grow();
  }

 private:
  std::vector<Entry> entries_ = std::vector<Entry>(64);
  size_t count_ = 0;

  // The length and the first and last eight bytes: names of a part differ there.
  static uint64_t hash(std::string_view s) {
    uint64_t a = 0, b = 0;
    size_t n = s.size();
    if (n >= 8) {
      std::memcpy(&a, s.data(), 8);
      std::memcpy(&b, s.data() + n - 8, 8);
    } else {
      for (size_t k = 0; k < n; ++k) a = a << 8 | static_cast<unsigned char>(s[k]);
    }
    uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ull) ^ n) * 0xC2B2AE3D27D4EB4Full;
    return h ^ (h >> 32);
  }
  void grow() {
    std::vector<Entry> old(entries_.size() * 2);
    old.swap(entries_);
    for (const Entry& e : old)
      if (e.used) find(e.key) = e;
  }
};

class Scan {
 public:
  Scan(ArenaBuilder& b, std::string_view t) : b_(b), t_(t) {}

  bool run() {
    if (!prolog() || !start_tag(true)) return false;
    while (!b_.stack.empty()) {
      const void* at = std::memchr(t_.data() + i_, '<', t_.size() - i_);
      if (!at) return false;
      size_t lt = static_cast<size_t>(static_cast<const char*>(at) - t_.data());
      if (!text(lt)) return false;
      i_ = lt;
      if (lt + 1 >= t_.size()) return false;
      char next = t_[lt + 1];
      if (next == '/') {
        if (!end_tag()) return false;
      } else if (!is(next, kNameStart) || !start_tag(false)) {
        return false;  // comments, instructions, CDATA and errors are expat's
      }
    }
    // Nothing but white space after the document element.
    for (size_t k = i_; k < t_.size(); ++k)
      if (!xml_lex::is_space(t_[k])) return false;
    return true;
  }

 private:
  struct Decl {
    std::string_view prefix;
    const std::string* uri;
  };
  struct RawAttr {
    std::string_view qname;
    size_t colon;
    XmlAttrValue value;
  };
  struct Resolved {
    InternedName name;
    XmlAttrValue value;
  };

  ArenaBuilder& b_;
  std::string_view t_;
  size_t i_ = 0;
  // The declarations in scope, innermost last; the prefix "" is the default namespace. Those of
  // the document element come first, and names resolve through the tables below only while no
  // other is in scope.
  std::vector<Decl> decls_;
  size_t root_decls_ = 0;
  // Qualified names met so far and what they stand for; an unprefixed attribute has no
  // namespace, so attributes keep a table of their own.
  NameTable<InternedName> element_names_, attr_names_;
  NameTable<const std::string*> uris_, locals_;
  std::vector<std::string_view> open_;  // qualified names of the open elements
  std::vector<size_t> marks_;           // for each, the declarations in scope outside it
  std::vector<RawAttr> raw_;
  std::vector<Resolved> attrs_;
  std::vector<XmlNsDecl> ns_;
  std::string decoded_;

  size_t skip_space(size_t k) const { return xml_lex::skip_space(t_, k); }
  // A qualified name at `k`: NCName, or two joined by one colon. Gives its end, or 0.
  size_t qname_end(size_t k, size_t& colon) const {
    colon = std::string_view::npos;
    if (k >= t_.size() || !is(t_[k], kNameStart)) return 0;
    while (k < t_.size() && is(t_[k], kName)) ++k;
    if (k < t_.size() && t_[k] == ':') {
      colon = k;
      if (k + 1 >= t_.size() || !is(t_[k + 1], kNameStart)) return 0;
      k += 1;
      while (k < t_.size() && is(t_[k], kName)) ++k;
      if (k < t_.size() && t_[k] == ':') return 0;
    }
    return k;
  }

  // The reference at `k` ('&'): its characters appended and the offset past its ";", or 0
  // when it is neither a named entity of XML's own five nor a reference to a character XML allows.
  size_t reference(size_t k, std::string& out) const {
    size_t semi = k + 1;
    while (semi < t_.size() && semi - k < 12 && t_[semi] != ';') ++semi;
    if (semi >= t_.size() || t_[semi] != ';') return 0;
    std::string_view name = t_.substr(k + 1, semi - k - 1);
    if (name == "amp") {
      out += '&';
    } else if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "apos") {
      out += '\'';
    } else if (name.size() >= 2 && name[0] == '#') {
      bool hex = name[1] == 'x';
      std::string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty()) return 0;
      uint32_t c = 0;
      for (char d : digits) {
        int v = d >= '0' && d <= '9'          ? d - '0'
                : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                              : -1;
        if (v < 0) return 0;
        c = c * (hex ? 16 : 10) + static_cast<uint32_t>(v);
        if (c > 0x10FFFF) return 0;
      }
      if (!xml_char(c)) return 0;
      base::utf8::append(out, c);
    } else {
      return 0;
    }
    return semi + 1;
  }

  // The byte order mark, the declaration and white space before the document element.
  bool prolog() {
    if (t_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    std::string_view rest = t_.substr(i_);
    if (rest.starts_with("<?xml") && rest.size() > 5 && xml_lex::is_space(rest[5])) {
      size_t k = skip_space(i_ + 5);
      auto pseudo = [&](std::string_view name, auto accept) {
        if (t_.substr(k, name.size()) != name) return false;
        size_t q = k + name.size();
        if (q + 1 >= t_.size() || t_[q] != '=' || (t_[q + 1] != '"' && t_[q + 1] != '\'')) return false;
        size_t v = q + 2, e = t_.find(t_[q + 1], v);
        if (e == std::string_view::npos || !accept(t_.substr(v, e - v))) return false;
        k = e + 1;
        return true;
      };
      if (!pseudo("version", [](std::string_view v) { return v == "1.0"; })) return false;
      size_t s = skip_space(k);
      if (s > k && t_.substr(s).starts_with("encoding")) {
        k = s;
        if (!pseudo("encoding", [](std::string_view v) { return v == "UTF-8" || v == "utf-8"; })) return false;
        s = skip_space(k);
      }
      if (s > k && t_.substr(s).starts_with("standalone")) {
        k = s;
        if (!pseudo("standalone", [](std::string_view v) { return v == "yes" || v == "no"; })) return false;
        s = skip_space(k);
      }
      k = s;
      if (t_.substr(k, 2) != "?>") return false;
      i_ = k + 2;
    }
    i_ = skip_space(i_);
    return i_ + 1 < t_.size() && t_[i_] == '<' && is(t_[i_ + 1], kNameStart);
  }

  // The characters of a quoted value starting at `v`, normalised as expat does (a tab or line
  // feed reads as a space); the offset of the closing quote, or 0 when the value leaves the form.
  size_t value(size_t v, char quote, std::string_view& out) {
    size_t e = v;
    bool plain = true;
    while (e < t_.size() && t_[e] != quote) {
      char c = t_[e];
      if (!is(c, kValueStop) || c == '"' || c == '\'') {
        ++e;
      } else if (c == '&' || c == '\t' || c == '\n') {
        plain = false;
        ++e;
      } else if (static_cast<unsigned char>(c) >= 0x80) {
        size_t n = utf8_char(t_, e);
        if (n == 0) return 0;
        e += n;
      } else {
        return 0;
      }
    }
    if (e >= t_.size()) return 0;
    if (plain) {
      out = t_.substr(v, e - v);
      return e;
    }
    decoded_.clear();
    for (size_t k = v; k < e;) {
      char c = t_[k];
      if (c == '&') {
        k = reference(k, decoded_);
        if (k == 0 || k > e) return 0;
      } else {
        decoded_ += c == '\t' || c == '\n' ? ' ' : c;
        ++k;
      }
    }
    out = decoded_;
    return e;
  }

  const std::string* uri_of(std::string_view prefix) const {
    if (prefix == "xml") return nullptr;  // resolved by the caller
    // Nested declarations innermost first, then the document element's, whose prefixes differ
    // from one another and whose common ones a writer puts first.
    for (size_t k = decls_.size(); k-- > root_decls_;)
      if (decls_[k].prefix == prefix) return decls_[k].uri;
    for (size_t k = 0; k < std::min(root_decls_, decls_.size()); ++k)
      if (decls_[k].prefix == prefix) return decls_[k].uri;
    return nullptr;
  }
  // One string per distinct URI and per distinct local name, as the expat route interns them.
  const std::string* intern(NameTable<const std::string*>& table, std::string_view s) {
    if (s.empty()) return &xml_empty_string();
    auto& e = table.find(s);
    if (e.used) return e.value;
    const std::string& kept = b_.storage->strings.emplace_back(s);
    table.add(e, kept, &kept);
    return &kept;
  }
  bool resolve(std::string_view qname, size_t colon, bool attribute, InternedName& out) {
    auto& table = attribute ? attr_names_ : element_names_;
    const bool in_root_scope = decls_.size() == root_decls_;
    typename NameTable<InternedName>::Entry* e = nullptr;
    if (in_root_scope) {
      e = &table.find(qname);
      if (e->used) {
        out = e->value;
        return true;
      }
    }
    if (colon == std::string_view::npos) {
      const std::string* default_ns = attribute ? nullptr : uri_of("");
      out.ns = default_ns ? default_ns : &xml_empty_string();
      out.local = intern(locals_, qname);
    } else {
      std::string_view prefix = qname.substr(0, colon);
      const std::string* uri = prefix == "xml" ? intern(uris_, kXmlUri) : uri_of(prefix);
      if (!uri) return false;  // unbound: expat's error to report
      out.ns = uri;
      out.local = intern(locals_, qname.substr(colon + 1));
    }
    // `e` still marks the free entry: interning filled other tables.
    if (e) table.add(*e, qname, out);
    return true;
  }

  // An element's declarations brought into scope, checked as expat checks them; false where
  // expat would refuse one or where the form leaves the reserved names to expat. The prefixes
  // stay valid: the element's list of declarations moves whole into the document.
  bool declare() {
    for (size_t a = 0; a < ns_.size(); ++a) {
      const XmlNsDecl& d = ns_[a];
      for (size_t o = 0; o < a; ++o)
        if (ns_[o].prefix == d.prefix) return false;
      if (d.prefix == "xml" || d.prefix == "xmlns" || d.uri == kXmlUri || d.uri == kXmlnsUri) return false;
      if (!d.prefix.empty() && d.uri.empty()) return false;  // a prefix cannot be undeclared
      decls_.push_back({d.prefix, intern(uris_, d.uri)});
    }
    return true;
  }

  // A start tag or empty-element tag at i_ ("<" and a name start seen).
  bool start_tag(bool root) {
    size_t lt = i_, colon = 0;
    size_t k = qname_end(lt + 1, colon);
    if (k == 0) return false;
    std::string_view qname = t_.substr(lt + 1, k - lt - 1);
    size_t name_colon = colon == std::string_view::npos ? colon : colon - lt - 1;
    raw_.clear();
    ns_.clear();
    bool empty = false;
    for (;;) {
      size_t s = skip_space(k);
      const xml_lex::TagStep step = xml_lex::tag_step(t_, s, k);
      if (step == xml_lex::TagStep::bad) return false;
      if (step != xml_lex::TagStep::attribute) {
        empty = step == xml_lex::TagStep::empty;
        break;
      }
      if (s == k) return false;  // attributes stand apart by white space
      size_t e = qname_end(s, colon);
      if (e == 0) return false;
      std::string_view an = t_.substr(s, e - s);
      size_t an_colon = colon == std::string_view::npos ? colon : colon - s;
      size_t q = xml_lex::value_quote(t_, e);
      if (q == std::string_view::npos) return false;
      std::string_view chars;
      size_t close = value(q + 1, t_[q], chars);
      if (close == 0) return false;
      bool decl = an == "xmlns" || (an_colon == 5 && an.starts_with("xmlns"));
      if (decl) {
        ns_.push_back({std::string(an_colon == 5 ? an.substr(6) : std::string_view()), std::string(chars)});
      } else {
        raw_.push_back({an, an_colon, b_.keep_value(chars)});
      }
      k = close + 1;
    }
    if (raw_.size() > 64 || ns_.size() > 256) return false;
    const size_t mark = decls_.size();
    if (!ns_.empty() && !declare()) return false;
    if (root) root_decls_ = decls_.size();
    InternedName name;
    if (!resolve(qname, name_colon, false, name)) return false;
    attrs_.clear();
    for (const RawAttr& a : raw_) {
      InternedName an;
      if (!resolve(a.qname, a.colon, true, an)) return false;
      // The same name twice, in the same namespace under two prefixes or none.
      for (const Resolved& o : attrs_)
        if (o.name.local == an.local && o.name.ns == an.ns) return false;
      attrs_.push_back({an, a.value});
    }
    if (b_.doc.nodes.size() >= static_cast<size_t>(INT32_MAX)) return false;
    auto index = static_cast<uint32_t>(b_.doc.nodes.size());
    if (!ns_.empty()) {
      b_.storage->decl_nodes.push_back(index);
      b_.storage->ns_decls.emplace_back(std::move(ns_));
      ns_.clear();
    }
    XmlNode& n = b_.doc.nodes.emplace_back(XmlNodeKind::element, *name.ns, *name.local, xml_empty_string());
    if (!attrs_.empty()) {
      auto count = static_cast<uint32_t>(attrs_.size());
      auto& block = b_.attr_block_for(count);
      size_t first = block.size();
      for (const Resolved& a : attrs_) block.push_back(XmlAttr{*a.name.ns, *a.name.local, a.value});
      n.attrs = XmlAttrList(block.data() + first, count);
    }
    n.parent = b_.parent();
    n.begin = static_cast<uint32_t>(lt);
    n.content_begin = static_cast<uint32_t>(k);
    if (empty) {
      n.end = static_cast<uint32_t>(k);
      n.subtree_end = index + 1;
      decls_.resize(mark);
    } else {
      b_.stack.push_back(index);
      open_.push_back(qname);
      marks_.push_back(mark);
    }
    i_ = k;
    return true;
  }

  // An end tag at i_ ("</" seen), closing the innermost open element.
  bool end_tag() {
    size_t colon = 0;
    size_t e = qname_end(i_ + 2, colon);
    if (e == 0 || t_.substr(i_ + 2, e - i_ - 2) != open_.back()) return false;
    size_t gt = skip_space(e);
    if (gt >= t_.size() || t_[gt] != '>') return false;
    XmlNode& n = b_.doc.nodes[b_.stack.back()];
    n.end = static_cast<uint32_t>(gt + 1);
    n.subtree_end = static_cast<uint32_t>(b_.doc.nodes.size());
    b_.stack.pop_back();
    open_.pop_back();
    decls_.resize(marks_.back());
    marks_.pop_back();
    i_ = gt + 1;
    return true;
  }

  // The text from i_ up to the "<" at `lt`, as one text node.
  bool text(size_t lt) {
    if (lt == i_) return true;
    bool plain = true;
    for (size_t k = i_; k < lt; ++k) {
      char c = t_[k];
      if (!is(c, kTextStop)) continue;
      if (c == '&') {
        plain = false;
      } else if (c == ']') {
        if (t_.substr(k, 3) == "]]>") return false;
      } else if (static_cast<unsigned char>(c) >= 0x80) {
        size_t n = utf8_char(t_, k);
        if (n == 0) return false;
        k += n - 1;
      } else {
        return false;
      }
    }
    std::string_view chars = t_.substr(i_, lt - i_);
    if (!plain) {
      decoded_.clear();
      for (size_t k = i_; k < lt;) {
        if (t_[k] == '&') {
          k = reference(k, decoded_);
          if (k == 0 || k > lt) return false;
        } else {
          size_t amp = t_.find('&', k);
          if (amp > lt) amp = lt;
          decoded_.append(t_.substr(k, amp - k));
          k = amp;
        }
      }
      chars = decoded_;
    }
    if (b_.doc.nodes.size() >= static_cast<size_t>(INT32_MAX)) return false;
    const std::string& kept = b_.storage->strings.emplace_back(chars);
    XmlNode& n = b_.doc.nodes.emplace_back(XmlNodeKind::text, xml_empty_string(), xml_empty_string(), kept);
    n.parent = b_.parent();
    n.begin = static_cast<uint32_t>(i_);
    n.end = static_cast<uint32_t>(lt);
    n.subtree_end = static_cast<uint32_t>(b_.doc.nodes.size());
    return true;
  }
};

}  // namespace plain

}  // namespace

const XmlAttr* XmlNode::attr(std::string_view local_name) const {
  for (const auto& a : attrs)
    if (a.ns.empty() && a.local == local_name) return &a;
  return nullptr;
}

const XmlAttr* XmlNode::attr(std::string_view ns_uri, std::string_view local_name) const {
  for (const auto& a : attrs)
    if (a.ns == ns_uri && a.local == local_name) return &a;
  return nullptr;
}

const std::vector<XmlNsDecl>& XmlDocument::ns_decls(uint32_t node) const {
  if (!storage) return XmlNode::no_ns_decls();
  const auto& at = storage->decl_nodes;
  auto it = std::lower_bound(at.begin(), at.end(), node);
  if (it == at.end() || *it != node) return XmlNode::no_ns_decls();
  return storage->ns_decls[static_cast<size_t>(it - at.begin())];
}

std::vector<uint32_t> XmlDocument::children(uint32_t node) const {
  std::vector<uint32_t> out;
  if (node >= nodes.size()) return out;
  for (uint32_t c = node + 1; c < nodes[node].subtree_end; c = nodes[c].subtree_end) out.push_back(c);
  return out;
}

std::vector<uint32_t> XmlDocument::child_elements(uint32_t node) const {
  std::vector<uint32_t> out;
  if (node >= nodes.size()) return out;
  for (uint32_t c = node + 1; c < nodes[node].subtree_end; c = nodes[c].subtree_end)
    if (nodes[c].kind == XmlNodeKind::element) out.push_back(c);
  return out;
}

std::optional<std::string_view> XmlDocument::lookup_prefix(uint32_t element, std::string_view prefix) const {
  for (int64_t e = element; e >= 0 && static_cast<size_t>(e) < nodes.size(); e = nodes[static_cast<size_t>(e)].parent)
    for (const auto& d : ns_decls(static_cast<uint32_t>(e)))
      if (d.prefix == prefix) {
        if (d.uri.empty()) return std::nullopt;
        return std::string_view(d.uri);
      }
  if (prefix == "xml") return std::string_view("http://www.w3.org/XML/1998/namespace");
  return std::nullopt;
}

std::vector<XmlNsDecl> XmlDocument::namespaces_in_scope(uint32_t element) const {
  std::vector<XmlNsDecl> out;
  for (int64_t e = element; e >= 0 && static_cast<size_t>(e) < nodes.size(); e = nodes[static_cast<size_t>(e)].parent)
    for (const auto& d : ns_decls(static_cast<uint32_t>(e))) {
      bool seen = false;
      for (const auto& o : out) seen = seen || o.prefix == d.prefix;
      if (!seen) out.push_back(d);
    }
  // An undeclared default namespace is no binding.
  std::erase_if(out, [](const XmlNsDecl& d) { return d.uri.empty(); });
  return out;
}

namespace {
// The node array is reserved once, from this estimate. Every element, comment and instruction
// opens with a "<" not followed by "/", and a text node runs up to the next markup, so it ends
// just before a "<" whose preceding character is not the ">" of a tag. End tags start no node:
// counting every "<" reserved about twice the nodes of a part that is tags alone. A text ending
// in ">" itself (a CDATA section, say) is missed, so a sixteenth is added to spare a regrowth.
size_t node_estimate(std::string_view text) {
  size_t nodes = 1;
  const char* begin = text.data();
  const char* end = begin + text.size();
  for (const char* p = begin; p < end; ++p) {
    p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
    if (!p) break;
    if (p + 1 < end && p[1] != '/') ++nodes;
    if (p > begin && p[-1] != '>') ++nodes;
  }
  return nodes + nodes / 16;
}

std::expected<XmlDocument, std::string> parse_arena(std::string_view text, bool allow_external_doctype,
                                                    bool allow_internal_subset, bool resolve_undeclared_entities,
                                                    bool force_expat = false) {
  // Byte offsets are 32-bit.
  if (text.size() > UINT32_MAX) return std::unexpected(std::string("a text of 4 GiB or more is not read"));
  const size_t estimate = node_estimate(text);
  if (!force_expat) {
    ArenaBuilder plain;
    plain.doc.nodes.reserve(estimate);
    if (plain::Scan(plain, text).run()) {
      plain.doc.storage = std::move(plain.storage);
      return std::move(plain.doc);
    }
  }
  XML_Parser p = XML_ParserCreateNS(nullptr, kSep);
  if (!p) return std::unexpected(std::string("out of memory"));
  ArenaBuilder b;
  b.parser = p;
  b.doc.nodes.reserve(estimate);
  b.allow_external_doctype = allow_external_doctype;
  b.allow_internal_subset = allow_internal_subset;
  // With an internal subset, expat's own guard bounds entity expansion: past 8 MiB of output
  // the output may be at most 100 times the input, so an entity bomb stops with its "limit on
  // input amplification factor" error.
  XML_SetUserData(p, &b);
  XML_SetElementHandler(p, arena_start, arena_end);
  XML_SetCharacterDataHandler(p, arena_text);
  XML_SetCdataSectionHandler(p, arena_cdata_edge, arena_cdata_edge);
  XML_SetNamespaceDeclHandler(p, arena_ns_start, nullptr);
  XML_SetCommentHandler(p, arena_comment);
  XML_SetProcessingInstructionHandler(p, arena_pi);
  XML_SetStartDoctypeDeclHandler(p, arena_doctype);
  // Feeds read their internal subset's entities under the amplification guard above.
  if (!allow_internal_subset) XML_SetEntityDeclHandler(p, arena_entity_decl);
  if (allow_external_doctype && resolve_undeclared_entities) XML_SetSkippedEntityHandler(p, arena_skipped_entity);
  bool ok = feed(p, text);
  std::string error;
  if (b.refused_doctype) {
    error = "a document type declaration with an internal subset is not read";
  } else if (b.too_many_nodes) {
    error = "a document of more than 2147483647 nodes is not read";
  } else if (b.refused_entity) {
    error = "an entity declaration in the document type declaration is not read";
  } else if (!ok) {
    error = std::string(XML_ErrorString(XML_GetErrorCode(p))) + " at line " +
            std::to_string(XML_GetCurrentLineNumber(p)) + " column " +
            std::to_string(XML_GetCurrentColumnNumber(p) + 1);
  } else if (b.doc.nodes.empty()) {
    error = "no element found";
  }
  XML_ParserFree(p);
  if (!error.empty()) return std::unexpected(std::move(error));
  b.doc.storage = std::move(b.storage);
  return std::move(b.doc);
}
}  // namespace

std::expected<XmlDocument, std::string> parse_xml_document_checked(std::string_view text, bool allow_external_doctype,
                                                                   bool resolve_undeclared_entities) {
  return parse_arena(text, allow_external_doctype, false, resolve_undeclared_entities);
}

std::expected<XmlDocument, std::string> parse_xml_document_with_dtd(std::string_view text) {
  return parse_arena(text, true, true, false);
}

std::optional<XmlDocument> parse_plain_xml_document(std::string_view text) {
  if (text.size() > UINT32_MAX) return std::nullopt;
  ArenaBuilder b;
  if (!plain::Scan(b, text).run()) return std::nullopt;
  b.doc.storage = std::move(b.storage);
  return std::move(b.doc);
}

std::expected<XmlDocument, std::string> parse_xml_document_by_expat(std::string_view text) {
  return parse_arena(text, false, false, false, true);
}

std::optional<XmlDocument> parse_xml_document(std::string_view text) {
  auto d = parse_xml_document_checked(text, false);
  if (!d) return std::nullopt;
  return std::move(*d);
}

std::string element_text(const XmlElement& e) {
  if (!e.first_text) return std::string();
  return std::string(base::trim_unicode_space(*e.first_text));
}

std::string xml_error_text(std::string_view text) {
  XML_Parser p = XML_ParserCreate("UTF-8");
  std::string msg;
  bool doctype = false;
  XML_SetUserData(p, &doctype);
  XML_SetStartDoctypeDeclHandler(
      p, [](void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) { *static_cast<bool*>(ud) = true; });
  if (XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_ERROR) {
    msg = fmt::format("{} at line {} column {}", XML_ErrorString(XML_GetErrorCode(p)), XML_GetCurrentLineNumber(p),
                      XML_GetCurrentColumnNumber(p) + 1);
  } else if (doctype) {
    msg = "document type declarations are not allowed";
  } else {
    msg = "not a well-formed XML document";
  }
  XML_ParserFree(p);
  return msg;
}

namespace xml {

bool is_element(const XmlDocument& d, uint32_t i, std::string_view local) {
  return i < d.nodes.size() && d.nodes[i].kind == XmlNodeKind::element && d.nodes[i].local == local;
}

std::optional<uint32_t> first_child(const XmlDocument& d, uint32_t node, std::string_view local) {
  if (node >= d.nodes.size()) return std::nullopt;
  for (uint32_t c = node + 1; c < d.nodes[node].subtree_end; c = d.nodes[c].subtree_end)
    if (is_element(d, c, local)) return c;
  return std::nullopt;
}

std::vector<uint32_t> children_named(const XmlDocument& d, uint32_t node, std::string_view local) {
  std::vector<uint32_t> out;
  if (node >= d.nodes.size()) return out;
  for (uint32_t c = node + 1; c < d.nodes[node].subtree_end; c = d.nodes[c].subtree_end)
    if (is_element(d, c, local)) out.push_back(c);
  return out;
}

std::optional<uint32_t> first_descendant(const XmlDocument& d, uint32_t node, std::string_view local) {
  if (node >= d.nodes.size()) return std::nullopt;
  for (uint32_t c = node + 1; c < d.nodes[node].subtree_end; ++c)
    if (is_element(d, c, local)) return c;
  return std::nullopt;
}

}  // namespace xml

}  // namespace vellith::detail
