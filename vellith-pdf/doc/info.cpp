/*
 * Turns the Info dictionary named in a document's trailer into a list of keys and UTF-8 text. The
 * overload that takes bytes loads the document and hands it to the one that takes a LoadedPdf,
 * which sorts the entries back into file order, converts each value by its type, trims it and
 * drops what ends up empty. Values whose key ends in "Date" then go through pdf_date_to_iso and
 * keep their own text when it finds no date.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/unicode_space.h"
#include "vellith-pdf/content/content_ops.h"
#include "vellith-pdf/doc/document_objects.h"
#include "vellith-pdf/fonts/glyph_names.h"
#include "vellith-pdf/objects/text_string.h"
#include "vellith-pdf/text/document.h"

namespace vellith::pdf {

namespace {

std::string trim_unicode(const std::string& s) { return std::string(base::trim_unicode_space(s)); }

std::string real_text(double v) {
  // Narrowing to float first lets to_chars print the shortest digits that read back as that float,
  // so 1.10000002 comes out as "1.1".
  float f = static_cast<float>(v);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // Zeros are stripped only after a decimal point, so "100" keeps both of its zeros.
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

// Key order of an indirect dictionary as written in the file: the object model keeps keys
// sorted, so the object's own bytes are read again. Empty when they cannot be found.
std::vector<std::string> file_key_order(QPDF& q, const std::string& bytes, const Obj& dict) {
  std::vector<std::string> order;
  auto id = object_id(dict);
  // A dictionary written directly in the trailer has no object number and so no offset to read
  // from.
  if (!id) return order;
  try {
    auto table = q.getXRefTable();
    auto it = table.find(QPDFObjGen(static_cast<int>(id->num), id->gen));
    // Type 1 entries hold a file offset; an object kept inside an object stream has no bytes of
    // its own to read.
    if (it == table.end() || it->second.getType() != 1) return order;
    auto off = static_cast<size_t>(it->second.getOffset());
    if (off >= bytes.size()) return order;
    std::string_view rest = std::string_view(bytes).substr(off, 1 << 16);
    if (size_t e = rest.find("endobj"); e != std::string_view::npos) rest = rest.substr(0, e + 6);
    // The content parser is tolerant enough to read an object: its number and generation come out
    // as plain operands, and the first dictionary among the operands is the object itself.
    ContentOps ops = parse_content_ops(rest);
    for (const CObj& o : ops.operands) {
      if (o.kind != CObj::Kind::Dict) continue;
      for (size_t k = 0; k + 1 < o.items.size(); k += 2) order.push_back(o.items[k].s);
      break;
    }
  } catch (...) {}
  return order;
}

}  // namespace

// Works by the number of leading digits. "D:20240131120530+01'00'" has 14 and gives
// "2024-01-31T12:05:30+01:00"; "2024013" has 7, enough for year and month only, and gives
// "2024-01". Fewer than four give nothing.
std::optional<std::string> pdf_date_to_iso(std::string_view text) {
  std::string t = trim_unicode(std::string(text));
  std::string_view s(t);
  if (s.substr(0, 2) == "D:") s.remove_prefix(2);
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  if (n < 4) return std::nullopt;
  std::string_view d = s.substr(0, n);
  std::string out(d.substr(0, 4));
  if (n >= 6) out += "-" + std::string(d.substr(4, 2));
  if (n >= 8) out += "-" + std::string(d.substr(6, 2));
  // Missing minutes and seconds become "00". The zone is read only here, so a date without an hour
  // drops it.
  if (n >= 10) {
    out += "T" + std::string(d.substr(8, 2)) + ":" + (n >= 12 ? std::string(d.substr(10, 2)) : "00") + ":" +
           (n >= 14 ? std::string(d.substr(12, 2)) : "00");
    std::string zone(s.substr(n));
    while (!zone.empty() && zone.back() == '\'') zone.pop_back();
    if (zone == "Z") {
      out += "Z";
    } else if (!zone.empty() && (zone[0] == '+' || zone[0] == '-')) {
      std::string digits;
      for (char c : zone.substr(1)) {
        if (c >= '0' && c <= '9') digits.push_back(c);
      }
      // "+05" becomes "+05:00", while "+5" has too few digits and adds no zone.
      if (digits.size() >= 2)
        out += zone.substr(0, 1) + digits.substr(0, 2) + ":" + (digits.size() >= 4 ? digits.substr(2, 2) : "00");
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> document_info(const std::string& bytes,
                                                               const std::optional<std::string>& password) {
  auto loaded = load_pdf_bytes(bytes, password);
  if (!loaded.doc) return {};
  return document_info(*loaded.doc);
}

std::vector<std::pair<std::string, std::string>> document_info(const LoadedPdf& doc) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!doc.qpdf || !doc.bytes) return out;
  Obj info;
  try {
    info = doc.qpdf->getTrailer().getKey("/Info");
  } catch (...) {
    return out;
  }
  if (!is_dict(info)) return out;
  auto items = dict_items(info);
  auto order = file_key_order(*doc.qpdf, *doc.bytes, info);
  if (!order.empty()) {
    // Keys not found in the file rank last, and the stable sort leaves them in the order they had.
    auto rank = [&](const std::string& k) {
      auto it = std::find(order.begin(), order.end(), k);
      return it == order.end() ? order.size() : static_cast<size_t>(it - order.begin());
    };
    std::stable_sort(items.begin(), items.end(),
                     [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
  }
  for (auto& [key, value] : items) {
    std::string text;
    try {
      if (value.isBool())
        text = value.getBoolValue() ? "true" : "false";
      else if (value.isInteger())
        text = std::to_string(value.getIntValue());
      else if (value.isReal())
        text = real_text(*object_number(value));
      else if (value.isName())
        text = utf8_lossy(*name_of(value));
      else if (value.isString())
        text = decode_text_string(*string_of(value));
      else
        continue;
    } catch (...) {
      continue;
    }
    text = trim_unicode(text);
    if (text.empty()) continue;
    std::string k = utf8_lossy(key);
    // The size test asks for something before "Date", as in "ModDate"; a key that is just "Date"
    // keeps its text.
    if (k.size() > 4 && k.compare(k.size() - 4, 4, "Date") == 0) {
      if (auto iso = pdf_date_to_iso(text)) text = *iso;
    }
    out.emplace_back(std::move(k), std::move(text));
  }
  return out;
}

}  // namespace vellith::pdf
