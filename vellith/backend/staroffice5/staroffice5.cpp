/*
 * Converts a StarOffice compound file by looking for its streams in a fixed order: writer, then
 * draw, then spreadsheet, which only selects an error message. The writer path searches for an
 * offset from which the stream divides exactly into nested records and gathers their texts. The
 * draw path cuts the stream into page chunks, finds text objects in them by a magic number, and
 * emits a heading for each content page followed by its paragraphs and list items.
 */
#include "vellith/backend/staroffice5/staroffice5.h"

#include <optional>
#include <utility>

#include "base/unicode_space.h"
#include "vellith/backend/cfb/cfb.h"
#include "vellith/source.h"

namespace vellith {

namespace {

constexpr int kMaxRecordDepth = 24;
constexpr std::uint64_t kLastWriterStart = 256;
constexpr std::uint32_t kTextObjectMagic = 0x42345678;
constexpr std::uint32_t kDepthItem = 3997;

// These little-endian readers check no bounds; the caller must know that the two, three or four
// bytes from `at` exist.
std::uint32_t u16(std::string_view b, std::uint64_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8);
}
std::uint32_t u24(std::string_view b, std::uint64_t at) {
  return u16(b, at) | (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16);
}
std::uint32_t u32(std::string_view b, std::uint64_t at) { return u16(b, at) | (u16(b, at + 2) << 16); }

std::unexpected<ConvertError> so_error(std::string_view text) {
  return std::unexpected(ConvertError::parse("staroffice: " + std::string(text)));
}

std::string decode_trimmed(std::string_view bytes) {
  std::string s;
  decode_windows1252(bytes, s);
  return std::string(base::trim_unicode_space(s));
}

ReaderOutcome convert_writer(std::string_view s, VellithDocument doc) {
  if (s.size() <= 7 || !s.starts_with("SW") || s.substr(3, 3) != "HDR")
    return so_error("StarWriterDocument stream without an SW*HDR header");
  // The first record's offset is not known, so 8 to 255 are tried until the records end exactly at
  // the end of the stream and give some text. The list is new for each try because a failed parse
  // may leave texts in it.
  for (std::uint64_t start = 8; start < std::min<std::uint64_t>(s.size(), kLastWriterStart); ++start) {
    std::vector<std::string> texts;
    if (!parse_sw_records(s, start, s.size(), 0, texts) || texts.empty()) continue;
    for (auto& t : texts) push_node(doc, node::Paragraph{std::move(t)});
    return doc;
  }
  return so_error("no text records found in the StarWriter document");
}

struct DrawParagraph {
  std::string text, style;
  std::int32_t depth = 0;
};

// The paragraphs of one text object, or none when any field leaves the body.
std::optional<std::vector<DrawParagraph>> read_text_object(std::string_view body) {
  std::vector<DrawParagraph> out;
  if (body.size() < 7) return std::nullopt;
  // The count is signed: zero gives an empty list, a negative value rejects the object.
  auto count = static_cast<std::int16_t>(u16(body, 5));
  if (count == 0) return out;
  if (count < 0) return std::nullopt;
  std::uint64_t p = 7;
  // A length that leaves the body gives no value and the whole object is then dropped, so a chance
  // match of the magic number does not add half-read paragraphs.
  auto take = [&](std::uint64_t n) -> std::optional<std::string_view> {
    if (p + n > body.size()) return std::nullopt;
    std::string_view v = body.substr(p, n);
    p += n;
    return v;
  };
  auto word = [&]() -> std::optional<std::uint32_t> {
    auto v = take(2);
    return v ? std::optional(u16(*v, 0)) : std::nullopt;
  };
  for (int i = 0; i < count; ++i) {
    DrawParagraph para;
    auto l1 = word();
    if (!l1) return std::nullopt;
    auto text = take(*l1);
    if (!text) return std::nullopt;
    decode_windows1252(*text, para.text);
    auto l2 = word();
    if (!l2) return std::nullopt;
    auto style = take(*l2);
    if (!style) return std::nullopt;
    decode_windows1252(*style, para.style);
    // The fixed marker after the two length-prefixed strings confirms that both lengths were read
    // in step.
    auto marker = word();
    if (!marker || *marker != 0xAFFE) return std::nullopt;
    auto items = word();
    if (!items) return std::nullopt;
    for (std::uint32_t k = 0; k < *items; ++k) {
      auto item = take(6);
      if (!item) return std::nullopt;
      // An item holds its id in the first two bytes and its value in the last two. If the depth
      // item is repeated, the last one wins.
      if (u16(*item, 0) == kDepthItem) para.depth = static_cast<std::int16_t>(u16(*item, 4));
    }
    // These two bytes are skipped unread, so the last paragraph may lack them; before a further
    // paragraph, a shortfall makes the next read fail.
    p += 2;
    out.push_back(std::move(para));
  }
  return out;
}

ReaderOutcome convert_draw(std::string_view s, VellithDocument doc) {
  std::vector<std::string_view> pages;
  for (std::uint64_t pos = 0; pos + 10 <= s.size();) {
    std::string_view tag = s.substr(pos, 4);
    std::uint64_t len = u32(s, pos + 6);
    // The length at offset 6 includes the ten header bytes, and requiring at least 10 keeps the
    // scan moving. DrMP chunks are matched only to be jumped over whole, so nothing inside them is
    // taken for a page.
    if ((tag == "DrPg" || tag == "DrMP") && s[pos + 5] == 0 && len >= 10 && pos + len <= s.size()) {
      if (tag == "DrPg") pages.push_back(s.substr(pos, len));
      pos += len;
    } else {
      ++pos;
    }
  }
  if (pages.empty()) return so_error("no DrPg page chunks in the StarDraw document");
  std::uint64_t k = 0;
  for (std::string_view chunk : pages) {
    if (chunk.size() < 4 || chunk.find("DrOb") == std::string_view::npos) continue;
    std::vector<DrawParagraph> paras;
    for (std::uint64_t j = 0; chunk.size() >= 10 && j + 10 <= chunk.size(); ++j) {
      if (u32(chunk, j) != kTextObjectMagic) continue;
      std::uint64_t body_len = u32(chunk, j + 6);
      // Unlike a page's length, body_len leaves out the ten header bytes: with j at 40 and a
      // body_len of 30, the body is bytes 50 to 79 and the chunk needs at least 80.
      if (j + 10 + body_len > chunk.size() || body_len <= 6) continue;
      if (auto got = read_text_object(chunk.substr(j + 10, body_len)))
        for (auto& p : *got) paras.push_back(std::move(p));
    }
    // One paragraph in a notes style drops the whole page. This happens before k is raised, so
    // headings number only the pages that are kept.
    bool notes = false;
    for (const auto& p : paras) notes = notes || p.style.find("~LT~Notizen") != std::string::npos;
    if (notes) continue;
    ++k;
    push_node(doc, node::Heading{"page-" + std::to_string(k), 1});
    bool last_list = false;
    for (auto& p : paras) {
      std::string text(base::trim_unicode_space(p.text));
      if (text.empty()) continue;
      if (p.depth == 0) {
        push_node(doc, node::Paragraph{std::move(text)});
        last_list = false;
        continue;
      }
      node::ListItem item;
      item.text = std::move(text);
      item.level = static_cast<std::uint8_t>(p.depth - 1);
      // Only a heading or a non-empty paragraph of depth 0 ends a list; blank paragraphs were
      // skipped above and leave it open. Depth 1 becomes level 0.
      item.starts_new_list = !last_list;
      push_node(doc, std::move(item));
      last_list = true;
    }
  }
  if (k == 0) return so_error("no content pages in the StarDraw document");
  return doc;
}

}  // namespace

// A record is a type byte, a 24-bit length that includes this four-byte header, and a body. Texts
// are appended as they are met, so `out` may have grown even when the result is false, and the
// caller must then discard it.
bool parse_sw_records(std::string_view s, std::uint64_t from, std::uint64_t to, int depth,
                      std::vector<std::string>& out) {
  if (depth > kMaxRecordDepth) return false;
  std::uint64_t pos = from;
  bool any = false;
  while (pos < to) {
    if (pos + 4 > s.size()) return false;
    auto type = static_cast<unsigned char>(s[pos]);
    std::uint64_t r = u24(s, pos + 1);
    // A length of at least 4 also guarantees that each pass moves forward.
    if (pos + r > to || type < 0x21 || type > 0x7E || r < 4 || pos + r > s.size()) return false;
    std::string_view body = s.substr(pos + 4, r - 4);
    if (!body.empty()) {
      // The low four bits give the number of extra bytes before the content. With x at 2, a T
      // record has its text length at body offset 3 and its text from offset 5.
      std::uint64_t x = static_cast<unsigned char>(body[0]) & 0x0F;
      if (type == 'T') {
        if (x + 2 < body.size()) {
          std::uint64_t t = u16(body, 1 + x);
          if (body.size() >= x + t + 3) {
            std::string text = decode_trimmed(body.substr(x + 3, t));
            if (!text.empty()) out.push_back(std::move(text));
          }
        }
      } else if (body.size() >= x + 1) {
        std::vector<std::string> sub;
        // Nested records are only an attempt: if the rest of the body does not divide exactly, or
        // lies too deep, its texts are dropped and the outer record still counts.
        if (parse_sw_records(s, pos + x + 5, pos + r, depth + 1, sub))
          for (auto& t : sub) out.push_back(std::move(t));
      }
    }
    any = true;
    pos += r;
  }
  return pos == to && any;
}

ReaderOutcome staroffice5_convert(const ConvertSource& source) {
  auto cfb = open_cfb(source.data());
  if (!cfb) return so_error("not an OLE2 compound file");
  auto stream = [&](std::string_view name) -> std::optional<std::string> {
    auto id = find_cfb_stream(*cfb, name);
    return id ? read_cfb_stream(*cfb, *id) : std::nullopt;
  };
  if (auto w = stream("StarWriterDocument")) return convert_writer(*w, new_document(source.name));
  if (auto d = stream("StarDrawDocument3")) return convert_draw(*d, new_document(source.name));
  if (stream("StarCalcDocument"))
    return so_error(
        "StarCalc spreadsheets (.sdc) are not supported yet \u2014 open the file in LibreOffice and save as .ods");
  return so_error(
      "no StarWriterDocument or StarDrawDocument3 stream \u2014 not a StarOffice 5 writer/draw/impress document");
}

ReaderOutcome route_staroffice5(ReaderContext& c) { return staroffice5_convert(c.source); }

}  // namespace vellith
