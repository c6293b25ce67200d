// Outlook message files rewritten as MIME text: MAPI properties found in the compound file's
// property streams, the sender, recipients, subject, date and plain body as header lines and
// body, and the attachments with their bytes for the inline pictures of the HTML body.
#include <fmt/format.h>

#include "base/base64.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/cfb/cfb.h"
#include "vellith/backend/mail/email.h"
#include "vellith/source.h"

namespace vellith {

namespace {

using Children = std::vector<uint32_t>;

// Reads message properties from the compound file. Strings and binary values lie in streams named
// after tag and type; fixed-size values lie as 16-byte records in one properties stream per
// storage. The reader keeps a reference, so the CfbFile must outlive it.
struct MsgReader {
  const CfbFile& cfb;

  const CfbEntry& entry(uint32_t id) const { return cfb.entries[id]; }

  std::optional<std::string> child_stream(const Children& children, std::string_view name) const {
    for (uint32_t id : children)
      if (id < cfb.entries.size() && entry(id).name == name) return read_cfb_stream(cfb, id);
    return std::nullopt;
  }

  std::optional<uint32_t> child_storage(const Children& children, std::string_view name) const {
    for (uint32_t id : children)
      if (id < cfb.entries.size() && entry(id).name == name && entry(id).type == 1) return id;
    return std::nullopt;
  }

  std::optional<std::string> read_property_stream(const Children& children, std::string_view tag,
                                                  std::string_view type) const {
    // Tag and type are joined as hexadecimal text and compared exactly: tag 0037 with type 001F
    // looks for __substg1.0_0037001F.
    return child_stream(children, fmt::format("__substg1.0_{}{}", tag, type));
  }

  // header is the number of bytes before the first record, which depends on the owner: callers
  // pass 32 for the root, 24 for an embedded message and 8 for recipients and attachments. The
  // result is the 8-byte value field as stored; a wrong header size misaligns the records.
  std::optional<std::string> fixed(const Children& children, std::size_t header, uint16_t tag) const {
    auto s = child_stream(children, "__properties_version1.0");
    if (!s || s->size() < header) return std::nullopt;
    static constexpr uint16_t kFixedTypes[] = {0x0002, 0x0003, 0x0004, 0x0005, 0x0006,
                                               0x0007, 0x000A, 0x000B, 0x0014, 0x0040};
    // A record holds the type in bytes 0 and 1, the tag in bytes 2 and 3, and the value from byte
    // 8, little-endian: 03 00 FD 3F is type 0x0003, tag 0x3FFD. A tail shorter than 16 bytes is
    // ignored.
    for (std::size_t off = header; off + 16 <= s->size(); off += 16) {
      auto u16 = [&](std::size_t at) {
        return static_cast<uint16_t>(static_cast<unsigned char>((*s)[at]) |
                                     (static_cast<unsigned char>((*s)[at + 1]) << 8));
      };
      if (u16(off + 2) != tag) continue;
      uint16_t type = u16(off);
      bool ok = false;
      for (auto t : kFixedTypes) ok = ok || t == type;
      if (ok) return s->substr(off + 8, 8);
    }
    return std::nullopt;
  }

  std::optional<uint32_t> fixed_u32(const Children& c, std::size_t header, uint16_t tag) const {
    auto v = fixed(c, header, tag);
    if (!v) return std::nullopt;
    uint32_t n = 0;
    // Builds the number from the low four bytes, last byte first: E4 04 00 00 gives 0x04E4, which
    // is 1252.
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>((*v)[i]);
    return n;
  }

  std::optional<uint64_t> fixed_u64(const Children& c, std::size_t header, uint16_t tag) const {
    auto v = fixed(c, header, tag);
    if (!v) return std::nullopt;
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>((*v)[i]);
    return n;
  }

  // The wide stream (type 001F) is preferred, and encoding matters just for the 8-bit one (001E).
  // Both come back as UTF-8 without trailing NULs. A stream that is there but empty gives an empty
  // string, not nothing, so callers that try a second tag do so for a missing property and not for
  // a blank one.
  std::optional<std::string> string_property(const Children& c, std::string_view tag, Encoding encoding) const {
    if (auto wide = read_property_stream(c, tag, "001F")) {
      std::string out;
      for (std::size_t i = 0; i + 1 < wide->size(); i += 2) {
        char32_t unit = static_cast<unsigned char>((*wide)[i]) | (static_cast<unsigned char>((*wide)[i + 1]) << 8);
        base::utf8::append(out, unit >= 0xD800 && unit <= 0xDFFF ? char32_t{0xFFFD} : unit);
      }
      while (!out.empty() && out.back() == '\0') out.pop_back();
      return out;
    }
    auto narrow = read_property_stream(c, tag, "001E");
    if (!narrow) return std::nullopt;
    while (!narrow->empty() && narrow->back() == '\0') narrow->pop_back();
    return decode_with_encoding(encoding, *narrow).first;
  }

  Children children_of(uint32_t storage) const { return cfb_storage_children(cfb, storage); }
};

Encoding encoding_or_default(std::optional<uint32_t> code_page, Encoding fallback) {
  if (code_page)
    if (auto label = codepage_encoding(*code_page))
      if (auto e = lookup_encoding_label(*label)) return *e;
  return fallback;
}

Encoding windows_1252() { return *lookup_encoding_label("windows-1252"); }

std::string trimmed(std::string_view s) { return std::string(base::trim_unicode_space(s)); }

std::optional<std::string> attachment_name(const MsgReader& r, const Children& c, Encoding enc) {
  for (std::string_view tag : {"3707", "3704", "3001"})
    if (auto v = r.string_property(c, tag, enc)) {
      std::string t = trimmed(*v);
      if (t.empty()) return std::nullopt;
      return t;
    }
  return std::nullopt;
}

std::optional<std::string> attachment_mime(const MsgReader& r, const Children& c, Encoding enc) {
  auto v = r.string_property(c, "370E", enc);
  if (!v) return std::nullopt;
  std::string t = trimmed(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

// Keeps the order of the children. msg_to_mime and msg_attachments both list attachments through
// this, so at the root the label and the attachment at one position describe the same storage.
std::vector<uint32_t> storages_with_prefix(const MsgReader& r, const Children& c, std::string_view prefix,
                                           std::size_t min_length) {
  std::vector<uint32_t> out;
  for (uint32_t id : c) {
    if (id >= r.cfb.entries.size()) continue;
    const auto& e = r.entry(id);
    if (e.type == 1 && e.name.size() >= min_length && std::string_view(e.name).starts_with(prefix)) out.push_back(id);
  }
  return out;
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// RFC 2047 encoded words of UTF-8 text, cut between characters so that each word stays within
// 75 characters.
std::string encoded_words(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = pos;
    while (end < text.size()) {
      std::size_t len = base::utf8::decode(text, end).length;
      // Base64 turns 3 bytes into 4 characters, rounded up, and the wrapper adds 12. A limit of 60
      // means at most 45 bytes and 72 characters a word: 44 bytes give 60, and one more two-byte
      // character makes 46 bytes, which would give 64 and ends the word.
      if ((end + len - pos + 2) / 3 * 4 > 60) break;
      end += len;
    }
    if (end == pos) end = pos + base::utf8::decode(text, pos).length;
    // Decoders drop white space between neighbouring encoded words, so this space does not show up
    // in the decoded text.
    if (!out.empty()) out.push_back(' ');
    out += "=?UTF-8?B?" + base::base64_encode(text.substr(pos, end - pos)) + "?=";
    pos = end;
  }
  return out;
}

// Turns each C0 control, DEL and C1 control into one space. Line breaks are among them; left in,
// one would end the header line and start another.
std::string without_controls(std::string_view value) {
  std::string out;
  base::utf8::for_each_code_point(value, [&](char32_t cp, std::size_t off, std::size_t len) {
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0))
      out.push_back(' ');
    else
      out.append(value.substr(off, len));
  });
  return out;
}

// A mailbox for a header line: the name as encoded words when it is not ASCII.
std::optional<std::string> header_mailbox(std::optional<std::string_view> name, std::optional<std::string_view> address,
                                          bool quote_name) {
  std::optional<std::string> n, a;
  if (name)
    if (std::string t = trimmed(without_controls(*name)); !t.empty()) n = std::move(t);
  if (address)
    if (std::string t = trimmed(without_controls(*address)); !t.empty()) a = std::move(t);
  // Non-ASCII names become encoded words whatever quote_name says, because encoded words are not
  // recognised inside a quoted string.
  auto shown = [&](const std::string& text) {
    return is_ascii(text) ? (quote_name ? quote_mime_phrase(text) : text) : encoded_words(text);
  };
  if (n && a) return shown(*n) + " <" + *a + ">";
  if (n) return shown(*n);
  if (a) return *a;
  return std::nullopt;
}

// Works for the root and for an embedded message, given its children and header size. The output
// text has header lines, an empty line and the plain body; attachments appear as labels, and the
// HTML body is handed back apart from the text.
MsgMime msg_to_mime(const MsgReader& r, const Children& children, std::size_t header) {
  MsgMime out;
  // 8-bit strings are decoded by the message's code page, or as windows-1252 when it gives none;
  // the body has its own code page, which falls back to that choice.
  Encoding message_enc = encoding_or_default(r.fixed_u32(children, header, 0x3FFD), windows_1252());
  Encoding body_enc = encoding_or_default(r.fixed_u32(children, header, 0x3FDE), message_enc);
  std::string mime;

  // Sender.
  auto first_of = [&](std::string_view a, std::string_view b) {
    auto v = r.string_property(children, a, message_enc);
    if (!v) v = r.string_property(children, b, message_enc);
    std::optional<std::string> out_value;
    if (v)
      if (std::string t = collapse_whitespace(*v); !t.empty()) out_value = std::move(t);
    return out_value;
  };
  std::optional<std::string> name = first_of("0C1A", "0042");
  std::optional<std::string> address = first_of("0C1F", "0065");
  std::optional<std::string> from;
  // An address without "@", such as a directory path, is not used in the From line, and property
  // 5D01 is tried next. If that has none either, the name stands alone and is also reported in
  // sender_by_name_only; with no name there is no From line.
  if (address && address->find('@') != std::string::npos) {
    from = header_mailbox(name, address, false);
  } else {
    std::string smtp = collapse_whitespace(r.string_property(children, "5D01", message_enc).value_or(""));
    if (!smtp.empty() && smtp.find('@') != std::string::npos) {
      from = header_mailbox(name, smtp, true);
    } else if (name) {
      from = header_mailbox(name, std::nullopt, true);
      out.sender_by_name_only = quote_mime_phrase(*name);
    }
  }
  if (from) mime += "From: " + *from + "\r\n";

  // Recipients.
  std::vector<std::string> to, cc;
  for (uint32_t id : storages_with_prefix(r, children, "__recip_version1.0_#", 20)) {
    Children rc = r.children_of(id);
    auto dn = r.string_property(rc, "3001", message_enc);
    auto addr = r.string_property(rc, "39FE", message_enc);
    if (!addr) addr = r.string_property(rc, "3003", message_enc);
    if (!format_mailbox(dn ? std::optional<std::string_view>(*dn) : std::nullopt,
                        addr ? std::optional<std::string_view>(*addr) : std::nullopt))
      continue;
    auto line = header_mailbox(dn ? std::optional<std::string_view>(*dn) : std::nullopt,
                               addr ? std::optional<std::string_view>(*addr) : std::nullopt, false);
    if (!line) continue;
    // A recipient without a type counts as 1. Type 2 goes to Cc, type 3 is left out, and other
    // values go to To.
    uint32_t type = r.fixed_u32(rc, 8, 0x0C15).value_or(1);
    if (type == 3) continue;
    (type == 2 ? cc : to).push_back(std::move(*line));
  }
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + v[i];
    return s;
  };
  if (!to.empty()) mime += "To: " + join(to) + "\r\n";
  if (!cc.empty()) mime += "Cc: " + join(cc) + "\r\n";
  if (auto subject = r.string_property(children, "0037", message_enc))
    mime += "Subject: " + header_value(*subject) + "\r\n";
  std::optional<uint64_t> when = r.fixed_u64(children, header, 0x0039);
  // A zero time counts as missing, as it would print a date in 1601. The second property then
  // takes its place, and if that is also zero or missing no Date line is written.
  if (!when || *when == 0) when = r.fixed_u64(children, header, 0x0E06);
  if (when && *when != 0) mime += "Date: " + filetime_date_text(*when) + "\r\n";
  // The charset is fixed because string_property has already converted the body to UTF-8. The
  // empty line must come last, as it separates the headers from the body.
  mime += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n\r\n";
  mime += r.string_property(children, "1000", body_enc).value_or("");
  out.mime_text = std::move(mime);

  std::size_t n = 0;
  for (uint32_t id : storages_with_prefix(r, children, "__attach_version1.0_#", 21)) {
    // Counts named attachments too, so an unnamed one after a named one becomes attachment-2. A
    // known type is added in brackets, as in report.pdf (application/pdf).
    ++n;
    Children ac = r.children_of(id);
    std::string label = attachment_name(r, ac, message_enc).value_or(fmt::format("attachment-{}", n));
    if (auto type = attachment_mime(r, ac, message_enc)) label += " (" + *type + ")";
    out.attachment_labels.push_back(std::move(label));
  }

  if (auto html = r.read_property_stream(children, "1013", "0102")) {
    out.html_body = Bytes(html->begin(), html->end());
  } else if (auto text = r.string_property(children, "1013", body_enc)) {
    out.html_body = Bytes(text->begin(), text->end());
  }
  return out;
}

}  // namespace

std::string header_value(std::string_view value) {
  std::string clean = without_controls(base::utf8::replace_invalid(value));
  return is_ascii(clean) ? clean : encoded_words(clean);
}

std::optional<std::string> codepage_encoding(std::uint32_t cp) {
  switch (cp) {
    case 866: return "IBM866";
    case 874: return "windows-874";
    case 932: return "Shift_JIS";
    case 936: return "GBK";
    case 949: return "EUC-KR";
    case 950: return "Big5";
    case 1252:
    case 20127:
    case 28591: return "windows-1252";
    case 10000: return "macintosh";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 20932:
    case 51932: return "EUC-JP";
    case 28598:
    case 38598: return "ISO-8859-8";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 50220:
    case 50221:
    case 50222: return "ISO-2022-JP";
    case 54936: return "gb18030";
    case 65001: return "UTF-8";
    default: break;
  }
  if (cp >= 1250 && cp <= 1258) return fmt::format("windows-{}", cp);
  // 28592 to 28597 map to parts 2 to 7: 28595 minus 28590 gives ISO-8859-5.
  if (cp >= 28592 && cp <= 28597) return fmt::format("ISO-8859-{}", cp - 28590);
  return std::nullopt;
}

std::optional<std::string> format_mailbox(std::optional<std::string_view> name,
                                          std::optional<std::string_view> address) {
  std::optional<std::string> n, a;
  if (name)
    if (std::string t = trimmed(*name); !t.empty()) n = std::move(t);
  if (address)
    if (std::string t = trimmed(*address); !t.empty()) a = std::move(t);
  if (n && a) return *n + " <" + *a + ">";
  if (n) return n;
  return a;
}

std::string filetime_date_text(std::uint64_t filetime) {
  // FILETIME counts 100-nanosecond steps from 1601, and 11,644,473,600 seconds lie between 1601
  // and 1970. So 116444736000000000 gives 0, the start of 1970; fractions of a second are cut off.
  std::int64_t seconds = static_cast<std::int64_t>(filetime / 10'000'000) - 11'644'473'600LL;
  std::int64_t days = seconds / 86400, rem = seconds % 86400;
  // C++ division rounds toward zero, so times before 1970 need a correction: -1 second gives day 0
  // and rest -1, which become day -1 and 86399, or 23:59:59 on 31 Dec 1969.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  static constexpr const char* kWeekdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Day 0 was a Thursday, hence the table's order. Adding 7 keeps the index from going negative:
  // day -1 gives 6, Wednesday.
  std::int64_t weekday = ((days % 7) + 7) % 7;
  // Counts days from 1 March of year 0, in 400-year eras of 146097 days. Years begin in March so
  // that the leap day comes last. Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306 and mp
  // 10, so d is 1, m is 1 and y is 1969, which the January and February step below raises to 1970.
  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
  return fmt::format("{}, {} {} {} {:02}:{:02}:{:02} +0000", kWeekdays[weekday], d, kMonths[m - 1], y, rem / 3600,
                     (rem % 3600) / 60, rem % 60);
}

std::optional<MsgMime> msg_file_to_mime(std::string_view bytes) {
  auto cfb = open_cfb(bytes);
  if (!cfb) return std::nullopt;
  MsgReader r{*cfb};
  return msg_to_mime(r, cfb_storage_children(*cfb), 32);
}

std::optional<std::vector<MsgAttachment>> msg_attachments(std::string_view bytes) {
  auto cfb = open_cfb(bytes);
  if (!cfb) return std::nullopt;
  MsgReader r{*cfb};
  Children root = cfb_storage_children(*cfb);
  Encoding enc = encoding_or_default(r.fixed_u32(root, 32, 0x3FFD), windows_1252());
  std::vector<MsgAttachment> out;
  for (uint32_t id : storages_with_prefix(r, root, "__attach_version1.0_#", 21)) {
    Children ac = r.children_of(id);
    MsgAttachment a;
    std::optional<uint32_t> method = r.fixed_u32(ac, 8, 0x3705);
    // Method 5 marks an embedded message. Its storage is converted with its own header size of 24
    // and its own code pages, and just the MIME text is kept, so the bytes of attachments inside
    // it are not carried over.
    if (method == 5u) {
      if (auto inner = r.child_storage(ac, "__substg1.0_3701000D")) {
        std::string text = msg_to_mime(r, r.children_of(*inner), 24).mime_text;
        a.data = Bytes(text.begin(), text.end());
      }
      a.mime_type = "message/rfc822";
      if (auto name = attachment_name(r, ac, enc)) {
        for (char& c : *name)
          if (c == '/' || c == '\\') c = '-';
        a.name = *name + ".eml";
      }
      a.attach_method = 5;
    } else {
      // Bytes are read for method 1 or a missing method. Other methods still give an entry,
      // without data, which keeps positions in step with the labels.
      if (!method || *method == 1)
        if (auto data = r.child_stream(ac, "__substg1.0_37010102")) a.data = Bytes(data->begin(), data->end());
      a.name = attachment_name(r, ac, enc);
      a.mime_type = attachment_mime(r, ac, enc);
      a.attach_method = method.value_or(1);
    }
    if (auto id_text = r.string_property(ac, "3712", enc))
      if (std::string t = trimmed(*id_text); !t.empty()) a.content_id = std::move(t);
    auto hidden = r.fixed(ac, 8, 0x7FFE);
    auto flags = r.fixed_u32(ac, 8, 0x3714);
    // One sign is enough: a non-zero first byte in property 0x7FFE, a content id, or bit 0x4 of
    // the flags. This must follow the step that fills content_id.
    a.is_inline = (hidden && (*hidden)[0] != 0) || a.content_id || (flags && (*flags & 0x4));
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace vellith
