// `vellith_probe pdf images FILE PAGE [--password P]`: the images the page paints (1-based page),
// one JSON line each in painting order: the box in top-left page points and, when the image's
// own pixels stand for what the page shows, their decoded size.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vellith-pdf/render/page_images.h"

namespace vellith_probe {

int run_pdf_images(std::span<char*> args) {
  std::string file;
  std::optional<std::string> password;
  long page = 0;
  int positional = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view s = args[i];
    if (s == "--password" && i + 1 < args.size()) {
      password = args[++i];
    } else if (positional == 0) {
      file = s;
      ++positional;
    } else if (positional == 1) {
      char* end = nullptr;
      page = std::strtol(args[i], &end, 10);
      if (!end || *end) page = 0;
      ++positional;
    } else {
      std::fprintf(stderr, "pdf images: unexpected argument %s\n", args[i]);
      return 2;
    }
  }
  if (file.empty() || page < 1) {
    std::fprintf(stderr, "usage: vellith_probe pdf images FILE PAGE [--password P]\n");
    return 2;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "pdf images: cannot read %s\n", file.c_str());
    return 1;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = vellith::pdf::render::open_render_document(bytes, password);
  if (!doc) {
    std::fprintf(stderr, "pdf images: %s\n", doc.error().c_str());
    return 1;
  }
  if (static_cast<size_t>(page) > (*doc)->pages.size()) {
    std::fprintf(stderr, "pdf images: the document has %zu pages\n", (*doc)->pages.size());
    return 1;
  }
  auto images = vellith::pdf::render::extract_page_images(**doc, static_cast<uint64_t>(page - 1));
  for (const auto& im : images) {
    std::printf("{\"box\":[%.9g,%.9g,%.9g,%.9g],\"decoded\":", im.box[0], im.box[1], im.box[2], im.box[3]);
    if (im.pixels)
      std::printf("{\"width\":%u,\"height\":%u}}\n", im.pixels->width, im.pixels->height);
    else
      std::printf("null}\n");
  }
  return 0;
}

}  // namespace vellith_probe
