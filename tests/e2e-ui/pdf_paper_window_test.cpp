// A born-digital PDF paper converted inside the program and read in the real window: the paper is
// typeset by pdflatex at test time (sections, a subsection, a table, a raster figure, references),
// the built-in engine converts it in its worker with a model pack made at test time (a layout
// stand-in that answers this page's regions, the scripted table decoder playing its table, the
// real PP-OCR models), and the reader's HTML view shows it. The test asserts on the page the
// window shows (headings in order and level, the table's cells, the figure drawn on screen, the
// references) and on the screenshot's pixels where the figure and a heading stand.
#include <gtest/gtest.h>
#include <png.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "tests/support/window_test.h"

namespace zelto::e2e {
namespace {

namespace json = base::json;
namespace fs = std::filesystem;

// The paper's source. The title is set flush left, as a heading over the body column (a centred
// title narrower than the section heads is ordered after the column by the reading-order rules).
constexpr const char* kPaper = R"(\documentclass[10pt]{article}
\usepackage[margin=2cm]{geometry}
\usepackage{graphicx}
\begin{document}
{\LARGE\bfseries Tidal Currents in Narrow Straits\par}
\medskip
{\large Ada Example\par}
\section{Introduction}
Narrow straits concentrate tidal flow into fast currents. This paper measures those currents in
three straits and compares them with a simple channel model.
\section{Method}
We moored current meters at the narrowest point of each strait for a full spring-neap cycle.
\subsection{Instruments}
Each mooring carried an acoustic profiler sampling every ten minutes.
\section{Results}
The peak speeds of the three straits are listed below, and the survey grid is drawn after them.
\begin{table}[h]
\centering
\begin{tabular}{lrr}
\hline
Strait & Width & Speed \\
\hline
Menai & 0.4 & 3.1 \\
Corryvreckan & 1.1 & 4.5 \\
Moskstraumen & 4.0 & 2.8 \\
\hline
\end{tabular}
\caption{Peak tidal speeds in the three straits.}
\end{table}
\begin{figure}[h]
\centering
\includegraphics[width=5cm]{chart.png}
\caption{The survey grid over the Menai strait.}
\end{figure}
\section{Conclusion}
The channel model predicts the peak speeds within twenty percent.
\begin{thebibliography}{9}
\bibitem{a} A. Author. Tides of the Irish Sea. Journal of Ocean Studies, 2001.
\bibitem{b} B. Writer. Flow in straits. Coastal Review, 2010.
\end{thebibliography}
\end{document}
)";

// The figure: a 240 x 160 checkerboard of strong reds and greens over blue gradients, so that
// where it is drawn on screen is told apart from text and paper by its colour.
bool write_chart(const fs::path& path) {
  const int w = 240, h = 160;
  std::vector<unsigned char> rgb(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgb[(size_t(y) * w + x) * 3];
      const bool dark = (x / 20 + y / 20) % 2;
      p[0] = dark ? 20 : 220;
      p[1] = dark ? 200 : 40;
      p[2] = static_cast<unsigned char>(y * 255 / h);
    }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = w;
  png.height = h;
  png.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

// How many pixels of the screenshot inside the CSS rectangle are strongly coloured (the figure's
// colours), and how many are dark (text), out of all of them.
struct Counts {
  size_t coloured = 0, dark = 0, all = 0;
};
Counts count_pixels(const Image& img, const json::Value& rect, double ratio) {
  Counts c;
  auto num = [&](const char* k) { return rect.find(k) ? rect.find(k)->to_f64().value_or(0) * ratio : 0.0; };
  const int left = std::max(0, int(num("x"))), top = std::max(0, int(num("y")));
  const int right = std::min(img.width, int(num("x") + num("width")));
  const int bottom = std::min(img.height, int(num("y") + num("height")));
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      const unsigned char* p = &img.rgba[(size_t(y) * img.width + x) * 4];
      const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
      ++c.all;
      if (hi - lo > 100) ++c.coloured;
      if (hi < 110) ++c.dark;
    }
  return c;
}

// The page's visible texts under `css`, in document order.
std::vector<std::string> texts_of(Session& s, std::string_view css) {
  std::vector<std::string> out;
  auto v = s.execute("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());",
                     json::Array{json::Value(std::string(css))});
  if (v && v->is_array())
    for (const auto& t : v->as_array()) out.push_back(t.is_string() ? t.as_string() : "");
  return out;
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : " | ") + s;
  return out;
}

TEST(PdfPaperWindow, AConvertedPaperShowsItsSectionsTableFigureAndReferences) {
  if (auto why = window_test_unavailable(); !why.empty()) GTEST_SKIP() << why;
  auto pdflatex = base::find_program("pdflatex");
  if (!pdflatex) GTEST_SKIP() << "pdflatex is not installed (texlive-latex-base)";
  if (!base::find_program("pdftotext") || !base::find_program("pdftoppm"))
    GTEST_SKIP() << "poppler-utils is not installed";
  const fs::path ocr = ZELTO_DEPS_DIR "/ocr-models/assets";
  const fs::path runtime = ZELTO_DEPS_DIR "/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1";
  if (!fs::exists(ocr / "ch_PP-OCRv4_det_infer.onnx") || !fs::exists(runtime))
    GTEST_SKIP() << "PP-OCR models or ONNX Runtime not fetched (scripts/setup)";

  const fs::path home = test_tmp_dir() / ("pdf-paper-window-" + std::to_string(::getpid()));
  fs::remove_all(home);
  const fs::path paper = home / "paper";
  fs::create_directories(paper);
  ASSERT_TRUE(write_chart(paper / "chart.png"));
  std::ofstream(paper / "paper.tex") << kPaper;
  {
    base::ProcessOptions o;
    o.argv = {pdflatex->string(), "-interaction=nonstopmode", "-halt-on-error", "paper.tex"};
    o.cwd = paper;
    auto r = base::run_process(o);
    ASSERT_TRUE(r && r->status.success()) << (r ? r->out : r.error());
  }
  const fs::path pdf = paper / "paper.pdf";

  // The model pack in the engine's own folder of the window's data folder, with its manifest.
  const WindowFolders folders{home, {}};
  const fs::path engine_root = folders.data_dir() / "Zeltoria" / "paper-engine";
  std::string manifest;
  {
    base::ProcessOptions o;
    o.argv = {fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3",
              ZELTO_SOURCE_DIR "/tests/vellith-pdf-pipeline/make_pack.py",
              engine_root.string(),
              ocr.string(),
              "models-v1-4bf6ab59c6bf",
              "--fit",
              pdf.string()};
    auto r = base::run_process(o);
    if (!r || !r->status.success())
      GTEST_SKIP() << "make_pack.py failed (python3-onnx missing?): " << (r ? r->err : r.error());
    manifest = r->out.substr(0, r->out.find('\n'));
  }

  auto display = VirtualDisplay::ensure();
  ASSERT_TRUE(display) << display.error();
  AppLaunch app = desktop_launch(ZELTO_DESKTOP_BIN, folders, home);
  app.env.emplace_back("ZELTO_MODEL_PACK_MANIFEST", manifest);
  app.env.emplace_back("ZELTO_ORT_DYLIB_PATH", runtime.string());
  app.env.emplace_back("VELLITH_GRAPH_CACHE_DIR", (home / "graphs").string());
  {
    auto started = Session::start(app, **display);
    ASSERT_TRUE(started) << started.error();
    Session& s = **started;
    ASSERT_TRUE(s.wait_for_selector("[data-testid=dashboard]")) << text_of(s, "body");

    // The built-in engine is ready: its runtime is found and the pack is complete.
    auto configured = s.invoke("desktop_paper_engine_configure", R"({"settings":{"engine":"builtin"}})");
    ASSERT_TRUE(configured) << configured.error();
    auto status = s.invoke("desktop_paper_engine_status");
    ASSERT_TRUE(status) << status.error();
    ASSERT_EQ(field(*status, "ready"), "true") << json::write(*status);

    // What opening a local PDF from the reader does once the file is picked: the parse is
    // started and the reader opens on its key.
    auto parsed = s.invoke("desktop_paper_engine_parse",
                           "{\"request\":{\"key\":\"tidal-straits\",\"path\":" + json::quoted(pdf.string()) + "}}");
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_TRUE(go(s, "/desktop/reader/tidal-straits"));
    ASSERT_TRUE(s.wait_for(
        "[...document.querySelectorAll('.paper-latexml h2')].some((h) => h.textContent.includes('Introduction'))",
        180s))
        << text_of(s, "[data-testid=section-content]");

    // The title heads the document; sections and the subsection follow in the paper's order and
    // at their levels.
    EXPECT_EQ(joined(texts_of(s, ".paper-latexml h1")), "Tidal Currents in Narrow Straits");
    EXPECT_EQ(joined(texts_of(s, ".paper-latexml h2")),
              "1 Introduction | 2 Method | 3 Results | 4 Conclusion | References");
    EXPECT_EQ(joined(texts_of(s, ".paper-latexml h3")), "2.1 Instruments");
    // The table: its rows and cells as typeset, with its caption; its words are not read again
    // as paragraphs.
    EXPECT_EQ(joined(texts_of(s, ".paper-latexml table tr")),
              "StraitWidthSpeed | Menai0.43.1 | Corryvreckan1.14.5 | Moskstraumen4.02.8");
    EXPECT_EQ(joined(texts_of(s, ".paper-latexml table td")),
              "Strait | Width | Speed | Menai | 0.4 | 3.1 | Corryvreckan | 1.1 | 4.5 | Moskstraumen | 4.0 | 2.8");
    EXPECT_EQ(joined(texts_of(s, ".paper-latexml figcaption")),
              "Table 1: Peak tidal speeds in the three straits. | Figure 1: The survey grid over the Menai strait.");
    for (const auto& p : texts_of(s, ".paper-latexml .ltx_para"))
      EXPECT_TRUE(p.find("Menai") == std::string::npos && p.find("Corryvreckan") == std::string::npos) << p;
    // The references as a list.
    EXPECT_EQ(joined(texts_of(s, ".paper-latexml .ltx_bibitem")),
              "A. Author. Tides of the Irish Sea. Journal of Ocean Studies, 2001. | B. Writer. Flow in straits. "
              "Coastal Review, 2010.");
    // In the paper's order: the results' paragraph, the table, the figure, the conclusion, the
    // references.
    auto order = s.execute(
        "const t = document.querySelector('.paper-latexml').textContent; return ['The peak speeds', 'Corryvreckan', "
        "'Figure 1:', 'The channel model predicts', 'Journal of Ocean Studies'].map((w) => t.indexOf(w));");
    ASSERT_TRUE(order && order->is_array()) << string_of(order);
    double last = -1;
    for (const auto& at : order->as_array()) {
      EXPECT_GT(at.to_f64().value_or(0), last) << json::write(*order);
      last = at.to_f64().value_or(0);
    }

    // The figure is drawn: its picture has loaded; scrolled into view, the screenshot shows the
    // figure's colours where it stands and dark text where the table's heading row stands.
    ASSERT_TRUE(
        s.wait_for("(() => { const i = document.querySelector('.paper-latexml figure img'); "
                   "return !!i && i.complete && i.naturalWidth > 0; })()",
                   30s))
        << text_of(s, ".paper-latexml");
    auto rects = s.execute(
        "const i = document.querySelector('.paper-latexml figure img'); i.scrollIntoView({block: 'center'}); "
        "const r = (e) => { const b = e.getBoundingClientRect(); return {x: b.x, y: b.y, width: b.width, height: "
        "b.height}; }; return {img: r(i), head: r(document.querySelector('.paper-latexml table tr')), ratio: "
        "window.devicePixelRatio || 1};");
    ASSERT_TRUE(rects && rects->is_object()) << string_of(rects);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the scroll's paint
    auto png = s.screenshot();
    ASSERT_TRUE(png) << png.error();
    auto image = decode_png(*png);
    ASSERT_TRUE(image) << image.error();
    EXPECT_TRUE(s.save_screenshot("pdf-paper-01-reader-html"));
    const double ratio = rects->find("ratio")->to_f64().value_or(0);
    const Counts fig = count_pixels(*image, *rects->find("img"), ratio);
    ASSERT_GT(fig.all, 1000u) << json::write(*rects);
    EXPECT_GT(fig.coloured * 10, fig.all * 8) << fig.coloured << " of " << fig.all;
    const Counts head = count_pixels(*image, *rects->find("head"), ratio);
    ASSERT_GT(head.all, 100u) << json::write(*rects);
    EXPECT_GT(head.dark, 20u) << head.dark << " of " << head.all;
    EXPECT_EQ(head.coloured, 0u);
  }
  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace
}  // namespace zelto::e2e
