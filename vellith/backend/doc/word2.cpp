// Word for Windows 1.x and 2.0 files: no compound file, the FIB at the start of the input and
// the text as one run of 8-bit characters. Bold and italic come from the character properties,
// table cells and rows from the paragraph properties, heading levels from the style codes.
// Fast-saved files keep their text in pieces and are refused.
#include <fmt/format.h>

#include "vellith/backend/doc/model.h"
#include "vellith/backend/offcrypto/decrypt.h"

namespace vellith::doc {

namespace {

constexpr uint16_t kComplex = 0x0004, kEncrypted = 0x0100;

ConvertError fail(std::string text) { return ConvertError::parse(std::move(text)); }

// The bytes of a (u32 offset, u16 size) pair of the FIB, empty when the FIB is too short for it
// or the table does not lie inside the input.
std::string_view fib_table(std::string_view in, uint64_t at) {
  if (in.size() < at + 6) return {};
  return slice(in, u32_at(in, at), u16_at(in, at + 4));
}

// 256 styles indexed by style code. The built-in heading codes 254 down to 246 are Heading 1 to
// 9; a style based directly on one of them takes its level.
std::vector<Style> word2_styles(std::string_view in) {
  std::vector<Style> styles(256);
  for (uint16_t stc = 246; stc <= 254; ++stc) styles[stc].sti = static_cast<uint16_t>(255 - stc);
  if (in.size() < 100) return styles;
  uint64_t fc = u32_at(in, 94), cb = u16_at(in, 98);
  std::string_view st = slice(in, fc, cb);
  if (cb < 4 || st.size() != cb) return styles;
  uint64_t cstc_std = u16_at(st, 0);
  uint64_t at = 2;
  for (int block = 0; block < 3; ++block) at += std::max<uint64_t>(2, u16_at(st, at));
  uint64_t count = u16_at(st, at);
  for (uint64_t k = 0; k < count && at + 2 + 2 * k + 2 <= st.size(); ++k) {
    uint8_t base = u8_at(st, at + 2 + 2 * k + 1);
    auto stc = static_cast<uint8_t>((k + 256 - cstc_std % 256) % 256);
    if (base >= 246 && base <= 254 && base != stc && styles[stc].sti == 4095)
      styles[stc].sti = static_cast<uint16_t>(255 - base);
  }
  return styles;
}

// Property bytes with the range of file offsets they hold for.
struct Found {
  std::optional<std::string_view> props;
  uint64_t first = 0, lim = 0;
};

Found lookup(std::string_view in, std::string_view bin, uint64_t fc) {
  Found f{std::nullopt, fc, fc + 1};
  if (bin.size() < 4) return f;
  uint64_t n = (bin.size() - 4) / 6;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t a = u32_at(bin, 4 * i), b = u32_at(bin, 4 * (i + 1));
    if (!(a <= fc && fc < b)) continue;
    uint64_t pn = u16_at(bin, 4 * (n + 1) + 2 * i);
    std::string_view page = slice(in, pn * 512, 512);
    if (page.size() != 512) return f;
    uint64_t crun = u8_at(page, 511);
    for (uint64_t k = 0; k < crun && 4 * (k + 2) <= 511; ++k) {
      uint64_t ra = u32_at(page, 4 * k), rb = u32_at(page, 4 * (k + 1));
      if (!(ra <= fc && fc < rb)) continue;
      f.first = std::max(a, ra);
      f.lim = std::min(b, rb);
      uint64_t w = u8_at(page, 4 * (crun + 1) + k);
      if (w == 0) return f;
      uint64_t len = u8_at(page, 2 * w);
      if (2 * w + len < 512) f.props = page.substr(2 * w + 1, len);
      return f;
    }
    return f;  // only the first bin-table entry that holds the offset is tried
  }
  return f;
}

struct Cache {
  Found found{std::nullopt, 1, 0};
  std::optional<std::string_view> at(std::string_view in, std::string_view bin, uint64_t fc) {
    if (fc < found.first || fc >= found.lim) found = lookup(in, bin, fc);
    return found.props;
  }
};

}  // namespace

bool is_word2_file(std::string_view b) {
  if (b.size() < 28) return false;
  uint16_t ident = u16_at(b, 0), nfib = u16_at(b, 2);
  return (ident == 0xA59B || ident == 0xA59C || ident == 0xA5DB) && nfib >= 1 && nfib <= 63 && u32_at(b, 24) < b.size();
}

std::optional<std::string_view> word2_properties(std::string_view input, std::string_view bin_table, uint64_t fc) {
  return lookup(input, bin_table, fc).props;
}

ReaderOutcome read_word2(std::string_view in, const std::string& name) {
  uint16_t flags = u16_at(in, 10);
  if (flags & kEncrypted)
    return std::unexpected(offcrypto::encrypted_document_error(
        "doc", offcrypto::EncryptionError{offcrypto::EncryptionError::Kind::NeedPassword, {}}));
  if (flags & kComplex)
    return std::unexpected(
        fail("doc: fast-saved (complex) Word 1.x/2.0 file — its text is in pieces this reader does not follow; open "
             "it in Word and save without Fast Save"));
  auto truncated = [&](std::string_view field, uint64_t at) {
    return std::unexpected(
        fail(fmt::format("doc: Word 2.0 FIB truncated — no {} at {:#x} ({} bytes)", field, at, in.size())));
  };
  if (in.size() < 32) return truncated("fcMac", 0x1c);
  if (in.size() < 56) return truncated("ccpText", 0x34);
  uint64_t fc_min = u32_at(in, 24), fc_mac = u32_at(in, 28), ccp = u32_at(in, 52);
  uint64_t end = std::min<uint64_t>({fc_mac, fc_min + ccp, in.size()});
  std::string_view text = end > fc_min ? in.substr(fc_min, end - fc_min) : std::string_view{};
  std::string_view chpx_bin = in.size() >= 166 ? fib_table(in, 160) : std::string_view{};
  std::string_view papx_bin = in.size() >= 172 ? fib_table(in, 166) : std::string_view{};

  Reader r;
  r.styles = word2_styles(in);
  TableCellBudget budget = table_cell_budget();
  r.budget = &budget;
  VellithDocument out = new_document(name);
  ParagraphFeed feed(r, out);
  Cache chars, paras;
  for (uint64_t i = 0; i < text.size();) {
    uint64_t fc = fc_min + i;
    auto byte = static_cast<uint8_t>(text[i]);
    if (byte != 13) {
      CharProps p;
      if (auto props = chars.at(in, chpx_bin, fc); props && !props->empty()) {
        p.bold = (u8_at(*props, 0) & 1) != 0;
        p.italic = (u8_at(*props, 0) & 2) != 0;
      }
      feed.push_char(byte >= 0x80 && byte <= 0x9F ? windows_1252_char(byte) : char32_t{byte}, p);
      ++i;
      continue;
    }
    std::optional<uint8_t> next;
    if (i + 1 < text.size()) next = static_cast<uint8_t>(text[i + 1]);
    auto props = paras.at(in, papx_bin, fc);
    ParaProps pp;
    pp.istd = props && !props->empty() ? u8_at(*props, 0) : 0;
    uint8_t mark = 13;
    if (next == 7) {
      mark = 7;
      bool in_table = false, row_end = false;
      if (props && props->size() >= 8) {
        for (uint64_t k = 7; k < props->size();) {
          uint8_t code = u8_at(*props, k);
          if (code == 17) {
            in_table = true;
            k += 1;
          } else if (code == 24 || code == 25) {
            if (u8_at(*props, k + 1) != 0) (code == 24 ? in_table : row_end) = true;
            k += 2;
          } else {
            break;
          }
        }
        pp.in_table = in_table || !row_end;
        pp.row_end = row_end;
      } else {
        pp.in_table = true;
      }
    }
    feed.finish_paragraph(mark, pp);
    i += 1;
    if (next == 10 || next == 7) i += 1;
  }
  feed.finish_paragraph(13, ParaProps{});
  feed.flush_table();
  return out;
}

}  // namespace vellith::doc
