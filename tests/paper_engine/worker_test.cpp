/*
 * Tests the paper worker from two sides: as a child process, through its arguments, exit code,
 * output streams and files, and in-process, through the functions for output writing, language
 * detection and figure cropping. The child runs use a scratch folder and compare results with
 * fixtures or exact messages. The crop tests feed boxes with known numbers and a fake page
 * renderer, so no real PDF is drawn.
 */
#include <fcntl.h>

#include <gtest/gtest.h>

#include "paper_engine/worker.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace zelto::paper_engine;

namespace {

const fs::path kFixtures = fs::path(ZELTO_FIXTURES_DIR) / "paper_engine" / "map";
const std::string kHost = PAPER_WORKER_HOST;
// Compared with the child's whole stderr, so the final newline and each space matter.
const std::string kUsage =
    "用法：--paper-engine-worker parse <pdf> <输出目录> <模型目录> <线程数> <识别语言> <ONNX Runtime> | "
    "map <vellith.json> <输出目录> <引擎名> [<pdf>|-]\n";

TEST(WorkerMap, WritesTheSixOutputsAsExpectedAndEndsWithD) {
  fs::path dir = paper_test::scratch("worker-map");
  // A subfolder, because run() puts stdout.txt and stderr.txt into dir itself and they would spoil
  // the entry count below.
  fs::path out = dir / "out";
  auto r = paper_test::run({kHost, "--paper-engine-worker", "map", (kFixtures / "vellith.json").string(), out.string(),
                            "vellith-serve", "-"},
                           dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The single line D is all that a successful run prints.
  EXPECT_EQ(r.out, "D\n");
  EXPECT_EQ(r.err, "");
  for (const char* name :
       {"assets/figure_1.png", "source.html", "structure.json", "blocks.json", "meta.json", "vellith.json"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::is_regular_file(out / name));
    EXPECT_EQ(paper_test::slurp(out / name), paper_test::slurp(kFixtures / "expected" / name));
  }
  // Nothing but the outputs is left behind (no temporary files of the atomic writes).
  size_t entries = 0;
  // The recursive walk also visits folders, which is why assets adds one to the six files.
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 7u);  // six files and the assets folder
  fs::remove_all(dir);
}

TEST(WorkerMap, EmptyDocumentStillWritesEveryFileAndAnEmptyAssetsFolder) {
  fs::path dir = paper_test::scratch("worker-empty");
  // An empty object is a valid document: the fields it lacks take defaults, so the run succeeds
  // with zero pages and a null title.
  paper_test::spit(dir / "doc.json", "{}");
  auto r = paper_test::run(
      {kHost, "--paper-engine-worker", "map", (dir / "doc.json").string(), (dir / "o").string(), "vellith-serve", "-"},
      dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_directory(dir / "o" / "assets"));
  EXPECT_EQ(
      paper_test::slurp(dir / "o" / "meta.json"),
      R"({"title":null,"pages":0,"language":"en","engine":"vellith-serve","warnings":[],"source":null,"bilingualLang":null})");
  EXPECT_EQ(paper_test::slurp(dir / "o" / "blocks.json"), "[]");
  EXPECT_NE(paper_test::slurp(dir / "o" / "source.html").find("<div class=\"ltx_page_content\">\n</div>\n"),
            std::string::npos);
  fs::remove_all(dir);
}

struct ArgCase {
  std::vector<std::string> args;  // after the program path
  int exit_code;
  std::string err;
};

TEST(WorkerArguments, UsageAndArgumentCountErrors) {
  fs::path dir = paper_test::scratch("worker-args");
  std::string doc = (kFixtures / "vellith.json").string();
  std::string missing = (dir / "nope.pdf").string();
  // The map command takes exactly four operands: three and five both fail with the same message,
  // so "-" has to be given when there is no PDF. A missing document or PDF is reported under the
  // path as it was passed. The last case puts the worker flag second, where it does not switch to
  // worker mode.
  const ArgCase cases[] = {
      {{"--paper-engine-worker"}, 1, kUsage},
      {{"--paper-engine-worker", "extract"}, 1, kUsage},
      {{"--paper-engine-worker", "map", doc, "o", "e"}, 1, "map 的参数不全\n"},
      {{"--paper-engine-worker", "map", doc, "o", "e", "-", "x"}, 1, "map 的参数不全\n"},
      {{"--paper-engine-worker", "parse", "a", "b", "c", "4", "en"}, 1, "parse 的参数不全\n"},
      {{"--paper-engine-worker", "map", missing, "o", "e", "-"}, 1, missing + ": No such file or directory\n"},
      {{"--paper-engine-worker", "map", doc, (dir / "o").string(), "e", missing},
       1,
       missing + ": No such file or directory\n"},
      {{"--version", "--paper-engine-worker"}, 42, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{kHost};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = paper_test::run(argv, dir);
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : c.args[0]);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  fs::remove_all(dir);
}

TEST(WorkerArguments, NotWorkerModeReturnsNone) {
  std::vector<std::string> a{"zelto_desktop"};
  EXPECT_FALSE(paper_worker_main(a).has_value());
  // The flag has to match as a whole; a longer word that begins with it does not count. An empty
  // result tells main() to carry on as the normal program.
  std::vector<std::string> b{"zelto_desktop", "--paper-engine-worker2"};
  EXPECT_FALSE(paper_worker_main(b).has_value());
}

TEST(WorkerMap, UnreadableDocumentFailsWithThePrefixedReaderError) {
  fs::path dir = paper_test::scratch("worker-bad");
  paper_test::spit(dir / "doc.json", "{\"texts\": null}");
  auto r = paper_test::run(
      {kHost, "--paper-engine-worker", "map", (dir / "doc.json").string(), (dir / "o").string(), "vellith-serve", "-"},
      dir);
  EXPECT_EQ(r.exit_code, 1);
  // Column 11 is the n of null, counted from one.
  EXPECT_EQ(r.err, "解析结果不是 vellith 文档格式：invalid type: null, expected a sequence at line 1 column 11\n");
  // A document that cannot be read leaves no output folder behind.
  EXPECT_FALSE(fs::exists(dir / "o"));
  fs::remove_all(dir);
}

TEST(WorkerOutputs, FailureStopsAtTheFailingFileAndKeepsEarlierOnes) {
  fs::path dir = paper_test::scratch("worker-partial");
  EmitterOutput out;
  out.html = "<html/>";
  fs::create_directories(dir / "structure.json");  // a folder where the file must go
  // With an entry inside, the folder cannot be replaced by a rename or a plain remove, so writing
  // structure.json has to fail.
  fs::create_directories(dir / "structure.json" / "x");
  PaperMeta meta{std::nullopt, 0, "en", "builtin", {}, std::nullopt, std::nullopt};
  auto r = write_worker_outputs(dir, out, meta, "{}");
  EXPECT_FALSE(r.has_value());
  // source.html is written before the failing file and stays; the three files checked next would
  // come after it and must not appear.
  EXPECT_TRUE(fs::is_regular_file(dir / "source.html"));
  EXPECT_FALSE(fs::exists(dir / "blocks.json"));
  EXPECT_FALSE(fs::exists(dir / "meta.json"));
  EXPECT_FALSE(fs::exists(dir / "vellith.json"));
  fs::remove_all(dir);
}

TEST(WorkerLanguage, ChineseWhenIdeographsOutnumberAFifthOfTheLetters) {
  auto doc_with = [](size_t cjk, size_t letters) {
    VellithDoc d;
    TextItem t;
    for (size_t i = 0; i < cjk; ++i) t.text += "中";
    t.text += std::string(letters, 'a');
    d.texts.push_back(t);
    return d;
  };
  // A fifth of 400 letters is 80. With 100 ideographs the text is above that, while exactly 80 is
  // not enough. A document without text counts as English.
  EXPECT_EQ(detect_paper_language(doc_with(100, 400)), "zh");
  EXPECT_EQ(detect_paper_language(doc_with(80, 400)), "en");
  EXPECT_EQ(detect_paper_language(VellithDoc{}), "en");
}

TEST(WorkerCrop, BoxConversionAndRegions) {
  // The numbers are left, top, right, bottom, page width, page height and page number. Measured
  // from the bottom, top 700 is larger than bottom 600; flipping on a height of 792 gives 792 -
  // 700 = 92 and 792 - 600 = 192.
  CropRequest bl{"BOTTOMLEFT", 10, 700, 100, 600, 612, 792, 1};
  auto b = bbox_to_top_left(bl, 792);
  EXPECT_DOUBLE_EQ(b.top, 92);
  EXPECT_DOUBLE_EQ(b.bottom, 192);
  CropRequest tl = bl;
  tl.coord_origin = "topleft";
  EXPECT_FALSE(crop_region(tl, 1836, 2376).has_value());  // 700 >= 600 once taken as top-left
  tl.coord_origin = "";
  EXPECT_FALSE(crop_region(tl, 1836, 2376).has_value());

  // The image is 1836 pixels wide for 612 points, a scale of 3, and the box grows by 2 points on
  // each side. Left becomes -1 and is held at 0, so the width is 303 * 3 = 909. Top is 8 * 3 = 24
  // and bottom 312 * 3 = 936, which leaves a height of 912.
  CropRequest square{"TOPLEFT", 1, 10, 301, 310, 612, 792, 3};
  auto region = crop_region(square, 1836, 2376);
  ASSERT_TRUE(region.has_value());
  EXPECT_EQ(region->x, 0u);  // a box at the left edge starts at column 0
  EXPECT_EQ(region->y, 24u);
  EXPECT_EQ(region->width, 909u);
  EXPECT_EQ(region->height, 912u);
  // The box covers 160000 square points, and a quarter of the page is 121176. The 300 by 300 box
  // above, at 90000, stays below it.
  CropRequest big{"TOPLEFT", 0, 0, 400, 400, 612, 792, 3};
  EXPECT_FALSE(crop_region(big, 1836, 2376).has_value());  // more than a quarter of the page
  CropRequest no_page = square;
  // Page numbers start at 1, so 0 means there is no page to cut from.
  no_page.page_no = 0;
  EXPECT_FALSE(crop_region(no_page, 1836, 2376).has_value());
}

}  // namespace

namespace {

TEST(WorkerMap, TheDesktopProgramItselfRunsTheWorker) {
  fs::path desktop = fs::path(ZELTO_BINARY_DIR) / "src" / "app" / "zelto_desktop";
  // The desktop program may not have been built, in which case the test is skipped rather than
  // failed.
  if (!fs::exists(desktop)) GTEST_SKIP() << "zelto_desktop is not built in " << ZELTO_BINARY_DIR;
  fs::path dir = paper_test::scratch("desktop-map");
  auto r = paper_test::run({desktop.string(), "--paper-engine-worker", "map", (kFixtures / "vellith.json").string(),
                            (dir / "out").string(), "vellith-serve", "-"},
                           dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Only the end of stdout is checked, so other output before the D line is accepted here.
  EXPECT_TRUE(r.out.ends_with("D\n"));
  for (const char* name :
       {"assets/figure_1.png", "source.html", "structure.json", "blocks.json", "meta.json", "vellith.json"})
    EXPECT_EQ(paper_test::slurp(dir / "out" / name), paper_test::slurp(kFixtures / "expected" / name)) << name;
  fs::remove_all(dir);
}

}  // namespace

namespace {

TEST(WorkerParse, VerifiesTheModelPackBeforeConverting) {
  fs::path dir = paper_test::scratch("worker-parse");
  fs::path pack = dir / "root" / "models" / "models-v1-4bf6ab59c6bf";
  paper_test::spit(pack / "a.onnx", "x");
  paper_test::spit(dir / "a.pdf", "%PDF-1.4\n%%EOF\n");
  // The size of 1 matches the stored "x", so the digest alone decides whether the file passes.
  auto manifest = [&](const std::string& digest) {
    paper_test::spit(dir / "m.json", "{\"files\":[{\"path\":\"a.onnx\",\"size\":1,\"sha256\":\"" + digest + "\"}]}");
  };
  ::setenv("ZELTO_MODEL_PACK_MANIFEST", (dir / "m.json").c_str(), 1);
  // The child finds the manifest through the environment variable set above, which run() passes
  // on.
  auto parse = [&](const fs::path& root) {
    return paper_test::run({kHost, "--paper-engine-worker", "parse", (dir / "a.pdf").string(), (dir / "out").string(),
                            root.string(), "4", "en", ""},
                           dir);
  };
  manifest(sha256_hex("x"));
  // This root holds no model folder, so the one file in the manifest counts as missing even though
  // its digest is right.
  auto missing = parse(dir / "elsewhere");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "解析模型还没有下载完整（缺 1 个文件）\n");
  // The digest has the proper length of 64 hex digits but belongs to other content. The model file
  // is then deleted, so that a new download can replace it.
  manifest(std::string(64, 'f'));
  auto wrong = parse(dir / "root");
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(wrong.err, "模型文件 a.onnx 校验不通过，已删除，请重新下载\n");
  EXPECT_FALSE(fs::exists(pack / "a.onnx"));
  ::unsetenv("ZELTO_MODEL_PACK_MANIFEST");
  fs::remove_all(dir);
}

}  // namespace

namespace {

TEST(WorkerCrop, EachPageIsRenderedOnceAndCutOutAsPng) {
  PageCropCache cache;
  // Stands in for the PDF renderer and knows one page. The index counts from zero, so page number
  // 3 arrives as 2.
  cache.render = [](uint32_t index, double scale) -> std::optional<RgbImage> {
    if (index != 2) return std::nullopt;
    RgbImage img{uint32_t(612 * scale), uint32_t(792 * scale), {}};
    // Three bytes per pixel; the cast makes the product be computed in size_t rather than 32 bits.
    img.pixels.assign(size_t(img.width) * img.height * 3, 200);
    return img;
  };
  CropRequest a{"TOPLEFT", 100, 100, 200, 150, 612, 792, 3};
  // From the bottom, 700 and 650 become 92 and 142 from the top: a different box on the same page,
  // so the second crop has to reuse the rendered page.
  CropRequest b{"BOTTOMLEFT", 100, 700, 200, 650, 612, 792, 3};
  auto first = crop_page_figure(cache, a);
  auto second = crop_page_figure(cache, b);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(cache.renders, 1u);
  EXPECT_EQ(first->width, 312u);  // (200 + 2 - 98) * 3
  // (150 + 2 - 98) * 3, with the same 2-point margin as in the width.
  EXPECT_EQ(first->height, 162u);
  EXPECT_TRUE(first->png.starts_with("\x89PNG\r\n\x1a\n"));
  EXPECT_FALSE(crop_page_figure(cache, CropRequest{"TOPLEFT", 1, 1, 2, 2, 612, 792, 1}));  // page fails to render
  EXPECT_FALSE(crop_page_figure(cache, CropRequest{"TOPLEFT", 1, 1, 2, 2, 612, 792, 1}));
  // One successful render plus two failed attempts.
  EXPECT_EQ(cache.renders, 3u);  // a failed page is tried again
  // With no render function set, the crop returns nothing instead of calling an empty function.
  PageCropCache none;
  EXPECT_FALSE(crop_page_figure(none, a));
}

}  // namespace
