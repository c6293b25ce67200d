/*
 * Loads the font program embedded in a PDF font and tells what its codes stand for, whether a
 * glyph paints and how tall it is. load_font_program tries the descriptor's streams in turn;
 * TrueType and CFF data go to FreeType, while a FontFile is first read by the Type 1 parser here.
 * Each later query branches on that kind: Type 1 glyphs are found by name and their charstrings
 * walked, FreeType glyphs are found by index and their outlines loaded. FreeType queries change
 * the face's selected charmap and glyph slot even through a const FontProgram, so one program must
 * not be used from two threads at once.
 */
#include "vellith-pdf/fonts/font_program.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/hex.h"
#include "vellith-pdf/fonts/encodings.h"
#include "vellith-pdf/fonts/glyph_names.h"

namespace vellith::pdf {

// ---- Type 1 programs ----

std::string type1_decrypt(std::string_view in, uint16_t key, size_t skip) {
  // Input with nothing left after the skipped bytes gives an empty string, which also keeps the
  // size computed below from wrapping.
  if (in.size() <= skip) return {};
  // r' = (c + r) * A + B (mod 2^16) is affine in r, so four steps compose into
  // r4 = A^4 r + k4 with k1..k4 made from the cipher bytes alone: the chain that limits the
  // speed is one multiply and add per four bytes instead of one per byte. The skipped bytes only
  // advance the key; the rest is written straight into the result.
  constexpr uint32_t A = 52845u, B = 22719u, A2 = A * A, A3 = A2 * A, A4 = A3 * A;
  const auto* c = reinterpret_cast<const unsigned char*>(in.data());
  std::string out(in.size() - skip, '\0');
  uint32_t r = key;
  size_t i = 0, n = in.size();
  // The plain byte is the cipher byte XORed with the high byte of the 16-bit key: key 55665 gives
  // 55665 >> 8 = 217 for the first byte. The mask is needed because ri comes in unreduced; 32-bit
  // wrapping leaves its low 16 bits correct.
  auto put = [&](size_t at, uint32_t ri) {
    if (at >= skip) out[at - skip] = static_cast<char>(c[at] ^ ((ri & 0xFFFF) >> 8));
  };
  for (; i + 4 <= n; i += 4) {
    uint32_t k1 = A * c[i] + B, k2 = A * (k1 + c[i + 1]) + B, k3 = A * (k2 + c[i + 2]) + B,
             k4 = A * (k3 + c[i + 3]) + B;
    put(i, r);
    put(i + 1, A * r + k1);
    put(i + 2, A2 * r + k2);
    put(i + 3, A3 * r + k3);
    r = (A4 * r + k4) & 0xFFFF;
  }
  // Handles the last one to three bytes with the plain recurrence. r must be the reduced key at
  // byte i, as the block loop leaves it.
  for (; i < n; ++i) {
    put(i, r);
    r = ((c[i] + r) * A + B) & 0xFFFF;
  }
  return out;
}

namespace {

bool t1_ws(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// First integer token within `window` bytes after `at`.
std::optional<int64_t> int_after(std::string_view s, size_t at, size_t window) {
  size_t end = std::min(s.size(), at + window);
  size_t p = at;
  while (p < end && t1_ws(s[p])) ++p;
  size_t b = p;
  while (p < end && !t1_ws(s[p])) ++p;
  std::string_view t = s.substr(b, p - b);
  // from_chars rejects a leading "+", so it is removed first.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole token has to be a number; one with other characters attached counts as no integer.
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

// An integer with an optional "-" after white space, from `p`; advances p.
std::optional<int64_t> read_int(std::string_view s, size_t& p) {
  while (p < s.size() && t1_ws(s[p])) ++p;
  // The number ends at the first character that is not a digit, so no white space is needed after
  // it. On failure p may still have moved, which is why callers pass a scratch position.
  size_t b = p;
  if (p < s.size() && s[p] == '-') ++p;
  size_t d = p;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
  if (p == d) return std::nullopt;
  int64_t v = 0;
  auto r = std::from_chars(s.data() + b, s.data() + p, v);
  if (r.ec != std::errc()) return std::nullopt;
  return v;
}

// Skips white space and one token; returns the position one byte after the token.
std::optional<size_t> data_start_after_token(std::string_view s, size_t p) {
  while (p < s.size() && t1_ws(s[p])) ++p;
  if (p >= s.size()) return std::nullopt;
  while (p < s.size() && !t1_ws(s[p])) ++p;
  // Exactly one separator byte is skipped, because the binary data may itself begin with a byte
  // that looks like white space. For a token at the very end the result is s.size() + 1, so
  // callers must check it against the size before taking a substring.
  return p + 1;
}

}  // namespace

std::optional<Type1Font> parse_type1_font(std::string_view input) {
  if (input.empty()) return std::nullopt;
  std::string joined;
  std::string_view prog = input;
  // A PFB wrapper: each segment has 0x80, a type byte and a four-byte little-endian length. The
  // headers are cut out and the segments joined, since one inside the encrypted part would break
  // the decryption. A length of 10 02 00 00 means 528 bytes.
  if (input.size() > 5 && static_cast<unsigned char>(input[0]) == 0x80) {
    size_t p = 0;
    while (input.size() - p >= 6 && static_cast<unsigned char>(input[p]) == 0x80 && input[p + 1] != 3) {
      uint32_t len = static_cast<unsigned char>(input[p + 2]) | (static_cast<unsigned char>(input[p + 3]) << 8) |
                     (static_cast<unsigned char>(input[p + 4]) << 16) |
                     (static_cast<uint32_t>(static_cast<unsigned char>(input[p + 5])) << 24);
      size_t start = p + 6;
      // A length that runs past the input is cut to what is there, so a truncated font still
      // yields its readable part.
      size_t n = std::min<size_t>(len, input.size() - start);
      joined.append(input.substr(start, n));
      p = start + n;
    }
    prog = joined;
  }
  size_t ee = prog.find("eexec");
  if (ee == std::string_view::npos) return std::nullopt;
  std::string_view clear = prog.substr(0, ee);
  size_t q = ee + 5;
  while (q < prog.size() && (prog[q] == '\t' || prog[q] == '\n' || prog[q] == '\r' || prog[q] == ' ')) ++q;
  std::string_view enc = prog.substr(q);
  std::string raw;
  // The encrypted part may be written as hex or raw bytes. Type 1 requires that raw data not begin
  // with four hex digits, so these four characters settle the form.
  if (enc.size() >= 4 && base::hex_value(enc[0]) >= 0 && base::hex_value(enc[1]) >= 0 && base::hex_value(enc[2]) >= 0 &&
      base::hex_value(enc[3]) >= 0) {
    int hi = -1;
    for (char c : enc) {
      int v = base::hex_value(c);
      // Line breaks and other characters between digits are ignored; a digit left without a
      // partner at the end is dropped.
      if (v < 0) continue;
      if (hi < 0) {
        hi = v;
      } else {
        raw.push_back(static_cast<char>(hi * 16 + v));
        hi = -1;
      }
    }
  } else {
    raw.assign(enc);
  }
  // 55665 is the Type 1 key for the private part and 4330, further down, the one for charstrings.
  // The first four plain bytes are random filler.
  std::string priv = type1_decrypt(raw, 55665, 4);
  std::string_view pv(priv);
  Type1Font f;
  // The number of filler bytes at the start of each charstring, 4 unless the program sets lenIV.
  // It has to be known before Subrs and CharStrings are decrypted.
  size_t len_iv = 4;
  if (size_t k = pv.find("/lenIV"); k != std::string_view::npos) {
    if (auto v = int_after(pv, k + 6, 32)) len_iv = *v >= 1 ? static_cast<size_t>(*v) : 0;
  }
  if (clear.size() > 10) {
    if (size_t k = clear.find("/FontMatrix"); k != std::string_view::npos) {
      size_t a = clear.find('[', k);
      size_t b = a == std::string_view::npos ? a : clear.find(']', a);
      if (b != std::string_view::npos) {
        std::vector<double> nums;
        std::string_view t = clear.substr(a + 1, b - a - 1);
        size_t p = 0;
        while (p < t.size()) {
          while (p < t.size() && t1_ws(t[p])) ++p;
          size_t s = p;
          while (p < t.size() && !t1_ws(t[p])) ++p;
          std::string tok(t.substr(s, p - s));
          if (tok.empty()) continue;
          if (tok[0] == '.') tok.insert(tok.begin(), '0');
          if (tok.size() > 1 && tok[0] == '-' && tok[1] == '.') tok.insert(1, "0");
          double v = 0;
          auto r = std::from_chars(tok.data(), tok.data() + tok.size(), v);
          if (r.ec == std::errc() && r.ptr == tok.data() + tok.size()) nums.push_back(v);
        }
        // Taken only when exactly six numbers were read; otherwise the matrix keeps its initial
        // value.
        if (nums.size() == 6) std::copy(nums.begin(), nums.end(), f.font_matrix.begin());
      }
    }
  }
  if (clear.size() > 8) {
    if (size_t k = clear.find("/Encoding"); k != std::string_view::npos) {
      std::string_view tail = clear.substr(k + 9);
      size_t se = tail.find("StandardEncoding");
      // The name has to end within 40 characters of /Encoding; further on it could belong to
      // something else.
      if (tail.size() > 15 && se != std::string_view::npos && se + 16 <= 40) {
        for (const CodeName& e : standard_encoding_names()) f.encoding[e.code] = e.name;
      } else {
        if (tail.size() > 3) {
          // Ends the array at its closing "def" so that later "dup" lines are not taken for codes.
          // The space in the pattern matters: the usual fill loop contains /.notdef, which must
          // not match.
          if (size_t d = tail.find(" def"); d != std::string_view::npos) tail = tail.substr(0, d + 4);
        }
        size_t p = 0;
        while ((p = tail.find("dup ", p)) != std::string_view::npos) {
          p += 4;
          std::vector<std::string_view> toks;
          size_t r = p;
          while (toks.size() < 3 && r < tail.size()) {
            while (r < tail.size() && t1_ws(tail[r])) ++r;
            size_t s = r;
            while (r < tail.size() && !t1_ws(tail[r])) ++r;
            if (r > s) toks.push_back(tail.substr(s, r - s));
          }
          // An entry reads "dup 65 /A put": a code, then a name with its slash. Anything else is
          // passed over, and the search goes on just after this "dup ".
          if (toks.size() < 2 || toks[1].empty() || toks[1][0] != '/') continue;
          std::string_view num = toks[0];
          if (!num.empty() && num[0] == '+') num.remove_prefix(1);
          uint32_t code = 0;
          auto cr = std::from_chars(num.data(), num.data() + num.size(), code);
          if (num.empty() || cr.ec != std::errc() || cr.ptr != num.data() + num.size() || code > 255) continue;
          // Converted with utf8_lossy just like the keys of charstrings, so that a name from the
          // encoding finds its glyph even when it holds odd bytes.
          f.encoding[static_cast<uint8_t>(code)] = utf8_lossy(toks[1].substr(1));
        }
      }
    }
  }
  if (size_t k = pv.find("/Subrs"); k != std::string_view::npos) {
    // The declared count sizes the vector, so it is clamped before anything is allocated.
    // Subroutines that are never defined stay empty strings.
    int64_t count = std::clamp<int64_t>(int_after(pv, k + 6, 32).value_or(0), 0, 65536);
    f.subrs.assign(static_cast<size_t>(count), std::string());
    size_t p = k + 6;
    int64_t read = 0;
    while (read < count) {
      size_t d = pv.find("dup ", p);
      if (d == std::string_view::npos) break;
      size_t r = d + 4;
      auto idx = read_int(pv, r);
      auto len = read_int(pv, r);
      if (!idx || !len) break;
      auto start = data_start_after_token(pv, r);
      if (!start) break;
      size_t n = static_cast<size_t>(std::max<int64_t>(*len, 0));
      if (*start + n > pv.size()) break;
      ++read;
      if (*idx >= 0 && *idx < count)
        f.subrs[static_cast<size_t>(*idx)] = type1_decrypt(pv.substr(*start, n), 4330, len_iv);
      // Jumps over the binary data, whose bytes could happen to spell "dup ".
      p = *start + n;
    }
  }
  if (size_t k = pv.find("/CharStrings"); k != std::string_view::npos) {
    size_t p = k + 12;
    // Starts after "begin" so that the scan for names does not stop at words in the dictionary's
    // header.
    if (size_t b = pv.find("begin", p); b != std::string_view::npos) p = b + 5;
    // The end of the last charstring read. The text from here to the next slash is plain program
    // text, so an "end" found there really closes the dictionary.
    size_t prev = p;
    while (f.charstrings.size() <= 70000) {
      size_t slash = pv.find('/', p);
      if (slash == std::string_view::npos) break;
      size_t e = slash + 1;
      while (e < pv.size() && !t1_ws(pv[e]) && pv[e] != '(' && pv[e] != '{') ++e;
      if (e == slash + 1 || e >= pv.size()) {
        p = slash + 1;
        continue;
      }
      std::string name(pv.substr(slash + 1, e - slash - 1));
      size_t r = e;
      auto len = read_int(pv, r);
      // A name without a length is not a glyph. It ends the scan when an "end" stands before it,
      // or shortly after it once glyphs have been read; otherwise it is skipped.
      if (!len) {
        if (pv.substr(prev, slash - prev).find("end") != std::string_view::npos ||
            (!f.charstrings.empty() && pv.substr(e, 6).find("end") != std::string_view::npos))
          break;
        p = e;
        continue;
      }
      auto start = data_start_after_token(pv, r);
      size_t n = static_cast<size_t>(std::max<int64_t>(*len, 0));
      // Covers both a missing data start and a length past the end; the glyphs read so far are
      // kept.
      if (!start || *start + n > pv.size()) break;
      f.charstrings[utf8_lossy(name)] = type1_decrypt(pv.substr(*start, n), 4330, len_iv);
      p = *start + n;
      prev = p;
    }
  }
  // A program without glyphs counts as unreadable, which lets load_font_program hand the same
  // bytes to FreeType.
  if (f.charstrings.empty()) return std::nullopt;
  return f;
}

namespace {

// Walks a charstring tracking only whether it paints; hints and coordinates are ignored.
struct InkWalker {
  const Type1Font& font;
  // Operands are tracked because subroutine numbers come from the stack, sometimes by way of
  // callothersubr and pop, which pass through results.
  std::vector<double> stack, results;
  bool drawn = false;
  bool done = false;
  // Shared by all nested subroutine calls. The depth limit alone would not do, since ten levels
  // that each call the next many times multiply the work.
  int budget = 100000;

  void run(std::string_view cs, int depth) {
    if (depth > 10) return;
    size_t i = 0;
    while (i < cs.size() && !done && budget-- > 0) {
      auto v = static_cast<unsigned char>(cs[i++]);
      if (v >= 32) {
        if (v <= 246) {
          // One-byte operands cover -107 to 107. The two-byte forms below continue to 1131 and
          // -1131, and 255 introduces a 32-bit integer.
          stack.push_back(static_cast<int>(v) - 139);
        } else if (v <= 250) {
          if (i >= cs.size()) return;
          stack.push_back((static_cast<int>(v) - 247) * 256 + static_cast<unsigned char>(cs[i++]) + 108);
        } else if (v <= 254) {
          if (i >= cs.size()) return;
          stack.push_back(-(static_cast<int>(v) - 251) * 256 - static_cast<unsigned char>(cs[i++]) - 108);
        } else {
          if (i + 4 > cs.size()) return;
          int32_t n = static_cast<int32_t>((static_cast<uint32_t>(static_cast<unsigned char>(cs[i])) << 24) |
                                           (static_cast<unsigned char>(cs[i + 1]) << 16) |
                                           (static_cast<unsigned char>(cs[i + 2]) << 8) |
                                           static_cast<unsigned char>(cs[i + 3]));
          i += 4;
          stack.push_back(n);
        }
        continue;
      }
      switch (v) {
        // The line and curve operators. Moves, closepath and the hints fall to the default case,
        // so a glyph that only moves the point, such as a space, stays unpainted.
        case 5:
        case 6:
        case 7:
        case 8:
        case 30:
        case 31:
          drawn = true;
          stack.clear();
          break;
        case 10: {
          if (stack.empty()) return;
          auto idx = static_cast<int64_t>(stack.back());
          stack.pop_back();
          // A number outside the table is ignored and the walk goes on after the call.
          if (idx >= 0 && static_cast<size_t>(idx) < font.subrs.size())
            run(font.subrs[static_cast<size_t>(idx)], depth + 1);
          break;
        }
        case 11: return;
        // Unlike return, endchar also stops the callers: done is tested by the loop at each level.
        case 14: done = true; return;
        case 12: {
          if (i >= cs.size()) return;
          auto e = static_cast<unsigned char>(cs[i++]);
          if (e == 6) {  // seac: an accented character draws
            drawn = true;
            done = true;
            return;
          }
          if (e == 12) {  // div
            if (stack.size() >= 2) {
              double b = stack.back();
              stack.pop_back();
              stack.back() = b != 0 ? stack.back() / b : 0;
            }
            break;
          }
          if (e == 16) {  // callothersubr
            if (stack.size() < 2) {
              stack.clear();
              break;
            }
            // The top of the stack is the routine number, then the argument count, then the
            // arguments. For "3 1 3 callothersubr pop callsubr", results becomes [3], pop puts the
            // 3 back and subroutine 3 runs.
            auto other = static_cast<int64_t>(stack.back());
            stack.pop_back();
            auto n = static_cast<int64_t>(stack.back());
            stack.pop_back();
            results.clear();
            for (int64_t k = 0; k < n && !stack.empty(); ++k) {
              results.push_back(stack.back());
              stack.pop_back();
            }
            // Flex passes its points as moves, so no curve operator would show that the glyph
            // paints.
            if (other == 0) drawn = true;  // the end of a flex draws two curves
            break;
          }
          if (e == 17) {  // pop
            if (!results.empty()) {
              stack.push_back(results.front());
              results.erase(results.begin());
            } else {
              // Keeps the operand count right for what follows when no result is waiting.
              stack.push_back(0);
            }
            break;
          }
          stack.clear();
          break;
        }
        default: stack.clear();
      }
    }
  }
};

}  // namespace

GlyphInk type1_glyph_ink(const Type1Font& font, const std::string& name) {
  auto it = font.charstrings.find(name);
  // Missing and Empty are kept apart: an absent glyph says nothing, while one that exists without
  // ink can be read as a space.
  if (it == font.charstrings.end()) return GlyphInk::Missing;
  InkWalker w{font};
  w.run(it->second, 0);
  return w.drawn ? GlyphInk::Drawn : GlyphInk::Empty;
}

// ---- loaded programs ----

struct FontProgram {
  enum class Kind { FreeType, Type1 } kind = Kind::FreeType;
  // FreeType reads the face from this memory without copying it, so the string must stay unchanged
  // and outlive the face.
  std::string bytes;
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  bool sfnt = false;
  std::optional<Type1Font> type1;
  // The CIDToGIDMap stream, two bytes per CID with the high byte first; when empty, the CID itself
  // is the glyph index.
  std::string cid_to_gid;
};

void FontProgramDeleter::operator()(FontProgram* p) const {
  if (!p) return;
  // The face goes before its library, since FT_Done_FreeType also destroys the faces still open in
  // it. The bytes are freed last, with the object.
  if (p->face) FT_Done_Face(p->face);
  if (p->lib) FT_Done_FreeType(p->lib);
  delete p;
}

bool font_program_is_type1(const FontProgram& p) { return p.kind == FontProgram::Kind::Type1; }

namespace {

FontProgramPtr freetype_program(std::string bytes) {
  FontProgramPtr p(new FontProgram);
  // Moved into place before the face is opened, because the face keeps a pointer to this storage.
  p->bytes = std::move(bytes);
  if (FT_Init_FreeType(&p->lib)) return nullptr;
  if (FT_New_Memory_Face(p->lib, reinterpret_cast<const FT_Byte*>(p->bytes.data()),
                         static_cast<FT_Long>(p->bytes.size()), 0, &p->face)) {
    p->face = nullptr;
    return nullptr;
  }
  p->sfnt = FT_IS_SFNT(p->face);
  return p;
}

std::optional<uint32_t> glyph_for(FT_Face face, FT_CharMap cm, FT_ULong code) {
  // The chosen charmap stays selected on the face, so anything that depends on the current one has
  // to select it again.
  if (FT_Set_Charmap(face, cm)) return std::nullopt;
  FT_UInt g = FT_Get_Char_Index(face, code);
  // Index 0 is the missing glyph and counts as not found, which lets callers try the next charmap.
  if (g == 0) return std::nullopt;
  return g;
}

std::optional<GlyphInk> ink_of_gid(FT_Face face, uint32_t gid) {
  if (gid >= static_cast<uint32_t>(face->num_glyphs)) return std::nullopt;
  // Unscaled loading works in font units, so no size has to be set on the face first.
  if (FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP)) return std::nullopt;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return std::nullopt;
  return face->glyph->outline.n_points > 0 ? GlyphInk::Drawn : GlyphInk::Empty;
}

std::optional<uint32_t> simple_gid(const FontProgram& p, uint32_t code, const std::string& name) {
  FT_Face face = p.face;
  // In a bare CFF program the glyph name is the surest key. For sfnt fonts the charmaps decide,
  // and the name is used only at the end through its Unicode value.
  if (!p.sfnt && !name.empty()) {
    FT_UInt g = FT_Get_Name_Index(face, const_cast<char*>(name.c_str()));
    if (g) return g;
  }
  // The first pass tries only the Microsoft symbol charmap (3, 0), the second all of them. Symbol
  // fonts often place codes at 0xF000 and up, so code 0x41 is looked up there as 0xF041 and then
  // 0x41; the second pass turns the order round.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < face->num_charmaps; ++i) {
      FT_CharMap cm = face->charmaps[i];
      bool sym = cm->platform_id == 3 && cm->encoding_id == 0;
      if (pass == 0 && !sym) continue;
      if (auto g = glyph_for(face, cm, pass == 0 ? 0xF000 + code : code)) return g;
      if (auto g = glyph_for(face, cm, pass == 0 ? code : 0xF000 + code)) return g;
    }
  }
  if (!name.empty()) {
    if (auto u = glyph_name_to_unicode(name)) {
      for (int i = 0; i < face->num_charmaps; ++i) {
        if (face->charmaps[i]->encoding == FT_ENCODING_UNICODE) {
          if (auto g = glyph_for(face, face->charmaps[i], *u)) return g;
        }
      }
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> composite_gid(const FontProgram& p, uint32_t cid) {
  if (!p.cid_to_gid.empty()) {
    size_t at = static_cast<size_t>(cid) * 2;
    // CID 5 reads bytes 10 and 11; a CID past the end of the map has no glyph.
    if (at + 1 >= p.cid_to_gid.size()) return std::nullopt;
    return (static_cast<unsigned char>(p.cid_to_gid[at]) << 8) | static_cast<unsigned char>(p.cid_to_gid[at + 1]);
  }
  return cid;
}

}  // namespace

FontProgramPtr load_font_program(Obj font) {
  Obj holder = font;
  // A Type0 font has no descriptor of its own: the descriptor and the CID map come from its first
  // descendant.
  bool type0 = name_of(dict_get(font, "Subtype")).value_or("") == "Type0";
  if (type0) {
    Obj d = dict_get(font, "DescendantFonts");
    if (is_array(d)) {
      auto items = array_items(d);
      holder = items.empty() ? Obj::newNull() : items[0];
    } else {
      holder = d;
    }
    if (!is_dict(holder)) return nullptr;
  }
  Obj desc = dict_get(holder, "FontDescriptor");
  if (!is_dict(desc)) return nullptr;
  FontProgramPtr p;
  // Each stream is tried only if the ones before it gave no program, so a FontFile2 that fails to
  // decode or open does not prevent the use of FontFile3 or FontFile.
  if (Obj ff2 = dict_get(desc, "FontFile2"); is_stream(ff2)) {
    if (auto d = decode_stream_content(ff2)) p = freetype_program(std::move(*d));
  }
  if (!p) {
    if (Obj ff3 = dict_get(desc, "FontFile3"); is_stream(ff3)) {
      if (auto d = decode_stream_content(ff3)) p = freetype_program(std::move(*d));
    }
  }
  if (!p) {
    if (Obj ff = dict_get(desc, "FontFile"); is_stream(ff)) {
      if (auto d = decode_stream_content(ff)) {
        if (auto t1 = parse_type1_font(*d)) {
          p.reset(new FontProgram);
          p->kind = FontProgram::Kind::Type1;
          p->type1 = std::move(*t1);
        } else {
          // The bytes are still intact here, since the Type 1 parser only viewed them.
          p = freetype_program(std::move(*d));
        }
      }
    }
  }
  if (p && type0) {
    // When the entry is a name, such as Identity, no map is stored and composite_gid returns the
    // CID.
    if (Obj m = dict_get(holder, "CIDToGIDMap"); is_stream(m)) {
      if (auto d = decode_stream_content(m)) p->cid_to_gid = std::move(*d);
    }
  }
  return p;
}

// Maps each code to text using the program alone: by glyph name, then for sfnt fonts by the
// Unicode charmap, and last as a space when the glyph has no ink. Codes whose glyph paints but
// cannot be named are left out rather than guessed.
std::unordered_map<uint8_t, std::string> font_program_code_map(const FontProgram& p) {
  std::unordered_map<uint8_t, std::string> out;
  if (p.kind == FontProgram::Kind::Type1) {
    for (const auto& [code, name] : p.type1->encoding) {
      if (!p.type1->charstrings.count(name)) continue;
      if (auto t = font_glyph_name_text(name)) {
        out[code] = *t;
      } else if (type1_glyph_ink(*p.type1, name) == GlyphInk::Empty) {
        out[code] = " ";
      }
    }
    return out;
  }
  FT_Face face = p.face;
  if (!face) return out;
  auto outline_rule = [&](uint32_t gid, uint8_t c) {
    // An outline that cannot be loaded gives no value, which is not equal to Empty, so it is not
    // mistaken for a space.
    if (ink_of_gid(face, gid) == GlyphInk::Empty) out[c] = " ";
  };
  auto name_of_gid = [&](uint32_t gid) -> std::optional<std::string> {
    if (!FT_HAS_GLYPH_NAMES(face)) return std::nullopt;
    char buf[256];
    if (FT_Get_Glyph_Name(face, gid, buf, sizeof buf)) return std::nullopt;
    return std::string(buf);
  };
  if (!p.sfnt) {
    // A bare CFF program: its built-in encoding through the reader's synthesised map.
    FT_CharMap builtin = nullptr;
    for (int i = 0; i < face->num_charmaps; ++i) {
      FT_Encoding e = face->charmaps[i]->encoding;
      if (e == FT_ENCODING_ADOBE_CUSTOM || e == FT_ENCODING_ADOBE_STANDARD || e == FT_ENCODING_ADOBE_EXPERT)
        builtin = face->charmaps[i];
    }
    if (!builtin) return out;
    for (uint32_t c = 0; c < 256; ++c) {
      auto g = glyph_for(face, builtin, c);
      if (!g) continue;
      if (auto n = name_of_gid(*g)) {
        if (auto t = font_glyph_name_text(*n)) {
          out[static_cast<uint8_t>(c)] = *t;
          continue;
        }
      }
      outline_rule(*g, static_cast<uint8_t>(c));
    }
    return out;
  }
  // Glyph index to code point, the reverse of the first Unicode charmap. A glyph reached from
  // several code points keeps the one visited last.
  std::unordered_map<uint32_t, uint32_t> inverted;
  bool symbol_map = face->charmap && face->charmap->platform_id == 3 && face->charmap->encoding_id == 0;
  if (!symbol_map) {
    for (int i = 0; i < face->num_charmaps; ++i) {
      if (face->charmaps[i]->encoding != FT_ENCODING_UNICODE) continue;
      FT_Set_Charmap(face, face->charmaps[i]);
      FT_UInt gi = 0;
      FT_ULong cp = FT_Get_First_Char(face, &gi);
      // FreeType sets the glyph index to 0 when the charmap has no more characters.
      while (gi) {
        inverted[gi] = static_cast<uint32_t>(cp);
        cp = FT_Get_Next_Char(face, cp, &gi);
      }
      break;
    }
  }
  // The symbol charmap is tried first, at 0xF000 + c and then c. The other charmaps follow with
  // the plain code first, as in simple_gid.
  for (uint32_t c = 0; c < 256; ++c) {
    std::optional<uint32_t> g;
    for (int i = 0; i < face->num_charmaps && !g; ++i) {
      FT_CharMap cm = face->charmaps[i];
      if (cm->platform_id != 3 || cm->encoding_id != 0) continue;
      g = glyph_for(face, cm, 0xF000 + c);
      if (!g) g = glyph_for(face, cm, c);
    }
    for (int i = 0; i < face->num_charmaps && !g; ++i) {
      g = glyph_for(face, face->charmaps[i], c);
      if (!g) g = glyph_for(face, face->charmaps[i], 0xF000 + c);
    }
    if (!g) continue;
    if (auto n = name_of_gid(*g)) {
      if (auto t = font_glyph_name_text(*n)) {
        out[static_cast<uint8_t>(c)] = *t;
        continue;
      }
    }
    // Surrogates and values above 0x10FFFF are not characters and have no valid UTF-8 form, so
    // such an entry falls through to the ink test.
    if (auto it = inverted.find(*g);
        it != inverted.end() && it->second <= 0x10FFFF && !(it->second >= 0xD800 && it->second <= 0xDFFF)) {
      std::string s;
      append_utf8(s, it->second);
      out[static_cast<uint8_t>(c)] = s;
      continue;
    }
    outline_rule(*g, static_cast<uint8_t>(c));
  }
  return out;
}

std::optional<GlyphInk> glyph_ink_for_code(const FontProgram& p, bool composite, uint32_t code,
                                           const std::string& glyph_name) {
  if (p.kind == FontProgram::Kind::Type1) {
    if (composite) return std::nullopt;
    std::string name = glyph_name;
    // Without a name from the PDF's own encoding, the program's built-in encoding supplies it.
    if (name.empty()) {
      auto it = p.type1->encoding.find(static_cast<uint8_t>(code));
      if (it == p.type1->encoding.end()) return std::nullopt;
      name = it->second;
    }
    GlyphInk ink = type1_glyph_ink(*p.type1, name);
    // Callers get no value for an absent glyph, so they see only Drawn or Empty.
    if (ink == GlyphInk::Missing) return std::nullopt;
    return ink;
  }
  if (!p.face) return std::nullopt;
  auto gid = composite ? composite_gid(p, code) : simple_gid(p, code, glyph_name);
  if (!gid) return std::nullopt;
  return ink_of_gid(p.face, *gid);
}

std::optional<std::pair<double, double>> glyph_vertical_extent(const FontProgram& p, bool composite, uint32_t code,
                                                               const std::string& glyph_name) {
  if (p.kind != FontProgram::Kind::FreeType || !p.face) return std::nullopt;
  auto gid = composite ? composite_gid(p, code) : simple_gid(p, code, glyph_name);
  if (!gid || *gid >= static_cast<uint32_t>(p.face->num_glyphs)) return std::nullopt;
  if (FT_Load_Glyph(p.face, *gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP)) return std::nullopt;
  if (p.face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || p.face->glyph->outline.n_points == 0) return std::nullopt;
  FT_BBox box;
  // The control box encloses the control points as well as the curve, so the extent may be
  // slightly larger than the ink.
  FT_Outline_Get_CBox(&p.face->glyph->outline, &box);
  if (box.xMax <= box.xMin || box.yMax <= box.yMin) return std::nullopt;
  double upem = p.face->units_per_EM ? p.face->units_per_EM : 1000;
  // Scaled to thousandths of an em: with 2048 units per em, a yMin of -512 and a yMax of 1024 give
  // -250 and 500.
  return std::make_pair(box.yMin * 1000.0 / upem, box.yMax * 1000.0 / upem);
}

}  // namespace vellith::pdf
