// `vellith_probe pdf render FILE PAGE[-LAST] [--dpi D] [--out page.png|none] [--password P]`: draws
// one page (1-based), or a range of them, with the own renderer and writes each as PNG ("%d" in
// the name stands for the page number; "none" draws without writing, for timing). A file that
// ends early is drawn as far as it can be read, with a warning, and the exit is then 3.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "base/env.h"
#include "base/files.h"
#include "vellith-pdf/objects/pdf_objects.h"
#include "vellith-pdf/render/render.h"

namespace vellith_probe {

namespace {

// Whether the file on disk lacks the end a PDF is written with (only its last kilobyte is read).
bool file_looks_truncated(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  std::streamoff size = in.tellg();
  std::streamoff from = size > 1024 ? size - 1024 : 0;
  std::string tail(static_cast<size_t>(size - from), '\0');
  in.seekg(from);
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  tail.resize(static_cast<size_t>(in.gcount()));
  return vellith::pdf::looks_truncated(tail);
}

}  // namespace

int run_pdf_render(std::span<char*> args) {
  std::string file, out = "page.png";
  std::optional<std::string> password;
  long page = 1, last = 0;
  double dpi = 144;
  int positional = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view s = args[i];
    if (s == "--dpi" && i + 1 < args.size()) {
      dpi = std::strtod(args[++i], nullptr);
    } else if (s == "--out" && i + 1 < args.size()) {
      out = args[++i];
    } else if (s == "--password" && i + 1 < args.size()) {
      password = args[++i];
    } else if (positional == 0) {
      file = s;
      ++positional;
    } else if (positional == 1) {
      char* end = nullptr;
      page = std::strtol(args[i], &end, 10);
      if (end && *end == '-') last = std::strtol(end + 1, nullptr, 10);
      ++positional;
    } else {
      std::fprintf(stderr, "pdf render: unexpected argument %s\n", args[i]);
      return 2;
    }
  }
  if (last == 0) last = page;
  if (file.empty() || page < 1 || last < page || !(dpi > 0 && dpi <= 2400)) {
    std::fprintf(stderr,
                 "usage: vellith_probe pdf render FILE PAGE[-LAST] [--dpi D] [--out page.png|none] [--password P]\n");
    return 2;
  }
  // The renderer reads the file as it goes, as a viewer would, instead of holding it whole.
  auto doc = vellith::pdf::render::open_render_file(file, password);
  bool truncated = file_looks_truncated(file);
  if (!doc) {
    std::fprintf(stderr, "pdf render: %s%s\n", doc.error().c_str(),
                 truncated ? " (the file ends early: no end-of-file marker)" : "");
    return 1;
  }
  if (truncated)
    std::fprintf(stderr,
                 "pdf render: %s: warning: the file ends early (no end-of-file marker); drawing what could be read\n",
                 file.c_str());
  // Pictures drawn smaller than they are stored are decoded reduced (JPEG at 1/2, 1/4 or 1/8,
  // JPEG 2000 at its resolution levels) to no less than their size on the page, as viewers do.
  auto renderer = vellith::pdf::render::new_page_renderer(*doc, 1.0);
  // A page too large for the requested resolution is drawn at the largest scale that fits.
  uint32_t cap = 15000;
  if (auto n = base::env_u64("VELLITH_MAX_RENDER_PIXELS"); n && *n > 0 && *n <= 0xFFFFFFFFu)
    cap = static_cast<uint32_t>(std::min<std::uint64_t>(*n, 32768));
  for (long p = page; p <= last; ++p) {
    auto geo = vellith::pdf::render::page_geometry(**doc, static_cast<uint64_t>(p - 1));
    if (!geo) {
      std::fprintf(stderr, "pdf render: the document has %zu pages\n", (*doc)->pages.size());
      return 1;
    }
    double used = 0;
    auto img =
        vellith::pdf::render::rasterize_page_scaled(renderer, static_cast<uint64_t>(p - 1), dpi / 72.0, cap, &used);
    if (img && used < dpi / 72.0 * 0.999)
      std::fprintf(stderr, "pdf render: page %ld is too large for %.0f dpi; drawn at %.1f dpi\n", p, dpi, used * 72.0);
    if (!img) {
      std::fprintf(stderr, "pdf render: page %ld could not be drawn\n", p);
      return 1;
    }
    if (out == "none") continue;
    std::string name = out;
    if (auto at = name.find("%d"); at != std::string::npos) name.replace(at, 2, std::to_string(p));
    if (!vellith::pdf::render::write_png(*img, name)) {
      std::fprintf(stderr, "pdf render: cannot write %s\n", name.c_str());
      return 1;
    }
    std::printf("%s %ux%u\n", name.c_str(), img->width, img->height);
  }
  // The process ends next: the object model is left to the exit instead of freed piece by piece
  // (kept reachable, so leak checkers stay quiet).
  [[maybe_unused]] static auto* kept = new vellith::pdf::render::SharedRenderDocument(std::move(*doc));
  static auto* kept_renderer = new vellith::pdf::render::PageRenderer(std::move(renderer));
  (void)kept_renderer;
  return truncated ? 3 : 0;
}

}  // namespace vellith_probe
