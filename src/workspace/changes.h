// Change counts of the rows a workspace's after-scan steps read, kept in the store by triggers,
// and the counts each step saw when it last ran. A rescan that changed no file passes over every
// step whose rows have not moved since: rerun, it would write nothing.
//
// The counts are sound by construction: every insert, update or delete of a counted table moves
// its count, whoever writes it. A step's mark is stored only when no other connection committed
// while it ran, so a change made beside it is never taken as seen.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/registry.h"

namespace zelto::workspace {

// The counted tables, by what they hold. The graph's own tables are not counted: only the graph
// step writes the nodes and edges it compares (what the browser extension adds are nodes and
// edges of its own, and an edge's status is not compared).
enum class Source : std::size_t { files, blocks, inbox, review, suggestions, dossiers, tasks, conflicts };
inline constexpr std::size_t kSourceCount = 8;

// Creates the count and mark tables and the counting triggers, once per database; all or nothing.
// Called before a scan writes anything, so every write after the first mark is counted.
Status ensure_change_counts(Connection& db);

// One step over one connection. `begin` reads the counts of the step's sources and the mark the
// step left when it last ran; the step then runs on the same connection (or not), and `finish`
// keeps the counts after it as the new mark. Any failure to read leaves the step unmarked, so it
// runs.
class StepMark {
 public:
  static StepMark begin(Connection& db, const std::string& workspace_id, std::string_view step,
                        std::initializer_list<Source> sources);
  // Every source as the step last saw it.
  bool unchanged() const;
  // Every source but `s` as the step last saw it, and `s` moved.
  bool only_moved(Source s) const;
  // Stores the counts after a completed run as the step's mark (unless another connection
  // committed since `begin`); a failed run calls nothing, and the old mark stays behind.
  void finish();

 private:
  StepMark(Connection& db) : db_(&db) {}
  Connection* db_;
  std::string workspace_id_, step_;
  std::vector<Source> sources_;
  bool known_ = false;  // counts, mark and version were all read
  std::int64_t version_ = 0;
  std::array<std::int64_t, kSourceCount> counts_{};
  std::vector<std::int64_t> marked_;  // empty: no mark
};

}  // namespace zelto::workspace
