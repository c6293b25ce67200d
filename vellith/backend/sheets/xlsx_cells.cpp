// Streaming reads of the large workbook parts (worksheets, shared strings): an element arena
// of a sheet with a million cells would cost far more than the cells themselves.
#include <expat.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "vellith/backend/sheets/plain_xml_scan.h"
#include "vellith/backend/sheets/xlsx.h"
#include "vellith/backend/sheets/xml_nav.h"
#include "vellith/backend/size_guards.h"
#include "vellith/detail/utf8.h"

namespace vellith::sheets {

namespace {

constexpr char kSep = '\x1F';

std::string_view local_of(const XML_Char* name) {
  const char* sep = std::strrchr(name, kSep);
  return sep ? std::string_view(sep + 1) : std::string_view(name);
}

// Unprefixed attribute by local name (a namespaced one carries the separator).
const char* attr_of(const XML_Char** atts, std::string_view local) {
  for (int i = 0; atts[i]; i += 2)
    if (std::string_view(atts[i]) == local) return atts[i + 1];
  return nullptr;
}

struct Stream {
  XML_Parser parser = nullptr;
  bool refused = false;
  std::vector<std::string> stack;  // local names of open elements
};

void XMLCALL on_doctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* s = static_cast<Stream*>(ud);
  s->refused = true;
  XML_StopParser(s->parser, XML_FALSE);
}

XML_Parser make_parser(Stream& s, XML_StartElementHandler start, XML_EndElementHandler end,
                       XML_CharacterDataHandler chars) {
  XML_Parser p = XML_ParserCreateNS(nullptr, kSep);
  if (!p) return nullptr;
  s.parser = p;
  XML_SetUserData(p, &s);
  XML_SetElementHandler(p, start, end);
  XML_SetCharacterDataHandler(p, chars);
  XML_SetStartDoctypeDeclHandler(p, on_doctype);
  return p;
}

// Feeds text to the parser; `last` marks the end of the document. False on a parse error.
bool feed(XML_Parser p, std::string_view text, bool last) {
  std::size_t off = 0;
  do {
    std::size_t chunk = std::min<std::size_t>(text.size() - off, 1u << 30);
    bool final_chunk = last && off + chunk == text.size();
    if (XML_Parse(p, text.data() + off, static_cast<int>(chunk), final_chunk) == XML_STATUS_ERROR) return false;
    off += chunk;
  } while (off < text.size());
  return true;
}

bool run_stream(Stream& s, std::string_view text, XML_StartElementHandler start, XML_EndElementHandler end,
                XML_CharacterDataHandler chars) {
  XML_Parser p = make_parser(s, start, end, chars);
  if (!p) return false;
  bool ok = feed(p, text, true);
  XML_ParserFree(p);
  return ok && !s.refused;
}

// ----- shared strings -----

struct SharedStrings : Stream {
  std::vector<std::string> out;
  std::string current;
  bool in_si = false, in_t = false;
  int phonetic = 0;  // inside rPh: ruby text is not part of the string
};

void XMLCALL ss_start(void* ud, const XML_Char* name, const XML_Char**) {
  auto& s = *static_cast<SharedStrings*>(ud);
  std::string_view l = local_of(name);
  if (l == "si") {
    s.in_si = true;
    s.current.clear();
  } else if (l == "rPh") {
    ++s.phonetic;
  } else if (l == "t" && s.in_si) {
    s.in_t = true;
  }
}

void XMLCALL ss_end(void* ud, const XML_Char* name) {
  auto& s = *static_cast<SharedStrings*>(ud);
  std::string_view l = local_of(name);
  if (l == "si") {
    s.out.push_back(std::move(s.current));
    s.current.clear();
    s.in_si = false;
  } else if (l == "rPh") {
    --s.phonetic;
  } else if (l == "t") {
    s.in_t = false;
  }
}

void XMLCALL ss_chars(void* ud, const XML_Char* data, int len) {
  auto& s = *static_cast<SharedStrings*>(ud);
  if (s.in_t && s.phonetic == 0) s.current.append(data, static_cast<std::size_t>(len));
}

// ----- worksheet -----

struct RawCell {
  uint32_t row = 0, col = 0;
  CellValue value;
};

struct SheetStream : Stream {
  const std::vector<std::string>* shared = nullptr;
  const StyleFormats* formats = nullptr;
  std::vector<RawCell> cells;
  std::unordered_map<uint64_t, uint32_t> styles;
  std::unordered_map<uint64_t, uint32_t> value_metadata;  // cell_key -> vm index
  bool any_error = false;
  std::vector<MergedRegion> merged;
  bool merge_bad = false;
  // Position of the next cell without a reference.
  int64_t row = -1;
  int64_t col = -1;
  // The open cell.
  bool in_cell = false;
  std::string type;
  std::optional<uint32_t> style, vm;
  uint32_t cell_row = 0, cell_col = 0;
  bool cell_positioned = false;
  std::string v, inline_text;
  bool has_v = false, has_inline = false;
  int text_target = 0;  // 1 v, 2 inline t
  int phonetic = 0;
  bool in_is = false;
  int64_t sheet_data_at = -1;  // offset of the last sheetData start tag the parser met
  // Namespace prefixes declared on the open elements, innermost last (the part before the rows).
  std::vector<std::pair<std::string, std::string>> prefixes;
};

std::optional<uint32_t> parse_u32(const char* s) {
  if (!s) return std::nullopt;
  auto v = parse_strict_u64(s);
  if (!v || *v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

void XMLCALL sheet_start(void* ud, const XML_Char* name, const XML_Char** atts) {
  auto& s = *static_cast<SheetStream*>(ud);
  std::string_view l = local_of(name);
  if (l == "row") {
    auto r = parse_u32(attr_of(atts, "r"));
    s.row = r && *r > 0 ? int64_t{*r} - 1 : s.row + 1;
    s.col = -1;
  } else if (l == "c") {
    s.in_cell = true;
    // One pass over the attributes: a sheet has a cell element for every value.
    const char *r = nullptr, *t = nullptr, *style = nullptr, *vm = nullptr;
    for (int i = 0; atts[i]; i += 2) {
      const char* n = atts[i];
      if (n[0] == 'r' && n[1] == '\0') {
        if (!r) r = atts[i + 1];
      } else if (n[0] == 't' && n[1] == '\0') {
        if (!t) t = atts[i + 1];
      } else if (n[0] == 's' && n[1] == '\0') {
        if (!style) style = atts[i + 1];
      } else if (n[0] == 'v' && n[1] == 'm' && n[2] == '\0') {
        if (!vm) vm = atts[i + 1];
      }
    }
    s.type = t ? t : "";
    s.style = parse_u32(style);
    s.vm = parse_u32(vm);
    s.v.clear();
    s.inline_text.clear();
    s.has_v = s.has_inline = false;
    s.cell_positioned = false;
    if (r)
      if (auto pos = parse_cell_reference(r)) {
        s.cell_row = pos->first;
        s.cell_col = pos->second;
        s.cell_positioned = true;
      }
    if (!s.cell_positioned) {
      if (s.row < 0) s.row = 0;
      s.cell_row = static_cast<uint32_t>(std::min<int64_t>(s.row, UINT32_MAX));
      s.cell_col = static_cast<uint32_t>(std::min<int64_t>(s.col + 1, UINT32_MAX));
      s.cell_positioned = true;
    }
    s.row = s.cell_row;
    s.col = s.cell_col;
  } else if (s.in_cell && l == "v") {
    s.text_target = 1;
    s.has_v = true;
  } else if (s.in_cell && l == "is") {
    s.in_is = true;
    s.has_inline = true;
  } else if (s.in_is && l == "rPh") {
    ++s.phonetic;
  } else if (s.in_is && l == "t") {
    s.text_target = 2;
  } else if (l == "mergeCell") {
    const char* ref = attr_of(atts, "ref");
    auto m = ref ? parse_range_reference(ref) : std::nullopt;
    if (m) {
      s.merged.push_back(*m);
    } else {
      s.merge_bad = true;
    }
  }
}

// The open cell's texts are cleared when the next cell opens, so they are moved out.
CellValue cell_value(SheetStream& s) {
  const std::string& t = s.type;
  if (t == "inlineStr") return s.has_inline ? CellValue(CellText{std::move(s.inline_text)}) : CellValue(CellEmpty{});
  if (!s.has_v) return CellEmpty{};
  if (t == "s") {
    auto idx = parse_strict_u64(s.v);
    if (!idx || !s.shared || *idx >= s.shared->size()) return CellEmpty{};
    return CellText{(*s.shared)[*idx]};
  }
  if (t == "str") return CellText{std::move(s.v)};
  if (t == "b") return s.v == "1" || s.v == "true";
  if (t == "e") {
    if (auto e = parse_cell_error(s.v)) return *e;
    return CellErrorValue{CellError::other, s.v};
  }
  if (t == "d") return CellIsoDateTime{s.v};
  double x = 0;
  std::string_view txt = s.v;
  while (!txt.empty() && (txt.front() == ' ' || txt.front() == '+')) txt.remove_prefix(1);
  while (!txt.empty() && txt.back() == ' ') txt.remove_suffix(1);
  if (auto n = parse_number_text(txt))
    x = *n;
  else
    return CellText{std::move(s.v)};
  if (s.style && s.formats && *s.style < s.formats->size()) {
    const auto& code = (*s.formats)[*s.style];
    // Elapsed codes first: "[h]:mm" reduced to ":mm" would read as a date.
    if (code && is_duration_format(*code)) return CellDateSerial{x, true};
    if (code && is_date_format(*code)) return CellDateSerial{x, false};
  }
  return x;
}

void XMLCALL sheet_end(void* ud, const XML_Char* name) {
  auto& s = *static_cast<SheetStream*>(ud);
  std::string_view l = local_of(name);
  if (l == "c" && s.in_cell) {
    s.in_cell = false;
    s.in_is = false;
    CellValue v = cell_value(s);
    if (s.style) s.styles[cell_key(s.cell_row, s.cell_col)] = *s.style;
    if (s.vm) s.value_metadata[cell_key(s.cell_row, s.cell_col)] = *s.vm;
    if (std::holds_alternative<CellErrorValue>(v)) s.any_error = true;
    if (!is_empty(v)) s.cells.push_back(RawCell{s.cell_row, s.cell_col, std::move(v)});
  } else if (l == "v" || l == "t") {
    s.text_target = 0;
  } else if (l == "rPh" && s.phonetic > 0) {
    --s.phonetic;
  } else if (l == "is") {
    s.in_is = false;
  }
}

void XMLCALL sheet_chars(void* ud, const XML_Char* data, int len) {
  auto& s = *static_cast<SheetStream*>(ud);
  if (s.text_target == 1) s.v.append(data, static_cast<std::size_t>(len));
  if (s.text_target == 2 && s.phonetic == 0) s.inline_text.append(data, static_cast<std::size_t>(len));
}

void XMLCALL sheet_prefix_start(void* ud, const XML_Char* name, const XML_Char** atts) {
  auto& s = *static_cast<SheetStream*>(ud);
  if (local_of(name) == "sheetData") s.sheet_data_at = static_cast<int64_t>(XML_GetCurrentByteIndex(s.parser));
  sheet_start(ud, name, atts);
}

void XMLCALL prefix_start(void* ud, const XML_Char* prefix, const XML_Char* uri) {
  auto& s = *static_cast<SheetStream*>(ud);
  s.prefixes.emplace_back(prefix ? prefix : "", uri ? uri : "");
}

void XMLCALL prefix_end(void* ud, const XML_Char* prefix) {
  auto& s = *static_cast<SheetStream*>(ud);
  std::string_view name = prefix ? prefix : "";
  for (auto it = s.prefixes.rbegin(); it != s.prefixes.rend(); ++it)
    if (it->first == name) {
      s.prefixes.erase(std::next(it).base());
      break;
    }
}

// The first "<sheetData" start tag in the text, as [its "<", one past its ">"); none when there
// is none or it is an empty-element tag.
std::optional<std::pair<std::size_t, std::size_t>> find_sheet_data(std::string_view text) {
  constexpr std::string_view kOpen = "<sheetData";
  std::size_t at = text.find(kOpen);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t k = at + kOpen.size();
  if (k >= text.size()) return std::nullopt;
  char c = text[k];
  if (c != '>' && c != '/' && c != ' ' && c != '\t' && c != '\n' && c != '\r') return std::nullopt;
  char quote = 0;
  for (; k < text.size(); ++k) {
    c = text[k];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  if (k >= text.size() || text[k - 1] == '/') return std::nullopt;
  return std::pair{at, k + 1};
}

// The package reader's checks on a part's bytes, when the stream makes them: the text must be
// UTF-8 and must not nest deeper than the limit.
struct PartCheck {
  std::string_view name;
  uint64_t depth_limit = 0;
};

// Both checks over text that starts `depth` elements deep; the depth warning is written as the
// package reader writes it.
bool check_piece(std::string_view text, const PartCheck& c, uint64_t depth) {
  if (!detail::valid_utf8(text)) return false;
  if (auto g = xml_depth_guard(text, c.name, c.depth_limit, depth); !g) {
    std::fputs(fmt::format("vellith: {}; part skipped\n", g.error().text).c_str(), stderr);
    return false;
  }
  return true;
}

enum class Streamed {
  complete,
  damaged,  // a parse error part-way: the cells before it stand
  dropped,  // refused, or failing a check: nothing of the part stands
};

// The worksheet through expat, except that the rows of its sheetData are read by the plain scan
// when they keep to its form: expat parses up to and including the sheetData start tag, the scan
// delivers the rows to the same handlers, and expat goes on from the sheetData end tag. Rows
// that leave the plain form are dropped from the scan's result and handed to expat, so expat's
// verdict on every input stands. With `check`, the part's checks run piece by piece beside the
// parse, each piece before expat reads it, and the rows the scan took (ASCII, their depth known)
// are not checked again.
Streamed run_sheet_stream(SheetStream& s, std::string_view text, SheetStreaming how, const PartCheck* check) {
  auto tag = how == SheetStreaming::plain_rows ? find_sheet_data(text) : std::nullopt;
  if (!tag) {
    if (check && !check_piece(text, *check, 0)) return Streamed::dropped;
    if (run_stream(s, text, sheet_start, sheet_end, sheet_chars)) return Streamed::complete;
    return s.refused ? Streamed::dropped : Streamed::damaged;
  }
  const std::string_view head = text.substr(0, tag->second);
  // Depth at the end of the head; a head that fails its checks is judged with the whole text.
  uint64_t head_depth = 0;
  bool whole_checked = false;
  if (check) {
    bool head_ok = detail::valid_utf8(head) && xml_depth_guard(head, check->name, check->depth_limit, head_depth);
    if (!head_ok) {
      if (!check_piece(text, *check, 0)) return Streamed::dropped;
      whole_checked = true;
    }
  }
  XML_Parser p = make_parser(s, sheet_prefix_start, sheet_end, sheet_chars);
  if (!p) return Streamed::dropped;
  XML_SetNamespaceDeclHandler(p, prefix_start, prefix_end);
  bool ok = feed(p, head, false) && !s.refused;
  XML_SetStartElementHandler(p, sheet_start);
  XML_SetNamespaceDeclHandler(p, nullptr, nullptr);
  // Only a start tag the parser met where the text search found it cuts the text between two
  // pieces of markup.
  const bool cut = ok && s.sheet_data_at == static_cast<int64_t>(tag->first);
  std::size_t resume = tag->second;
  if (cut) {
    std::size_t cap = static_cast<std::size_t>(-1);
    if (check && !whole_checked)
      cap = static_cast<std::size_t>(check->depth_limit > head_depth ? check->depth_limit - head_depth : 0);
    PlainScanPrefixes in_force;
    for (const auto& [prefix, uri] : s.prefixes)
      if (!prefix.empty()) in_force[prefix] = uri;
    SheetStream before = s;
    if (auto end = scan_plain_content(text, tag->second, "sheetData",
                                      {&s, sheet_start, sheet_end, sheet_chars, &in_force}, cap))
      resume = end->end_tag;
    else
      s = std::move(before);
  }
  if (check && !whole_checked) {
    bool rest_ok = cut ? check_piece(text.substr(resume), *check, head_depth) : check_piece(text, *check, 0);
    if (!rest_ok) {
      XML_ParserFree(p);
      return Streamed::dropped;
    }
  }
  if (ok) ok = feed(p, text.substr(resume), true);
  XML_ParserFree(p);
  if (s.refused) return Streamed::dropped;
  return ok ? Streamed::complete : Streamed::damaged;
}

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> parse_cell_reference(std::string_view ref) {
  std::size_t i = 0;
  if (i < ref.size() && ref[i] == '$') ++i;
  uint64_t col = 0;
  std::size_t letters = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    char c = static_cast<char>(ref[i] & ~0x20);
    col = col * 26 + static_cast<uint64_t>(c - 'A' + 1);
    ++letters;
    ++i;
  }
  if (letters == 0 || letters > 3) return std::nullopt;
  if (i < ref.size() && ref[i] == '$') ++i;
  // Digits alone (no sign), from 1 to 2^32 - 1; leading zeros are allowed.
  if (i >= ref.size()) return std::nullopt;
  uint64_t row = 0;
  for (; i < ref.size(); ++i) {
    char ch = ref[i];
    if (ch < '0' || ch > '9') return std::nullopt;
    row = row * 10 + static_cast<uint64_t>(ch - '0');
    if (row > UINT32_MAX) return std::nullopt;
  }
  if (row == 0) return std::nullopt;
  return std::pair{static_cast<uint32_t>(row - 1), static_cast<uint32_t>(col - 1)};
}

namespace {
// One to three letters alone (a whole-column reference such as "$C").
std::optional<uint32_t> parse_column_reference(std::string_view t) {
  std::string letters;
  for (char c : t)
    if (c != '$') letters += c;
  if (letters.empty() || letters.size() > 3) return std::nullopt;
  uint32_t col = 0;
  for (char c : letters) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return std::nullopt;
    col = col * 26 + static_cast<uint32_t>((c & ~0x20) - 'A' + 1);
  }
  return col - 1;
}
}  // namespace

std::optional<MergedRegion> parse_range_reference(std::string_view ref) {
  std::size_t colon = ref.find(':');
  std::string_view first = ref.substr(0, colon);
  auto a = parse_cell_reference(first);
  if (!a)
    if (auto col = parse_column_reference(first)) a = std::pair<uint32_t, uint32_t>{0, *col};
  if (!a) return std::nullopt;
  auto b = a;
  if (colon != std::string_view::npos) {
    std::string_view second = ref.substr(colon + 1);
    second = second.substr(0, second.find(':'));
    b = parse_cell_reference(second);
    if (!b)
      if (auto col = parse_column_reference(second)) b = std::pair<uint32_t, uint32_t>{1'048'575, *col};
  }
  // A range whose end precedes its start names no cells.
  if (!b || b->first < a->first || b->second < a->second) return std::nullopt;
  return MergedRegion{a->first, a->second, b->first, b->second};
}

std::string column_letters(uint64_t col) {
  std::string s;
  uint64_t n = col + 1;
  while (n > 0) {
    uint64_t rem = (n - 1) % 26;
    s.insert(s.begin(), static_cast<char>('A' + rem));
    n = (n - 1) / 26;
  }
  return s;
}

std::vector<std::string> read_shared_strings(std::string_view xml) {
  SharedStrings s;
  run_stream(s, xml, ss_start, ss_end, ss_chars);
  return std::move(s.out);
}

namespace {

std::optional<SheetXml> read_sheet(std::string_view xml, const PartCheck* check, std::string_view sheet_name,
                                   const std::vector<std::string>& shared_strings,
                                   const std::shared_ptr<const StyleFormats>& formats, const RichImageMap* images,
                                   SheetStreaming how) {
  SheetStream s;
  s.shared = &shared_strings;
  s.formats = formats.get();
  // A truncated or damaged part keeps the cells read before the damage.
  if (run_sheet_stream(s, xml, how, check) == Streamed::dropped) return std::nullopt;
  SheetXml out;
  out.lookup.formats = formats;
  out.lookup.styles = std::move(s.styles);
  // In-cell pictures sit in error-valued cells; a sheet without one shows none.
  if (images && !images->empty() && s.any_error)
    for (const auto& [key, index] : s.value_metadata)
      if (auto it = images->find(index); it != images->end()) out.lookup.images[key] = it->second;
  if (!s.merge_bad) out.merged = std::move(s.merged);
  if (s.cells.empty()) return out;
  uint32_t r0 = UINT32_MAX, r1 = 0, c0 = UINT32_MAX, c1 = 0;
  for (const auto& c : s.cells) {
    r0 = std::min(r0, c.row);
    r1 = std::max(r1, c.row);
    c0 = std::min(c0, c.col);
    c1 = std::max(c1, c.col);
  }
  uint64_t rows = uint64_t{r1} - r0 + 1, cols = uint64_t{c1} - c0 + 1;
  uint64_t area = rows * cols;
  uint64_t limit = sheet_max_cells();
  if (area > limit) {
    std::fputs(fmt::format("vellith: sheet {}: used area {}\u00d7{} cells ({}) exceeds VELLITH_SHEET_MAX_CELLS ({}); "
                           "sheet skipped\n",
                           sheet_name, rows, cols, area, limit)
                   .c_str(),
               stderr);
    return std::nullopt;
  }
  constexpr uint64_t kRangeLimit = 100'000'000;
  if (area > kRangeLimit) {
    std::fputs(fmt::format("vellith: sheet {}: Cell limit exceeded ({} cells requested, max {}); sheet skipped\n",
                           sheet_name, area, kRangeLimit)
                   .c_str(),
               stderr);
    return std::nullopt;
  }
  out.range.first_row = r0;
  out.range.first_col = c0;
  out.range.last_row = r1;
  out.range.last_col = c1;
  out.range.cells.assign(area, CellEmpty{});
  // In document order: a later entry for the same cell replaces an earlier one.
  for (auto& c : s.cells) out.range.cells[(uint64_t{c.row} - r0) * cols + (c.col - c0)] = std::move(c.value);
  return out;
}

}  // namespace

std::optional<SheetXml> read_sheet_xml(std::string_view xml, std::string_view sheet_name,
                                       const std::vector<std::string>& shared_strings,
                                       const std::shared_ptr<const StyleFormats>& formats, const RichImageMap* images,
                                       SheetStreaming how) {
  return read_sheet(xml, nullptr, sheet_name, shared_strings, formats, images, how);
}

std::optional<SheetXml> read_sheet_part(std::string_view bytes, std::string_view part_name, uint64_t depth_limit,
                                        std::string_view sheet_name, const std::vector<std::string>& shared_strings,
                                        const std::shared_ptr<const StyleFormats>& formats, const RichImageMap* images,
                                        SheetStreaming how) {
  PartCheck check{part_name, depth_limit};
  return read_sheet(bytes, &check, sheet_name, shared_strings, formats, images, how);
}

}  // namespace vellith::sheets
