// One field window of a record to text: EBCDIC strings, big-endian binary integers, packed and
// zoned decimals, with the decimal point placed by the field's scale.
#include <algorithm>

#include <fmt/format.h>

#include "base/hex.h"
#include "base/json.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/ebcdic/code_pages.h"
#include "vellith/backend/ebcdic/ebcdic.h"

namespace vellith::ebcdic {

namespace {

// Wider scales would only pad with zeros; a layout asking for one is taken as a mistake.
constexpr std::uint32_t kMaxScale = 65535;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string u128_decimal(unsigned __int128 v) {
  // The largest 128-bit value has 39 digits, so 40 characters suffice.
  char buf[40];
  std::size_t n = 0;
  do {
    buf[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  std::reverse(buf, buf + n);
  return std::string(buf, n);
}

}  // namespace

const char32_t* code_page_named(std::string_view name) {
  if (name == "cp037") return kCp037;
  if (name == "cp500") return kCp500;
  if (name == "cp1140") return kCp1140;
  return nullptr;
}

std::string decode_ebcdic_text(std::string_view bytes, const char32_t* table) {
  std::string out;
  out.reserve(bytes.size());
  // The unsigned type matters: bytes from 0x80 up could otherwise become negative indexes into the
  // table.
  for (unsigned char b : bytes) {
    char32_t c = table[b];
    if (!is_control(c)) base::utf8::append(out, c);
  }
  return out;
}

// Leading zeros go first, then the point is set by counting from the right: "00123" with scale 2
// gives "1.23", and "5" with scale 3 gives "0.005". Empty or all-zero digits become a single "0",
// which scale 2 turns into "0.00".
std::string format_scaled_digits(std::string_view digits, bool negative, std::uint32_t scale) {
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) {
    digits = "0";
    negative = false;
  } else {
    digits.remove_prefix(first);
  }
  std::string out = negative ? "-" : "";
  if (scale == 0) return out.append(digits);
  if (scale >= digits.size()) {
    out += "0.";
    out.append(scale - digits.size(), '0');
    return out.append(digits);
  }
  out.append(digits.substr(0, digits.size() - scale));
  out += '.';
  return out.append(digits.substr(digits.size() - scale));
}

std::string field_decode_error(const FieldDef& field, std::string_view window) {
  return fmt::format("ebcdic: cannot decode field {} from '{}'", base::json::debug_quoted(field.name),
                     base::to_hex(window));
}

// Skip and string fields return before the scale is looked at, so a scale set on them has no
// effect. The numeric types only collect digits and a sign here; format_scaled_digits sets the
// point.
std::expected<std::string, std::string> decode_field(const FieldDef& field, std::string_view w, const char32_t* table) {
  auto fail = [&] { return std::unexpected(field_decode_error(field, w)); };
  switch (field.type) {
    case FieldType::skip: return std::string();
    case FieldType::string: return std::string(base::trim_unicode_space(decode_ebcdic_text(w, table)));
    default: break;
  }
  if (field.scale > kMaxScale) return fail();
  std::string digits;
  bool negative = false;
  switch (field.type) {
    case FieldType::integer:
    case FieldType::unsigned_integer: {
      // Sixteen bytes are what the 128-bit accumulator can hold.
      if (w.empty() || w.size() > 16) return fail();
      unsigned __int128 v = 0;
      for (unsigned char b : w) v = (v << 8) | b;
      if (field.type == FieldType::integer && (static_cast<unsigned char>(w[0]) & 0x80)) {
        negative = true;
        // Two's complement within the window's width: 2^(8n) - v, computed without overflow.
        v = w.size() == 16 ? ~v + 1 : (static_cast<unsigned __int128>(1) << (8 * w.size())) - v;
      }
      digits = u128_decimal(v);
      break;
    }
    case FieldType::packed_decimal:
      // Two digits per byte, except that the last low nibble is the sign: 12 3D gives the digits
      // 123 and a minus. B and D mean negative; any other value there counts as positive. An empty
      // window runs no pass and ends as zero.
      for (std::size_t i = 0; i < w.size(); ++i) {
        unsigned b = static_cast<unsigned char>(w[i]);
        unsigned hi = b >> 4, lo = b & 0xF;
        if (hi > 9) return fail();
        digits += static_cast<char>('0' + hi);
        if (i + 1 < w.size()) {
          if (lo > 9) return fail();
          digits += static_cast<char>('0' + lo);
        } else {
          negative = lo == 0xB || lo == 0xD;
        }
      }
      break;
    case FieldType::zoned_decimal:
      // One digit per byte in the low nibble; the high nibble is read just in the last byte, as
      // the sign. F1 F2 D3 gives -123, and the high nibbles of earlier bytes have no effect.
      for (std::size_t i = 0; i < w.size(); ++i) {
        unsigned b = static_cast<unsigned char>(w[i]);
        if ((b & 0xF) > 9) return fail();
        digits += static_cast<char>('0' + (b & 0xF));
        if (i + 1 == w.size()) negative = (b >> 4) == 0xB || (b >> 4) == 0xD;
      }
      break;
    default: break;
  }
  return format_scaled_digits(digits, negative, field.scale);
}

}  // namespace vellith::ebcdic
