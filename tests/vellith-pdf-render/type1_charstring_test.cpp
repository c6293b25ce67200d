// Type 1 charstrings drawn into glyph paths: the painting operators, subroutines and their depth
// bound, flex and hint replacement through the other-subroutines, div, seac composition, and the
// malformed programs that must end a glyph without losing what it painted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vellith-pdf/render/type1_charstring.h"

using vellith::pdf::Type1Font;
using vellith::pdf::raster::Path;
using vellith::pdf::render::type1_glyph_path;

namespace {

// Charstring bytes from numbers and operators ("rlineto", "callothersubr"...).
struct Cs {
  std::string bytes;
  Cs& n(int v) {
    if (v >= -107 && v <= 107) {
      bytes.push_back(static_cast<char>(v + 139));
    } else if (v >= 108 && v <= 1131) {
      v -= 108;
      bytes.push_back(static_cast<char>(v / 256 + 247));
      bytes.push_back(static_cast<char>(v % 256));
    } else if (v >= -1131 && v <= -108) {
      v = -v - 108;
      bytes.push_back(static_cast<char>(v / 256 + 251));
      bytes.push_back(static_cast<char>(v % 256));
    } else {
      bytes.push_back(static_cast<char>(255));
      for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<char>((static_cast<uint32_t>(v) >> s) & 0xFF));
    }
    return *this;
  }
  Cs& op(const std::string& name) {
    static const std::vector<std::pair<std::string, int>> one{
        {"hstem", 1},     {"vstem", 3},     {"vmoveto", 4},    {"rlineto", 5},   {"hlineto", 6}, {"vlineto", 7},
        {"rrcurveto", 8}, {"closepath", 9}, {"callsubr", 10},  {"return", 11},   {"hsbw", 13},   {"endchar", 14},
        {"rmoveto", 21},  {"hmoveto", 22},  {"vhcurveto", 30}, {"hvcurveto", 31}};
    static const std::vector<std::pair<std::string, int>> two{
        {"dotsection", 0},      {"seac", 6}, {"sbw", 7}, {"div", 12}, {"callothersubr", 16}, {"pop", 17},
        {"setcurrentpoint", 33}};
    for (const auto& [k, v] : one)
      if (k == name) {
        bytes.push_back(static_cast<char>(v));
        return *this;
      }
    for (const auto& [k, v] : two)
      if (k == name) {
        bytes.push_back(12);
        bytes.push_back(static_cast<char>(v));
        return *this;
      }
    ADD_FAILURE() << "unknown operator " << name;
    return *this;
  }
  operator std::string() const { return bytes; }
};

// The path as text: "M x y", "L x y", "C x1 y1 x2 y2 x y", "Z", space separated.
std::string describe(const Path& p) {
  std::string out;
  size_t k = 0;
  auto num = [](double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return std::string(b);
  };
  for (auto op : p.ops) {
    if (!out.empty()) out += ' ';
    int count = op == Path::Curve ? 6 : op == Path::Close ? 0 : 2;
    out += op == Path::Move ? "M" : op == Path::Line ? "L" : op == Path::Curve ? "C" : "Z";
    for (int i = 0; i < count; ++i) out += ' ' + num(p.pts[k++]);
  }
  return out;
}

std::string draw(const Type1Font& f, const std::string& name, double* advance = nullptr) {
  auto g = type1_glyph_path(f, name);
  if (!g) return "not found";
  if (advance) *advance = g->advance;
  return g->path ? describe(*g->path) : "";
}

}  // namespace

TEST(Type1Charstrings, PaintingOperatorsBuildTheOutline) {
  Type1Font f;
  f.charstrings["square"] = Cs().n(50)
                                .n(500)
                                .op("hsbw")
                                .n(0)
                                .n(0)
                                .op("rmoveto")
                                .n(100)
                                .n(0)
                                .op("rlineto")
                                .n(0)
                                .n(100)
                                .op("rlineto")
                                .op("closepath")
                                .op("endchar");
  f.charstrings["open"] =
      Cs().n(0).n(300).op("hsbw").n(10).op("hmoveto").n(20).op("hlineto").n(30).op("vlineto");  // no endchar
  f.charstrings["curves"] = Cs().n(0)
                                .n(0)
                                .op("hsbw")
                                .n(0)
                                .n(10)
                                .n(20)
                                .n(30)
                                .n(40)
                                .n(50)
                                .op("rrcurveto")
                                .n(5)
                                .n(6)
                                .n(7)
                                .n(8)
                                .op("vhcurveto")
                                .n(1)
                                .n(2)
                                .n(3)
                                .n(4)
                                .op("hvcurveto")
                                .op("endchar");
  // A segment right after closepath starts a new subpath where the last one left off.
  f.charstrings["after_close"] = Cs().n(0)
                                     .n(0)
                                     .op("hsbw")
                                     .n(10)
                                     .n(0)
                                     .op("rmoveto")
                                     .n(10)
                                     .n(0)
                                     .op("rlineto")
                                     .op("closepath")
                                     .n(0)
                                     .n(10)
                                     .op("rlineto")
                                     .op("endchar");
  f.charstrings["sbw"] = Cs().n(5).n(7).n(600).n(0).op("sbw").n(0).op("hmoveto").n(1).op("hlineto").op("endchar");
  f.charstrings["blank"] = Cs().n(0).n(250).op("hsbw").op("endchar");

  double adv = 0;
  EXPECT_EQ(draw(f, "square", &adv), "M 50 0 L 150 0 L 150 100 Z");
  EXPECT_EQ(adv, 500);
  EXPECT_EQ(draw(f, "open", &adv), "M 10 0 L 30 0 L 30 30 Z");
  EXPECT_EQ(adv, 300);
  EXPECT_EQ(draw(f, "curves"), "M 0 0 C 0 10 20 40 60 90 C 60 95 66 102 74 102 C 75 102 77 105 77 109 Z");
  EXPECT_EQ(draw(f, "after_close"), "M 10 0 L 20 0 Z M 20 0 L 20 10 Z");
  EXPECT_EQ(draw(f, "sbw", &adv), "M 5 7 L 6 7 Z");
  EXPECT_EQ(adv, 600);
  EXPECT_EQ(draw(f, "blank", &adv), "");
  EXPECT_EQ(adv, 250);
  EXPECT_EQ(draw(f, "missing"), "not found");
}

TEST(Type1Charstrings, SubroutinesAndTheirBounds) {
  Type1Font f;
  // Subroutine k calls k + 1 up to 40; subroutine 40 draws. 30 levels run, the 31st ends the glyph.
  f.subrs.resize(41);
  for (int k = 0; k < 40; ++k) f.subrs[static_cast<size_t>(k)] = Cs().n(k + 1).op("callsubr").op("return");
  f.subrs[40] = Cs().n(5).n(0).op("rlineto").op("return");
  f.subrs[3] = Cs().n(0).n(7).op("rlineto").op("return");
  f.charstrings["deep30"] =
      Cs().n(0).n(0).op("hsbw").n(1).n(0).op("rlineto").n(11).op("callsubr").n(2).n(0).op("rlineto").op("endchar");
  f.charstrings["deep31"] =
      Cs().n(0).n(0).op("hsbw").n(1).n(0).op("rlineto").n(10).op("callsubr").n(2).n(0).op("rlineto").op("endchar");
  // A subroutine number out of range is dropped and the operands below it stay for the next operator.
  f.charstrings["out_of_range"] = Cs().n(0)
                                      .n(0)
                                      .op("hsbw")
                                      .n(10)
                                      .n(20)
                                      .n(41)
                                      .op("callsubr")
                                      .op("rlineto")
                                      .n(3)
                                      .n(4)
                                      .n(-1)
                                      .op("callsubr")
                                      .op("rlineto")
                                      .op("endchar");
  // Hint replacement: "n 1 3 callothersubr pop callsubr" runs subroutine 3 whatever n is.
  f.charstrings["hints"] =
      Cs().n(0).n(0).op("hsbw").n(12).n(1).n(3).op("callothersubr").op("pop").op("callsubr").op("endchar");

  EXPECT_EQ(draw(f, "deep30"), "M 0 0 L 1 0 L 6 0 L 8 0 Z");
  EXPECT_EQ(draw(f, "deep31"), "M 0 0 L 1 0 Z");  // what was painted before the bound stays
  EXPECT_EQ(draw(f, "out_of_range"), "M 0 0 L 10 20 L 13 24 Z");
  EXPECT_EQ(draw(f, "hints"), "M 0 0 L 0 7 Z");
}

TEST(Type1Charstrings, FlexDivAndMalformedNumbers) {
  Type1Font f;
  // flex start, seven moves each followed by the flex-point call, flex end, two pops, setcurrentpoint.
  Cs flex;
  flex.n(0).n(0).op("hsbw").n(0).n(100).op("rmoveto").n(0).n(1).op("callothersubr");
  const int moves[7][2] = {{10, 0}, {10, 5}, {10, 5}, {10, 0}, {10, -5}, {10, -5}, {10, 0}};
  for (const auto& m : moves) flex.n(m[0]).n(m[1]).op("rmoveto").n(0).n(2).op("callothersubr");
  flex.n(50)
      .n(80)
      .n(100)
      .n(3)
      .n(0)
      .op("callothersubr")
      .op("pop")
      .op("pop")
      .op("setcurrentpoint")
      .n(0)
      .n(-100)
      .op("rlineto")
      .op("endchar");
  f.charstrings["flex"] = flex;
  f.charstrings["div"] =
      Cs().n(0).n(0).op("hsbw").n(300).n(4).op("div").n(7).n(0).op("div").op("rlineto").op("endchar");
  // A two-byte number cut short at the end of a subroutine reads its missing byte as 0: 247
  // alone is 108, left on the stack for the caller's rlineto.
  f.subrs = {std::string(1, static_cast<char>(247))};
  f.charstrings["short2"] = Cs().n(0).n(0).op("hsbw").n(0).op("callsubr").n(0).op("rlineto").op("endchar");
  f.charstrings["short4"] =
      Cs().n(0).n(0).op("hsbw").n(0).op("hmoveto").n(5).op("hlineto").bytes + std::string("\xff\x00\x01", 3);

  EXPECT_EQ(draw(f, "flex"), "M 0 100 C 20 105 30 110 40 110 C 50 105 60 100 70 100 L 70 0 Z");
  EXPECT_EQ(draw(f, "div"), "M 0 0 L 75 0 Z");
  EXPECT_EQ(draw(f, "short2"), "M 0 0 L 108 0 Z");
  EXPECT_EQ(draw(f, "short4"), "M 0 0 L 5 0 Z");  // an incomplete 4-byte number ends the glyph
}

TEST(Type1Charstrings, SeacComposesTwoStandardGlyphs) {
  Type1Font f;
  f.charstrings["a"] =
      Cs().n(20).n(500).op("hsbw").n(0).n(0).op("rmoveto").n(100).op("hlineto").op("closepath").op("endchar");
  f.charstrings["acute"] =
      Cs().n(10).n(300).op("hsbw").n(0).n(0).op("rmoveto").n(0).n(50).op("rlineto").op("closepath").op("endchar");
  // aacute: seac asb=15 adx=200 ady=400 bchar=97 ('a') achar=194 ('acute' in StandardEncoding).
  f.charstrings["aacute"] = Cs().n(20).n(500).op("hsbw").n(15).n(200).n(400).n(97).n(194).op("seac");
  f.charstrings["bad_accent"] = Cs().n(20).n(510).op("hsbw").n(15).n(200).n(400).n(97).n(1).op("seac");
  f.charstrings["self"] = Cs().n(0).n(520).op("hsbw").n(0).n(0).n(0).n(115).n(194).op("seac");  // 's' below
  f.charstrings["s"] = Cs().n(0).n(0).op("hsbw").n(0).n(0).n(0).n(115).n(194).op("seac");       // itself as base

  double adv = 0;
  // The accent moves by adx - asb + (the composite's side bearing 20) - (the accent's 10).
  EXPECT_EQ(draw(f, "aacute", &adv), "M 20 0 L 120 0 Z M 205 400 L 205 450 Z");
  EXPECT_EQ(adv, 500);
  EXPECT_EQ(draw(f, "bad_accent", &adv), "");
  EXPECT_EQ(adv, 510);
  // A glyph whose base glyph is itself ends: the base is drawn without following its own seac.
  EXPECT_EQ(draw(f, "self", &adv), "M 0 0 L 0 50 Z");
  EXPECT_EQ(adv, 520);
}
