/*
 * Feeds a content-types text through expat into two lookup tables, then answers queries for single
 * parts from those tables. The start-element handler reaches the table through the Scan passed as
 * expat's user data. Parsing stops at the first error, and the entries gathered up to that point
 * are still returned.
 */
#include "vellith/backend/cfb/content_types.h"

#include <expat.h>

#include <algorithm>
#include <cstring>

#include "vellith/detail/utf8.h"

namespace vellith {

namespace {
struct Scan {
  XML_Parser parser = nullptr;
  ContentTypeTable table;
};

const char* attribute(const XML_Char** atts, const char* name) {
  // Expat passes name, value, name, value and a closing null, so steps of two land on names only.
  for (size_t i = 0; atts[i]; i += 2)
    if (std::strcmp(atts[i], name) == 0) return atts[i + 1];
  return nullptr;
}

std::optional<std::string> content_type(const XML_Char** atts) {
  const char* ct = attribute(atts, "ContentType");
  return ct ? std::optional<std::string>(ct) : std::nullopt;
}

void XMLCALL on_start(void* ud, const XML_Char* name, const XML_Char** atts) {
  auto& s = *static_cast<Scan*>(ud);
  if (std::strcmp(name, "Override") == 0) {
    // try_emplace leaves an earlier entry alone, while the assignment for Default overwrites it.
    // An element without ContentType is still stored, as nullopt.
    if (const char* pn = attribute(atts, "PartName")) s.table.overrides.try_emplace(pn, content_type(atts));
  } else if (std::strcmp(name, "Default") == 0) {
    if (const char* ex = attribute(atts, "Extension")) s.table.defaults[detail::ascii_lower(ex)] = content_type(atts);
  }
}

// A content-types part has no business declaring entities: the scan ends there.
void XMLCALL on_doctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  // XML_FALSE makes the stop final: XML_Parse then reports an error and the feeding loop breaks.
  XML_StopParser(static_cast<Scan*>(ud)->parser, XML_FALSE);
}
}  // namespace

ContentTypeTable read_content_type_table(std::string_view xml) {
  Scan s;
  XML_Parser p = XML_ParserCreate(nullptr);
  if (!p) return {};
  s.parser = p;
  XML_SetUserData(p, &s);
  XML_SetStartElementHandler(p, on_start);
  XML_SetStartDoctypeDeclHandler(p, on_doctype);
  size_t off = 0;
  do {
    // Expat takes the length as an int, so the text goes in pieces of at most 1 MiB, with the last
    // one flagged as final.
    size_t chunk = std::min<size_t>(xml.size() - off, 1u << 20);
    bool last = off + chunk == xml.size();
    if (XML_Parse(p, xml.data() + off, static_cast<int>(chunk), last) != XML_STATUS_OK) break;
    off += chunk;
  } while (off < xml.size());
  XML_ParserFree(p);
  return std::move(s.table);
}

std::optional<std::string> content_type_of(const ContentTypeTable& table, std::string_view part_name) {
  std::string_view bare = part_name;
  while (bare.starts_with('/')) bare.remove_prefix(1);
  // Both "word/a.xml" and "/word/a.xml" look up "/word/a.xml". An override stored without a type
  // returns nullopt here and does not fall through to the default.
  if (auto it = table.overrides.find("/" + std::string(bare)); it != table.overrides.end()) return it->second;
  size_t dot = part_name.rfind('.');
  // "/word/a.XML" gives "xml"; a name with no dot is looked up whole.
  auto ext = detail::ascii_lower(dot == std::string_view::npos ? part_name : part_name.substr(dot + 1));
  if (auto it = table.defaults.find(ext); it != table.defaults.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> parse_content_types(std::string_view xml, std::string_view part_name) {
  return content_type_of(read_content_type_table(xml), part_name);
}

}  // namespace vellith
