// The generic stream filters and predictors, with the chain's three errors: an unknown filter
// name (Crypt too), predictor settings that cannot be undone, a PNG row type above 4.
#include <gtest/gtest.h>
#include <zlib.h>
#include <qpdf/QPDF.hh>

#include <string>

#include "vellith-pdf/raster/filters.h"

namespace {

using namespace vellith::pdf;
using namespace vellith::pdf::raster;

std::string deflate(const std::string& s) {
  uLongf n = compressBound(s.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()), s.size(), 6);
  out.resize(n);
  return out;
}

struct Doc {
  QPDF q;
  Doc() {
    q.setSuppressWarnings(true);
    q.emptyPDF();
  }
  // A stream with the dictionary's entries and `data` as its stored bytes.
  Obj stream(const std::string& dict, const std::string& data) {
    Obj s = Obj::newStream(&q, data);
    for (auto& [k, v] : Obj::parse(&q, dict).getDictAsMap()) s.getDict().replaceKey(k, v);
    return s;
  }
};

TEST(Filters, PredictorsAndChains) {
  Doc d;
  // PNG Up rows after a None row: 5 5 5 then 6 6 6.
  auto r = filter_stream(d.stream("<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 3 >> >>",
                                  deflate(std::string("\x00\x05\x05\x05\x02\x01\x01\x01", 8))),
                         1 << 20);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->bytes, std::string("\x05\x05\x05\x06\x06\x06", 6));
  // A single parameters dictionary belongs to the first filter: Flate runs without a predictor.
  auto hex =
      filter_stream(d.stream("<< /Filter [/ASCIIHexDecode /FlateDecode] /DecodeParms << /Predictor 12 /Columns 3 >> >>",
                             [] {
                               std::string z = deflate("abc"), out;
                               for (unsigned char c : z)
                                 out += "0123456789ABCDEF"[c >> 4], out += "0123456789ABCDEF"[c & 15];
                               return out + ">";
                             }()),
                    1 << 20);
  ASSERT_TRUE(hex.has_value());
  EXPECT_EQ(hex->bytes, "abc");
  // A chain stops at the codec and hands on what came before it.
  auto dct = filter_stream(d.stream("<< /Filter [/FlateDecode /DCTDecode] >>", deflate("jpeg")), 1 << 20);
  ASSERT_TRUE(dct.has_value());
  EXPECT_EQ(dct->codec, ImageCodec::Dct);
  EXPECT_EQ(dct->bytes, "jpeg");
  // Predictor 1 or a real 12.0 changes nothing.
  auto real = filter_stream(
      d.stream("<< /Filter /FlateDecode /DecodeParms << /Predictor 12.0 /Columns 3 >> >>", deflate("xyz")), 1 << 20);
  ASSERT_TRUE(real.has_value());
  EXPECT_EQ(real->bytes, "xyz");
}

TEST(Filters, ErrorsOfTheChain) {
  Doc d;
  struct Case {
    const char* dict;
    std::string data;
    std::string error;
  } cases[] = {
      {"<< /Filter /Crypt >>", "x", "Filter(\"Crypt\")"},
      {"<< /Filter /NoSuchDecode >>", "x", "Filter(\"NoSuchDecode\")"},
      {"<< /Filter /FlateDecode /DecodeParms << /Predictor 5 >> >>", deflate("abc"), "Predictor(5)"},
      {"<< /Filter /FlateDecode /DecodeParms << /Predictor 3 >> >>", deflate("abc"), "Predictor(3)"},
      {"<< /Filter /FlateDecode /DecodeParms << /Predictor 2 /BitsPerComponent 16 >> >>", deflate("abcd"),
       "Predictor(2)"},
      {"<< /Filter /FlateDecode /DecodeParms << /Predictor 15 /Columns 2 >> >>",
       deflate(std::string("\x05\x01\x02", 3)), "Corrupt(\"PNG predictor row filter\")"},
      // A row longer than the written bound (a hostile column count) is refused before allocating.
      {"<< /Filter /FlateDecode /DecodeParms << /Predictor 15 /Columns 16777215 /Colors 32 /BitsPerComponent 16 >> >>",
       deflate(std::string(64, '\x02')), "Corrupt(\"predictor row too long\")"},
  };
  for (const auto& c : cases) {
    auto r = filter_stream(d.stream(c.dict, c.data), 1 << 20);
    ASSERT_FALSE(r.has_value()) << c.dict;
    EXPECT_EQ(r.error().debug(), c.error) << c.dict;
  }
}

}  // namespace
