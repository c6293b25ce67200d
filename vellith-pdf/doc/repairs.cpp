// The repair report: which structural faults loading has to work around (a rewritten classic
// cross-reference section, stream Lengths that are missing or wrong), found by a byte scan that
// does not depend on the object model.
#include <charconv>
#include <limits>
#include <map>
#include <memory>

#include "vellith-pdf/doc/document_objects.h"
#include "vellith-pdf/objects/pdf_objects.h"

namespace vellith::pdf {

namespace {

bool ws(unsigned char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
bool delim(unsigned char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

// What the byte scan learns about one "N G obj". The length fields come from the object's own
// dictionary, and `length` or the ref pair counts only for the matching length_kind.
struct Scanned {
  uint32_t num = 0;
  uint16_t gen = 0;
  // Offset of the first digit of the object number, not of the "obj" keyword.
  uint64_t header = 0;
  // The whole body is one integer, the form an indirect Length takes.
  bool bare_int = false;
  int64_t int_value = 0;
  bool stream = false;
  int length_kind = 0;  // 0 absent or unreadable, 1 direct, 2 indirect
  int64_t length = 0;
  uint32_t ref_num = 0;
  uint16_t ref_gen = 0;
  // First byte after the end of line that closes the "stream" keyword.
  uint64_t data_start = 0;
};

size_t skip_ws_comments(std::string_view b, size_t p) {
  while (p < b.size()) {
    if (ws(static_cast<unsigned char>(b[p]))) {
      ++p;
    } else if (b[p] == '%') {
      while (p < b.size() && b[p] != '\n' && b[p] != '\r') ++p;
    } else {
      break;
    }
  }
  return p;
}

// Whether `word` stands at `pos` (false past the end: scanning positions may step beyond it).
bool at(std::string_view b, size_t pos, std::string_view word) {
  return pos <= b.size() && b.substr(pos).starts_with(word);
}

// Gives the value and the position after the digits. There is no value without digits, for a real
// such as "12.5", or when the number overflows 64 bits. from_chars accepts "-" but not "+", so a
// plus sign is stepped over first.
std::pair<std::optional<int64_t>, size_t> parse_integer_token(std::string_view b, size_t p) {
  size_t s = p;
  if (p < b.size() && (b[p] == '+' || b[p] == '-')) ++p;
  size_t d = p;
  while (p < b.size() && b[p] >= '0' && b[p] <= '9') ++p;
  if (p == d || (p < b.size() && b[p] == '.')) return {std::nullopt, p};
  int64_t v = 0;
  const char* first = b.data() + (b[s] == '+' ? s + 1 : s);
  auto r = std::from_chars(first, b.data() + p, v);
  if (r.ec != std::errc()) return {std::nullopt, p};
  return {v, p};
}

// Object number, generation and header offset of the "obj" keyword at `pos`.
std::optional<std::tuple<uint32_t, uint16_t, uint64_t>> object_header_before(std::string_view b, size_t pos) {
  // Reads backwards from the keyword: in "12 0 obj" it passes the space, takes "0", passes the
  // next space, takes "12" and ends with p on the "1".
  size_t p = pos;
  while (p > 0 && ws(static_cast<unsigned char>(b[p - 1]))) --p;
  size_t ge = p;
  while (p > 0 && b[p - 1] >= '0' && b[p - 1] <= '9') --p;
  // The digit limits here and for the object number keep stoul and stoull within range, so they
  // cannot throw; the exact bounds are tested on the values.
  if (p == ge || ge - p > 5) return std::nullopt;
  uint32_t gen = static_cast<uint32_t>(std::stoul(std::string(b.substr(p, ge - p))));
  if (gen > 65535) return std::nullopt;
  size_t gs = p;
  while (p > 0 && ws(static_cast<unsigned char>(b[p - 1]))) --p;
  if (p == gs) return std::nullopt;
  size_t ne = p;
  while (p > 0 && b[p - 1] >= '0' && b[p - 1] <= '9') --p;
  if (p == ne || ne - p > 10) return std::nullopt;
  uint64_t num = std::stoull(std::string(b.substr(p, ne - p)));
  if (num > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  // The number has to start a token, so "x12 0 obj" is no header.
  if (p > 0 && !ws(static_cast<unsigned char>(b[p - 1])) && !delim(static_cast<unsigned char>(b[p - 1])))
    return std::nullopt;
  return std::make_tuple(static_cast<uint32_t>(num), static_cast<uint16_t>(gen), static_cast<uint64_t>(p));
}

// Steps over at most one end of line, with CR LF counting as one. An unchanged position tells the
// caller that there was none.
size_t eol_after(std::string_view b, size_t p) {
  if (p + 1 < b.size() && b[p] == '\r' && b[p + 1] == '\n') return p + 2;
  if (p < b.size() && (b[p] == '\r' || b[p] == '\n')) return p + 1;
  return p;
}

// Data end and the position after "endstream": the first "endstream" right after an end of line
// and followed by "endobj".
std::optional<std::pair<uint64_t, uint64_t>> find_stream_end(std::string_view b, size_t from) {
  size_t p = from;
  while ((p = b.find("endstream", p)) != std::string_view::npos) {
    size_t kw = p;
    p += 9;
    size_t eol_len = 0;
    if (kw >= 2 && b[kw - 2] == '\r' && b[kw - 1] == '\n')
      eol_len = 2;
    else if (kw >= 1 && (b[kw - 1] == '\r' || b[kw - 1] == '\n'))
      eol_len = 1;
    // The end of line has to lie at or after `from`, which keeps the data end from falling before
    // the data start.
    if (!eol_len || kw - eol_len < from) continue;
    size_t q = p;
    while (q < b.size() && ws(static_cast<unsigned char>(b[q]))) ++q;
    // Stream data may contain the word "endstream" itself, so a match without "endobj" behind it
    // is passed over.
    if (!at(b, q, "endobj")) continue;
    if (q + 6 < b.size() && !ws(static_cast<unsigned char>(b[q + 6]))) continue;
    return std::make_pair(static_cast<uint64_t>(kw - eol_len), static_cast<uint64_t>(p));
  }
  return std::nullopt;
}

// Lists objects in file order, repeated numbers included. It looks for "obj" keywords with a
// header before them, reads Length out of dictionaries, and jumps over stream data so that bytes
// inside it are not taken for objects.
std::vector<Scanned> scan_indirect_objects(std::string_view b) {
  std::vector<Scanned> out;
  size_t p = 0;
  while ((p = b.find("obj", p)) != std::string_view::npos) {
    size_t kw = p;
    p += 3;
    // This "obj" is the tail of "endobj".
    if (kw >= 3 && at(b, kw - 3, "end")) continue;
    if (p < b.size() && !ws(static_cast<unsigned char>(b[p])) && !delim(static_cast<unsigned char>(b[p]))) continue;
    auto h = object_header_before(b, kw);
    if (!h) continue;
    Scanned s;
    std::tie(s.num, s.gen, s.header) = *h;
    size_t q = skip_ws_comments(b, p);
    auto [iv, iend] = parse_integer_token(b, q);
    if (iv) {
      size_t r = skip_ws_comments(b, iend);
      if (at(b, r, "endobj")) {
        s.bare_int = true;
        s.int_value = *iv;
        out.push_back(s);
        p = r + 6;
        continue;
      }
    }
    if (at(b, q, "<<")) {
      size_t r = q + 2;
      int depth = 1;
      while (r < b.size() && depth > 0) {
        char c = b[r];
        // Strings are skipped whole, with their nested parentheses, so a ">>" or "/Length" inside
        // one has no effect.
        if (c == '(') {
          int pd = 1;
          ++r;
          while (r < b.size() && pd > 0) {
            // An escaped byte is skipped with its backslash, so "\)" does not close the string.
            // This can carry r one past the end, which the later helpers accept.
            if (b[r] == '\\')
              r += 2;
            else {
              if (b[r] == '(')
                ++pd;
              else if (b[r] == ')')
                --pd;
              ++r;
            }
          }
        } else if (c == '%') {
          while (r < b.size() && b[r] != '\n' && b[r] != '\r') ++r;
        } else if (c == '<' && r + 1 < b.size() && b[r + 1] == '<') {
          ++depth;
          r += 2;
        } else if (c == '>' && r + 1 < b.size() && b[r + 1] == '>') {
          --depth;
          r += 2;
        } else if (c == '<') {
          while (r < b.size() && b[r] != '>') ++r;
          ++r;
        } else if (c == '/') {
          size_t ns = r;
          ++r;
          while (r < b.size() && !ws(static_cast<unsigned char>(b[r])) && !delim(static_cast<unsigned char>(b[r]))) ++r;
          // Depth 1 keeps out the Length of a nested dictionary, and comparing the whole token
          // keeps out longer names such as "/Length1".
          if (depth == 1 && b.substr(ns, r - ns) == "/Length") {
            size_t v = skip_ws_comments(b, r);
            // Up to three tokens decide the form: "/Length 5 0 R" refers to object 5 generation 0,
            // while in "/Length 5 /Filter" no second integer follows and 5 is the length itself.
            auto [a, ae] = parse_integer_token(b, v);
            if (a) {
              size_t v2 = skip_ws_comments(b, ae);
              auto [g, ge] = parse_integer_token(b, v2);
              size_t v3 = skip_ws_comments(b, ge);
              if (g && v3 < b.size() && b[v3] == 'R' &&
                  (v3 + 1 >= b.size() || ws(static_cast<unsigned char>(b[v3 + 1])) ||
                   delim(static_cast<unsigned char>(b[v3 + 1])))) {
                s.length_kind = 2;
                s.ref_num = static_cast<uint32_t>(*a);
                s.ref_gen = static_cast<uint16_t>(*g);
              } else {
                s.length_kind = 1;
                s.length = *a;
              }
            }
          }
        } else {
          ++r;
        }
      }
      size_t t = skip_ws_comments(b, r);
      if (at(b, t, "stream")) {
        t += 6;
        while (t < b.size() && (b[t] == ' ' || b[t] == '\t')) ++t;
        size_t d = eol_after(b, t);
        // Without an end of line after it, the word does not open a stream, and the object is
        // listed as an ordinary one.
        if (d != t) {
          s.stream = true;
          s.data_start = d;
          out.push_back(s);
          size_t next = std::string_view::npos;
          // A direct length is used for the jump only if "endstream" really stands where it
          // points. Otherwise, and for indirect lengths, the scan goes on after the next
          // "endstream", or stops at the end of the bytes when there is none.
          if (s.length_kind == 1 && s.length >= 0 && d + static_cast<uint64_t>(s.length) <= b.size()) {
            size_t e = eol_after(b, d + static_cast<size_t>(s.length));
            if (at(b, e, "endstream")) next = e + 9;
          }
          if (next == std::string_view::npos) {
            size_t e = b.find("endstream", d);
            next = e == std::string_view::npos ? b.size() : e + 9;
          }
          p = next;
          continue;
        }
      }
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace

// Reports a rewritten cross-reference section first, then one record for each scanned stream whose
// Length is unreadable or wrong, in file order. Streams whose Length fits get no record.
std::vector<RepairRecord> repair_document(const std::string& bytes) {
  std::vector<RepairRecord> report;
  auto shared = std::make_shared<const std::string>(bytes);
  std::unique_ptr<QPDF> doc = parse_pdf(shared, std::nullopt);
  std::shared_ptr<const std::string> rewritten;
  if (!doc) {
    // The rewrite is tried only when the bytes do not load as they are, and it is reported only if
    // the rewritten bytes then load.
    auto x = check_xref_table(bytes);
    if (x.bytes) {
      rewritten = std::make_shared<const std::string>(std::move(*x.bytes));
      doc = parse_pdf(rewritten, std::nullopt);
      if (doc) report.push_back(RepairRecord{2});
    }
  }
  // The scan reads the bytes as given, even when `doc` came from the rewritten ones, so the
  // reported offsets fit the caller's data.
  std::string_view b(bytes);
  auto objects = scan_indirect_objects(b);
  std::map<std::pair<uint32_t, uint16_t>, int64_t> ints;
  for (const auto& o : objects) {
    // When an object number and generation occur more than once, the last integer in the file
    // wins.
    if (o.bare_int) ints[{o.num, o.gen}] = o.int_value;
  }
  for (const auto& o : objects) {
    if (!o.stream) continue;
    RepairRecord r;
    r.object_number = o.num;
    r.generation = o.gen;
    r.header_offset = o.header;
    std::optional<int64_t> declared;
    if (o.length_kind == 1) {
      declared = o.length;
    } else if (o.length_kind == 2) {
      // Integers found by the scan come first; the object model is asked only for those it did not
      // see. With neither, `declared` stays unset and the stream is reported as kind 0.
      if (auto it = ints.find({o.ref_num, o.ref_gen}); it != ints.end()) {
        declared = it->second;
      } else if (doc) {
        auto v = object_int(fetch(*doc, ObjId{o.ref_num, o.ref_gen}));
        if (v) declared = *v;
      }
    }
    // A negative length counts as unreadable, but its value is still put in the record.
    if (!declared || *declared < 0) {
      r.kind = 0;
      if (declared) r.declared_length = declared;
    } else {
      // With data at 100 and a Length of 50, "endstream" has to stand at 150 or after one end of
      // line there.
      uint64_t end = o.data_start + static_cast<uint64_t>(*declared);
      if (end <= b.size()) {
        size_t e = eol_after(b, static_cast<size_t>(end));
        if (at(b, e, "endstream")) continue;
      }
      r.kind = 1;
      r.declared_length = declared;
    }
    if (auto end = find_stream_end(b, static_cast<size_t>(o.data_start))) {
      // The end of line before "endstream" is not counted: data from 100 with that line end at 148
      // gives 48. When no true end is found, the field stays unset.
      r.actual_length = end->first - o.data_start;
      // A second true end before the next object makes the end ambiguous.
      size_t next_obj = b.size();
      for (size_t p = static_cast<size_t>(end->second); (p = b.find("obj", p)) != std::string_view::npos; p += 3) {
        if (p >= 3 && at(b, p - 3, "end")) continue;
        if (object_header_before(b, p)) {
          next_obj = p;
          break;
        }
      }
      // Only the tail is cut off, so positions in the shortened view still match those in `b`.
      auto second = find_stream_end(b.substr(0, next_obj), static_cast<size_t>(end->second));
      r.unambiguous_end = !second;
    }
    report.push_back(r);
  }
  return report;
}

}  // namespace vellith::pdf
