/*
 * Small text helpers for the exporter: a file extension for an image type, Unicode-aware
 * capitalising, and line feeds turned into HTML breaks.
 */
#include "vellith-core/detail/export_text.h"

#include <unicode/ustring.h>

#include "base/utf8.h"

namespace vellith::detail {

std::string_view picture_extension(std::string_view mimetype) {
  if (mimetype == "image/gif") return "gif";
  if (mimetype == "image/bmp") return "bmp";
  if (mimetype == "image/svg+xml") return "svg";
  if (mimetype == "image/jpeg") return "jpg";
  if (mimetype == "image/webp") return "webp";
  if (mimetype == "image/tiff") return "tif";
  // Types not listed above, "image/png" among them, end up here.
  return "png";
}

std::string upper_first(const std::string& s) {
  if (s.empty()) return s;
  const auto d = base::utf8::decode(s, 0);
  UChar in[2];
  int32_t in_len = 0;
  U16_APPEND_UNSAFE(in, in_len, static_cast<UChar32>(d.code_point));
  // Upper-casing can lengthen the text, as "ß" becomes "SS", so the output has more room than the
  // one or two units read.
  UChar up[8];
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = u_strToUpper(up, 8, in, in_len, "", &err);
  if (U_FAILURE(err)) return s;
  std::string out;
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(up, i, n, c);
    base::utf8::append(out, static_cast<char32_t>(c));
  }
  // The decoded length is in bytes, so the rest of the string follows unchanged.
  return out + s.substr(d.length);
}

std::string newlines_to_br(std::string text) {
  if (text.find('\n') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t from = 0;
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
    out.append(text, from, at - from);
    out += "<br>";
    from = at + 1;
  }
  out.append(text, from);
  return out;
}

}  // namespace vellith::detail
