// The converter's picture OCR pass over a document a reader made, with a scripted OCR stage
// registered for the process (so this binary is its own): which pictures are read, the digest
// cache, the size rules, the alternative text kept, progress, the note and image removal.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vellith-core/document.h"
#include "vellith-pdf/pipeline/backend.h"
#include "vellith-pdf/pipeline/picture_ocr.h"
#include "vellith/converter.h"
#include "vellith/source.h"

namespace pl = vellith::pdf::pipeline;
namespace node = vellith::node;

namespace {

// What the scripted engine saw, for the whole process.
struct Seen {
  // Held by the engine, the factory and the tests around their uses of the two fields below,
  // because the pass decides which thread calls the engine.
  std::mutex mu;
  // Grows in the order of the reads and outlives a single test, so a test that causes reads clears
  // it before a later one expects it empty.
  std::vector<std::pair<uint32_t, uint32_t>> reads;  // decoded sizes
  // Counts calls of the factory, not reads. The first test expects exactly 1 after a pass with
  // five reads, so one engine serves a whole pass.
  int made = 0;
};
// A function-local static is built on the first call, so it is usable whatever the order in which
// static objects are initialised.
Seen& seen() {
  static Seen s;
  return s;
}

// Reads "W x H" in every picture, nothing in a 40 x 40 one, and fails on a 50 x 50 one.
struct ScriptedOcr final : pl::OcrEngine {
  std::string_view name() const override { return "ppocr"; }
  std::expected<pl::PageOcrOutcome, std::string> orchestrate_page_ocr(const pl::OcrSwitches&, uint32_t,
                                                                      pl::PipelinePage&,
                                                                      std::vector<pl::LayoutCluster>) override {
    // Page OCR plays no part in these tests; an empty outcome is enough to satisfy the interface.
    return pl::PageOcrOutcome{};
  }
  // Hands the note over once: the exchange leaves nullopt behind, so a second call gives nothing
  // until another picture has been read.
  std::optional<std::string> take_note() override { return std::exchange(note, std::nullopt); }
  // The three results are kept apart: a text with the engine's name, nullopt when there is nothing
  // to read, and an error. The size is logged before the branches, so empty and failing reads show
  // up in the log too.
  std::expected<std::optional<std::pair<std::string, std::string>>, std::string> read_picture(
      const pl::OcrSwitches&, const pl::PageImage& image, std::optional<float>) override {
    std::lock_guard l(seen().mu);
    seen().reads.emplace_back(image.width, image.height);
    // Set before the early returns, so a picture that reads nothing or fails also leaves a note to
    // take.
    note = "";
    if (image.width == 40) return std::nullopt;
    if (image.width == 50) return std::unexpected(std::string("the engine broke"));
    // The text is made from the decoded size, so a test can tell which picture a text came from:
    // 120 by 60 gives "120 x 60". The second value ends up as the slot's source.
    return std::pair{std::to_string(image.width) + " x " + std::to_string(image.height), std::string("ppocr")};
  }
  std::optional<std::string> note;
};

// Runs during static initialisation, before any test body, so the scripted stage is in place when
// the first pass looks for an engine.
const bool kRegistered = [] {
  pl::register_pipeline_stages([](pl::PipelineStages& s) {
    s.setup_ocr_engine = [](const pl::OcrEngineRequest&) -> std::expected<std::unique_ptr<pl::OcrEngine>, std::string> {
      std::lock_guard l(seen().mu);
      ++seen().made;
      return std::make_unique<ScriptedOcr>();
    };
  });
  return true;
}();

// One shade fills the whole picture, so two calls with the same size and shade give the same
// bytes. The cache case depends on that.
vellith::Bytes png_bytes(uint32_t w, uint32_t h, uint8_t shade = 200) {
  // Widening before the multiplication keeps the byte count from wrapping in 32 bits.
  std::vector<uint8_t> rgb(size_t(w) * h * 3, shade);
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w, img.height = h, img.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With a null buffer libpng writes nothing and reports the size needed; the second call then
  // fills a buffer of that size.
  EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, rgb.data(), 0, nullptr));
  vellith::Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, rgb.data(), 0, nullptr));
  // The second call stores the number of bytes really written, so the buffer is cut to it.
  out.resize(size);
  return out;
}

// The stated size is independent of the PNG's own size, so a test can state 0 x 0 or a size that
// the data does not have.
node::Picture picture(vellith::Bytes data, uint32_t stated_w, uint32_t stated_h,
                      std::optional<vellith::PictureText> slot = std::nullopt) {
  node::Picture p;
  vellith::PictureImage img;
  img.mimetype = "image/png";
  img.data = std::move(data);
  img.width = stated_w, img.height = stated_h;
  p.image = std::move(img);
  p.text_slot = std::move(slot);
  return p;
}

// Gives nullopt both for a node that is no picture and for a picture without a text slot.
std::optional<vellith::PictureText> slot_of(const vellith::DocNode& n) {
  if (const auto* p = n.get<node::Picture>()) return p->text_slot;
  return std::nullopt;
}

// The bytes stay empty because the document is built by hand; what matters to the pass here is the
// docx format.
vellith::ConvertSource docx_source() {
  return vellith::from_bytes("slides.docx", vellith::InputFormat::docx, vellith::Bytes{});
}

}  // namespace

TEST(PictureOcr, CandidatesCacheSizesAndAltText) {
  ASSERT_TRUE(kRegistered);
  vellith::VellithDocument doc = vellith::new_document("slides");
  doc.nodes.push_back(picture(png_bytes(120, 60), 120, 60));                                            // read
  // A stated size of 0 x 0 means the size is unknown, not too small. Size and shade match the
  // first picture, so its reading is reused and replaces the alternative text without another
  // engine call.
  doc.nodes.push_back(picture(png_bytes(120, 60), 0, 0, vellith::PictureText{"a chart", "alt_text"}));  // cached
  doc.nodes.push_back(
      picture(png_bytes(40, 40), 40, 40, vellith::PictureText{"the logo", "alt_text"}));  // reads nothing
  // The single byte is no PNG, so the stated short side of 20 has to settle the matter before any
  // decoding.
  doc.nodes.push_back(picture(vellith::Bytes{'x'}, 20, 500));  // too small as stated: never decoded
  doc.nodes.push_back(picture(png_bytes(90, 20), 0, 0));       // too small once decoded
  doc.nodes.push_back(picture(png_bytes(50, 50), 50, 50));     // the engine fails
  doc.nodes.push_back(
      picture(png_bytes(70, 70), 70, 70, vellith::PictureText{"read before", "tesseract"}));  // not a candidate
  // A picture inside a group and one in a rich table cell come in the walk's order.
  node::Group g;
  g.children.push_back(picture(png_bytes(64, 33), 64, 33));
  doc.nodes.push_back(std::move(g));
  node::Table t;
  // The nesting is rows, then cells, then the nodes of a cell, which is why the picture is found
  // at [0][0][0] below.
  t.table.rich_cells = std::vector<std::vector<std::vector<vellith::DocNode>>>{{{picture(png_bytes(66, 34), 66, 34)}}};
  doc.nodes.push_back(std::move(t));

  vellith::ConvertOptions o;
  o.picture_ocr = true;
  auto reporter = vellith::new_progress_reporter(o, 1, "slides.docx", nullptr);
  std::vector<std::pair<uint64_t, uint64_t>> events;
  reporter->callbacks.push_back(vellith::make_progress_callback([&](const vellith::ProgressUpdate& u) {
    // The reporter may send other kinds of event, so the callback picks out the enrichment ones.
    if (const auto* e = std::get_if<vellith::progress::EnrichmentProgress>(&u.event)) {
      EXPECT_EQ(e->stage, "picture OCR");
      events.emplace_back(e->done, e->total);
    }
  }));
  testing::internal::CaptureStderr();
  pl::picture_ocr_pass(o, docx_source(), *reporter, doc);
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(slot_of(doc.nodes[0])->text, "120 x 60");
  EXPECT_EQ(slot_of(doc.nodes[0])->source, "ppocr");
  EXPECT_EQ(slot_of(doc.nodes[1])->text, "120 x 60");  // the same bytes: the cached reading
  EXPECT_EQ(slot_of(doc.nodes[2])->text, "the logo");  // nothing read: the alternative text stays
  EXPECT_EQ(slot_of(doc.nodes[2])->source, "alt_text");
  EXPECT_FALSE(slot_of(doc.nodes[3]));
  EXPECT_FALSE(slot_of(doc.nodes[4]));
  EXPECT_FALSE(slot_of(doc.nodes[5]));
  EXPECT_EQ(slot_of(doc.nodes[6])->text, "read before");
  EXPECT_EQ(slot_of(doc.nodes[7].get<node::Group>()->children[0])->text, "64 x 33");
  EXPECT_EQ(slot_of((*doc.nodes[8].get<node::Table>()->table.rich_cells)[0][0][0])->text, "66 x 34");
  EXPECT_NE(err.find("warning: picture OCR failed: the engine broke\n"), std::string::npos) << err;
  {
    std::lock_guard l(seen().mu);
    // Five reads for eight candidates: the repeat of 120 x 60 came from the cache and the two
    // small pictures were dropped before the engine. The order is that of the walk, with the group
    // before the table.
    EXPECT_EQ(seen().reads,
              (std::vector<std::pair<uint32_t, uint32_t>>{{120, 60}, {40, 40}, {50, 50}, {64, 33}, {66, 34}}));
    EXPECT_EQ(seen().made, 1);
    // A later test expects an empty log, and the log lives as long as the process.
    seen().reads.clear();
  }
  // Candidates that are cached, too small or failing count as done as well, so the total is 8
  // although the engine ran five times.
  ASSERT_EQ(events.size(), 9u);  // 0 of 8, then one per candidate
  EXPECT_EQ(events.front(), (std::pair<uint64_t, uint64_t>{0, 8}));
  EXPECT_EQ(events.back(), (std::pair<uint64_t, uint64_t>{8, 8}));
  EXPECT_EQ(reporter->ocr_notice, std::optional<std::string>(""));
  // Images stay by default.
  EXPECT_TRUE(doc.nodes[0].get<node::Picture>()->image);
}

// The document holds one picture in the flat node list and another in the tree, so the loop checks
// that image removal reaches both.
TEST(PictureOcr, PipelineFormatsAreSkippedAndImagesGoWhenNotKept) {
  ASSERT_TRUE(kRegistered);
  for (auto format : {vellith::InputFormat::pdf, vellith::InputFormat::image, vellith::InputFormat::mets_gbs,
                      vellith::InputFormat::video, vellith::InputFormat::docx}) {
    vellith::VellithDocument doc = vellith::new_document("d");
    // A text whose source is "tesseract" makes this no candidate, so in the docx round the tree
    // picture is the one that gets read.
    doc.nodes.push_back(picture(png_bytes(80, 80), 80, 80, vellith::PictureText{"kept", "tesseract"}));
    doc.tree.emplace();
    vellith::item::Picture item;
    vellith::PictureImage img;
    // 81 x 81 differs from the flat picture's 80 x 80, so the text shows which of the two was
    // read.
    img.data = png_bytes(81, 81);
    item.image = std::move(img);
    vellith::add_tree_node(*doc.tree, std::nullopt, vellith::ContentLayer::Body, item);
    vellith::ConvertOptions o;
    o.picture_ocr = true;
    o.keep_picture_images = false;
    auto reporter = vellith::new_progress_reporter(o, 1, "d", nullptr);
    pl::picture_ocr_pass(o, vellith::from_bytes("d", format, vellith::Bytes{}), *reporter, doc);
    const auto* tree_picture = std::get_if<vellith::item::Picture>(&doc.tree->nodes[0].item);
    ASSERT_NE(tree_picture, nullptr);
    // Read only when the reader is not a pipeline road; the images go either way, the texts stay.
    const bool read = format == vellith::InputFormat::docx;
    EXPECT_EQ(tree_picture->text_slot.has_value(), read);
    if (read) {
      EXPECT_EQ(tree_picture->text_slot->text, "81 x 81");
    }
    EXPECT_FALSE(tree_picture->image);
    EXPECT_FALSE(doc.nodes[0].get<node::Picture>()->image);
    EXPECT_EQ(slot_of(doc.nodes[0])->text, "kept");
  }
  std::lock_guard l(seen().mu);
  // The docx round logged a read of 81 x 81, which would break the next test's check for an empty
  // log.
  seen().reads.clear();
}

// The two rounds disable OCR in different ways but share one warning, so the flag behind it covers
// the process and not a single pass or option.
TEST(PictureOcr, DisabledOcrWarnsOncePerProcessAndReadsNothing) {
  ASSERT_TRUE(kRegistered);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    vellith::VellithDocument doc = vellith::new_document("d");
    doc.nodes.push_back(picture(png_bytes(80, 80), 80, 80));
    vellith::ConvertOptions o;
    o.picture_ocr = true;
    if (i == 0)
      o.no_ocr = true;
    else
      o.text_layer_only = 1;
    auto reporter = vellith::new_progress_reporter(o, 1, "d", nullptr);
    pl::picture_ocr_pass(o, docx_source(), *reporter, doc);
    EXPECT_FALSE(slot_of(doc.nodes[0]));
  }
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line =
      "warning: picture OCR requested, but OCR is disabled (no_ocr / text_layer_only); pictures keep no text\n";
  EXPECT_NE(err.find(line), std::string::npos) << err;
  // Searches again from one character past the first hit; finding nothing there proves the line
  // was printed once over both rounds.
  EXPECT_EQ(err.find(line, err.find(line) + 1), std::string::npos) << err;
  std::lock_guard l(seen().mu);
  // Holds because the tests before this one clear the log after their reads.
  EXPECT_TRUE(seen().reads.empty());
}

// The PDF library's stages give the converter its picture OCR pass.
TEST(PictureOcr, ThePdfStagesCarryThePass) {
  ASSERT_TRUE(kRegistered);
  vellith::ConverterStages stages;
  pl::add_pdf_stages(stages);
  EXPECT_TRUE(stages.picture_ocr_pass);
}

// A class filter without the classifier's model reads every picture, as when it is unavailable.
TEST(PictureOcr, AClassFilterWithoutTheClassifierReadsEveryPicture) {
  ASSERT_TRUE(kRegistered);
  // The path leads to no file, and the last argument overwrites a value already in the
  // environment, so the result does not depend on the machine's set-up.
  setenv("VELLITH_PICTURE_CLASSIFIER_ONNX", "/nonexistent/picture_classifier.onnx", 1);
  vellith::VellithDocument doc = vellith::new_document("d");
  doc.nodes.push_back(picture(png_bytes(80, 60), 80, 60));
  doc.nodes.push_back(picture(png_bytes(90, 60), 90, 60));
  vellith::ConvertOptions o;
  o.picture_ocr = true;
  // Neither picture has been classified as a logo, yet both are read below: without a classifier
  // the filter is dropped rather than excluding everything.
  o.picture_ocr_classes = {"logo"};
  auto reporter = vellith::new_progress_reporter(o, 1, "d", nullptr);
  testing::internal::CaptureStderr();
  pl::picture_ocr_pass(o, docx_source(), *reporter, doc);
  // Ends the capture and discards the text; this test makes no claim about what is printed.
  testing::internal::GetCapturedStderr();
  unsetenv("VELLITH_PICTURE_CLASSIFIER_ONNX");
  EXPECT_EQ(slot_of(doc.nodes[0])->text, "80 x 60");
  EXPECT_EQ(slot_of(doc.nodes[1])->text, "90 x 60");
}
