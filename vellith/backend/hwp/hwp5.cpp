// The reader entry and the HWP 5 compound-file form: file header, DocInfo tables and the record
// streams of the body sections, paragraph by paragraph with their controls.
#include <algorithm>
#include <charconv>

#include "base/utf8.h"
#include "fmt/format.h"
#include "vellith/backend/cfb/cfb.h"
#include "vellith/backend/hwp/hwp.h"
#include "vellith/backend/images.h"
#include "vellith/backend/legacy/support.h"
#include "vellith/backend/offcrypto/decrypt.h"
#include "vellith/error.h"

namespace vellith::hwp {

namespace {

std::uint32_t u32_at(std::string_view d, std::size_t o) {
  if (o + 4 > d.size()) return 0;
  return static_cast<std::uint8_t>(d[o]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(d[o + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(d[o + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(d[o + 3])) << 24;
}
std::uint16_t u16_at(std::string_view d, std::size_t o) {
  if (o + 2 > d.size()) return 0;
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(d[o]) | static_cast<std::uint8_t>(d[o + 1]) << 8);
}
std::span<const std::uint8_t> as_span(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct EmbeddedData {
  std::string name;
  bool compressed = false;
};

struct DocInfo {
  std::vector<StyledStyle> char_shapes;
  std::vector<ParaKind> para_kinds;
  std::vector<std::optional<EmbeddedData>> embedded;
};

constexpr std::uint32_t kTable = 0x74626C20, kShape = 0x67736F20, kHeader = 0x68656164, kFooter = 0x666F6F74,
                        kFootnote = 0x666E2020, kEndnote = 0x656E2020, kEquation = 0x65716564, kOverlap = 0x74637073,
                        kDutmal = 0x74647574;
constexpr int kMaxDepth = 64;

struct Reader {
  DocInfo info;
  const CfbFile* cfb = nullptr;
  PictureCache pictures;
  std::vector<DocNode> furniture;
  std::vector<Item> queue;
  int depth = 0;
  std::string_view stream;
  std::vector<Record> records;

  std::string_view data(std::size_t i) const {
    return stream.substr(records[i].start, records[i].end - records[i].start);
  }
  std::size_t extent_end(std::size_t i) const {
    std::size_t j = i + 1;
    while (j < records.size() && records[j].level > records[i].level) ++j;
    return j;
  }
};

DocInfo read_doc_info(std::string_view stream, bool compressed) {
  DocInfo info;
  for (const Record& r : split_hwp_records(stream)) {
    std::string_view d = stream.substr(r.start, r.end - r.start);
    if (r.tag == 21) {
      std::uint32_t attr = d.size() >= 50 ? u32_at(d, 46) : 0;
      StyledStyle s;
      s.bold = attr & 2;
      s.italic = attr & 1;
      s.underline = (attr & 0xC) == 4;
      s.strike = (attr & 0x1C0000) != 0;
      s.script = (attr & 0x8000) ? 2 : (attr & 0x10000) ? 1 : 0;
      info.char_shapes.push_back(s);
    } else if (r.tag == 25) {
      ParaKind k;
      if (d.size() >= 4) {
        std::uint32_t attr = u32_at(d, 0);
        std::uint32_t t = (attr >> 23) & 3, v = (attr >> 25) & 7;
        if (t == 2)
          k = {1, static_cast<std::uint8_t>(v)};
        else if (t == 3)
          k = {0, static_cast<std::uint8_t>(v)};
        else if (t == 1)
          k = {3, static_cast<std::uint8_t>(std::min<std::uint32_t>(v, 5) + 1)};
      }
      info.para_kinds.push_back(k);
    } else if (r.tag == 18) {
      std::optional<EmbeddedData> e;
      if (d.size() >= 4 && (u16_at(d, 0) & 0xF) == 1) {
        if (auto ext = read_hwp_wchar_string(d, 4)) {
          std::uint16_t mode = (u16_at(d, 0) >> 4) & 3;
          e = EmbeddedData{fmt::format("BIN{:04X}.{}", u16_at(d, 2), *ext), mode == 1   ? true
                                                                            : mode == 2 ? false
                                                                                        : compressed};
        }
      }
      info.embedded.push_back(std::move(e));
    }
  }
  return info;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return low(x) == low(y);
         });
}
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::optional<PictureImage> load_picture(Reader& rd, std::uint16_t id) {
  return use_picture(rd.pictures, std::to_string(id), [&]() -> std::optional<PictureImage> {
    if (id == 0 || id > rd.info.embedded.size() || !rd.info.embedded[id - 1]) return std::nullopt;
    const EmbeddedData& e = *rd.info.embedded[id - 1];
    const CfbEntry* found = nullptr;
    for (const CfbEntry& entry : rd.cfb->entries)
      if (entry.type == 2 && ascii_iequal(entry.name, e.name)) {
        found = &entry;
        break;
      }
    if (!found) return std::nullopt;
    auto bytes = read_named_cfb_stream(*rd.cfb, found->name);
    if (!bytes) return std::nullopt;
    std::string raw = std::move(*bytes);
    if (e.compressed) {
      if (auto inflated = hwp_inflate_stream(raw, e.name)) raw = std::move(*inflated);
    }
    return normalize_embedded_image(ascii_lower(e.name), Bytes(raw.begin(), raw.end()));
  });
}

std::size_t read_paragraph(Reader& rd, std::size_t index, std::vector<Item>& items);

// The paragraphs of a list header at `i`; returns the index after them.
std::size_t read_list(Reader& rd, std::size_t i, std::uint16_t level, std::vector<Item>& items) {
  std::size_t j = i + 1;
  while (j < rd.records.size() && rd.records[j].tag == 66 && rd.records[j].level == level) {
    std::string_view head = rd.data(j);
    const bool last = head.size() >= 4 && (u32_at(head, 0) & 0x80000000u);
    j = read_paragraph(rd, j, items);
    if (last) break;
  }
  return j;
}

void read_control_children(Reader& rd, std::size_t l, std::vector<Item>& items) {
  const std::size_t end = rd.extent_end(l);
  std::size_t j = l + 1;
  while (j < end) {
    const Record& r = rd.records[j];
    if (r.tag == 72) {
      j = std::max(read_list(rd, j, r.level, items), j + 1);
    } else if (r.tag == 85) {
      node::Picture pic;
      std::string_view d = rd.data(j);
      if (d.size() > 72) pic.image = load_picture(rd, u16_at(d, 71));
      items.emplace_back(DocNode(std::move(pic)));
      ++j;
    } else {
      ++j;
    }
  }
}

StyledStyle style_at(const Reader& rd, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs,
                     std::size_t i) {
  std::uint32_t id = 0;
  if (!pairs.empty() && i >= pairs.front().first)
    for (const auto& [pos, shape] : pairs)
      if (pos <= i) id = shape;
  return id < rd.info.char_shapes.size() ? rd.info.char_shapes[id] : StyledStyle{};
}

void handle_control(Reader& rd, std::size_t l, StyledText& builder, const ParaKind& kind, std::vector<Item>& items) {
  std::string_view head = rd.data(l);
  const std::uint32_t id = u32_at(head, 0);
  switch (id) {
    case kHeader:
    case kFooter:
    case kFootnote:
    case kEndnote: {
      std::vector<Item> list;
      read_control_children(rd, l, list);
      push_furniture_text(id == kHeader   ? "page_header"
                          : id == kFooter ? "page_footer"
                                          : "footnote",
                          list, rd.furniture);
      break;
    }
    case kShape: {
      std::vector<Item> list;
      read_control_children(rd, l, list);
      for (Item& item : list) rd.queue.push_back(std::move(item));
      break;
    }
    case kTable: {
      if (!builder.runs.empty()) {
        items.emplace_back(ParagraphItem{std::move(builder), kind});
        builder = {};
      }
      const std::size_t end = rd.extent_end(l);
      const std::uint16_t inner = rd.records[l].level + 1;
      std::uint64_t rows = 0, columns = 0;
      bool seen = false;
      std::optional<std::string> caption;
      std::vector<Cell> cells;
      std::size_t j = l + 1;
      while (j < end) {
        const Record& r = rd.records[j];
        if (r.level != inner) {
          ++j;
          continue;
        }
        std::string_view d = rd.data(j);
        if (r.tag == 77) {
          rows = d.size() >= 6 ? u16_at(d, 4) : 0;
          columns = d.size() >= 8 ? u16_at(d, 6) : 0;
          seen = true;
          ++j;
        } else if (r.tag == 72) {
          Cell c;
          c.column = d.size() >= 10 ? u16_at(d, 8) : 0;
          c.row = d.size() >= 12 ? u16_at(d, 10) : 0;
          c.column_span = d.size() >= 14 ? u16_at(d, 12) : 0;
          c.row_span = d.size() >= 16 ? u16_at(d, 14) : 0;
          std::vector<Item> list;
          j = std::max(read_list(rd, j, inner, list), j + 1);
          c.text = items_plain_text(list);
          if (seen)
            cells.push_back(std::move(c));
          else
            caption = std::move(c.text);
        } else {
          ++j;
        }
      }
      if (auto t = build_hwp_table(rows, columns, cells, caption)) items.emplace_back(std::move(*t));
      break;
    }
    case kEquation: {
      const std::size_t end = rd.extent_end(l);
      for (std::size_t j = l + 1; j < end; ++j)
        if (rd.records[j].tag == 88) {
          if (auto s = read_hwp_wchar_string(rd.data(j), 4)) push_styled_str(builder, *s, {});
          break;
        }
      break;
    }
    case kOverlap:
      if (auto s = read_hwp_wchar_string(head, 4)) push_styled_str(builder, *s, {});
      break;
    case kDutmal:
      if (auto main = read_hwp_wchar_string(head, 4)) {
        std::size_t units = 0;
        base::utf8::for_each_code_point(*main,
                                        [&](char32_t c, std::size_t, std::size_t) { units += c > 0xFFFF ? 2 : 1; });
        push_dutmal_text(builder, *main, read_hwp_wchar_string(head, 6 + 2 * units));
      }
      break;
    default: break;
  }
}

std::size_t read_paragraph(Reader& rd, std::size_t index, std::vector<Item>& items) {
  const std::size_t end = rd.extent_end(index);
  const std::uint16_t own = rd.records[index].level + 1;
  std::string_view head = rd.data(index);
  const std::uint16_t shape = head.size() >= 10 ? u16_at(head, 8) : 0;
  const ParaKind kind = shape < rd.info.para_kinds.size() ? rd.info.para_kinds[shape] : ParaKind{};
  std::vector<std::uint16_t> units;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  std::vector<std::size_t> controls;
  for (std::size_t j = index + 1; j < end; ++j) {
    if (rd.records[j].level != own) continue;
    if (rd.records[j].tag == 67)
      units = legacy::hwp_u16_units(as_span(rd.data(j)));
    else if (rd.records[j].tag == 68)
      pairs = legacy::hwp_char_shape_pairs(as_span(rd.data(j)));
    else if (rd.records[j].tag == 71)
      controls.push_back(j);
  }
  std::vector<Item> saved = std::move(rd.queue);
  rd.queue.clear();
  StyledText builder;
  std::size_t next_control = 0;
  std::size_t i = 0;
  while (i < units.size()) {
    const std::uint16_t u = units[i];
    if (u == 13) break;
    switch (u) {
      case 1:
      case 2:
      case 3:
      case 11:
      case 12:
      case 14:
      case 15:
      case 16:
      case 17:
      case 18:
      case 21:
      case 22:
      case 23:
        if (next_control < controls.size()) {
          const std::size_t l = controls[next_control++];
          if (rd.depth < kMaxDepth) {
            ++rd.depth;
            if (rd.data(l).size() >= 4) handle_control(rd, l, builder, kind, items);
            --rd.depth;
          }
        }
        i += 8;
        break;
      case 9:
        builder.pending_space = true;
        i += 8;
        break;
      case 4:
      case 5:
      case 6:
      case 7:
      case 8:
      case 19:
      case 20: i += 8; break;
      case 10:
      case 30:
      case 31:
        builder.pending_space = true;
        ++i;
        break;
      case 24:
        push_styled_char(builder, U'-', style_at(rd, pairs, i));
        ++i;
        break;
      default:
        if (u < 32) {
          ++i;
        } else if (u >= 0xD800 && u <= 0xDBFF) {
          char32_t c = U'\uFFFD';
          if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
            c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
          push_styled_char(builder, c, style_at(rd, pairs, i));
          i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
          push_styled_char(builder, U'\uFFFD', style_at(rd, pairs, i));
          ++i;
        } else {
          push_styled_char(builder, u, style_at(rd, pairs, i));
          ++i;
        }
    }
  }
  items.emplace_back(ParagraphItem{std::move(builder), kind});
  for (Item& q : rd.queue) items.push_back(std::move(q));
  rd.queue = std::move(saved);
  return end;
}

std::optional<std::uint32_t> section_number(std::string_view name) {
  if (!name.starts_with("Section")) return std::nullopt;
  std::string_view digits = name.substr(7);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

std::expected<std::string, ConvertError> read_stream(const CfbFile& cfb, bool compressed, std::uint32_t entry,
                                                     const std::string& name) {
  auto bytes = read_cfb_stream(cfb, entry);
  if (!bytes)
    return std::unexpected(
        ConvertError::parse(fmt::format("hwp: {} stream unreadable (file truncated or corrupt)", name)));
  if (!compressed) return std::move(*bytes);
  return hwp_inflate_stream(*bytes, name);
}

ReaderOutcome hwp5_convert(const ConvertSource& source, std::string_view bytes) {
  auto cfb = open_cfb(bytes);
  if (!cfb) return std::unexpected(ConvertError::parse(legacy::compound_file_error_text("hwp", as_span(bytes))));
  auto header = read_named_cfb_stream(*cfb, "FileHeader");
  if (!header) return std::unexpected(ConvertError::parse("hwp: no FileHeader stream"));
  if (header->size() < 17 || !header->starts_with("HWP Document File"))
    return std::unexpected(ConvertError::parse("hwp: the FileHeader is not an HWP document's"));
  const std::uint32_t flags = header->size() >= 40 ? u32_at(*header, 36) : 0;
  if (flags & 2) return std::unexpected(offcrypto::encrypted_document_error("HWP", offcrypto::EncryptionError{}));
  if (flags & 4)
    return std::unexpected(ConvertError::parse(
        "hwp: a distribution document (배포용 문서) — its text is stored encrypted for viewing in Hangul only"));
  const bool compressed = flags & 1;
  Reader rd;
  rd.cfb = &*cfb;
  const std::vector<std::uint32_t> root = cfb_storage_children(*cfb);
  for (std::uint32_t k : root)
    if (cfb->entries[k].type == 2 && cfb->entries[k].name == "DocInfo") {
      auto s = read_stream(*cfb, compressed, k, "DocInfo");
      if (!s) return std::unexpected(s.error());
      rd.info = read_doc_info(*s, compressed);
      break;
    }
  std::optional<std::uint32_t> body;
  for (std::uint32_t k : root)
    if (cfb->entries[k].type == 1 && cfb->entries[k].name == "BodyText") {
      body = k;
      break;
    }
  if (!body) return std::unexpected(ConvertError::parse("hwp: no BodyText storage"));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sections;
  for (std::uint32_t k : cfb_storage_children(*cfb, *body))
    if (cfb->entries[k].type == 2)
      if (auto n = section_number(cfb->entries[k].name)) sections.emplace_back(*n, k);
  std::sort(sections.begin(), sections.end());
  rd.pictures = new_picture_cache();
  std::vector<Item> items;
  for (const auto& [number, entry] : sections) {
    auto s = read_stream(*cfb, compressed, entry, fmt::format("BodyText/Section{}", number));
    if (!s) return std::unexpected(s.error());
    std::string stream = std::move(*s);
    rd.stream = stream;
    rd.records = split_hwp_records(stream);
    std::size_t j = 0;
    while (j < rd.records.size()) j = rd.records[j].tag == 66 ? read_paragraph(rd, j, items) : j + 1;
    rd.records.clear();
    rd.stream = {};
  }
  VellithDocument doc = new_document(source.name);
  emit_paragraphs(std::move(items), doc);
  for (DocNode& n : rd.furniture) push_node(doc, std::move(n));
  return doc;
}

}  // namespace

std::vector<Record> split_hwp_records(std::string_view s) {
  std::vector<Record> out;
  const std::size_t n = s.size();
  std::size_t o = 0;
  while (o + 4 <= n) {
    const std::uint32_t h = u32_at(s, o);
    std::size_t start = o + 4;
    std::uint64_t size = h >> 20;
    if (size == 0xFFF) {
      if (o + 8 > n) break;
      size = u32_at(s, o + 4);
      start = o + 8;
    }
    std::uint64_t end = start + size;
    if (end > n) end = n;
    out.push_back(Record{start, static_cast<std::size_t>(end), static_cast<std::uint16_t>(h & 0x3FF),
                         static_cast<std::uint16_t>((h >> 10) & 0x3FF)});
    o = static_cast<std::size_t>(end);
  }
  return out;
}

std::optional<std::string> read_hwp_wchar_string(std::string_view d, std::size_t offset) {
  if (offset + 2 > d.size()) return std::nullopt;
  const std::size_t n = u16_at(d, offset);
  if (offset + 2 + 2 * n > d.size()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    char32_t u = u16_at(d, offset + 2 + 2 * i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      char32_t lo = u16_at(d, offset + 4 + 2 * i);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        base::utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    base::utf8::append(out, u >= 0xD800 && u <= 0xDFFF ? U'\uFFFD' : u);
  }
  return out;
}

}  // namespace vellith::hwp

namespace vellith {

ReaderOutcome hwp_convert(std::uint8_t track_changes, const ConvertSource& source) {
  if (track_changes == 255) track_changes = 0;
  if (track_changes == 2)
    return std::unexpected(
        ConvertError::unsupported_option("hwp: track_changes=all is not implemented by the HWP reader"));
  std::string_view bytes;
  if (source.bytes) bytes = {reinterpret_cast<const char*>(source.bytes->data()), source.bytes->size()};
  if (bytes.size() >= 4 && bytes.starts_with(std::string_view("PK\x03\x04", 4)))
    return hwp::hwpx_convert(track_changes, source);
  if (bytes.size() >= 8 && bytes.starts_with(kCfbSignature)) {
    if (track_changes == 1)
      return std::unexpected(
          ConvertError::unsupported_option("hwp: track_changes=reject is not implemented by the HWP 5 reader"));
    return hwp::hwp5_convert(source, bytes);
  }
  if (bytes.size() >= 20 && bytes.starts_with("HWP Document File V3"))
    return std::unexpected(ConvertError::parse(
        "hwp: an HWP 3.x document (Hangul 96/97) — only HWP 5 (Hangul 2002 on) and HWPX are read; re-save it from "
        "Hangul or Hancom Office"));
  return std::unexpected(ConvertError::parse("hwp: neither an HWP 5 compound file nor an HWPX package"));
}

ReaderOutcome route_hwp(ReaderContext& c) { return hwp_convert(c.options.track_changes, c.source); }

}  // namespace vellith
