// The packet image step over a loopback image server and upload gateway: `images` distinct
// images of `kib` KiB each, downloaded beside the note ("local") and downloaded then put on the
// gateway ("upload"). Reports the best time of `rounds` per mode and the process's peak resident
// memory after each mode (every body is held whole while it is written and uploaded).
//
//   export_packet_images_bench [images=64] [kib=512] [rounds=3]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/http_server.h"
#include "base/random.h"
#include "export/packet_images.h"

namespace fs = std::filesystem;
namespace ex = zelto::exporting;
using Clock = std::chrono::steady_clock;

namespace {

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t images = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const std::size_t kib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 512;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const std::string body(kib * 1024, 'i');
  auto server = base::http::Server::start({}, [&](const base::http::ServerRequest& r) {
    if (r.method == "PUT") return base::http::ServerResponse{200, {}, ""};
    return base::http::ServerResponse{200, {}, body};
  });
  if (!server) {
    std::fprintf(stderr, "server: %s\n", server.error().c_str());
    return 1;
  }
  std::string markdown;
  for (std::size_t i = 0; i < images; ++i)
    markdown += "![i](" + (*server)->base_url() + "/img/" + std::to_string(i) + ".png)\n";
  const fs::path root = fs::temp_directory_path() / ("packet-images-bench-" + base::random_hex(8));
  ex::PacketImagePolicy policy;
  policy.allow_private_hosts = true;
  policy.max_images = images;

  std::printf("packet images: %zu images of %zu KiB\n", images, kib);
  for (const char* mode : {"local", "upload"}) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
      fs::remove_all(root);
      fs::create_directories(root);
      ex::NotePacketExportPayload p;
      p.packet_kind = "clip";
      p.title = "bench";
      p.markdown = markdown;
      p.image_handling = mode;
      if (std::string_view(mode) == "upload") policy.image_host_endpoint = (*server)->base_url() + "/up";
      auto t0 = Clock::now();
      std::string out = ex::localize_packet_images(root, p, policy);
      double s = std::chrono::duration<double>(Clock::now() - t0).count();
      if (!p.asset_errors.empty()) {
        std::fprintf(stderr, "%s: %s\n", mode, p.asset_errors.front().c_str());
        return 1;
      }
      best = std::min(best, s);
    }
    std::printf("  %-6s best %.3f s (%.1f MiB/s), peak RSS so far %.1f MiB\n", mode, best,
                static_cast<double>(images * kib) / 1024.0 / best, static_cast<double>(peak_rss_kib()) / 1024.0);
  }
  fs::remove_all(root);
  return 0;
}
