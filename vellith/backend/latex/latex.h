// The LaTeX reader (input format `latex`): one source in, a document with its item tree and flat
// node list out. Bad input degrades the output; the only message is the macro-limit warning.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vellith-core/document.h"
#include "vellith/source.h"

namespace vellith {

// Loads the picture named by `\includegraphics` below the source's folder (PDF figures are drawn
// by the page renderer, which lives above this library); none when it cannot be had.
using LatexImageLoader =
    std::function<std::optional<PictureImage>(const std::filesystem::path& folder, std::string_view path)>;

VellithDocument latex_convert(const ConvertSource& source, const LatexImageLoader& load_image = {});

// The bytes as text: UTF-8 as it is, else ISO-8859-1 when a byte Windows-1252 leaves undefined
// occurs, else Windows-1252; line ends become LF. A leading byte-order mark is dropped.
std::string decode_latex_source(std::string_view bytes);

// Runs of white space holding a tab or line break become one space; runs of spaces stay.
std::string collapse_line_breaks(std::string_view text);

}  // namespace vellith
