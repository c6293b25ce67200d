// Fonts as the renderer draws them: the face (embedded program or a fallback face found in the
// font folders), how codes split and map to glyphs, advance widths, and a per-font outline cache.
// The renderers of one document on several threads share its fonts (`shared_render_font`): what
// a font reads from its face or adds to its caches happens under the font's own lock, so a face
// is used by one thread at a time, and outlines, once made, never change or move.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/spin_lock.h"
#include "vellith-pdf/fonts/embedded_cmap.h"
#include "vellith-pdf/fonts/font_program.h"
#include "vellith-pdf/fonts/predefined_cmaps.h"
#include "vellith-pdf/objects/pdf_objects.h"
#include "vellith-pdf/raster/canvas.h"
#include "vellith-pdf/text/document.h"

namespace vellith::pdf::render {

struct CodeRange {
  uint32_t lo, hi;
  uint8_t bytes;
};
struct CidRange {
  uint32_t lo, hi, cid;
  uint8_t bytes;
};

// What drawing one code needs, looked up together.
struct GlyphInfo {
  uint32_t gid = 0;                    // the face's glyph id, 0 when none
  const raster::Path* path = nullptr;  // outline in text space units of one em; null without a face
  double width = 0;                    // advance in 1/1000 em
};

struct FaceHolder;
struct RenderFont {
  std::shared_ptr<FaceHolder> face;  // none: glyphs are not drawn (Type 3 and Type 1 programs aside)
  // An embedded Type 1 program, drawn by running its charstrings (no face then). Its glyphs are
  // numbered from 1 in `type1_names` order for the glyph caches.
  std::shared_ptr<const Type1Font> type1;
  std::vector<std::string> type1_names;
  std::unordered_map<std::string, uint32_t> type1_ids;
  bool composite = false;
  bool vertical = false;
  bool symbolic = false;
  bool embedded = false;
  bool sfnt = false;
  std::array<std::string, 256> names;           // simple fonts: code -> glyph name
  std::unordered_map<uint32_t, double> widths;  // code (simple) or CID -> width in 1/1000 em
  double default_width = 0;
  bool has_widths = false;
  // Composite fonts: code spaces and code -> CID.
  std::vector<CodeRange> codespace;
  std::vector<CidRange> cid_ranges;
  std::optional<CMapRef> predefined;
  // An embedded CMap program that builds on a parent (usecmap or UseCMap): codes map through it.
  std::shared_ptr<const EmbeddedCMap> embedded_cmap;
  bool identity = true;
  std::vector<uint16_t> cid_to_gid;
  // A composite font drawn with a fallback face: CIDs reach the face through the collection's
  // CID -> Unicode table.
  std::optional<OrderingTable> cid_unicode;
  // Type 3
  Obj type3;                                 // the font dictionary when it is a Type 3 font
  std::array<std::string, 256> type3_procs;  // code -> glyph procedure name: the Differences alone
  raster::Matrix font_matrix{0.001, 0, 0, 0.001, 0, 0};
  // Keeps the document's font scope alive while the font is shared under it.
  std::shared_ptr<const void> scope;
  // Unique to this font in the process (never reused): names its glyphs in shared caches.
  uint64_t serial = 0;

  // Splits the next code from `s` at `pos`; returns the code and its byte count.
  std::pair<uint32_t, size_t> next_code(std::string_view s, size_t pos) const;
  uint32_t cid_of(uint32_t code, size_t nbytes) const;
  double width_of(uint32_t code, size_t nbytes) const;  // 1/1000 em
  // Outline of the glyph a code selects (null when none); in text space units of one em.
  const raster::Path* glyph_path(uint32_t code, size_t nbytes);
  // The face's glyph id for a code (0 when none), looked up once per code.
  uint32_t glyph_id(uint32_t code, size_t nbytes);
  // Glyph id, outline and width of a code at once (one lock).
  GlyphInfo glyph(uint32_t code, size_t nbytes);
  bool drawable() const { return type1 || (face && face_ok()); }

 private:
  bool face_ok() const;
  double width_locked(uint32_t code, size_t nbytes) const;
  uint32_t type1_glyph_locked(uint32_t code);
  uint32_t glyph_id_locked(uint32_t code, size_t nbytes);
  const raster::Path* glyph_path_locked(uint32_t gid);

  // On a cache line of its own with what it guards: the fields above are read by every renderer
  // without the lock, and taking the lock must not evict them from the other cores.
  // Simple fonts: what each one-byte code draws as, published once looked up, so the renderers
  // sharing the font find it without taking the lock.
  std::array<std::atomic<const GlyphInfo*>, 256> simple_glyphs_{};

  alignas(64) mutable base::SpinLock mu_;  // the face and the caches below
  // Glyph outlines in glyph space scaled by font_matrix, by glyph id.
  std::unordered_map<uint32_t, std::unique_ptr<const raster::Path>> outlines_;
  std::unordered_map<uint64_t, uint32_t> gid_by_code_;
  std::vector<std::unique_ptr<const GlyphInfo>> simple_owned_;  // what simple_glyphs_ points at
  // Type 1: the first charstring name of each Unicode value, made when first needed.
  std::optional<std::unordered_map<uint32_t, uint32_t>> type1_by_unicode_;
};

using SharedRenderFont = std::shared_ptr<RenderFont>;

// Builds the render font of a font dictionary; never fails (a font without any face draws no glyphs).
SharedRenderFont load_render_font(Obj font);

// The font of object `key` (number << 16 | generation) of the document whose renderers share
// `scope`: loaded once while any renderer of that scope holds it, by the first to ask; others
// asking meanwhile wait for that load. Type 3 fonts (their glyph procedures are read through the
// asking renderer's own object model), fonts without a key and a null scope load afresh.
SharedRenderFont shared_render_font(const std::shared_ptr<const void>& scope, uint64_t key, Obj font);
// As `shared_render_font`, but null instead of waiting while another renderer loads the font, and
// null for fonts that are not shared. Renderers starting a page load its fonts ahead with it, so
// renderers starting together split the loads between them.
SharedRenderFont shared_render_font_unless_loading(const std::shared_ptr<const void>& scope, uint64_t key, Obj font);

// The folders in search order: the models folder's "fonts", the user's folders, then (when on)
// the home and system font folders. Folders that do not exist are listed all the same.
std::vector<std::string> font_search_dirs(const FontSearch& search);

// The file stems (lower case) tried in order for a font that brings no face of its own, by style
// code: bits 0-7 bold, 8-15 italic, 16-23 the family (0 sans, 1 serif, 2 mono, 3 symbol, 4
// dingbats, 5 CJK), as `font_style_flags` gives it. The first that the font index (the search
// folders' .ttf, .otf and .ttc files by stem, four levels deep) knows and that parses is read once
// per process; bold or italic styles with none fall back to the family's regular list.
std::vector<std::string> fallback_font_candidates(uint32_t style);

}  // namespace vellith::pdf::render
