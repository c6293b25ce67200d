// Renders the first N pages of a PDF at a resolution into memory, on one thread and then on
// every core (each thread with its own document), and runs `mutool draw` on the same pages
// in the same run as the peer. Prints pages per second and peak memory for each (best of three).
//
//   vellith_pdf_render_bench FILE [PAGES=50] [DPI=150] [THREADS=cores]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "vellith-pdf/objects/allocator.h"
#include "vellith-pdf/objects/pdf_objects.h"
#include "vellith-pdf/raster/canvas.h"
#include "vellith-pdf/render/render.h"

using namespace vellith::pdf::render;
using Clock = std::chrono::steady_clock;

namespace {

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Renders pages until `next` passes `pages`, each thread taking the next page not yet taken (as
// render-ahead threads do); returns the pages drawn.
int render_pages(const SharedRenderDocument& doc, std::atomic<int>& next, int pages, double dpi) {
  auto r = new_page_renderer(doc, 1.0);
  int done = 0;
  for (int p = next++; p < pages; p = next++) {
    auto g = page_geometry(*doc, p);
    if (!g) break;
    auto w = static_cast<uint32_t>(std::lround(g->width * dpi / 72)),
         h = static_cast<uint32_t>(std::lround(g->height * dpi / 72));
    if (rasterize_page(r, p, std::max(1u, w), std::max(1u, h), 1.0)) ++done;
  }
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  vellith::pdf::tune_allocator_for_documents();  // as the programs do
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [PAGES] [DPI] [THREADS]\n", argv[0]);
    return 2;
  }
  std::string file = argv[1];
  int pages = argc > 2 ? std::atoi(argv[2]) : 50;
  double dpi = argc > 3 ? std::atof(argv[3]) : 150;
  int threads = argc > 4 ? std::atoi(argv[4]) : static_cast<int>(std::thread::hardware_concurrency());
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return 1;
  }
  pages = std::max(1, pages);
  // Best of ten runs of each measurement (the machine may be shared, and a run on many threads
  // needs all their cores quiet at once).
  constexpr int kRuns = 10;
  // The peer: mutool draw renders and discards when no output is named. Its time includes its
  // start and opening, so it is also run on the first page alone and the difference gives its
  // rate net of that fixed cost. It runs before our documents are opened: a child forked from
  // a process keeps that process's peak memory in its own figure, even after it execs.
  auto mutool = [&](int last_page, long* rss) {
    std::string range = "1-" + std::to_string(last_page), res = std::to_string(static_cast<int>(dpi));
    double best = 1e30;
    for (int run = 0; run < kRuns; ++run) {
      auto m0 = Clock::now();
      pid_t pid = fork();
      if (pid == 0) {
        execlp("mutool", "mutool", "draw", "-q", "-r", res.c_str(), file.c_str(), range.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
      }
      int status = 0;
      rusage ru{};
      wait4(pid, &status, 0, &ru);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
      best = std::min(best, std::chrono::duration<double>(Clock::now() - m0).count());
      if (rss) *rss = ru.ru_maxrss;
    }
    return best;
  };
  long mrss = 0;
  // Our page count is cut to the document's below; mutool stops at the document's end too.
  double sm = mutool(pages, &mrss), sm1 = pages > 1 ? mutool(1, nullptr) : -1;

  // Each thread has its own document (the object model is not shared); opening is timed apart.
  // The first is opened alone, so the one-thread figure holds one document.
  auto t0 = Clock::now();
  std::vector<SharedRenderDocument> docs;
  auto first = open_render_document(bytes);
  if (!first) return 1;
  docs.push_back(*first);
  std::printf("opening the document: %.3f s\n", std::chrono::duration<double>(Clock::now() - t0).count());
  pages = std::min<int>(pages, static_cast<int>(docs[0]->pages.size()));

  // Each run starts with fresh renderers and cold glyph masks, as the conversion of a new
  // document would.
  double s1 = 1e30;
  int n1 = 0;
  for (int run = 0; run < kRuns; ++run) {
    vellith::pdf::raster::clear_shared_glyph_masks();
    t0 = Clock::now();
    std::atomic<int> next{0};
    n1 = render_pages(docs[0], next, pages, dpi);
    s1 = std::min(s1, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  long rss1 = peak_rss_kib();
  std::printf("vellith  1 thread : %d pages in %.3f s = %.1f pages/s, peak RSS %.1f MiB\n", n1, s1, n1 / s1,
              rss1 / 1024.0);

  // Other threads reopen the first document, as the render thread does: they share its fonts. A
  // copy reads its objects as its pages need them, where the first document read most of them
  // while listing its pages: the copies walk their page trees too, so that every run, on one
  // thread or many, draws from object models in the same state.
  t0 = Clock::now();
  for (int t = 1; t < std::max(1, threads); ++t) {
    auto doc = reopen_render_document(*docs[0]);
    if (!doc) return 1;
    docs.push_back(*doc);
  }
  if (docs.size() > 1)
    std::printf("reopening it for the other threads: %.3f s each\n",
                std::chrono::duration<double>(Clock::now() - t0).count() / (docs.size() - 1));
  for (size_t t = 1; t < docs.size(); ++t) vellith::pdf::page_ids(*docs[t]->pdf.qpdf);

  // The threads are started before the clock and wait for one signal: the one-thread run starts
  // no thread either, and starting a thread is not drawing (render-ahead threads are started
  // once, with the document, not per page).
  double sn = 1e30;
  int total = 0;
  for (int run = 0; run < kRuns; ++run) {
    std::atomic<int> done{0}, next{0}, waiting{0};
    std::atomic<bool> go{false};
    vellith::pdf::raster::clear_shared_glyph_masks();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        ++waiting;
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        done += render_pages(docs[t], next, pages, dpi);
      });
    while (waiting.load() < threads) std::this_thread::yield();
    t0 = Clock::now();
    go.store(true, std::memory_order_release);
    for (auto& th : pool) th.join();
    sn = std::min(sn, std::chrono::duration<double>(Clock::now() - t0).count());
    total = done.load();
  }
  std::printf(
      "vellith %2d threads: %d pages in %.3f s = %.1f pages/s (%.2fx one thread, %.2fx per core), peak RSS %.1f MiB\n",
      threads, total, sn, total / sn, (total / sn) / (n1 / s1), (total / sn) / (n1 / s1) / threads,
      peak_rss_kib() / 1024.0);

  if (sm > 0) {
    std::printf("mutool   1 thread : %d pages in %.3f s = %.1f pages/s, peak RSS %.1f MiB; our rate %.2fx mutool's\n",
                pages, sm, pages / sm, mrss / 1024.0, (n1 / s1) / (pages / sm));
    if (sm1 > 0 && sm > sm1)
      std::printf("mutool   net of its start and opening (%.3f s): %.1f pages/s; our rate %.2fx that\n", sm1,
                  (pages - 1) / (sm - sm1), (n1 / s1) / ((pages - 1) / (sm - sm1)));
  } else {
    std::printf("mutool: not run\n");
  }
  return 0;
}
