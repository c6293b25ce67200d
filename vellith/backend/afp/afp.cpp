/*
 * Turns a print stream into a document in stages: split_fields cuts the whole input into
 * structured fields, walk groups them into pages and decodes their text, and afp_convert lays the
 * chosen pages out as nodes. The fields hold views into the source bytes, so the source must stay
 * alive while they are read. Text bytes gather in the open page until flush_page_text decodes
 * them. Errors travel up as plain strings with byte offsets, and the first one ends the conversion
 * without a partial document.
 */
#include "vellith/backend/afp/afp.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/ebcdic/code_pages.h"
#include "vellith/env.h"

namespace vellith {

namespace {

struct Field {
  // The payload alone: introducer, extension and padding are already cut off.
  std::string_view data;
  // Position of the X'5A' byte in the input, kept for error messages.
  std::size_t offset = 0;
  std::uint32_t type = 0;  // class, type and category bytes
};

struct Page {
  // Undecoded bytes of the open page; a successful flush leaves it empty.
  std::string text_data;
  // One entry for each flush that left visible text, its lines joined by line feeds.
  std::vector<std::string> texts;
  std::uint64_t number = 0;
};

using Result = std::expected<void, std::string>;

// The cast keeps bytes from 0x80 up positive where char is signed. Callers check the bounds.
std::uint32_t byte_at(std::string_view b, std::size_t o) { return static_cast<unsigned char>(b[o]); }
std::uint32_t be16(std::string_view b, std::size_t o) { return (byte_at(b, o) << 8) | byte_at(b, o + 1); }

// Cuts the input into back-to-back fields. Any malformed field fails the whole split, because the
// next field is found only through this one's length.
std::expected<std::vector<Field>, std::string> split_fields(std::string_view b) {
  std::vector<Field> out;
  std::size_t pos = 0;
  while (pos < b.size()) {
    if (b.size() - pos < 9)
      return std::unexpected(
          fmt::format("AFP input ends with a truncated structured-field introducer at byte {}.", pos));
    if (byte_at(b, pos) != 0x5A)
      return std::unexpected(fmt::format("Expected AFP structured-field introducer X'5A' at byte {}, found X'{:02X}'.",
                                         pos, byte_at(b, pos)));
    // The length leaves out the X'5A' byte but counts its own two bytes. With pos 0 and length 16
    // the field ends at 17 and its data starts at 9, which leaves 8 bytes.
    std::uint32_t len = be16(b, pos + 1);
    if (len < 8)
      return std::unexpected(
          fmt::format("AFP structured field at byte {} declares invalid length {}; the minimum is {}.", pos, len, 8));
    if (len >= 0x8000)
      return std::unexpected(fmt::format(
          "AFP structured field at byte {} declares invalid length {}; the maximum is {}.", pos, len, 32767));
    std::size_t left = b.size() - pos - 1;
    if (len > left)
      return std::unexpected(
          fmt::format("AFP structured field at byte {} declares {} bytes, but only {} remain.", pos, len, left));
    std::size_t end = pos + 1 + len, start = pos + 9;
    std::uint32_t flags = byte_at(b, pos + 6);
    if (flags & 0x80) {
      if (start >= end)
        return std::unexpected(fmt::format(
            "AFP structured field at byte {} flags an introducer extension but does not contain its length.", pos));
      // The first extension byte is the extension's length and counts itself, so zero is invalid.
      std::uint32_t ext = byte_at(b, start);
      if (ext == 0 || start + ext > end)
        return std::unexpected(
            fmt::format("AFP structured field at byte {} has invalid introducer extension length {}.", pos, ext));
      start += ext;
    }
    std::size_t data_end = end;
    if (flags & 0x08) {
      std::size_t part = end - start;
      // The last byte tells how many bytes to drop, itself included: 10 bytes ending in 4 leave 6.
      // A zero there means the count sits in the two bytes before it, so 01 2C 00 drops 300.
      std::uint32_t pad = part ? byte_at(b, end - 1) : 0;
      if (pad == 0 && part >= 3) pad = be16(b, end - 3);
      if (pad == 0 || pad > part)
        return std::unexpected(fmt::format("AFP structured field at byte {} has invalid padding length {}.", pos, pad));
      data_end = end - pad;
    }
    out.push_back({b.substr(start, data_end - start), pos,
                   (byte_at(b, pos + 3) << 16) | (byte_at(b, pos + 4) << 8) | byte_at(b, pos + 5)});
    pos = end;
  }
  return out;
}

bool is_removed(char32_t c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

// Decodes the gathered bytes into one text entry and clears them. Byte positions in its errors
// count from the start of the gathered bytes, not of the file.
Result flush_page_text(Page& page) {
  if (page.text_data.empty()) return {};
  std::string_view d = page.text_data;
  std::u32string out;
  bool has_baseline = false;
  std::uint32_t baseline = 0;
  bool chained = false;
  std::size_t p = 0;
  // Adds no break at the start or after another break, so blank lines never arise here.
  auto line_break = [&] {
    if (!out.empty() && out.back() != U'\n') out += U'\n';
  };
  while (p < d.size()) {
    std::size_t seq, at;
    if (!chained) {
      // Outside a chain, bytes before the next 2B D3 escape are skipped, and the text ends when
      // there is none.
      std::size_t esc = d.find("\x2B\xD3", p);
      if (esc == std::string_view::npos) break;
      at = esc;
      seq = esc + 2;
    } else {
      at = p;
      seq = p;
    }
    if (d.size() - std::min(seq, d.size()) < 2)
      return std::unexpected(fmt::format("PTOCA data ends inside a control-sequence header at byte {}.", at));
    // The length counts itself and the function byte, so the parameters run from seq + 2 up to seq
    // + n.
    std::uint32_t n = byte_at(d, seq), f = byte_at(d, seq + 1);
    if (n < 2)
      return std::unexpected(
          fmt::format("PTOCA control sequence at byte {} declares invalid length {}; the minimum is 2.", at, n));
    if (seq + n > d.size())
      return std::unexpected(fmt::format(
          "PTOCA control sequence at byte {} declares {} bytes, but the presentation-text object ends first.", at, n));
    switch (f) {
      case 0xDA:
      case 0xDB:
        for (std::size_t i = seq + 2; i < seq + n; ++i) out += ebcdic::kCp500[byte_at(d, i)];
        break;
      case 0xD8:
      case 0xD9:
        // Forgetting the baseline makes the next baseline move count as a change even if its value
        // is the same.
        has_baseline = false;
        line_break();
        break;
      case 0xD2:
      case 0xD3:
        if (n >= 4) {
          std::uint32_t value = be16(d, seq + 2);
          // Moving to the current baseline keeps the text on one line: 100 and then 100 adds
          // nothing, 100 and then 120 breaks.
          if (!(has_baseline && baseline == value)) line_break();
          has_baseline = true;
          baseline = value;
        }
        break;
      default: break;
    }
    // An odd function code says that the next sequence follows at once, without an escape. This is
    // why the cases above come in pairs.
    chained = f & 1;
    p = seq + n;
  }
  std::string text;
  for (char32_t c : out)
    if (!is_removed(c)) base::utf8::append(text, c);
  std::string_view trimmed = base::trim_unicode_space(text);
  if (!trimmed.empty()) page.texts.emplace_back(trimmed);
  page.text_data.clear();
  return {};
}

// Holds at most one open page and returns the closed ones in input order, counting unrendered
// fields by kind in `skipped`.
std::expected<std::vector<Page>, std::string> walk(const std::vector<Field>& fields,
                                                   std::map<std::string, std::uint64_t>& skipped) {
  std::vector<Page> pages;
  std::optional<Page> open;
  for (const Field& f : fields) {
    switch (f.type) {
      case 0xD3A8AF:
        if (open)
          return std::unexpected(
              fmt::format("AFP Begin Page at byte {} occurs before the preceding page ends.", f.offset));
        open.emplace();
        // Numbers follow the order in the input, from 1.
        open->number = pages.size() + 1;
        break;
      case 0xD3EE9B:
        // Joining the data first lets a control sequence run across two fields. Text outside a
        // page is dropped.
        if (open) open->text_data += f.data;
        break;
      case 0xD3A99B:
        if (open)
          if (auto r = flush_page_text(*open); !r) return std::unexpected(r.error());
        break;
      case 0xD3A9AF: {
        if (!open) return std::unexpected(fmt::format("AFP End Page at byte {} has no matching Begin Page.", f.offset));
        // Decodes whatever text was not flushed before the page ended.
        if (auto r = flush_page_text(*open); !r) return std::unexpected(r.error());
        pages.push_back(std::move(*open));
        open.reset();
        break;
      }
      case 0xD3A85F: ++skipped["page-segment resource"]; break;
      case 0xD3A8DF: ++skipped["overlay resource"]; break;
      case 0xD3EEFB: ++skipped["image data (IOCA)"]; break;
      case 0xD3EE7B: ++skipped["image raster data (IM)"]; break;
      case 0xD3EEBB: ++skipped["graphics data (GOCA)"]; break;
      case 0xD3EEEB: ++skipped["barcode data (BCOCA)"]; break;
      case 0xD3EE92: ++skipped["object-container data"]; break;
      default: break;
    }
  }
  if (open) return std::unexpected(fmt::format("AFP page {} has no matching End Page.", open->number));
  return pages;
}

ConvertError afp_error(const std::string& message) { return ConvertError::parse("afp: " + message); }
}  // namespace

// The range is inclusive and counts from 1; none means all pages. It is applied after parsing, so
// a broken page outside it still fails the conversion.
ReaderOutcome afp_convert(const std::optional<std::pair<std::uint64_t, std::uint64_t>>& range,
                          const ConvertSource& source) {
  std::string_view b = source.data();
  // The first length is read unsigned, as the splitter reads every length.
  if (b.size() < 9 || byte_at(b, 0) != 0x5A || be16(b, 1) < 8 || byte_at(b, 3) != 0xD3)
    return std::unexpected(afp_error("the input does not start with a valid MO:DCA structured field"));
  auto fields = split_fields(b);
  if (!fields) return std::unexpected(afp_error(fields.error()));
  std::map<std::string, std::uint64_t> skipped;
  auto pages = walk(*fields, skipped);
  if (!pages) return std::unexpected(afp_error(pages.error()));
  for (const auto& [kind, count] : skipped)
    std::fprintf(stderr,
                 "vellith: skipped %llu AFP %s structured field(s): the AFP backend extracts PTOCA text and page "
                 "boundaries but does not render %s\n",
                 static_cast<unsigned long long>(count), kind.c_str(), kind.c_str());
  if (debug_enabled()) std::fputs("afp: code-page resources are not resolved; decoding PTOCA text as cp500\n", stderr);

  VellithDocument doc = new_document(source.name);
  bool first = true;
  for (const Page& page : *pages) {
    if (range && (page.number < range->first || page.number > range->second)) continue;
    // Breaks stand only between kept pages: range 2 to 3 gives page 2, a break, page 3.
    if (!first) push_node(doc, node::PageBreak{});
    first = false;
    push_node(doc, node::PageInfo{page.number, 0, 0});
    node::Group group;
    group.label = "chapter";
    group.name = fmt::format("page-{}", page.number);
    group.content_layer = 255;
    for (const std::string& text : page.texts) {
      std::size_t start = 0;
      while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = base::trim_unicode_space(
            std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!line.empty()) {
          node::Placed placed;
          placed.inner = DocNode(node::Paragraph{std::string(line)});
          placed.page_no = page.number;
          // Counted in code points of the trimmed line, not in bytes.
          placed.charspan_end = base::utf8::count_code_points(line);
          placed.coord_origin = 0;
          group.children.push_back(DocNode(std::move(placed)));
        }
        if (end == std::string::npos) break;
        start = end + 1;
      }
    }
    // A page without text still gives its empty group.
    push_node(doc, std::move(group));
  }
  return doc;
}

ReaderOutcome route_afp(ReaderContext& c) { return afp_convert(c.options.page_range, c.source); }

}  // namespace vellith
