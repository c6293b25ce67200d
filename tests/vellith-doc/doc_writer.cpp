/*
 * Builds Word documents byte by byte from small specs, so that a test controls what a reader will
 * meet. Two stream builders share the helpers for little-endian numbers, property pages and bin
 * tables: word97_stream keeps side structures in a separate table stream, while word6_stream
 * appends them to the main one. Both work in the same order: zeroed header, text from a fixed
 * offset, padding to 512 bytes, character pages, paragraph pages, then the style sheet and other
 * parts, whose offsets are patched back into the header. The make_ functions wrap the result in a
 * compound file.
 */
#include "doc_writer.h"

#include <algorithm>
#include <stdexcept>

#include "../vellith-packages/cfb_writer.h"

namespace dtest {

// Low byte first on any host: 0x1234 gives the bytes 34 12. le32 builds on this, low half first.
std::string le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(static_cast<uint16_t>(v & 0xFFFF)) + le16(static_cast<uint16_t>(v >> 16)); }
std::string sprm(uint16_t op, const std::string& operand) { return le16(op) + operand; }
std::string sprm_u8(uint16_t op, uint8_t v) { return le16(op) + std::string(1, static_cast<char>(v)); }
std::string sprm_u16(uint16_t op, uint16_t v) { return le16(op) + le16(v); }

// Takes the cell edges, one more than there are cells, so b must hold at least one value. Three
// edges give a count of 2, a 7-byte body and a stored length of 8.
std::string cell_bounds(const std::vector<int16_t>& b) {
  std::string body(1, static_cast<char>(b.size() - 1));
  for (int16_t v : b) body += le16(static_cast<uint16_t>(v));
  // The length counts the bytes after it plus one.
  return le16(0xD608) + le16(static_cast<uint16_t>(body.size() + 1)) + body;
}

namespace {

constexpr uint32_t kTextAt = 2048;

// Overwrites in place, so the range must already exist in s; callers fill the header or page with
// zeros first.
void put16(std::string& s, uint64_t at, uint16_t v) { s.replace(at, 2, le16(v)); }
void put32(std::string& s, uint64_t at, uint32_t v) { s.replace(at, 4, le32(v)); }

// Only lengthens: a string already at or past `to` comes back unchanged.
std::string pad(std::string s, uint64_t to) {
  if (s.size() < to) s.resize(to, '\0');
  return s;
}

// One formatted disk page: `starts` holds the n + 1 file positions, `props` n property blobs
// (already in their stored form, empty for defaults); `bx` is 1 (CHPX) or 13 (PAPX).
std::string fkp(const std::vector<uint32_t>& starts, const std::vector<std::string>& props, uint64_t bx) {
  std::string page(512, '\0');
  uint64_t n = props.size();
  for (uint64_t i = 0; i <= n; ++i) put32(page, 4 * i, starts[i]);
  // Blobs fill the page downwards while positions and index bytes grow from the front; the last
  // byte is kept for the run count. A blob starts at an even offset because its index byte stores
  // offset / 2: a 5-byte blob on an empty page starts at 506 and is stored as 253.
  uint64_t top = 511;
  for (uint64_t i = 0; i < n; ++i) {
    // The index byte stays zero, which marks a run with default properties.
    if (props[i].empty()) continue;
    top = (top - props[i].size()) & ~uint64_t{1};
    // The front area takes 4 bytes per position and bx per run. Sixteen paragraph runs with bx 13
    // need 68 + 208 = 276 bytes, which leaves 276 to 510 for blobs.
    if (top < 4 * (n + 1) + bx * n) throw std::runtime_error("properties do not fit one page");
    page.replace(top, props[i].size(), props[i]);
    page[4 * (n + 1) + bx * i] = static_cast<char>(top / 2);
  }
  page[511] = static_cast<char>(n);
  return page;
}

// Runs spread over as many pages as they need, and the bin table that finds them.
struct Paged {
  std::string pages, bin_table;
};
// Cuts the runs into pages of 16. first_page is the number of the 512-byte block where the caller
// must then append the pages. For 20 runs the bin table holds starts[0], starts[16] and
// starts[20], then two page numbers: 20 bytes, or 16 with word6, whose page numbers take two
// bytes.
Paged paged(const std::vector<uint32_t>& starts, const std::vector<std::string>& props, uint64_t bx,
            uint32_t first_page, bool word6 = false) {
  const size_t per_page = 16;
  Paged out;
  std::vector<uint32_t> firsts;
  std::vector<uint32_t> numbers;
  for (size_t a = 0; a < props.size(); a += per_page) {
    size_t b = std::min(props.size(), a + per_page);
    // One more position than runs: the end of a page's last run is also the first position of the
    // next page.
    std::vector<uint32_t> st(starts.begin() + static_cast<long>(a), starts.begin() + static_cast<long>(b) + 1);
    std::vector<std::string> pr(props.begin() + static_cast<long>(a), props.begin() + static_cast<long>(b));
    firsts.push_back(starts[a]);
    numbers.push_back(first_page + static_cast<uint32_t>(out.pages.size() / 512));
    out.pages += fkp(st, pr, bx);
  }
  for (uint32_t f : firsts) out.bin_table += le32(f);
  out.bin_table += le32(starts.back());
  for (uint32_t n : numbers) out.bin_table += word6 ? le16(static_cast<uint16_t>(n)) : le32(n);
  return out;
}

std::string style_sheet(const std::vector<StyleDef>& styles) {
  // The leading 6 counts the three values after it. Each style then follows its own length and is
  // padded to an even size, so the next one starts at an even offset.
  std::string s = le16(6) + le16(static_cast<uint16_t>(styles.size())) + le16(10) + le16(0);
  for (const auto& st : styles) {
    // The kind sits in the low 4 bits and the base style in the upper 12: a paragraph style with
    // base 4095 gives 0xFFF1.
    std::string d = le16(st.sti) + le16(static_cast<uint16_t>(st.stk | (st.base << 4))) +
                    le16(static_cast<uint16_t>(st.stk == 1 ? 2 : 1)) + le16(0) + le16(0);
    d += le16(1) + le16('S') + le16(0);  // the name "S"
    if (st.stk == 1) {
      std::string upx = le16(0) + st.para_grpprl;  // the style's istd is not read
      // The length is taken before padding, so a filler byte is not counted as part of the
      // modifiers.
      d += le16(static_cast<uint16_t>(upx.size())) + upx;
      if (d.size() % 2) d.push_back('\0');
      d += le16(0);  // an empty character UPX
    } else {
      d += le16(0);
    }
    if (d.size() % 2) d.push_back('\0');
    s += le16(static_cast<uint16_t>(d.size())) + d;
  }
  return s;
}

}  // namespace

std::string word97_stream(const DocSpec& spec) {
  std::string w(kTextAt, '\0');
  put16(w, 0, spec.ident);
  put16(w, 2, spec.nfib);
  put16(w, 10, spec.flags);
  const uint16_t csw = 14;
  put16(w, 32, csw);
  put16(w, 34 + 2 * csw, spec.cslw);
  // With csw at 14, cslw sits at offset 62 and its fields start at 64. The default cslw of 22 then
  // puts the pair count at 152 and pair i at 154 + 8 * i, so pair 33 is at 418.
  uint64_t lw = 36 + 2 * csw;
  // The main text is what the other stories leave of spec.text, so their lengths must fit in it
  // unless ccp_text is given.
  uint32_t ccp = spec.ccp_text.value_or(static_cast<uint32_t>(spec.text.size() - spec.ccp_ftn - spec.ccp_hdd -
                                                              spec.ccp_atn - spec.ccp_txbx - spec.ccp_hdr_txbx));
  // Field n exists only when cslw is greater than n. Without these guards a short header would get
  // story lengths in its pair area.
  if (spec.cslw > 3) put32(w, lw + 12, ccp);
  if (spec.cslw > 7) {
    put32(w, lw + 16, spec.ccp_ftn);
    put32(w, lw + 20, spec.ccp_hdd);
    put32(w, lw + 28, spec.ccp_atn);
  }
  if (spec.cslw > 10) {
    put32(w, lw + 36, spec.ccp_txbx);
    put32(w, lw + 40, spec.ccp_hdr_txbx);
  }
  uint64_t cb_at = lw + 4 * spec.cslw;
  const uint16_t pairs = 120;
  put16(w, cb_at, pairs);

  const uint64_t unit = spec.compressed ? 1 : 2;
  for (char16_t c : spec.text) {
    if (spec.compressed)
      w.push_back(static_cast<char>(c & 0xFF));
    else
      w += le16(c);
  }
  const auto text_end = static_cast<uint32_t>(kTextAt + unit * spec.text.size());
  // Pages are found by number, offset / 512, so they must start on a multiple of 512: 100 bytes of
  // text end at 2148 and are padded to 2560.
  w = pad(w, (w.size() + 511) / 512 * 512);
  auto fc = [&](uint64_t cp) { return static_cast<uint32_t>(kTextAt + unit * cp); };

  // Character page: the runs given, defaults between them.
  std::vector<uint32_t> starts{fc(0)};
  std::vector<std::string> props;
  uint64_t at = 0;
  auto runs = spec.chars;
  // A test may list runs in any order, but they must not overlap, because positions on a page have
  // to ascend.
  std::sort(runs.begin(), runs.end(), [](const CharRun& a, const CharRun& b) { return a.cp_start < b.cp_start; });
  for (const auto& r : runs) {
    // A gap before a run becomes a default run. Ten characters with one run over 3 to 5 give the
    // positions of 0, 3, 5 and 10, and only the middle blob is filled.
    if (r.cp_start > at) {
      starts.push_back(fc(r.cp_start));
      props.emplace_back();
    }
    starts.push_back(fc(r.cp_end));
    props.push_back(std::string(1, static_cast<char>(r.grpprl.size())) + r.grpprl);
    at = r.cp_end;
  }
  // Empty text still gets one default run, so that there is a page and a bin table entry for it.
  if (at < spec.text.size() || props.empty()) {
    starts.push_back(text_end);
    props.emplace_back();
  }
  Paged chpx = paged(starts, props, 1, static_cast<uint32_t>(w.size() / 512));
  w += chpx.pages;

  std::vector<ParaRun> paras = spec.paras;
  if (paras.empty()) paras.push_back(ParaRun{spec.text.size(), 0, {}});
  std::vector<uint32_t> pstarts{fc(0)};
  std::vector<std::string> pprops;
  for (const auto& p : paras) {
    pstarts.push_back(fc(p.cp_end));
    std::string papx = le16(p.istd) + p.grpprl;
    // An istd with a 3-byte grpprl makes 5 bytes, cb 3; an istd alone is padded from 2 bytes to 3,
    // cb 2.
    if (papx.size() % 2 == 0) papx.push_back('\0');  // stored length is 2 * cb - 1
    pprops.push_back(std::string(1, static_cast<char>((papx.size() + 1) / 2)) + papx);
  }
  Paged papx = paged(pstarts, pprops, 13, static_cast<uint32_t>(w.size() / 512));
  w += papx.pages;

  // Table stream parts.
  std::map<int, std::string> parts = spec.table_parts;
  // Defaults are built only for indexes the test did not supply, so a part given at 33 also wins
  // over spec.clx.
  if (!parts.count(33)) {
    std::string plc = le32(0) + le32(static_cast<uint32_t>(spec.text.size()));
    // Bit 30 marks an 8-bit piece, which stores twice its offset: 2048 becomes 0x40001000.
    uint32_t piece_fc = spec.compressed ? ((kTextAt * 2) | 0x40000000u) : kTextAt;
    plc += le16(0) + le32(piece_fc) + le16(0);
    parts[33] = spec.clx.value_or(std::string("\x02", 1) + le32(static_cast<uint32_t>(plc.size())) + plc);
  }
  if (!parts.count(1)) parts[1] = style_sheet(spec.styles);
  if (!parts.count(12)) parts[12] = chpx.bin_table;
  if (!parts.count(13)) parts[13] = papx.bin_table;
  std::string table = spec.table_prefix;
  // Offsets include the prefix, so with the default four-byte prefix the first part sits at 4. The
  // lcb map changes just the recorded length; the bytes are still written whole.
  for (const auto& [index, bytes] : parts) {
    uint64_t off = table.size();
    table += bytes;
    uint32_t lcb = spec.lcb.count(index) ? spec.lcb.at(index) : static_cast<uint32_t>(bytes.size());
    put32(w, cb_at + 2 + 8 * index, static_cast<uint32_t>(off));
    put32(w, cb_at + 2 + 8 * index + 4, lcb);
  }
  w += "TABLE:" + table;  // kept here only so tests can find it; the reader uses the table stream
  return w;
}

std::string make_word97(const DocSpec& spec) {
  std::string w = word97_stream(spec);
  // Undoes the append at the end of word97_stream. Searching from the back keeps the same letters
  // in 8-bit document text from being taken for the marker.
  size_t cut = w.rfind("TABLE:");
  std::string table = w.substr(cut + 6);
  w.resize(cut);
  std::vector<ptest::CfbStream> streams{{"WordDocument", w, ""}};
  // The stream name must follow the flag bit, since a reader picks the table stream by it. Without
  // with_table the header pairs stay filled but the stream is absent.
  if (spec.with_table) streams.push_back({(spec.flags & 0x0200) ? "1Table" : "0Table", table, ""});
  if (spec.data) streams.push_back({"Data", *spec.data, ""});
  return ptest::make_cfb(streams);
}

// The fixed records of the lists come first, then their levels in the same order. *lcb counts just
// the first block, 2 + 28 bytes per list: two lists give 58, though the returned string is longer.
std::string plf_lst(const std::vector<ListDef>& lists, uint32_t* lcb) {
  std::string head = le16(static_cast<uint16_t>(lists.size()));
  std::string levels;
  for (const auto& l : lists) {
    std::string lstf = le32(static_cast<uint32_t>(l.lsid)) + std::string(22, '\0');
    lstf.push_back(static_cast<char>(l.levels.size() == 1 ? 1 : 0));
    lstf.push_back('\0');
    head += lstf;
    size_t count = l.levels.size() == 1 ? 1 : 9;
    for (size_t k = 0; k < count; ++k) {
      // Missing levels get a placeholder unit and a dot. That text starts with a zero unit, so its
      // length must be passed or it would end up empty.
      ListLevel lv = k < l.levels.size() ? l.levels[k] : ListLevel{0, 1, std::u16string(u"\x0000.", 2)};
      std::string rec = le32(static_cast<uint32_t>(lv.start));
      rec.push_back(static_cast<char>(lv.nfc));
      rec += std::string(23, '\0');  // to offset 28; no property lists
      rec += le16(static_cast<uint16_t>(lv.text.size()));
      for (char16_t c : lv.text) rec += le16(c);
      levels += rec;
    }
  }
  *lcb = static_cast<uint32_t>(head.size());
  return head + levels;
}

// Each entry takes 16 bytes. The order of lsids matters, because paragraphs refer to an entry by
// its position.
std::string plf_lfo(const std::vector<int32_t>& lsids) {
  std::string s = le32(static_cast<uint32_t>(lsids.size()));
  for (int32_t id : lsids) s += le32(static_cast<uint32_t>(id)) + std::string(12, '\0');
  return s;
}

// The length byte of a record does not count itself: a four-letter name gives 39 + 8 + 2 = 49. A
// name can have at most 107 characters before the length outgrows its byte.
std::string font_table(const std::vector<std::string>& names) {
  std::string s = le16(static_cast<uint16_t>(names.size())) + le16(0);
  for (const auto& n : names) {
    std::string ffn(39, '\0');
    for (char c : n) ffn += le16(static_cast<uint16_t>(static_cast<unsigned char>(c)));
    ffn += le16(0);
    s.push_back(static_cast<char>(ffn.size()));
    s += ffn;
  }
  return s;
}

// ----- Word 6.0/95

namespace {

// Unlike style_sheet, names are 8-bit and each style carries both paragraph and character
// modifiers. Padding keeps every length field at an even offset: the name "S" brings d to 13
// bytes, so one zero is added.
std::string word6_style_sheet(const std::vector<Word6Style>& styles) {
  std::string s = le16(4) + le16(static_cast<uint16_t>(styles.size())) + le16(10);
  for (size_t istd = 0; istd < styles.size(); ++istd) {
    const auto& st = styles[istd];
    std::string d = le16(st.sti) + le16(static_cast<uint16_t>(1 | (st.base << 4))) + le16(0) + le16(0) + le16(0);
    d += std::string(1, static_cast<char>(st.name.size())) + st.name + std::string(1, '\0');
    if (d.size() % 2) d.push_back('\0');
    d += le16(static_cast<uint16_t>(2 + st.para_grpprl.size())) + le16(static_cast<uint16_t>(istd)) + st.para_grpprl;
    if (d.size() % 2) d.push_back('\0');
    d += le16(static_cast<uint16_t>(st.char_grpprl.size())) + st.char_grpprl;
    if (d.size() % 2) d.push_back('\0');
    s += le16(static_cast<uint16_t>(d.size())) + d;
  }
  return s;
}

}  // namespace

// The text before and after the number shares the bytes from 20 to 51, so together they may have
// 32 characters if the block is to stay 52 bytes long. "(" and ")" give lengths 1 and 1 and land
// at 20 and 21.
std::string anld(uint8_t nfc, uint16_t start, const std::string& before, const std::string& after) {
  std::string b(52, '\0');
  b[0] = static_cast<char>(nfc);
  b[1] = static_cast<char>(before.size());
  b[2] = static_cast<char>(after.size());
  b.replace(10, 2, le16(start));
  b.replace(20, before.size() + after.size(), before + after);
  return std::string(1, '\x0C') + std::string(1, static_cast<char>(b.size())) + b;
}

std::string word6_stream(const Word6Spec& spec) {
  constexpr uint32_t kText = 512;
  std::string w(kText, '\0');
  put16(w, 0, 0xA5DC);
  put16(w, 2, spec.nfib);
  put16(w, 10, spec.flags);
  const auto total = static_cast<uint32_t>(spec.text.size());
  put32(w, 24, kText);
  put32(w, 28, kText + total);
  put32(w, 52, total - spec.ccp_ftn - spec.ccp_hdd);
  put32(w, 56, spec.ccp_ftn);
  put32(w, 60, spec.ccp_hdd);
  w += spec.text;
  w = pad(w, (w.size() + 511) / 512 * 512);
  auto fc = [&](uint64_t cp) { return static_cast<uint32_t>(kText + cp); };

  std::vector<uint32_t> starts{fc(0)};
  std::vector<std::string> props;
  uint64_t at = 0;
  // Runs are used in the order given, so unlike word97_stream this needs them sorted already.
  for (const auto& r : spec.chars) {
    if (r.cp_start > at) {
      starts.push_back(fc(r.cp_start));
      props.emplace_back();
    }
    starts.push_back(fc(r.cp_end));
    props.push_back(std::string(1, static_cast<char>(r.grpprl.size())) + r.grpprl);
    at = r.cp_end;
  }
  if (at < spec.text.size() || props.empty()) {
    starts.push_back(fc(spec.text.size()));
    props.emplace_back();
  }
  Paged chpx = paged(starts, props, 1, static_cast<uint32_t>(w.size() / 512), true);
  w += chpx.pages;

  std::vector<ParaRun> paras = spec.paras;
  if (paras.empty()) paras.push_back(ParaRun{spec.text.size(), 0, {}});
  std::vector<uint32_t> pstarts{fc(0)};
  std::vector<std::string> pprops;
  for (const auto& p : paras) {
    pstarts.push_back(fc(p.cp_end));
    std::string papx = le16(p.istd) + p.grpprl;
    // Here cb counts the stored bytes in pairs: an istd with a 3-byte grpprl makes 5 bytes, is
    // padded to 6 and gets cb 3.
    if (papx.size() % 2) papx.push_back('\0');  // stored length is 2 * cb
    pprops.push_back(std::string(1, static_cast<char>(papx.size() / 2)) + papx);
  }
  Paged papx = paged(pstarts, pprops, 7, static_cast<uint32_t>(w.size() / 512), true);
  w += papx.pages;

  std::map<uint32_t, std::string> parts = spec.parts;
  // Set without a check, unlike the defaults in word97_stream, so these three replace whatever a
  // test put at the same offsets.
  parts[96] = word6_style_sheet(spec.styles);
  parts[184] = chpx.bin_table;
  parts[192] = papx.bin_table;
  for (const auto& [field, bytes] : parts) {
    // The current end of the stream is where the part will start, so the pair must be patched
    // before the append.
    put32(w, field, static_cast<uint32_t>(w.size()));
    put32(w, field + 4, static_cast<uint32_t>(bytes.size()));
    w += bytes;
  }
  return w;
}

std::string make_word6(const Word6Spec& spec) { return ptest::make_cfb({{"WordDocument", word6_stream(spec), ""}}); }

}  // namespace dtest
