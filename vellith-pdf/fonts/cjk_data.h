// Packed Adobe CMaps and CID-to-Unicode tables, generated at build time from poppler-data.
#pragma once

#include <cstddef>

namespace vellith::pdf::cjk_data {

struct CMapEntry {
  const char* name;
  const char* ordering;
  const char* parent;  // nullptr when the CMap stands alone
  const unsigned char* data;
  size_t size;
};

extern const CMapEntry kCMaps[];  // sorted by name
extern const size_t kCMapCount;
extern const unsigned char kOrderingJapan1[], kOrderingKorea1[], kOrderingGB1[], kOrderingCNS1[], kOrderingKR[];
extern const size_t kOrderingJapan1Size, kOrderingKorea1Size, kOrderingGB1Size, kOrderingCNS1Size, kOrderingKRSize;

}  // namespace vellith::pdf::cjk_data
