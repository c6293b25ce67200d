// The outside OCR program through a fake program (a shell script set with VELLITH_TESSERACT):
// the exact arguments and environment, its word table, failures, time-outs and language names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "vellith-pdf/ocr/page_ocr.h"
#include "vellith-pdf/ocr/tesseract.h"
#include "vellith-pdf/ocr/util.h"

namespace {

using namespace vellith::pdf::ocr;
using vellith::pdf::TextCell;
namespace fs = std::filesystem;

// Runs while the program's globals are set up, before any test starts, so the 2-second limit is in
// place whenever the code under test first looks at it.
const bool kTimeout = [] {
  setenv("VELLITH_TESSERACT_TIMEOUT", "2", 1);
  return true;
}();

// The folder is made once per process and carries the process number, so test binaries running
// side by side do not overwrite each other's script and log.
fs::path dir() {
  static fs::path d = [] {
    const char* t = std::getenv("ZELTO_TEST_TMP");
    fs::path p = fs::path(t ? t : "/tmp") / ("ocr-fake-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return d;
}

// A file that cannot be opened gives an empty string, which calls() turns into an empty list.
std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The fake program: logs each call's arguments (one per line, then "--") and OMP_THREAD_LIMIT;
// MODE selects what recognition does: words, fail, hang, early (exits without reading stdin).
struct Fake {
  // These paths are the same for every Fake, as is the environment variable. Two must not be alive
  // at once, which is why the tests give each one its own scope.
  fs::path script = dir() / "tesseract", log = dir() / "argv.log", mode = dir() / "mode";
  // Opening the log for writing empties it, so calls() reports what happened since this Fake was
  // made. The script reads the mode file on each run.
  Fake(const std::string& m = "words") {
    std::ofstream(mode) << m;
    std::ofstream(log).close();
    std::ofstream s(script);
    // Version and language questions are answered before the mode is read, so they work in every
    // mode. "early" leaves before cat drains the input, while "fail" and "hang" take the whole
    // input first. The osd test looks at the fourth and the sixth argument, because a leading
    // --tessdata-dir pair shifts the language by two. The table has one level-4 row and three
    // words on two lines.
    s << "#!/bin/sh\n"
      << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log.string() << "'; done\n"
      << "printf 'OMP=%s\\n--\\n' \"$OMP_THREAD_LIMIT\" >> '" << log.string() << "'\n"
      << "case \"$1\" in --version) echo 'tesseract 5.3.0'; exit 0;; --list-langs) printf 'List of available languages "
         "(3):\\neng\\nosd\\nscript\\\\Latin\\n'; exit 0;; esac\n"
      << "mode=$(cat '" << mode.string() << "')\n"
      << "case \"$mode\" in early) exit 0;; esac\n"
      << "cat > /dev/null\n"
      << "case \"$mode\" in fail) exit 1;; hang) sleep 30;; esac\n"
      << "if [ \"$4\" = osd ] || [ \"$6\" = osd ]; then echo 'Page number: 0'; echo 'Orientation in degrees: 90'; echo "
         "'Rotate: 270'; exit 0; fi\n"
      << "printf "
         "'level\\tpage_num\\tblock_num\\tpar_num\\tline_num\\tword_num\\tleft\\ttop\\twidth\\theight\\tconf\\ttext\\n'"
         "\n"
      << "printf '4\\t1\\t1\\t1\\t1\\t0\\t10\\t10\\t200\\t30\\t-1\\t\\n'\n"
      << "printf '5\\t1\\t1\\t1\\t1\\t1\\t10\\t10\\t60\\t30\\t96.5\\tHello\\n'\n"
      << "printf '5\\t1\\t1\\t1\\t1\\t2\\t80\\t12\\t70\\t28\\t90\\tSECRET\\n'\n"
      << "printf '5\\t1\\t1\\t1\\t2\\t1\\t10\\t50\\t50\\t30\\t-1\\tworld\\n'\n";
    // The script has to be complete on disk before it runs, and a system may refuse to execute a
    // file that is still open for writing.
    s.close();
    ::chmod(script.c_str(), 0755);
    setenv("VELLITH_TESSERACT", script.c_str(), 1);
  }
  // Later tests must not start the script through a leftover setting.
  ~Fake() { unsetenv("VELLITH_TESSERACT"); }
  // The calls as argument lists (without the OMP line).
  std::vector<std::vector<std::string>> calls() const {
    // Begins with one open list, and each "--" line opens the next, so the last list is an empty
    // leftover and is removed. An empty log thus gives no calls. An argument that was itself "--"
    // or began with "OMP=" would be misread.
    std::vector<std::vector<std::string>> out(1);
    std::istringstream in(slurp(log));
    std::string l;
    while (std::getline(in, l)) {
      if (l == "--")
        out.emplace_back();
      else if (!l.starts_with("OMP="))
        out.back().push_back(l);
    }
    out.pop_back();
    return out;
  }
};

PageImage white(uint32_t w, uint32_t h) {
  PageImage img;
  img.width = w, img.height = h;
  img.rgb.assign(size_t(w) * h * 3, 255);
  return img;
}

// Each part between plus signs is translated by itself. Two-letter tags match in any case, a
// region such as GB is dropped, and for Chinese the script or region picks the variant: Hant, TW
// and HK give chi_tra, the plain tag chi_sim. Repeats collapse, so "en+deu+eng" becomes "eng+deu".
// Names already in the program's own form, such as "ENG" or "script/Latin", pass unchanged.
TEST(TesseractLanguages, TagsNamesAndTheirErrors) {
  const std::pair<const char*, const char*> ok[] = {{"en", "eng"},
                                                    {"EN", "eng"},
                                                    {"en_GB", "eng"},
                                                    {"iso:de", "deu"},
                                                    {"ISO:de-Latf", "deu_latf"},
                                                    {"zh", "chi_sim"},
                                                    {"zh-Hant", "chi_tra"},
                                                    {"zh_TW", "chi_tra"},
                                                    {"zh-HK", "chi_tra"},
                                                    {"zh-Hans", "chi_sim"},
                                                    {"ch-tra", "chi_tra"},
                                                    {"sr-Latn", "srp_latn"},
                                                    {"sr-Cyrl", "srp"},
                                                    {"uz-Cyrl", "uzb_cyrl"},
                                                    {"nb", "nor"},
                                                    {"nn", "nor"},
                                                    {"ku", "kmr"},
                                                    {"en+deu+eng", "eng+deu"},
                                                    {"deu", "deu"},
                                                    {"script/Latin", "script/Latin"},
                                                    {"ENG", "ENG"},
                                                    {"4eng", "4eng"},
                                                    {"English", "eng"},
                                                    {"CHINESE", "chi_sim"},
                                                    {"chinese_CHT", "chi_tra"},
                                                    {"fr", "fra"},
                                                    {"cs", "ces"},
                                                    {"sq", "sqi"},
                                                    {"nl", "nld"}};
  for (const auto& [in, want] : ok) {
    auto r = tesseract_language_code(in);
    ASSERT_TRUE(r.has_value()) << in << ": " << r.error();
    EXPECT_EQ(*r, want) << in;
  }
  // One bad part fails the whole value. The messages separate three cases: an empty part, text
  // that cannot be a language name, and a tag such as "zu" that has the right form but no
  // translation here. A value with a leading dash is refused, since a command line could take it
  // for an option.
  const std::pair<const char*, const char*> bad[] = {{"", "has an empty language entry"},
                                                     {" ", "has an empty language entry"},
                                                     {"+", "has an empty language entry"},
                                                     {"eng+", "has an empty language entry"},
                                                     {"+eng", "has an empty language entry"},
                                                     {"-eng", "is not a Tesseract language"},
                                                     {"fr:ca", "is not a Tesseract language"},
                                                     {"Iso:de", "is not a Tesseract language"},
                                                     {"xx-YY", "BCP-47"},
                                                     {"eng+zu", "BCP-47"},
                                                     {"eng;rm -rf /", "is not a Tesseract language"},
                                                     {"--psm", "is not a Tesseract language"}};
  for (const auto& [in, want] : bad) {
    auto r = tesseract_language_code(in);
    ASSERT_FALSE(r.has_value()) << in;
    EXPECT_NE(r.error().find(want), std::string::npos) << in << ": " << r.error();
  }
  // The message quotes the value as the caller gave it, not just the failing part.
  EXPECT_EQ(tesseract_language_code("eng+").error(), "ocr_lang \"eng+\" has an empty language entry");
}

TEST(TesseractOptions, ACallersLanguageIsCheckedBeforeItReachesTheProgram) {
  EXPECT_EQ(tesseract_options(std::string("de+fr")).lang, "deu+fra");
  // A refused language leaves the field empty instead of reaching the argument list as extra
  // options; tesseract_options itself reports no error.
  EXPECT_FALSE(tesseract_options(std::string("-c tessedit=1")).lang.has_value());
  setenv("VELLITH_TESSERACT_PSM", " 7 ", 1);
  EXPECT_EQ(tesseract_options(std::nullopt).psm, 7);
  // Spaces around the number are accepted above, but the value has to be a whole number in range.
  // 14 is one past Tesseract's last mode, 13, and 256 would turn into 0 if it were cut to eight
  // bits. A refused value leaves the mode unset.
  for (const char* v : {"14", "-1", "6a", "256", "+"}) {
    setenv("VELLITH_TESSERACT_PSM", v, 1);
    EXPECT_FALSE(tesseract_options(std::nullopt).psm.has_value()) << v;
  }
  // A mode left in the environment would add a --psm pair to the argument lists that later tests
  // compare exactly.
  unsetenv("VELLITH_TESSERACT_PSM");
  // The off word is matched without regard to case.
  setenv("VELLITH_TESSERACT_DPI", "FALSE", 1);
  EXPECT_FALSE(tesseract_options(std::nullopt).pass_dpi);
  setenv("VELLITH_TESSERACT_DPI", "yes", 1);
  EXPECT_TRUE(tesseract_options(std::nullopt).pass_dpi);
  unsetenv("VELLITH_TESSERACT_DPI");
}

TEST(TesseractProbe, VersionLanguagesAndMissingTraineddata) {
  Fake fake;
  // 40 lanes are requested and 16 granted, the upper limit. has_osd comes from "osd" being among
  // the languages the program lists.
  auto e = probe_tesseract(tesseract_options(std::nullopt), 40);
  ASSERT_TRUE(e.has_value()) << e.error();
  EXPECT_TRUE(e->has_osd);
  EXPECT_EQ(e->lanes, 16u);
  auto langs = list_tesseract_languages(fake.script.string(), std::nullopt);
  // The heading line is dropped, and the script's "script\Latin" comes back with a forward slash,
  // the form the language option uses.
  EXPECT_EQ(*langs, (std::vector<std::string>{"eng", "osd", "script/Latin"}));
  // Both codes are well formed, so the failure comes from comparing them with the installed list.
  // The message names all the missing ones, not just the first.
  auto missing = probe_tesseract(tesseract_options(std::string("deu+fra")), 1);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "tesseract 5.3.0: no traineddata for deu, fra (installed: eng, osd, script/Latin); install the "
            "language pack or pick an installed one with ocr_lang");
  // Replaces the path the Fake has set; its destructor clears the variable either way.
  setenv("VELLITH_TESSERACT", (dir() / "no-such-program").c_str(), 1);
  auto gone = probe_tesseract(tesseract_options(std::nullopt), 1);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().starts_with("tesseract binary ")) << gone.error();
}

TEST(TesseractRecognition, ExactArgumentsEnvironmentAndWordLines) {
  Fake fake;
  setenv("VELLITH_TESSDATA_DIR", "/data/tess", 1);
  setenv("VELLITH_TESSERACT_PSM", "6", 1);
  // The options copy the environment here. Both variables are removed right afterwards, yet their
  // values still appear in the arguments below.
  TesseractEngine e{tesseract_options(std::string("en")), 2, true};
  unsetenv("VELLITH_TESSDATA_DIR");
  unsetenv("VELLITH_TESSERACT_PSM");
  const PageImage page = white(400, 200);
  // At scale 2 the region covers pixels 20..300 by 20..120. Being 100 pixels tall it gets a margin
  // of 30, more than the 20 pixels left of it and above it, so the crop is cut off at the page
  // corner.
  const LayoutCluster region{"text", 0.9f, 10, 10, 150, 60};
  auto lines = tesseract_recognize_regions(e, page, std::span(&region, 1), 2.0f);
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The resolution follows from the scale: 72 points to the inch times 2 is 144. The picture goes
  // in through stdin, and the tsv at the end asks for the word table.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"--tessdata-dir", "/data/tess", "-l", "eng", "--psm", "6", "--dpi",
                                                "144", "stdin", "stdout", "tsv"}));
  // The program is held to one thread of its own, as the lanes already run several of them side by
  // side.
  EXPECT_NE(slurp(fake.log).find("OMP=1"), std::string::npos);
  // Words of one (block, paragraph, line) make one line; level-4 rows are skipped.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "Hello SECRET");
  // A line's confidence is the mean of its words, brought from 0..100 to 0..1: (0.965 + 0.90) / 2
  // = 0.9325. The -1 of "world" becomes 0 instead of a negative confidence.
  EXPECT_NEAR(lines[0].confidence, (0.965f + 0.90f) / 2, 1e-5);
  EXPECT_EQ(lines[1].text, "world");
  EXPECT_EQ(lines[1].confidence, 0.0f);
  EXPECT_FLOAT_EQ(lines[0].x0, 10 / 2.0f);  // the crop starts at the page corner; page units
}

TEST(TesseractRecognition, FailuresTimeOutsAndEarlyExitsCountTheCropAsFailed) {
  TesseractEngine e{tesseract_options(std::nullopt), 4, false};
  const PageImage page = white(300, 300);
  const LayoutCluster region{"text", 0.9f, 10, 10, 200, 100};
  for (const char* mode : {"fail", "hang", "early"}) {
    Fake fake(mode);
    // Read again for each mode, since the script's path enters the environment when the Fake is
    // made, after the engine above was built.
    e.options = tesseract_options(std::nullopt);
    size_t failed = 0;
    // The script's sleep is a child of the shell and holds the output pipe open. Killing just the
    // shell and then reading to the end of the output would still last the full 30 seconds.
    const auto t0 = std::chrono::steady_clock::now();
    auto lines = tesseract_recognize_regions(e, page, std::span(&region, 1), 1.0f, &failed);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(lines.empty()) << mode;
    // The count is left open for the early exit: that program ends with status 0, and whether
    // writing the crop to it fails depends on which side is faster. A write to the closed pipe
    // must also not end the test process through SIGPIPE.
    if (std::string(mode) != "early") {
      EXPECT_EQ(failed, 1u) << mode;
    }
    // The hanging child is killed at the 2 s limit, not waited for 30 s.
    EXPECT_LT(took, std::chrono::seconds(10)) << mode;
  }
}

TEST(TesseractTsv, ColumnsByNameAndMalformedRows) {
  // The header has text in front and level second, so columns are found by name, not by position.
  // Row "cd" is not level 5, the next has blank text, and "short" lacks fields; all three are
  // skipped. "ef" stays, with its unreadable block number and its negative confidence both set to
  // 0.
  auto w = parse_tesseract_tsv(
      "text\tlevel\tblock_num\tpar_num\tline_num\tleft\ttop\twidth\theight\tconf\n"
      "ab\t5\t1\t1\t1\t1\t2\t3\t4\t96.5\n"
      "cd\t4\t1\t1\t1\t1\t2\t3\t4\t50\n"
      " \t5\t1\t1\t1\t1\t2\t3\t4\t50\n"
      "ef\t5\tx\t1\t1\tnan\t2\t3\t4\t-1\n"
      "short\t5\n");
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].text, "ab");
  // The table gives a width, so the right edge is left plus width: 1 + 3 = 4.
  EXPECT_EQ(w[0].right, 4.0f);
  EXPECT_EQ(w[0].conf, 96.5f);
  EXPECT_EQ(w[1].block_num, 0u);
  EXPECT_EQ(w[1].conf, 0.0f);
  // Without the position and confidence columns no row is used, although this one is a level-5
  // word.
  EXPECT_TRUE(parse_tesseract_tsv("level\ttext\n5\tab\n").empty());
  EXPECT_TRUE(parse_tesseract_tsv("").empty());
  // Grouping joins neighbours with equal keys and does not look further back: "a" and "b" form one
  // line, "c" another, and "d" a third, although its key equals that of "a".
  std::vector<TsvWord> keys = {{"a", 1, 1, 1}, {"b", 1, 1, 1}, {"c", 1, 1, 2}, {"d", 1, 1, 1}};
  EXPECT_EQ(group_words_into_lines(keys).size(), 3u);
}

// Margins of 6, 30 and 48 pixels for heights of 20, 100 and 200 fit 0.3 of the height with a
// ceiling of 48. They are taken after scaling, and an edge that would pass the page border stops
// at 0.
TEST(TesseractCrops, MarginsByRegionHeight) {
  const PageImage page = white(1000, 1000);
  const LayoutCluster regions[] = {{"text", 1, 50, 50, 100, 60},
                                   {"text", 1, 50, 200, 100, 300},
                                   {"text", 1, 0, 400, 100, 450},
                                   {"picture", 1, 0, 0, 10, 10}};
  // The last argument chooses which labels are cropped; with this one the picture is left out, so
  // three crops come from four regions.
  auto crops = tesseract_crops(page, regions, 2.0f, label_carries_text);
  ASSERT_EQ(crops.size(), 3u);
  EXPECT_EQ(crops[0].offset_x, 100u - 6);   // 20 px tall: margin 6
  EXPECT_EQ(crops[1].offset_x, 100u - 48);  // 200 px tall: margin 48
  EXPECT_EQ(crops[2].offset_x, 0u);         // touches the left edge
  EXPECT_EQ(crops[2].offset_y, 800u - 30);  // 100 px tall: margin 30
}

TEST(TesseractOrientation, OsdArgumentsAndTheAngleTurnedToTheVotesDirection) {
  Fake fake;
  OcrModels m;
  // The engine is put in directly, not through ensure_ocr_engine, so no questions about version or
  // languages appear among the logged calls.
  m.engine = TesseractEngine{tesseract_options(std::nullopt), 1, true};
  // The script reports "Rotate: 270" beside an orientation of 90. The answer is 90 in the sense
  // turn_image uses: 90 counter-clockwise is the same turn as 270 clockwise.
  const uint16_t a = probe_page_orientation(white(200, 100), m, 2.0f, {});
  EXPECT_EQ(a, 90);
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  // One call decides the whole question; the page is not read in four directions as it is for
  // orientation_vote. The tsv argument is absent because the answer is plain text.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"--psm", "0", "-l", "osd", "--dpi", "144", "stdin", "stdout"}));
  // Without orientation data no process starts.
  std::get<TesseractEngine>(m.engine).has_osd = false;
  // The log still holds the single earlier call, so the 0 was given without starting the program.
  EXPECT_EQ(probe_page_orientation(white(200, 100), m, 2.0f, {}), 0);
  EXPECT_EQ(fake.calls().size(), 1u);
}

// The outside program finds its own lines: no pass of the OCR stage opens the text detector for
// it (the detector slot is never tried), while the models' engine says it reads detected lines.
TEST(TesseractEngine, NoPassOpensTheTextDetector) {
  EXPECT_TRUE(PpocrEngine{}.uses_text_detector());
  // The lazy models answer from the chosen engine kind, before any engine has been made.
  EXPECT_FALSE(lazy_ocr_models(EngineChoice::Tesseract, "en", std::nullopt, 1).uses_text_detector());
  EXPECT_TRUE(lazy_ocr_models(EngineChoice::Ppocr, "en", std::nullopt, 1).uses_text_detector());
  Fake fake;
  OcrModels m;
  m.engine = TesseractEngine{tesseract_options(std::nullopt), 1, false};
  m.choice = EngineChoice::Tesseract;
  EXPECT_FALSE(m.uses_text_detector());
  // Keeps hold of the slot, because m is moved away further down and the last check needs the same
  // one.
  auto detector = m.detector;
  // A page without text: full-page OCR reads the region through the program.
  PipelinePage page;
  page.page_image = white(400, 200);
  page.width = 400, page.height = 200;
  auto out = orchestrate_page_ocr(m, {}, 0, page, {{"text", 0.9f, 0, 0, 400, 200}});
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_FALSE(out->records.empty());
  // This and ocr_image_cells are separate ways into the OCR code, for a single rectangle and for a
  // bare image, so each has to leave the detector alone by itself.
  auto region = ocr_region(m, page, {0, 0, 400, 200}, std::nullopt);
  ASSERT_TRUE(region.has_value()) << region.error();
  EXPECT_FALSE(region->empty());
  auto cells = ocr_image_cells(m, white(400, 200), 1.0f);
  ASSERT_TRUE(cells.has_value()) << cells.error();
  EXPECT_FALSE(cells->empty());
  // Nor is detection run beside the layout for it.
  PageOcrEngine engine(std::move(m));
  // Makes certain the engine works with the slot watched here, whatever the move left in its
  // place.
  engine.models().detector = detector;
  PipelinePage bare;
  bare.page_image = white(400, 200);
  // The page has a real image and no text cells, so it would qualify for detection; the engine
  // kind alone holds it back.
  const std::vector<std::pair<uint32_t, const PipelinePage*>> pages = {{0, &bare}};
  auto beside = engine.detection_beside_layout({}, pages);
  ASSERT_TRUE(beside.has_value()) << beside.error();
  EXPECT_FALSE(beside->has_value());
  // The slot's fields are read under its mutex, which must be free again after the call above.
  std::lock_guard l(detector->mu);
  EXPECT_FALSE(detector->tried);
}

// The result has three outcomes that callers must keep apart: an error when the picture could not
// be read, an empty optional when it was read and nothing matched, and new image bytes when boxes
// were painted.
TEST(Redaction, BlackBoxesOverMatchedWordsAndFailingClosed) {
  PageImage img = white(400, 200);
  auto png = encode_png(img);
  ASSERT_TRUE(png.has_value());
  auto secret = [](std::string_view t) { return t.find("SECRET") != std::string_view::npos; };
  {
    // The block ends this Fake before the failing one is set up on the same files.
    Fake fake;
    OcrModels m;
    m.engine = TesseractEngine{tesseract_options(std::nullopt), 1, false};
    auto r = ocr_redaction_boxes(&m, *png, secret, {std::optional<float>(1.0f), std::nullopt});
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_TRUE(r->has_value());
    auto out = decode_image_input(**r);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->width, 400u);
    // The matched line spans x 10..150, y 10..40 in crop pixels (the crop starts at 0, 0).
    auto px = [&](uint32_t x, uint32_t y) { return out->rgb[(size_t(y) * 400 + x) * 3]; };
    // This pixel belongs to "Hello", not to the matched word: the test runs on the whole line
    // "Hello SECRET", and the box covers the whole line. The point at (300, 150) lies outside and
    // keeps its white.
    EXPECT_EQ(px(12, 12), 0);
    EXPECT_EQ(px(140, 35), 0);
    EXPECT_EQ(px(300, 150), 255);
    auto none = ocr_redaction_boxes(&m, *png, [](std::string_view) { return false; },
                                    {std::optional<float>(1.0f), std::nullopt});
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
  }
  {
    // The program takes the picture and exits with status 1. An empty optional here would look
    // exactly like a picture without a match, so the result has to be an error.
    Fake fake("fail");
    OcrModels m;
    m.engine = TesseractEngine{tesseract_options(std::nullopt), 1, false};
    auto r = ocr_redaction_boxes(&m, *png, secret, {std::optional<float>(1.0f), std::nullopt});
    EXPECT_FALSE(r.has_value()) << "a failed OCR must not pass the picture on unredacted";
  }
  // A null models pointer stands for no OCR at all and is reported as an error, for the same
  // reason.
  auto r = ocr_redaction_boxes(nullptr, *png, secret, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "pdf: OCR model unavailable");
  EXPECT_FALSE(ocr_redaction_boxes(nullptr, "not an image", secret, {}).has_value());
}

}  // namespace
