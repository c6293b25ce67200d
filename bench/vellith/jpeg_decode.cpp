// Decodes one JPEG with the converter's decoder and writes it as PGM or PPM (CMYK as raw
// samples) to standard output: the counterpart of djpeg in bench/vellith/jpeg.sh.
#include <cstdio>
#include <string>

#include "base/files.h"
#include "vellith-core/jpeg/jpeg.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: vellith_jpeg_decode FILE [SCALE]\n", stderr);
    return 2;
  }
  auto bytes = base::read_file(argv[1]);
  if (!bytes) {
    std::fputs((bytes.error() + "\n").c_str(), stderr);
    return 1;
  }
  const unsigned scale = argc == 3 ? static_cast<unsigned>(std::stoul(argv[2])) : 1;
  auto r = vellith::decode_jpeg(std::string_view(*bytes), true, scale);
  if (!r) {
    std::fputs((vellith::jpeg_error_text(r.error()) + "\n").c_str(), stderr);
    return 1;
  }
  if (r->components == 1 || r->components == 3)
    std::printf("P%c\n%llu %llu\n255\n", r->components == 1 ? '5' : '6', static_cast<unsigned long long>(r->width),
                static_cast<unsigned long long>(r->height));
  std::fwrite(r->pixels.data(), 1, r->pixels.size(), stdout);
  return 0;
}
