// vellith_probe: the converter from the command line, for developers and tests.
// Each verb lives in its own file and is listed in the table below.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string_view>

#include "base/heap.h"
#include "probe_verbs.h"
#include "vellith-pdf/objects/allocator.h"

namespace vellith_probe {
int run_pdf_images(std::span<char*> args);  // pdf_images.cpp: the arguments after `pdf images`
}

namespace {
struct Verb {
  std::string_view name;
  int (*run)(std::span<char*> args);
  std::string_view usage;
};
constexpr Verb kVerbs[] = {
    {"convert", &vellith_probe::run_convert,
     "convert <file> [--format WORD] [--allow WORD,...] [--opt name=value]... [--json OUT]"},
    {"pdf", &vellith_probe::run_pdf,
     "pdf <info|fonts|words|text> FILE ... | pdf render FILE PAGE --dpi D --out page.png [--password P] | pdf images "
     "FILE PAGE"},
    {"package", &vellith_probe::run_package, "package FILE [PART | --all]"},
    {"cfb", &vellith_probe::run_cfb, "cfb FILE [STREAM] [--sniff]"},
    {"decrypt", &vellith_probe::run_decrypt, "decrypt FILE --out OUT [--password P] [--format WORD]"},
    {"mathml", &vellith_probe::run_mathml, "mathml TEXT [--display]"},
};
}  // namespace

// The allocation path of the probe's own code (the shared C++ libraries it opens keep theirs):
// as the runtime's, with the look at the heap that lets a growing run take huge pages. A
// sanitizer's runtime keeps its own, which tells a block of new from one of malloc.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void* operator new(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  void* p;
  while ((p = std::malloc(bytes)) == nullptr) {
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
  base::heap::note_allocation(bytes);
  return p;
}
#endif

int main(int argc, char** argv) {
  vellith::pdf::tune_allocator_for_documents();
  // Each run of the probe reads one file and exits.
  base::heap::arm_large_pages();
  // The renderer has its own verb file; `pdf render` reaches it before the text-layer verbs.
  if (argc >= 3 && std::string_view(argv[1]) == "pdf" && std::string_view(argv[2]) == "render")
    return vellith_probe::run_pdf_render(std::span<char*>(argv + 3, static_cast<size_t>(argc - 3)));
  if (argc >= 3 && std::string_view(argv[1]) == "pdf" && std::string_view(argv[2]) == "images")
    return vellith_probe::run_pdf_images(std::span<char*>(argv + 3, static_cast<size_t>(argc - 3)));
  if (argc >= 2) {
    for (const Verb& v : kVerbs) {
      if (v.name == argv[1]) return v.run(std::span<char*>(argv + 2, static_cast<size_t>(argc - 2)));
    }
  }
  std::fputs("usage:\n", stderr);
  for (const Verb& v : kVerbs) std::fprintf(stderr, "  vellith_probe %.*s\n", int(v.usage.size()), v.usage.data());
  return 2;
}
