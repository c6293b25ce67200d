// Box-out redaction through the converter the programs make (PDF stages, the real OCR stage,
// the redaction stage): a picture carrying an e-mail address, typeset by pdflatex and drawn by
// pdftoppm, comes back with a black box over that line and its other line untouched, read by the
// outside OCR program and by the OCR models; when the OCR cannot run the images go instead.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../vellith-pdf-ocr/ocr_fixture.h"
#include "base/process.h"
#include "vellith-core/document.h"
#include "vellith-pdf/ocr/page_ocr.h"
#include "vellith-pdf/pipeline/backend.h"
#include "vellith-pdf/pipeline/image_input.h"
#include "vellith/converter.h"
#include "vellith/redact/pass.h"
#include "vellith/registered.h"

namespace pl = vellith::pdf::pipeline;
namespace node = vellith::node;
namespace fs = std::filesystem;
namespace t = vellith::test;

namespace {

const fs::path& tmp() {
  static const fs::path dir = [] {
    std::string tpl = (fs::temp_directory_path() / "box-out-XXXXXX").string();
    return fs::path(mkdtemp(tpl.data()));
  }();
  return dir;
}

const vellith::Converter& converter() {
  static const vellith::Converter c = [] {
    vellith::pdf::ocr::register_ocr_stage();
    vellith::ConverterStages stages;
    pl::add_pdf_stages(stages);
    vellith::add_redaction_stage(stages);
    return vellith::Converter(std::move(stages));
  }();
  return c;
}

// Two lines, the second an e-mail address, drawn at 200 dpi as PNG; empty when a tool is missing.
const std::string& picture_png() {
  static const std::string png = [] {
    const fs::path dir = tmp() / "picture";
    fs::create_directories(dir);
    std::ofstream(dir / "p.tex") << "\\documentclass{article}\\pagestyle{empty}"
                                    "\\usepackage[paperwidth=4.5in,paperheight=1.4in,margin=0.25in]{geometry}"
                                    "\\begin{document}\\Large\\noindent Meeting notes for Tuesday\\par\\bigskip"
                                    "\\noindent ann.smith@example.org\\par\\end{document}\n";
    base::ProcessOptions o;
    o.argv = {"pdflatex", "-interaction=nonstopmode", "-halt-on-error", "p.tex"};
    o.cwd = dir;
    auto r = base::run_process(o);
    if (!r || !r->status.success()) return std::string();
    t::run_ok({"pdftoppm", "-r", "200", "-png", "-singlefile", (dir / "p.pdf").string(), (dir / "p").string()});
    return t::read_file(dir / "p.png");
  }();
  return png;
}

vellith::PictureImage picture_image() {
  vellith::PictureImage im;
  im.mimetype = "image/png";
  im.data.assign(picture_png().begin(), picture_png().end());
  return im;
}

// A reader's document: the address in a paragraph, the picture in the flat list and under a name.
vellith::ConvertOptions options_with(const std::string& section) {
  vellith::ConvertOptions o = vellith::default_convert_options();
  auto parsed = vellith::parse_redact_options(section);
  EXPECT_TRUE(parsed) << parsed.error();
  if (parsed) o.redaction = std::make_shared<const vellith::RedactOptions>(std::move(*parsed));
  vellith::RegisteredBackend b;
  b.extensions = {"note"};
  b.convert = std::make_shared<const std::function<std::expected<vellith::VellithDocument, vellith::ConvertError>(
      const vellith::ConvertSource&)>>([](const vellith::ConvertSource&) {
    auto doc = vellith::new_document("note");
    vellith::push_node(doc, node::Paragraph{"Write to ann.smith@example.org"});
    node::Picture pic;
    pic.image = picture_image();
    vellith::push_node(doc, std::move(pic));
    doc.images["scan"] = picture_image();
    return std::expected<vellith::VellithDocument, vellith::ConvertError>(std::move(doc));
  });
  o.registered_backends = std::make_shared<std::vector<vellith::RegisteredBackend>>();
  o.registered_backends->push_back(b);
  return o;
}

vellith::VellithDocument convert(const vellith::ConvertOptions& o) {
  auto r = vellith::convert_file(converter(), vellith::file_bytes("x.note", "note", vellith::InputFormat::text), o);
  EXPECT_TRUE(r) << (r ? "" : vellith::display(r.error()));
  return r ? std::move(r->document) : vellith::new_document("failed");
}

const vellith::HeapOptional<vellith::PictureImage>& flat_picture(const vellith::VellithDocument& d) {
  return d.nodes.at(1).get<node::Picture>()->image;
}

struct Band {
  uint32_t top = 0, bottom = 0, left = UINT32_MAX, right = 0;  // bottom and right exclusive
};

// The text lines of a picture: runs of rows holding dark pixels, with their dark columns.
std::vector<Band> text_bands(const pl::PageImage& im) {
  std::vector<Band> bands;
  bool in = false;
  for (uint32_t y = 0; y < im.height; ++y) {
    uint32_t l = UINT32_MAX, r = 0;
    for (uint32_t x = 0; x < im.width; ++x)
      if (im.rgb[(size_t(y) * im.width + x) * 3] < 128) l = std::min(l, x), r = x + 1;
    if (r && !in) bands.push_back({y, y + 1, l, r});
    if (r)
      bands.back().bottom = y + 1, bands.back().left = std::min(bands.back().left, l),
      bands.back().right = std::max(bands.back().right, r);
    in = r != 0;
  }
  return bands;
}

double black_share(const pl::PageImage& im, const Band& b) {
  size_t black = 0, all = 0;
  for (uint32_t y = b.top; y < b.bottom; ++y)
    for (uint32_t x = b.left; x < b.right; ++x, ++all) {
      const uint8_t* p = &im.rgb[(size_t(y) * im.width + x) * 3];
      black += p[0] == 0 && p[1] == 0 && p[2] == 0;
    }
  return all ? double(black) / double(all) : 0;
}

bool same_pixels(const pl::PageImage& a, const pl::PageImage& b, const Band& band) {
  for (uint32_t y = band.top; y < band.bottom; ++y)
    for (uint32_t x = 0; x < a.width; ++x)
      for (int k = 0; k < 3; ++k)
        if (a.rgb[(size_t(y) * a.width + x) * 3 + k] != b.rgb[(size_t(y) * b.width + x) * 3 + k]) return false;
  return true;
}

// The address line is covered, the first line is as it was, the record says PNG and its size.
void expect_address_boxed_out(const vellith::PictureImage& out) {
  auto before = pl::decode_image_input(picture_png());
  ASSERT_TRUE(before);
  const auto bands = text_bands(*before);
  ASSERT_EQ(bands.size(), 2u) << "the drawn picture should hold two lines";
  EXPECT_EQ(out.mimetype, "image/png");
  const std::string_view bytes(reinterpret_cast<const char*>(out.data.data()), out.data.size());
  auto after = pl::decode_image_input(bytes);
  ASSERT_TRUE(after);
  EXPECT_EQ(out.width, after->width);
  EXPECT_EQ(out.height, after->height);
  ASSERT_EQ(after->width, before->width);
  ASSERT_EQ(after->height, before->height);
  EXPECT_GT(black_share(*after, bands[1]), 0.95) << "the address line is not covered";
  EXPECT_TRUE(same_pixels(*before, *after, bands[0])) << "the line without an address changed";
}

const char* kBoxOut = R"({"entities": ["EMAIL"], "redact_images": "box_out"})";

TEST(BoxOutRedaction, TheOutsideOcrProgramBoxesOutTheAddressLine) {
  if (picture_png().empty()) GTEST_SKIP() << "pdflatex or pdftoppm is not installed";
  if (!base::find_program("tesseract")) GTEST_SKIP() << "tesseract is not installed";
  unsetenv("VELLITH_TESSERACT");
  auto o = options_with(kBoxOut);
  o.ocr_engine = "tesseract";
  o.ocr_lang = "eng";
  auto doc = convert(o);
  ASSERT_EQ(doc.nodes.size(), 2u);
  EXPECT_EQ(doc.nodes[0].get<node::Paragraph>()->text, "Write to [EMAIL]");
  ASSERT_TRUE(flat_picture(doc)) << "the picture lost its image instead of being boxed out";
  expect_address_boxed_out(*flat_picture(doc));
  ASSERT_TRUE(doc.images.contains("scan"));
  expect_address_boxed_out(doc.images.at("scan"));
}

TEST(BoxOutRedaction, TheOcrModelsBoxOutTheAddressLine) {
  if (picture_png().empty()) GTEST_SKIP() << "pdflatex or pdftoppm is not installed";
  if (!t::real_ocr_models_present()) GTEST_SKIP() << "the OCR models are not fetched (scripts/setup)";
  t::use_real_ocr_models();
  auto doc = convert(options_with(kBoxOut));
  ASSERT_EQ(doc.nodes.size(), 2u);
  ASSERT_TRUE(flat_picture(doc)) << "the picture lost its image instead of being boxed out";
  expect_address_boxed_out(*flat_picture(doc));
}

// Whatever keeps the OCR from reading a picture, no image is passed on: not the one it failed
// on, nor any other.
TEST(BoxOutRedaction, FailsClosedByDroppingEveryImage) {
  if (picture_png().empty()) GTEST_SKIP() << "pdflatex or pdftoppm is not installed";
  // One program that cannot start at all, one that answers the set-up probes and then fails on
  // the picture itself.
  const fs::path broken = tmp() / "broken-tesseract", failing = tmp() / "failing-tesseract";
  const fs::path reads = tmp() / "reads.log";
  std::ofstream(broken) << "#!/bin/sh\necho broken >&2\nexit 3\n";
  std::ofstream(failing) << "#!/bin/sh\ncase \"$1\" in --version) echo 'tesseract 5.3.0'; exit 0;; --list-langs) "
                            "printf 'List of available languages (1):\\neng\\n'; exit 0;; esac\n"
                            "cat > /dev/null\necho read >> '" +
                                reads.string() + "'\necho 'cannot read the image' >&2\nexit 1\n";
  ::chmod(broken.c_str(), 0755);
  ::chmod(failing.c_str(), 0755);
  struct Case {
    const char* name;
    bool no_ocr;
    std::optional<std::string> engine;
    fs::path program;
  };
  for (const Case& c : {Case{"the OCR program fails on the picture", false, "tesseract", failing},
                        Case{"the OCR program cannot start", false, "tesseract", broken},
                        Case{"OCR is switched off", true, std::nullopt, broken}}) {
    setenv("VELLITH_TESSERACT", c.program.c_str(), 1);
    auto o = options_with(kBoxOut);
    o.no_ocr = c.no_ocr;
    o.ocr_engine = c.engine;
    auto doc = convert(o);
    ASSERT_EQ(doc.nodes.size(), 2u) << c.name;
    EXPECT_FALSE(flat_picture(doc)) << c.name;
    EXPECT_TRUE(doc.images.empty()) << c.name;
    EXPECT_EQ(doc.nodes[0].get<node::Paragraph>()->text, "Write to [EMAIL]") << c.name;
    if (c.program == failing) {
      EXPECT_FALSE(t::read_file(reads).empty()) << "the picture never reached the program";
    }
  }
  unsetenv("VELLITH_TESSERACT");
}

// Without a box-out section the pictures go, as the drop mode says, OCR or not.
TEST(BoxOutRedaction, DropModeRemovesThePictures) {
  if (picture_png().empty()) GTEST_SKIP() << "pdflatex or pdftoppm is not installed";
  auto doc = convert(options_with(R"({"entities": ["EMAIL"]})"));
  ASSERT_EQ(doc.nodes.size(), 2u);
  EXPECT_FALSE(flat_picture(doc));
  EXPECT_TRUE(doc.images.empty());
}

}  // namespace
