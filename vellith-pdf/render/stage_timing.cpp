/*
 * Sums wall-clock time and call counts per stage key in one process-wide table and formats them as
 * a report, costliest stage first. An atomic switch, settled from the environment on first use,
 * gates recording and reporting. A mutex guards the table, so several threads may record at once;
 * the report sorts and formats a copy taken under that lock.
 */
#include "vellith-pdf/render/stage_timing.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "base/env.h"

namespace vellith::pdf {

namespace {

bool read_switch() { return base::env_flag("VELLITH_TIMING"); }

std::atomic<int>& timing_state() {  // -1 unread, 0 off, 1 on
  static std::atomic<int> s{-1};
  return s;
}

struct Table {
  std::mutex mu;
  // The transparent comparator lets a lookup use a string_view, so a std::string is built only for
  // a new key.
  std::map<std::string, std::pair<unsigned __int128, uint64_t>, std::less<>> entries;
};
Table& table() {
  static Table t;
  return t;
}

}  // namespace

bool stage_timing_enabled() {
  int s = timing_state().load(std::memory_order_relaxed);
  if (s < 0) {
    static std::once_flag once;
    std::call_once(once, [] {
      int expected = -1;
      // Replaces only the unread state, so a value already stored is kept.
      timing_state().compare_exchange_strong(expected, read_switch() ? 1 : 0);
    });
    s = timing_state().load(std::memory_order_relaxed);
  }
  return s == 1;
}

void set_stage_timing_for_testing(bool on) {
  (void)stage_timing_enabled();
  // The call above has already settled the environment value, so this store overrides it for later
  // readers.
  timing_state().store(on ? 1 : 0);
}

void record_stage_time(const char* key, unsigned __int128 nanoseconds) {
  if (!stage_timing_enabled() || !key) return;
  Table& t = table();
  std::lock_guard lk(t.mu);
  auto it = t.entries.find(std::string_view(key));
  if (it == t.entries.end()) it = t.entries.emplace(key, std::pair<unsigned __int128, uint64_t>{0, 0}).first;
  it->second.first += nanoseconds;
  it->second.second += 1;
}

std::vector<StageTotal> stage_timings_snapshot() {
  Table& t = table();
  std::lock_guard lk(t.mu);
  std::vector<StageTotal> out;
  for (auto& [k, v] : t.entries) out.push_back({k, v.first, v.second});
  return out;
}

std::string format_timing_report() {
  if (!stage_timing_enabled()) return {};
  auto rows = stage_timings_snapshot();
  // The snapshot arrives in key order, and a stable sort keeps that order between equal totals.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const StageTotal& a, const StageTotal& b) { return a.nanoseconds > b.nanoseconds; });
  unsigned __int128 sum = 0;
  for (auto& r : rows) sum += r.nanoseconds;
  std::string out = "=== VELLITH timing (per stage, wall-clock) ===\n";
  for (auto& r : rows) {
    double ms = static_cast<double>(r.nanoseconds) / 1e6;
    // Recorded events may all have zero duration, which would otherwise divide by zero.
    double pct = sum == 0 ? 0.0 : static_cast<double>(r.nanoseconds) / static_cast<double>(sum) * 100.0;
    out += fmt::format("  {:<22} {:>9.1f} ms  {:>5.1f}%  ({} calls)\n", r.key, ms, pct, r.count);
  }
  // Stages that nest or run in parallel are each counted in full, so this sum can exceed the
  // elapsed time.
  out += fmt::format("  {:<22} {:>9.1f} ms\n", "TOTAL (summed)", static_cast<double>(sum) / 1e6);
  return out;
}

void print_timing_report() {
  if (!stage_timing_enabled()) return;
  std::string s = format_timing_report();
  std::fwrite(s.data(), 1, s.size(), stderr);
}

}  // namespace vellith::pdf
