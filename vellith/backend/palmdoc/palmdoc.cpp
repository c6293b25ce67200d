#include "vellith/backend/palmdoc/palmdoc.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/escapes.h"
#include "vellith/source.h"

namespace vellith {

namespace {

constexpr std::size_t kHeaderBytes = 78;
constexpr std::size_t kMaxReserve = 64ull << 20;

std::uint32_t be16(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 8) | static_cast<unsigned char>(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }

// The records as views into the source, or none when the database is not well formed.
std::optional<std::vector<std::string_view>> slice_records(std::string_view b) {
  if (b.size() < kHeaderBytes) return std::nullopt;
  std::uint64_t n = be16(b, 76);
  if (n == 0 || kHeaderBytes + 8 * n > b.size()) return std::nullopt;
  std::vector<std::uint32_t> offsets;
  offsets.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint32_t off = be32(b, kHeaderBytes + 8 * i);
    if (!offsets.empty() && off < offsets.back()) return std::nullopt;
    offsets.push_back(off);
  }
  if (offsets.front() < kHeaderBytes + 8 * n || offsets.back() > b.size()) return std::nullopt;
  std::vector<std::string_view> records;
  records.reserve(n);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    std::size_t end = i + 1 < offsets.size() ? offsets[i + 1] : b.size();
    records.push_back(b.substr(offsets[i], end - offsets[i]));
  }
  return records;
}

std::string decode_utf16(std::string_view b, bool little) {
  auto enc = lookup_encoding_label(little ? "utf-16le" : "utf-16be");
  return enc ? decode_with_encoding(*enc, b).first : base::utf8::replace_invalid(b);
}

// Byte-order marks, else Windows-1252; with `try_utf8`, valid UTF-8 first.
std::string decode_palm_text(std::string_view b, bool try_utf8) {
  if (try_utf8 && base::utf8::is_valid(b)) return std::string(b);
  if (b.size() >= 3 && b.starts_with("\xEF\xBB\xBF")) return base::utf8::replace_invalid(b.substr(3));
  if (b.size() >= 2 && b.starts_with("\xFF\xFE")) return decode_utf16(b.substr(2), true);
  if (b.size() >= 2 && b.starts_with("\xFE\xFF")) return decode_utf16(b.substr(2), false);
  std::string out;
  decode_windows1252(b, out);
  return out;
}

std::string show_code(std::string_view four) { return base::utf8::replace_invalid(four); }

// The zlib stream of a zTXT book, cut at twice its declared size; a damaged stream keeps what
// came before the damage.
std::string inflate_ztxt(const std::string& compressed, std::uint64_t declared) {
  std::uint64_t cap = declared == 0 ? 2 : declared * 2;
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(declared, kMaxReserve)));
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  zs.avail_in = static_cast<uInt>(std::min<std::size_t>(compressed.size(), UINT32_MAX));
  char buf[65536];
  while (out.size() < cap) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    int rc = inflate(&zs, Z_NO_FLUSH);
    std::size_t got = sizeof buf - zs.avail_out;
    out.append(buf, static_cast<std::size_t>(std::min<std::uint64_t>(got, cap - out.size())));
    if (rc != Z_OK || (got == 0 && zs.avail_in == 0)) break;
  }
  inflateEnd(&zs);
  return out;
}

std::string collapse_words(std::string_view text) {
  std::string out;
  std::string_view rest = base::trim_unicode_space(text);
  bool space = false;
  base::utf8::for_each_code_point(rest, [&](char32_t cp, std::size_t off, std::size_t len) {
    if (base::is_unicode_space(cp)) {
      space = true;
      return;
    }
    if (space) out += ' ';
    space = false;
    out.append(rest.substr(off, len));
  });
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

constexpr std::string_view kTealTags[] = {"LINK",  "LABEL",  "HRULE",    "IMAGE",
                                          "STYLE", "HEADER", "BOOKMARK", "TEALPAINT"};

std::optional<std::string_view> tag_text_value(std::string_view attrs) {
  std::string upper = ascii_upper(attrs);
  std::size_t at = upper.find("TEXT=");
  if (at == std::string::npos) return std::nullopt;
  std::string_view v = attrs.substr(at + 5);
  if (v.starts_with('"')) {
    v.remove_prefix(1);
    return v.substr(0, v.find('"'));
  }
  return v.substr(0, v.find(' '));
}

}  // namespace

bool looks_like_text(std::string_view b) {
  if (b.size() >= 3 && b.starts_with("\xEF\xBB\xBF")) b.remove_prefix(3);
  if (b.empty() || b.find('\0') != std::string_view::npos) return false;
  auto control = [](char32_t c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') || c == 0x7F; };
  std::uint64_t total = 0, ctrl = 0;
  if (base::utf8::is_valid(b)) {
    base::utf8::for_each_code_point(b, [&](char32_t cp, std::size_t, std::size_t) {
      ++total;
      ctrl += control(cp) ? 1 : 0;
    });
  } else {
    for (char c : b) {
      ++total;
      ctrl += control(static_cast<unsigned char>(c)) ? 1 : 0;
    }
  }
  return ctrl * 100 < total;
}

void decompress_palmdoc_record(std::string_view r, std::string& out) {
  const std::size_t start = out.size();
  std::size_t i = 0;
  while (i < r.size()) {
    auto x = static_cast<unsigned char>(r[i++]);
    if (x >= 0x01 && x <= 0x08) {
      std::size_t take = std::min<std::size_t>(x, r.size() - i);
      out.append(r.substr(i, take));
      i += take;
    } else if (x < 0x80) {
      out += static_cast<char>(x);
    } else if (x >= 0xC0) {
      out += ' ';
      out += static_cast<char>(x ^ 0x80);
    } else {
      if (i >= r.size()) return;
      auto y = static_cast<unsigned char>(r[i++]);
      std::size_t distance = (((x & 0x3Fu) << 8) | y) >> 3;
      std::size_t length = (y & 7u) + 3;
      if (distance == 0 || distance > out.size() - start) return;
      for (std::size_t k = 0; k < length; ++k) out += out[out.size() - distance];
    }
  }
}

void emit_palm_paragraph(std::string_view text, VellithDocument& doc) {
  std::string words = collapse_words(text);
  if (words.empty()) return;
  push_node(doc, node::Paragraph{escape_html_text(escape_underscores(words))});
}

void strip_tealdoc_tags(std::string_view p, VellithDocument& doc) {
  std::string pending;
  std::string_view rest = p;
  while (true) {
    std::size_t lt = rest.find('<');
    if (lt == std::string_view::npos) break;
    std::size_t gt = rest.find('>', lt + 1);
    if (gt == std::string_view::npos) break;
    std::string_view inner = rest.substr(lt + 1, gt - lt - 1);
    std::size_t sp = inner.find(' ');
    std::string_view tag_name = inner.substr(0, sp);
    std::string_view attrs = sp == std::string_view::npos ? std::string_view() : inner.substr(sp + 1);
    std::string upper = ascii_upper(tag_name);
    bool known = !upper.empty() && std::ranges::find(kTealTags, std::string_view(upper)) != std::end(kTealTags);
    if (!known) {
      pending.append(rest.substr(0, lt + 1));
      rest.remove_prefix(lt + 1);
      continue;
    }
    pending.append(rest.substr(0, lt));
    auto value = tag_text_value(attrs);
    if (upper == "LINK") {
      if (value) pending.append(*value);
    } else if (upper == "HEADER") {
      emit_palm_paragraph(pending, doc);
      pending.clear();
      if (value) {
        std::string_view t = base::trim_unicode_space(*value);
        if (!t.empty()) push_node(doc, node::Heading{escape_markdown_text(t), 2});
      }
    }
    rest.remove_prefix(gt + 1);
  }
  pending.append(rest);
  emit_palm_paragraph(pending, doc);
}

ReaderOutcome palmdoc_convert(const ConvertSource& source) {
  std::string_view b = source.data();
  auto records = slice_records(b);
  if (!records) {
    if (looks_like_text(b)) return text_convert(source);
    return std::unexpected(ConvertError::parse("pdb: not a Palm database (nor text)"));
  }
  VellithDocument doc = new_document(source.name);
  std::string_view name = b.substr(0, 32);
  name = name.substr(0, name.find('\0'));
  std::string title = decode_palm_text(name, false);
  if (std::string_view t = base::trim_unicode_space(title); !t.empty()) doc.metadata.title = std::string(t);

  std::string_view type = b.substr(60, 4), creator = b.substr(64, 4);
  const bool teal = type == "TEXt" && creator == "TlDc";
  const bool palmdoc = type == "TEXt" && (creator == "REAd" || teal);
  const bool ztxt = type == "zTXT" && creator == "GPlm";
  if (!palmdoc && !ztxt) {
    std::string_view kind = "a Palm database of another kind";
    if (type == "PNRd" && creator == "PPrs") kind = "an eReader (Peanut Press) e-book";
    if (type == "Data" && creator == "Plkr") kind = "a Plucker e-book";
    if (type == "BOOK" && creator == "MOBI") kind = "a Mobipocket e-book";
    return std::unexpected(ConvertError::parse("pdb: " + std::string(kind) + " (type '" + show_code(type) +
                                               "', creator '" + show_code(creator) +
                                               "') \u2014 only PalmDOC, TealDoc and zTXT texts are read"));
  }
  const auto& recs = *records;
  std::string raw;
  if (palmdoc) {
    if (recs[0].size() < 16) return std::unexpected(ConvertError::parse("pdb: PalmDOC header too short"));
    std::uint32_t compression = be16(recs[0], 0);
    std::size_t count = std::min<std::size_t>(be16(recs[0], 8), recs.size() - 1);
    for (std::size_t i = 1; i <= count; ++i) {
      if (compression == 1) {
        raw.append(recs[i]);
      } else if (compression == 2) {
        if (!recs[i].empty()) decompress_palmdoc_record(recs[i], raw);
      } else {
        return std::unexpected(ConvertError::parse("pdb: unknown PalmDOC compression " + std::to_string(compression)));
      }
    }
  } else {
    if (recs[0].size() < 8) return std::unexpected(ConvertError::parse("pdb: zTXT header too short"));
    std::size_t count = std::min<std::size_t>(be16(recs[0], 2), recs.size() - 1);
    std::uint64_t declared = be32(recs[0], 4);
    std::string compressed;
    for (std::size_t i = 1; i <= count; ++i) compressed.append(recs[i]);
    raw = inflate_ztxt(compressed, declared);
    if (raw.empty()) return std::unexpected(ConvertError::parse("pdb: zTXT stream unreadable"));
  }
  std::string text = decode_palm_text(raw, true);
  std::string norm;
  norm.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      norm += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      norm += text[i];
    }
  }
  std::string_view sep = norm.find("\n\n") != std::string::npos ? "\n\n" : "\n";
  std::string_view all = norm;
  std::size_t pos = 0;
  while (true) {
    std::size_t e = all.find(sep, pos);
    std::string_view para = all.substr(pos, e == std::string_view::npos ? std::string_view::npos : e - pos);
    if (teal)
      strip_tealdoc_tags(para, doc);
    else
      emit_palm_paragraph(para, doc);
    if (e == std::string_view::npos) break;
    pos = e + sep.size();
  }
  return doc;
}

ReaderOutcome route_palmdoc(ReaderContext& c) { return palmdoc_convert(c.source); }

}  // namespace vellith
