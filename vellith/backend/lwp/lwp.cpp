/*
 * Reads a Lotus Word Pro file into a document. `lwp_convert` checks the header, then
 * `lwp_walk_index` follows the object index from its root and fills a map from object identifiers
 * to file positions. Stories are then visited in index order, their layout decides where their
 * text belongs, and their paragraphs are followed as a linked chain. Every object is fetched
 * through `lwp_read_object`, which unpacks its body, and is decoded field by field with a
 * `Cursor`. The index must be complete before any object is parsed, because short identifiers
 * refer to the table it gathers.
 */
#include "vellith/backend/lwp/lwp.h"

#include <charconv>
#include <unordered_set>
#include <utility>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/styled/styled.h"
#include "vellith/source.h"

namespace vellith {

namespace {

// Positions stored in the file are relative to this offset; `lwp_read_object` adds it.
constexpr std::uint64_t kPositionBase = 16;
constexpr std::uint64_t kMaxBody = 0xFF00;
constexpr std::uint64_t kMaxIndexVisits = 0x100000;
constexpr std::uint64_t kMaxParagraphs = 1048575;
// Counts come from the file, so advance reservations are capped and a false count cannot claim
// much memory.
constexpr std::size_t kMaxReserve = 4096;
// A B-tree index is a few levels deep; a node nested deeper than this is a cycle or damage.
constexpr std::size_t kMaxIndexDepth = 64;

constexpr std::uint16_t kLeafWithTable = 0xFFFB, kInnerWithTable = 0xFFFC, kInner = 0xFFFD, kLeaf = 0xFFFE;
constexpr std::uint16_t kParagraphTag = 0, kStoryTag = 13;

// Little-endian reads that yield zero past the end and remember that they did.
struct Cursor {
  std::string_view data;
  std::size_t pos = 0;
  bool short_read = false;

  // A failed read moves to the end, so every later read of one or more bytes fails too and parsing
  // loops stop. `n` must not exceed 8, the width of the result.
  std::uint64_t take(std::size_t n) {
    if (pos + n > data.size()) {
      short_read = true;
      pos = data.size();
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[pos + i])) << (8 * i);
    pos += n;
    return v;
  }
  std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
  // Unlike `take`, a short read here still returns the bytes that remain.
  std::string_view bytes(std::size_t n) {
    if (pos + n > data.size()) {
      short_read = true;
      n = data.size() - pos;
    }
    std::string_view v = data.substr(pos, n);
    pos += n;
    return v;
  }
  bool at_end() const { return pos >= data.size(); }
};

// A nonzero first byte is a one-based index into the shared table of low halves, so 1 picks entry
// 0; zero means that the low half follows in full. An index beyond the table gives a low half of
// 0. The high half follows in both cases.
LwpObjectId read_indexed_id(Cursor& c, const std::vector<std::uint32_t>& table) {
  LwpObjectId id;
  std::uint8_t n = c.u8();
  if (n != 0)
    id.low = n - 1u < table.size() ? table[n - 1u] : 0;
  else
    id.low = c.u32();
  id.high = c.u16();
  return id;
}

// The first identifier is stored in full, later ones as a step from the one before. After a high
// half of 7, a step byte of 0 gives 8 and 4 gives 12, with the low half unchanged; 255 announces
// another full identifier.
std::vector<LwpObjectId> read_id_list(Cursor& c, std::uint64_t count) {
  std::vector<LwpObjectId> ids;
  ids.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, kMaxReserve)));
  for (std::uint64_t i = 0; i < count && !c.short_read; ++i) {
    LwpObjectId id;
    if (i == 0) {
      id.low = c.u32();
      id.high = c.u16();
    } else {
      std::uint8_t d = c.u8();
      if (d == 255) {
        id.low = c.u32();
        id.high = c.u16();
      } else {
        id.low = ids.back().low;
        id.high = static_cast<std::uint16_t>(ids.back().high + d + 1);
      }
    }
    // An identifier cut off by the end of the body is dropped, since its fields would hold made-up
    // zeros.
    if (c.short_read) break;
    ids.push_back(id);
  }
  return ids;
}

std::vector<std::uint32_t> read_u32s(Cursor& c, std::uint64_t count) {
  std::vector<std::uint32_t> v;
  v.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, kMaxReserve)));
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint32_t x = c.u32();
    if (c.short_read) break;
    v.push_back(x);
  }
  return v;
}

void read_id_table(Cursor& c, LwpObjectIndex& index) {
  std::uint16_t k = c.u16();
  // Tables from several nodes are joined in the order the nodes are read, and that order fixes
  // what the one-byte indexes mean.
  for (std::uint32_t x : read_u32s(c, k)) index.id_table.push_back(x);
}

// A repeated identifier takes the newest position but keeps its first place in `order`, so no
// story is listed twice.
void insert_and_note(LwpObjectIndex& index, const LwpObjectId& id, std::uint32_t position) {
  if (!lwp_index_insert(index, id.low, id.high, position)) index.order.push_back(id);
}

// An inner node in the middle of its walk. Entries separate the children, so a node with n
// identifiers has n + 1 children.
struct IndexFrame {
  std::vector<LwpObjectId> ids;
  std::vector<std::uint32_t> positions, children;
  std::size_t next = 0;
  bool returned = false;  // child `next` has been walked; its identifier comes next
};

// Reads a node: a leaf's entries go into the index at once; an inner node becomes a frame.
std::optional<IndexFrame> read_index_node(std::string_view file, LwpObjectIndex& index, std::uint64_t position) {
  auto obj = lwp_read_object(file, position);
  if (!obj) return std::nullopt;
  Cursor c{obj->body};
  if (obj->tag == kLeaf || obj->tag == kLeafWithTable) {
    std::uint16_t n = c.u16();
    auto ids = read_id_list(c, n);
    auto positions = read_u32s(c, ids.size());
    // `positions` can be shorter than `ids` in a truncated node, so its size bounds the loop.
    for (std::size_t i = 0; i < positions.size(); ++i) insert_and_note(index, ids[i], positions[i]);
    if (obj->tag == kLeafWithTable) read_id_table(c, index);
    return std::nullopt;
  }
  if (obj->tag != kInner && obj->tag != kInnerWithTable) return std::nullopt;
  IndexFrame f;
  std::uint16_t n = c.u16();
  f.ids = read_id_list(c, n);
  f.positions = read_u32s(c, f.ids.size());
  if (n != 0) f.children = read_u32s(c, static_cast<std::uint64_t>(n) + 1);
  if (obj->tag == kInnerWithTable) read_id_table(c, index);
  return f;
}

// Expands runs of zero bytes. The top two bits of each control byte choose the form and the rest
// hold lengths less one: 0x4A means two zeros, then three literal bytes. A truncated literal or an
// oversized result returns an empty string, which the caller reads as failure.
std::string decompress_body(std::string_view stored) {
  std::string out;
  std::size_t i = 0;
  auto literal = [&](std::size_t n) {
    if (i + n > stored.size()) return false;
    out.append(stored.substr(i, n));
    i += n;
    return true;
  };
  while (i < stored.size()) {
    auto c = static_cast<unsigned char>(stored[i++]);
    bool ok = true;
    switch (c >> 6) {
      case 0: out.append((c & 0x3Fu) + 1, '\0'); break;
      case 1:
        out.append(((c >> 3) & 7u) + 1, '\0');
        ok = literal((c & 7u) + 1);
        break;
      case 2:
        out += '\0';
        ok = literal((c & 0x3Fu) + 1);
        break;
      default: ok = literal((c & 0x3Fu) + 1); break;
    }
    if (!ok || out.size() >= kMaxBody) return {};
  }
  return out;
}

std::string collapse(std::string_view text) {
  std::string out;
  bool space = false;
  base::utf8::for_each_code_point(text, [&](char32_t cp, std::size_t off, std::size_t len) {
    if (base::is_unicode_space(cp)) {
      // Space before any text is forgotten, and space after the last character is never written
      // because it waits for a following one.
      space = !out.empty();
      return;
    }
    if (space) out += ' ';
    space = false;
    out.append(text.substr(off, len));
  });
  return out;
}

struct Paragraph {
  std::string text;
  LwpObjectId style;
  bool page_break = false;
};

struct HeadingStyle {
  bool heading = false;
  std::uint8_t level = 0;
};

// State shared by all objects of one file: the index and a cache of styles already examined.
struct Reader {
  std::string_view file;
  LwpObjectIndex index;
  std::unordered_map<std::uint64_t, HeadingStyle> styles;

  std::optional<LwpObject> object(const LwpObjectId& id) {
    auto it = index.map.find(id.key());
    if (it == index.map.end()) return std::nullopt;
    return lwp_read_object(file, it->second);
  }
  LwpObjectId id(Cursor& c) { return read_indexed_id(c, index.id_table); }

  static void skip_text_holder(Cursor& c) { (void)text_holder(c); }
  static std::string_view text_holder(Cursor& c) {
    // The first length also counts the two bytes of the second, hence the subtraction below. The
    // second length is only tested for zero.
    std::uint16_t disk = c.u16(), len = c.u16();
    if (len != 0 && disk > 1) return c.bytes(disk - 2u);
    return {};
  }
  static void skip_extra_list(Cursor& c) {
    // A short read yields zero and so ends the loop as well.
    while (!c.short_read && c.u16() != 0) {}
  }

  HeadingStyle heading_of(const LwpObjectId& style) {
    // The entry is stored before the style is parsed, so a style that is missing or no heading is
    // also remembered and not read again.
    auto [it, fresh] = styles.try_emplace(style.key());
    if (!fresh) return it->second;
    auto obj = object(style);
    if (!obj) return it->second;
    Cursor c{obj->body};
    id(c);
    id(c);
    // Another identifier follows only when this one is not null. Reading it regardless would shift
    // every later field; the story header has the same pattern.
    if (!id(c).null()) id(c);
    id(c);
    std::string name = lwp_decode_text(text_holder(c), 0, false);
    while (!name.empty() && name.back() == '\0') name.pop_back();
    std::string_view t = base::trim_unicode_space(name);
    std::size_t sp = t.find(' ');
    if (sp == std::string_view::npos) return it->second;
    std::string_view word = t.substr(0, sp), num = t.substr(sp + 1);
    if (word != "Heading" && word != "\u00DCberschrift" && word != "Titre") return it->second;
    if (num.starts_with('+')) num.remove_prefix(1);
    unsigned v = 0;
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
    if (num.empty() || num.front() < '0' || num.front() > '9' || ec != std::errc() || p != num.data() + num.size() ||
        v < 1 || v > 9)
      return it->second;
    // Levels 7 to 9 are accepted but lowered to 6.
    it->second = HeadingStyle{true, static_cast<std::uint8_t>(std::min(v, 6u))};
    return it->second;
  }

  // Reads the header fields in their stored order, giving the following paragraph's identifier
  // through `next`, then gathers the text runs. Skipped fields must still be read, as nothing else
  // moves the cursor to the runs.
  Paragraph paragraph(Cursor& c, LwpObjectId& next) {
    Paragraph p;
    next = id(c);
    id(c);
    std::uint8_t flags = c.u8();
    bool simple = flags & 1, notify = flags & 2;
    if (!simple) {
      c.u32();
      if (notify) {
        id(c);
        skip_extra_list(c);
        id(c);
        skip_extra_list(c);
      }
    }
    c.u16();
    p.style = id(c);
    if (!simple) {
      c.bytes(8);
      id(c);
      c.u16();
    } else {
      id(c);
    }
    while (!c.at_end() && !c.short_read) {
      std::uint8_t type = c.u8();
      c.u8();
      // A zero in the low six bits ends the runs; the two high bits are flags.
      if (c.short_read || (type & 0x3F) == 0) break;
      bool removed = false;
      std::uint32_t code_page = 0;
      // Attributes come as a kind, a length and that many bytes, until kind 0. Kind 2 starting
      // with 1 marks the run as removed; kind 8 holds a little-endian code page, so E4 04 is 1252.
      if (type & 0x80) {
        while (!c.short_read) {
          std::uint8_t m = c.u8();
          if (m == 0) break;
          std::uint8_t n = c.u8();
          std::string_view data = c.bytes(n);
          if (m == 2 && !data.empty() && data[0] == 1) removed = true;
          if (m == 8 && data.size() == 2)
            code_page =
                static_cast<unsigned char>(data[0]) | (static_cast<unsigned>(static_cast<unsigned char>(data[1])) << 8);
        }
      }
      std::uint16_t len = c.u16();
      std::string_view data = c.bytes(len);
      // The run's data has already been consumed here, so skipping it leaves the cursor at the
      // next run.
      if (removed) continue;
      switch (type & 0x3F) {
        case 2: p.text += lwp_decode_text(data, code_page, (type & 0x40) != 0); break;
        case 13:
        case 14:
        case 15: p.text += lwp_decode_text(data, code_page, false); break;
        case 4:
        case 9:
        case 10: p.text += ' '; break;
        // The break is only noted, and is emitted after the paragraph's whole text wherever it
        // stood inside.
        case 5: p.page_break = true; break;
        default: break;
      }
    }
    return p;
  }
};

}  // namespace

// Returns true when the identifier was already present; its position is replaced either way.
bool lwp_index_insert(LwpObjectIndex& index, std::uint32_t low, std::uint16_t high, std::uint32_t position) {
  auto [it, fresh] = index.map.insert_or_assign(LwpObjectId{low, high}.key(), position);
  return !fresh;
}

// The control byte sets the widths of the header fields after it. For 0x94 there is no version
// field, the reference count and the size take one byte each, and the body is compressed. Gives
// nothing when the header or body runs past the file or the size reaches the limit.
std::optional<LwpObject> lwp_read_object(std::string_view file, std::uint64_t position) {
  std::uint64_t at = position + kPositionBase;
  if (at >= file.size()) return std::nullopt;
  Cursor c{file, static_cast<std::size_t>(at)};
  LwpObject obj;
  obj.tag = c.u16();
  std::uint8_t control = c.u8();
  if (c.u8() == 0) c.u32();
  c.u16();
  static constexpr std::size_t kVersion[] = {0, 1, 2, 4};
  c.take(kVersion[control & 3]);
  std::uint8_t refs = (control >> 2) & 3;
  // Forms 0 and 3 both mean four bytes, here and for the size.
  c.take(refs == 1 ? 1 : refs == 2 ? 2 : 4);
  if (control & 0x40) c.u32();
  std::uint8_t size_form = (control >> 4) & 3;
  std::uint64_t size = c.take(size_form == 1 ? 1 : size_form == 2 ? 2 : 4);
  if (c.short_read || size >= kMaxBody || c.pos + size > file.size()) return std::nullopt;
  std::string_view stored = file.substr(c.pos, size);
  if (control & 0x80) {
    obj.body = decompress_body(stored);
    // Every control byte expands to at least one byte, so an empty result from a non-empty body
    // can only be a failure.
    if (obj.body.empty() && !stored.empty()) return std::nullopt;
  } else {
    obj.body = std::string(stored);
  }
  return obj;
}

// Visits the tree in order: child 0, entry 0, child 1, entry 1, up to the last child, which has no
// entry after it. Leaves add their entries while being read and never reach the stack.
void lwp_walk_index(std::string_view file, LwpObjectIndex& index, std::uint64_t root_position) {
  // An explicit stack: a damaged index cannot exhaust the call stack.
  std::vector<IndexFrame> stack;
  if (auto root = read_index_node(file, index, root_position)) stack.push_back(std::move(*root));
  while (!stack.empty()) {
    IndexFrame& f = stack.back();
    if (f.returned) {
      if (f.next < f.ids.size() && f.next < f.positions.size())
        insert_and_note(index, f.ids[f.next], f.positions[f.next]);
      ++f.next;
      f.returned = false;
    }
    // The visit count lives in the index and covers the whole walk, so nodes that refer to each
    // other cannot keep it going without end.
    if (f.next >= f.children.size() || ++index.visits > kMaxIndexVisits) {
      stack.pop_back();
      continue;
    }
    // Set before the push below, which may move the frames and leave `f` dangling; the child
    // position is copied out for the same reason.
    f.returned = true;
    std::uint32_t child = f.children[f.next];
    // A child too deep is passed over, but the entry after it is still added on the next turn.
    if (stack.size() >= kMaxIndexDepth) continue;
    if (auto node = read_index_node(file, index, child)) stack.push_back(std::move(*node));
  }
}

std::string lwp_decode_codepage(std::string_view bytes, std::uint32_t code_page, bool latin1) {
  std::string out;
  if (latin1) {
    // Each byte becomes the code point of the same value, and the code page is ignored.
    for (char c : bytes) base::utf8::append(out, static_cast<unsigned char>(c));
    return out;
  }
  // Code pages not listed below, 0 included, are read as windows-1252.
  std::string label = "windows-1252";
  if (code_page == 874 || (code_page >= 1250 && code_page <= 1258)) label = "windows-" + std::to_string(code_page);
  if (code_page == 932) label = "shift_jis";
  if (code_page == 936) label = "gbk";
  if (code_page == 949) label = "euc-kr";
  if (code_page == 950) label = "big5";
  auto enc = lookup_encoding_label(label);
  return enc ? decode_with_encoding(*enc, bytes).first : base::utf8::replace_invalid(bytes);
}

// A zero byte switches from the code page to UTF-16LE, and a zero unit switches back. The bytes 41
// 00 42 30 00 00 43 give "A", U+3042 and "C".
std::string lwp_decode_text(std::string_view bytes, std::uint32_t code_page, bool latin1) {
  if (bytes.find('\0') == std::string_view::npos) return lwp_decode_codepage(bytes, code_page, latin1);
  std::string out;
  std::size_t i = 0;
  auto utf16 = lookup_encoding_label("utf-16le");
  while (i < bytes.size()) {
    std::size_t z = bytes.find('\0', i);
    std::size_t e = z == std::string_view::npos ? bytes.size() : z;
    out += lwp_decode_codepage(bytes.substr(i, e - i), code_page, latin1);
    i = e;
    if (i >= bytes.size()) break;
    ++i;  // the zero byte
    std::size_t start = i;
    // Steps of two keep to unit boundaries, so two zero bytes that belong to neighbouring units do
    // not end the stretch.
    while (i + 2 <= bytes.size()) {
      bool zero = bytes[i] == 0 && bytes[i + 1] == 0;
      i += 2;
      if (zero) break;
    }
    std::string_view units = bytes.substr(start, i - start);
    if (units.size() >= 2 && units[units.size() - 2] == 0 && units.back() == 0) units.remove_suffix(2);
    if (utf16) out += decode_with_encoding(*utf16, units).first;
  }
  return out;
}

ReaderOutcome lwp_convert(std::string_view name, std::string_view b) {
  auto fail = [](std::string text) { return std::unexpected(ConvertError::parse("lwp: " + std::move(text))); };
  if (b.size() <= 6) return fail("not a Lotus Word Pro file");
  // This test must come before the general signature test, which would refuse the same files with
  // a less exact message.
  if (b.starts_with("WordPro") && (b.size() < 20 || b.substr(16, 4) != "LWP7"))
    return fail(
        "a Bento-packaged (imploded) Word Pro file \u2014 only the unpacked form Word Pro writes by default is read");
  // The explicit length of 8 brings the terminating zero byte into the comparison.
  if (b.size() < 20 || !b.starts_with(std::string_view("WordPro\0", 8)) || b.substr(16, 4) != "LWP7")
    return fail("not a Lotus Word Pro file");
  Cursor header{b};
  header.pos = 48;
  std::uint16_t revision = header.u16();
  if (revision <= 10)
    return fail("a Word Pro 96 file (file revision " + std::to_string(revision) +
                ") \u2014 only Word Pro 97 and later are read");
  header.pos = 62;
  std::uint32_t root = header.u32();
  Reader r{b, {}, {}};
  lwp_walk_index(b, r.index, root);
  if (r.index.map.empty()) return fail("the object index is unreadable");

  VellithDocument doc = new_document(name);
  struct Collected {
    Paragraph para;
    std::string label;  // furniture label, empty for body and other text
  };
  std::vector<Collected> body, other, furniture;
  // The map has no useful order, so stories are taken in the order their identifiers first
  // appeared in the index.
  for (const LwpObjectId& sid : r.index.order) {
    auto story = r.object(sid);
    if (!story || story->tag != kStoryTag) continue;
    Cursor c{story->body};
    r.id(c);
    r.id(c);
    if (!r.id(c).null()) r.id(c);
    r.id(c);
    Reader::skip_text_holder(c);
    LwpObjectId only_layout = r.id(c);
    LwpObjectId list_head = r.id(c);
    if (!list_head.null()) r.id(c);
    Reader::skip_extra_list(c);
    c.u16();
    Reader::skip_text_holder(c);
    r.id(c);
    r.id(c);
    if (c.u8() != 0) r.id(c);
    Reader::skip_extra_list(c);
    LwpObjectId first = r.id(c);
    // The single layout wins over the head of the layout list; a story with neither is skipped.
    LwpObjectId layout_id = only_layout.null() ? list_head : only_layout;
    if (layout_id.null()) continue;
    auto layout = r.object(layout_id);
    if (!layout) continue;
    std::string label;
    std::vector<Collected>* into = &other;
    // The layout's tag picks the destination. Tags 145, 146 and 217 drop the whole story, since
    // `continue` acts on the story loop, and unknown tags go to `other`.
    switch (layout->tag) {
      case 61:
      case 65:
      case 138: label = "footnote"; break;
      case 139: label = "page_header"; break;
      case 140: label = "page_footer"; break;
      case 143: into = &body; break;
      case 145:
      case 146:
      case 217: continue;
      default: break;
    }
    if (!label.empty()) into = &furniture;
    std::unordered_set<std::uint64_t> seen;
    // A repeated identifier, a missing object or one of another kind ends the chain, while the
    // paragraphs already collected are kept. `seen` starts afresh for each story, so the paragraph
    // limit applies per story.
    for (LwpObjectId pid = first; !pid.null();) {
      if (!seen.insert(pid.key()).second || seen.size() > kMaxParagraphs) break;
      auto obj = r.object(pid);
      if (!obj || obj->tag != kParagraphTag) break;
      Cursor pc{obj->body};
      LwpObjectId next;
      Paragraph p = r.paragraph(pc, next);
      into->push_back(Collected{std::move(p), label});
      pid = next;
    }
  }
  auto emit = [&](Collected& c) {
    std::string joined = collapse(c.para.text);
    HeadingStyle h = c.para.style.null() ? HeadingStyle{} : r.heading_of(c.para.style);
    // A heading style without visible text falls to the styled branch, so no empty heading is
    // made.
    if (h.heading && !joined.empty()) {
      push_node(doc, node::Heading{escape_html_text(escape_underscores(joined)), h.level});
    } else {
      StyledText st;
      base::utf8::for_each_code_point(c.para.text,
                                      [&](char32_t cp, std::size_t, std::size_t) { push_styled_char(st, cp, {}); });
      if (auto n = finish_styled_runs(std::move(st))) push_node(doc, std::move(*n));
    }
    if (c.para.page_break) push_node(doc, node::PageBreak{});
  };
  // Body text comes first, then other stories, then notes, headers and footers, whatever their
  // order in the index.
  for (auto& c : body) emit(c);
  for (auto& c : other) emit(c);
  for (auto& c : furniture) {
    // These texts become labelled nodes; their heading styles and page breaks are not used.
    std::string joined = collapse(c.para.text);
    if (joined.empty()) continue;
    push_node(doc, node::FurnitureText{c.label, escape_html_text(escape_underscores(joined))});
  }
  return doc;
}

ReaderOutcome route_lwp(ReaderContext& c) { return lwp_convert(c.source.name, c.source.data()); }

}  // namespace vellith
