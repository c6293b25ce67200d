// Time per library write on a library of 100,000 papers: `create_annotation` (the row and its
// index row in one transaction, opening included) against the same insert without the index
// update, once by one writer and once by eight writer processes at the same time.
//
//   store_write_bench [papers=100000] [writes=200]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "store/db.h"
#include "store/domain/library.h"
#include "store/domain/notes.h"
#include "store/ids.h"

namespace st = zelto::store;
using Clock = std::chrono::steady_clock;

namespace {

// Targets wrap after 1,000 papers while the block id and text keep the full number: 1234 gives
// paper-234 and b1234. The library needs at least 1,000 papers for every target to exist.
st::AnnotationInput input(int i) {
  return st::AnnotationInput{"PAPER", "paper-" + std::to_string(i % 1000), "b" + std::to_string(i),
                             "selected words of the reader, number " + std::to_string(i), "a note"};
}

// The annotation row that create_annotation writes, without its index row.
st::Status bare_insert(const std::string& path, int i) {
  // The store is opened inside the call, so the time of a bare insert includes opening, as that of
  // create_annotation does.
  auto in = input(i);
  auto db = st::open_store(path);
  if (!db) return std::unexpected(db.error());
  return st::run_in_transaction(*db, [&]() -> st::Status {
    // Parameter 7 is used twice, so created_at and updated_at hold the same instant.
    auto s = db->prepare(
        "INSERT INTO annotations (id, target_type, target_id, block_id, selected_text, content, "
        "source_type, source_id, citations_json, type, is_paid_layer, price, is_unlocked, author_name, "
        "created_at, updated_at, sync_status, version_hash, highlight_color) VALUES (?1, ?2, ?3, ?4, "
        "?5, ?6, NULL, NULL, '[]', 'highlight', 0, 0, 1, '我', ?7, ?7, 'PENDING_PUSH', ?8, NULL)");
    if (!s) return std::unexpected(s.error());
    std::string now = st::now_rfc3339();
    // All eight binds run, in order, while the list is built; the loop then returns the first
    // error from the transaction's body, and the insert is not run.
    for (auto r :
         {s->bind(1, st::new_ulid()), s->bind(2, in.targetType), s->bind(3, in.targetId), s->bind(4, in.blockId),
          s->bind(5, in.selectedText), s->bind(6, in.note), s->bind(7, now), s->bind(8, st::version_hash("ann"))}) {
      if (!r) return r;
    }
    return s->run();
  });
}

// Drops the created annotation and keeps only success or error, so that it has the same signature
// as bare_insert and the timing functions can take either through Write.
st::Status indexed_write(const std::string& path, int i) {
  auto made = st::create_annotation(input(i), path);
  if (!made) return std::unexpected(made.error());
  return {};
}

using Write = st::Status (*)(const std::string&, int);

// A failed write ends the program, so the mean covers successful writes only. The offset lets the
// caller give every batch its own range of numbers.
double sequential_us(const std::string& path, Write write, int writes, int offset) {
  auto start = Clock::now();
  for (int i = 0; i < writes; ++i) {
    if (auto r = write(path, offset + i); !r) {
      std::fprintf(stderr, "write failed: %s\n", r.error().c_str());
      std::exit(1);
    }
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / writes;
}

// Eight processes of `per_writer` writes each; the wall time per write, and the failures.
double concurrent_us(const std::string& path, Write write, int per_writer, int offset, int& failed) {
  // The clock covers the forks and the waiting as well as the writes.
  auto start = Clock::now();
  std::vector<pid_t> kids;
  for (int w = 0; w < 8; ++w) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // The failure count goes back through the exit status, which carries only 8 bits, hence the
      // cap at 100. Leaving by _exit skips the exit handlers and stdio flush, so output buffered
      // before the fork is not printed again by a child.
      int bad = 0;
      for (int i = 0; i < per_writer; ++i) {
        // Each writer has its own block of numbers: with offset 1000000 and 50 writes, writer 3
        // uses 1000150 to 1000199.
        if (!write(path, offset + w * per_writer + i)) ++bad;
      }
      ::_exit(bad > 100 ? 100 : bad);
    }
    kids.push_back(pid);
  }
  failed = 0;
  for (pid_t pid : kids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that did not exit normally reports no count, so all its writes are taken as failed.
    failed += WIFEXITED(status) ? WEXITSTATUS(status) : per_writer;
  }
  // Wall time is divided by the writes of all processes together: 0.4 s for 8 x 50 gives 1000 us.
  // It measures throughput, not how long one write waited, and failed writes stay in the divisor.
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / (8 * per_writer);
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  int writes = argc > 2 ? std::atoi(argv[2]) : 200;
  auto dir = std::filesystem::temp_directory_path() / ("store-write-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "knowledge.sqlite").string();
  std::vector<st::DesktopLocalPaperRecord> papers(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto& p = papers[static_cast<std::size_t>(i)];
    p.id = "paper-" + std::to_string(i);
    p.title = "On the structure of things, part " + std::to_string(i);
    p.authors = {"Ada Lovelace"};
    p.sourceUrl = "https://example.org/papers/" + std::to_string(i);
    p.abstractText = "We study the structure of things in " + std::to_string(i) + " parts.";
    p.createdAt = p.updatedAt = "2024-01-01T00:00:00Z";
    p.syncStatus = "SYNCED";
    p.versionHash = "paper-" + std::to_string(i);
  }
  if (auto r = st::store_replace_papers(path, papers); !r) {
    std::fprintf(stderr, "setup failed: %s\n", r.error().c_str());
    return 1;
  }
  // Destroys the records and their strings before any write is timed or any child forked; the
  // vector keeps its own array.
  papers.clear();

  double bare = 1e30, indexed = 1e30;
  for (int round = 0; round < 3; ++round) {
    // The ranges do not overlap: with 200 writes, round 0 uses 0 to 199 bare and 200 to 399
    // indexed, and the last indexed round ends at 1199.
    bare = std::min(bare, sequential_us(path, bare_insert, writes, round * 2 * writes));
    indexed = std::min(indexed, sequential_us(path, indexed_write, writes, (round * 2 + 1) * writes));
  }
  // Eight processes share the disk's flushes and SQLite's busy back-off; the best of three
  // alternating rounds of each keeps other load on the machine out of the figure.
  int bare_failed = 0, indexed_failed = 0;
  double bare8 = 1e30, indexed8 = 1e30;
  for (int round = 0; round < 3; ++round) {
    int failed = 0;
    // Rounds are 1000 numbers apart, enough for the 400 writes of one round, and the two kinds
    // start a million apart.
    bare8 = std::min(bare8, concurrent_us(path, bare_insert, 50, 1000000 + round * 1000, failed));
    // Each call resets failed to zero, so it is added up before the next call. Three rounds of 400
    // writes give the 1200 in the printed lines.
    bare_failed += failed;
    indexed8 = std::min(indexed8, concurrent_us(path, indexed_write, 50, 2000000 + round * 1000, failed));
    indexed_failed += failed;
  }

  std::printf("papers in the library:                 %d\n", n);
  std::printf("one writer, insert without the index:  %8.0f us per write\n", bare);
  std::printf("one writer, create_annotation:         %8.0f us per write\n", indexed);
  std::printf("ratio (target <= 2.0):                 %8.2f\n", indexed / bare);
  std::printf("8 writers x 50, insert only:           %8.0f us per write (%d of 1200 failed)\n", bare8, bare_failed);
  std::printf("8 writers x 50, create_annotation:     %8.0f us per write (%d of 1200 failed)\n", indexed8,
              indexed_failed);
  std::printf("ratio (target <= 2.0):                 %8.2f\n", indexed8 / bare8);
  std::filesystem::remove_all(dir);
  return 0;
}
