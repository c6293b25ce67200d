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

// --- page images ---

// Pixels decoded per page while looking for pictures stored as plain pixels.
inline constexpr uint64_t kEmbeddedPixelsPerPage = 90'000'000;

}  // namespace vellith::pdf::limits
