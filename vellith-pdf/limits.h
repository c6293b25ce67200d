// The written resource bounds of the PDF code, in one place. A PDF is outside input: every loop,
// stack and allocation that its bytes can drive is bounded here, with the reason for the figure.
// Past a bound the work stops quietly (the text, the page or the image is made from what was read
// before), unless the bound's comment says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellith::pdf::limits {

// --- content streams (the one operator loop and its devices) ---

// Operators run for one page: its content, forms, annotation appearances, pattern cells and Type 3
// glyphs together. Far above what dense real pages (maps, plots) run; it bounds the work of a
// form that draws itself many times over.
inline constexpr uint64_t kPageOperators = 2'000'000;

// Operators parsed from one content stream; the rest of the stream is not read.
inline constexpr size_t kStreamOperators = 2'000'000;

// Operands in front of one operator, and elements of one array operand; real operators take at
// most a few dozen (a long TJ array some thousands).
inline constexpr size_t kOperandsPerOperator = 100'000;

// Nesting of arrays and dictionaries inside one operand: keeps the parser's recursion shallow.
inline constexpr int kOperandNesting = 64;

// Content streams below the page content: each form, annotation appearance, soft-mask group and
// Type 3 glyph is one level deeper. Real files nest a few levels; a form that draws itself stops here.
inline constexpr uint64_t kContentNesting = 12;

// The text walk follows forms for their text only, eight levels deep below the page; the rest of
// the page's painting does not carry text.
inline constexpr uint32_t kTextFormNesting = 8;

// A tiling pattern cell runs this deep, whatever draws it: it keeps room for two levels of forms
// of its own, and a pattern drawn inside a cell does not nest any deeper.
inline constexpr uint64_t kPatternCellDepth = kContentNesting - 2;

// Tiling patterns painted inside tiling pattern cells: each level is a pixmap of its own.
inline constexpr int kPatternNesting = 4;

// Type 3 glyph procedures running inside one another (a glyph that shows text in its own font).
inline constexpr int kType3Nesting = 5;

// Graphics states saved by q and not yet restored: a 65th q drops the oldest saved state (the
// scanned-page proof, which must draw as the renderer does, declines instead). Real pages nest a
// handful; the bound keeps a stream of q operators from copying states without end.
inline constexpr size_t kSavedStates = 64;

// Marked-content sequences open at once that may still carry ActualText; deeper ones carry none.
inline constexpr size_t kActualTextNesting = 64;

// --- the text layer ---

// Glyph records made for one page, forms included: a page of 8-point text holds some 10,000.
inline constexpr size_t kPageGlyphs = 2'000'000;

// Pages the text layer reads through one object model before opening it again from the same
// bytes: the model keeps every object it has read, some 120 KB a page on a long hyperlinked
// document (140 MB for 1,221 pages), and opening it again (parsing the cross-reference data,
// freeing the old objects, reading the shared ones again) costs about what ten pages of text do.
inline constexpr size_t kPagesPerObjectModel = 128;
// ... and on a document of more pages, a share of them: at most this many openings per pass
// (every 128 pages up to 2,048 pages: the whole 1,221-page manual then peaks at 96 MB, not 132).
inline constexpr size_t kObjectModelOpensPerPass = 16;
// Page workers share a run between them and each reads its share through a model of its own; a
// worker's model serves about its share before it is opened again, but never more than this many
// pages (some 60 MB of objects on a long hyperlinked document).
inline constexpr size_t kPagesPerWorkerObjectModel = 512;

// --- page images ---

// Pixels decoded per page while looking for pictures stored as plain pixels.
inline constexpr uint64_t kEmbeddedPixelsPerPage = 90'000'000;

// --- objects, images, functions, fonts ---

// Decoded size of one stream: a few kilobytes of Flate cannot inflate past it.
inline constexpr size_t kMaxStreamBytes = size_t{256} << 20;

// Images: 80 megapixels holds an A0 scan at 300 dpi; a side past 65,536 is never a real picture.
inline constexpr uint64_t kMaxImagePixels = 80'000'000;
inline constexpr int64_t kMaxImageSide = 65'536;

// One row of a PNG or TIFF predictor: the widest image (65,536 pixels) of 32 colours at 16 bits.
inline constexpr size_t kMaxPredictorRowBytes = size_t{65'536} * 32 * 2;

// Page-tree walk: nesting deeper than this is a cycle or a hostile file, not a real document.
inline constexpr int kMaxPageTreeDepth = 64;
// Pages listed for one document (a page tree of 100,000 kids naming one page is still listed).
inline constexpr size_t kMaxPages = size_t{1} << 24;
// Dictionaries looked at for an inherited page attribute (MediaBox, Resources, Rotate).
inline constexpr int kMaxInheritanceChain = 32;

// Functions: a stitching function nested deeper than this refers to itself.
inline constexpr int kMaxFunctionDepth = 8;
// Inputs of a sampled function (2^m corners are blended per evaluation).
inline constexpr size_t kMaxSampledInputs = 8;
// Samples of one sampled function: more than any real colour table, less than a hostile Size.
inline constexpr uint64_t kMaxSampledValues = uint64_t{1} << 26;
// Operators of one PostScript calculator program; real ones are a few hundred.
inline constexpr size_t kMaxPsProgramOps = 65'536;
// Stack depth of a PostScript calculator program, as the PDF standard sets it.
inline constexpr size_t kMaxPsStack = 100;
// PostScript operators run while one page is drawn: colour functions run per vertex, per sample
// and per shading pixel, so a long program times a large mesh must stop somewhere.
inline constexpr uint64_t kMaxFunctionStepsPerPage = 50'000'000;

// Mesh shadings: shapes decoded from one shading (triangles, lattice rows count as triangles),
// and drawn after huge triangles are cut.
inline constexpr size_t kMaxMeshShapes = 200'000;
// A mesh triangle reaching outside a window this many canvas sides across, centred on the canvas,
// is cut to the window, so the rasteriser never meets an area far outside the page.
inline constexpr double kMaxMeshExtentInCanvases = 4.0;
// Coons and tensor patches decoded from one shading: each is a surface the rasteriser subdivides
// on its own, far costlier than a triangle.
inline constexpr size_t kMaxMeshPatches = 50'000;
// The rasteriser's work on a mesh grows with the area its shapes cover, however it subdivides
// them: shapes past this many canvases of covered area (each shape's hull cut to the canvas, at
// least one pixel each) are left out of the shading.
inline constexpr double kMaxMeshCoverInCanvases = 64.0;

// A glyph mask over this many pixels is not cached: the outline is filled straight on the page.
inline constexpr uint64_t kMaxGlyphMaskPixels = uint64_t{4} << 20;

// Type 1 charstrings: subroutine nesting; a call to the 31st level ends the glyph.
inline constexpr unsigned kMaxCharstringCallDepth = 30;
// Charstring operators run for one glyph (subroutines that call each other twice at every level
// double the work per level); real glyphs need a few thousand.
inline constexpr uint64_t kMaxCharstringOps = 200'000;
// Path points one glyph may produce.
inline constexpr size_t kMaxGlyphPathPoints = 100'000;

// Image soft masks: a mask's own mask is not followed (a mask naming itself ends here).
inline constexpr int kMaxImageMaskDepth = 1;

}  // namespace vellith::pdf::limits
