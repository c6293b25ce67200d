// Page load of the paper reader in the real window: a generated 100-page paper is imported once
// (the paper engine against a loopback stand-in for the conversion service), then the reader page
// is loaded again and again, with the reading and learning sections on and with them off (the
// page's switch "kv48-desktop-sections-off": no drawer cards, no flashcard reminder, no hints). Reported per case: the
// time from the start of the page load to the first frame that shows the paper's text (the page's "reader-first-render"
// mark), and the resident memory of the web view's processes and of the program itself once the page settled.
//
//   build with -DZELTO_BENCH=ON, then build/release/bench/interface/interface_page_bench [rounds]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_server.h"
#include "tests/support/window_test.h"

namespace fs = std::filesystem;
namespace json = base::json;
using namespace zelto::e2e;

namespace {

// A paper of `pages` pages in the converter's document form: a section heading every ten pages
// and eight paragraphs a page.
std::string paper_document(int pages) {
  std::string texts, children;
  int n = 0;
  auto add = [&](const std::string& label, int page, const std::string& text, int level) {
    if (n) {
      texts += ',';
      children += ',';
    }
    std::string ref = "#/texts/" + std::to_string(n);
    texts += R"({"self_ref":")" + ref +
             R"(","parent":{"$ref":"#/body"},"children":[],"content_layer":"body","label":")" + label +
             R"(","prov":[{"page_no":)" + std::to_string(page) +
             R"(,"bbox":{"l":72,"t":700,"r":540,"b":680,"coord_origin":"BOTTOMLEFT"},"charspan":[0,)" +
             std::to_string(text.size()) + R"(]}],"orig":)" + json::quoted(text) + R"(,"text":)" + json::quoted(text) +
             (level ? R"(,"level":)" + std::to_string(level) : std::string()) + "}";
    children += R"({"$ref":")" + ref + R"("})";
    ++n;
  };
  add("title", 1, "Sparse Readers for Long Papers", 0);
  for (int p = 1; p <= pages; ++p) {
    if (p % 10 == 1) add("section_header", p, std::to_string(p / 10 + 1) + " Section of pages " + std::to_string(p), 1);
    for (int i = 0; i < 8; ++i)
      add("text", p,
          "Paragraph " + std::to_string(i + 1) + " of page " + std::to_string(p) +
              ": long papers are read sparsely, and a reader that skips must find its way back to the part that "
              "matters; anchors, outlines and notes give it that way, while the text stays whole around them.",
          0);
  }
  std::string page_map;
  for (int p = 1; p <= pages; ++p)
    page_map += (p > 1 ? "," : "") +
                ("\"" + std::to_string(p) + "\":{\"size\":{\"width\":612.0,\"height\":792.0},\"page_no\":") +
                std::to_string(p) + "}";
  return R"({"schema_name":"VellithDocument","version":"1.12.0","name":"paper","origin":{"mimetype":"application/pdf","binary_hash":1,"filename":"paper.pdf"},)"
         R"("furniture":{"self_ref":"#/furniture","children":[],"content_layer":"furniture","name":"_root_","label":"unspecified"},)"
         R"("body":{"self_ref":"#/body","children":[)" +
         children + R"(],"content_layer":"body","name":"_root_","label":"unspecified"},"groups":[],"texts":[)" + texts +
         R"(],"pictures":[],"tables":[],"key_value_items":[],"form_items":[],"pages":{)" + page_map + "}}";
}

long rss_kib(const fs::path& proc) {
  std::ifstream in(proc / "status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The program's own memory and that of the web view's processes (its children), in KiB.
std::pair<long, long> memory(const fs::path& home) {
  const std::string mark = "HOME=" + home.string();
  long own = 0, web = 0;
  std::vector<std::string> ours;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::error_code e1;
    if (fs::read_symlink(e.path() / "exe", e1) != fs::path(ZELTO_DESKTOP_BIN)) continue;
    std::ifstream environ(e.path() / "environ", std::ios::binary);
    std::string var;
    bool mine = false;
    while (std::getline(environ, var, '\0'))
      if (var == mark) mine = true;
    if (!mine) continue;
    ours.push_back(e.path().filename().string());
    own += rss_kib(e.path());
  }
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::ifstream stat(e.path() / "stat");
    std::string s;
    std::getline(stat, s);
    auto close = s.rfind(')');
    if (close == std::string::npos) continue;
    std::string comm = s.substr(s.find('(') + 1, close - s.find('(') - 1);
    int ppid = 0;
    char state = 0;
    if (std::sscanf(s.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (comm.rfind("WebKit", 0) == 0 && std::find(ours.begin(), ours.end(), std::to_string(ppid)) != ours.end())
      web += rss_kib(e.path());
  }
  return {own, web};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (auto why = window_test_unavailable(); !why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 2;
  }
  auto display = VirtualDisplay::ensure();
  if (!display) {
    std::fprintf(stderr, "%s\n", display.error().c_str());
    return 2;
  }
  const fs::path root = fs::temp_directory_path() / ("interface-page-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "home");
  fs::copy_file(fs::path(ZELTO_FIXTURES_DIR) / "e2e-ui" / "paper.pdf", root / "home" / "paper.pdf");
  const std::string document = paper_document(100);
  paper_test::TestServer service([&](const paper_test::TestRequest& r) -> paper_test::TestResponse {
    if (r.target == "/v1/convert/file/async") return {200, R"({"task_id":"t1"})"};
    if (r.target == "/v1/status/poll/t1") return {200, R"({"task_status":"success"})"};
    if (r.target == "/v1/result/t1") return {200, "{\"document\":{\"json_content\":" + document + "}}"};
    return {404, ""};
  });
  const WindowFolders folders{root / "home", {}};
  auto started = Session::start(desktop_launch(ZELTO_DESKTOP_BIN, folders, root), **display);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  Session& s = **started;
  auto fail = [&](const char* what) {
    std::fprintf(stderr, "%s\n%s\n", what, text_of(s, "body").substr(0, 2000).c_str());
    return 1;
  };
  if (!s.wait_for_selector("[data-testid=dashboard]")) return fail("no dashboard");
  if (!s.invoke("desktop_paper_engine_configure", "{\"settings\":{\"engine\":\"vellith-serve\",\"vellithServeUrl\":" +
                                                      json::quoted(service.url()) + "}}"))
    return fail("the paper engine was not configured");
  const std::string reader = "/desktop/reader/paper-bench";
  go(s, reader + "?source=" + (root / "home" / "paper.pdf").string());
  if (!s.wait_for_selector("[data-testid=paper-engine-start]", 30s)) return fail("no import prompt");
  (void)s.click("[data-testid=paper-engine-start]");
  const std::string paragraphs = "document.querySelectorAll('.paper-latexml p').length";
  if (!s.wait_for(paragraphs + " >= 800", 180s)) return fail("the 100-page paper did not open");

  // One case: the sections on or off (the page's diagnostic switch), then `rounds` loads of the
  // reader; the first load of each case is not counted.
  auto run = [&](bool sections) -> std::pair<std::vector<double>, std::pair<long, long>> {
    std::vector<double> times;
    std::pair<long, long> mem{0, 0};
    // The switch is read once per page load: set it, then load.
    (void)s.execute(sections ? "localStorage.removeItem('kv48-desktop-sections-off'); return true;"
                             : "localStorage.setItem('kv48-desktop-sections-off', '1'); return true;");
    for (int i = 0; i < rounds; ++i) {
      (void)s.execute("window.__leaving = true; location.href = " + json::quoted(reader) + "; return true;");
      if (!s.wait_for("!window.__leaving && !!performance.getEntriesByName('reader-first-render').length && " +
                          paragraphs + " >= 800",
                      120s)) {
        std::fprintf(stderr, "load %d: the reader did not render: %s\n", i, text_of(s, "body").substr(0, 400).c_str());
        return {times, mem};
      }
      auto state = s.execute("return performance.getEntriesByName('reader-first-render')[0].startTime;");
      if (!state || !state->is_number()) {
        std::fprintf(stderr, "load %d: no render mark: %s\n", i, string_of(state).c_str());
        return {times, mem};
      }
      if (i > 0) times.push_back(state->to_f64().value_or(0));
      std::this_thread::sleep_for(std::chrono::seconds(2));
      auto m = memory(root / "home");
      mem = {std::max(mem.first, m.first), std::max(mem.second, m.second)};
    }
    return {times, mem};
  };
  auto with = run(true);
  auto without = run(false);
  std::printf("reader page load, 100-page paper (%d loads per case, the first not counted)\n", rounds);
  std::printf("%-28s %18s %18s %16s\n", "case", "first render ms", "web view RSS MiB", "program RSS MiB");
  for (auto [name, r] : {std::pair{"sections on", &with}, std::pair{"sections off", &without}}) {
    if (r->first.empty()) {
      std::printf("%-28s %18s\n", name, "(no figure)");
      continue;
    }
    std::printf("%-28s %18.0f %18.1f %16.1f\n", name, median(r->first), r->second.second / 1024.0,
                r->second.first / 1024.0);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return with.first.empty() || without.first.empty() ? 1 : 0;
}
