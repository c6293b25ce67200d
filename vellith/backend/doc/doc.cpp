// The Word binary reader's entry: the generation of the file, its File Information Block, the
// streams it names, the piece table and side tables, then the body walk and what lies outside
// the main text (text boxes, headers and footers, notes, comments).
#include "vellith/backend/doc/doc.h"

#include <fmt/format.h>

#include "vellith/backend/cfb/cfb.h"
#include "vellith/backend/doc/model.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/offcrypto/decrypt.h"

namespace vellith {

namespace {

using namespace doc;

ConvertError fail(std::string text) { return ConvertError::parse(std::move(text)); }

// A stream whose sectors follow one another in the file, as a view of the file's own bytes (the
// reader then copies none of it); none when it is scattered or cannot be placed.
std::optional<std::string_view> stream_in_place(const CfbFile& cfb, uint32_t id) {
  auto extents = cfb_stream_extents(cfb, id);
  if (!extents) return std::nullopt;
  if (extents->empty()) return std::string_view{};
  for (size_t i = 1; i < extents->size(); ++i)
    if ((*extents)[i].first != (*extents)[i - 1].second) return std::nullopt;
  return cfb.input.substr(extents->front().first, extents->back().second - extents->front().first);
}

// The stream in place when it lies in one run, else copied into `copy`; none when unreadable.
std::optional<std::string_view> stream_bytes(const CfbFile& cfb, uint32_t id, std::string& copy) {
  if (auto view = stream_in_place(cfb, id)) return view;
  auto read = read_cfb_stream(cfb, id);
  if (!read) return std::nullopt;
  copy = std::move(*read);
  return std::string_view(copy);
}

struct FcLcb {
  uint32_t fc = 0, lcb = 0;
};

// The slice of a table, empty when it does not lie inside the stream.
std::string_view table_slice(std::string_view stream, FcLcb p) { return slice(stream, p.fc, p.lcb); }
std::string_view table_slice(const CfbStreamView& stream, FcLcb p) { return slice(stream, p.fc, p.lcb); }

struct Fib97 {
  StoryLengths lengths;
  std::vector<FcLcb> pairs;
  FcLcb pair(size_t i) const { return i < pairs.size() ? pairs[i] : FcLcb{}; }
};

std::expected<Fib97, ConvertError> read_fib97(const CfbStreamView& w) {
  auto need = [&](std::string_view field, uint64_t bytes) -> std::optional<ConvertError> {
    if (w.size() >= bytes) return std::nullopt;
    return fail(fmt::format("doc: FIB truncated — {} needs {} bytes, WordDocument has {}", field, bytes, w.size()));
  };
  if (auto e = need("csw", 34)) return std::unexpected(*e);
  uint64_t csw = u16_at(w, 32);
  if (auto e = need("cslw", 36 + 2 * csw)) return std::unexpected(*e);
  uint64_t cslw = u16_at(w, 34 + 2 * csw);
  if (cslw <= 3)
    return std::unexpected(fail(fmt::format("doc: FIB's fibRgLw has {} entries, too few for ccpText", cslw)));
  if (auto e = need("ccpText", 52 + 2 * csw)) return std::unexpected(*e);
  uint64_t lw = 36 + 2 * csw;
  if (auto e = need("cbRgFcLcb", 38 + 2 * csw + 4 * cslw)) return std::unexpected(*e);
  uint64_t cb = u16_at(w, 36 + 2 * csw + 4 * cslw);
  uint64_t blob = 38 + 2 * csw + 4 * cslw;
  if (auto e = need("fibRgFcLcbBlob", blob + 8 * cb)) return std::unexpected(*e);
  Fib97 f;
  auto entry = [&](uint64_t i) -> uint64_t { return i < cslw ? u32_at(w, lw + 4 * i) : 0; };
  f.lengths.text = entry(3);
  f.lengths.ftn = entry(4);
  f.lengths.hdd = entry(5);
  f.lengths.atn = entry(7);
  f.lengths.edn = entry(8);
  f.lengths.txbx = entry(9);
  f.lengths.hdr_txbx = entry(10);
  f.pairs.resize(std::min<uint64_t>(cb, 200));
  for (uint64_t i = 0; i < f.pairs.size(); ++i)
    f.pairs[i] = FcLcb{u32_at(w, blob + 8 * i), u32_at(w, blob + 8 * i + 4)};
  return f;
}

std::vector<uint64_t> annotation_cps(std::string_view plc, uint64_t record) {
  std::vector<uint64_t> out;
  if (plc.size() < 4) return out;
  uint64_t n = (plc.size() - 4) / (4 + record);
  for (uint64_t i = 0; i < n; ++i) out.push_back(u32_at(plc, 4 * i));
  return out;
}

ReaderOutcome convert_word97(const DocOptions& options, const ConvertSource& source, const CfbFile& cfb,
                             CfbStreamView stream, uint16_t flags) {
  Reader r;
  r.word = std::move(stream);
  const CfbStreamView& word = r.word;
  auto fib = read_fib97(word);
  if (!fib) return std::unexpected(fib.error());
  const char* table_name = (flags & 0x0200) ? "1Table" : "0Table";
  auto table_id = find_cfb_stream(cfb, table_name);
  std::string table_copy;
  auto table_stream = table_id ? stream_bytes(cfb, *table_id, table_copy) : std::nullopt;
  if (!table_stream) return std::unexpected(fail(fmt::format("doc: no {} stream", table_name)));
  std::string_view table = *table_stream;

  r.track_changes = options.track_changes;
  FcLcb clx = fib->pair(33);
  if (uint64_t{clx.fc} + clx.lcb > table.size())
    return std::unexpected(
        fail(fmt::format("doc: piece table (fcClx {}, lcbClx {}) lies outside the {} stream ({} bytes)", clx.fc,
                         clx.lcb, table_name, table.size())));
  auto pieces = parse_clx(table.substr(clx.fc, clx.lcb), ClxMode::word97);
  if (!pieces)
    return std::unexpected(
        fail(fmt::format("doc: bad piece table (fcClx {}, lcbClx {} in {}", clx.fc, clx.lcb, table_name)));
  r.pieces = std::move(*pieces);
  r.styles = read_style_sheet(table_slice(table, fib->pair(1)), false);
  if (!options.style_outline) clear_style_outline_levels(r.styles);
  r.chpx_bte = table_slice(table, fib->pair(12));
  r.papx_bte = table_slice(table, fib->pair(13));
  FcLcb lst = fib->pair(73);
  r.lists = read_list_tables(lst.fc <= table.size() ? table.substr(lst.fc) : std::string_view{}, lst.lcb,
                             table_slice(table, fib->pair(74)));
  auto data = read_named_cfb_stream(cfb, "Data");
  std::string data_bytes = data ? std::move(*data) : std::string{};
  r.data = data_bytes;
  r.shape_anchors = read_shape_anchors(table_slice(table, fib->pair(40)));
  for (const auto& [cp, id] : r.shape_anchors) r.shape_at.emplace(cp, id);
  r.art = read_office_art(table_slice(table, fib->pair(50)), word);
  r.fonts = read_font_names(table_slice(table, fib->pair(15)));
  r.annotation_cps = annotation_cps(table_slice(table, fib->pair(4)), 30);
  const StoryLengths& l = fib->lengths;
  const uint64_t txbx_base = l.text + l.ftn + l.hdd + l.atn + l.edn;
  r.text_boxes = read_text_box_stories(table_slice(table, fib->pair(56)), txbx_base, l.txbx);
  read_bookmarks(r, table_slice(table, fib->pair(21)), table_slice(table, fib->pair(22)), fib->lengths.text);
  TableCellBudget budget = table_cell_budget();
  r.budget = &budget;

  VellithDocument out = new_document(source.name);
  walk_text(r, 0, l.text, true, out);
  append_unplaced_text_boxes(r, out);
  r.header_shape_anchors = read_shape_anchors(table_slice(table, fib->pair(41)));
  r.header_text_boxes = read_text_box_stories(table_slice(table, fib->pair(58)), txbx_base + l.txbx, l.hdr_txbx);

  SectionFlags sections = read_section_flags(table_slice(table, fib->pair(6)), word, false);
  FcLcb dop = fib->pair(31);
  bool facing = dop.lcb != 0 && (u8_at(table_slice(table, dop), 0) & 1) != 0;
  push_header_groups(read_headers(r, table_slice(table, fib->pair(11)), l.text + l.ftn, l.hdd, sections, facing), out);
  uint64_t atn_base = l.text + l.ftn + l.hdd, edn_base = atn_base + l.atn;
  for (const auto& note :
       read_notes(r, table_slice(table, fib->pair(2)), table_slice(table, fib->pair(3)), l.text, l.ftn))
    out.nodes.emplace_back(node::LabeledText{"footnote", escape_html_text(escape_underscores(note)), std::nullopt});
  for (const auto& note :
       read_notes(r, table_slice(table, fib->pair(46)), table_slice(table, fib->pair(47)), edn_base, l.edn))
    out.nodes.emplace_back(node::LabeledText{"footnote", escape_html_text(escape_underscores(note)), std::nullopt});
  CommentInput comments{table_slice(table, fib->pair(4)),
                        table_slice(table, fib->pair(5)),
                        table_slice(table, fib->pair(36)),
                        table_slice(table, fib->pair(112)),
                        atn_base,
                        l.atn};
  push_comment_nodes(read_comments(r, comments), out);
  return out;
}

ReaderOutcome convert_word6(const DocOptions& options, const ConvertSource& source, CfbStreamView stream,
                            uint16_t flags) {
  Reader r;
  r.word = std::move(stream);
  const CfbStreamView& word = r.word;
  auto need = [&](std::string_view field, uint64_t bytes) -> std::optional<ConvertError> {
    if (word.size() >= bytes) return std::nullopt;
    return fail(fmt::format("doc: Word 6/95 FIB truncated — no {} at {:#x} ({} bytes)", field, bytes - 4, word.size()));
  };
  if (auto e = need("fcMin", 28)) return std::unexpected(*e);
  if (auto e = need("fcMac", 32)) return std::unexpected(*e);
  if (auto e = need("ccpText", 56)) return std::unexpected(*e);
  StoryLengths l;
  l.text = u32_at(word, 52);
  l.ftn = u32_at(word, 56);
  l.hdd = u32_at(word, 60);
  l.mcr = u32_at(word, 64);
  l.atn = u32_at(word, 68);
  l.edn = u32_at(word, 72);
  l.txbx = u32_at(word, 76);
  l.hdr_txbx = u32_at(word, 80);
  const bool ext_char = (flags & 0x1000) != 0;

  r.word6 = true;
  r.track_changes = options.track_changes;
  if (flags & 0x0004) {
    if (auto e = need("fcClx", 356)) return std::unexpected(*e);
    if (auto e = need("lcbClx", 360)) return std::unexpected(*e);
    uint32_t fc = u32_at(word, 352), lcb = u32_at(word, 356);
    if (uint64_t{fc} + lcb > word.size())
      return std::unexpected(
          fail(fmt::format("doc: piece table (fcClx {}, lcbClx {}) lies outside the WordDocument stream ({} bytes)", fc,
                           lcb, word.size())));
    auto pieces = parse_clx(slice(word, fc, lcb), ext_char ? ClxMode::word6_wide : ClxMode::word6_narrow);
    if (!pieces)
      return std::unexpected(fail(fmt::format("doc: bad piece table (fcClx {}, lcbClx {} in WordDocument)", fc, lcb)));
    r.pieces = std::move(*pieces);
  } else {
    r.pieces = single_piece(u32_at(word, 24), u32_at(word, 28), ext_char, l);
  }
  auto pair = [&](uint64_t off) { return FcLcb{u32_at(word, off), u32_at(word, off + 4)}; };
  r.styles = read_style_sheet(table_slice(word, pair(96)), true);
  if (!options.style_outline) clear_style_outline_levels(r.styles);
  FcLcb atn = pair(120);
  if (atn.lcb >= 4) r.annotation_cps = annotation_cps(table_slice(word, atn), 20);
  r.chpx_bte = table_slice(word, pair(184));
  r.papx_bte = table_slice(word, pair(192));
  TableCellBudget budget = table_cell_budget();
  r.budget = &budget;

  VellithDocument out = new_document(source.name);
  walk_text(r, 0, l.text, true, out);

  SectionFlags sections = read_section_flags(table_slice(word, pair(136)), word, true);
  FcLcb dop = pair(336);
  bool facing = dop.lcb != 0 && (u8_at(table_slice(word, dop), 0) & 1) != 0;
  push_header_groups(read_headers(r, table_slice(word, pair(176)), l.text + l.ftn, l.hdd, sections, facing), out);
  if (l.ftn != 0)
    for (const auto& note : read_notes(r, table_slice(word, pair(104)), table_slice(word, pair(112)), l.text, l.ftn))
      out.nodes.emplace_back(node::LabeledText{"footnote", escape_html_text(escape_underscores(note)), std::nullopt});
  CommentInput comments{table_slice(word, atn),         table_slice(word, pair(128)),
                        table_slice(word, pair(376)),   {},
                        l.text + l.ftn + l.hdd + l.mcr, l.atn};
  push_comment_nodes(read_comments(r, comments), out);
  return out;
}

}  // namespace

ReaderOutcome doc_convert(const DocOptions& options, const ConvertSource& source) {
  if (options.track_changes == 2)
    return std::unexpected(ConvertError::unsupported_option(
        "doc: track_changes=all is not implemented by the .doc reader (the typed revisions it asks for are not "
        "read); accept and reject are"));
  std::string_view bytes = source.data();
  if (is_word2_file(bytes)) return read_word2(bytes, source.name);
  auto cfb = open_cfb(bytes);
  if (!cfb) return std::unexpected(fail(cfb_open_error("doc", bytes)));
  auto id = find_cfb_stream(*cfb, "WordDocument");
  if (!id) return std::unexpected(fail(cfb_missing_stream("doc", "WordDocument")));
  // Read where it lies: LibreOffice, for one, writes the stream in more than one run of sectors.
  CfbStreamHold word_stream;
  if (!hold_cfb_stream(*cfb, *id, word_stream))
    return std::unexpected(fail(cfb_unreadable_stream("doc", "WordDocument")));
  const CfbStreamView& word = word_stream.view;
  if (word.size() < 2)
    return std::unexpected(fail(fmt::format("doc: WordDocument stream too short for a FIB ({} bytes)", word.size())));
  uint16_t ident = u16_at(word, 0);
  uint16_t nfib = word.size() >= 4 ? u16_at(word, 2) : 0;
  uint16_t flags = word.size() >= 12 ? u16_at(word, 10) : 0;
  if (flags & 0x0100)
    return std::unexpected(offcrypto::encrypted_document_error(
        "doc", offcrypto::EncryptionError{offcrypto::EncryptionError::Kind::NeedPassword, {}}));
  if (ident == 0xA5EC) return convert_word97(options, source, *cfb, std::move(word_stream.view), flags);
  if (nfib >= 101 && nfib <= 105) return convert_word6(options, source, std::move(word_stream.view), flags);
  return std::unexpected(fail(fmt::format(
      "doc: unsupported Word binary format (wIdent 0x{:04X}, nFib {}); Word 6.0/95 and Word 97 or later are read",
      ident, nfib)));
}

ReaderOutcome route_doc(ReaderContext& c) {
  DocOptions o;
  o.track_changes = c.options.track_changes == 255 ? 0 : c.options.track_changes;
  o.style_outline = c.options.doc_style_outline;
  return doc_convert(o, c.source);
}

}  // namespace vellith
