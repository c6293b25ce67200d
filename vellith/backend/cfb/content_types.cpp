#include "vellith/backend/cfb/content_types.h"

#include <expat.h>

#include <algorithm>
#include <cstring>

#include "vellith/detail/utf8.h"

namespace vellith {

namespace {
struct Scan {
  XML_Parser parser = nullptr;
  std::string part, ext;
  std::optional<std::string> override_type, default_type;
  bool overridden = false;
};

const char* attribute(const XML_Char** atts, const char* name) {
  for (size_t i = 0; atts[i]; i += 2)
    if (std::strcmp(atts[i], name) == 0) return atts[i + 1];
  return nullptr;
}

void XMLCALL on_start(void* ud, const XML_Char* name, const XML_Char** atts) {
  auto& s = *static_cast<Scan*>(ud);
  if (std::strcmp(name, "Override") == 0) {
    const char* pn = attribute(atts, "PartName");
    if (pn && s.part == pn) {
      if (const char* ct = attribute(atts, "ContentType")) s.override_type = ct;
      s.overridden = true;
      XML_StopParser(s.parser, XML_FALSE);
    }
  } else if (std::strcmp(name, "Default") == 0) {
    const char* ex = attribute(atts, "Extension");
    if (ex && detail::ascii_lower(ex) == s.ext) {
      const char* ct = attribute(atts, "ContentType");
      s.default_type = ct ? std::optional<std::string>(ct) : std::nullopt;
    }
  }
}

// A content-types part has no business declaring entities: the scan ends there.
void XMLCALL on_doctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  XML_StopParser(static_cast<Scan*>(ud)->parser, XML_FALSE);
}
}  // namespace

std::optional<std::string> parse_content_types(std::string_view xml, std::string_view part_name) {
  Scan s;
  std::string_view bare = part_name;
  while (bare.starts_with('/')) bare.remove_prefix(1);
  s.part = "/" + std::string(bare);
  size_t dot = part_name.rfind('.');
  s.ext = detail::ascii_lower(dot == std::string_view::npos ? part_name : part_name.substr(dot + 1));
  XML_Parser p = XML_ParserCreate(nullptr);
  if (!p) return std::nullopt;
  s.parser = p;
  XML_SetUserData(p, &s);
  XML_SetStartElementHandler(p, on_start);
  XML_SetStartDoctypeDeclHandler(p, on_doctype);
  size_t off = 0;
  do {
    size_t chunk = std::min<size_t>(xml.size() - off, 1u << 30);
    bool last = off + chunk == xml.size();
    if (XML_Parse(p, xml.data() + off, static_cast<int>(chunk), last) != XML_STATUS_OK) break;
    off += chunk;
  } while (off < xml.size());
  XML_ParserFree(p);
  if (s.overridden) return s.override_type;
  return s.default_type;
}

}  // namespace vellith
