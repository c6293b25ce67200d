#include "vellith/backend/ooxml/markup_compat.h"

#include <algorithm>
#include <array>
#include <vector>

#include "vellith/detail/utf8.h"
#include "vellith/detail/xml_tree.h"
#include "vellith/env.h"

namespace vellith {

namespace {
using detail::XmlDocument;
using detail::XmlNode;
using detail::XmlNodeKind;

constexpr std::array<std::string_view, 14> kKnownNamespaces = {
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "http://schemas.openxmlformats.org/drawingml/2006/main",
    "http://schemas.openxmlformats.org/drawingml/2006/chart",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing",
    "http://schemas.openxmlformats.org/markup-compatibility/2006",
    "urn:schemas-microsoft-com:office:word",
    "urn:schemas-microsoft-com:vml",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingShape",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing",
    "http://schemas.microsoft.com/office/word/2010/wordml",
    "http://schemas.microsoft.com/office/drawing/2010/main",
};

struct Edit {
  uint64_t begin, end;
  std::string replacement;
};

bool is_mc(const XmlNode& n, std::string_view local) { return n.is(kMarkupCompatibilityNs, local); }

bool is_outermost_alternate_content(const XmlDocument& d, uint32_t i) {
  if (!is_mc(d.nodes[i], "AlternateContent")) return false;
  for (int64_t a = d.nodes[i].parent; a >= 0; a = d.nodes[static_cast<size_t>(a)].parent)
    if (is_mc(d.nodes[static_cast<size_t>(a)], "AlternateContent")) return false;
  return true;
}

// Just after the element name of the start tag that begins at `start`.
size_t tag_name_end(std::string_view text, size_t start) {
  size_t k = start + 1;
  while (k < text.size()) {
    char c = text[k];
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '/' || c == '>') break;
    ++k;
  }
  return k;
}

bool choice_usable(const XmlDocument& d, uint32_t choice) {
  const XmlNode& c = d.nodes[choice];
  const detail::XmlAttr* req = c.attr(kMarkupCompatibilityNs, "Requires");
  if (!req) req = c.attr("Requires");
  if (!req) return true;
  // Unicode white space separates the prefixes; an empty list is satisfied.
  std::string_view list = req->value;
  size_t i = 0, start = 0;
  auto known = [&](std::string_view prefix) {
    if (prefix.empty()) return true;
    auto uri = d.lookup_prefix(choice, prefix);
    return uri && std::find(kKnownNamespaces.begin(), kKnownNamespaces.end(), *uri) != kKnownNamespaces.end();
  };
  while (i < list.size()) {
    size_t at = i;
    auto cp = detail::next_scalar(list, i);
    if (!cp) {
      ++i;
      continue;
    }
    if (is_unicode_space(*cp)) {
      if (!known(list.substr(start, at - start))) return false;
      start = i;
    }
  }
  if (!known(list.substr(start))) return false;
  return true;
}

// The declarations a spliced branch needs: those in scope at `chosen` that the AlternateContent's
// parent does not already bind to the same URI.
std::string redeclarations(const XmlDocument& d, uint32_t chosen, uint32_t alternate) {
  const int64_t parent = d.nodes[alternate].parent;
  std::string out;
  for (const auto& ns : d.namespaces_in_scope(chosen)) {
    std::optional<std::string_view> there;
    if (parent >= 0) there = d.lookup_prefix(static_cast<uint32_t>(parent), ns.prefix);
    if (there && *there == ns.uri) continue;
    out += ns.prefix.empty() ? " xmlns=\"" : " xmlns:" + ns.prefix + "=\"";
    out += ns.uri;
    out += '"';
  }
  return out;
}

std::string replacement_for(const XmlDocument& d, std::string_view text, uint32_t alt) {
  const XmlNode& a = d.nodes[alt];
  if (a.subtree_end == alt + 1) return {};
  std::optional<uint32_t> chosen;
  auto kids = d.child_elements(alt);
  for (uint32_t k : kids)
    if (is_mc(d.nodes[k], "Choice") && choice_usable(d, k)) {
      chosen = k;
      break;
    }
  if (!chosen)
    for (uint32_t k : kids)
      if (is_mc(d.nodes[k], "Fallback")) {
        chosen = k;
        break;
      }
  if (!chosen) return {};
  const XmlNode& c = d.nodes[*chosen];
  if (c.subtree_end == *chosen + 1) return {};
  // From the first child node to the end of the last one, exactly as written.
  auto children = d.children(*chosen);
  const uint64_t from = d.nodes[children.front()].begin, to = d.nodes[children.back()].end;
  std::string inner(text.substr(from, to - from));
  std::string decls = redeclarations(d, *chosen, alt);
  if (decls.empty()) return inner;
  auto elems = d.child_elements(*chosen);
  for (auto it = elems.rbegin(); it != elems.rend(); ++it) {
    size_t at = tag_name_end(text, d.nodes[*it].begin) - from;
    inner.insert(at, decls);
  }
  return inner;
}

std::string splice(std::string_view text, const std::vector<Edit>& edits) {
  std::string out;
  out.reserve(text.size());
  uint64_t at = 0;
  for (const auto& e : edits) {
    out.append(text.substr(at, e.begin - at));
    out += e.replacement;
    at = e.end;
  }
  out.append(text.substr(at));
  return out;
}

std::optional<uint32_t> first_child_named(const XmlDocument& d, uint32_t of, std::string_view local,
                                          std::string_view ns = {}, bool any_ns = true) {
  for (uint32_t k : d.child_elements(of))
    if (d.nodes[k].local == local && (any_ns || d.nodes[k].ns == ns)) return k;
  return std::nullopt;
}
}  // namespace

std::string resolve_alternate_content(std::string text) {
  if (text.find("AlternateContent") == std::string::npos) return text;
  for (int pass = 0; pass < 8; ++pass) {
    auto doc = detail::parse_xml_document(text);
    if (!doc) return text;
    std::vector<Edit> edits;
    for (uint32_t i = 0; i < doc->nodes.size(); ++i) {
      if (!is_outermost_alternate_content(*doc, i)) continue;
      edits.push_back({doc->nodes[i].begin, doc->nodes[i].end, replacement_for(*doc, text, i)});
      i = doc->nodes[i].subtree_end - 1;  // nested ones wait for a later pass
    }
    if (edits.empty()) return text;
    text = splice(text, edits);
  }
  return text;
}

std::string resolve_alternate_content_charts(std::string text) {
  if (text.find(kChartexNs) == std::string::npos || text.find("AlternateContent") == std::string::npos) return text;
  auto doc = detail::parse_xml_document(text);
  if (!doc) return text;
  const XmlDocument& d = *doc;
  std::vector<Edit> edits;
  for (uint32_t i = 0; i < d.nodes.size(); ++i) {
    if (!is_outermost_alternate_content(d, i)) continue;
    const uint32_t alt = i;
    i = d.nodes[alt].subtree_end - 1;
    if (d.nodes[alt].subtree_end == alt + 1) continue;
    std::optional<uint32_t> frame;
    for (uint32_t c : d.child_elements(alt)) {
      if (frame) break;
      if (!is_mc(d.nodes[c], "Choice") || d.nodes[c].subtree_end == c + 1) continue;
      for (uint32_t g : d.child_elements(c)) {
        if (d.nodes[g].local != "graphicFrame") continue;
        bool has_chart = false;
        for (uint32_t x = g + 1; x < d.nodes[g].subtree_end && !has_chart; ++x)
          has_chart = d.nodes[x].is(kChartexNs, "chart");
        if (has_chart) {
          frame = g;
          break;
        }
      }
    }
    if (!frame) continue;
    std::optional<std::string> embed;
    if (auto fb = first_child_named(d, alt, "Fallback", kMarkupCompatibilityNs, false))
      if (auto pic = first_child_named(d, *fb, "pic"))
        if (auto fill = first_child_named(d, *pic, "blipFill"))
          if (auto blip = first_child_named(d, *fill, "blip"))
            for (const auto& a : d.nodes[*blip].attrs)
              if (a.local == "embed") {
                embed = a.value;
                break;
              }
    const XmlNode& g = d.nodes[*frame];
    std::string own(std::string_view(text).substr(g.begin, g.end - g.begin));
    std::string insert = redeclarations(d, *frame, alt);
    if (embed) insert += " vellith-chartex-fallback=\"" + *embed + "\"";
    own.insert(tag_name_end(text, g.begin) - g.begin, insert);
    edits.push_back({d.nodes[alt].begin, d.nodes[alt].end, std::move(own)});
  }
  if (edits.empty()) return text;
  return splice(text, edits);
}

}  // namespace vellith
