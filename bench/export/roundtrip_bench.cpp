// Export and restore of a library with `records` rows of each of the six kinds: the library
// export (notes, manifest, snapshots and bundle) and the restore (read, check, one transaction
// with the index upkeep) against the sqlite3 program dumping the same six tables to SQL text and
// loading that text into a fresh file. Each side runs as a fresh process, so its peak resident
// memory is its own (wait4's ru_maxrss); the best of `rounds` is reported.
//
//   export_roundtrip_bench [records=10000] [rounds=3] [layout=markdown|vault]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/random.h"
#include "export/library_export.h"
#include "export/restore.h"
#include "store/domain/flashcards.h"
#include "store/domain/library.h"
#include "store/domain/notes.h"

namespace fs = std::filesystem;
namespace st = zelto::store;
namespace ex = zelto::exporting;
using Clock = std::chrono::steady_clock;

namespace {

// Spreads the row number over month, day, hour and minute: the month moves every row, the day
// every 12 rows, the hour every 336. Row 400 gives month 1 + 4, day 1 + 33 % 28 = 6, hour 1 and
// minute 40, so "2025-05-06T01:40:00Z". Days stop at 28 so that the date exists in every month.
// Later rows do not always get later stamps.
std::string stamp(std::size_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2025-%02zu-%02zuT%02zu:%02zu:00Z", 1 + i % 12, 1 + (i / 12) % 28, (i / 336) % 24,
                i % 60);
  return buf;
}

// Builds all six record sets in memory first, then stores them one kind at a time. Ids and hashes
// derive from the row number alone, so the same `n` gives the same library on every run.
void seed(const std::string& db, std::size_t n) {
  std::vector<st::DesktopViewpointRecord> vps(n);
  std::vector<st::DesktopLocalAnnotationRecord> anns(n);
  std::vector<st::DesktopLocalFlashcardRecord> cards(n);
  std::vector<st::DesktopLocalPaperRecord> papers(n);
  std::vector<st::DesktopLocalBookRecord> books(n);
  std::vector<st::DesktopLocalArticleRecord> articles(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string s = stamp(i), k = std::to_string(i);
    // One hit per row, copied into both the viewpoint and the annotation, so each of those carries
    // exactly one citation.
    st::DesktopLocalRagHitRecord hit;
    hit.id = "h" + k;
    hit.kind = "paper";
    hit.title = "A cited paper " + k;
    hit.snippet = std::string(120, 's');
    hit.citation = "[" + k + "]";
    // Filled by position, so the order here must follow the record's field order; two swapped
    // string fields would still compile.
    vps[i] = {"vp" + k, "观点 " + k + " " + std::string(400, 'v'), "paper", "p" + k, {hit}, false, s, s, "PENDING_PUSH",
              "vp-" + k};
    auto& a = anns[i];
    a.id = "an" + k;
    a.targetType = "paper";
    a.targetId = "p" + k;
    a.blockId = "b" + k;
    a.selectedText = std::string(200, 't');
    a.note = "注记 " + k;
    a.citations = {hit};
    a.type = "highlight";
    a.author = "me";
    a.createdAt = a.updatedAt = s;
    a.syncStatus = "PENDING_PUSH";
    a.versionHash = "ann-" + k;
    auto& f = cards[i];
    f.id = "fc" + k;
    f.front = "front " + k;
    f.back = std::string(150, 'b');
    f.source = "manual";
    f.createdAt = f.updatedAt = s;
    auto& p = papers[i];
    p.id = "pa" + k;
    p.title = "On the structure of things, part " + k;
    p.authors = {"Ada Lovelace", "Alan Turing"};
    // Years cycle through 2000 to 2024.
    p.year = 2000 + static_cast<std::int64_t>(i % 25);
    p.doi = "10.1/" + k;
    p.sourceUrl = "https://example.org/p/" + k;
    p.abstractText = std::string(600, 'a');
    p.createdAt = p.updatedAt = s;
    p.syncStatus = "PENDING_PUSH";
    p.versionHash = "paper-" + k;
    auto& b = books[i];
    b.id = "bk" + k;
    b.title = "Book " + k;
    b.isbn = "978" + k;
    b.sourceUrl = "https://example.org/b/" + k;
    b.createdAt = b.updatedAt = s;
    b.syncStatus = "PENDING_PUSH";
    b.versionHash = "book-" + k;
    auto& t = articles[i];
    t.id = "ar" + k;
    t.title = "Article " + k;
    t.sourceUrl = "https://example.org/a/" + k;
    t.summary = std::string(300, 'm');
    t.markdownKey = "articles/a" + k + ".md";
    t.createdAt = t.updatedAt = s;
    t.syncStatus = "PENDING_PUSH";
    t.versionHash = "article-" + k;
  }
  // The chain stops at the first store that fails, and the kinds after it are not written.
  bool ok = st::store_replace_viewpoints(db, vps) && st::store_replace_annotations(db, anns) &&
            st::store_replace_flashcards(db, cards) && st::store_replace_papers(db, papers) &&
            st::store_replace_books(db, books) && st::store_replace_articles(db, articles);
  if (!ok) {
    std::fprintf(stderr, "seeding failed\n");
    std::exit(1);
  }
}

// Zero `seconds` doubles as "nothing measured yet", which best() relies on for the first round.
struct Run {
  double seconds = 0;
  long peak_kib = 0;
};

// Runs `argv` as a fresh process (so its peak resident set is its own, not the seeding
// parent's); wall time measured around it, peak from wait4's ru_maxrss.
Run timed_process(const std::vector<std::string>& argv, const std::string& stdin_path = "",
                  const std::string& stdout_path = "") {
  // Taken before the fork, so process creation, exec and program start-up count towards the time.
  auto t0 = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Redirection happens in the child, so the parent's own streams stay untouched and the program
    // started by exec inherits the new ones. An empty path keeps the inherited stream. Exit code
    // 126 marks a failed redirection and 127 a failed exec; `_exit` avoids flushing stdio buffers
    // copied from the parent.
    if (!stdin_path.empty() && !std::freopen(stdin_path.c_str(), "r", stdin)) ::_exit(126);
    if (!stdout_path.empty() && !std::freopen(stdout_path.c_str(), "w", stdout)) ::_exit(126);
    // These pointers borrow the strings in `argv`, which outlive the exec call; execvp needs the
    // closing null to find the end of the list.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  // One failed side ends the whole benchmark, so no figures are printed from a partial run. The
  // number shown is the raw wait status: an exit code of 1 appears as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
    std::exit(1);
  }
  r.peak_kib = ru.ru_maxrss;
  return r;
}

// Keeps the shortest time but the largest peak, so the two may come from different rounds: 1.2 s
// with 900 KiB, then 1.0 s with 950 KiB, gives 1.0 s and 950 KiB.
void best(Run& into, const Run& r) {
  if (into.seconds == 0 || r.seconds < into.seconds) into.seconds = r.seconds;
  into.peak_kib = std::max(into.peak_kib, r.peak_kib);
}

}  // namespace

int main(int argc, char** argv) {
  // The measured sides, run as processes of their own by the driver below.
  if (argc >= 3 && std::string_view(argv[1]) == "--export") {
    // Only the exact word "vault" selects the vault layout; any other value, or none, passes no
    // layout.
    auto r = ex::desktop_export_markdown(argv[2], argc > 3 && std::string_view(argv[3]) == "vault"
                                                      ? std::optional<std::string>("obsidian-vault")
                                                      : std::nullopt);
    if (!r) std::fprintf(stderr, "export: %s\n", r.error().c_str());
    return r ? 0 : 1;
  }
  if (argc >= 3 && std::string_view(argv[1]) == "--restore") {
    auto r = ex::desktop_restore_markdown(argv[2]);
    if (!r) std::fprintf(stderr, "restore: %s\n", r.error().c_str());
    return r ? 0 : 1;
  }
  std::size_t records = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  std::string layout = argc > 3 ? argv[3] : "markdown";
  // The random suffix keeps runs going on at the same time out of each other's folders.
  fs::path root = fs::temp_directory_path() / ("export-bench-" + base::random_hex(6));
  fs::create_directories(root / "data");
  fs::create_directories(root / "home");
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::unsetenv("APPDATA");
  // The export child is told only its output folder, not this path, so the path has to match where
  // the library looks under the environment set just above, which the children inherit.
  const std::string db = (root / "data" / "Zeltoria" / "local" / "knowledge.sqlite").string();
  seed(db, records);

  Run exp, res, dump, load;
  std::string last_folder;
  // Resolves to the running binary itself, so the children start correctly whatever `argv[0]` or
  // the current folder is.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  for (int round = 0; round < rounds; ++round) {
    // A folder per round, so the listing below sees that round's export alone.
    fs::path out = root / ("exports-" + std::to_string(round));
    best(exp, timed_process({self, "--export", out.string(), layout}));
    // Keeps the last entry listed, which counts on the export leaving a single entry in `out`.
    for (const auto& e : fs::directory_iterator(out)) last_folder = e.path().string();
    best(res, timed_process({self, "--restore", last_folder}));
    const std::string sql = (root / ("dump-" + std::to_string(round) + ".sql")).string();
    // A new file name each round, so the load starts from an empty database instead of meeting the
    // tables of the round before.
    const std::string fresh = (root / ("fresh-" + std::to_string(round) + ".sqlite")).string();
    best(dump,
         timed_process({"sqlite3", db, ".dump viewpoints annotations flashcards papers books local_article_captures"},
                       "", sql));
    // Reads the SQL file the dump just wrote; timed_process has already waited for that process,
    // so the file is complete.
    best(load, timed_process({"sqlite3", fresh}, sql, "/dev/null"));
  }
  // Counts the files of the last round's export only, not the sum over rounds.
  std::uintmax_t export_bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(last_folder))
    if (e.is_regular_file()) export_bytes += e.file_size();

  std::printf("library of %zu records of each of six kinds (%s layout), best of %d\n", records, layout.c_str(), rounds);
  std::printf("  export:  %.3f s, peak %ld KiB, %.1f MiB written\n", exp.seconds, exp.peak_kib,
              static_cast<double>(export_bytes) / (1 << 20));
  std::printf("  restore: %.3f s, peak %ld KiB\n", res.seconds, res.peak_kib);
  std::printf("  sqlite3 .dump of the six tables: %.3f s, peak %ld KiB \n", dump.seconds, dump.peak_kib);
  std::printf("  sqlite3 load of that dump:       %.3f s, peak %ld KiB \n", load.seconds, load.peak_kib);
  // With an error code passed in, a failed clean-up does not throw after the results are printed.
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
