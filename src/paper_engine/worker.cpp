/*
 * Converts one paper in a process of its own and reports through standard output, standard error
 * and the exit code. Both modes meet on one path: a vellith JSON document is parsed, its language
 * guessed, the reader output emitted and the results written to a folder. Map mode reads that JSON
 * from disk, while parse mode first makes it from a PDF in builds that include the converter. The
 * crop functions turn a box in page units into pixels, cut them from a cached page image and
 * encode them as PNG.
 */
#include "paper_engine/worker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <png.h>

#include "paper_engine/convert.h"
#include "paper_engine/models.h"
#include "paper_engine/text.h"

namespace fs = std::filesystem;

namespace zelto::paper_engine {

namespace {

constexpr const char* kUsage =
    "用法：--paper-engine-worker parse <pdf> <输出目录> <模型目录> <线程数> <识别语言> <ONNX Runtime> | "
    "map <vellith.json> <输出目录> <引擎名> [<pdf>|-]";

// Progress lines and the closing D line share this lock, so one cannot land inside another when
// they come from different threads.
std::mutex& stdout_lock() {
  static std::mutex m;
  return m;
}

std::expected<std::string, std::string> read_input(const std::string& arg) {
  auto bytes = read_file(arg);
  if (!bytes) return std::unexpected(fmt::format("{}: {}", arg, bytes.error()));
  return bytes;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  return 1;
}

// Called only after write_worker_outputs has succeeded, so a reader of the stream can take D as
// the sign that the files are in place.
int succeed() {
  std::lock_guard lock(stdout_lock());
  std::fputs("D\n", stdout);
  std::fflush(stdout);
  return 0;
}

int map_mode(std::span<const std::string> args) {
  if (args.size() != 7) return fail("map 的参数不全");
  auto doc = read_input(args[3]);
  if (!doc) return fail(doc.error());
  std::optional<std::string> pdf;
  if (args[6] != "-") {
    auto bytes = read_input(args[6]);
    if (!bytes) return fail(bytes.error());
    pdf = std::move(*bytes);
  }
  auto run = run_paper_emitter(*doc, pdf);
  if (!run) return fail(run.error());
  PaperMeta meta{run->output.title,    run->output.pages, run->language, args[5],
                 run->output.warnings, std::nullopt,      std::nullopt};
  if (auto w = write_worker_outputs(args[4], run->output, meta, *doc); !w) return fail(w.error());
  return succeed();
}

int parse_mode(std::span<const std::string> args) {
  if (args.size() != 9) return fail("parse 的参数不全");
  uint64_t threads = parse_unsigned(args[6], UINT64_MAX).value_or(4);
  fs::path pack = fs::path(args[5]) / "models" / kModelPackFolder;
  // The environment has to be filled before convert_with_vellith runs, because the model paths,
  // thread count and runtime library are not among its arguments.
  for (const auto& [var, file] : kModelEnvironment) setenv(var, (pack / file).string().c_str(), 1);
  // Text that parse_unsigned rejects has already become 4; the clamp then turns 0 into 1 and 100
  // into 32.
  threads = std::clamp<uint64_t>(threads, 1, 32);
  setenv("VELLITH_PDF_THREADS", std::to_string(threads).c_str(), 1);
  if (!args[8].empty()) setenv("ORT_DYLIB_PATH", args[8].c_str(), 1);
  std::atomic<bool> never{false};
  if (auto v = verify_model_pack(args[5], never); !v) return fail(v.error());
  auto pdf = read_input(args[3]);
  if (!pdf) return fail(pdf.error());
#ifdef ZELTO_PAPER_WITH_VELLITH
  auto doc = convert_with_vellith(*pdf, args[7], [](uint64_t d, uint64_t t) { print_worker_progress(d, t); });
  if (!doc) return fail(doc.error());
  auto run = run_paper_emitter(*doc, std::optional<std::string>(*pdf));
  if (!run) return fail(run.error());
  PaperMeta meta{run->output.title,    run->output.pages, run->language, "builtin",
                 run->output.warnings, std::nullopt,      std::nullopt};
  if (auto w = write_worker_outputs(args[4], run->output, meta, *doc); !w) return fail(w.error());
  return succeed();
#else
  return fail("无法解析这份 PDF：内置转换器不在这个版本里");
#endif
}

}  // namespace

void print_worker_progress(uint64_t done, uint64_t total) {
  std::lock_guard lock(stdout_lock());
  std::string line = fmt::format("P {} {}\n", done, total);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string detect_paper_language(const VellithDoc& doc) {
  uint64_t cjk = 0, letters = 0;
  for (const auto& t : doc.texts) {
    for (char32_t c : decode_utf8(t.text)) {
      if (c >= 0x4E00 && c <= 0x9FFF) ++cjk;
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ++letters;
    }
  }
  // The division is whole-number: with 1000 letters, 200 ideographs still give en and 201 give zh.
  // Below 5 letters the threshold is 0, so a single ideograph is enough, and a document without
  // text is en.
  return cjk > letters / 5 ? "zh" : "en";
}

CropBox bbox_to_top_left(const CropRequest& box, double page_height) {
  std::string origin = box.coord_origin;
  for (char& c : origin) c = char(std::tolower(static_cast<unsigned char>(c)));
  // A bottom-left origin measures upwards, so each y is subtracted from the page height: on a page
  // 800 high, t 700 and b 600 become top 100 and bottom 200. Any other origin is passed through as
  // already top-left.
  if (origin == "bottomleft") return {box.l, page_height - box.t, box.r, page_height - box.b};
  return {box.l, box.t, box.r, box.b};
}

std::optional<PixelRegion> crop_region(const CropRequest& req, uint32_t W, uint32_t H) {
  if (req.page_no == 0 || !(req.page_width > 0) || !(req.page_height > 0) || W == 0 || H == 0) return std::nullopt;
  auto [l, top, r, bottom] = bbox_to_top_left(req, req.page_height);
  if (l >= r || top >= bottom) return std::nullopt;
  if ((bottom - top) * (r - l) > 0.25 * req.page_width * req.page_height) return std::nullopt;
  double sx = W / req.page_width, sy = H / req.page_height;
  // The box grows by 2 page units on each side before scaling, and the clamps keep it inside the
  // page and at least one pixel wide. With a 600 x 800 page rendered at 1800 x 2400, a box from
  // (100, 200) to (200, 300) starts at x 294, y 594 and is 312 pixels square.
  double x0 = std::clamp((l - 2) * sx, 0.0, double(W - 1));
  double y0 = std::clamp((top - 2) * sy, 0.0, double(H - 1));
  double x1 = std::min(std::max(x0 + 1, (r + 2) * sx), double(W));
  double y1 = std::min(std::max(y0 + 1, (bottom + 2) * sy), double(H));
  auto cap = [](double v) -> uint32_t { return v <= 0 ? 0 : v >= 4294967295.0 ? 4294967295u : uint32_t(v); };
  return PixelRegion{cap(x0), cap(y0), cap(x1 - x0), cap(y1 - y0)};
}

std::optional<std::string> encode_png(const RgbImage& image) {
  // libpng gets a bare pointer without a length, so a buffer of the wrong size has to be stopped
  // here.
  if (image.width == 0 || image.height == 0 || image.pixels.size() != size_t(image.width) * image.height * 3)
    return std::nullopt;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // The first call has no buffer and only reports the size needed; the second fills the buffer and
  // sets size to the bytes written. A row stride of 0 tells libpng that the rows are packed
  // without padding.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) return std::nullopt;
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) return std::nullopt;
  out.resize(size);
  return out;
}

std::optional<CropResult> crop_page_figure(PageCropCache& cache, const CropRequest& request) {
  if (!cache.render) return std::nullopt;
  // Checked before the cache lookup so that an unusable request does not cost a page render.
  if (request.page_no == 0 || !(request.page_width > 0) || !(request.page_height > 0)) return std::nullopt;
  auto it = cache.pages.find(request.page_no);
  if (it == cache.pages.end()) {
    ++cache.renders;
    auto page = cache.render(request.page_no - 1, 3.0);
    if (!page) return std::nullopt;  // a later request for the page tries again
    it = cache.pages.emplace(request.page_no, std::move(*page)).first;
  }
  const RgbImage& page = it->second;
  auto region = crop_region(request, page.width, page.height);
  if (!region || region->width == 0 || region->height == 0) return std::nullopt;
  RgbImage cut{region->width, region->height, {}};
  cut.pixels.resize(size_t(cut.width) * cut.height * 3);
  for (uint32_t row = 0; row < cut.height; ++row) {
    // Offset of the row's first byte: full page rows above it plus the left edge, times 3 bytes
    // per pixel. The cast to size_t comes before the product so that it is not computed in 32
    // bits.
    const uint8_t* src = page.pixels.data() + (size_t(region->y + row) * page.width + region->x) * 3;
    std::copy(src, src + size_t(cut.width) * 3, cut.pixels.data() + size_t(row) * cut.width * 3);
  }
  auto png = encode_png(cut);
  if (!png) return std::nullopt;
  return CropResult{std::move(*png), cut.width, cut.height};
}

std::expected<EmitterRun, std::string> run_paper_emitter(std::string_view document_json,
                                                         const std::optional<std::string>& pdf) {
  auto doc = parse_vellith_json(document_json);
  if (!doc) return std::unexpected("解析结果不是 vellith 文档格式：" + doc.error());
  std::string language = detect_paper_language(*doc);
  // Formula images are cut from rendered pages; this build has no page renderer, so every
  // crop is declined and formulas keep their text form.
  (void)pdf;
  PageCropCache cache;
  CropFn crop = [&cache](const CropRequest& r) { return crop_page_figure(cache, r); };
  EmitterRun run{emit_paper_html(*doc, language, crop), language};
  return run;
}

// Writing stops at the first failure, and files already written stay in the folder. The assets go
// first, so source.html is not put in place until all of them are written.
std::expected<void, std::string> write_worker_outputs(const fs::path& folder, const EmitterOutput& output,
                                                      const PaperMeta& meta, std::string_view document_json) {
  std::error_code ec;
  fs::create_directories(folder / "assets", ec);
  if (ec) return std::unexpected(ec.message());
  for (const auto& asset : output.assets)
    if (auto w = write_file_atomically(folder / "assets" / asset.name, asset.bytes); !w) return w;
  if (auto w = write_file_atomically(folder / "source.html", output.html); !w) return w;
  std::string structure;
  structure.reserve(128);
  paper_structure_to_json(output.structure, structure);
  if (auto w = write_file_atomically(folder / "structure.json", structure); !w) return w;
  std::string blocks;
  blocks.reserve(128);
  reader_blocks_to_json(output.blocks, blocks);
  if (auto w = write_file_atomically(folder / "blocks.json", blocks); !w) return w;
  if (auto w = write_meta_file(folder / "meta.json", meta); !w) return w;
  return write_file_atomically(folder / "vellith.json", document_json);
}

std::optional<int> paper_worker_main(std::span<const std::string> args) {
  if (args.size() < 2 || args[1] != "--paper-engine-worker") return std::nullopt;
  if (args.size() == 2 || (args[2] != "map" && args[2] != "parse")) return fail(kUsage);
  return args[2] == "map" ? map_mode(args) : parse_mode(args);
}

}  // namespace zelto::paper_engine
