/*
 * Turns a Computer Graphics Metafile into a document of its text. The first bytes select the
 * binary or the clear-text reader; both fill the same CgmMetafile with a name and the strings of
 * each picture, and the converter writes these as title, headings and paragraphs. Elements that
 * carry neither names nor text are skipped, apart from those that set the operand sizes needed to
 * find the text. Each reader carries a pending flag from one text element to the next, so that
 * appended text joins the string it continues. Input that ends early yields what was read before
 * the end.
 */
#include "vellith/backend/cgm/cgm.h"

#include <cstdint>
#include <optional>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/document.h"
#include "vellith/backend/escapes.h"

namespace vellith {

namespace {

// The cast keeps bytes above 0x7F from turning negative. Neither this nor be16 checks bounds, so
// callers must do so first.
std::uint32_t byte_at(std::string_view b, std::size_t o) { return static_cast<unsigned char>(b[o]); }
std::uint32_t be16(std::string_view b, std::size_t o) { return (byte_at(b, o) << 8) | byte_at(b, o + 1); }

// Strings carry no reliable character set here: UTF-8 when the bytes are UTF-8, else Latin-1.
std::string utf8_or_latin1(std::string_view bytes) {
  if (base::utf8::is_valid(bytes)) return std::string(bytes);
  std::string out;
  // Each byte becomes the code point of the same value, which takes at most two bytes in UTF-8.
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) base::utf8::append(out, c);
  return out;
}

// Text that comes before any picture gets an unnamed picture, so back() always has an element. An
// append with no earlier string in the picture starts a new one.
void add_cgm_text(CgmMetafile& mf, std::string text, bool append) {
  if (mf.pictures.empty()) mf.pictures.emplace_back();
  CgmPicture& pic = mf.pictures.back();
  if (append && !pic.texts.empty())
    pic.texts.back() += text;
  else
    pic.texts.push_back(std::move(text));
}

// ---------------------------------------------------------------------------------------------
// Binary encoding

std::optional<std::string> read_cgm_string(std::string_view params, std::size_t offset) {
  if (offset >= params.size()) return std::nullopt;
  std::size_t len = byte_at(params, offset);
  std::size_t at = offset + 1;
  // A length byte of 255 means that a 16-bit word follows, with the length in its low 15 bits: 03
  // 41 42 43 is "ABC", while FF 01 00 announces 256 bytes. A length that runs past the parameters
  // is cut to what is there.
  if (len == 255) {
    if (params.size() - at < 2) return std::nullopt;
    len = be16(params, at) & 0x7FFF;
    at += 2;
  }
  std::size_t avail = params.size() - at;
  return utf8_or_latin1(params.substr(at, std::min(len, avail)));
}

// Operand sizes in bytes, as set by the elements read so far; the initial values hold until a
// precision element changes them. pending_append is true while the last text element was not
// marked final.
struct BinaryState {
  std::size_t int_prec = 2, vdc_int_prec = 2, vdc_real_prec = 4;
  bool vdc_real = false;
  bool pending_append = false;
  std::size_t vdc_size() const { return vdc_real ? vdc_real_prec : vdc_int_prec; }
};

// A signed big-endian integer of `size` bytes (1 to 4).
std::optional<std::int64_t> read_signed(std::string_view p, std::size_t at, std::size_t size) {
  if (size == 0 || size > 4 || at > p.size() || p.size() - at < size) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < size; ++i) v = (v << 8) | byte_at(p, at + i);
  std::uint64_t sign = std::uint64_t{1} << (8 * size - 1);
  // Two's complement: FF FE reads as 65534, the sign bit is 32768, and 65534 - 65536 gives -2. The
  // 64-bit arithmetic leaves room for four-byte values too.
  if (v & sign) return static_cast<std::int64_t>(v) - static_cast<std::int64_t>(sign << 1);
  return static_cast<std::int64_t>(v);
}

// The operand is a width in bits, itself stored at the current integer precision: with two-byte
// integers, 00 20 is 32 bits, so 4 bytes. For any other width the callers keep the old precision.
std::optional<std::size_t> precision_bytes(std::string_view p, std::size_t int_prec) {
  auto v = read_signed(p, 0, int_prec);
  if (v && (*v == 8 || *v == 16 || *v == 24 || *v == 32)) return static_cast<std::size_t>(*v / 8);
  return std::nullopt;
}

// Reads a two-byte form word and then two integers at the current precision. The accepted pairs
// add up to 32 or 64 bits (9 + 23 or 12 + 52, for example), giving 4 or 8 bytes; anything else
// leaves the size as it was. Only the size matters, because coordinates are stepped over and never
// decoded.
void real_precision(std::string_view p, BinaryState& st) {
  std::size_t ip = st.int_prec;
  if (ip == 0 || p.size() < 2 + 2 * ip) return;
  std::uint32_t form = be16(p, 0);
  auto a = read_signed(p, 2, ip), b = read_signed(p, 2 + ip, ip);
  if (!a || !b) return;
  if (form == 1 && *a == 16 && *b == 16) st.vdc_real_prec = 4;
  if (form == 1 && *a == 32 && *b == 32) st.vdc_real_prec = 8;
  if (form == 0 && *a == 9 && *b == 23) st.vdc_real_prec = 4;
  if (form == 0 && *a == 12 && *b == 52) st.vdc_real_prec = 8;
}

// The parameters are `skip` bytes of coordinates, a 16-bit final flag, then the string. Testing
// skip against the size first keeps the subtraction from wrapping. The pending flag is updated
// even when no string could be read.
void text_element(std::string_view p, std::size_t skip, bool is_append, CgmMetafile& mf, BinaryState& st) {
  if (skip > p.size() || p.size() - skip < 2) return;
  bool final = be16(p, skip) != 0;
  if (auto s = read_cgm_string(p, skip + 2)) add_cgm_text(mf, std::move(*s), is_append && st.pending_append);
  st.pending_append = !final;
}

CgmMetafile read_binary(std::string_view b) {
  CgmMetafile mf;
  BinaryState st;
  std::size_t pos = 0;
  std::string params;
  // pos never passes b.size(), so the subtractions in this loop cannot wrap.
  while (b.size() - pos >= 2) {
    std::uint32_t head = be16(b, pos);
    pos += 2;
    // The header word holds 4 bits of class, 7 of id and 5 of length: 0x4085 is class 4, id 4,
    // length 5.
    std::uint32_t cls = head >> 12, id = (head >> 5) & 0x7F, len = head & 0x1F;
    params.clear();
    if (len < 31) {
      std::size_t take = std::min<std::size_t>(len, b.size() - pos);
      params.assign(b.substr(pos, take));
      pos += take;
      // Odd-length data is followed by a padding byte that the length does not count.
      if (len % 2 && pos < b.size()) ++pos;
    } else {
      // Length 31 marks the long form: a run of partitions, each led by a word with its length in
      // the low 15 bits and a top bit that says another follows. Their data is joined in params,
      // so the cases below see one piece.
      for (;;) {
        if (b.size() - pos < 2) break;
        std::uint32_t word = be16(b, pos);
        pos += 2;
        std::size_t part = word & 0x7FFF;
        std::size_t take = std::min(part, b.size() - pos);
        params.append(b.substr(pos, take));
        pos += take;
        if (part % 2 && pos < b.size()) ++pos;
        if (!(word & 0x8000)) break;
      }
    }
    std::string_view p = params;
    // The key is the class above an eight-bit id, so class 4, id 4 is 0x404. Elements must be
    // handled in file order, since the precision cases decide how many bytes later text cases
    // skip.
    switch ((cls << 8) | id) {
      case 0x001: mf.name = read_cgm_string(p, 0).value_or(""); break;
      case 0x002: return mf;
      case 0x003:
        mf.pictures.push_back({read_cgm_string(p, 0).value_or(""), {}});
        st.pending_append = false;
        break;
      case 0x103: st.vdc_real = p.size() >= 2 && be16(p, 0) == 1; break;
      case 0x104:
        if (auto n = precision_bytes(p, st.int_prec)) st.int_prec = *n;
        break;
      case 0x301:
        if (auto n = precision_bytes(p, st.int_prec)) st.vdc_int_prec = *n;
        break;
      case 0x302: real_precision(p, st); break;
      // Two coordinate values come before the flag here, four in 0x405 and none in 0x406. With
      // two-byte values that puts the flag at offset 4 and the string at 6.
      case 0x404: text_element(p, 2 * st.vdc_size(), false, mf, st); break;
      case 0x405: text_element(p, 4 * st.vdc_size(), false, mf, st); break;
      case 0x406: text_element(p, 0, true, mf, st); break;
      default: break;
    }
  }
  return mf;
}

// ---------------------------------------------------------------------------------------------
// Clear-text encoding

struct Statement {
  std::string keyword;
  std::vector<std::string> literals;
  bool notfinal = false;
};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool ieq_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Turns the collected buffer and literals into one statement and empties both for the next. A
// buffer holding only separators adds nothing, so stray terminators and trailing white space are
// harmless.
void end_cgm_statement(std::string& buffer, std::vector<std::string>& literals, std::vector<Statement>& out) {
  // The keyword: the first token, separated by (Unicode) white space and commas.
  std::string_view buf = buffer;
  std::size_t start = std::string_view::npos, end = buf.size();
  for (std::size_t i = 0; i < buf.size();) {
    base::utf8::Decoded d = base::utf8::decode(buf, i);
    bool sep = d.code_point == ',' || base::is_unicode_space(d.code_point);
    if (start == std::string_view::npos) {
      if (!sep) start = i;
    } else if (sep) {
      end = i;
      break;
    }
    i += d.length;
  }
  if (start != std::string_view::npos) {
    Statement s;
    s.keyword.assign(buf.substr(start, end - start));
    for (char& c : s.keyword)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Compares whole runs of letters, so "notfinal" counts in any case but not inside a longer
    // word. Quoted text never reaches the buffer, so the word inside a string does not count
    // either.
    for (std::size_t i = 0; i < buf.size();) {
      if (!is_ascii_letter(buf[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < buf.size() && is_ascii_letter(buf[j])) ++j;
      if (ieq_ascii(buf.substr(i, j - i), "notfinal")) s.notfinal = true;
      i = j;
    }
    s.literals = std::move(literals);
    out.push_back(std::move(s));
  }
  buffer.clear();
  literals.clear();
}

// Works in two passes: the first splits the text into statements, keeping quoted strings apart
// from the rest, and the second interprets them in order.
CgmMetafile read_clear_text(std::string_view bytes) {
  std::string text = utf8_or_latin1(bytes);
  std::string_view t = text;
  std::vector<Statement> statements;
  std::string buffer;
  std::vector<std::string> literals;
  std::size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c == '"' || c == '\'') {
      std::string lit;
      ++i;
      while (i < t.size()) {
        if (t[i] == c) {
          // A doubled quote stands for one quote character: 'it''s' gives it's. A string that is
          // never closed runs to the end of the text.
          if (i + 1 < t.size() && t[i + 1] == c) {
            lit += c;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        lit += t[i++];
      }
      literals.push_back(std::move(lit));
      // The space keeps the words on either side apart: TEXT'abc'final leaves "TEXT final", so the
      // keyword is still TEXT.
      buffer += ' ';
    } else if (c == '%') {
      std::size_t close = t.find('%', i + 1);
      // A comment runs to the next percent sign; an unclosed one takes the rest of the text.
      i = close == std::string_view::npos ? t.size() : close + 1;
      buffer += ' ';
    } else if (c == '/' || c == ';') {
      end_cgm_statement(buffer, literals, statements);
      ++i;
    } else {
      buffer += c;
      ++i;
    }
  }
  // The last statement may lack a terminator.
  end_cgm_statement(buffer, literals, statements);

  CgmMetafile mf;
  bool pending = false;
  for (Statement& s : statements) {
    const std::string& k = s.keyword;
    if (k == "BEGMF") {
      mf.name = s.literals.empty() ? std::string() : s.literals.front();
    } else if (k == "ENDMF") {
      break;
    } else if (k == "BEGPIC") {
      mf.pictures.push_back({s.literals.empty() ? std::string() : s.literals.front(), {}});
      pending = false;
    } else if (k == "TEXT" || k == "RESTRTEXT" || k == "APNDTEXT") {
      bool append = k == "APNDTEXT" && pending;
      // The last literal is taken as the text. A statement without one adds nothing but still sets
      // the pending flag.
      if (!s.literals.empty()) add_cgm_text(mf, std::move(s.literals.back()), append);
      pending = s.notfinal;
    }
  }
  return mf;
}

std::string escaped(std::string_view s) { return escape_html_text(escape_underscores(s)); }

// Words of a text joined by single spaces.
std::string collapse_space(std::string_view s) {
  // `word` is the start of the open word, or npos between words; flush closes it and adds a space
  // only after an earlier word. Bytes that do not decode count as part of a word, and a blank text
  // gives an empty string.
  std::string out;
  std::size_t word = std::string_view::npos;
  auto flush = [&](std::size_t end) {
    if (word == std::string_view::npos) return;
    if (!out.empty()) out += ' ';
    out.append(s.substr(word, end - word));
    word = std::string_view::npos;
  };
  for (std::size_t i = 0; i < s.size();) {
    base::utf8::Decoded d = base::utf8::decode(s, i);
    if (d.valid && base::is_unicode_space(d.code_point))
      flush(i);
    else if (word == std::string_view::npos)
      word = i;
    i += d.length;
  }
  flush(s.size());
  return out;
}

}  // namespace

// Steps over leading white space and closed % comments, then wants BEGMF in any case. An unclosed
// comment, or one with nothing after it, gives false.
bool is_cgm_clear_text(std::string_view b) {
  std::size_t i = 0;
  while (i < b.size()) {
    char c = b[i];
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') {
      ++i;
    } else if (c == '%') {
      std::size_t close = b.find('%', i + 1);
      if (close == std::string_view::npos || close + 1 >= b.size()) return false;
      i = close + 1;
    } else {
      break;
    }
  }
  return b.size() - i >= 5 && ieq_ascii(b.substr(i, 5), "BEGMF");
}

ReaderOutcome cgm_convert(const ConvertSource& source) {
  std::string_view b = source.data();
  CgmMetafile mf;
  if (is_cgm_clear_text(b)) {
    mf = read_clear_text(b);
  } else if (b.size() >= 2 && byte_at(b, 0) == 0x00 && byte_at(b, 1) >= 0x20 && byte_at(b, 1) <= 0x3F) {
    mf = read_binary(b);
  } else if (!b.empty() && b[0] == '0') {
    return std::unexpected(ConvertError::parse(
        "cgm: a character-encoded metafile (ISO 8632-2) \u2014 only the binary and clear-text encodings are read"));
  } else {
    return std::unexpected(ConvertError::parse("cgm: not a binary or clear-text Computer Graphics Metafile"));
  }

  VellithDocument doc = new_document(source.name);
  std::string_view title = base::trim_unicode_space(mf.name);
  if (!title.empty()) doc.metadata.title = std::string(title);
  bool several = mf.pictures.size() > 1;
  for (const CgmPicture& pic : mf.pictures) {
    std::string_view name = base::trim_unicode_space(pic.name);
    // Picture names serve to tell pictures apart, so the name of a lone picture is not written.
    if (several && !name.empty()) push_node(doc, node::Heading{escaped(name), 2});
    for (const std::string& t : pic.texts) {
      std::string words = collapse_space(t);
      if (!words.empty()) push_node(doc, node::Paragraph{escaped(words)});
    }
  }
  return doc;
}

ReaderOutcome route_cgm(ReaderContext& c) { return cgm_convert(c.source); }

}  // namespace vellith
