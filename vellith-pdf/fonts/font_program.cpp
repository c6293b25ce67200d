// Glyph checks against embedded font programs (filled in by the font-program layer).
#include "vellith-pdf/fonts/pdf_font.h"
