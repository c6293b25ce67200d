#include "vellith/detail/xml_tree.h"
#include "base/unicode_space.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <unordered_map>

#include <expat.h>
#include <fmt/format.h>

#include "vellith/backend/webvtt/char_refs.h"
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

std::optional<std::vector<XmlElement>> parse_xml_tree(std::string_view text) {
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

  // A copy of an attribute value in the character blocks; a value too long to share a block
  // gets one of its own.
  XmlAttrValue keep_value(const char* v) {
    size_t n = std::strlen(v);
    if (n == 0) return XmlAttrValue(std::string_view("", 0));
    if (n + 1 > chars_left) {
      if (n + 1 > kCharBlock / 4) {
        auto& own = storage->char_blocks.emplace_back(new char[n + 1]);
        std::memcpy(own.get(), v, n + 1);
        return XmlAttrValue(std::string_view(own.get(), n));
      }
      chars_next = storage->char_blocks.emplace_back(new char[kCharBlock]).get();
      chars_left = kCharBlock;
    }
    char* at = chars_next;
    std::memcpy(at, v, n + 1);
    chars_next += n + 1;
    chars_left -= n + 1;
    return XmlAttrValue(std::string_view(at, n));
  }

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
  XmlAttrList attributes(const XML_Char** atts) {
    uint32_t count = 0;
    while (atts[2 * static_cast<size_t>(count)]) ++count;
    if (count == 0) return {};
    auto& blocks = storage->attr_blocks;
    if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < count) {
      blocks.emplace_back().reserve(std::max<size_t>(kAttrBlock, count));
    }
    auto& block = blocks.back();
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
                                                    bool allow_internal_subset, bool resolve_undeclared_entities) {
  // Byte offsets are 32-bit.
  if (text.size() > UINT32_MAX) return std::unexpected(std::string("a text of 4 GiB or more is not read"));
  XML_Parser p = XML_ParserCreateNS(nullptr, kSep);
  if (!p) return std::unexpected(std::string("out of memory"));
  ArenaBuilder b;
  b.parser = p;
  b.doc.nodes.reserve(node_estimate(text));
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
