/*
 * Decides which registered backend, if any, takes a source. Extension is tried first, then MIME
 * type, then the backend's own look at the bytes, and the first backend in list order wins. The
 * returned pointer points into the list, so it holds only while the list lives unchanged.
 */
#include "vellith/registered.h"
#include "base/unicode_space.h"

#include "vellith/detail/utf8.h"
#include "vellith/env.h"
#include "vellith/source.h"

namespace vellith {

bool claims_source(const RegisteredBackend& b, const std::optional<std::string>& extension,
                   const std::optional<std::string>& mime_type, std::string_view bytes) {
  if (extension) {
    std::string_view e = *extension;
    while (!e.empty() && e.front() == '.') e.remove_prefix(1);
    for (const auto& x : b.extensions)
      if (detail::iequals_ascii(e, x)) return true;
  }
  if (mime_type) {
    std::string_view m = *mime_type;
    // Parameters are cut off: "Text/HTML; charset=utf-8" is compared as "text/html".
    m = m.substr(0, m.find(';'));
    std::string t = detail::ascii_lower(base::trim_unicode_space(m));
    if (!t.empty())
      for (const auto& x : b.mime_types)
        if (t == x) return true;
  }
  if (b.claim && *b.claim) return (*b.claim)(bytes);
  return false;
}

const RegisteredBackend* claiming_backend(const RegisteredBackends& list, const ConvertSource& s) {
  if (!list) return nullptr;
  for (const auto& b : *list)
    if (claims_source(b, s.extension, s.mime_type, s.data())) return &b;
  return nullptr;
}

}  // namespace vellith
