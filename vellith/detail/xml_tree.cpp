#include "vellith/detail/xml_tree.h"
#include "base/unicode_space.h"

#include <expat.h>

#include "vellith/env.h"

namespace vellith::detail {

namespace {
constexpr char kSep = '\x1F';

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
    XmlAttr a;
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

const XmlAttr* XmlElement::attr(std::string_view local_name) const {
  for (const auto& a : attrs)
    if (a.local == local_name) return &a;
  return nullptr;
}

const XmlAttr* XmlElement::attr(std::string_view ns_uri, std::string_view local_name) const {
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
  bool ok = true;
  // Feed in pieces: expat takes an int length.
  size_t off = 0;
  do {
    size_t chunk = std::min<size_t>(text.size() - off, 1u << 30);
    bool last = off + chunk == text.size();
    if (XML_Parse(p, text.data() + off, static_cast<int>(chunk), last) == XML_STATUS_ERROR) {
      ok = false;
      break;
    }
    off += chunk;
  } while (off < text.size());
  XML_ParserFree(p);
  if (!ok || b.elems.empty()) return std::nullopt;
  return std::move(b.elems);
}

std::string element_text(const XmlElement& e) {
  if (!e.first_text) return std::string();
  return std::string(base::trim_unicode_space(*e.first_text));
}

}  // namespace vellith::detail
