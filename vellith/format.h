// The 65 input formats of the converter and the content sniffers that tell them apart.
// All tests are pure functions of the bytes or text given.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace vellith {

enum class InputFormat : uint8_t {
  docx,
  pptx,
  html,
  image,
  pdf,
  asciidoc,
  md,
  csv,
  xlsx,
  doc,
  xls,
  ppt,
  odt,
  ods,
  odp,
  xml_uspto,
  xml_jats,
  xml_xbrl,
  xml_ris,
  xml_doclang,
  doctags,
  dclx,
  mets_gbs,
  json_vellith,
  audio,
  video,
  vtt,
  ebc,
  afp,
  latex,
  email,
  epub,
  mhtml,
  rtf,
  visio,
  svg,
  pages,
  numbers,
  key,
  abiword,
  wordperfect,
  works,
  dbf,
  dif,
  sylk,
  quattro,
  lotus,
  staroffice5,
  t602,
  prn,
  palmdoc,
  hwp,
  cgm,
  mac_wp,
  lwp,
  djvu,
  text,
  jsonl,
  xml,
  ipynb,
  feed,
  boxnote,
  calendar,
  mediawiki,
  plugin,
  unknown = 255,  // what a sniffer answers when it recognises nothing
};
inline constexpr int kInputFormatCount = 65;

std::string_view input_format_name(InputFormat format);
// The format whose word equals `word` exactly; none for any other text.
std::optional<InputFormat> input_format_from_name(std::string_view word);

class ZipArchive;

InputFormat sniff_format(std::string_view bytes);
// The format a caller declares for a file it was given without one: what `sniff_format` finds,
// else the older word-processor formats by their own signatures, else, for the few of them
// whose bytes say too little, the file extension (lower case, without the dot); unknown when
// nothing fits. The conversion's own recovery keeps to `sniff_format`.
InputFormat choose_declared_format(std::optional<std::string_view> extension, std::string_view bytes);
InputFormat sniff_ooxml_package(const ZipArchive& archive);
// Finer formats not built here answer unknown until their readers exist.
InputFormat sniff_cfb_format(std::string_view bytes);
InputFormat sniff_iwork_package(const ZipArchive& archive);
bool is_mediawiki_export(std::string_view bytes);

InputFormat sniff_xml_dialect(std::string_view bytes);
std::optional<std::string_view> skip_xml_prolog(std::string_view text);
bool sniff_feed(std::string_view text);
bool sniff_xbrl(std::string_view text);
bool sniff_ris(std::string_view text);
bool looks_like_xml(std::string_view text);
bool is_jats_text(std::string_view bytes);
bool has_jats_doctype(std::string_view text);
bool is_grounded_ocr_text(std::string_view text);

}  // namespace vellith
