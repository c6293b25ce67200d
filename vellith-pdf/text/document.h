// An opened PDF for the text layer: the object model, the page list, the caches that page
// reading fills, and the settings that travel with the document.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "vellith-pdf/content/content_ops.h"
#include "vellith-pdf/fonts/pdf_font.h"
#include "vellith-pdf/objects/pdf_objects.h"

namespace vellith::pdf {

struct WordGap {
  enum class Kind : uint8_t { Legacy = 0, Factor = 1, Adaptive = 2 };
  Kind kind = Kind::Adaptive;
  double factor = 0;
  bool operator==(const WordGap&) const = default;
};

struct ObjIdHash {
  size_t operator()(const ObjId& id) const { return (static_cast<size_t>(id.num) << 16) ^ id.gen; }
};

struct TextCaches {
  FontCache font_cache;
  std::unordered_map<ObjId, SharedOps, ObjIdHash> form_cache;
  std::unordered_set<ObjId, ObjIdHash> forms_seen;
  // The fonts shared with other documents of the same bytes (`document_font_store`).
  std::shared_ptr<SharedFontStore> shared_fonts;
  bool shared_fonts_checked = false;
};

struct PdfDocument {
  LoadedPdf objects;
  WordGap word_gap;
  PageList pages;
  TextCaches caches;
  bool keep_typography = false;
  // Pages read from `objects` since they were opened (see `bound_object_model`).
  size_t pages_read = 0;
  // Pages one object model serves before it is opened again; 0: the document's own bound.
  size_t pages_per_object_model = 0;

  QPDF& qpdf() const { return *objects.qpdf; }
};

// The object model keeps every object it has read (and the objects of every object stream it
// has opened), which on a long document grows to most of the file. Before a page is read, an
// object model that has served `limits::kPagesPerObjectModel` pages (or an eighth of a longer
// document's; `pages_per_object_model` when set) is opened again from the same bytes, unless it
// warned; the caches keep nothing of the object model, so they stay, and the page list moves over.
// Handles taken from the document before the call must not be used after it.
void bound_object_model(PdfDocument& doc);

// While the returned handle lives, the text documents opened from these bytes (opened apart, as
// the heading, script-position and probe passes do, and on any thread) set each font up once
// between them instead of once each. Documents opened meanwhile keep the store alive too.
std::shared_ptr<SharedFontStore> share_text_fonts(std::string_view bytes);
// The shared store of the document's bytes when a share of them lives, else null; looked up at
// the document's first font set-up and kept.
SharedFontStore* document_font_store(PdfDocument& doc);

// --- environment switches ---
bool env_flag(const char* name);
std::optional<std::string> env_string(const char* name);
bool debug_enabled();
bool zero_advance_run_enabled();
// Where the renderer searches fallback faces; its font code reads no environment of its own.
struct FontSearch {
  std::optional<std::string> models_dir;  // the converter's models folder; none: the working folder
  std::vector<std::string> font_dirs;     // the user's own folders, searched next
  bool system_fonts = true;               // then the system's font folders
  std::optional<std::string> home;        // for the folders of the user's own fonts
};
// The fallback-face folders the environment names: VELLITH_MODELS_DIR, VELLITH_FONT_DIRS (a
// colon-separated list), VELLITH_SYSTEM_FONTS (on unless set to an off word) and HOME.
FontSearch font_search_from_environment();

// --- open ---
enum class LoadError { Unreadable, Encrypted };
struct LoadResult {
  std::optional<LoadedPdf> doc;
  LoadError error = LoadError::Unreadable;
};
LoadResult load_pdf_bytes(const std::string& bytes, const std::optional<std::string>& password);
std::unique_ptr<PdfDocument> open_pdf_document(const std::string& bytes, const std::optional<std::string>& password);
// The same on bytes the caller shares: the document reads them in place instead of a copy of a
// file that may be many megabytes.
LoadResult load_pdf_bytes(std::shared_ptr<const std::string> bytes, const std::optional<std::string>& password);
std::unique_ptr<PdfDocument> open_pdf_document(std::shared_ptr<const std::string> bytes,
                                               const std::optional<std::string>& password);

struct WordGapParse {
  std::optional<WordGap> value;
  std::string error;
};
WordGapParse parse_word_gap(std::string_view text);
WordGap word_gap_from_env();

// --- page boxes ---
struct PageRect {
  float x0, y0, x1, y1;
};
std::optional<PageRect> inherited_page_rect(QPDF& q, ObjId page, std::string_view key);
// MediaBox (612 x 792 when missing or empty) cut to a non-empty CropBox.
PageRect page_box(QPDF& q, ObjId page);
int page_rotation(QPDF& q, ObjId page);
Obj page_resources(QPDF& q, ObjId page);

}  // namespace vellith::pdf
