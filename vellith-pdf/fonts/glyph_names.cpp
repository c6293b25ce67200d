/*
 * Turns glyph names into Unicode by trying several sources in a fixed order, and wraps the UTF-8
 * helpers. glyph_name_to_unicode gives one code point: it reads the uniXXXX form first, then small
 * override tables, the TeX and Symbol lookups and the parsed glyph list, and at the end retries
 * with a shortened name. font_glyph_name_text gives a string instead, first turning away names
 * that just number a glyph and reading whole runs of uni groups, before it falls back on
 * glyph_name_to_unicode. The glyph list and the set of priority names are built on first use and
 * kept for the life of the process.
 */
#include "vellith-pdf/fonts/glyph_names.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "base/hex.h"
#include "base/utf8.h"
#include "vellith-pdf/fonts/encodings.h"

namespace vellith::pdf {

namespace {

// The included data must expand to string literals, which join into one array here. glyph_list()
// keeps views into this array as map keys, so it needs static storage.
const char kGlyphList[] =
#include "glyphlist_data.inc"
    ;

struct NameValue {
  const char* name;
  uint32_t value;
};

// Names whose reading differs from the glyph list, or that it lacks.
constexpr NameValue kCommonOverrides[] = {
    {"Delta", 0x0394},    {"Omega", 0x03A9}, {"mu", 0x03BC},   {"omega1", 0x03C9}, {"phi1", 0x03C6}, {"theta1", 0x03B8},
    {"epsilon1", 0x03B5}, {"pi1", 0x03C0},   {"rho1", 0x03C1}, {"ft", 0xFB05},     {"st", 0xFB06},
};

// Stems without their size suffix: tex_glyph_name_lookup cuts "parenleftbigg" to "parenleft" and
// finds 0x28 here. The bare names are tried as well, as its last step.
constexpr NameValue kTexDelimiters[] = {
    {"slash", 0x2F},          {"radical", 0x221A},        {"parenleft", 0x28},         {"braceleft", 0x7B},
    {"backslash", 0x5C},      {"floorleft", 0x230A},      {"parenright", 0x29},        {"braceright", 0x7D},
    {"floorright", 0x230B},   {"bracketleft", 0x5B},      {"ceilingleft", 0x2308},     {"bracketright", 0x5D},
    {"ceilingright", 0x2309}, {"angbracketleft", 0x27E8}, {"angbracketright", 0x27E9},
};

// Reached through the suffixes "display" and "text". Some stems also stand in kTexOther with
// another value, so the tables can't be merged: "circledot" is 0x2A00 here and 0x2299 there.
constexpr NameValue kTexBigOps[] = {
    {"union", 0x22C3},        {"product", 0x220F},        {"unionsq", 0x2A06},    {"integral", 0x222B},
    {"summation", 0x2211},    {"coproduct", 0x2210},      {"logicalor", 0x22C1},  {"circledot", 0x2A00},
    {"unionmulti", 0x2A04},   {"logicaland", 0x22C0},     {"circleplus", 0x2A01}, {"contintegral", 0x222E},
    {"intersection", 0x22C2}, {"circlemultiply", 0x2A02},
};

// Matched against the whole name, once the size and operator suffixes have been ruled out.
constexpr NameValue kTexOther[] = {
    {"tie", 0x2040},
    {"ring", 0x02DA},
    {"star", 0x22C6},
    {"flat", 0x266D},
    {"prime", 0x2032},
    {"breve", 0x02D8},
    {"caron", 0x02C7},
    {"tilde", 0x02DC},
    {"owner", 0x220B},
    {"nabla", 0x2207},
    {"sharp", 0x266F},
    {"ogonek", 0x02DB},
    {"dagger", 0x2020},
    {"bardbl", 0x2016},
    {"mapsto", 0x21A6},
    {"vector", 0x20D7},
    {"square", 0x25A1},
    {"arrowtp", 0x2191},
    {"arrowbt", 0x2193},
    {"follows", 0x227B},
    {"unionsq", 0x2294},
    {"natural", 0x266E},
    {"lscript", 0x2113},
    {"lozenge", 0x25CA},
    {"dotlessj", 0x0237},
    {"Ifractur", 0x2111},
    {"Rfractur", 0x211C},
    {"precedes", 0x227A},
    {"lessmuch", 0x226A},
    {"triangle", 0x25B3},
    {"radicalbt", 0x221A},
    {"radicaltp", 0x221A},
    {"dotaccent", 0x02D9},
    {"daggerdbl", 0x2021},
    {"coproduct", 0x2210},
    {"circledot", 0x2299},
    {"minusplus", 0x2213},
    {"arrowboth", 0x2194},
    {"slurbelow", 0x2323},
    {"slurabove", 0x2322},
    {"circumflex", 0x02C6},
    {"unionmulti", 0x228E},
    {"latticetop", 0x22A4},
    {"openbullet", 0x2218},
    {"arrowbothv", 0x2195},
    {"perthousand", 0x2030},
    {"greatermuch", 0x226B},
    {"circleminus", 0x2296},
    {"diamondmath", 0x22C4},
    {"triangleinv", 0x25BD},
    {"weierstrass", 0x2118},
    {"squaresolid", 0x25A0},
    {"hungarumlaut", 0x02DD},
    {"followsequal", 0x2AB0},
    {"similarequal", 0x2243},
    {"circledivide", 0x2298},
    {"circlecopyrt", 0x25EF},
    {"triangleleft", 0x25C1},
    {"vextendsingle", 0x2223},
    {"vextenddouble", 0x2225},
    {"radicalvertex", 0x221A},
    {"guilsinglleft", 0x2039},
    {"negationslash", 0x0338},
    {"turnstileleft", 0x22A2},
    {"precedesequal", 0x2AAF},
    {"wreathproduct", 0x2240},
    {"subsetsqequal", 0x2291},
    {"arrowdblbothv", 0x21D5},
    {"triangleright", 0x25B7},
    {"harpoonleftup", 0x21BC},
    {"guilsinglright", 0x203A},
    {"turnstileright", 0x22A3},
    {"intersectionsq", 0x2293},
    {"arrownortheast", 0x2197},
    {"arrowsoutheast", 0x2198},
    {"arrownorthwest", 0x2196},
    {"arrowsouthwest", 0x2199},
    {"harpoonrightup", 0x21C0},
    {"equivasymptotic", 0x224D},
    {"supersetsqequal", 0x2292},
    {"harpoonleftdown", 0x21BD},
    {"triangleleftsld", 0x25C0},
    {"harpoonrightdown", 0x21C1},
    {"trianglerightsld", 0x25B6},
};

// An exact, case-sensitive linear scan; the first entry with the name wins, so the tables need no
// sorting.
template <size_t N>
std::optional<uint32_t> find_in(const NameValue (&tab)[N], std::string_view name) {
  for (const NameValue& e : tab) {
    if (name == e.name) return e.value;
  }
  return std::nullopt;
}

// Parses lines of the form name;hex into a map. The static local is initialised once, even when
// several threads arrive together, and is read without a lock afterwards.
const std::unordered_map<std::string_view, uint32_t>& glyph_list() {
  static const std::unordered_map<std::string_view, uint32_t> map = [] {
    std::unordered_map<std::string_view, uint32_t> m;
    // One less than the array size leaves out the terminating NUL, which would otherwise become
    // part of the last line.
    std::string_view all(kGlyphList, sizeof(kGlyphList) - 1);
    size_t p = 0;
    while (p < all.size()) {
      size_t e = all.find('\n', p);
      if (e == std::string_view::npos) e = all.size();
      std::string_view line = all.substr(p, e - p);
      p = e + 1;
      // With CRLF line ends the '\r' would stay in the value and fail the hex check below.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty() || line[0] == '#') continue;
      size_t semi = line.find(';');
      if (semi == std::string_view::npos) continue;
      std::string_view val = line.substr(semi + 1);
      // The map holds a single code point per name, so values listing several, separated by
      // spaces, are skipped. Six hex digits at most also keep v well inside 32 bits.
      if (val.empty() || val.size() > 6 || val.find(' ') != std::string_view::npos) continue;
      uint32_t v = 0;
      bool ok = true;
      for (char c : val) {
        int d = base::hex_value(c);
        if (d < 0) {
          ok = false;
          break;
        }
        v = v * 16 + static_cast<uint32_t>(d);
      }
      if (ok) m[line.substr(0, semi)] = v;
    }
    return m;
  }();
  return map;
}

// Surrogates D800 to DFFF are code points but not characters, and have no valid UTF-8 form.
bool is_scalar(uint32_t v) { return v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF); }

}  // namespace

void append_utf8(std::string& out, uint32_t cp) { base::utf8::append(out, cp); }

uint32_t next_utf8(std::string_view s, size_t& pos) {
  base::utf8::Decoded d = base::utf8::decode(s, pos);
  pos += d.length;
  return d.code_point;
}

bool valid_utf8(std::string_view s) { return base::utf8::is_valid(s); }

std::string utf8_lossy(std::string_view s) { return base::utf8::replace_invalid(s); }

// Counts the bytes that are not continuation bytes (10xxxxxx), which for valid text is the number
// of code points: "é" is C3 A9 and counts as 1.
size_t utf8_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The binary search needs symbol_glyph_table() sorted by name in byte order; an entry out of place
// could be missed.
std::optional<uint32_t> symbol_glyph_lookup(std::string_view name) {
  auto tab = symbol_glyph_table();
  auto it = std::lower_bound(tab.begin(), tab.end(), name,
                             [](const SymbolName& e, std::string_view n) { return std::string_view(e.name) < n; });
  if (it != tab.end() && std::string_view(it->name) == name) return it->value;
  return std::nullopt;
}

std::optional<uint32_t> tex_delimiter_base(std::string_view name) { return find_in(kTexDelimiters, name); }

// Strips a size or operator suffix and looks up the stem, then tries the whole name. A delimiter
// suffix that finds nothing lets the search go on, whereas "display" and "text" settle the answer
// either way.
std::optional<uint32_t> tex_glyph_name_lookup(std::string_view name) {
  size_t n = name.size();
  if (n < 3) return std::nullopt;
  auto ends = [&](std::string_view suf) { return n >= suf.size() && name.substr(n - suf.size()) == suf; };
  // The n > 3 test keeps n - 4 from wrapping below zero, as names of three characters get this
  // far.
  if (n > 3 && (ends("Bigg") || ends("bigg"))) {
    if (auto v = tex_delimiter_base(name.substr(0, n - 4))) return v;
  }
  if (ends("Big") || ends("big")) {
    if (auto v = tex_delimiter_base(name.substr(0, n - 3))) return v;
  }
  // "summationdisplay" has 16 characters, so the first 9, "summation", are looked up and give
  // 0x2211.
  if (n > 6 && ends("display")) return find_in(kTexBigOps, name.substr(0, n - 7));
  if (n == 3) return name == "tie" ? std::optional<uint32_t>(0x2040) : std::nullopt;
  if (ends("text")) return find_in(kTexBigOps, name.substr(0, n - 4));
  if (auto v = find_in(kTexOther, name)) return v;
  return tex_delimiter_base(name);
}

// Drops every underscore, so that "f_t" becomes "ft", which kCommonOverrides knows as 0xFB05.
std::string join_ligature_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c != '_') out.push_back(c);
  }
  return out;
}

// The order of the steps decides which source wins when several know a name. The two recursive
// calls pass a strictly shorter name, so the recursion ends.
std::optional<uint32_t> glyph_name_to_unicode(std::string_view name) {
  if (!valid_utf8(name)) return std::nullopt;
  // Reads just the first four digits, so "uni00410042" gives 0x41 here, while font_glyph_name_text
  // reads the whole run. If a digit is bad, the name goes on to the lookups below.
  if (name.size() > 2 && name.substr(0, 3) == "uni" && name.size() >= 7) {
    std::string_view h = name.substr(3, 4);
    uint32_t v = 0;
    bool ok = true;
    for (size_t i = 0; i < 4; ++i) {
      // A plus sign in the first place is skipped, leaving three digits: "uni+041" gives 0x41.
      if (i == 0 && h[0] == '+') continue;
      int d = base::hex_value(h[i]);
      if (d < 0) {
        ok = false;
        break;
      }
      v = v * 16 + static_cast<uint32_t>(d);
    }
    if (ok) {
      if (v >= 0xD800 && v <= 0xDFFF) return std::nullopt;
      return v;
    }
  }
  if (name.size() == 1 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return static_cast<uint32_t>(name[0]);
  if (auto v = find_in(kCommonOverrides, name)) return v;
  const auto& gl = glyph_list();
  static const std::unordered_map<std::string_view, bool> priority = [] {
    static constexpr const char* kNames[] = {
#include "vellith-pdf/data/priority_names.inc"
    };
    std::unordered_map<std::string_view, bool> m;
    for (const char* n : kNames) m[n] = true;
    return m;
  }();
  // Priority names take their glyph list value before the TeX and Symbol tables, which may read
  // the same name differently, are asked.
  if (priority.count(name)) {
    if (auto it = gl.find(name); it != gl.end()) return it->second;
  }
  if (auto v = tex_glyph_name_lookup(name)) return v;
  if (auto v = symbol_glyph_lookup(name)) return v;
  if (auto it = gl.find(name); it != gl.end()) return it->second;
  size_t dot = name.find('.');
  // The suffix is cut only after the full name has failed. Requiring dot > 0 keeps a name such as
  // ".notdef" from becoming empty.
  if (dot != std::string_view::npos && dot > 0) return glyph_name_to_unicode(name.substr(0, dot));
  if (name.find('_') != std::string_view::npos) {
    std::string j = join_ligature_name(name);
    if (!j.empty() && j.size() < name.size()) return glyph_name_to_unicode(j);
  }
  // The uXXXX[XX] form.
  if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u') {
    uint32_t v = 0;
    bool ok = true;
    for (char c : name.substr(1)) {
      int d = base::hex_value(c);
      if (d < 0) {
        ok = false;
        break;
      }
      v = v * 16 + static_cast<uint32_t>(d);
    }
    // Six digits can reach beyond Unicode: "u1F600" passes, "u110000" does not.
    if (ok && is_scalar(v)) return v;
  }
  return std::nullopt;
}

std::optional<std::string> font_glyph_name_text(std::string_view name) {
  if (name.empty() || name == ".notdef") return std::nullopt;
  size_t dot = name.find('.');
  std::string_view cut = (dot != std::string_view::npos && dot > 0) ? name.substr(0, dot) : name;
  std::string low(cut);
  for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // True if the prefix is followed by one or more decimal digits and nothing else: "g12" fits "g",
  // but "g" alone and "g1a" do not.
  auto digits_after = [&](std::string_view prefix) {
    if (low.size() <= prefix.size() || low.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < low.size(); ++i) {
      if (low[i] < '0' || low[i] > '9') return false;
    }
    return true;
  };
  if (digits_after("g") || digits_after("gid") || digits_after("cid") || digits_after("glyph") || digits_after("index"))
    return std::nullopt;
  std::string out;
  // Symbol names go first here, whereas glyph_name_to_unicode asks the overrides and TeX names
  // before them.
  if (auto v = symbol_glyph_lookup(cut)) {
    append_utf8(out, *v);
    return out;
  }
  // Each group of four digits is one character, so "uni00410042" gives "AB". One bad group or
  // surrogate fails the whole run, and the text collected so far is cleared below.
  if (cut.size() > 3 && cut.substr(0, 3) == "uni" && (cut.size() - 3) % 4 == 0) {
    bool ok = true;
    for (size_t i = 3; i < cut.size() && ok; i += 4) {
      uint32_t v = 0;
      for (size_t k = 0; k < 4; ++k) {
        int d = base::hex_value(cut[i + k]);
        if (d < 0) {
          ok = false;
          break;
        }
        v = v * 16 + static_cast<uint32_t>(d);
      }
      if (ok && !is_scalar(v)) ok = false;
      if (ok) append_utf8(out, v);
    }
    if (ok) return out;
    out.clear();
  }
  if (cut.size() >= 5 && cut.size() <= 7 && cut[0] == 'u') {
    uint32_t v = 0;
    bool ok = true;
    for (char c : cut.substr(1)) {
      int d = base::hex_value(c);
      if (d < 0) {
        ok = false;
        break;
      }
      v = v * 16 + static_cast<uint32_t>(d);
    }
    if (ok && is_scalar(v)) {
      append_utf8(out, v);
      return out;
    }
  }
  if (auto v = glyph_name_to_unicode(cut)) {
    append_utf8(out, *v);
    return out;
  }
  return std::nullopt;
}

}  // namespace vellith::pdf
