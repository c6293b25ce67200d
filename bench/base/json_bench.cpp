// Throughput of the JSON layer on a record list of the library-export shape: parse to values,
// pull-read with skipping, and write in both layouts. Reported as bytes per second of JSON text.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.h"
#include "base/process.h"

namespace json = base::json;

namespace {

std::string make_records(int n) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (int i = 0; i < n; ++i) {
    w.begin_object();
    // The last digit cycles through 0 to 9, so ids keep one length but repeat every ten records.
    w.member("id", "01HZX3K9Q7B8C2D4E6F8G0H2J" + std::to_string(i % 10));
    w.member("title", "A study of \"quoted\" things, part " + std::to_string(i));
    w.member("authors", std::vector<std::string>{"Ada Lovelace", "Alan Turing", "Grace Hopper"});
    w.member("year", 1900 + i % 125);
    w.member("score", 0.001 * i + 0.5);
    w.member("doi", std::optional<std::string>());
    // The quotes in the title and the newline, tab and two-byte character here make the text more
    // than plain ASCII runs.
    w.member("abstractText", std::string(400, 'a') + "\n\tcaf\xc3\xa9");
    w.end_object();
  }
  w.end_array();
  return out;
}

// Built on the first call and then shared; the parse, skip and write benchmarks make that call
// before their timed loops.
const std::string& corpus() {
  static const std::string text = make_records(5000);
  return text;
}

void BM_Parse(benchmark::State& state) {
  const std::string& text = corpus();
  for (auto _ : state) {
    auto v = json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse);

void BM_ReaderSkip(benchmark::State& state) {
  const std::string& text = corpus();
  for (auto _ : state) {
    json::Reader r(text);
    auto ok = r.skip_value();
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReaderSkip);

void BM_Write(benchmark::State& state) {
  // Parsed once outside the loop, so only writing is timed.
  auto v = json::parse(corpus()).value();
  auto layout = state.range(0) ? json::Layout::Indented : json::Layout::Compact;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = json::write(v, layout);
    // The size comes from the output itself because the two layouts differ in length; v never
    // changes, so the last size holds for every iteration.
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Write)->Arg(0)->Arg(1);

void BM_FormatFloat(benchmark::State& state) {
  std::string out;
  double x = 0.1;
  for (auto _ : state) {
    out.clear();
    json::append_float(out, x);
    // Stepping the value gives the formatter new digits each time (0.1, 0.10137, 0.10274) instead
    // of one repeated input.
    x += 1.37e-3;
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FormatFloat);

// The peer in the same run: Python's json module parsing and dumping the same text, timed
// inside Python so process start-up is left out.
void BM_PeerPythonJson(benchmark::State& state) {
  if (!base::find_program("python3")) {
    state.SkipWithError("python3 not found");
    return;
  }
  // The text is parsed once before the clock starts, which gives the write case its value. The
  // script then prints the mean seconds of five passes.
  const char* script =
      "import json,sys,time\n"
      "t=sys.stdin.read()\n"
      "op=sys.argv[1]\n"
      "v=json.loads(t)\n"
      "n=5\n"
      "s=time.perf_counter()\n"
      "for _ in range(n):\n"
      "  json.loads(t) if op=='parse' else json.dumps(v,separators=(',',':'),ensure_ascii=False)\n"
      "print((time.perf_counter()-s)/n)\n";
  const char* op = state.range(0) ? "write" : "parse";
  for (auto _ : state) {
    auto r = base::run_process({{"python3", "-c", script, op}}, corpus());
    if (!r || !r->status.success()) {
      state.SkipWithError("python3 failed");
      return;
    }
    // Takes the script's own figure as the iteration time; std::stod stops at the newline that
    // print adds.
    state.SetIterationTime(std::stod(r->out));
  }
  state.SetLabel(op);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().size()));
}
// Manual time makes the reported figure come from SetIterationTime, not from the process's run
// time. Three iterations of five passes time 15 passes per operation.
BENCHMARK(BM_PeerPythonJson)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3);

}  // namespace
