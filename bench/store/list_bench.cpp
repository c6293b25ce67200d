// `list_local_papers` through the real dispatcher (argument decoding, path resolution, the
// store's open with its version check, the query, the row mapper, the JSON answer) against a
// plain SQLite open, prepare and step of the same query on the same file, each reading every
// column of the eight rows. Runs alternate so both sides see the same machine; the best round
// of each is reported with their ratio.
//
//   store_list_bench [papers=1000] [rounds=9] [calls=400]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "shell/invocation.h"
#include "store/domain/library.h"
#include "store/mappers.h"

namespace st = zelto::store;
using Clock = std::chrono::steady_clock;

namespace {

// Each field is derived from the index alone, so every run builds the same library. Ids are
// distinct, and the roughly 300-byte abstract gives each row some weight to read.
std::vector<st::DesktopLocalPaperRecord> papers(int n) {
  std::vector<st::DesktopLocalPaperRecord> out(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto& p = out[static_cast<std::size_t>(i)];
    char stamp[40];
    // Zero-padded fields of fixed width make text order equal time order, which the ORDER BY on
    // created_at relies on. Paper 13 gets 2024-02-14T13:13:00Z. The pattern repeats after 840
    // papers, so papers 0 and 840 share a stamp.
    std::snprintf(stamp, sizeof stamp, "2024-%02d-%02dT%02d:%02d:00Z", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
    p.id = "paper-" + std::to_string(i);
    p.title = "On the structure of things, part " + std::to_string(i);
    p.authors = {"Ada Lovelace", "Alan Turing"};
    p.year = 1990 + i % 35;
    p.sourceUrl = "https://example.org/papers/" + std::to_string(i);
    p.abstractText = std::string(300, 'a') + " " + std::to_string(i);
    p.createdAt = stamp;
    p.updatedAt = stamp;
    p.syncStatus = "SYNCED";
    p.versionHash = "paper-" + std::to_string(i);
  }
  return out;
}

// Opens and closes its own connection on each call, so the baseline pays for opening and preparing
// every time and not only for stepping. The byte total it returns lets per_call_us notice a run
// that read nothing.
std::size_t plain_list(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "open failed\n");
    std::exit(1);
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  // If the prepare fails, stmt stays null, the first step does not return a row, and the function
  // returns 0 bytes.
  sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
  std::size_t bytes = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int c = 0, n = sqlite3_column_count(stmt); c < n; ++c) {
      // The text call must come before the byte count: it converts the value to UTF-8, and the
      // count then refers to that form. A year such as 1990 adds 4 bytes, a NULL adds none.
      sqlite3_column_text(stmt, c);
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
    }
  }
  // The statement is finalized first because sqlite3_close_v2 keeps a connection alive while it
  // still has statements.
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  return bytes;
}

std::size_t dispatched_list(const std::string& args) {
  std::size_t bytes = 0;
  bool ok = false;
  zelto::shell::Invocation inv;
  inv.command = "list_local_papers";
  inv.args_json = args;
  // The callback writes to locals by reference, so the answer has to arrive before handle_invoke
  // returns. If none has come by then, ok is still false and the program stops as if rejected.
  inv.reply = zelto::shell::Reply([&](bool answered_ok, std::string payload) {
    ok = answered_ok;
    bytes = payload.size();
  });
  zelto::app::handle_invoke(std::move(inv));
  if (!ok) {
    std::fprintf(stderr, "list_local_papers was rejected\n");
    std::exit(1);
  }
  return bytes;
}

// Mean time of one call over a batch. Summing the results keeps each one in use and shows
// afterwards whether anything was read; calls is the divisor and must be above zero.
template <class F>
double per_call_us(int calls, F f) {
  auto start = Clock::now();
  std::size_t sink = 0;
  for (int i = 0; i < calls; ++i) sink += f();
  auto took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  if (sink == 0) std::fprintf(stderr, "nothing was read\n");
  return took / calls;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  int calls = argc > 3 ? std::atoi(argv[3]) : 400;
  // The process id in the name keeps two runs at the same time out of each other's database.
  auto dir = std::filesystem::temp_directory_path() / ("store-list-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "knowledge.sqlite").string();
  if (auto r = st::store_replace_papers(path, papers(n)); !r) {
    std::fprintf(stderr, "setup failed: %s\n", r.error().c_str());
    return 1;
  }
  std::string sql =
      "SELECT " + st::record_columns<st::DesktopLocalPaperRecord>() + " FROM papers ORDER BY created_at DESC LIMIT 8";
  std::string args = "{\"dbPath\":\"" + path + "\"}";
  // The start value is larger than any real time, so the first round replaces it.
  double best_plain = 1e30, best_store = 1e30;
  for (int r = 0; r < rounds; ++r) {
    best_plain = std::min(best_plain, per_call_us(calls, [&] { return plain_list(path, sql); }));
    best_store = std::min(best_store, per_call_us(calls, [&] { return dispatched_list(args); }));
  }
  std::printf("papers in the library:              %d\n", n);
  std::printf("plain SQLite open+prepare+step:     %8.1f us per call\n", best_plain);
  std::printf("list_local_papers via dispatcher:   %8.1f us per call\n", best_store);
  // With 100 us for plain SQLite and 125 us through the dispatcher this prints 1.25, which is
  // within the target.
  std::printf("ratio (target <= 1.30):             %8.2f\n", best_store / best_plain);
  std::filesystem::remove_all(dir);
  return 0;
}
