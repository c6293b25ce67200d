// Computer Graphics Metafiles, binary and clear-text encodings: only the words are kept (the
// metafile name as the title, picture names as headings, text elements as paragraphs).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vellith/backend/registry.h"

namespace vellith {

struct CgmPicture {
  std::string name;
  std::vector<std::string> texts;  // one a text element, appended text joined to it
};

struct CgmMetafile {
  std::string name;
  std::vector<CgmPicture> pictures;
};

// True when the bytes, after blanks and %-comments, begin with the clear-text BEGMF keyword.
bool is_cgm_clear_text(std::string_view bytes);

ReaderOutcome cgm_convert(const ConvertSource& source);
ReaderOutcome route_cgm(ReaderContext& context);

}  // namespace vellith
