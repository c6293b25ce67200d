// Seconds per page of our OCR and of `tesseract` on the same 300 dpi texlive pages, one lane and
// all cores, with the word recall of each against the page's own text layer.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "../../tests/vellith-pdf-ocr/ocr_fixture.h"
#include "vellith-pdf/ocr/page_ocr.h"

namespace t = vellith::test;
using namespace vellith::pdf::ocr;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Holds sums while the pages are run, then means per page once divided by their number.
struct Figure {
  double seconds = 0, recall = 0;
};

// Entry i of truth belongs to entry i of pages. The page copy and the scoring are outside the
// clock; a page whose OCR fails still adds its time, and is scored on empty text.
Figure ours(OcrModels& m, const std::vector<PageImage>& pages, const std::vector<std::string>& truth) {
  Figure f;
  for (size_t i = 0; i < pages.size(); ++i) {
    PipelinePage p;
    p.page_image = pages[i];
    // Pixels per point, about 4.17 at 300 dpi; dividing by it turns a width of 2550 px into 612
    // points.
    p.render_scale = 300.0f / 72.0f;
    p.width = float(pages[i].width) / p.render_scale, p.height = float(pages[i].height) / p.render_scale;
    const auto t0 = std::chrono::steady_clock::now();
    auto out = orchestrate_page_ocr(m, {}, uint32_t(i), p, {});
    f.seconds += seconds_since(t0);
    std::string text;
    if (out)
      for (const auto& r : out->records) text += r.text + "\n";
    f.recall += t::word_recall(truth[i], text);
  }
  f.seconds /= double(pages.size()), f.recall /= double(pages.size());
  return f;
}

// Starts one process per page, so its time includes start-up and decoding the PNG, while encoding
// the PNG happens before the clock. A run that fails counts as zero recall but keeps its time.
Figure tesseract(bool one_thread, const std::vector<PageImage>& pages, const std::vector<std::string>& truth) {
  Figure f;
  for (size_t i = 0; i < pages.size(); ++i) {
    auto png = encode_png(pages[i]);
    base::ProcessOptions o;
    o.argv = {"tesseract", "stdin", "stdout", "--dpi", "300"};
    o.pipe_stdin = true;
    if (one_thread) o.env_set = {{"OMP_THREAD_LIMIT", "1"}};
    const auto t0 = std::chrono::steady_clock::now();
    auto r = base::run_process(o, *png);
    f.seconds += seconds_since(t0);
    f.recall += r ? t::word_recall(truth[i], r->out) : 0.0;
  }
  f.seconds /= double(pages.size()), f.recall /= double(pages.size());
  return f;
}

// The variables are set before the build, so anything that reads them while building sees this
// thread count.
std::expected<OcrModels, std::string> models_with(int threads) {
  const std::string n = std::to_string(threads);
  setenv("VELLITH_PDF_THREADS", n.c_str(), 1);
  setenv("VELLITH_OCR_SESSIONS", n.c_str(), 1);
  auto m = build_ocr_models(EngineChoice::Ppocr, "en", std::nullopt, size_t(threads));
  if (m) {  // load the detector now, outside the timed runs
    std::lock_guard l(m->detector->mu);
    text_detector_session(*m->detector);
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  // At least one page is needed: the warm-up uses the first, and the means divide by the count. An
  // argument that is not a number becomes 1.
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (!t::real_ocr_models_present()) {
    std::fprintf(stderr, "the OCR models are not fetched (scripts/setup)\n");
    return 1;
  }
  t::use_real_ocr_models();
  setenv("VELLITH_OCR_ORIENTATION", "off", 1);  // both sides read upright pages as they are
  std::vector<PageImage> pages;
  std::vector<std::string> truth;
  for (int p = 1; p <= n; ++p) {
    pages.push_back(t::rasterised_page(p, 300, t::model_test_root() / "bench"));
    truth.push_back(t::text_layer_of_page(p));
  }
  // hardware_concurrency may return 0 when the count is unknown, which becomes one core here.
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  std::printf("%d page(s) of %s at 300 dpi\n", n, t::kBornDigitalPdf.c_str());
  std::printf("%-28s %10s %10s %8s\n", "engine", "s/page", "pages/s", "recall");
  auto row = [](const char* name, Figure f) {
    std::printf("%-28s %10.3f %10.3f %7.1f%%\n", name, f.seconds, 1.0 / f.seconds, f.recall * 100);
  };
  // The models are built anew for each thread count and released at the end of the pass. On a
  // single core both passes use one thread and carry the one-thread names.
  for (int threads : {1, cores}) {
    auto m = models_with(threads);
    if (!m) {
      std::fprintf(stderr, "%s\n", m.error().c_str());
      return 1;
    }
    // The result is thrown away; it keeps first-use costs out of the measured run that follows.
    ours(*m, {pages[0]}, {truth[0]});  // warm-up
    const std::string ours_name = threads == 1 ? "ppocr, one lane" : "ppocr, " + std::to_string(cores) + " lanes";
    const Figure a = ours(*m, pages, truth);
    const Figure b = tesseract(threads == 1, pages, truth);
    row(ours_name.c_str(), a);
    row(threads == 1 ? "tesseract, one thread" : "tesseract, all threads", b);
    // Above 1 means ours is faster: 2.0 s against 0.5 s per page prints 4.00x.
    std::printf("%-28s %10.2fx\n", "speed-up over tesseract", b.seconds / a.seconds);
  }
  return 0;
}
