// Small Word 97 files for tests, written by the rules of the format: a FIB, one piece of text
// (UTF-16 or 8-bit), one character and one paragraph property page, a style sheet and any
// further table-stream structures a test names by their FIB pair index.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dtest {

struct CharRun {
  uint64_t cp_start = 0, cp_end = 0;
  std::string grpprl;
};

struct ParaRun {
  uint64_t cp_end = 0;  // CP after the paragraph mark
  uint16_t istd = 0;
  std::string grpprl;
};

struct StyleDef {
  uint16_t sti = 0;
  uint8_t stk = 1;  // 1 paragraph, 2 character
  uint16_t base = 4095;
  std::string para_grpprl;
};

struct DocSpec {
  std::u16string text;
  bool compressed = false;  // 8-bit piece (text below U+0100 only)
  std::vector<CharRun> chars;
  std::vector<ParaRun> paras;  // default: one run over the whole text, style 0
  std::vector<StyleDef> styles = {StyleDef{0, 1, 4095, {}}};
  std::map<int, std::string> table_parts;          // FIB pair index -> bytes put in the table stream
  std::map<int, uint32_t> lcb;                     // replaces a part's length in its pair
  std::optional<std::string> clx;                  // replaces the one-piece CLX
  std::optional<uint32_t> ccp_text;                // replaces the text length
  uint32_t ccp_ftn = 0, ccp_hdd = 0, ccp_atn = 0;  // story lengths after the main text
  uint32_t ccp_txbx = 0, ccp_hdr_txbx = 0;         // text box stories, after the comments
  uint16_t flags = 0x0200;                         // fWhichTblStm
  uint16_t ident = 0xA5EC, nfib = 193;
  uint16_t cslw = 22;
  bool with_table = true;
  std::optional<std::string> data;    // the Data stream
  std::string table_prefix = "TBL!";  // the table stream's first bytes (room for an encryption header)
};

std::string make_word97(const DocSpec& spec);
std::string word97_stream(const DocSpec& spec);

// Modifier bytes.
std::string sprm(uint16_t op, const std::string& operand);
std::string sprm_u8(uint16_t op, uint8_t v);
std::string sprm_u16(uint16_t op, uint16_t v);
std::string le16(uint16_t v);
std::string le32(uint32_t v);
std::string cell_bounds(const std::vector<int16_t>& bounds);  // sprmTDefTable, no TC records

// List tables: one list per entry, each level {nfc, start, number text with placeholders
// written as units below 9}.
struct ListLevel {
  uint8_t nfc = 0;
  int32_t start = 1;
  std::u16string text;
};
struct ListDef {
  int32_t lsid = 0;
  std::vector<ListLevel> levels;  // 1 gives a simple list, otherwise padded to 9
};
std::string plf_lst(const std::vector<ListDef>& lists, uint32_t* lcb);
std::string plf_lfo(const std::vector<int32_t>& lsids);
std::string font_table(const std::vector<std::string>& ascii_names);

// Word 6.0/95 files: the FIB of that generation, one 8-bit piece (no piece table), property
// pages with one-byte modifiers, the Word 6 style sheet and side tables placed in WordDocument
// by the FIB offset of their (fc, lcb) pair.
struct Word6Style {
  uint16_t sti = 0;
  uint16_t base = 4095;
  std::string name = "S";
  std::string para_grpprl, char_grpprl;
};

struct Word6Spec {
  std::string text;  // main text, then the footnote and header stories
  uint32_t ccp_ftn = 0, ccp_hdd = 0;
  std::vector<CharRun> chars;  // in CP order
  std::vector<ParaRun> paras;  // default: one run over the whole text, style 0
  std::vector<Word6Style> styles = {Word6Style{}};
  std::map<uint32_t, std::string> parts;  // FIB offset of an fc field -> bytes
  uint16_t nfib = 104, flags = 0;
};

std::string make_word6(const Word6Spec& spec);
std::string word6_stream(const Word6Spec& spec);
// The Word 6 autonumbering modifier: number format, start, the text before and after the number.
std::string anld(uint8_t nfc, uint16_t start, const std::string& before, const std::string& after);

}  // namespace dtest
