// Time to write the document JSON of a document with N items, for N = 1k, 10k and 100k, in
// both routes. The reported complexity should be O(N).
#include <benchmark/benchmark.h>

#include "vellith-core/json.h"

using namespace vellith;

namespace {

// A mix of the common items: headings, paragraphs with provenance, lists and small tables.
VellithDocument flat_document(std::int64_t items) {
  // Returns one node more than items, for the page info pushed first.
  auto d = new_document("bench.txt");
  push_node(d, node::PageInfo{1, 612, 792});
  for (std::int64_t i = 0; i < items; ++i) {
    // Of every eight items one is a heading, two are list items, one is a table and four (3, 4, 6
    // and 7) are placed paragraphs. For 1,000 items that is 125, 250, 125 and 500.
    switch (i % 8) {
      case 0: push_node(d, node::Heading{"Section " + std::to_string(i), 2}); break;
      case 1:
      case 2: {
        node::ListItem li;
        li.text = "item_" + std::to_string(i);
        li.enumerated = true;
        li.number = static_cast<std::uint64_t>(i);
        push_node(d, li);
        break;
      }
      case 5: {
        TableRecord t;
        t.rows = {{"a", "b", "c"}, {"1", "2", "3"}};
        push_node(d, node::Table{t});
        break;
      }
      default: {
        node::Placed p;
        // The text is escaped while the document is built, so that work stays out of the timed
        // loop.
        p.inner = node::Paragraph{escape_markdown_text("Paragraph text & more, number " + std::to_string(i))};
        p.page_no = 1;
        p.l = 72;
        p.t = 100.25f;
        p.r = 540;
        p.b = 120.5f;
        push_node(d, p);
      }
    }
  }
  return d;
}

// Every fiftieth item opens a group and the 49 after it become its children: 1,000 items give 20
// groups and 980 texts. Item 0 is a group, so section is set before the first text needs it.
VellithDocument tree_document(std::int64_t items) {
  auto d = new_document("bench.html");
  ItemTree t;
  std::optional<NodeIndex> section;
  for (std::int64_t i = 0; i < items; ++i) {
    if (i % 50 == 0) {
      section = add_tree_node(t, std::nullopt, ContentLayer::Body, item::Group{"section", "s"});
      continue;
    }
    item::Text x;
    // In each group items 1, 11, 21, 31 and 41 are list items and the other 44 texts are
    // paragraphs.
    x.label = (i % 10 == 1) ? "list_item" : "paragraph";
    x.text = "Tree paragraph number " + std::to_string(i);
    add_tree_node_with_prov(t, section, ContentLayer::Body, std::move(x),
                            ProvenanceItem{1, {72, 100, 540, 120, CoordOrigin::TopLeft}, 0, 10});
  }
  d.tree = std::move(t);
  return d;
}

// The document is built once, before the loop, so only the writing is timed.
void BM_FlatDocumentJson(benchmark::State& state) {
  const auto doc = flat_document(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string s = document_to_json(doc);
    bytes = s.size();
    benchmark::DoNotOptimize(s.data());
  }
  // The complexity fit needs N from each run; the three sizes registered below are its points.
  state.SetComplexityN(state.range(0));
  // The document does not change between iterations, so the length of the last string stands for
  // each of them.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_FlatDocumentJson)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_TreeDocumentJson(benchmark::State& state) {
  const auto doc = tree_document(state.range(0));
  for (auto _ : state) {
    std::string s = document_to_json(doc);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_TreeDocumentJson)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
