// Test support for OCR: the real detector, recogniser and dictionary from .deps, pages made from
// real files (a texlive page drawn at 300 dpi, the CCITT fax pages), word recall, and peer runs
// of the outside OCR program.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/model_fixture.h"
#include "base/process.h"
#include "vellith-pdf/ocr/util.h"
#include "vellith-pdf/render/render.h"

namespace vellith::test {

inline const std::string kOcrAssets = ZELTO_DEPS_DIR "/ocr-models/assets";
inline const std::string kBornDigitalPdf = "/usr/share/doc/texlive-doc/bibtex/base/btxdoc.pdf";
inline const std::string kFaxDir = "/usr/share/jbigkit-testdata";

inline bool real_ocr_models_present() {
  return std::filesystem::exists(kOcrAssets + "/ch_PP-OCRv4_det_infer.onnx") &&
         std::filesystem::exists(kOcrAssets + "/ch_PP-OCRv4_rec_infer.onnx") &&
         std::filesystem::exists(kOcrAssets + "/ppocr_keys_v1.txt");
}

// Points the engine at the real models; call before the first engine is built.
inline void use_real_ocr_models() {
  prepare_model_environment();
  setenv("VELLITH_OCR_DET_ONNX", (kOcrAssets + "/ch_PP-OCRv4_det_infer.onnx").c_str(), 1);
  setenv("VELLITH_OCR_REC_ONNX", (kOcrAssets + "/ch_PP-OCRv4_rec_infer.onnx").c_str(), 1);
  setenv("VELLITH_OCR_DICT", (kOcrAssets + "/ppocr_keys_v1.txt").c_str(), 1);
  // No models folder: the language falls back as it would on a machine without the English set.
  setenv("VELLITH_MODELS_DIR", (model_test_root() / "no-models").c_str(), 1);
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline std::string run_ok(std::vector<std::string> argv, std::string_view input = {}) {
  base::ProcessOptions o;
  o.argv = std::move(argv);
  o.pipe_stdin = !input.empty();
  auto r = base::run_process(o, input);
  if (!r || !r->status.success()) return {};
  return r->out;
}

// Reads a binary (P4) or grey (P5) netpbm file as RGB.
inline pdf::render::PageImage read_pnm(const std::string& bytes) {
  pdf::render::PageImage img;
  std::istringstream in(bytes);
  std::string magic;
  in >> magic;
  auto next = [&]() {
    while (true) {
      in >> std::ws;
      if (in.peek() == '#') {
        std::string skip;
        std::getline(in, skip);
        continue;
      }
      long v = 0;
      in >> v;
      return v;
    }
  };
  const long w = next(), h = next();
  const long maxv = magic == "P4" ? 1 : next();
  (void)maxv;
  in.get();
  img.width = uint32_t(w), img.height = uint32_t(h);
  img.rgb.assign(size_t(w) * size_t(h) * 3, 255);
  if (magic == "P4") {
    const size_t row = size_t((w + 7) / 8);
    std::string data(row * size_t(h), '\0');
    in.read(data.data(), std::streamsize(data.size()));
    for (long y = 0; y < h; ++y)
      for (long x = 0; x < w; ++x) {
        const bool black = (uint8_t(data[size_t(y) * row + size_t(x / 8)]) >> (7 - x % 8)) & 1;
        std::fill_n(&img.rgb[(size_t(y) * size_t(w) + size_t(x)) * 3], 3, black ? 0 : 255);
      }
  } else {
    std::string data(size_t(w) * size_t(h), '\0');
    in.read(data.data(), std::streamsize(data.size()));
    for (size_t i = 0; i < data.size(); ++i) std::fill_n(&img.rgb[i * 3], 3, uint8_t(data[i]));
  }
  return img;
}

// A page of the born-digital file drawn at `dpi` in grey, as an image.
inline pdf::render::PageImage rasterised_page(int page, int dpi, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const auto stem = dir / ("page" + std::to_string(page) + "-" + std::to_string(dpi));
  run_ok({"pdftoppm", "-r", std::to_string(dpi), "-f", std::to_string(page), "-l", std::to_string(page), "-gray",
          "-singlefile", kBornDigitalPdf, stem.string()});
  return read_pnm(read_file(stem.string() + ".pgm"));
}

// The same page as an image-only PDF (grey TIFF wrapped with tiff2pdf at `dpi`).
inline std::filesystem::path image_only_pdf(int page, int dpi, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const auto stem = dir / ("scan" + std::to_string(page));
  run_ok({"pdftoppm", "-r", std::to_string(dpi), "-f", std::to_string(page), "-l", std::to_string(page), "-gray",
          "-tiff", "-singlefile", kBornDigitalPdf, stem.string()});
  const auto pdf = stem.string() + ".pdf";
  run_ok({"tiff2pdf", "-o", pdf, stem.string() + ".tif"});
  return pdf;
}

// A CCITT fax page (jbig) as a G4 TIFF wrapped with tiff2pdf: a scanned page as scanners make them.
inline std::filesystem::path fax_pdf(int n, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const auto stem = dir / ("ccitt" + std::to_string(n));
  const std::string pbm = run_ok({"jbgtopbm", kFaxDir + "/ccitt" + std::to_string(n) + ".jbg"});
  std::ofstream(stem.string() + ".pbm", std::ios::binary) << pbm;
  run_ok({"sh", "-c",
          "pnmtotiff -g4 -xresolution 200 -yresolution 200 '" + stem.string() + ".pbm' > '" + stem.string() + ".tif'"});
  run_ok({"tiff2pdf", "-o", stem.string() + ".pdf", stem.string() + ".tif"});
  return stem.string() + ".pdf";
}

// Lower-cased words of letters and digits, at least 2 characters.
inline std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    if (cur.size() >= 2) out.push_back(cur);
    cur.clear();
  };
  for (unsigned char c : text) {
    if (std::isalnum(c))
      cur += char(std::tolower(c));
    else
      flush();
  }
  flush();
  return out;
}

// Share of the reference's words (with their counts) found in the candidate.
inline double word_recall(std::string_view reference, std::string_view candidate) {
  std::map<std::string, int> want, have;
  for (auto& w : words_of(reference)) ++want[w];
  for (auto& w : words_of(candidate)) ++have[w];
  int total = 0, found = 0;
  for (auto& [w, n] : want) {
    total += n;
    found += std::min(n, have[w]);
  }
  return total ? double(found) / total : 0.0;
}

inline std::string text_layer_of_page(int page) {
  return run_ok({"pdftotext", "-f", std::to_string(page), "-l", std::to_string(page), kBornDigitalPdf, "-"});
}

// The outside program's own text of an image (the peer figure).
inline std::string tesseract_text(const pdf::render::PageImage& img) {
  auto png = pdf::ocr::encode_png(img);
  if (!png) return {};
  return run_ok({"tesseract", "stdin", "stdout", "--dpi", "300"}, *png);
}

// A model pack for the converter program on scanned pages, in `pack`: the small layout model
// (written in `work`, its one table region in a corner the pages leave blank, so it finds next
// to nothing) and, when they are fetched, the real OCR models under the pack's file names. The
// error text of writing the layout model, or "".
inline std::string make_scan_pack(const std::filesystem::path& work, const std::filesystem::path& pack) {
  namespace fs = std::filesystem;
  std::string error = write_models(work / "gen", R"({"table_boxes": [[0.02, 0.02, 0.01, 0.01]]})");
  fs::create_directories(pack);
  if (!error.empty()) return error;
  fs::copy_file(work / "gen" / "layout.onnx", pack / "layout_vantle.onnx", fs::copy_options::overwrite_existing);
  if (real_ocr_models_present()) {
    for (auto [from, to] :
         {std::pair{"ch_PP-OCRv4_det_infer.onnx", "ocr_det.onnx"},
          std::pair{"ch_PP-OCRv4_rec_infer.onnx", "ocr_rec.onnx"}, std::pair{"ppocr_keys_v1.txt", "ppocr_keys_v1.txt"}})
      fs::copy_file(kOcrAssets + "/" + from, pack / to, fs::copy_options::overwrite_existing);
  }
  return "";
}

struct ProbeRun {
  int code = -1;  // 0 on success, 1 on a failure, -1 when the program did not run
  std::string err, json;
};

// `vellith_probe convert FILE --json OUT [--opt X]... [EXTRA]...` with the models of `pack` only
// (every variable naming a model or an engine unset), the runtime from .deps and a graph cache
// in `work`; `env` adds variables (and wins over the unset ones).
inline ProbeRun probe_convert(const std::filesystem::path& work, const std::filesystem::path& file,
                              const std::filesystem::path& pack, const std::vector<std::string>& opts,
                              std::vector<std::pair<std::string, std::string>> env = {},
                              const std::vector<std::string>& extra = {}) {
  base::ProcessOptions o;
  const std::filesystem::path out = work / "out.json";
  std::filesystem::remove(out);
  o.argv = {ZELTO_BINARY_DIR "/tools/vellith_probe/vellith_probe", "convert", file.string(), "--json", out.string()};
  for (const auto& x : opts) o.argv.insert(o.argv.end(), {"--opt", x});
  o.argv.insert(o.argv.end(), extra.begin(), extra.end());
  env.emplace_back("ORT_DYLIB_PATH", ZELTO_DEPS_DIR "/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1");
  env.emplace_back("VELLITH_GRAPH_CACHE_DIR", (work / "graphs").string());
  env.emplace_back("VELLITH_MODELS_DIR", pack.string());
  o.env_set = std::move(env);
  o.env_unset = {"VELLITH_LAYOUT_ONNX",  "VELLITH_OCR_DET_ONNX", "VELLITH_OCR_REC_ONNX", "VELLITH_OCR_DICT",
                 "VELLITH_OCR_ENGINE",   "VELLITH_OCR_LANG",     "VELLITH_DEBUG",        "VELLITH_TESSERACT",
                 "VELLITH_OCR_SESSIONS", "VELLITH_OCR_SCALE",    "VELLITH_TIMING",       "VELLITH_DJVU_RENDER_PX"};
  auto r = base::run_process(o);
  ProbeRun run;
  if (!r) return run;
  run.code = r->status.success() ? 0 : 1;
  run.err = r->err;
  run.json = read_file(out);
  return run;
}

}  // namespace vellith::test
