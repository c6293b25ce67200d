// SVG inputs: text extraction on small drawings for each placement rule, graphviz drawings
// against the texts xmlstarlet finds, the front's routes, and rasterisation (size rule, white
// background, no file reached through an href).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/corpus.h"
#include "png_pixels.h"
#include "vellith/backend/svg/svg.h"
#include "vellith/converter.h"
#include "vellith/options.h"

using namespace vellith;
namespace fs = std::filesystem;

namespace {

// The texts of the document's nodes, headings marked with "# ".
std::vector<std::string> texts(const VellithDocument& d) {
  std::vector<std::string> out;
  for (const auto& n : d.nodes) {
    if (auto* h = std::get_if<node::Heading>(&n.kind)) out.push_back("# " + h->text);
    if (auto* p = std::get_if<node::Paragraph>(&n.kind)) out.push_back(p->text);
  }
  return out;
}

ReaderOutcome read(const std::string& svg) { return svg_convert(from_bytes("d.svg", InputFormat::svg, svg)); }

std::string wrap(const std::string& body) { return "<svg xmlns=\"http://www.w3.org/2000/svg\">" + body + "</svg>"; }

fs::path scratch(const std::string& name) {
  const char* tmp = std::getenv("ZELTO_TEST_TMP");
  fs::path d = (tmp ? fs::path(tmp) : fs::temp_directory_path()) / (name + "-" + std::to_string(getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

using vellith::test::decode_png;
using vellith::test::Rgba;

}  // namespace

TEST(SvgText, PlacementRules) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"close baselines join one line",
       "<text x='10' y='20'>left</text><text x='60' y='21'>right</text>",
       {"left right"}},
      {"20 units apart: two lines, upper first",
       "<text x='0' y='40'>lower</text><text x='0' y='20'>upper</text>",
       {"upper", "lower"}},
      {"same y: sorted by x", "<text x='100' y='5'>second</text><text x='10' y='5'>first</text>", {"first second"}},
      {"tspans with their own positions",
       "<text><tspan x='0' y='0'>one</tspan><tspan x='0' y='20'>two</tspan></text>",
       {"one", "two"}},
      {"dx in em starts a new run",
       "<text font-size='10' y='0'>a<tspan dx='2em'>b</tspan></text><text x='15' y='0'>m</text>",
       {"a m b"}},
      {"dx 0 continues the run", "<text y='0'>a<tspan dx='0'>b</tspan></text>", {"ab"}},
      {"a group translated 100 lower",
       "<g transform='translate(0,100)'><text x='0' y='0'>low</text></g><text x='0' y='50'>mid</text>",
       {"mid", "low"}},
      {"skewX is ignored",
       "<g transform='skewX(30)'><text x='5' y='5'>s</text></g><text x='0' y='5'>t</text>",
       {"t s"}},
      {"rotate about a point",
       "<text x='10' y='0' transform='rotate(90 10 10)'>r</text><text x='0' y='15'>q</text>",
       {"q r"}},
      {"display none in style hides",
       "<g style='fill:red; display : none'><text>hidden</text></g><text>shown</text>",
       {"shown"}},
      {"display attribute ' none' does not", "<g display=' none'><text>kept</text></g>", {"kept"}},
      {"visibility hidden", "<text visibility='hidden'>no</text><text y='0'>yes</text>", {"yes"}},
      {"containers that hold no visible text",
       "<defs><text>d</text></defs><symbol><text>s</text></symbol><clipPath><text>c</text></clipPath>"
       "<metadata><text>m</text></metadata><style>.a{}</style><script>x</script><text>v</text>",
       {"v"}},
      {"character data outside text elements",
       "<g>loose</g><foreignObject>foreign</foreignObject><text>t</text>",
       {"t"}},
      {"title first child text, trimmed", "<title>Chart <b/>tail</title><text>t</text>", {"# Chart", "t"}},
      {"title whose first child is an element", "<title><b/>x</title><text>t</text>", {"t"}},
      {"title, description and text",
       "<desc> a  drawing </desc><title>T</title><text>w</text>",
       {"a drawing", "# T", "w"}},
      {"only a title", "<title>Alone</title><rect width='3' height='3'/>", {"# Alone"}},
      {"font sizes in px and pt",
       "<text font-size='30px' y='0'>big</text><text y='17' style='font-size: 20pt'>b</text>",
       {"big b"}},
      {"white space squeezed", "<text>  a \n\t b  </text>", {"a b"}},
      {"nested tspan sizes place the run",
       "<text y='0'><tspan font-size='40'>x</tspan></text><text y='23'>y</text>",
       {"x y"}},
  };
  for (const auto& c : cases) {
    auto d = read(wrap(c.body));
    ASSERT_TRUE(d) << c.name << ": " << display(d.error());
    EXPECT_EQ(texts(*d), c.want) << c.name;
  }
}

TEST(SvgText, Failures) {
  struct Case {
    const char* name;
    std::string svg;
    const char* error;  // prefix of the displayed error
  };
  const std::vector<Case> cases = {
      {"root body", "<body/>", "parse error: svg: root element is <body>, not <svg>"},
      {"root html in a namespace", "<html xmlns='http://www.w3.org/1999/xhtml'/>",
       "parse error: svg: root element is <html>, not <svg>"},
      {"shapes only", wrap("<rect width='3' height='3'/>"),
       "parse error: SVG contains no text elements; graphical content needs the ML image pipeline (a build with the "
       "`pdf` feature, converting without --no-ocr or --text-layer-only)"},
      {"not XML", "<svg", "parse error: svg: "},
      {"internal subset", "<!DOCTYPE svg [<!ENTITY a 'boom'>]><svg><text>&a;</text></svg>", "parse error: svg: "},
  };
  for (const auto& c : cases) {
    auto d = read(c.svg);
    ASSERT_FALSE(d) << c.name;
    EXPECT_TRUE(display(d.error()).starts_with(c.error)) << c.name << ": " << display(d.error());
  }
}

TEST(SvgText, DoctypeNamingTheSvgDtdIsRead) {
  // The DTD is only named: it is never loaded, and the drawing reads as any other.
  auto d = read(
      "<?xml version='1.0'?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
      "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n<svg "
      "xmlns='http://www.w3.org/2000/svg'><text>ok</text></svg>");
  ASSERT_TRUE(d) << display(d.error());
  EXPECT_EQ(texts(*d), std::vector<std::string>{"ok"});
}

TEST(SvgText, TransformsAndNumbers) {
  auto runs =
      svg_text_runs(wrap("<g transform='translate(10) scale(2), rotate(0)'><text x='1' y='2'>a</text></g>"
                         "<g transform='matrix(1 0 0 1 5 6) bogus(1) scale(1 2 3)'><text>b</text></g>"
                         "<text x='1,2' y='+3e1'>c</text>"));
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 3u);
  EXPECT_FLOAT_EQ((*runs)[0].x, 12);
  EXPECT_FLOAT_EQ((*runs)[0].y, 4);
  EXPECT_FLOAT_EQ((*runs)[1].x, 5);
  EXPECT_FLOAT_EQ((*runs)[1].y, 6);
  EXPECT_FLOAT_EQ((*runs)[2].x, 0);  // a list of positions is not a length
  EXPECT_FLOAT_EQ((*runs)[2].y, 30);
}

TEST(SvgText, GraphvizDrawingsGiveTheTextsXmlstarletFinds) {
  if (vellith::test::shell_output("command -v dot 2>/dev/null").empty() ||
      vellith::test::shell_output("command -v xmlstarlet 2>/dev/null").empty())
    GTEST_SKIP() << "graphviz or xmlstarlet is not installed";
  fs::path dir = scratch("svg-graphviz");
  const char* graphs[] = {
      "digraph G { rankdir=LR; a [label=\"Größe & Maß\"]; b [label=\"<x> y\"]; a -> b [label=\"edge label\"]; }",
      "graph H { node [shape=record]; r [label=\"{left|{mid|right}}\"]; s [label=\"café\"]; r -- s; "
      "subgraph cluster_0 { label=\"Cluster\"; t; u; } t -- u; }",
  };
  int i = 0;
  for (const char* g : graphs) {
    fs::path dot = dir / (std::to_string(i) + ".dot"), svg = dir / (std::to_string(i) + ".svg");
    std::ofstream(dot) << g;
    ASSERT_TRUE(vellith::test::run_program({"dot", "-Tsvg", dot.string(), "-o", svg.string()}));
    std::string bytes = vellith::test::read_file(svg.string());
    auto d = svg_convert(from_bytes(svg.filename().string(), InputFormat::svg, bytes));
    ASSERT_TRUE(d) << display(d.error());
    // Every text and title xmlstarlet finds outside the drawing's containers, each once.
    std::string want = vellith::test::shell_output(
        "xmlstarlet sel -T -N s=http://www.w3.org/2000/svg -t -m '//s:text' -v 'normalize-space(.)' -n -b "
        "-m '//s:title' -v 'normalize-space(.)' -n '" +
        svg.string() + "' 2>/dev/null");
    std::string got;
    for (const auto& t : texts(*d)) got += (t.starts_with("# ") ? t.substr(2) : t) + "\n";
    EXPECT_EQ(vellith::test::words_of(got), vellith::test::words_of(want)) << got << "----\n" << want;
    ++i;
  }
  fs::remove_all(dir);
}

TEST(SvgRoutes, TextOnlyAndPictureRoads) {
  std::string svg = wrap("<text x='0' y='0'>word</text>");
  ConvertOptions text_only = default_convert_options();
  text_only.text_layer_only = 1;
  auto r = convert_file(Converter{}, file_bytes("a.svg", svg, InputFormat::svg), text_only);
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(texts(r->document), std::vector<std::string>{"word"});
  ConvertOptions no_ocr = default_convert_options();
  no_ocr.no_ocr = true;
  auto shapes =
      convert_file(Converter{}, file_bytes("a.svg", wrap("<rect width='1' height='1'/>"), InputFormat::svg), no_ocr);
  ASSERT_FALSE(shapes);
  EXPECT_TRUE(display(shapes.error()).find("SVG contains no text elements") != std::string::npos);
  // The picture road needs the image pipeline, which this converter was made without.
  ConvertOptions picture = default_convert_options();
  auto p = convert_file(Converter{}, file_bytes("a.svg", svg, InputFormat::svg), picture);
  ASSERT_FALSE(p);
}

TEST(SvgRaster, SizeRuleAndWhiteBackground) {
  struct Case {
    double w, h;
    std::uint32_t W, H;
  };
  for (auto c : {Case{100, 50, 800, 400}, Case{1000, 500, 2048, 1024}, Case{100000, 10, 5000, 1}}) {
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(c.w) + "' height='" +
                      std::to_string(c.h) + "'><rect width='1' height='1' fill='none'/></svg>";
    auto png = svg_rasterize(svg);
    ASSERT_TRUE(png) << display(png.error());
    Rgba img = decode_png(*png);
    EXPECT_EQ(img.w, c.W) << c.w;
    EXPECT_EQ(img.h, c.H) << c.w;
    if (c.W == 800) {
      for (std::size_t i = 0; i < img.px.size(); ++i) ASSERT_EQ(img.px[i], 255) << i;  // transparent drawing: white
    }
  }
  auto bad = svg_rasterize("not svg at all");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(display(bad.error()).starts_with("parse error: svg: ")) << display(bad.error());
  // A canvas beyond the pixel budget is refused before it is allocated.
  auto huge = svg_rasterize("<svg xmlns='http://www.w3.org/2000/svg' width='4000000' height='4000000'/>");
  ASSERT_FALSE(huge);
  EXPECT_EQ(display(huge.error()), "parse error: svg: bad raster size 200000x200000");
}

TEST(SvgRaster, HrefsToFilesAreNeverRead) {
  fs::path dir = scratch("svg-href");
  // A red PNG on disk: if the renderer read it, red would show.
  std::vector<std::uint8_t> red(4 * 4 * 4);
  for (std::size_t i = 0; i < red.size(); i += 4) red[i] = 255, red[i + 3] = 255;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = 4;
  img.height = 4;
  img.format = PNG_FORMAT_RGBA;
  fs::path file = dir / "red.png";
  ASSERT_TRUE(png_image_write_to_file(&img, file.c_str(), 0, red.data(), 0, nullptr));
  for (const std::string& href :
       std::vector<std::string>{"file://" + file.string(), file.string(), "red.png", "file:///etc/passwd"}) {
    std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
        "width='100' height='100'><image width='100' height='100' href='" +
        href + "' xlink:href='" + href + "'/></svg>";
    auto png = svg_rasterize(svg);
    if (!png) continue;  // refusing the drawing reads nothing either
    Rgba out = decode_png(*png);
    ASSERT_FALSE(out.px.empty());
    for (std::size_t i = 0; i < out.px.size(); i += 4) ASSERT_EQ(out.px[i + 1], 255) << href;  // no red pixel
  }
  fs::remove_all(dir);
}
