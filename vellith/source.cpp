/*
 * Builds conversion sources from bytes and turns their bytes into UTF-8 text. A source with a
 * declared encoding is decoded strictly under that label; one without goes through byte order
 * marks, a UTF-8 check, a test for damaged UTF-8, a guess at legacy encodings and last
 * windows-1252. The decoders report whether they had to replace anything, and the two entry paths
 * turn that report into an error or drop the guess. Except for the warnings on stderr, the
 * functions here keep no changing state between calls.
 */
#include "vellith/source.h"
#include "base/unicode_space.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>

#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "vellith/detail/utf8.h"
#include "vellith/env.h"

namespace vellith {

// The lowercased part after the last dot: "Report.TAR.GZ" gives "gz". A name ending in a dot gives
// an empty extension, while a name without a dot or with invalid UTF-8 gives none.
std::optional<std::string> extension_of(std::string_view name) {
  if (!detail::valid_utf8(name)) return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return detail::ascii_lower(name.substr(dot + 1));
}

ConvertSource from_bytes(std::string name, InputFormat format, std::string_view bytes) {
  return from_bytes(std::move(name), format, Bytes(bytes.begin(), bytes.end()));
}

ConvertSource from_bytes(std::string name, InputFormat format, Bytes bytes) {
  ConvertSource s;
  // The extension has to be read before the next line moves the name away.
  s.extension = extension_of(name);
  s.name = std::move(name);
  s.bytes = std::make_shared<const Bytes>(std::move(bytes));
  s.resources = std::make_shared<std::vector<SourceResource>>();
  s.format = format;
  return s;
}

namespace {

struct EncodingEntry {
  std::string_view name;
  std::vector<std::string_view> labels;
};

// The labels of the WHATWG Encoding Standard, by encoding.
const std::vector<EncodingEntry>& encoding_table() {
  // Built once on first use and then only read. Labels are stored in lower case because the lookup
  // lowercases its input and compares exactly.
  static const std::vector<EncodingEntry> t = {
      {"UTF-8", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
      {"IBM866", {"866", "cp866", "csibm866", "ibm866"}},
      {"ISO-8859-2",
       {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2",
        "latin2"}},
      {"ISO-8859-3",
       {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3",
        "latin3"}},
      {"ISO-8859-4",
       {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4",
        "latin4"}},
      {"ISO-8859-5",
       {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
        "iso_8859-5:1988"}},
      {"ISO-8859-6",
       {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6",
        "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
      {"ISO-8859-7",
       {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
        "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
      {"ISO-8859-8",
       {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8",
        "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
      {"ISO-8859-8-I", {"csiso88598i", "iso-8859-8-i", "logical"}},
      {"ISO-8859-10", {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
      {"ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
      {"ISO-8859-16", {"iso-8859-16"}},
      {"KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"KOI8-U", {"koi8-ru", "koi8-u"}},
      {"macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"windows-874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
      {"windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252",
       {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1",
        "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"}},
      {"windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254",
       {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989",
        "l5", "latin5", "windows-1254", "x-cp1254"}},
      {"windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      {"GBK",
       {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
      {"gb18030", {"gb18030"}},
      {"Big5", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
      {"Shift_JIS", {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
      {"EUC-KR",
       {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
        "ksc_5601", "windows-949"}},
      {"replacement", {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
      {"UTF-16BE", {"unicodefffe", "utf-16be"}},
      {"UTF-16LE", {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
      {"x-user-defined", {"x-user-defined"}},
  };
  return t;
}

// Returns the encoding's table name, not the label: "latin1" and "ascii" both come back as
// windows-1252, so later code can compare names directly.
std::optional<Encoding> whatwg_lookup(std::string_view label) {
  // WHATWG strips ASCII white space and compares ASCII case-insensitively.
  while (!label.empty() && (label.front() == ' ' || label.front() == '\t' || label.front() == '\n' ||
                            label.front() == '\f' || label.front() == '\r'))
    label.remove_prefix(1);
  while (!label.empty() && (label.back() == ' ' || label.back() == '\t' || label.back() == '\n' ||
                            label.back() == '\f' || label.back() == '\r'))
    label.remove_suffix(1);
  std::string low = detail::ascii_lower(label);
  for (const auto& e : encoding_table())
    for (auto l : e.labels)
      if (l == low) return Encoding{e.name};
  return std::nullopt;
}

// ICU converter behind each WHATWG decoder that is not written here.
const char* icu_name(std::string_view n) {
  // GBK shares the gb18030 decoder, as the Encoding Standard lays down.
  if (n == "GBK" || n == "gb18030") return "gb18030";
  if (n == "Big5") return "Big5-HKSCS";
  if (n == "Shift_JIS") return "windows-31j";
  if (n == "EUC-KR") return "windows-949";
  if (n == "ISO-8859-8-I") return "ISO-8859-8";
  if (n == "windows-874") return "windows-874-2000";
  if (n == "IBM866") return "ibm-866_P100-1995";
  if (n == "macintosh") return "macos-0_2-10.2";
  if (n == "x-mac-cyrillic") return "macos-7_3-10.2";
  return nullptr;
}

// Code points for bytes 0x80 to 0x9F, indexed by the byte minus 0x80. The five bytes that
// windows-1252 leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control character of
// the same value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The flag in the result is true when something became U+FFFD: an unpaired surrogate or an odd
// last byte. Decoding goes on after such a spot, so the caller decides whether the text is still
// usable.
std::pair<std::string, bool> decode_utf16(std::string_view b, bool le) {
  std::string out;
  out.reserve(b.size());
  bool replaced = false;
  size_t n = b.size() / 2;
  auto unit = [&](size_t k) -> char16_t {
    auto lo = static_cast<unsigned char>(b[2 * k + (le ? 0 : 1)]);
    auto hi = static_cast<unsigned char>(b[2 * k + (le ? 1 : 0)]);
    return static_cast<char16_t>(lo | (hi << 8));
  };
  for (size_t k = 0; k < n; ++k) {
    char16_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n) {
      char16_t v = unit(k + 1);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // extra step of k skips the low half, which would otherwise count as unpaired.
        detail::append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (v - 0xDC00));
        ++k;
        continue;
      }
    }
    // A high surrogate without a low one after it uses up one unit only, so the unit that follows
    // is still decoded on its own.
    if (u >= 0xD800 && u <= 0xDFFF) {
      replaced = true;
      detail::append_utf8(out, 0xFFFD);
    } else {
      detail::append_utf8(out, u);
    }
  }
  if (b.size() % 2) {
    replaced = true;
    detail::append_utf8(out, 0xFFFD);
  }
  return {out, replaced};
}

// Unlike the decoders written here, a failure gives an empty text along with the true flag, so the
// text must not be used when the flag is set.
std::pair<std::string, bool> decode_icu(const char* conv_name, std::string_view b) {
  UErrorCode st = U_ZERO_ERROR;
  UConverter* cv = ucnv_open(conv_name, &st);
  if (U_FAILURE(st) || !cv) return {std::string(), true};
  // The stop callback makes ICU report the first malformed sequence as an error. The default
  // callback would put in substitute characters, and the damage would go unnoticed.
  ucnv_setToUCallBack(cv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);
  std::u16string u16(b.size() * 2 + 16, u'\0');
  int32_t len =
      ucnv_toUChars(cv, u16.data(), static_cast<int32_t>(u16.size()), b.data(), static_cast<int32_t>(b.size()), &st);
  ucnv_close(cv);
  if (U_FAILURE(st)) return {std::string(), true};
  u16.resize(static_cast<size_t>(len));
  std::string raw(reinterpret_cast<const char*>(u16.data()), u16.size() * 2);
  return decode_utf16(raw, true);
}

Decoded fail(std::string msg) { return std::unexpected(ConvertError::parse(std::move(msg))); }

// Removes the mark at most once, and leaves the input as it is when the mark is not there.
std::string_view skip(std::string_view b, std::string_view mark) {
  return b.starts_with(mark) ? b.substr(mark.size()) : b;
}

std::string not_valid(std::string_view enc, std::string_view label) {
  return fmt::format("input is not valid {}: it cannot be decoded with the requested encoding {}", enc, label);
}

// Works on decoded text, where a byte order mark of any UTF form has become U+FEFF, the three
// bytes EF BB BF.
DecodedText drop_bom_char(std::string s) {
  if (s.starts_with("\xEF\xBB\xBF")) s.erase(0, 3);
  return DecodedText::owned(std::move(s));
}

}  // namespace

std::optional<Encoding> lookup_encoding_label(std::string_view label) {
  std::string_view t = base::trim_unicode_space(label);
  // The label is tried as written before underscores are folded, because some table labels contain
  // them: "ms_kanji" would no longer be found as "ms-kanji".
  if (auto e = whatwg_lookup(t)) return e;
  std::string folded = detail::ascii_lower(t);
  for (char& c : folded)
    if (c == '_') c = '-';
  // Folding lets spellings such as "euc_jp" match the table's "euc-jp".
  if (auto e = whatwg_lookup(folded)) return e;
  if (folded == "sjis" || folded == "cp932" || folded == "ms932") return Encoding{"Shift_JIS"};
  // Common names that the table lacks: "Latin_1" has become "latin-1" by now and resolves to
  // windows-1252.
  if (folded == "latin-1" || folded == "iso8859-1" || folded == "iso-latin-1") return whatwg_lookup("latin1");
  if (folded == "macroman" || folded == "mac-roman") return whatwg_lookup("macintosh");
  return std::nullopt;
}

// Appends to out and cannot fail, since each byte has a code point. Bytes from 0xA0 up equal their
// code point: 0xE9 is U+00E9, while 0x80 goes through the table to U+20AC.
void decode_windows1252(std::string_view b, std::string& out) {
  for (unsigned char c : b) {
    if (c < 0x80)
      out.push_back(static_cast<char>(c));
    else if (c < 0xA0)
      detail::append_utf8(out, kCp1252High[c - 0x80]);
    else
      detail::append_utf8(out, c);
  }
}

// Expects a name from the encoding table, not a free label. The flag is true when the input was
// malformed for that encoding; byte order marks are not removed here, so callers strip them first.
std::pair<std::string, bool> decode_with_encoding(Encoding enc, std::string_view b) {
  std::string_view n = enc.name;
  if (n == "UTF-8") {
    if (detail::valid_utf8(b)) return {std::string(b), false};
    return {detail::utf8_lossy(b), true};
  }
  if (n == "UTF-16LE") return decode_utf16(b, true);
  if (n == "UTF-16BE") return decode_utf16(b, false);
  if (n == "windows-1252") {
    std::string out;
    decode_windows1252(b, out);
    return {out, false};
  }
  // This encoding stands for labels that must not be decoded: non-empty input gives a single
  // U+FFFD and the flag, which callers treat as a failure.
  if (n == "replacement") {
    if (b.empty()) return {std::string(), false};
    return {"\xEF\xBF\xBD", true};
  }
  if (n == "x-user-defined") {
    std::string out;
    // Upper bytes move into the private use area: 0x80 becomes U+F780 and 0xFF becomes U+F7FF.
    for (unsigned char c : b) detail::append_utf8(out, c < 0x80 ? c : 0xF780 + (c - 0x80));
    return {out, false};
  }
  // ICU needs a null-terminated name, which a string view does not promise, hence the copy.
  std::string conv(n);
  const char* icu = icu_name(n);
  return decode_icu(icu ? icu : conv.c_str(), b);
}

// One to three bytes left over at the end are ignored, so callers check that the length is a
// multiple of four first. On an error, out keeps what was decoded up to that point.
std::expected<void, std::string> decode_utf32(std::string_view units, bool le, std::string& out) {
  for (size_t i = 0; i + 4 <= units.size(); i += 4) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      // Byte k of the value, lowest first: little-endian input has it at i + k, big-endian at i +
      // 3 - k.
      uint32_t byte = static_cast<unsigned char>(units[i + (le ? k : 3 - k)]);
      v |= byte << (8 * k);
    }
    if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF)
      return std::unexpected(fmt::format("invalid UTF-32 code point {:#x}", v));
    detail::append_utf8(out, v);
  }
  return {};
}

std::expected<std::string, std::string> decode_utf32_bytes(std::string_view b, bool le) {
  std::string out;
  out.reserve(b.size());
  if (auto r = decode_utf32(b, le, out); !r) return std::unexpected(r.error());
  return out;
}

// Measures how much of the non-ASCII part is real UTF-8, in bytes. ASCII is left out because it
// fits nearly every encoding and would hide the signal. Three intact two-byte characters and one
// stray 0xFF give 6/7, about 0.86; input with no non-ASCII bytes gives 0.
double utf8_wellformed_share(std::string_view b) {
  uint64_t total = 0, good = 0;
  size_t i = 0;
  while (i < b.size()) {
    auto c = static_cast<unsigned char>(b[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Sequence length from the lead byte. Zero marks bytes that cannot start a sequence, among
    // them 0xC0 and 0xC1, which could only begin overlong forms.
    size_t need = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (need == 0 || i + need > b.size()) {
      ++total;
      ++i;
      continue;
    }
    size_t j = i;
    auto sc = detail::next_scalar(b.substr(0, i + need), j);
    if (!sc || j != i + need) {
      // Only one byte is counted as bad and skipped, so an intact sequence right after it is still
      // found.
      ++total;
      ++i;
      continue;
    }
    total += need;
    good += need;
    i += need;
  }
  return total == 0 ? 0.0 : double(good) / double(total);
}

// Gives the guessed encoding with the decoded text, or none unless three tests pass: the
// detector's answer is on the accepted list, the bytes decode without error, and the result reads
// mostly as letters.
std::optional<std::pair<Encoding, std::string>> guess_legacy_encoding(std::string_view b) {
  UErrorCode st = U_ZERO_ERROR;
  UCharsetDetector* det = ucsdet_open(&st);
  if (U_FAILURE(st)) return std::nullopt;
  ucsdet_setText(det, b.data(), static_cast<int32_t>(b.size()), &st);
  const UCharsetMatch* m = ucsdet_detect(det, &st);
  std::string guess;
  if (U_SUCCESS(st) && m) {
    const char* nm = ucsdet_getName(m, &st);
    // The name is copied because the detector owns the match and closing it ends the match's life.
    if (U_SUCCESS(st) && nm) guess = nm;
  }
  ucsdet_close(det);
  if (guess.empty()) return std::nullopt;
  auto enc = lookup_encoding_label(guess);
  if (!enc) return std::nullopt;
  // Western European encodings are not on the list, so a guess of that kind is dropped and the
  // caller goes on to its windows-1252 fallback.
  static constexpr std::string_view kAccepted[] = {
      "Shift_JIS",  "EUC-JP",       "EUC-KR",       "GBK",        "gb18030",      "Big5",       "IBM866",
      "KOI8-R",     "KOI8-U",       "windows-1251", "ISO-8859-5", "windows-1253", "ISO-8859-7", "windows-1255",
      "ISO-8859-8", "ISO-8859-8-I", "windows-1256", "ISO-8859-6", "windows-874"};
  bool ok = false;
  for (auto a : kAccepted) ok = ok || a == enc->name;
  if (!ok) return std::nullopt;
  auto [text, replaced] = decode_with_encoding(*enc, b);
  if (replaced) return std::nullopt;
  uint64_t total = 0, letters = 0;
  size_t i = 0;
  while (i < text.size()) {
    auto c = detail::next_scalar(text, i);
    if (!c) {
      ++i;
      continue;
    }
    if (*c < 0x80) continue;
    ++total;
    // Non-ASCII characters up to U+00A9 count toward the total but not as letters, so a text full
    // of control characters or symbols scores low.
    if (*c > 0xA9 && detail::is_alnum_unicode(*c)) ++letters;
  }
  // At least three non-ASCII characters are needed, and four fifths of them have to be letters or
  // digits: of 10, 8 pass and 7 do not.
  if (total > 2 && letters * 5 >= total * 4) return std::make_pair(*enc, std::move(text));
  return std::nullopt;
}

// For input with no declared encoding. The order of the tests matters, from the surest sign to the
// weakest, and windows-1252 comes last because it would accept almost any bytes.
Decoded decode_source_text(std::string_view b) {
  const size_t n = b.size();
  auto bom_fail = [](std::string_view enc, std::string_view inner) {
    return fail(fmt::format("could not decode the document with the BOM-detected encoding '{}': {}", enc, inner));
  };
  // Has to come before the UTF-16 test, since the little-endian UTF-32 mark FF FE 00 00 begins
  // with the UTF-16 mark FF FE. The explicit length 4 keeps the zero bytes in the comparison.
  if (n >= 4 &&
      (b.starts_with(std::string_view("\xFF\xFE\0\0", 4)) || b.starts_with(std::string_view("\0\0\xFE\xFF", 4)))) {
    bool le = static_cast<unsigned char>(b[0]) == 0xFF;
    std::string_view rest = b.substr(4);
    if (rest.size() % 4) return bom_fail("utf-32", "truncated UTF-32 input");
    auto r = decode_utf32_bytes(rest, le);
    if (!r) return bom_fail("utf-32", r.error());
    return DecodedText::owned(std::move(*r));
  }
  if (n >= 3 && b.starts_with("\xEF\xBB\xBF")) {
    std::string_view rest = b.substr(3);
    // A byte order mark settles the encoding: malformed input after it is an error, and no other
    // encoding is tried.
    if (auto e = detail::utf8_error(rest)) return bom_fail("utf-8-sig", *e);
    return DecodedText::borrowed(rest);
  }
  if (n >= 2 && (b.starts_with("\xFF\xFE") || b.starts_with("\xFE\xFF"))) {
    bool le = static_cast<unsigned char>(b[0]) == 0xFF;
    auto [text, replaced] = decode_utf16(b.substr(2), le);
    if (replaced) return bom_fail("utf-16", "the input is not valid UTF-16");
    return DecodedText::owned(std::move(text));
  }
  auto err = detail::utf8_error(b);
  if (!err) return DecodedText::borrowed(b);
  double share = utf8_wellformed_share(b);
  // Runs before the legacy guess, which might otherwise find an encoding that accepts the damaged
  // bytes. A windows-1252 text with single accented letters between ASCII ones scores 0 here and
  // goes on.
  if (share >= 0.5)
    return fail(fmt::format(
        "input is not valid UTF-8 ({}), but {:.0f}% of its non-ASCII bytes still form well-formed UTF-8 sequences, "
        "so it reads as damaged UTF-8 rather than as another encoding; decoding it as windows-1252 would turn the "
        "damage into text that looks fine and is not",
        *err, share * 100.0));
  if (auto g = guess_legacy_encoding(b)) {
    std::fputs(fmt::format("warning: input is not UTF-8; it reads as {} and was decoded as that \xE2\x80\x94 pass "
                           "encoding=\xE2\x80\xA6 if it is another encoding\n",
                           g->first.name)
                   .c_str(),
               stderr);
    return DecodedText::owned(std::move(g->second));
  }
  // Bytes that windows-1252 leaves unassigned are taken as proof that the text is in something
  // else.
  for (unsigned char c : b)
    if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D)
      return fail(
          "input is neither UTF-8 nor windows-1252, and its encoding is not declared, so it cannot be decoded "
          "reliably");
  std::fputs(
      "warning: input is not UTF-8; decoded it as windows-1252 \xE2\x80\x94 text in any other single-byte or "
      "multi-byte encoding will be wrong\n",
      stderr);
  std::string out;
  decode_windows1252(b, out);
  return DecodedText::owned(std::move(out));
}

// For a declared encoding. Nothing is guessed: input that does not fit the label is an error. The
// Unicode forms are handled first because they need byte order rules, and UTF-32 is not in the
// encoding table at all.
Decoded decode_text_input(std::string_view b, std::string_view label) {
  std::string folded;
  for (char c : detail::ascii_lower(base::trim_unicode_space(label))) {
    if (c == '_') c = '-';
    // Hyphens and underscores both vanish, so "UTF-8", "utf_8" and "utf8" compare equal. This
    // folded form serves the Unicode names only; the table lookup further down gets the label as
    // given.
    if (c != '-') folded.push_back(c);
  }
  if (folded == "u8" || folded == "utf" || folded == "utf8" || folded == "utf8sig" || folded == "cp65001") {
    std::string_view rest = skip(b, "\xEF\xBB\xBF");
    if (!detail::valid_utf8(rest)) return fail(not_valid("UTF-8", label));
    return DecodedText::borrowed(skip(rest, "\xEF\xBB\xBF"));
  }
  if (folded == "u16" || folded == "utf16" || folded == "utf16le" || folded == "utf16be") {
    bool le = true;
    std::string_view rest = b;
    if (folded == "utf16be")
      le = false;
    else if (folded != "utf16le" && b.size() >= 2) {
      if (b.starts_with("\xFF\xFE"))
        rest = b.substr(2);
      else if (b.starts_with("\xFE\xFF")) {
        le = false;
        rest = b.substr(2);
      }
    }
    auto [text, replaced] = decode_utf16(rest, le);
    if (replaced) return fail(not_valid(le ? "UTF-16LE" : "UTF-16BE", label));
    // With an explicit order the mark was decoded along with the text, so it is removed here.
    return drop_bom_char(std::move(text));
  }
  if (folded == "u32" || folded == "utf32" || folded == "utf32le" || folded == "utf32be") {
    bool le = true;
    std::string_view rest = b;
    if (folded == "utf32be")
      le = false;
    else if (folded != "utf32le" && b.size() >= 4) {
      if (b.starts_with(std::string_view("\xFF\xFE\0\0", 4)))
        rest = b.substr(4);
      else if (b.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
        le = false;
        rest = b.substr(4);
      }
    }
    std::string_view name = le ? "UTF-32LE" : "UTF-32BE";
    // Checked here because the decoder would silently drop an incomplete last unit.
    if (rest.size() % 4) return fail(not_valid(name, label));
    auto r = decode_utf32_bytes(rest, le);
    if (!r) return fail(not_valid(name, label));
    return drop_bom_char(std::move(*r));
  }
  auto enc = lookup_encoding_label(label);
  if (!enc)
    return fail(fmt::format(
        "unknown character encoding {}: use a WHATWG encoding label such as utf-8, windows-1252, latin1, shift_jis, "
        "euc-jp, gbk, big5, euc-kr or koi8-r",
        label));
  std::string_view rest = b;
  // Reached by labels the branches above do not know, such as "unicode-1-1-utf-8" or "ucs-2". Just
  // the mark in the encoding's own byte order is removed.
  if (enc->name == "UTF-8")
    rest = skip(b, "\xEF\xBB\xBF");
  else if (enc->name == "UTF-16LE")
    rest = skip(b, "\xFF\xFE");
  else if (enc->name == "UTF-16BE")
    rest = skip(b, "\xFE\xFF");
  auto [text, replaced] = decode_with_encoding(*enc, rest);
  // Single-byte windows-1252 never sets the flag, so a declared "latin1" accepts bytes such as
  // 0x81 that the undeclared path refuses.
  if (replaced) return fail(not_valid(enc->name, label));
  return DecodedText::owned(std::move(text));
}

// A declared encoding takes precedence over detection, even when the bytes start with a mark of
// another encoding.
Decoded decode_source_for_reader(const ConvertSource& s) {
  if (s.encoding) return decode_text_input(s.data(), *s.encoding);
  return decode_source_text(s.data());
}

}  // namespace vellith
