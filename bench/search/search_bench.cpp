// search_bench [rows] [folder]: seeds `rows` papers (half English, half Chinese; default
// 100,000) into a fresh store, rebuilds the index (with the vector extension when
// ZELTO_SQLITE_VEC_PATH or the build's vec0.so is there), then times, each over many runs:
//   - the full-text phase of a query (top 20) against the same FTS5 statement run by the sqlite3
//     shell on the same file (its own timer, statement prepared and run each time);
//   - the two-character Chinese fallback;
//   - vector top 10 through the vector table and through the stored-vector scan, against a plain
//     scan of the same vectors held in memory as floats;
// and reports the rebuild time and the peak resident memory.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/env.h"
#include "search/engine.h"
#include "search/index.h"
#include "search/query.h"
#include "search/text.h"
#include "search/vec.h"
#include "store/db.h"

namespace se = zelto::search;
namespace st = zelto::store;
using Clock = std::chrono::steady_clock;

namespace {

struct Stats {
  double median, p95;
};

Stats stats(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

template <class F>
Stats time_runs(int runs, F f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return stats(ms);
}

const char* kZh =
    "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可也你能而子那得着下自之年过发后里道行所然家"
    "种事方"
    "多经么去法学如都同现当没动面起看定天还进好小部其些主样理心她本前开但因只从想实日军者意无力它与长把机十民第公此已工"
    "使情明性"
    "知全三又关点正业外将两高间由问很最重并物手应战向头文体政美相见被利什二等产或新己制身果加西斯月话合回特代内信表化老"
    "给世位次"
    "度门任常先海通教儿原东声提立及比员解水名真论处走义各入几口认条平系气题活尔更别打女变四神总何电数安少报才结反受目太"
    "量再感建"
    "务做接必场件计管期市直德资命山金指克许统区保至队形社便空决治展马科司五基眼书非则听白却界达光放强即像难且权思王象完"
    "设式色路";
// A synthetic English vocabulary of 20,000 words, so a query word matches a realistic share of the
// rows (about 1% for the two query words planted below), not a third of them.
const std::vector<std::string>& en_vocabulary() {
  static const std::vector<std::string> words = [] {
    const char* onsets[] = {"b", "c", "d", "f", "g", "l", "m", "n", "p", "r", "s", "t", "v", "st", "tr", "pl"};
    const char* vowels[] = {"a", "e", "i", "o", "u", "ea", "io"};
    std::mt19937 rng(11);
    std::vector<std::string> out;
    for (int i = 0; i < 20000; ++i) {
      std::string w;
      int syllables = 2 + static_cast<int>(rng() % 3);
      for (int k = 0; k < syllables; ++k) w += std::string(onsets[rng() % 16]) + vowels[rng() % 7];
      out.push_back(w);
    }
    return out;
  }();
  return words;
}

std::string zh_text(std::mt19937& rng, int chars) {
  static const std::u32string pool = [] {
    std::u32string out;
    std::string s = kZh;
    for (std::size_t i = 0; i < s.size();) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      char32_t cp = (c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F);
      out.push_back(cp);
      i += 3;
    }
    return out;
  }();
  std::u32string text;
  for (int i = 0; i < chars; ++i) text.push_back(pool[rng() % pool.size()]);
  std::string out;
  for (char32_t c : text) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

std::string en_text(std::mt19937& rng, int words) {
  const auto& vocab = en_vocabulary();
  std::string out;
  for (int i = 0; i < words; ++i) {
    if (i) out.push_back(' ');
    out += vocab[rng() % vocab.size()];
  }
  return out;
}

void seed(const std::string& path, int rows) {
  auto db = st::open_store(path);
  if (!db) throw std::runtime_error(db.error());
  std::mt19937 rng(7);
  auto done = st::run_in_transaction(*db, [&]() -> st::Status {
    auto ins = db->prepare(
        "INSERT INTO papers (id, title, authors_json, year, source_url, abstract_text, created_at, updated_at, "
        "sync_status, version_hash) VALUES (?1, ?2, '[]', 2024, ?3, ?4, ?5, ?5, 'SYNCED', ?1)");
    if (!ins) return std::unexpected(ins.error());
    for (int i = 0; i < rows; ++i) {
      bool zh = i % 2;
      std::string title = zh ? zh_text(rng, 12) : en_text(rng, 8);
      std::string abstract = zh ? zh_text(rng, 60) : en_text(rng, 40);
      if (zh && i % 101 == 1) abstract.insert(30, "模型");  // about 1% of the Chinese rows
      if (!zh && i % 98 == 0) abstract += " retrieval";
      if (!zh && i % 104 == 2) abstract += " embedding";
      ins->reset();
      ins->bind(1, "p" + std::to_string(i));
      ins->bind(2, title);
      ins->bind(3, "https://example.org/" + std::to_string(i));
      ins->bind(4, abstract);
      ins->bind(5, "2024-01-01T00:00:" + std::to_string(10 + i % 50) + "Z");
      if (auto r = ins->run(); !r) return r;
    }
    return {};
  });
  if (!done) throw std::runtime_error(done.error());
}

// The same FTS5 statement as the query's paper source, run by the sqlite3 shell `runs` times.
Stats shell_fts(const std::string& path, const std::string& match, int runs, const std::string& folder) {
  std::string sql =
      "SELECT paper_id, title, source_url, updated_at, snippet(rag_papers_fts, 0, '[', ']', '…', 20) AS "
      "snippet_text, bm25(rag_papers_fts) AS rank FROM rag_papers_fts WHERE rag_papers_fts MATCH '" +
      match + "' ORDER BY rank LIMIT 20;\n";
  auto script = std::filesystem::path(folder) / "shell.sql";
  {
    std::ofstream out(script);
    out << ".timer on\n.output /dev/null\n";
    for (int i = 0; i < runs; ++i) out << sql;
  }
  std::string cmd = "sqlite3 '" + path + "' < '" + script.string() + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<double> ms;
  char line[512];
  while (p && fgets(line, sizeof line, p)) {
    double real = 0;
    if (std::sscanf(line, "Run Time: real %lf", &real) == 1) ms.push_back(real * 1000.0);
  }
  if (p) pclose(p);
  if (ms.empty()) return {-1, -1};
  return stats(ms);
}

// Top 10 by dot product over floats held in memory: the floor any vector search is held to.
Stats plain_scan(const std::vector<float>& matrix, const se::Embedding& q, int runs) {
  const std::size_t n = matrix.size() / se::kEmbeddingDim;
  std::vector<std::pair<float, std::size_t>> best;
  return time_runs(runs, [&] {
    best.clear();
    for (std::size_t r = 0; r < n; ++r) {
      const float* v = matrix.data() + r * se::kEmbeddingDim;
      float s = 0;
      for (std::size_t i = 0; i < se::kEmbeddingDim; ++i) s += v[i] * q[i];
      if (best.size() < 10 || s > best.back().first) {
        best.emplace_back(s, r);
        std::sort(best.begin(), best.end(), [](auto& a, auto& b) { return a.first > b.first; });
        if (best.size() > 10) best.pop_back();
      }
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  std::string folder = argc > 2 ? argv[2] : (std::filesystem::temp_directory_path() / "search_bench").string();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
  if (!base::env_nonempty("ZELTO_SQLITE_VEC_PATH") && std::filesystem::exists(ZELTO_SQLITE_VEC))
    ::setenv("ZELTO_SQLITE_VEC_PATH", ZELTO_SQLITE_VEC, 1);
  const std::string path = folder + "/knowledge.sqlite";
  seed(path, rows);

  auto t0 = Clock::now();
  auto status = se::rebuild_rag_index(path, {});
  double rebuild_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!status) {
    std::fprintf(stderr, "rebuild failed: %s\n", status.error().c_str());
    return 1;
  }
  std::printf("rows %d, engine %s, vectors %llu\n", rows, status->engine.c_str(),
              static_cast<unsigned long long>(status->vectorCount));
  std::printf("index rebuild: %.0f ms\n", rebuild_ms);

  auto db = st::open_store(path);
  se::load_sqlite_vec(*db, {});
  const int runs = 50;
  const std::string english = "retrieval embedding";
  std::vector<se::Hit> hits;
  auto ours = time_runs(runs, [&] {
    hits.clear();
    (void)se::full_text_hits(*db, english, 20, std::nullopt, hits);
  });
  auto shell = shell_fts(path, se::match_expression(se::split_query_terms(english)), runs, folder);
  std::printf(
      "full-text top-20 (%zu hits): median %.2f ms, p95 %.2f ms; sqlite3 shell, same FTS5 query: median "
      "%.2f ms, p95 %.2f ms; ratio %.2fx\n",
      hits.size(), ours.median, ours.p95, shell.median, shell.p95, ours.median / shell.median);
  auto cjk = time_runs(runs, [&] {
    hits.clear();
    (void)se::full_text_hits(*db, "模型", 20, std::nullopt, hits);
  });
  std::printf("two-character Chinese fallback (%zu hits): median %.2f ms, p95 %.2f ms\n", hits.size(), cjk.median,
              cjk.p95);
  // A word no row holds: answered from the pair set, not by looking through every row.
  auto absent = time_runs(runs, [&] {
    hits.clear();
    (void)se::full_text_hits(*db, "缺席", 20, std::nullopt, hits);
  });
  std::printf("absent two-character Chinese word (%zu hits): median %.2f ms, p95 %.2f ms\n", hits.size(), absent.median,
              absent.p95);

  const std::string vq = "memory embedding search";
  // The same vectors as floats in memory.
  std::vector<float> matrix;
  {
    auto all = db->prepare("SELECT vector_json FROM rag_embeddings");
    while (all && all->step().value_or(false)) {
      auto v = se::read_vector_json(all->column_text(0));
      if (v && v->size() == se::kEmbeddingDim) matrix.insert(matrix.end(), v->begin(), v->end());
    }
  }
  auto q = se::embed_text_batch({vq}, {}).at(0);
  (void)se::search_rag_embeddings(*db, vq, 10, {});  // the first scan reads the stored vectors once
  // Interleaved, so a busy machine slows all three alike.
  std::vector<double> vec_ms, scan_ms, plain_ms;
  std::size_t vec_hits = 0, scan_hits = 0;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    auto r = se::search_rag_vec(*db, vq, 10, {});
    vec_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    vec_hits = r && *r ? (*r)->size() : 0;
    t = Clock::now();
    auto s2 = se::search_rag_embeddings(*db, vq, 10, {});
    scan_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    scan_hits = s2 ? s2->size() : 0;
    plain_ms.push_back(plain_scan(matrix, q, 1).median);
  }
  auto through_vec = stats(vec_ms), through_scan = stats(scan_ms), plain = stats(plain_ms);
  std::printf(
      "vector top-10: vector table median %.2f ms, p95 %.2f (%zu hits, %.2fx); stored-vector scan median "
      "%.2f ms, p95 %.2f (%zu hits, %.2fx); plain in-memory scan of %zu x 384 median %.2f ms, p95 %.2f\n",
      through_vec.median, through_vec.p95, vec_hits, through_vec.median / plain.median, through_scan.median,
      through_scan.p95, scan_hits, through_scan.median / plain.median, matrix.size() / se::kEmbeddingDim, plain.median,
      plain.p95);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak resident memory: %.0f MB\n", ru.ru_maxrss / 1024.0);
  return 0;
}
