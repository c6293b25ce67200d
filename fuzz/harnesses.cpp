#include "fuzz/harnesses.h"

#include <qpdf/QPDF.hh>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "vellith-pdf/content/content_ops.h"
#include "vellith-pdf/doc/document_objects.h"
#include "vellith-pdf/doc/widgets.h"
#include "vellith-pdf/fonts/embedded_cmap.h"
#include "vellith-pdf/fonts/font_program.h"
#include "vellith-pdf/fonts/tounicode.h"
#include "vellith-pdf/raster/ccitt.h"
#include "vellith-pdf/raster/codecs.h"
#include "vellith-pdf/raster/color.h"
#include "vellith-pdf/raster/filters.h"
#include "vellith-pdf/raster/image.h"
#include "vellith-pdf/render/font.h"
#include "vellith-pdf/render/render.h"
#include "vellith-pdf/render/type1_charstring.h"
#include "vellith-pdf/text_layer.h"
#include "workspace/doc_text.h"

namespace vellith::fuzz {

namespace {

namespace pdf = vellith::pdf;
using pdf::Obj;

std::string bytes_of(const uint8_t* d, size_t n) { return std::string(reinterpret_cast<const char*>(d), n); }

// Splits "head\n--\nrest": the head is PDF object text, the rest raw stream data.
std::pair<std::string, std::string> split_head(const std::string& s) {
  size_t p = s.find("\n--\n");
  if (p == std::string::npos) return {s, {}};
  return {s.substr(0, p), s.substr(p + 4)};
}

// An object-model document of its own for harnesses that need objects but no file, made afresh
// for each input (objects added to it would otherwise pile up from run to run).
thread_local std::unique_ptr<QPDF> t_scratch;
QPDF& scratch_pdf() {
  if (!t_scratch) {
    t_scratch = std::make_unique<QPDF>();
    t_scratch->setSuppressWarnings(true);
    t_scratch->emptyPDF();
  }
  return *t_scratch;
}

Obj parse_object(const std::string& text) {
  try {
    return Obj::parse(&scratch_pdf(), text, "fuzz");
  } catch (...) {
    return Obj::newNull();
  }
}

// A stream whose dictionary is the head's object text and whose data is the rest.
Obj stream_from(const std::string& input) {
  auto [head, data] = split_head(input);
  Obj dict = parse_object(head);
  try {
    Obj s = Obj::newStream(&scratch_pdf(), data);
    if (dict.isDictionary())
      for (auto& [k, v] : dict.getDictAsMap()) s.getDict().replaceKey(k, v);
    return s;
  } catch (...) {
    return Obj::newNull();
  }
}

// Object open and repair: the tolerant loader, the page list, the repair report, Info, outline,
// and the first pages' boxes, content and form widgets.
void pdf_open(const uint8_t* d, size_t n) {
  std::string bytes = bytes_of(d, n);
  (void)pdf::check_xref_table(bytes);
  (void)pdf::patch_stream_lengths(bytes);
  (void)pdf::repair_document(bytes);
  (void)pdf::read_outline(bytes, std::nullopt);
  // One tolerant load serves the Info reader and the page walks: each load of a hostile file
  // parses its objects again, which under the sanitizers is most of the input's time.
  if (auto loaded = pdf::load_pdf_tolerant(bytes, std::nullopt)) {
    (void)pdf::document_info(*loaded);
    const pdf::PageList& pages = loaded->pages.ready() ? loaded->pages : pdf::PageList(*loaded->qpdf);
    for (size_t i = 0; i < pages.size() && i < 8; ++i) {
      pdf::ObjId id = pages[i];
      (void)pdf::page_box(*loaded->qpdf, id);
      (void)pdf::page_rotation(*loaded->qpdf, id);
      (void)pdf::page_content_bytes(*loaded->qpdf, id);
      (void)pdf::page_form_widgets(*loaded->qpdf, id);
    }
  }
}

// The text layer over the first pages: content streams, fonts, encodings, CMaps, words.
void pdf_text(const uint8_t* d, size_t n) {
  auto doc = pdf::open_pdf_document(bytes_of(d, n), std::nullopt);
  if (!doc) return;
  for (size_t i = 0; i < doc->pages.size() && i < 3; ++i) (void)pdf::read_page_text(*doc, i);
}

// The renderer over the first pages, small: shadings, functions, images, glyphs, masks.
void pdf_render(const uint8_t* d, size_t n) {
  auto doc = pdf::render::open_render_document(bytes_of(d, n));
  if (!doc) return;
  auto r = pdf::render::new_page_renderer(*doc, 0);
  for (size_t i = 0; i < (*doc)->pages.size() && i < 2; ++i) (void)pdf::render::rasterize_page_scaled(r, i, 1.0, 200);
}

void content(const uint8_t* d, size_t n) {
  (void)pdf::parse_content_ops(std::string_view(reinterpret_cast<const char*>(d), n));
}

void cmap(const uint8_t* d, size_t n) {
  std::string_view s(reinterpret_cast<const char*>(d), n);
  auto tu = pdf::tounicode_cmap(s);
  auto cm = pdf::parse_embedded_cmap(s);
  for (uint32_t code : {0u, 1u, 0x20u, 0x41u, 0xFFu, 0x100u, 0x8140u, 0xFFFFu}) (void)pdf::embedded_cmap_cid(cm, code);
  (void)pdf::embedded_cmap_codespace(cm);
}

// Font programs: the first byte picks FontFile (Type 1), FontFile2 (TrueType) or FontFile3
// (CFF); the rest is the program, read by the text layer and by the renderer.
void font(const uint8_t* d, size_t n) {
  if (n < 1) return;
  static constexpr const char* kKeys[] = {"/FontFile", "/FontFile2", "/FontFile3"};
  std::string prog = bytes_of(d + 1, n - 1);
  (void)pdf::parse_type1_font(prog);
  try {
    QPDF& q = scratch_pdf();
    Obj file = Obj::newStream(&q, prog);
    if (d[0] % 3 == 2) file.getDict().replaceKey("/Subtype", Obj::newName(d[0] & 4 ? "/OpenType" : "/Type1C"));
    Obj desc = Obj::parse(&q, "<< /Type /FontDescriptor /FontName /F /Flags 32 /FontBBox [0 0 1000 1000] >>");
    desc.replaceKey(kKeys[d[0] % 3], file);
    Obj f = Obj::parse(&q, d[0] & 8 ? "<< /Type /Font /Subtype /TrueType /BaseFont /F >>"
                                    : "<< /Type /Font /Subtype /Type1 /BaseFont /F >>");
    f.replaceKey("/FontDescriptor", desc);
    if (auto p = pdf::load_font_program(f)) (void)pdf::font_program_code_map(*p);
    auto rf = pdf::render::load_render_font(f);
    for (uint32_t code = 0; rf && code < 256; ++code) (void)rf->glyph(code, 1);
  } catch (...) {}
}

// Type 1 programs and their charstrings: every glyph drawn.
void type1(const uint8_t* d, size_t n) {
  auto f = pdf::parse_type1_font(std::string_view(reinterpret_cast<const char*>(d), n));
  if (!f) return;
  size_t k = 0;
  for (const auto& [name, cs] : f->charstrings) {
    (void)pdf::render::type1_glyph_path(*f, name);
    if (++k > 256) break;
  }
}

// PDF functions and the colour spaces around them: head = the function's (or colour space's)
// object text, rest = its stream data.
void function(const uint8_t* d, size_t n) {
  std::string in = bytes_of(d, n);
  Obj s = stream_from(in);
  pdf::render::PageFunctionBudget budget;
  if (auto f = pdf::render::read_function(s)) {
    for (double x : {-1.0, 0.0, 0.25, 0.5, 0.999, 1.0, 2.0}) (void)pdf::render::eval_function(*f, {x, 1 - x, x, x});
  }
  auto [head, data] = split_head(in);
  if (auto cs = pdf::render::read_color_space(parse_object(head), Obj())) {
    std::vector<double> comps(cs->ncomp, 0.5);
    (void)pdf::render::to_rgb(*cs, comps);
    (void)pdf::render::to_rgb(*cs, {});
  }
}

// The generic filters and predictors: head = "<< /Filter ... /DecodeParms ... >>", rest = data.
void filters(const uint8_t* d, size_t n) {
  Obj s = stream_from(bytes_of(d, n));
  (void)pdf::raster::filter_stream(s, size_t{64} << 20);
}

// Image XObjects through every codec: head = the image dictionary, rest = its data.
void image(const uint8_t* d, size_t n) {
  Obj s = stream_from(bytes_of(d, n));
  pdf::render::PageFunctionBudget budget;
  (void)pdf::raster::decode_image(s, Obj(), 64, 64);
}

// The codecs on raw bytes; the first byte picks one and sets its options.
void codecs(const uint8_t* d, size_t n) {
  if (n < 2) return;
  std::string data = bytes_of(d + 2, n - 2);
  uint8_t opt = d[1];
  switch (d[0] % 4) {
    case 0: (void)pdf::raster::decode_jpeg(data, 1 << (opt % 4), opt & 4); break;
    case 1: (void)pdf::raster::decode_jpx_image(data, opt & 1, opt % 3); break;
    case 2: (void)pdf::raster::decode_jbig2_image(data, std::nullopt, 1 + opt, 1 + opt); break;
    case 3: {
      pdf::raster::CcittOptions o;
      o.columns = 1 + opt * 8u;
      o.k = (opt & 3) == 0 ? -1 : (opt & 3) == 1 ? 0 : 2;
      o.end_of_line = opt & 4;
      o.encoded_byte_align = opt & 8;
      o.black_is_1 = opt & 16;
      (void)pdf::raster::decode_ccitt_fax(data, o, 256);
      break;
    }
  }
}

// An EPUB through the workspace indexer's reader (archive, chapters, markup), in both text shapes.
void epub_text(const uint8_t* d, size_t n) {
  std::string_view bytes(reinterpret_cast<const char*>(d), n);
  (void)zelto::workspace::extract_epub_text(bytes, zelto::workspace::TextShape::Index);
  (void)zelto::workspace::extract_epub_text(bytes, zelto::workspace::TextShape::Paragraphs);
}

// One chapter's markup to plain text; the first byte picks the wrap width.
void html_text(const uint8_t* d, size_t n) {
  std::size_t columns = n ? 8 + d[0] % 120 : 96;
  (void)zelto::workspace::html_to_text(std::string_view(reinterpret_cast<const char*>(d), n), columns);
}

constexpr std::array<Harness, 13> kHarnesses{{
    {"pdf_open", pdf_open},
    {"pdf_text", pdf_text},
    {"pdf_render", pdf_render},
    {"content", content},
    {"cmap", cmap},
    {"font", font},
    {"type1", type1},
    {"function", function},
    {"filters", filters},
    {"image", image},
    {"codecs", codecs},
    {"epub_text", epub_text},
    {"html_text", html_text},
}};

}  // namespace

std::span<const Harness> harnesses() { return kHarnesses; }

const Harness* find_harness(std::string_view name) {
  for (const auto& h : kHarnesses)
    if (h.name == name) return &h;
  return nullptr;
}

void run_harness(const Harness& h, const uint8_t* data, size_t size) {
  h.run(data, size);
  t_scratch.reset();
}

}  // namespace vellith::fuzz
