/*
 * Copies a content stream with pieces replaced, in one forward pass. A small lexer steps over
 * strings, names and comments, so BI, d0 and d1 count only as bare tokens. The text between BI and
 * ID is parsed as a dictionary, whose values suggest data lengths that must land on an EI. `copy`
 * trails behind the lexer: bytes before a replacement are appended, then both move past it. A
 * stream without replacements is returned as a view, so the caller's bytes must outlive the
 * result.
 */
#include "vellith-pdf/render/prepass.h"

#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <optional>

#include "vellith-pdf/content/content_ops.h"
#include "vellith-pdf/raster/color.h"
#include "vellith-pdf/raster/image.h"

namespace vellith::pdf::render {

namespace {

inline bool is_ws(unsigned char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
inline bool is_delim(unsigned char c) {
  return c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}';
}

// Reports tokens as offsets, so the caller can copy the bytes around them unchanged; setting i
// restarts it elsewhere.
struct Lexer {
  std::string_view s;
  size_t i = 0;
  // Moves past the next lexical item; true with [start, end) when it is a regular token.
  bool next(size_t& start, size_t& end) {
    const size_t n = s.size();
    while (true) {
      while (i < n && is_ws(static_cast<unsigned char>(s[i]))) ++i;
      if (i >= n) return false;
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '%') {
        while (i < n && s[i] != '\r' && s[i] != '\n') ++i;
      } else if (c == '(') {
        // Parentheses nest: in (a(b)c) depth runs 1, 2, 1, 0 and the item ends there. An unclosed
        // string takes the rest of the input.
        int depth = 0;
        for (; i < n; ++i) {
          if (s[i] == '\\') {
            // Steps over the escaped byte too, so \) does not close the string. A final backslash
            // leaves i at n + 1, which the i >= n test covers.
            ++i;
            continue;
          }
          if (s[i] == '(')
            ++depth;
          else if (s[i] == ')' && --depth == 0) {
            ++i;
            break;
          }
        }
      } else if (c == '/') {
        ++i;
        while (i < n && !is_ws(static_cast<unsigned char>(s[i])) && !is_delim(static_cast<unsigned char>(s[i]))) ++i;
      } else if (c == '<') {
        // For << only the brackets are skipped, so the entries are still lexed; a single < opens a
        // hex string, skipped whole.
        if (i + 1 < n && s[i + 1] == '<') {
          i += 2;
        } else {
          while (i < n && s[i] != '>') ++i;
          if (i < n) ++i;
        }
      } else if (c == ')' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}') {
        ++i;
      } else {
        start = i;
        while (i < n && !is_ws(static_cast<unsigned char>(s[i])) && !is_delim(static_cast<unsigned char>(s[i]))) ++i;
        end = i;
        return true;
      }
    }
  }
};

// An entry under the full key wins even when its type is wrong; the short key is then not tried.
const CObj* dict_either(const CObj& d, const char* full, const char* abbr) {
  if (const CObj* v = d.dict_get(full)) return v;
  return d.dict_get(abbr);
}
// A real number counts as missing: 10.0 gives none.
std::optional<int64_t> int_either(const CObj& d, const char* full, const char* abbr) {
  const CObj* v = dict_either(d, full, abbr);
  if (v && v->kind == CObj::Kind::Int) return v->i;
  return std::nullopt;
}
bool flag_either(const CObj& d, const char* full, const char* abbr) {
  const CObj* v = dict_either(d, full, abbr);
  if (!v) return false;
  if (v->kind == CObj::Kind::Bool) return v->b;
  return v->is_number() && v->number() != 0;
}

// Parsed names carry no slash, so one is added. Kinds not listed, nested dictionaries among them,
// become null.
Obj to_obj(const CObj& c) {
  switch (c.kind) {
    case CObj::Kind::Bool: return Obj::newBool(c.b);
    case CObj::Kind::Int: return Obj::newInteger(c.i);
    case CObj::Kind::Real: return Obj::newReal(c.r, 6);
    case CObj::Kind::Name: return Obj::newName("/" + c.s);
    case CObj::Kind::String: return Obj::newString(c.s);
    case CObj::Kind::Array: {
      auto a = Obj::newArray();
      for (const auto& x : c.items) a.appendItem(to_obj(x));
      return a;
    }
    default: return Obj::newNull();
  }
}

std::optional<int64_t> name_components(std::string_view n) {
  if (n == "G" || n == "I" || n == "Indexed" || n == "CalGray" || n == "DeviceGray") return 1;
  if (n == "RGB" || n == "CalRGB" || n == "DeviceRGB") return 3;
  if (n == "CMYK" || n == "DeviceCMYK") return 4;
  return std::nullopt;
}

// Components of an object-model colour space (a resource the inline image names).
std::optional<int64_t> obj_components(Obj v, Obj resources) {
  v = resolve(v);
  // A name is decided by the fixed table alone and not looked up again, so resources naming each
  // other cannot loop.
  if (auto n = name_of(v)) return name_components(*n);
  if (is_array(v)) {
    auto items = array_items(v);
    if (!items.empty())
      if (auto f = name_of(resolve(items[0])); f && (*f == "Indexed" || *f == "I")) return 1;
  }
  auto cs = read_color_space(v, resources, 0);
  if (!cs) return std::nullopt;
  return static_cast<int64_t>(cs->ncomp);
}

// Samples per pixel; none rules out the computed length. Built-in names come before the resources,
// so a resource called RGB does not replace the built-in one.
std::optional<int64_t> components(const CObj& dict, Obj resources) {
  const CObj* cs = dict_either(dict, "ColorSpace", "CS");
  if (!cs) return std::nullopt;
  if (cs->is_name()) {
    if (auto k = name_components(cs->s)) return k;
    Obj found = dict_get_resolved_value(as_dict(dict_get_resolved_value(as_dict(resources), "ColorSpace")), cs->s);
    if (!is_present(found)) return std::nullopt;
    return obj_components(found, resources);
  }
  if (cs->kind == CObj::Kind::Array && !cs->items.empty() && cs->items[0].is_name() &&
      (cs->items[0].s == "Indexed" || cs->items[0].s == "I"))
    return 1;
  auto space = read_color_space(to_obj(*cs), resources, 0);
  if (!space) return std::nullopt;
  return static_cast<int64_t>(space->ncomp);
}

}  // namespace

PrepassResult prepass_page(QPDF* q, std::string_view s, Obj resources) {
  PrepassResult res;
  res.original = s;
  // Most streams hold neither: three fast searches and no copy.
  if (s.find("BI") == std::string_view::npos && s.find("d0") == std::string_view::npos &&
      s.find("d1") == std::string_view::npos)
    return res;
  const size_t n = s.size();
  size_t copy = 0;
  // Runs at the first replacement, so a stream with BI only inside a string costs no copy.
  auto begin_rewrite = [&] {
    if (!res.was_rewritten) {
      res.was_rewritten = true;
      res.rewritten.reserve(n + 64);
    }
  };
  // Skips whitespace from p; the position of "EI" followed by the end, whitespace or a delimiter.
  auto ei_at = [&](size_t p) -> std::optional<size_t> {
    while (p < n && is_ws(static_cast<unsigned char>(s[p]))) ++p;
    if (p + 1 < n && s[p] == 'E' && s[p + 1] == 'I' &&
        (p + 2 == n || is_ws(static_cast<unsigned char>(s[p + 2])) || is_delim(static_cast<unsigned char>(s[p + 2]))))
      return p;
    return std::nullopt;
  };
  Lexer lx{s, 0};
  size_t ts = 0, te = 0;
  while (lx.next(ts, te)) {
    std::string_view tok = s.substr(ts, te - ts);
    if (tok == "d0" || tok == "d1") {
      begin_rewrite();
      res.rewritten.append(s.substr(copy, ts - copy));
      res.rewritten.append(tok == "d0" ? "dZero" : "dOne");
      copy = te;
      continue;
    }
    if (tok != "BI") continue;
    // A second lexer looks ahead, so the main one still stands after BI when no ID follows.
    Lexer look{s, te};
    size_t is = 0, ie = 0;
    bool found_id = false;
    while (look.next(is, ie))
      if (s.substr(is, ie - is) == "ID") {
        found_id = true;
        break;
      }
    if (!found_id) continue;  // the BI stays; lexing goes on after it
    // Inline entries lack the brackets: /W 8 /H 2 becomes << /W 8 /H 2 >> X, where the dummy
    // operator X takes the dictionary as its operand.
    std::string dict_text = "<<";
    dict_text.append(s.substr(te, is - te));
    dict_text.append(">> X");
    ContentOps parsed = parse_content_ops(dict_text);
    const CObj* dict = nullptr;
    if (!parsed.ops.empty() && parsed.ops[0].count >= 1) {
      const CObj& first = parsed.operands[parsed.ops[0].first];
      if (first.kind == CObj::Kind::Dict) dict = &first;
    }
    // One separator byte after ID is not data.
    size_t start = ie < n ? ie + 1 : n;
    std::optional<size_t> data_end, ei;
    if (dict) {
      if (auto len = int_either(*dict, "Length", "L")) {
        // A length below 1 means no data; one past the input gives n + 1, which the next test
        // rejects. With n 150 and start 100, length 60 gives 151. Comparing before adding avoids
        // overflow.
        size_t end =
            *len < 1 ? start : (static_cast<uint64_t>(*len) > n - start ? n + 1 : start + static_cast<size_t>(*len));
        if (end <= n)
          if (auto e = ei_at(end)) data_end = end, ei = e;
      }
      // Dimensions give the size of raw samples only, so filtered data goes on to the scan.
      if (!data_end && !dict_either(*dict, "Filter", "F")) {
        bool ok = true;
        int64_t w = int_either(*dict, "Width", "W").value_or(0);
        if (w < 0) w = 0;
        __int128 wbits = w;
        if (!flag_either(*dict, "ImageMask", "IM")) {
          int64_t bpc = int_either(*dict, "BitsPerComponent", "BPC").value_or(8);
          if (bpc < 2) bpc = 1;
          auto comps = components(*dict, resources);
          if (!comps)
            ok = false;
          else
            wbits = wbits * bpc * *comps;
        }
        int64_t h = int_either(*dict, "Height", "H").value_or(0);
        // Each row is padded to a whole byte: 10 pixels of 3 one-bit components are 30 bits, so 4
        // bytes, and 5 rows take 20.
        __int128 len = h > 0 ? static_cast<__int128>(h) * ((wbits + 7) / 8) : 0;
        if (ok && len >= 0 && len <= static_cast<__int128>(n - start)) {
          size_t end = start + static_cast<size_t>(len);
          if (auto e = ei_at(end)) data_end = end, ei = e;
        }
      }
    }
    if (!data_end) {
      if (start + 1 >= n) break;  // nothing more is examined: the rest is copied unchanged
      for (size_t v = start; v + 1 < n; ++v) {
        const char* hit = static_cast<const char*>(std::memchr(s.data() + v, 'E', n - 1 - v));
        if (!hit) break;
        v = static_cast<size_t>(hit - s.data());
        if (s[v + 1] != 'I') continue;
        // EI at the very start means empty data; elsewhere it needs whitespace before it.
        if (v != start && !is_ws(static_cast<unsigned char>(s[v - 1]))) continue;
        if (!(v + 2 == n || is_ws(static_cast<unsigned char>(s[v + 2])) ||
              is_delim(static_cast<unsigned char>(s[v + 2]))))
          continue;
        bool plausible = true;
        // Up to 32 bytes after EI must be printable ASCII or whitespace; other bytes suggest the
        // letters belong to the image data, and the scan goes on.
        for (size_t k = v + 2; k < n && k < v + 2 + 32; ++k) {
          auto c = static_cast<unsigned char>(s[k]);
          if (!is_ws(c) && (c < 32 || c > 126)) {
            plausible = false;
            break;
          }
        }
        if (!plausible) continue;
        // Whitespace before EI is left out of the data, while ei keeps the position of the
        // operator itself.
        size_t end = v;
        while (end > start && is_ws(static_cast<unsigned char>(s[end - 1]))) --end;
        data_end = end, ei = v;
        break;
      }
      // Without an end the BI stays, and the rest, later d0 and d1 included, is copied as it is.
      if (!data_end) break;
    }
    begin_rewrite();
    res.rewritten.append(s.substr(copy, ts - copy));
    if (dict && q) {
      size_t idx = res.inline_images.size();
      res.inline_images.push_back(
          raster::inline_image_stream(*q, *dict, std::string(s.substr(start, *data_end - start))));
      res.rewritten.append(fmt::format(" /I{} BIX ", idx));
    } else {
      // The image is dropped here; the space keeps the tokens on both sides apart.
      res.rewritten.push_back(' ');
    }
    copy = *ei + 2;
    // Resumes after EI, so image bytes are not lexed; a stray ( among them would swallow what
    // follows as a string.
    lx.i = copy;
  }
  if (res.was_rewritten) res.rewritten.append(s.substr(copy));
  return res;
}

}  // namespace vellith::pdf::render
