/*
 * Turns a PDF font dictionary into a RenderFont that splits strings into codes and gives each code
 * a width, a glyph number and an outline. load_render_font fills in the encoding, the widths and a
 * glyph source: an embedded Type 1 program, an embedded face, or a fallback face found on disk.
 * After that, a code goes through cid_of or the names table to a glyph id, and from there to a
 * cached path. Methods ending in _locked expect the font's mutex to be held, because they move the
 * face's state and fill the lazy caches. At the end, a process-wide pool lets renderers of one
 * document share a loaded font.
 */
#include "vellith-pdf/render/font.h"

#include "vellith-pdf/render/type1_charstring.h"
#include "vellith-pdf/text/document.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "base/ascii.h"
#include "base/env.h"
#include "vellith-pdf/content/content_ops.h"
#include "vellith-pdf/fonts/encodings.h"
#include "vellith-pdf/fonts/font_style.h"
#include "vellith-pdf/fonts/glyph_names.h"

namespace vellith::pdf::render {

namespace {

// One FreeType library per thread, where that thread makes its faces. A shared font's face may be
// used (under the font's lock) and released on another thread, so making and releasing faces take
// the library's lock, as FreeType asks of a library used from several threads. Each face keeps a
// share of its library so the library outlives the faces made with it.
struct FtLib {
  // Stays null when FreeType fails to start; open_face tests for this before making a face.
  FT_Library lib = nullptr;
  std::mutex mu;
  FtLib() { FT_Init_FreeType(&lib); }
  ~FtLib() {
    if (lib) FT_Done_FreeType(lib);
  }
};
std::shared_ptr<FtLib> ft_library() {
  thread_local std::shared_ptr<FtLib> lib = std::make_shared<FtLib>();
  return lib;
}

}  // namespace

// Ties a face to what it needs to stay alive. The destructor body releases the face first, under
// the library's lock, and then the members go in reverse order: the bytes, then the share of the
// library.
struct FaceHolder {
  std::shared_ptr<FtLib> lib;
  std::shared_ptr<const std::string> bytes;  // FreeType reads from this for the face's lifetime
  FT_Face face = nullptr;
  ~FaceHolder() {
    if (face) {
      std::lock_guard lock(lib->mu);
      FT_Done_Face(face);
    }
  }
};

namespace {

// Returns null for missing or empty bytes, for a library that did not start and for data FreeType
// rejects, so callers can treat a null result as "try the next source".
std::shared_ptr<FaceHolder> open_face(std::shared_ptr<const std::string> bytes) {
  auto h = std::make_shared<FaceHolder>();
  h->lib = ft_library();
  h->bytes = std::move(bytes);
  if (!h->bytes || h->bytes->empty() || !h->lib->lib) return nullptr;
  std::lock_guard lock(h->lib->mu);
  // The bytes are not copied by FreeType, which is why the holder took its share of them first.
  // Face index 0 is opened, so a .ttc collection yields its first face.
  if (FT_New_Memory_Face(h->lib->lib, reinterpret_cast<const FT_Byte*>(h->bytes->data()),
                         static_cast<FT_Long>(h->bytes->size()), 0, &h->face) != 0) {
    // With a null face the holder's destructor has nothing to release and does not take the
    // library lock.
    h->face = nullptr;
    return nullptr;
  }
  return h;
}
std::shared_ptr<FaceHolder> open_face(std::string bytes) {
  return open_face(std::make_shared<const std::string>(std::move(bytes)));
}

// Font files of the search folders by lower-case file stem, the first met winning; built once
// per process, four folder levels deep.
const std::unordered_map<std::string, std::string>& font_index() {
  static std::unordered_map<std::string, std::string> index;
  static std::once_flag once;
  // Concurrent first callers block here until the index is complete; afterwards the map is not
  // changed again, so the reference can be read without a lock.
  std::call_once(once, [] {
    for (const auto& dir : font_search_dirs(font_search_from_environment())) {
      std::error_code ec;
      if (!std::filesystem::is_directory(dir, ec)) continue;
      for (auto it = std::filesystem::recursive_directory_iterator(
               dir, std::filesystem::directory_options::skip_permission_denied, ec);
           it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // An error while walking ends this folder alone; files indexed so far stay and the next
        // search folder is still read.
        if (ec) break;
        if (it->is_directory(ec)) {
          if (it.depth() >= 4) it.disable_recursion_pending();  // a folder five levels down is not read
          continue;
        }
        std::string ext = base::ascii_lower(it->path().extension().string());
        if (ext != ".ttf" && ext != ".otf" && ext != ".ttc") continue;
        // emplace leaves an existing entry as it is, so the order of font_search_dirs decides
        // between files with the same stem. "DejaVuSans.ttf" is filed under "dejavusans", the form
        // fallback_font_candidates returns.
        index.emplace(base::ascii_lower(it->path().stem().string()), it->path().string());
      }
    }
  });
  return index;
}

// A file that cannot be opened gives an empty string, which open_face turns down, so fallback_file
// moves on to its next candidate.
std::string read_file(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The file bytes of the fallback face chosen for each style, read once per process (absent when
// nothing was found). Each font makes its own FreeType face from the shared bytes: a face is
// driven under its font's lock, so two fonts cannot share one.
struct FallbackFile {
  std::shared_ptr<const std::string> bytes;
  std::string path;
};
// Finds the file for a style word: bold in the low byte, italic in the next, family in the third.
// For example 0x010001 is bold serif. A failed search is cached too, as an empty optional, so the
// candidates are not tried again for that style.
std::optional<FallbackFile> fallback_file(uint32_t style) {
  static std::mutex mu;
  static std::unordered_map<uint32_t, std::optional<FallbackFile>> cache;
  {
    // Held for the lookup and again for the store, not for the search between them: the search
    // reads files and may call this function again, which would deadlock on a mutex still held.
    // Two threads may therefore search for the same style at once, and each stores its own result.
    std::lock_guard lock(mu);
    if (auto it = cache.find(style); it != cache.end()) return it->second;
  }
  std::optional<FallbackFile> found;
  const auto& idx = font_index();
  for (const std::string& name : fallback_font_candidates(style)) {
    auto it = idx.find(name);
    if (it == idx.end()) continue;
    auto bytes = std::make_shared<const std::string>(read_file(it->second));
    // The face made here is a trial and is dropped at once; the bytes are what is kept.
    if (!open_face(bytes)) continue;  // unreadable or not a font: the next candidate
    found = FallbackFile{std::move(bytes), it->second};
    break;
  }
  // Nothing for a bold or italic style: search again with the family alone, so 0x010001 falls back
  // to 0x010000. The low 16 bits are then zero, so the recursion goes one level deep.
  if (!found && (style & 0xFFFF) != 0) {
    found = fallback_file(style & 0xFF0000);
  } else {
    static const bool debug = base::env_flag("VELLITH_DEBUG");
    static const char* kFamilies[] = {"Sans", "Serif", "Mono", "Symbol", "Dingbats", "Cjk"};
    if (debug)
      std::fprintf(stderr, "vellith-pdf fallback font: %s bold=%s italic=%s \u2192 %s\n",
                   kFamilies[std::min<uint32_t>((style >> 16) & 0xFF, 5)], (style & 0xFF) ? "true" : "false",
                   ((style >> 8) & 0xFF) ? "true" : "false", found ? found->path.c_str() : "none");
  }
  std::lock_guard lock(mu);
  cache[style] = found;
  return found;
}

// Each call opens a new face over the cached bytes, so fonts with the same style share memory but
// not FreeType state.
std::shared_ptr<FaceHolder> fallback_face(uint32_t style) {
  auto file = fallback_file(style);
  return file ? open_face(file->bytes) : nullptr;
}

// Reads bytes as a big-endian number: 0x81 0x40 becomes 0x8140. Callers pass at most four bytes,
// since a fifth would push the first out of the 32-bit result.
uint32_t be(std::string_view s) {
  uint32_t v = 0;
  for (char c : s) v = (v << 8) | static_cast<uint8_t>(c);
  return v;
}

// Code spaces and CID mappings of an embedded CMap stream (usecmap is not followed).
void parse_cmap_stream(const std::string& text, RenderFont& f) {
  // The operands are gathered in front of each "end..." operator, so one operator carries the
  // whole block of entries and the loops below step through it in pairs or triples.
  auto ops = parse_content_ops(text);
  for (const auto& op : ops.ops) {
    auto args = ops.args(op);
    std::string_view name = op.op();
    if (name == "endcodespacerange") {
      for (size_t i = 0; i + 1 < args.size(); i += 2)
        if (args[i].is_string() && args[i + 1].is_string() && !args[i].s.empty() && args[i].s.size() <= 4)
          f.codespace.push_back(CodeRange{be(args[i].s), be(args[i + 1].s), static_cast<uint8_t>(args[i].s.size())});
    } else if (name == "endcidrange") {
      // Triples of low code, high code and first CID. <0020> <007E> 1 gives code 0x20 the CID 1
      // and, in cid_of, code 0x41 the CID 1 + 0x21 = 34. A negative CID is raised to 0, and an
      // entry of the wrong types is skipped while the others still count.
      for (size_t i = 0; i + 2 < args.size(); i += 3)
        if (args[i].is_string() && args[i + 1].is_string() && args[i + 2].is_number() && !args[i].s.empty() &&
            args[i].s.size() <= 4)
          f.cid_ranges.push_back(CidRange{be(args[i].s), be(args[i + 1].s),
                                          static_cast<uint32_t>(std::max<int64_t>(0, args[i + 2].i)),
                                          static_cast<uint8_t>(args[i].s.size())});
    } else if (name == "endcidchar") {
      // A single code is stored as a range with equal ends, so cid_of has one list to search.
      for (size_t i = 0; i + 1 < args.size(); i += 2)
        if (args[i].is_string() && args[i + 1].is_number() && !args[i].s.empty() && args[i].s.size() <= 4) {
          uint32_t c = be(args[i].s);
          f.cid_ranges.push_back(CidRange{c, c, static_cast<uint32_t>(std::max<int64_t>(0, args[i + 1].i)),
                                          static_cast<uint8_t>(args[i].s.size())});
        }
    }
  }
}

// Appends a FreeType outline to p, with every coordinate multiplied by scale. The callbacks are
// captureless lambdas, as FreeType takes plain function pointers, so the state travels through
// Ctx. Each returns 0, since any other value would stop the walk.
void decompose(FT_Outline* o, raster::Path& p, double scale) {
  struct Ctx {
    raster::Path* p;
    double s;
    // The current point. FreeType does not pass it to the callbacks, yet conic_to needs it as the
    // curve's start, so every callback has to update it.
    double cx, cy;
  } ctx{&p, scale, 0, 0};
  FT_Outline_Funcs funcs{};
  funcs.move_to = [](const FT_Vector* to, void* u) {
    auto* c = static_cast<Ctx*>(u);
    // FreeType reports no end of contour; a new move_to is the sign that the one before is
    // complete. The last contour is closed after the walk.
    if (!c->p->empty()) c->p->close();
    c->cx = to->x * c->s, c->cy = to->y * c->s;
    c->p->move_to(c->cx, c->cy);
    return 0;
  };
  funcs.line_to = [](const FT_Vector* to, void* u) {
    auto* c = static_cast<Ctx*>(u);
    c->cx = to->x * c->s, c->cy = to->y * c->s;
    c->p->line_to(c->cx, c->cy);
    return 0;
  };
  funcs.conic_to = [](const FT_Vector* ctl, const FT_Vector* to, void* u) {
    auto* c = static_cast<Ctx*>(u);
    double qx = ctl->x * c->s, qy = ctl->y * c->s, x = to->x * c->s, y = to->y * c->s;
    // Raises a quadratic curve to the cubic with the same shape: each control point lies two
    // thirds of the way from an end point to the quadratic's control point. From (0,0) through
    // (300,600) to (600,0), the controls become (200,400) and (400,400).
    c->p->curve_to(c->cx + 2.0 / 3 * (qx - c->cx), c->cy + 2.0 / 3 * (qy - c->cy), x + 2.0 / 3 * (qx - x),
                   y + 2.0 / 3 * (qy - y), x, y);
    c->cx = x, c->cy = y;
    return 0;
  };
  funcs.cubic_to = [](const FT_Vector* a, const FT_Vector* b, const FT_Vector* to, void* u) {
    auto* c = static_cast<Ctx*>(u);
    c->cx = to->x * c->s, c->cy = to->y * c->s;
    c->p->curve_to(a->x * c->s, a->y * c->s, b->x * c->s, b->y * c->s, c->cx, c->cy);
    return 0;
  };
  FT_Outline_Decompose(o, &funcs, &ctx);
  if (!p.empty()) p.close();
}

// Makes the character map with this exact platform and encoding pair the active one. The choice is
// state of the face and stays for later FT_Get_Char_Index calls, so each lookup selects its map
// first. When no map matches, the earlier choice is left in place.
bool select_charmap(FT_Face face, uint16_t platform, uint16_t encoding) {
  for (int i = 0; i < face->num_charmaps; ++i)
    if (face->charmaps[i]->platform_id == platform && face->charmaps[i]->encoding_id == encoding) {
      FT_Set_Charmap(face, face->charmaps[i]);
      return true;
    }
  return false;
}

}  // namespace

// Lists lower-case file stems in order of preference. Bold and italic pick one column of the
// suffix tables, so 0x020101 (mono, bold, italic) starts with "liberationmono-bolditalic",
// "courbi" and "courier new bold italic". Plain names close the styled families' lists as a last
// choice. The symbol, dingbat and CJK lists ignore bold and italic.
std::vector<std::string> fallback_font_candidates(uint32_t style) {
  const bool bold = (style & 0xFF) != 0, italic = ((style >> 8) & 0xFF) != 0;
  const int k = bold ? (italic ? 3 : 2) : (italic ? 1 : 0);  // regular, italic, bold, bold italic
  static const char* const A[] = {"Regular", "Italic", "Bold", "BoldItalic"};
  static const char* const B[] = {"", "i", "bd", "bi"};  // the host system's file names
  static const char* const C[] = {"", " Italic", " Bold", " Bold Italic"};
  static const char* const D[] = {"", "-Oblique", "-Bold", "-BoldOblique"};
  static const char* const E[] = {"", "Oblique", "Bold", "BoldOblique"};
  static const char* const F[] = {"", "-Italic", "-Bold", "-BoldItalic"};
  static const char* const G[] = {"", "Italic", "Bold", "BoldItalic"};
  auto with = [&](const char* stem, const char* const* set) { return std::string(stem) + set[k]; };
  std::vector<std::string> out;
  switch ((style >> 16) & 0xFF) {
    case 1:
      out = {with("LiberationSerif-", A),
             with("times", B),
             with("Times New Roman", C),
             with("NimbusRoman-", A),
             with("DejaVuSerif", F),
             with("FreeSerif", G),
             with("NotoSerif-", A),
             "Times",
             "DejaVuSerif",
             "LiberationSerif-Regular"};
      break;
    case 2:
      out = {with("LiberationMono-", A),
             with("cour", B),
             with("Courier New", C),
             with("NimbusMonoPS-", A),
             with("DejaVuSansMono", D),
             with("FreeMono", E),
             "Courier",
             "DejaVuSansMono",
             "LiberationMono-Regular"};
      break;
    case 3: out = {"StandardSymbolsPS", "Symbol", "symbol", "DejaVuSans"}; break;
    case 4: out = {"D050000L", "Dingbats", "ZapfDingbats", "DejaVuSans"}; break;
    case 5:
      out = {"NotoSansCJK-Regular",
             "NotoSansCJKjp-Regular",
             "NotoSansCJKsc-Regular",
             "DroidSansFallbackFull",
             "DroidSansFallback",
             "wqy-microhei",
             "wqy-zenhei",
             "fonts-japanese-gothic",
             "ipag",
             "msgothic",
             "simsun",
             "PingFang",
             "DejaVuSans"};
      break;
    default:
      out = {with("LiberationSans-", A), with("arial", B),      with("Arial", C),
             with("NimbusSans-", A),     with("DejaVuSans", D), with("FreeSans", E),
             with("NotoSans-", A),       "Helvetica",           "DejaVuSans",
             "LiberationSans-Regular"};
  }
  // font_index files its entries under lower-case stems, so a name left in mixed case would not be
  // found.
  for (auto& name : out) name = base::ascii_lower(name);
  return out;
}

// The order is a priority: font_index keeps the first file it meets for a stem, so the configured
// folders come before those of the user, and these before the system's.
std::vector<std::string> font_search_dirs(const FontSearch& search) {
  std::vector<std::string> dirs;
  // The converter's own font folder first.
  dirs.push_back(search.models_dir ? *search.models_dir + "/fonts" : std::string(".models/fonts"));
  dirs.insert(dirs.end(), search.font_dirs.begin(), search.font_dirs.end());
  if (search.system_fonts) {
    if (search.home) {
      dirs.push_back(*search.home + "/.fonts");
      dirs.push_back(*search.home + "/.local/share/fonts");
      dirs.push_back(*search.home + "/Library/Fonts");
    }
    for (const char* d : {"/usr/share/fonts", "/usr/local/share/fonts", "/usr/X11R6/lib/X11/fonts", "/Library/Fonts",
                          "/System/Library/Fonts", "/System/Library/Fonts/Supplemental"})
      dirs.emplace_back(d);
  }
  return dirs;
}

namespace {

// Numbers the program's glyphs for the caches, which work with integer ids. The names are sorted
// so that an id depends on the set of names alone, and ids start at 1 because 0 means "no glyph".
// Glyph id g is therefore type1_names[g - 1].
void set_type1_program(RenderFont& f, std::shared_ptr<const Type1Font> program) {
  f.type1_names.reserve(program->charstrings.size());
  for (const auto& [name, cs] : program->charstrings) f.type1_names.push_back(name);
  std::sort(f.type1_names.begin(), f.type1_names.end());
  for (size_t i = 0; i < f.type1_names.size(); ++i) f.type1_ids.emplace(f.type1_names[i], static_cast<uint32_t>(i + 1));
  f.type1 = std::move(program);
  f.embedded = true;
}

}  // namespace

// Builds a font without taking its lock, as no other thread can see it yet. Missing or malformed
// entries do not stop the load; they leave defaults, and something that is not a dictionary gives
// an empty font with just a serial.
SharedRenderFont load_render_font(Obj font_obj) {
  static std::atomic<uint64_t> serials{0};
  auto f = std::make_shared<RenderFont>();
  // Incremented before use, so serials start at 1 and no two loads in the process get the same
  // one.
  f->serial = ++serials;
  Obj font = as_dict(font_obj);
  if (!is_dict(font)) return f;
  std::string subtype = name_of(dict_get_resolved_value(font, "Subtype")).value_or("");
  std::string base = name_of(dict_get_resolved_value(font, "BaseFont")).value_or("");
  // For a composite font this becomes the descendant, which holds the widths, the descriptor and
  // the CID tables; Encoding is still read from the outer font. For a simple font both are the
  // same dictionary.
  Obj desc_font = font;
  if (subtype == "Type0") {
    f->composite = true;
    auto desc = array_items(dict_get_resolved_value(font, "DescendantFonts"));
    if (!desc.empty()) desc_font = as_dict(desc[0]);
    Obj enc = dict_get_resolved_value(font, "Encoding");
    if (auto n = name_of(enc)) {
      if (*n == "Identity-V") f->vertical = true;
      if (*n != "Identity-H" && *n != "Identity-V") {
        // Predefined CJK CMaps go through the full registry, not CID = code.
        if (auto pc = predefined_cmap(*n)) {
          f->predefined = CMapRef{pc->data, pc->parent};
          // Clearing this keeps the two-byte identity code space from being added further down. A
          // name the registry does not know leaves it alone, and the codes are then taken as CIDs.
          f->identity = false;
          for (const auto& r : predefined_cmap_codespace(*f->predefined))
            if (!r.low.empty() && r.low.size() <= 4 && r.low.size() == r.high.size())
              f->codespace.push_back({be({reinterpret_cast<const char*>(r.low.data()), r.low.size()}),
                                      be({reinterpret_cast<const char*>(r.high.data()), r.high.size()}),
                                      static_cast<uint8_t>(r.low.size())});
          // The vertical forms of the predefined CMaps end in "-V", as in "UniJIS-UTF16-V".
          if (n->size() > 2 && n->substr(n->size() - 2) == "-V") f->vertical = true;
        }
      }
    } else if (is_stream(enc)) {
      auto cmap = std::make_shared<const EmbeddedCMap>(embedded_cmap_from_stream(enc));
      if (cmap->has_parent()) {
        // A program on a parent CMap: its own mappings first, the parent's for the rest.
        f->embedded_cmap = cmap;
        f->identity = false;
        for (const auto& r : embedded_cmap_codespace(*cmap))
          if (!r.low.empty() && r.low.size() <= 4 && r.low.size() == r.high.size())
            f->codespace.push_back({be({reinterpret_cast<const char*>(r.low.data()), r.low.size()}),
                                    be({reinterpret_cast<const char*>(r.high.data()), r.high.size()}),
                                    static_cast<uint8_t>(r.low.size())});
      } else if (auto text = stream_data_decoded(enc)) {
        parse_cmap_stream(*text, *f);
        // A stream that maps no CIDs is treated as identity: cid_of then returns the code itself.
        f->identity = f->cid_ranges.empty();
      }
      if (object_int(dict_get_resolved_value(as_dict(enc), "WMode")).value_or(0) == 1) f->vertical = true;
    }
    // Identity encodings use two-byte codes from 0 to 0xFFFF.
    if (f->codespace.empty() && f->identity) f->codespace.push_back({0, 0xFFFF, 2});
    // Widths: W array and DW.
    f->default_width = object_number(dict_get_resolved_value(desc_font, "DW")).value_or(1000);
    auto w = array_items(dict_get_resolved_value(desc_font, "W"));
    // W mixes two forms: "first [w w ...]" and "first last w". In [10 [500 600] 20 22 700], CIDs
    // 10 and 11 get 500 and 600, then 20 to 22 get 700, with i going from 0 to 2 to 5. A first
    // entry that is no integer, or a group cut short, ends the reading and keeps the widths found
    // so far.
    for (size_t i = 0; i < w.size();) {
      auto first = object_int(resolve(w[i]));
      if (!first || i + 1 >= w.size()) break;
      Obj next = resolve(w[i + 1]);
      if (is_array(next)) {
        auto ws = array_items(next);
        for (size_t k = 0; k < ws.size() && k < 65536; ++k)
          f->widths[static_cast<uint32_t>(*first + static_cast<int64_t>(k))] =
              object_number(resolve(ws[k])).value_or(0);
        i += 2;
      } else if (i + 2 < w.size()) {
        auto last = object_int(next);
        double wv = object_number(resolve(w[i + 2])).value_or(0);
        // A reversed range, or one of more than 65536 CIDs, is passed over, so a bad entry cannot
        // fill the map with a huge run of widths.
        if (last && *last >= *first && *last - *first < 65536)
          for (int64_t c = *first; c <= *last; ++c) f->widths[static_cast<uint32_t>(c)] = wv;
        i += 3;
      } else {
        break;
      }
    }
    // True even without a W array: DW then answers for every CID, and the width methods do not ask
    // the glyph program.
    f->has_widths = true;
    Obj c2g = dict_get_resolved_value(desc_font, "CIDToGIDMap");
    if (is_stream(c2g))
      if (auto data = stream_data_decoded(c2g)) {
        // Two bytes per CID, high byte first: bytes 6 and 7 hold the glyph of CID 3. An odd last
        // byte is dropped. The table stays empty when the entry is a name such as Identity, and
        // glyph_id_locked then uses the CID as the glyph id.
        f->cid_to_gid.resize(data->size() / 2);
        for (size_t i = 0; i < f->cid_to_gid.size(); ++i)
          f->cid_to_gid[i] = static_cast<uint16_t>((static_cast<uint8_t>((*data)[2 * i]) << 8) |
                                                   static_cast<uint8_t>((*data)[2 * i + 1]));
      }
  } else {
    // Simple font widths.
    auto first = object_int(dict_get_resolved_value(font, "FirstChar")).value_or(0);
    auto ws = array_items(dict_get_resolved_value(font, "Widths"));
    for (size_t k = 0; k < ws.size() && k < 256; ++k)
      f->widths[static_cast<uint32_t>(first + static_cast<int64_t>(k))] = object_number(resolve(ws[k])).value_or(0);
    // Without a Widths array the width methods take the advance from the glyph itself.
    f->has_widths = !ws.empty();
  }
  Obj desc = as_dict(dict_get_resolved_value(desc_font, "FontDescriptor"));
  const std::optional<int64_t> flags_entry = object_int(dict_get_resolved_value(desc, "Flags"));
  const int64_t flags = flags_entry.value_or(0);
  // Flag 4 marks a symbolic font and 32 a nonsymbolic one. When both are set, as in 36, the font
  // counts as nonsymbolic.
  f->symbolic = (flags & 4) != 0 && (flags & 32) == 0;
  if (!f->composite) f->default_width = object_number(dict_get_resolved_value(desc, "MissingWidth")).value_or(0);

  // A Type 3 font gets no face and no fallback: its glyphs are content streams, whose names are
  // collected per code in type3_procs at the end.
  if (subtype == "Type3") {
    f->type3 = font;
    auto m = array_items(dict_get_resolved_value(font, "FontMatrix"));
    if (m.size() == 6)
      for (int i = 0; i < 6; ++i) f->font_matrix[i] = object_number(resolve(m[i])).value_or(0);
  } else {
    // The first program that can be read wins; one that fails to decode or open lets the loop go
    // on to the next key.
    for (const char* key : {"FontFile2", "FontFile3", "FontFile"}) {
      Obj s = dict_get_resolved_value(desc, key);
      if (!is_stream(s)) continue;
      auto data = stream_data_decoded(s);
      if (!data) continue;
      if (std::string_view(key) == "FontFile")
        if (auto program = parse_type1_font(*data)) {
          // A Type 1 program: its charstrings draw the glyphs. Other bytes under FontFile (a
          // compact or TrueType program) go to the face reader below.
          set_type1_program(*f, std::make_shared<const Type1Font>(std::move(*program)));
          break;
        }
      if (auto face = open_face(std::move(*data))) {
        f->face = face;
        f->embedded = true;
        break;
      }
    }
    bool cjk = false;
    if (!f->face && f->composite) {
      // CJK collections take a CJK face; their CIDs go through the collection's Unicode table.
      Obj info = as_dict(dict_get_resolved_value(desc_font, "CIDSystemInfo"));
      std::string ordering = string_of(dict_get_resolved_value(info, "Ordering")).value_or("");
      // A predefined CMap names its own collection, and that replaces the Ordering from
      // CIDSystemInfo, because the CIDs come out of the CMap.
      if (f->predefined) {
        if (auto pc = predefined_cmap(name_of(dict_get_resolved_value(font, "Encoding")).value_or("")))
          ordering = std::string(pc->ordering);
      }
      if (ordering.empty() && f->embedded_cmap) ordering = std::string(embedded_cmap_ordering(*f->embedded_cmap));
      // Read by glyph_id_locked for fonts that are not embedded, where a CID has to become a
      // Unicode value before the fallback face can be asked.
      if (auto t = ordering_table_by_name(ordering)) f->cid_unicode = *t;
      cjk = ordering == "Japan1" || ordering == "GB1" || ordering == "CNS1" || ordering == "Korea1" || ordering == "KR";
    }
    // A Type 1 program draws every glyph itself: no fallback face is read for it.
    if (!f->face && !f->type1) {
      // The CJK style is family 5 with the bold and italic bytes at zero; other fonts get their
      // style from the font name and the descriptor flags.
      const uint32_t style =
          cjk ? 5u << 16 : font_style_flags(base, flags_entry.has_value(), static_cast<uint32_t>(flags), std::nullopt);
      f->face = fallback_face(style);
    }
    if (f->face) f->sfnt = FT_IS_SFNT(f->face->face);
  }

  // Simple fonts: glyph names from the base encoding and the Differences.
  if (!f->composite) {
    Obj enc = dict_get_resolved_value(font, "Encoding");
    std::string enc_name = name_of(enc).value_or("");
    Obj diffs;
    if (is_dict(as_dict(enc))) {
      // With an encoding dictionary the base comes from BaseEncoding, and a missing one leaves the
      // name empty, so the choice below decides.
      enc_name = name_of(dict_get_resolved_value(as_dict(enc), "BaseEncoding")).value_or("");
      diffs = dict_get_resolved_value(as_dict(enc), "Differences");
    }
    std::string bl = lower(base);
    std::span<const CodeName> table;
    // A named encoding comes first. Without one, a font that is not embedded and is called symbol
    // or dingbat takes that font's table, and the others take the standard names. An embedded
    // symbolic font gets no table: its names stay empty, which sends glyph_id_locked to the face's
    // character maps.
    if (auto t = encoding_glyph_table(enc_name))
      table = *t;
    else if (!f->embedded && bl.find("symbol") != std::string::npos)
      table = symbol_encoding_names();
    else if (!f->embedded && bl.find("dingbat") != std::string::npos)
      table = zapf_dingbats_encoding_names();
    else if (!(f->embedded && f->symbolic))
      table = standard_encoding_names();
    for (const auto& cn : table) f->names[cn.code] = cn.name;
    // An embedded Type 1 font with no Encoding keeps its own built-in encoding.
    if (f->embedded && (f->type1 || (f->face && !f->sfnt)) && enc_name.empty() && !is_present(diffs) &&
        !is_present(enc))
      f->names.fill("");
    // Applied after the base table, so that a difference replaces the base name of its code. Codes
    // outside 0 to 255 have no slot in the table and are dropped.
    for (Difference& d : read_differences(diffs)) {
      if (d.code < 0 || d.code >= 256) continue;
      f->names[static_cast<size_t>(d.code)] = d.name;
      if (is_present(f->type3)) f->type3_procs[static_cast<size_t>(d.code)] = std::move(d.name);
    }
  }
  return f;
}

// Reads one code at pos and returns it with its length. pos must lie inside the string; the length
// is then at least 1, so a loop over the string always moves on.
std::pair<uint32_t, size_t> RenderFont::next_code(std::string_view s, size_t pos) const {
  if (!composite) return {static_cast<uint8_t>(s[pos]), 1};
  // The shortest code space range that matches the leading bytes.
  for (uint8_t n = 1; n <= 4 && pos + n <= s.size(); ++n) {
    uint32_t v = be(s.substr(pos, n));
    for (const auto& r : codespace)
      if (r.bytes == n && v >= r.lo && v <= r.hi) return {v, n};
  }
  // No range matches: take as many bytes as the first range uses, or two when there are none, cut
  // to what is left of the string.
  uint8_t n = codespace.empty() ? 2 : codespace.front().bytes;
  n = static_cast<uint8_t>(std::min<size_t>(n, s.size() - pos));
  return {be(s.substr(pos, n)), n};
}

// Turns a code into a CID. The sources exclude each other in this order: CMap with a parent,
// predefined CMap, ranges parsed from the stream, and last the code itself. A code that its
// mapping does not cover becomes CID 0 rather than falling through to the next source.
uint32_t RenderFont::cid_of(uint32_t code, size_t nbytes) const {
  if (!composite) return code;
  if (embedded_cmap) return embedded_cmap_cid(*embedded_cmap, code).value_or(0);
  if (predefined) return predefined_cmap_cid(*predefined, code).value_or(0);
  if (!cid_ranges.empty()) {
    for (const auto& r : cid_ranges)
      if (r.bytes == nbytes && code >= r.lo && code <= r.hi) return r.cid + (code - r.lo);
    return 0;
  }
  return code;
}

bool RenderFont::face_ok() const { return face && face->face; }

// Widths are in thousandths of an em. The map is filled while loading and merely read here, so the
// lock is taken just for the case that has to ask the glyph program.
double RenderFont::width_of(uint32_t code, size_t nbytes) const {
  uint32_t key = composite ? cid_of(code, nbytes) : code;
  if (auto it = widths.find(key); it != widths.end()) return it->second;
  if (!has_widths && drawable() && !composite) {
    std::lock_guard lock(mu_);
    return width_locked(code, nbytes);
  }
  return default_width;
}

double RenderFont::width_locked(uint32_t code, size_t nbytes) const {
  uint32_t key = composite ? cid_of(code, nbytes) : code;
  if (auto it = widths.find(key); it != widths.end()) return it->second;
  if (!has_widths && type1 && !composite) {
    // No Widths: the advance the glyph's own charstring sets, through the font matrix.
    uint32_t id = const_cast<RenderFont*>(this)->type1_glyph_locked(code & 0xFF);
    if (id)
      if (auto g = type1_glyph_path(*type1, type1_names[id - 1])) return g->advance * type1->font_matrix[0] * 1000;
    return default_width;
  }
  if (!has_widths && face && face->face && !composite) {
    // Standard fonts without Widths: the fallback face's own advance.
    FT_Face fc = face->face;
    const std::string& nm = names[code & 0xFF];
    // FreeType scales nothing here, so the advance is in font units: 1229 at 2048 units per em
    // gives about 600. A code without a name, or a name the face lacks, falls to the default
    // width.
    FT_UInt gid = nm.empty() ? 0 : FT_Get_Name_Index(fc, const_cast<char*>(nm.c_str()));
    if (gid && FT_Load_Glyph(fc, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0 && fc->units_per_EM)
      return fc->glyph->metrics.horiAdvance * 1000.0 / fc->units_per_EM;
  }
  return default_width;
}

uint32_t RenderFont::glyph_id(uint32_t code, size_t nbytes) {
  std::lock_guard lock(mu_);
  return glyph_id_locked(code, nbytes);
}

const raster::Path* RenderFont::glyph_path(uint32_t code, size_t nbytes) {
  std::lock_guard lock(mu_);
  if (!drawable()) return nullptr;
  return glyph_path_locked(glyph_id_locked(code, nbytes));
}

// Gives width, glyph id and path in one call. One-byte codes of simple fonts are cached whole and,
// once known, are answered without the lock; composite codes take the lock every time but still
// use the id and outline caches.
GlyphInfo RenderFont::glyph(uint32_t code, size_t nbytes) {
  const bool simple = nbytes == 1 && code < 256 && !composite;
  // The acquire pairs with the release store below: a thread that sees the pointer also sees the
  // finished GlyphInfo behind it.
  if (simple)
    if (const GlyphInfo* known = simple_glyphs_[code].load(std::memory_order_acquire)) return *known;
  std::lock_guard lock(mu_);
  // Another thread may have stored the entry while this one waited. Relaxed order is enough,
  // because the lock already orders the two.
  if (simple)
    if (const GlyphInfo* known = simple_glyphs_[code].load(std::memory_order_relaxed)) return *known;
  GlyphInfo g;
  g.width = width_locked(code, nbytes);
  if (drawable()) {
    g.gid = glyph_id_locked(code, nbytes);
    g.path = glyph_path_locked(g.gid);
  }
  if (simple) {
    // Stored behind a pointer so that its address holds when the container grows; readers without
    // the lock keep using it. It must be owned here before the pointer is published.
    simple_owned_.push_back(std::make_unique<const GlyphInfo>(g));
    simple_glyphs_[code].store(simple_owned_.back().get(), std::memory_order_release);
  }
  return g;
}

// The Type 1 glyph a one-byte code draws: the encoding's name, then the program's own encoding's
// name, each directly or through its Unicode value; then the code's standard name.
uint32_t RenderFont::type1_glyph_locked(uint32_t code) {
  auto id_of = [&](const std::string& name) -> uint32_t {
    auto it = type1_ids.find(name);
    return it == type1_ids.end() ? 0 : it->second;
  };
  const std::string* n = names[code & 0xFF].empty() ? nullptr : &names[code & 0xFF];
  const std::string* b = nullptr;
  if (auto it = type1->encoding.find(static_cast<uint8_t>(code)); it != type1->encoding.end() && !it->second.empty())
    b = &it->second;
  for (const std::string* cand : {n, b}) {
    if (!cand) continue;
    if (uint32_t id = id_of(*cand)) return id;
    if (auto u = glyph_name_to_unicode(*cand)) {
      // Built at the first name that misses. emplace keeps the first glyph in sorted order when
      // several names share one Unicode value.
      if (!type1_by_unicode_) {
        type1_by_unicode_.emplace();
        for (size_t i = 0; i < type1_names.size(); ++i)
          if (auto v = glyph_name_to_unicode(type1_names[i]))
            type1_by_unicode_->emplace(*v, static_cast<uint32_t>(i + 1));
      }
      if (auto it = type1_by_unicode_->find(*u); it != type1_by_unicode_->end()) return it->second;
    }
  }
  // Reached when neither name leads to a glyph: code 65, for example, tries "A". The result is 0
  // when the program lacks that one as well.
  for (const auto& cn : standard_encoding_names())
    if (cn.code == (code & 0xFF)) return id_of(cn.name);
  return 0;
}

uint32_t RenderFont::glyph_id_locked(uint32_t code, size_t nbytes) {
  if (type1) {
    if (composite) return 0;
    // The length, 1 to 4, sits in the low three bits, so that code 0x41 read from one byte (key
    // 521) and from two (key 522) stay apart; cid_of may map them differently. Misses are cached
    // as 0 like other results.
    uint64_t key = (uint64_t{code} << 3) | nbytes;
    if (auto it = gid_by_code_.find(key); it != gid_by_code_.end()) return it->second;
    uint32_t id = type1_glyph_locked(code);
    gid_by_code_.emplace(key, id);
    return id;
  }
  if (!face || !face->face) return 0;
  uint64_t key = (uint64_t{code} << 3) | nbytes;
  if (auto it = gid_by_code_.find(key); it != gid_by_code_.end()) return it->second;
  FT_Face fc = face->face;
  FT_UInt gid = 0;
  if (composite) {
    uint32_t cid = cid_of(code, nbytes);
    // The fallback face does not number its glyphs by this collection's CIDs, so the CID goes
    // through its Unicode text. Just the first character of that text picks the glyph.
    if (!embedded && cid_unicode) {
      std::string text = ordering_table_text(*cid_unicode, cid);
      size_t pos = 0;
      uint32_t u = text.empty() ? 0 : next_utf8(text, pos);
      if (u && (FT_Select_Charmap(fc, FT_ENCODING_UNICODE) == 0)) gid = FT_Get_Char_Index(fc, u);
    } else if (!cid_to_gid.empty())
      gid = cid < cid_to_gid.size() ? cid_to_gid[cid] : 0;
    else
      gid = cid;  // CID-keyed CFF faces take the CID; Identity TrueType maps CID = glyph id
  } else {
    const std::string& nm = names[code & 0xFF];
    // Finding no glyph called "a" is the test for a face whose glyph names are of no help. Codes
    // then go straight to the character maps, for a symbolic font or a code without a name.
    if (sfnt && embedded && FT_Get_Name_Index(fc, const_cast<char*>("a")) == 0 && fc->num_charmaps > 0 &&
        (symbolic || nm.empty())) {
      // Symbolic TrueType: codes through the (3,0) or (1,0) character map.
      if (select_charmap(fc, 3, 0)) {
        // Symbol maps often place their codes in a private-use block, so code 0x41 is tried as
        // 0x41, 0xF041, 0xF141 and 0xF241 until one has a glyph.
        for (uint32_t off : {0u, 0xF000u, 0xF100u, 0xF200u})
          if ((gid = FT_Get_Char_Index(fc, code + off))) break;
      }
      if (!gid && select_charmap(fc, 1, 0)) gid = FT_Get_Char_Index(fc, code);
    }
    if (!gid && !nm.empty()) {
      // The glyph's name in the face is asked first, and its Unicode value when the name is not
      // there.
      gid = FT_Get_Name_Index(fc, const_cast<char*>(nm.c_str()));
      if (!gid) {
        if (auto u = glyph_name_to_unicode(nm)) {
          if (select_charmap(fc, 3, 1) || FT_Select_Charmap(fc, FT_ENCODING_UNICODE) == 0)
            gid = FT_Get_Char_Index(fc, *u);
        }
      }
    }
    if (!gid && nm.empty()) {
      // No name: the program's own encoding (Type 1 built-in) or the first character map.
      if (!sfnt) {
        if (FT_Select_Charmap(fc, FT_ENCODING_ADOBE_CUSTOM) == 0 ||
            FT_Select_Charmap(fc, FT_ENCODING_ADOBE_STANDARD) == 0)
          gid = FT_Get_Char_Index(fc, code);
      } else {
        if (select_charmap(fc, 3, 0)) {
          for (uint32_t off : {0u, 0xF000u})
            if ((gid = FT_Get_Char_Index(fc, code + off))) break;
        }
        if (!gid && select_charmap(fc, 1, 0)) gid = FT_Get_Char_Index(fc, code);
        if (!gid && select_charmap(fc, 3, 1)) gid = FT_Get_Char_Index(fc, code);
      }
    }
    // The code has a name, but neither the name nor its Unicode value gave a glyph: use the raw
    // code in an embedded TrueType font, with the (1,0) map ahead of the (3,0) map.
    if (!gid && sfnt && embedded && !nm.empty()) {
      if (select_charmap(fc, 1, 0)) gid = FT_Get_Char_Index(fc, code);
      if (!gid && select_charmap(fc, 3, 0)) gid = FT_Get_Char_Index(fc, 0xF000 + code);
    }
  }
  gid_by_code_.emplace(key, gid);
  return gid;
}

// Returns the outline in em units, where 1 is the font size, and builds it on first use. The map
// holds each path by pointer, so an address handed out earlier stays good as the map grows. A
// glyph that cannot be loaded is cached as an empty path, not as null.
const raster::Path* RenderFont::glyph_path_locked(uint32_t gid) {
  if (auto it = outlines_.find(gid); it != outlines_.end()) return it->second.get();
  auto path = std::make_unique<raster::Path>();
  if (type1) {
    // Charstring units through the program's font matrix, each number as a 32-bit float.
    if (gid >= 1 && gid <= type1_names.size())
      if (auto g = type1_glyph_path(*type1, type1_names[gid - 1]); g && g->path) {
        std::array<float, 6> m;
        for (int i = 0; i < 6; ++i) m[i] = static_cast<float>(type1->font_matrix[i]);
        *path = std::move(*g->path);
        for (size_t i = 0; i + 1 < path->pts.size(); i += 2) {
          // Both old coordinates are read before either is written, as each new one depends on
          // both. With the usual matrix of 0.001, x = 500 becomes about 0.5.
          double x = path->pts[i], y = path->pts[i + 1];
          path->pts[i] = m[0] * x + m[2] * y + m[4];
          path->pts[i + 1] = m[1] * x + m[3] * y + m[5];
        }
      }
    return outlines_.emplace(gid, std::move(path)).first->second.get();
  }
  FT_Face fc = face->face;
  // Glyph 0 passes this test and draws the face's own missing-glyph shape. A glyph that is not an
  // outline leaves the path empty.
  if (gid < static_cast<FT_UInt>(fc->num_glyphs) &&
      FT_Load_Glyph(fc, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
      fc->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
    double upem = fc->units_per_EM ? fc->units_per_EM : 1000;
    // Loaded without scaling, the points are in font units: at 2048 units per em, 1024 becomes
    // 0.5. A face that gives no em size is taken to have 1000.
    decompose(&fc->glyph->outline, *path, 1.0 / upem);
  }
  return outlines_.emplace(gid, std::move(path)).first->second.get();
}

namespace {

// The fonts of every open document's renderers, by scope and object key. Entries only point at
// the fonts (the renderers own them), so a document's fonts go with its last renderer. Never
// destroyed: a detached render thread may still be finishing a page at process exit.
class FontPool {
 private:
  // Object numbers repeat from one document to the next, so the scope's address is part of the
  // key.
  struct Key {
    const void* scope;
    uint64_t object;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      uint64_t h = reinterpret_cast<uintptr_t>(k.scope) * 0x9E3779B97F4A7C15ULL ^ k.object;
      // Scrambles the bits, since addresses and small object numbers differ in few places.
      h ^= h >> 33, h *= 0xFF51AFD7ED558CCDULL, h ^= h >> 33;
      return h;
    }
  };
  // An entry is either loading, pointing at a live font, or expired; in the last case the next
  // caller loads the font again.
  struct Entry {
    std::weak_ptr<RenderFont> font;
    bool loading = false;
  };

 public:
  static FontPool& instance() {
    static FontPool* pool = new FontPool;
    return *pool;
  }

  // Null only when `wait` is false and another renderer is loading the font.
  SharedRenderFont get(const std::shared_ptr<const void>& scope, uint64_t key, Obj font, bool wait) {
    Key k{scope.get(), key};
    std::unique_lock lock(mu_);
    // Looked up afresh after each wait, because the lock was free meanwhile and a sweep may have
    // removed the entry.
    for (;;) {
      auto it = map_.find(k);
      if (it == map_.end()) break;
      if (auto f = it->second.font.lock()) return f;
      if (!it->second.loading) break;
      if (!wait) return nullptr;
      loaded_.wait(lock);  // another renderer is loading it
    }
    // Claims the font for this thread before the lock is let go. Loading then runs unlocked, so a
    // slow font does not hold up renderers that want others.
    map_[k].loading = true;
    lock.unlock();
    SharedRenderFont f;
    try {
      f = load_render_font(font);
      // Set before finish puts the font in the map, so another renderer cannot receive it without
      // its scope.
      f->scope = scope;
    } catch (...) {
      finish(k, nullptr);  // waiters look again and load it themselves
      throw;
    }
    finish(k, f);
    return f;
  }

 private:
  // The entry stops loading and points at the font; waiters look again.
  void finish(const Key& k, const SharedRenderFont& f) {
    std::lock_guard lock(mu_);
    auto& e = map_[k];
    e.loading = false;
    // A weak reference: the caller's own pointer keeps the font alive. After a failed load this is
    // null, which counts as expired and makes a waiter load it.
    e.font = f;
    // The reference e must not be used after this call, as the sweep may erase the entry of a
    // failed load.
    sweep();
    // All keys share one condition variable, so every waiter is woken and checks its own entry.
    loaded_.notify_all();
  }

  // Drops entries whose fonts are gone; called with the lock held as the map grows.
  void sweep() {
    if (map_.size() < sweep_at_) return;
    for (auto it = map_.begin(); it != map_.end();)
      it = (!it->second.loading && it->second.font.expired()) ? map_.erase(it) : std::next(it);
    // The limit doubles with what is left, which spreads the cost of sweeping: 1500 remaining
    // entries put the next sweep at 3000, while 100 keep it at 1024.
    sweep_at_ = std::max<size_t>(1024, map_.size() * 2);
  }

  std::mutex mu_;
  std::condition_variable loaded_;
  std::unordered_map<Key, Entry, KeyHash> map_;
  size_t sweep_at_ = 1024;
};

// A null scope or a key of 0 gives the pool nothing to tell fonts apart by. Type 3 fonts are kept
// out and loaded for each caller.
bool shareable(const std::shared_ptr<const void>& scope, uint64_t key, Obj font) {
  Obj dict = as_dict(font);
  return scope && key && is_dict(dict) && name_of(dict_get_resolved_value(dict, "Subtype")).value_or("") != "Type3";
}
}  // namespace

// Waits when another renderer is loading the same font. A font that cannot be shared is loaded
// anew at each call.
SharedRenderFont shared_render_font(const std::shared_ptr<const void>& scope, uint64_t key, Obj font) {
  if (!shareable(scope, key, font)) return load_render_font(font);
  return FontPool::instance().get(scope, key, font, true);
}

// Does not wait for another renderer: null means that the font is being loaded elsewhere or cannot
// be shared. If nobody has it or is loading it, this call loads it itself.
SharedRenderFont shared_render_font_unless_loading(const std::shared_ptr<const void>& scope, uint64_t key, Obj font) {
  if (!shareable(scope, key, font)) return nullptr;
  return FontPool::instance().get(scope, key, font, false);
}

}  // namespace vellith::pdf::render
