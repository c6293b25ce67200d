// bridge_bench [requests] [clients]: starts the bridge on 127.0.0.1 over a scratch data folder,
// sends `requests` pings, then `requests` clip captures, then `requests` research requests (page
// contexts, tasks, audio tracks and graph edges into one workspace, and the two summaries, in
// turn) from `clients` threads through the HTTP client, and prints requests per second, the
// median and 95th-percentile latency of each phase (and of each research route), and the
// resident memory before and after. Beside it, in the same run, the cost of one read of the
// shell state's storage section as the routes make it (the read-only peek) and as a full load
// (lock-free read plus folder set-up, schema check and cache measuring) would make it.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/http_client.h"
#include "base/ids.h"
#include "base/json.h"
#include "bridge/registry.h"
#include "bridge/server.h"
#include "settings/shell_state.h"
#include "shell/headless_host.h"

namespace {

using Clock = std::chrono::steady_clock;

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

struct Phase {
  double seconds = 0;
  std::vector<double> ms;
  int failures = 0;
  std::vector<std::pair<int, double>> by_kind;  // (request index, ms), for the per-route figures
};

Phase run(int requests, int clients, const std::function<base::http::Request(int)>& make) {
  Phase p;
  std::vector<std::vector<double>> per(static_cast<std::size_t>(clients));
  std::vector<std::vector<int>> index(static_cast<std::size_t>(clients));
  std::atomic<int> next{0}, failures{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      for (int i; (i = next++) < requests;) {
        auto t0 = Clock::now();
        auto r = base::http::fetch(make(i));
        auto t1 = Clock::now();
        if (!r || r->status != 200) {
          if (failures++ == 0) std::fprintf(stderr, "first failure: %s\n", r ? r->body.c_str() : r.error().c_str());
        }
        per[static_cast<std::size_t>(c)].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        index[static_cast<std::size_t>(c)].push_back(i);
      }
    });
  }
  for (auto& t : threads) t.join();
  p.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (std::size_t c = 0; c < per.size(); ++c)
    for (std::size_t k = 0; k < per[c].size(); ++k) p.by_kind.emplace_back(index[c][k], per[c][k]);
  for (auto& v : per) p.ms.insert(p.ms.end(), v.begin(), v.end());
  std::sort(p.ms.begin(), p.ms.end());
  p.failures = failures;
  return p;
}

double percentile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  auto i = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1));
  return sorted[i];
}

void report(const char* name, const Phase& p) {
  std::printf("%-8s %6zu requests  %8.1f req/s  p50 %7.2f ms  p95 %7.2f ms  failures %d\n", name, p.ms.size(),
              static_cast<double>(p.ms.size()) / p.seconds, percentile(p.ms, 0.5), percentile(p.ms, 0.95), p.failures);
}

}  // namespace

int main(int argc, char** argv) {
  int requests = argc > 1 ? std::atoi(argv[1]) : 5000;
  int clients = argc > 2 ? std::atoi(argv[2]) : 8;
  auto root = std::filesystem::temp_directory_path() / ("bridge-bench-" + base::new_ulid());
  std::filesystem::create_directories(root);
  ::unsetenv("APPDATA");
  ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  ::setenv("HOME", root.c_str(), 1);
  auto entry = zelto::bridge::authorize_extension("bench-extension");
  if (!entry) {
    std::fprintf(stderr, "authorise: %s\n", entry.error().c_str());
    return 1;
  }
  zelto::bridge::BridgeServerOptions options;
  options.port = 0;
  // The research phase's workspace is created through the bridge: the stand-in window says yes.
  auto host = std::make_shared<zelto::shell::HeadlessHost>(zelto::shell::HeadlessOptions{{}, {}, {}, true, false});
  options.app = zelto::shell::AppHandle(host, nullptr);
  auto server = zelto::bridge::BridgeServer::start(options);
  if (!server) {
    std::fprintf(stderr, "start: %s\n", server.error().c_str());
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string((*server)->port());
  const base::http::Headers auth = {{"X-Extension-Id", "bench-extension"}, {"X-Local-Token", entry->token}};
  long before = rss_kib();
  std::printf("bridge_bench: %d requests per phase, %d clients, one worker\n", requests, clients);
  auto ping = run(requests, clients, [&](int) {
    base::http::Request r;
    r.url = base + "/api/ping";
    r.headers = auth;
    return r;
  });
  report("ping", ping);
  auto clip = run(requests, clients, [&](int i) {
    base::http::Request r;
    r.method = "POST";
    r.url = base + "/api/clip";
    r.headers = auth;
    r.body = R"({"url":"https://bench.test/)" + std::to_string(i) + R"(","selectedText":"a passage worth keeping"})";
    return r;
  });
  report("clip", clip);

  // Research: one workspace, then the routes in turn.
  std::filesystem::create_directories(root / "research");
  base::http::Request make_ws;
  make_ws.method = "POST";
  make_ws.url = base + "/api/workspaces";
  make_ws.headers = auth;
  make_ws.body = R"({"name":"Bench","rootPath":")" + (root / "research").string() + R"("})";
  auto ws = base::http::fetch(make_ws);
  if (!ws || ws->status != 200) {
    std::fprintf(stderr, "workspace: %s\n", ws ? ws->body.c_str() : ws.error().c_str());
    return 1;
  }
  auto ws_json = base::json::parse(ws->body);
  const std::string at = base + "/api/workspaces/" + (ws_json ? (*ws_json)["id"].as_string() : "") + "/";
  constexpr const char* kResearchRoutes[] = {"page-context", "research-task",    "audio-track",
                                             "graph-edge",   "research-summary", "intelligence-summary"};
  constexpr int kResearchKinds = 6;
  auto research = run(requests, clients, [&](int i) {
    const std::string n = std::to_string(i);
    base::http::Request r;
    r.method = "POST";
    r.headers = auth;
    switch (i % kResearchKinds) {
      case 0:
        r.url = at + "page-context";
        r.body = R"({"snapshot":{"url":"https://bench.test/page/)" + n +
                 R"(","title":"Page","pageKind":"article","extractor":"readability",)"
                 R"("extractedAt":"2026-01-01T00:00:00Z","contentText":"a page of text"},"destination":"inbox"})";
        break;
      case 1:
        r.url = at + "research-task";
        r.body = R"({"taskKind":"read","title":"Read )" + n + R"("})";
        break;
      case 2:
        r.url = at + "audio-track";
        r.body = R"({"title":"Track","text":"page text","selectedText":"a passage )" + n +
                 R"(","url":"https://bench.test/a/)" + n + R"("})";
        break;
      case 3:
        r.url = at + "graph-edge";
        r.body = R"({"targetNodeId":"node-)" + n + R"(","url":"https://bench.test/g/)" + n + R"(","title":"G"})";
        break;
      case 4:
        r.method = "GET";
        r.url = base + "/api/workspaces/active/research-summary";
        break;
      default:
        r.method = "GET";
        r.url = base + "/api/workspaces/intelligence-summary";
        break;
    }
    return r;
  });
  report("research", research);
  for (int k = 0; k < kResearchKinds; ++k) {
    std::vector<double> ms;
    for (const auto& [i, t] : research.by_kind)
      if (i % kResearchKinds == k) ms.push_back(t);
    std::sort(ms.begin(), ms.end());
    std::printf("  %-21s %5zu requests  p50 %7.2f ms  p95 %7.2f ms\n", kResearchRoutes[k], ms.size(),
                percentile(ms, 0.5), percentile(ms, 0.95));
  }
  long after = rss_kib();
  // The per-request read of the storage locations: the peek the routes use against the full load.
  for (auto [name, read] :
       {std::pair{"peek", &zelto::settings::peek_shell_state}, std::pair{"load", &zelto::settings::load_shell_state}}) {
    constexpr int kReads = 500;
    std::vector<double> ms;
    auto t0 = Clock::now();
    for (int i = 0; i < kReads; ++i) {
      auto s0 = Clock::now();
      if (!read()) return 1;
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s0).count());
    }
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::sort(ms.begin(), ms.end());
    std::printf("shell state %s: %d reads  %8.1f reads/s  p50 %7.3f ms  p95 %7.3f ms\n", name, kReads, kReads / seconds,
                percentile(ms, 0.5), percentile(ms, 0.95));
  }
  std::printf("memory: %ld KiB resident before the load, %ld KiB after\n", before, after);
  server->reset();
  std::filesystem::remove_all(root);
  return ping.failures + clip.failures + research.failures == 0 ? 0 : 1;
}
