// The entry of the Macintosh word-processor reader: the family told by the first bytes, the
// Word for Macintosh and ClarisWorks text, plain paragraphs, furniture and the document.
#include "vellith/backend/macwp/macwp.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/legacy/support.h"
#include "vellith/backend/macwp/be.h"

namespace vellith::macwp {

namespace {

// Bytes 0x80 to 0xFF; below 0x80 Mac OS Roman is ASCII.
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// This text stays as the error when no family's opening bytes match in mac_wp_convert.
constexpr std::string_view kNotMacMessage =
    "mac_wp: neither a MacWrite 1.0\u20135.0, a Word for Macintosh 1\u20135 nor a ClarisWorks 1\u20136 document "
    "(MacWrite Pro and MacWrite II are another format)";

// The C0 range, DEL and the C1 range. CR and form feed fall in it too, so push_furniture_text
// tests for those two first.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::uint64_t min64(std::uint64_t a, std::uint64_t b) { return a < b ? a : b; }

// The bytes of the pieces, or none when the table is missing or any check fails.
std::optional<std::string> word_piece_text(std::string_view f, std::uint64_t descriptor) {
  if (!fits(f, descriptor, 6)) return std::nullopt;
  // The six bytes at the descriptor are a 4-byte table offset and a 2-byte table size. The least
  // size, 19, is a 3-byte head plus 16 bytes for one piece: two 4-byte positions and one 8-byte
  // descriptor.
  const std::uint64_t table = be32(f, descriptor), size = be16(f, descriptor + 4);
  if (!fits(f, table, size) || size < 19) return std::nullopt;
  const std::string_view t = f.substr(table, size);
  std::uint64_t j = 0;
  while (true) {
    // Each entry starts with a tag byte and a 2-byte length, so three bytes must remain before
    // either is read. Entries tagged 1 are skipped by their length until the one tagged 2, which
    // holds the pieces; any other tag refuses the table.
    if (j + 3 > size) return std::nullopt;
    const std::uint8_t tag = byte_at(t, j);
    if (tag == 1) {
      j += 3 + be16(t, j + 1);
      if (j >= size) return std::nullopt;
      continue;
    }
    if (tag != 2) return std::nullopt;
    break;
  }
  // For n pieces the entry holds n + 1 positions of 4 bytes and n descriptors of 8, so its length
  // is 12n + 4. A length of 28 gives n = 2: 12 bytes of positions, then 16 of descriptors.
  const std::uint64_t m = be16(t, j + 1);
  if (m % 12 != 4) return std::nullopt;
  const std::uint64_t n = m / 12;
  auto positions =
      legacy::mac_piece_positions(std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()), j, 0, n);
  if (!positions) return std::nullopt;
  // The descriptors follow the 3-byte head and the n + 1 positions; with n = 2 they start at j +
  // 15.
  const std::uint64_t descriptors = j + 3 + 4 * (n + 1);
  std::string out;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t from = (*positions)[i], to = (*positions)[i + 1];
    // Positions that run backwards would make the unsigned to - from wrap to a huge length.
    if (to < from) return std::nullopt;
    // The file offset of a piece sits two bytes into its 8-byte descriptor.
    const std::uint64_t field = descriptors + 8 * i + 2;
    if (!fits(t, field, 4)) return std::nullopt;
    const std::uint64_t offset = be32(t, field);
    if (!fits(f, offset, to - from)) return std::nullopt;
    // Pieces of a sound table never overlap, so their text is never longer than the file;
    // pieces that repeat the same bytes over and over are not taken.
    if (to - from > f.size() - out.size()) return std::nullopt;
    out.append(f.substr(offset, to - from));
  }
  return out;
}

// One text zone that passed the block walk. The kind picks where the text goes at the end of
// read_clarisworks: 2 page header, 4 page footer, 6 footnote, anything else the body. Type 1 with
// kind 0 marks the main text.
struct ClarisZone {
  std::uint8_t kind = 0;
  std::uint16_t type = 0;
  std::string text;  // decoded
};

// Used only to word the refusal when no text zone was found. The position of the byte that tells
// the document type depends on the version in byte 0; a file too short to hold it, or a value not
// listed, gives the general wording. The caller has already checked that byte 0 exists.
std::string_view claris_document_kind(std::string_view f) {
  const std::uint8_t version = byte_at(f, 0);
  const std::uint64_t at = version == 1 ? 242 : version <= 3 ? 248 : version == 4 ? 256 : version == 5 ? 268 : 278;
  if (at >= f.size()) return "a document";
  switch (byte_at(f, at)) {
    case 2: return "a spreadsheet";
    case 3: return "a database";
    case 4: return "a painting";
    default: return "a document";
  }
}

}  // namespace

// Adds to what out already holds and does not clear it.
void decode_mac_roman(std::string_view bytes, std::string& out) {
  for (unsigned char c : bytes) {
    if (c < 0x80)
      out.push_back(static_cast<char>(c));
    else
      base::utf8::append(out, kMacRomanHigh[c - 0x80]);
  }
}

std::string decode_mac_roman(std::string_view bytes) {
  std::string out;
  // A lower bound only: each byte from 0x80 up takes two or three bytes in UTF-8.
  out.reserve(bytes.size());
  decode_mac_roman(bytes, out);
  return out;
}

char32_t mac_roman_char(std::uint8_t byte) { return byte < 0x80 ? byte : kMacRomanHigh[byte - 0x80]; }

void split_plain_paragraphs(std::vector<ParagraphEntry>& body, std::string_view text) {
  StyledText paragraph;
  base::utf8::for_each_code_point(text, [&](char32_t c, std::size_t, std::size_t) {
    if (c == 0x0D || c == 0x0C) {
      // The exchange leaves an empty paragraph for the text that follows. A form feed both ends
      // the paragraph and adds a break, so "a", form feed, "b" gives three entries: a, break, b.
      body.emplace_back(std::exchange(paragraph, {}));
      if (c == 0x0C) body.emplace_back(PageBreakEntry{});
      return;
    }
    push_styled_char(paragraph, c == 0x09 || c == 0x0B ? U' ' : c, {});
  });
  // The last piece is added even when empty, so an empty text yields one empty paragraph and a
  // text ending in a carriage return yields an extra one.
  body.emplace_back(std::move(paragraph));
}

void push_furniture_text(std::vector<FurnitureText>& furniture, std::string_view label, std::string_view text) {
  std::string piece;
  // A space is only remembered here and written when a further character arrives, which drops
  // leading and trailing white space. For example " a", tab, space, "b ", carriage return, "c"
  // gives the pieces "a b" and "c".
  bool space = false;
  auto flush = [&] {
    if (!piece.empty()) furniture.push_back(FurnitureText{std::string(label), std::exchange(piece, {})});
    space = false;
  };
  base::utf8::for_each_code_point(text, [&](char32_t c, std::size_t at, std::size_t len) {
    if (c == 0x0C || c == 0x0D) {
      flush();
    } else if (is_control(c) || base::is_unicode_space(c)) {
      space = true;
    } else {
      if (space && !piece.empty()) piece += ' ';
      space = false;
      piece.append(text.substr(at, len));
    }
  });
  flush();
}

VellithDocument build_mac_document(std::string_view name, MacText&& text) {
  VellithDocument doc = new_document(name);
  for (ParagraphEntry& e : text.body) {
    if (std::holds_alternative<PageBreakEntry>(e)) {
      push_node(doc, node::PageBreak{});
    } else if (auto n = finish_styled_runs(std::move(std::get<StyledText>(e)))) {
      push_node(doc, std::move(*n));
    }
  }
  for (FurnitureText& f : text.furniture)
    push_node(doc, node::LabeledText{std::move(f.label), escape_html_text(escape_underscores(f.text)), {}});
  return doc;
}

// Needs at least 128 bytes, which mac_wp_convert checks; the fixed header fields read here all end
// before that.
std::variant<MacText, std::string> read_word_mac(std::string_view f) {
  const std::uint64_t size = f.size();
  const std::uint8_t kind = byte_at(f, 1);  // 0x32, 0x34 or 0x37
  std::uint64_t start = 0, end = 0;
  // The end is clamped to the file first and the start then to the end, so end - start cannot wrap
  // and substr cannot be given a start past the file.
  if (kind == 0x37) {
    end = min64(size, be32(f, 24));
    start = min64(end, be32(f, 20));
  } else {
    end = min64(size, be32(f, 14));
    start = min64(end, kind == 0x32 ? 128 : 256);
  }
  std::optional<std::string> pieces;
  if (kind != 0x32) pieces = word_piece_text(f, kind == 0x34 ? 114 : 172);
  // The piece table wins when it reads cleanly; otherwise the plain range is used. The view may
  // point into pieces, which must therefore live as long as bytes does.
  const std::string_view bytes = pieces ? std::string_view(*pieces) : f.substr(start, end - start);

  MacText out;
  const std::uint64_t chars = bytes.size();  // one character per byte
  const std::uint64_t main = kind == 0x37 ? be32(f, 36) : 0;
  // The text holds the body, then the footnotes, then the headers, with their lengths at 36, 40
  // and 44. With 100 characters and lengths 80, 15 and 10, e1 is 95 and e2 is 105 cut to 100. A
  // main length of zero or beyond the text makes all of it body.
  if (main != 0 && main <= chars) {
    const std::uint64_t e1 = min64(chars, main + be32(f, 40));
    const std::uint64_t e2 = min64(chars, e1 + be32(f, 44));
    split_plain_paragraphs(out.body, decode_mac_roman(bytes.substr(0, main)));
    push_furniture_text(out.furniture, "footnote", decode_mac_roman(bytes.substr(main, e1 - main)));
    push_furniture_text(out.furniture, "page_header", decode_mac_roman(bytes.substr(e1, e2 - e1)));
  } else {
    split_plain_paragraphs(out.body, decode_mac_roman(bytes));
  }
  return out;
}

std::variant<MacText, std::string> read_clarisworks(std::string_view f) {
  const std::uint64_t size = f.size();
  std::optional<std::string> main;
  std::vector<ClarisZone> others;
  std::uint64_t k = 0;
  // Block lists of zones that are dropped may run through the blocks of many later markers;
  // all walks together take at most this many steps, which the blocks of a sound file (each at
  // least four bytes, no two zones sharing one) never need.
  std::uint64_t steps = size / 2 + 65536;
  // The size test comes first because size - 4 would wrap for a shorter file.
  while (size >= 4 && k <= size - 4) {
    const std::size_t p = f.find("DSET", k);
    if (p == std::string_view::npos) break;
    // A rejected marker resumes the search just after its four letters; an accepted zone moves k
    // past its blocks further down.
    k = p + 4;
    if (!fits(f, p, 34)) continue;
    const std::uint64_t header = be32(f, p + 4);
    if (header < 30 || byte_at(f, p + 20) != 1 || !fits(f, p + 8, header)) continue;
    ClarisZone zone;
    zone.kind = byte_at(f, p + 18) >> 4;
    zone.type = be16(f, p + 22);
    const std::uint64_t text_length = be32(f, p + 28);
    // The stored count leaves out the four leading blocks, which are walked like the others but
    // hold no text to copy. A count of 2 means six blocks, of which the last two are text.
    const std::uint64_t blocks = be16(f, p + 32) + 4ull;
    const std::uint64_t first = p + 8 + header;
    // The walk checks every block before any byte is copied.
    std::uint64_t at = first, b = 0;
    for (; b < blocks && steps > 0; ++b, --steps) {
      if (!fits(f, at, 4) || !fits(f, at + 4, be32(f, at))) break;
      at += 4 + be32(f, at);
    }
    // The walk stopped early. With the shared steps used up the whole search ends, keeping the
    // zones found so far; with a block that does not fit, only this zone is dropped.
    if (b < blocks) {
      if (steps == 0) break;
      continue;
    }
    std::string bytes;
    at = first;
    for (b = 0; b < blocks; ++b) {
      // No range checks are needed in this second pass, as it follows exactly the lengths the
      // first one checked.
      const std::uint64_t n = be32(f, at);
      if (b >= 4) bytes.append(f.substr(at + 4, n));
      at += 4 + n;
    }
    // The blocks may hold more than the text length in the zone header; the surplus is cut before
    // decoding.
    if (bytes.size() > text_length) bytes.resize(text_length);
    zone.text = decode_mac_roman(bytes);
    // Searching on from the end of the blocks keeps the letters DSET inside a zone's own text from
    // being taken for a marker.
    k = std::max<std::uint64_t>(k, at);
    // The first zone of this sort is the main text. Later ones join the others and, having kind 0,
    // end up in the body after it.
    if (!main && zone.type == 1 && zone.kind == 0)
      main = std::move(zone.text);
    else
      others.push_back(std::move(zone));
  }
  if (!main && others.empty())
    return "mac_wp: " + std::string(claris_document_kind(f)) +
           " in ClarisWorks with no text zone \u2014 only its text is read";
  MacText out;
  // The main text goes first even if its zone came later in the file; the other zones follow in
  // file order.
  if (main) split_plain_paragraphs(out.body, *main);
  for (const ClarisZone& z : others) {
    switch (z.kind) {
      case 2: push_furniture_text(out.furniture, "page_header", z.text); break;
      case 4: push_furniture_text(out.furniture, "page_footer", z.text); break;
      case 6: push_furniture_text(out.furniture, "footnote", z.text); break;
      default: split_plain_paragraphs(out.body, z.text);
    }
  }
  return out;
}

}  // namespace vellith::macwp

namespace vellith {

ReaderOutcome mac_wp_convert(const ConvertSource& source) {
  using namespace macwp;
  const std::string_view f = source.data();
  // Starts out as the refusal, so a file that matches no branch below falls through to the error.
  std::variant<MacText, std::string> read = std::string(kNotMacMessage);
  const std::string_view head = f.substr(0, 4);
  // The signatures contain zero bytes, so their length is given; without it each view would end at
  // the first zero. Byte 0 keeps the families apart: 0xFE for Word, 1 to 6 for ClarisWorks, 0 for
  // MacWrite, whose version is a 16-bit 3 or 6.
  if (f.size() >= 128 &&
      (head == std::string_view("\xFE\x32\x00\x00", 4) || head == std::string_view("\xFE\x34\x00\x00", 4) ||
       head == std::string_view("\xFE\x37\x00\x1C", 4) || head == std::string_view("\xFE\x37\x00\x23", 4))) {
    read = read_word_mac(f);
  } else if (f.size() >= 8 && f.substr(4, 4) == "BOBO" && byte_at(f, 0) >= 1 && byte_at(f, 0) <= 6) {
    read = read_clarisworks(f);
  } else if (f.size() >= 2 && (be16(f, 0) == 3 || be16(f, 0) == 6)) {
    read = read_macwrite(f, be16(f, 0));
  }
  // Each reader returns either the text or a message; a message becomes a parse error, and no
  // document is built.
  if (auto* message = std::get_if<std::string>(&read)) return std::unexpected(ConvertError::parse(std::move(*message)));
  return build_mac_document(source.name, std::move(std::get<MacText>(read)));
}

ReaderOutcome route_mac_wp(ReaderContext& c) { return mac_wp_convert(c.source); }

}  // namespace vellith
