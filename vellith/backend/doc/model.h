// The Word binary reader's own pieces: the piece table, formatting properties and their
// modifiers, the style sheet, fonts and list tables, and the reader state the body walk uses.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/cfb/cfb.h"
#include "vellith/backend/doc/doc.h"
#include "vellith/backend/size_guards.h"

namespace vellith::doc {

// ----- Little-endian reads; a field that does not fit reads 0

inline uint8_t u8_at(std::string_view b, uint64_t o) { return o < b.size() ? static_cast<uint8_t>(b[o]) : 0; }
inline uint16_t u16_at(std::string_view b, uint64_t o) {
  return o + 2 <= b.size() ? static_cast<uint16_t>(u8_at(b, o) | (u8_at(b, o + 1) << 8)) : 0;
}
inline uint32_t u32_at(std::string_view b, uint64_t o) {
  return o + 4 <= b.size() ? (uint32_t{u16_at(b, o)} | (uint32_t{u16_at(b, o + 2)} << 16)) : 0;
}
// The bytes [off, off + len) of b, or empty when they do not all lie inside.
inline std::string_view slice(std::string_view b, uint64_t off, uint64_t len) {
  if (off > b.size() || len > b.size() - off) return {};
  return b.substr(off, len);
}
// The WordDocument stream, read where it lies in the file, has the same reads (backend/cfb).

// ----- Piece table

struct Piece {
  uint64_t cp_start = 0, cp_end = 0, fc = 0;
  bool compressed = false;  // one Windows-1252 byte per character, else UTF-16LE
};

enum class ClxMode : uint8_t { word97, word6_wide, word6_narrow };

std::optional<std::vector<Piece>> parse_clx(std::string_view clx, ClxMode mode);
struct StoryLengths {
  uint64_t text = 0, ftn = 0, hdd = 0, mcr = 0, atn = 0, edn = 0, txbx = 0, hdr_txbx = 0;
};
std::vector<Piece> single_piece(uint32_t fc_min, uint32_t fc_mac, bool ext_char, const StoryLengths& lengths);

struct CharAt {
  char32_t ch = 0;
  uint64_t fc = 0;
};
std::optional<CharAt> char_at(const std::vector<Piece>& pieces, const CfbStreamView& word, uint64_t cp);
char32_t windows_1252_char(uint8_t b);

// ----- Formatting properties

struct CharProps {
  std::optional<int32_t> picture_location;
  std::optional<uint16_t> ascii_font, other_font;
  std::optional<std::pair<uint16_t, uint16_t>> symbol;  // font, character
  bool bold = false, italic = false, inserted = false, deleted = false;
  uint8_t bold_toggle = 2, italic_toggle = 2;  // 0 as the style, 1 opposite, 2 not given
};

struct Anld {  // Word 6 autonumbering
  std::string before, after;
  uint16_t start = 0;
  uint8_t nfc = 0;
};

struct ParaProps {
  std::optional<Anld> anld;
  std::optional<std::vector<int16_t>> cell_bounds;
  // Per cell of a Word 97 row: 1 starts a vertical merge, 2 continues the cell above; empty when
  // the row's definition carries no cell records.
  std::vector<uint8_t> cell_vmerge;
  std::optional<int16_t> ilfo;
  std::optional<uint8_t> ilvl, outline, nlvl_anm;
  uint16_t istd = 0;
  bool in_table = false, row_end = false;
};

struct Style {
  uint16_t sti = 4095, istd_base = 4095;
  std::optional<Anld> anld;
  std::optional<int16_t> ilfo;
  std::optional<uint8_t> ilvl, outline, nlvl_anm;
  std::optional<uint8_t> bold, italic;  // Word 6: raw operand bytes
};

std::optional<uint32_t> bte_lookup(std::string_view plc, uint64_t fc, bool word6);

struct ChpCache {
  uint64_t first = 1, lim = 0;  // empty range
  CharProps props;
};
CharProps chp_at(const CfbStreamView& word, std::string_view plc, uint64_t fc, bool word6, ChpCache& cache);
ParaProps pap_at(const CfbStreamView& word, std::string_view plc, std::string_view data, uint64_t fc, bool word6);

// Calls f(opcode, operand) for each complete modifier of a property list.
void for_each_sprm(std::string_view grpprl, bool word6, const std::function<void(uint16_t, std::string_view)>& f);
void apply_char_sprms(std::string_view grpprl, bool word6, CharProps& props);
void apply_para_sprms(std::string_view grpprl, std::string_view data, bool word6, ParaProps& props);

// The style and its bases: at most ten, stopping at no base, a self-base or an index past the table.
std::vector<const Style*> style_chain(const std::vector<Style>& styles, uint16_t istd);
bool style_toggle(const std::vector<Style>& styles, uint16_t istd, bool bold);
std::optional<uint8_t> style_heading_level(const std::vector<Style>& styles, uint16_t istd);

std::vector<Style> read_style_sheet(std::string_view stsh, bool word6);
void clear_style_outline_levels(std::vector<Style>& styles);
std::vector<std::string> read_font_names(std::string_view sttbf);

// ----- List tables

struct Level {
  int32_t start = 0;
  uint8_t nfc = 0;
  std::vector<std::variant<std::string, uint8_t>> pieces;  // literal text or a level placeholder
};
struct ListTables {
  std::map<int32_t, std::vector<Level>> lists;
  std::vector<int32_t> overrides;  // ilfo n refers to entry n - 1
};
ListTables read_list_tables(std::string_view lst, uint32_t lcb_lst, std::string_view lfo);

// ----- Office Art pictures

struct OfficeArt {
  std::vector<std::optional<PictureImage>> pictures;  // picture index k is entry k - 1
  std::map<uint32_t, uint32_t> shape_blips;           // shape id -> picture index
  std::map<uint32_t, std::vector<uint32_t>> groups;   // group shape id -> member shape ids
};
OfficeArt read_office_art(std::string_view dgg, const CfbStreamView& word);
// The first picture record in a run of Office Art records (an inline picture's data).
std::optional<PictureImage> find_office_art_picture(std::string_view bytes);
std::optional<std::string> dib_to_bmp(std::string_view dib);
std::optional<std::pair<uint32_t, uint32_t>> tiff_size(std::string_view bytes);

// ----- Reader state and the body walk

struct Reader {
  CfbStreamView word;
  std::string_view data;
  std::string_view chpx_bte, papx_bte;
  bool word6 = false;
  uint8_t track_changes = 0;
  std::vector<Piece> pieces;
  std::vector<Style> styles;
  std::vector<std::string> fonts;
  ListTables lists;
  std::vector<uint64_t> annotation_cps;
  std::map<std::string, std::string> bookmark_anchors;            // name -> anchor id
  std::vector<std::pair<uint64_t, std::string>> bookmark_starts;  // CP, anchor id
  OfficeArt art;
  std::vector<std::pair<uint64_t, uint32_t>> shape_anchors;      // CP -> shape id
  std::map<uint64_t, uint32_t> shape_at;                         // the first shape anchored at each CP
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> text_boxes;  // shape id -> CP range
  std::set<uint32_t> placed_boxes;
  uint64_t picture_bytes_left = uint64_t{256} << 20;  // image bytes that drawn objects may copy
  // The header document's own shapes and text box stories (CPs of the anchors are counted from
  // the start of the header document).
  std::vector<std::pair<uint64_t, uint32_t>> header_shape_anchors;
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> header_text_boxes;
  TableCellBudget* budget = nullptr;
  ChpCache chp_cache;
};

void walk_text(Reader& reader, uint64_t cp_start, uint64_t cp_end, bool top_level, VellithDocument& out);

// The paragraph builder and body state of one walk, for a reader that finds the characters and
// paragraph ends itself (Word 1.x/2.0): characters go through the field and run rules, each
// finished paragraph through the body assembly.
class ParagraphFeed {
 public:
  ParagraphFeed(const Reader& reader, VellithDocument& out);
  ~ParagraphFeed();
  ParagraphFeed(const ParagraphFeed&) = delete;
  ParagraphFeed& operator=(const ParagraphFeed&) = delete;
  void push_char(char32_t c, const CharProps& props);
  void finish_paragraph(uint8_t mark, const ParaProps& props);
  void flush_table();

 private:
  struct State;
  const Reader& reader_;
  VellithDocument& out_;
  std::unique_ptr<State> state_;
};
// The trimmed, non-empty paragraph texts of a story range (notes, comments, headers).
std::vector<std::string> story_paragraphs(Reader& reader, uint64_t first_cp, uint64_t end_cp);
// The characters of a range through the field rules, without properties (bookmark ids).
std::string plain_text(const Reader& reader, uint64_t first_cp, uint64_t end_cp);

// ----- Shapes and text boxes

// (CP, shape id) per drawn object, in file order.
std::vector<std::pair<uint64_t, uint32_t>> read_shape_anchors(std::string_view plc);
// Shape id -> CP range of its text box story (base + the story's own CPs, cut at limit).
std::map<uint32_t, std::pair<uint64_t, uint64_t>> read_text_box_stories(std::string_view plc, uint64_t base,
                                                                        uint64_t limit);
// Text boxes of the main document that no drawn object placed, each as a group.
void append_unplaced_text_boxes(Reader& reader, VellithDocument& out);

// ----- Stories outside the body and bookmarks

std::vector<std::string> read_notes(Reader& reader, std::string_view ref_plc, std::string_view txt_plc, uint64_t base,
                                    uint64_t length);
struct CommentInput {
  std::string_view ref_plc, txt_plc, authors, extra;
  uint64_t base = 0, length = 0;
};
std::vector<std::string> read_comments(Reader& reader, const CommentInput& in);
void push_comment_nodes(const std::vector<std::string>& comments, VellithDocument& out);

struct HeaderGroup {
  bool footer = false;
  std::vector<std::string> paragraphs;
};
struct SectionFlags {
  std::vector<bool> title_page;
  std::vector<uint8_t> present;  // Word 6/95
};
SectionFlags read_section_flags(std::string_view sed_plc, const CfbStreamView& word, bool word6);
std::vector<HeaderGroup> read_headers(Reader& reader, std::string_view hdd_plc, uint64_t base, uint64_t ccp_hdd,
                                      const SectionFlags& flags, bool facing);
void push_header_groups(const std::vector<HeaderGroup>& groups, VellithDocument& out);

// ----- Word for Windows 1.x/2.0 (no compound file)

// Whether the input is a bare Word 1.x/2.0 file: its identifier, version and first text byte.
bool is_word2_file(std::string_view bytes);
// The property bytes that a bin table gives to a file offset, or none.
std::optional<std::string_view> word2_properties(std::string_view input, std::string_view bin_table, uint64_t fc);
ReaderOutcome read_word2(std::string_view input, const std::string& name);

void read_bookmarks(Reader& reader, std::string_view names, std::string_view starts, uint64_t text_length);

// Shared by the body assembly and the tests.
std::string roman_numeral(uint64_t n, bool upper);
std::string letters(uint64_t n, bool upper);
std::string numbering_level(std::map<uint8_t, uint64_t>& counters, uint8_t level, std::string_view text);
std::string trim_marker_punctuation(std::string_view text);

}  // namespace vellith::doc
