/*
 * Builds a PdfFont record from a PDF font dictionary, and turns character codes into text and
 * widths with it. setup_text_font fills the record in steps that lean on each other: ToUnicode and
 * its repairs, then widths and encoding or the composite font's CMap, then metrics and style, and
 * last the checks against the embedded program. Those checks call decode_font_code on the nearly
 * finished record, and fill_simple_codes then stores its answer for each one-byte code, so later
 * changes to the record would not reach that table. setup_page_fonts runs this for a page's font
 * resources and shares finished records through a cache and an optional store.
 */
#include "vellith-pdf/fonts/pdf_font.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/ascii.h"
#include "base/siphash.h"
#include "vellith-pdf/fonts/font_program.h"
#include "vellith-pdf/fonts/glyph_names.h"

namespace vellith::pdf {

namespace {

// The range FDD0 to FDEF and the last two code points of each plane; the mask catches the latter,
// as 0x1FFFE & 0xFFFF is 0xFFFE.
bool is_noncharacter(uint32_t c) {
  return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFF) == 0xFFFE || (c & 0xFFFF) == 0xFFFF;
}

std::string cp_text(uint32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return s;
}

// The single code point of a one-character text, or none.
std::optional<uint32_t> single_char(std::string_view t) {
  if (t.empty()) return std::nullopt;
  size_t p = 0;
  uint32_t c = next_utf8(t, p);
  if (p != t.size()) return std::nullopt;
  return c;
}

// Looks at the first array item alone. A missing or empty array, or an item that is not a
// dictionary, gives a null object.
Obj first_descendant(const Obj& font) {
  Obj d = dict_get(font, "DescendantFonts");
  if (is_array(d)) {
    auto items = array_items(d);
    if (!items.empty() && is_dict(items[0])) return items[0];
  }
  return Obj::newNull();
}

// The Differences of a font's Encoding dictionary, read once for all the steps of its set-up.
std::vector<Difference> font_differences(const Obj& font) {
  Obj enc = dict_get(font, "Encoding");
  return is_dict(enc) ? read_differences(dict_get(enc, "Differences")) : std::vector<Difference>{};
}

// Glyph names a simple font's encoding gives its codes: the base table, then the Differences.
std::array<std::string, 256> encoding_glyph_names(const Obj& font, const std::vector<Difference>& diffs) {
  std::array<std::string, 256> names;
  Obj enc = dict_get(font, "Encoding");
  std::optional<std::string> base;
  if (is_name(enc))
    base = name_of(enc);
  else if (is_dict(enc))
    base = name_of(dict_get(enc, "BaseEncoding"));
  auto table = base ? encoding_glyph_table(*base) : std::nullopt;
  // No base name, or one without a table, means the standard encoding. The Differences are written
  // afterwards so that they replace base names.
  for (const CodeName& e : table ? *table : standard_encoding_names()) names[e.code] = e.name;
  for (const Difference& d : diffs) names[d.byte()] = d.name;
  return names;
}

// The defaults serve fonts without a usable descriptor. With repaired set, glyph_checks measures
// the glyphs of an embedded font instead of relying on these figures.
struct Metrics {
  double ascent = 750, descent = -250;
  bool repaired = false;
};

// Takes Ascent and Descent if they make sense together, else the vertical limits of FontBBox. With
// Ascent and Descent both 0 and a box from -200 to 900, the result is 900 and -200, marked as
// repaired, before any CapHeight scaling.
Metrics ascent_descent(const Obj& descriptor) {
  Metrics m;
  if (!is_dict(descriptor)) {
    return m;
  }
  std::optional<double> box_lo, box_hi;
  Obj bbox = dict_get(descriptor, "FontBBox");
  if (is_array(bbox)) {
    auto items = array_items(bbox);
    if (items.size() == 4 && std::all_of(items.begin(), items.end(), [](const Obj& o) { return is_number(o); })) {
      box_lo = object_number(items[1]);
      box_hi = object_number(items[3]);
    }
  }
  // A missing or non-numeric entry quietly gives the default. A number that is not finite or lies
  // beyond 8000 marks the metrics as repaired and is replaced by the box value, if that is usable
  // and not near zero.
  auto read = [&](std::string_view key, std::optional<double> box_value, double def) {
    auto v = object_number(dict_get(descriptor, key));
    if (!v) return def;
    if (std::isfinite(*v) && std::fabs(*v) <= 8000) return *v;
    m.repaired = true;
    if (box_value && std::isfinite(*box_value) && std::fabs(*box_value) > 0.001 && std::fabs(*box_value) <= 8000)
      return *box_value;
    return def;
  };
  double a = read("Ascent", box_hi, 750);
  double d = read("Descent", box_lo, -250);
  // The baseline has to lie between the two values; a Descent of 200, written without its minus
  // sign, fails here.
  bool plausible = a >= 0 && d < a && d <= 0;
  bool box_usable = box_lo && box_hi && *box_lo <= 0 && *box_hi >= 0 && *box_hi > *box_lo && std::isfinite(*box_lo) &&
                    std::isfinite(*box_hi) && std::fabs(*box_lo) <= 8000 && std::fabs(*box_hi) <= 8000;
  // Shrinks both metrics by CapHeight over the ascent, when that ratio is between 0.05 and 1.
  // Ascent 1000, Descent -250 and CapHeight 700 give a factor of 0.7, thus 700 and -175. A zero
  // reference leaves the scale at 1, which avoids the division.
  auto cap_scale = [&](double ref) {
    auto cap = object_number(dict_get(descriptor, "CapHeight"));
    if (cap && std::isfinite(*cap) && std::fabs(*cap) <= 8000 && ref != 0) {
      double r = *cap / ref;
      if (r >= 0.05 && r <= 1) return r;
    }
    return 1.0;
  };
  if (plausible || !box_usable) {
    // A height of one unit or less would give text boxes without extent, so the defaults are used.
    // Ascent and Descent both 0 end here when there is no usable box.
    if (a - d <= 1) {
      m.ascent = 750;
      m.descent = -250;
    } else {
      double s = cap_scale(a);
      m.ascent = a * s;
      m.descent = d * s;
    }
  } else {
    double s = cap_scale(*box_hi);
    m.ascent = *box_hi * s;
    m.descent = *box_lo * s;
    m.repaired = true;
  }
  return m;
}

// Stores widths by character code, counting from FirstChar.
void simple_widths(PdfFont& f, const Obj& font, const Obj& descriptor) {
  uint32_t first = 0;
  if (auto fc = object_int(dict_get(font, "FirstChar"))) first = static_cast<uint32_t>(*fc);
  Obj widths = dict_get(font, "Widths");
  if (is_array(widths)) {
    auto items = array_items(widths);
    for (size_t i = 0; i < items.size() && i < 65536; ++i) {
      // An item that is not a number is left out but still uses up its code, so the widths after
      // it stay in place: with FirstChar 32 the third item belongs to code 34.
      if (auto w = object_number(items[i])) f.widths[first + static_cast<uint32_t>(i)] = *w;
    }
  }
  // Zero matters to setup_text_font: with no widths and a default of 0 it calls width_fallback.
  f.default_width = 0;
  if (auto mw = object_number(dict_get(descriptor, "MissingWidth"))) f.default_width = *mw;
}

// W of a descendant font: codes c [w1 w2 ...] and c_first c_last w.
void cid_widths(PdfFont& f, const Obj& desc) {
  f.default_width = 1000;
  if (!is_dict(desc)) return;
  if (auto dw = object_number(dict_get(desc, "DW"))) f.default_width = *dw;
  Obj w = dict_get(desc, "W");
  if (!is_array(w)) return;
  auto items = array_items(w);
  // Converting a double outside the range of uint32_t is undefined in C++, so NaN and values up to
  // 0 become 0, and large ones the maximum.
  auto code_of = [](double v) -> uint32_t {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
  };
  // A range wider than any CID space is cut, so a hostile W cannot run away.
  constexpr uint64_t kMaxRange = 65536;
  // Bounds the widths written over the whole array to about a million, since many ranges that are
  // each within kMaxRange could still add up.
  size_t budget = 1u << 20;
  size_t i = 0;
  while (i < items.size()) {
    auto c = object_number(items[i]);
    // The array can't be followed past an item that breaks the pattern, so reading stops here and
    // the widths found so far stay.
    if (!c || i + 1 >= items.size()) break;
    uint32_t code = code_of(*c);
    // The list form: 10 [500 600] gives code 10 the width 500 and code 11 the width 600. As in
    // simple_widths, a non-numeric item still uses up its code.
    if (is_array(items[i + 1])) {
      uint32_t k = 0;
      for (const Obj& e : array_items(items[i + 1])) {
        if (auto v = object_number(e)) f.widths[code + k] = *v;
        ++k;
        if (--budget == 0) return;
      }
      i += 2;
    } else {
      auto last = object_number(items[i + 1]);
      std::optional<double> wv;
      if (i + 2 < items.size()) wv = object_number(items[i + 2]);
      if (last && wv) {
        uint32_t l = code_of(*last);
        if (l >= code) {
          // Counted in 64 bits, because the range 0 to 0xFFFFFFFF has 2^32 codes, which would wrap
          // to 0 in 32. The entry 20 22 700 gives a span of 3.
          uint64_t span = std::min<uint64_t>(static_cast<uint64_t>(l) - code + 1, kMaxRange);
          for (uint64_t k = 0; k < span; ++k) {
            f.widths[code + static_cast<uint32_t>(k)] = *wv;
            if (--budget == 0) return;
          }
        }
      }
      // The range form takes three items even when it is reversed or has no valid width, so the
      // next entry is read from the right place.
      i += 3;
    }
  }
}

// Gives a table just for the registry "Adobe" and an ordering that ordering_table_by_name knows;
// callers then fall back on the ordering of the CMap, if there is one.
std::optional<OrderingTable> cid_ordering_table(const Obj& font) {
  Obj desc = first_descendant(font);
  Obj info = dict_get(desc, "CIDSystemInfo");
  if (!is_dict(info)) return std::nullopt;
  auto reg = string_of(dict_get(info, "Registry"));
  auto ord = string_of(dict_get(info, "Ordering"));
  if (!reg || *reg != "Adobe" || !ord) return std::nullopt;
  return ordering_table_by_name(*ord);
}

// Decides how codes become text and how they split. With cid_kind 1 decode_font_code reads the
// code itself as UTF-16; with 2 it maps the code to a CID and asks the ordering table. If neither
// is set, text has to come from ToUnicode.
void composite_setup(PdfFont& f, const Obj& font) {
  auto enc = name_of(dict_get(font, "Encoding"));
  std::string name = enc.value_or("");
  f.encoding_name = enc ? name : (is_stream(dict_get(font, "Encoding")) ? "(embedded CMap)" : "");
  bool decided = false;
  if (enc && name.size() > 3 && name.compare(0, 3, "Uni") == 0) {
    if (name.find("UCS2") != std::string::npos) {
      f.cid_kind = 1;
      f.utf16 = name.find("UTF16") != std::string::npos;
      decided = true;
    } else if (name.find("UTF16") != std::string::npos) {
      f.cid_kind = 1;
      f.utf16 = 1;
      decided = true;
    }
  }
  if (!decided) {
    // An identity CMap says nothing about the character collection, so the table can come from
    // CIDSystemInfo alone.
    if (enc && (name == "Identity-H" || name == "Identity-V")) {
      if (auto t = cid_ordering_table(font)) {
        f.cid_kind = 2;
        f.ordering = t;
      }
    } else if (auto pc = predefined_cmap(name)) {
      auto t = cid_ordering_table(font);
      // The font's own CIDSystemInfo goes first; the ordering of the CMap is used when the font
      // gives no known one.
      if (!t) t = ordering_table_by_name(pc->ordering);
      if (t) {
        f.cid_kind = 2;
        f.ordering = t;
      }
    }
  }
  // Apart from the choice of cid_kind: a font whose codes are already Unicode still needs the
  // CMap, because its widths are stored by CID.
  if (enc) {
    if (auto pc = predefined_cmap(name); pc && !pc->data.empty()) {
      f.predefined_cmap = CMapRef{pc->data, pc->parent};
      f.codespace = predefined_cmap_codespace(*f.predefined_cmap);
    }
  } else if (Obj es = dict_get_resolved_value(font, "Encoding"); is_stream(es)) {
    // A CMap program that extends a named or embedded CMap: without the parent's code space and
    // mappings its codes would split and map as two-byte identity codes.
    auto cm = std::make_shared<const EmbeddedCMap>(embedded_cmap_from_stream(es));
    if (cm->has_parent()) {
      f.codespace = embedded_cmap_codespace(*cm);
      if (!f.codespace.empty()) {
        std::optional<OrderingTable> t = cid_ordering_table(font);
        if (!t) {
          if (auto o = embedded_cmap_ordering(*cm); !o.empty()) t = ordering_table_by_name(o);
        }
        // Without an ordering table the CMap is still kept below, as decode_font_code needs it to
        // find widths by CID.
        if (t) {
          f.cid_kind = 2;
          f.ordering = t;
        }
        // Moved last, since the code space and ordering lookups above still read through cm.
        f.embedded_cmap = std::move(cm);
      }
    }
  }
  // Looks for a one-byte range that contains code 32. A range from 00 to 80 counts, a two-byte
  // range does not.
  for (const auto& r : f.codespace) {
    if (r.low.size() == 1 && r.low[0] <= 32 && r.high[0] >= 32) f.codespace_has_space_byte = true;
  }
  cid_widths(f, first_descendant(font));
}

// An empty name counts as none, so that simple_encoding chooses a built-in encoding for it and
// does not treat it as an unknown base.
std::optional<std::string> base_encoding_name(const Obj& font) {
  Obj e = dict_get(font, "Encoding");
  std::optional<std::string> n;
  if (is_name(e)) {
    n = name_of(e);
  } else if (is_dict(e)) {
    n = name_of(dict_get(e, "BaseEncoding"));
  }
  if (n && n->empty()) return std::nullopt;
  return n;
}

// A name without a Unicode reading leaves its slot as it was, -1 in a fresh map.
void fill_from_names(std::array<int32_t, 256>& map, std::span<const CodeName> names) {
  for (const CodeName& e : names) {
    if (auto u = glyph_name_to_unicode(e.name)) map[e.code] = static_cast<int32_t>(*u);
  }
}

DescriptorStyle descriptor_style(const Obj& descriptor) {
  DescriptorStyle d;
  if (!is_dict(descriptor)) return d;
  // Goes through a 64-bit integer and keeps the low 32 bits, so a flags value written as a
  // negative number still yields its bit pattern: -1 becomes 0xFFFFFFFF.
  if (auto fl = object_number(dict_get(descriptor, "Flags")); fl && std::isfinite(*fl))
    d.flags = static_cast<uint32_t>(static_cast<uint64_t>(trunc_i64(*fl)) & 0xFFFFFFFFu);
  d.font_weight = object_number(dict_get(descriptor, "FontWeight"));
  d.italic_angle = object_number(dict_get(descriptor, "ItalicAngle"));
  return d;
}

// Tests the Symbolic flag, the bit with value 4. Without a Flags entry the font counts as not
// symbolic.
bool is_symbolic_flags(const Obj& descriptor) {
  auto fl = object_number(dict_get(descriptor, "Flags"));
  if (!fl) return false;
  return (trunc_i64(*fl) & 4) != 0;
}

// Fills a 256-entry map from code to code point, with -1 for codes that have no reading. The base
// encoding or a built-in one goes first, the symbol readings replace part of a named base, and the
// Differences are applied last so that they win.
void simple_encoding(PdfFont& f, const Obj& font, std::string_view subtype, SymbolKind kind, const Obj& descriptor,
                     const std::vector<Difference>& diffs) {
  std::array<int32_t, 256> map;
  map.fill(-1);
  auto base = base_encoding_name(font);
  auto cp1252 = [&](bool bullets) {
    for (int c = 0; c < 256; ++c) {
      if (auto u = cp1252_to_unicode(static_cast<uint8_t>(c))) map[c] = static_cast<int32_t>(*u);
    }
    if (bullets) {
      // WinAnsiEncoding shows a bullet for these unused codes; the other uses of code page 1252
      // below don't ask for that.
      for (int c : {127, 129, 141, 143, 144, 157}) map[c] = 0x2022;
    }
  };
  if (base) {
    f.encoding_name = *base;
    if (*base == "WinAnsiEncoding") {
      cp1252(true);
    } else if (*base == "MacRomanEncoding") {
      for (int c = 0; c < 256; ++c) {
        if (auto u = mac_roman_to_unicode(static_cast<uint8_t>(c))) map[c] = static_cast<int32_t>(*u);
      }
    } else if (*base == "StandardEncoding" || *base == "MacExpertEncoding") {
      // The dereference relies on encoding_glyph_table having a table for both of these names.
      fill_from_names(map, *encoding_glyph_table(*base));
    } else {
      cp1252(false);
    }
    // A symbol font that names a text encoding keeps a base reading only where the symbol encoding
    // has a glyph of the same name. In Symbol, "plus" exists, so its code keeps the base reading,
    // while "a" does not, so code 0x61 becomes alpha.
    if (auto table = encoding_glyph_table(*base); table && kind != SymbolKind::None) {
      auto kind_names = kind == SymbolKind::Symbol ? symbol_encoding_names() : zapf_dingbats_encoding_names();
      for (int c = 0; c < 256; ++c) {
        const char* gname = nullptr;
        for (const CodeName& e : *table) {
          if (e.code == c) gname = e.name;
        }
        bool keep = false;
        if (gname) {
          for (const CodeName& k : kind_names) {
            if (std::string_view(k.name) == gname) keep = true;
          }
        }
        if (keep) continue;
        if (auto u = symbol_code_to_unicode(kind, static_cast<uint32_t>(c))) map[c] = static_cast<int32_t>(*u);
      }
    }
  } else {
    auto bname = base_font_name(font);
    std::string up;
    if (bname) {
      up = *bname;
      for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // A recognised symbol font is settled first, then the TeX math fonts by name prefix, and the
    // subtype decides for the rest.
    if (kind != SymbolKind::None) {
      for (int c = 0; c < 256; ++c) {
        if (auto u = symbol_code_to_unicode(kind, static_cast<uint32_t>(c))) map[c] = static_cast<int32_t>(*u);
      }
      f.encoding_name = kind == SymbolKind::Symbol ? "(Symbol built-in)" : "(ZapfDingbats built-in)";
    } else if (bname && bname->size() >= 4 && (up.compare(0, 4, "CMSY") == 0 || up.compare(0, 5, "CMBSY") == 0)) {
      const uint32_t* t = tex_oms_table();
      // The tables cover the lower 128 codes; the upper half stays at -1 unless the Differences
      // fill it.
      for (int c = 0; c < 128; ++c) map[c] = static_cast<int32_t>(t[c]);
      f.encoding_name = "(TeX OMS)";
    } else if (bname && bname->size() >= 4 && up.compare(0, 4, "CMMI") == 0) {
      const uint32_t* t = tex_oml_table();
      for (int c = 0; c < 128; ++c) map[c] = static_cast<int32_t>(t[c]);
      f.encoding_name = "(TeX OML)";
    } else if ((subtype == "Type1" || subtype == "MMType1") && !is_symbolic_flags(descriptor)) {
      fill_from_names(map, standard_encoding_names());
      f.encoding_name = "(StandardEncoding)";
    } else {
      cp1252(false);
      f.encoding_name = "(code page 1252)";
    }
  }
  // A name that can't be read leaves the base reading in place. glyph_name_map looks at such names
  // again later.
  Obj enc = dict_get(font, "Encoding");
  for (const Difference& d : diffs)
    if (auto u = glyph_name_to_unicode(d.name)) map[d.byte()] = static_cast<int32_t>(*u);
  if (is_dict(enc) && is_array(dict_get(enc, "Differences"))) f.encoding_name += " + Differences";
  f.encoding = map;
}

// Widths for a font that brought none: the standard fonts by name, then the symbol fonts, then
// AvgWidth, and 500 as the last resort. It has to run after simple_encoding, because the standard
// widths are looked up by code point.
void width_fallback(PdfFont& f, const Obj& font, const Obj& descriptor) {
  auto bname = base_font_name(font);
  if (bname) {
    StandardWidths sw = standard_font_widths(*bname);
    if (sw.present()) {
      f.default_width = 500;
      if (f.encoding) {
        for (int c = 0; c < 256; ++c) {
          int32_t cp = (*f.encoding)[c];
          if (cp < 0) continue;
          if (auto w = sw.width_of(static_cast<uint32_t>(cp))) f.widths[static_cast<uint32_t>(c)] = *w;
        }
      }
      return;
    }
    std::string_view names[] = {*bname};
    SymbolKind k = symbol_kind_of_names(names);
    if (k != SymbolKind::None) {
      // These tables are keyed by character code, so no encoding is needed here.
      for (const CodeWidth& cw : symbol_font_widths(k)) f.widths[cw.code] = cw.width;
      f.default_width = 500;
      return;
    }
  }
  auto avg = object_number(dict_get(descriptor, "AvgWidth"));
  f.default_width = (avg && *avg > 0) ? *avg : 500;
}

// Keeps Differences names that have no Unicode reading but follow a numbering pattern.
// decode_font_code shows such a name as text up to its first dot, unless that part is a glyph
// index.
void glyph_name_map(PdfFont& f, const std::vector<Difference>& diffs) {
  for (const Difference& d : diffs) {
    const std::string* n = &d.name;
    uint8_t c = d.byte();
    if (glyph_name_to_unicode(*n) || !valid_utf8(*n)) continue;
    if (n->compare(0, 4, "afii") == 0 || n->compare(0, 3, "uni") == 0) continue;
    // A glyph-index name, or one to three ASCII letters and then at least three digits (C0041).
    bool qualifies = is_glyph_index_name(*n);
    if (!qualifies) {
      size_t k = 0;
      while (k < n->size() && k < 3 && std::isalpha(static_cast<unsigned char>((*n)[k]))) ++k;
      size_t digits = n->size() - k;
      // After one to three letters the rest must be three or more digits: "C0041" qualifies, "a12"
      // has too few, and "abcd123" leaves the letter d among the digits.
      qualifies = k >= 1 && digits >= 3 && std::all_of(n->begin() + static_cast<long>(k), n->end(), [](char ch) {
                    return ch >= '0' && ch <= '9';
                  });
    }
    if (qualifies) f.glyph_names[c] = *n;
  }
}

// Reads the encoding array of an embedded Type 1 program, where lines such as "dup 65 /A put"
// assign glyph names to codes. The result is a late fallback in decode_font_code, behind the
// font's own encoding.
void builtin_encoding_map(PdfFont& f, const Obj& descriptor) {
  Obj ff = dict_get(descriptor, "FontFile");
  if (!is_stream(ff)) return;
  auto data = decode_stream_content(ff);
  if (!data) return;
  std::string_view clear(*data);
  // What follows eexec is encrypted, so the search for tokens ends there.
  if (size_t e = clear.find("eexec"); e != std::string_view::npos) clear = clear.substr(0, e);
  std::string text = utf8_lossy(clear);
  std::vector<std::string_view> toks;
  // The tokens are views into text, which has to outlive them.
  std::string_view t(text);
  size_t i = 0;
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0'; };
  while (i < t.size()) {
    while (i < t.size() && ws(t[i])) ++i;
    size_t b = i;
    while (i < t.size() && !ws(t[i])) ++i;
    if (i > b) toks.push_back(t.substr(b, i - b));
  }
  // Slides over the tokens four at a time: dup, number, name with its slash, put. The k + 3 bound
  // also covers lists shorter than four.
  for (size_t k = 0; k + 3 < toks.size(); ++k) {
    if (toks[k] != "dup" || toks[k + 3] != "put" || toks[k + 2].empty() || toks[k + 2][0] != '/') continue;
    std::string_view num = toks[k + 1];
    if (!num.empty() && num[0] == '+') num.remove_prefix(1);
    // Nine digits at most fit in 32 bits, so std::stoul can't throw on a long run of digits.
    if (num.empty() || num.size() > 9 ||
        !std::all_of(num.begin(), num.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    uint32_t v = static_cast<uint32_t>(std::stoul(std::string(num)));
    if (v >= 256) continue;
    if (auto u = glyph_name_to_unicode(toks[k + 2].substr(1))) f.builtin_encoding[v] = static_cast<int32_t>(*u);
  }
}

// Marks the codes that the Differences define, so that text from the embedded program doesn't
// replace them. Codes outside 0 to 255 are dropped, as the set has no place for them.
void differences_code_set(PdfFont& f, const std::vector<Difference>& diffs) {
  for (const Difference& d : diffs)
    if (d.code_with_reals >= 0 && d.code_with_reals <= 255)
      f.differences_codes.set(static_cast<size_t>(d.code_with_reals));
}

// Replaces ToUnicode entries that carry no real text with the reading of the glyph name. It adds
// no entries, so codes missing from ToUnicode still go through the encoding.
void differences_tounicode_repair(PdfFont& f, const std::vector<Difference>& diffs) {
  if (f.to_unicode.empty()) return;
  for (const Difference& d : diffs) {
    uint32_t c = d.byte();
    auto g = glyph_name_to_unicode(d.name);
    if (!g) continue;
    auto it = f.to_unicode.find(c);
    if (it == f.to_unicode.end()) continue;
    std::string& entry = it->second;
    auto one = single_char(entry);
    // Empty text, NUL, U+FFFD and noncharacters are useless as text. An entry that merely repeats
    // the code is distrusted when the name disagrees: code 1 mapped to U+0001 but named "A"
    // becomes "A".
    bool replace = entry.empty() || (one && (*one == 0 || *one == 0xFFFD || is_noncharacter(*one))) ||
                   (*g != c && one && *one == c);
    if (replace) entry = cp_text(*g);
  }
}

}  // namespace

// Accepts hex digits after the prefix, in either case, so "g1F" counts as well as "glyph12". A
// prefix that fails doesn't end the search, since "gid12" doesn't fit "g" but does fit "gid".
bool is_glyph_index_name(std::string_view name) {
  std::string low = base::ascii_lower(name);
  for (std::string_view p : {"gid", "glyph", "g", "cid", "index"}) {
    if (low.size() > p.size() && low.compare(0, p.size(), p) == 0) {
      bool all = std::all_of(low.begin() + static_cast<long>(p.size()), low.end(),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
      if (all) return true;
    }
  }
  return false;
}

// The first name found wins: the descriptor's FontName, that of the descendant font if asked for,
// Name, then BaseFont. The text "null" stands in when all are missing, so fonts without any name
// share one key.
std::string font_key_name(const Obj& font, bool descendant_step) {
  if (auto n = name_of(dict_get(dict_get(font, "FontDescriptor"), "FontName"))) return *n;
  if (descendant_step && name_of(dict_get(font, "Subtype")).value_or("") == "Type0") {
    if (auto n = name_of(dict_get(dict_get(first_descendant(font), "FontDescriptor"), "FontName"))) return *n;
  }
  if (auto n = name_of(dict_get(font, "Name"))) return *n;
  if (auto n = name_of(dict_get(font, "BaseFont"))) return *n;
  return "null";
}

std::optional<std::string> base_font_name(const Obj& font) {
  auto n = name_of(dict_get(font, "BaseFont"));
  if (!n) return std::nullopt;
  // Removes a subset tag of six characters and a plus sign: "ABCDEF+Times-Roman" gives
  // "Times-Roman". A plus sign elsewhere, or an earlier one, leaves the name whole.
  if (n->size() > 6 && (*n)[6] == '+' && n->find('+') == 6) return n->substr(7);
  return n;
}

SymbolKind symbol_font_kind(const Obj& font) {
  std::string key = font_key_name(font, false);
  auto bf = name_of(dict_get(font, "BaseFont"));
  // Holds views of key and bf, so both must stay alive until the call below returns.
  std::vector<std::string_view> names{key};
  if (bf) names.push_back(*bf);
  return symbol_kind_of_names(names);
}

// Spells out the Latin ligatures U+FB00 to U+FB06, which are the bytes EF AC 80 to EF AC 86. The
// first pass looks for these bytes, so text without them is returned unchanged and is not decoded.
std::string expand_ligatures(std::string_view text) {
  bool any = false;
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) == 0xEF && static_cast<unsigned char>(text[i + 1]) == 0xAC &&
        static_cast<unsigned char>(text[i + 2]) <= 0x86) {
      any = true;
      break;
    }
  }
  if (!any) return std::string(text);
  std::string out;
  size_t p = 0;
  while (p < text.size()) {
    uint32_t c = next_utf8(text, p);
    switch (c) {
      case 0xFB00: out += "ff"; break;
      case 0xFB01: out += "fi"; break;
      case 0xFB02: out += "fl"; break;
      case 0xFB03: out += "ffi"; break;
      case 0xFB04: out += "ffl"; break;
      case 0xFB05:
      case 0xFB06: out += "st"; break;
      default: append_utf8(out, c);
    }
  }
  return out;
}

// Finds the width and text of one code. Widths go by CID, ToUnicode and blank glyphs by the code
// itself; without a CMap the two numbers are the same. Each source returns as soon as it has text,
// so their order is their rank.
DecodedCode decode_font_code(const PdfFont& f, uint32_t code) {
  DecodedCode d;
  uint32_t cid = code;
  if (f.predefined_cmap)
    cid = predefined_cmap_cid(*f.predefined_cmap, code).value_or(0);
  else if (f.embedded_cmap)
    cid = embedded_cmap_cid(*f.embedded_cmap, code).value_or(0);
  auto w = f.widths.find(cid);
  d.width = w != f.widths.end() ? w->second : f.default_width;
  // The presence of an entry decides, so a code that ToUnicode maps to empty text stays empty and
  // is not looked up further.
  if (auto it = f.to_unicode.find(code); it != f.to_unicode.end()) {
    d.text = expand_ligatures(it->second);
    return d;
  }
  if (f.is_type0) {
    if (f.cid_kind == 1) {
      uint32_t cp = 0;
      bool ok = true;
      // A code above FFFF is read as a surrogate pair: D83DDE00 gives 0x10000 + 0x3D * 0x400 +
      // 0x200, which is 0x1F600. A lone surrogate or a wrong pair gives no text here.
      if (code > 0xFFFF) {
        uint32_t hi = code >> 16, lo = code & 0xFFFF;
        if (hi >= 0xD800 && hi <= 0xDBFF && lo >= 0xDC00 && lo <= 0xDFFF) {
          cp = 0x10000 + ((hi - 0xD800) * 0x400) + (lo - 0xDC00);
        } else {
          ok = false;
        }
      } else if (code >= 0xD800 && code <= 0xDFFF) {
        ok = false;
      } else {
        cp = code;
      }
      // Control characters are not taken as text; they go on to the blank glyph test at the end.
      if (ok && cp >= 32 && !(cp >= 127 && cp <= 159)) {
        append_utf8(d.text, cp);
        return d;
      }
    } else if (f.cid_kind == 2 && f.ordering) {
      std::string t = ordering_table_text(*f.ordering, cid);
      if (!t.empty()) {
        d.text = expand_ligatures(t);
        return d;
      }
    }
  } else {
    uint8_t b = static_cast<uint8_t>(code & 0xFF);
    // One chain, so a code with a kept glyph name skips the encodings even if the name turns out
    // to be an index. Text from the program outranks the encoding, except for codes the
    // Differences define.
    if (auto g = f.glyph_names.find(b); g != f.glyph_names.end()) {
      std::string_view part = g->second;
      if (size_t dot = part.find('.'); dot != std::string_view::npos) part = part.substr(0, dot);
      if (!is_glyph_index_name(part)) {
        d.text = std::string(part);
        return d;
      }
    } else if (auto pc = f.program_codes.find(b); pc != f.program_codes.end() && !f.differences_codes.test(b)) {
      d.text = expand_ligatures(pc->second);
      return d;
    } else if (f.encoding && (*f.encoding)[b] >= 0) {
      d.text = expand_ligatures(cp_text(static_cast<uint32_t>((*f.encoding)[b])));
      return d;
    } else if (f.builtin_encoding[b] >= 0) {
      d.text = expand_ligatures(cp_text(static_cast<uint32_t>(f.builtin_encoding[b])));
      return d;
    }
  }
  // The flag tells this space apart from one the font really encodes; fill_simple_codes gives it
  // no height.
  if (f.blank_glyphs.count(code)) {
    d.text = " ";
    d.substituted_space = true;
  } else {
    // The UTF-8 form of U+FFFD. glyph_checks compares with these same bytes to find codes without
    // text, so the two must stay alike.
    d.text = "\xEF\xBF\xBD";
  }
  return d;
}

namespace {

// The checks that look at the embedded program: codes drawn with an empty glyph, text that only
// the program carries, and the real glyph heights when the descriptor's metrics were repaired.
void glyph_checks(PdfFont& f, const Obj& font, const Obj& descriptor, const std::string& subtype, bool repaired,
                  const std::vector<Difference>& diffs) {
  FontProgramPtr program;
  bool loaded = false;
  // Loads the program at the first step that needs it. The flag is separate from the pointer so
  // that a failed load is not tried again by the later steps.
  auto prog = [&]() -> const FontProgram* {
    if (!loaded) {
      program = load_font_program(font);
      loaded = true;
    }
    return program.get();
  };
  std::array<std::string, 256> names;
  if (!f.is_type0) names = encoding_glyph_names(font, diffs);
  auto cid_of = [&](uint32_t code) {
    if (f.predefined_cmap) return predefined_cmap_cid(*f.predefined_cmap, code).value_or(0);
    if (f.embedded_cmap) return embedded_cmap_cid(*f.embedded_cmap, code).value_or(0);
    return code;
  };
  auto name_for = [&](uint32_t code) { return f.is_type0 ? std::string() : names[code & 0xFF]; };
  std::vector<uint32_t> candidates;
  // Asks decode_font_code while blank_glyphs and program_codes are still empty, so this finds the
  // codes that the dictionary alone can't explain.
  for (const auto& [code, w] : f.widths) {
    if (decode_font_code(f, code).text == "\xEF\xBF\xBD") {
      candidates.push_back(code);
      // One more than the limit is enough to know it was passed; the test below then skips the
      // whole search for blanks.
      if (candidates.size() > 4096) break;
    }
  }
  if (!candidates.empty() && candidates.size() <= 4096 && f.embedded) {
    if (const FontProgram* p = prog()) {
      for (uint32_t code : candidates) {
        auto ink = glyph_ink_for_code(*p, f.is_type0, f.is_type0 ? cid_of(code) : code, name_for(code));
        if (ink == GlyphInk::Empty) f.blank_glyphs.insert(code);
      }
    }
  }
  // Takes text from the program for a symbolic simple font without a base encoding, and only if
  // some code has neither a ToUnicode entry nor a Difference. Otherwise the map would have nothing
  // to add.
  if (!f.is_type0 && subtype != "Type3" && f.embedded) {
    bool symbolic = is_symbolic_flags(descriptor);
    Obj enc = dict_get(font, "Encoding");
    bool base = is_name(enc) || (is_dict(enc) && is_present(dict_get(enc, "BaseEncoding")));
    bool uncovered = false;
    auto check = [&](uint32_t c) {
      if (c < 256 && !f.to_unicode.count(c) && !f.differences_codes.test(c)) uncovered = true;
    };
    // Without widths it is unknown which codes the font uses, so all 256 are checked.
    if (f.widths.empty()) {
      for (uint32_t c = 0; c < 256; ++c) check(c);
    } else {
      for (const auto& [c, w] : f.widths) check(c);
    }
    if (symbolic && !base && uncovered) {
      if (const FontProgram* p = prog()) f.program_codes = font_program_code_map(*p);
    }
  }
  if (repaired && f.embedded) {
    if (const FontProgram* p = prog()) {
      std::vector<uint32_t> codes;
      for (const auto& [c, w] : f.widths) codes.push_back(c);
      if (!f.is_type0) {
        for (uint32_t c = 0; c < 256; ++c) codes.push_back(c);
      }
      // The widths and the loop above can give the same code twice. Sorting first also means the
      // cut to 4096 keeps the lowest codes.
      std::sort(codes.begin(), codes.end());
      codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
      if (codes.size() > 4096) codes.resize(4096);
      for (uint32_t c : codes) {
        if (auto e = glyph_vertical_extent(*p, f.is_type0, f.is_type0 ? cid_of(c) : c, name_for(c)))
          f.glyph_extents[c] = *e;
      }
    }
  }
}

}  // namespace

namespace {

// Runs last in the set-up: the table must see the font exactly as decode_font_code would.
void fill_simple_codes(PdfFont& f) {
  f.simple_codes.resize(256);
  for (uint32_t code = 0; code < 256; ++code) {
    DecodedCode d = decode_font_code(f, code);
    PdfFont::SimpleCode& e = f.simple_codes[code];
    e.width = d.width;
    e.substituted_space = d.substituted_space;
    // A blank glyph has no ink, so its box gets no height. Other codes take their measured extent
    // where there is one, else the font's metrics, divided by 1000 to give fractions of the font
    // size.
    if (d.substituted_space) {
      e.lo = e.hi = 0;
    } else if (auto it = f.glyph_extents.find(code); it != f.glyph_extents.end()) {
      e.lo = it->second.first / 1000;
      e.hi = it->second.second / 1000;
    } else {
      e.lo = f.descent / 1000;
      e.hi = f.ascent / 1000;
    }
    e.text = std::move(d.text);
  }
}

}  // namespace

// The order of the steps matters: the width fallback reads the encoding, and glyph_checks reads
// the widths, the ToUnicode map and the Differences codes. A step moved ahead of its source would
// work on empty data without failing.
PdfFont setup_text_font(std::string_view resource_name, const Obj& font) {
  PdfFont f;
  auto subtype = name_of(dict_get(font, "Subtype")).value_or("");
  f.subtype = subtype;
  f.is_type0 = subtype == "Type0";
  if (auto bf = name_of(dict_get(font, "BaseFont"))) f.base_font = *bf;
  Obj tu = dict_get(font, "ToUnicode");
  if (is_stream(tu)) {
    if (auto d = decode_stream_content(tu)) f.to_unicode = tounicode_cmap(*d);
    // A ToUnicode stream extending another through UseCMap: the parent's entries fill the codes
    // the child leaves out (four levels at most, so a loop of streams ends).
    Obj parent = dict_get_resolved_value(as_dict(tu), "UseCMap");
    for (int depth = 0; depth < 4 && is_stream(parent); ++depth) {
      if (auto d = decode_stream_content(parent)) {
        // try_emplace leaves an existing entry alone, so the child wins over its parent and a
        // nearer parent over a farther one.
        for (auto& [code, text] : tounicode_cmap(*d)) f.to_unicode.try_emplace(code, std::move(text));
      }
      parent = dict_get_resolved_value(as_dict(parent), "UseCMap");
    }
  }
  const std::vector<Difference> diffs = font_differences(font);
  // Runs once the parents' entries are in, so those are repaired too.
  if (!f.is_type0) differences_tounicode_repair(f, diffs);
  f.key_name = font_key_name(font, true);
  {
    std::vector<std::string_view> names{f.key_name};
    auto bf = name_of(dict_get(font, "BaseFont"));
    if (bf) names.push_back(*bf);
    SymbolKind kind = symbol_kind_of_names(names);
    if (kind != SymbolKind::None) {
      for (auto& [code, text] : f.to_unicode) {
        auto one = single_char(text);
        // Symbol fonts often map their codes into the private range F020 to F0FF. Taking off F000
        // gives back the code, 0x61 for U+F061, which the symbol encoding can turn into a real
        // character.
        if (one && *one >= 0xF020 && *one <= 0xF0FF) {
          if (auto u = symbol_code_to_unicode(kind, *one - 0xF000)) text = cp_text(*u);
        }
      }
    }
  }
  Obj descriptor;
  SymbolKind skind = symbol_font_kind(font);
  if (f.is_type0) {
    composite_setup(f, font);
    descriptor = dict_get(first_descendant(font), "FontDescriptor");
  } else {
    descriptor = dict_get(font, "FontDescriptor");
    simple_widths(f, font, descriptor);
    simple_encoding(f, font, subtype, skind, descriptor, diffs);
    if (f.widths.empty() && f.default_width == 0) width_fallback(f, font, descriptor);
    glyph_name_map(f, diffs);
    builtin_encoding_map(f, descriptor);
  }
  f.embedded = is_stream(dict_get(descriptor, "FontFile")) || is_stream(dict_get(descriptor, "FontFile2")) ||
               is_stream(dict_get(descriptor, "FontFile3"));
  Metrics m;
  // A composite font without a descendant has no descriptor to read, so it takes the defaults,
  // which are not marked as repaired.
  if (f.is_type0 && !is_dict(first_descendant(font))) {
    m = Metrics{};
  } else {
    m = ascent_descent(is_dict(descriptor) ? descriptor : Obj::newNull());
  }
  f.ascent = m.ascent;
  f.descent = m.descent;
  differences_code_set(f, diffs);
  f.font_key = base::siphash13_length_prefixed(f.key_name);
  std::string low = base::ascii_lower(f.key_name);
  // Matches anywhere in the lowercased name, so a subset tag in front, as in "ABCDEF+CMMI10", does
  // no harm.
  for (std::string_view w : {"cmmi", "cmsy", "cmex", "cmr", "cmbx", "msam", "msbm", "math", "symbol", "mtextra"}) {
    if (low.find(w) != std::string::npos) f.math_font = true;
  }
  std::string style_name;
  // The subset tag is already removed here, so its letters can't be taken for style words. The
  // resource name is used when there is no BaseFont.
  if (auto b = base_font_name(font))
    style_name = *b;
  else
    style_name = std::string(resource_name);
  f.style = font_style(utf8_lossy(style_name));
  f.text_style = text_style(f.style, descriptor_style(descriptor));
  glyph_checks(f, font, descriptor, subtype, m.repaired, diffs);
  // A composite font's codes can exceed one byte, so it gets no 256-entry table.
  if (!f.is_type0 && !f.predefined_cmap) fill_simple_codes(f);
  return f;
}

// Looks in the caller's cache, then in the shared store, and sets a font up when neither has it.
// Entries that are not dictionaries and were not cached are left out of the table.
PageFontTable setup_page_fonts(const Obj& resources, FontCache& cache, SharedFontStore* shared) {
  PageFontTable table;
  Obj fonts = dict_get(resources, "Font");
  if (!is_dict(fonts)) return table;
  for (auto& [name, value] : dict_items(fonts)) {
    auto id = object_id(value);
    // A font written directly in the resources has no object number to serve as a key, so it is
    // set up anew at each call.
    if (!id) {
      if (is_dict(value)) table[name] = std::make_shared<const PdfFont>(setup_text_font(name, value));
      continue;
    }
    // The resource name belongs to the key because setup_text_font may take the style from it, so
    // one object under two names can give two different records.
    FontCacheKey key{id->num, id->gen, name};
    if (!cache.empty()) {
      if (auto it = cache.find(key); it != cache.end()) {
        table[name] = it->second;
        continue;
      }
    }
    if (shared) {
      std::lock_guard lock(shared->mu);
      if (auto it = shared->fonts.find(key); it != shared->fonts.end()) {
        // Copied to the caller's cache, so the next page finds it without taking the lock.
        cache[key] = it->second;
        table[name] = it->second;
        continue;
      }
    }
    if (!is_dict(value)) continue;
    // Set up outside the lock; should another document have set the font up meanwhile, its
    // record is taken, so every document holds the same one.
    SharedFont f = std::make_shared<const PdfFont>(setup_text_font(name, value));
    if (shared) {
      std::lock_guard lock(shared->mu);
      f = shared->fonts.try_emplace(key, f).first->second;
    }
    cache[key] = f;
    table[name] = f;
  }
  return table;
}

}  // namespace vellith::pdf
