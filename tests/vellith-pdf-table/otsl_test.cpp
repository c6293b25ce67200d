#include "vellith-pdf/table/otsl.h"

#include <gtest/gtest.h>

#include <vector>

namespace vellith::pdf::table {
namespace {

using namespace otsl;

// A hidden vector whose first value names the step, so the test sees which steps were kept.
std::vector<float> hidden_of(float step) { return std::vector<float>(kHiddenWidth, step); }

struct Pushed {
  TableDecodeState state;
  std::vector<bool> results;
  std::vector<float> kept_steps;  // first value of each retained vector
};

Pushed push_all(const std::vector<uint64_t>& tags) {
  Pushed p;
  for (size_t i = 0; i < tags.size(); ++i) {
    auto h = hidden_of(static_cast<float>(i));
    p.results.push_back(push_table_tag(p.state, tags[i], h));
    if (!p.results.back()) break;
  }
  for (size_t i = 0; i < p.state.cell_hidden.size(); i += kHiddenWidth) p.kept_steps.push_back(p.state.cell_hidden[i]);
  return p;
}

TEST(OtslDecodeState, FreshStateAndEndTagFirst) {
  auto p = push_all({kEnd});
  EXPECT_EQ(p.results, std::vector<bool>{false});
  EXPECT_EQ(p.state.sequence, std::vector<uint64_t>{kStart});
  EXPECT_TRUE(p.state.recorded_tags.empty());
  EXPECT_EQ(p.state.cell_count, 0u);
  EXPECT_TRUE(p.state.skip_next);
}

TEST(OtslDecodeState, SpanBookkeepingOfOneRow) {
  auto p = push_all({kFcel, kLcel, kLcel, kFcel, kNl});
  // The first fcel keeps nothing (skip_next starts set); the first lcel opens a span.
  EXPECT_EQ(p.kept_steps, (std::vector<float>{1, 3, 4}));
  EXPECT_EQ(p.state.span_ends, (std::map<uint64_t, int64_t>{{0, 1}}));
  EXPECT_EQ(p.state.cell_count, 3u);
  EXPECT_EQ(p.state.recorded_tags, (std::vector<uint64_t>{5, 6, 6, 5, 9}));
  EXPECT_EQ(p.state.row_tags, 0u);
}

TEST(OtslDecodeState, CorrectionsAfterUcelAndElsewhere) {
  struct Case {
    std::vector<uint64_t> in, recorded;
  } cases[] = {
      {{kUcel, kLcel}, {kUcel, kFcel}},
      {{kUcel, kXcel}, {kUcel, kFcel}},
      {{kFcel, kXcel}, {kFcel, kLcel}},
      {{kXcel}, {kLcel}},
  };
  for (const auto& c : cases) {
    auto p = push_all(c.in);
    EXPECT_EQ(p.state.recorded_tags, c.recorded);
    EXPECT_EQ(p.state.sequence.back(), c.recorded.back());
  }
  // The fcel made from lcel after ucel keeps no hidden state.
  auto p = push_all({kFcel, kEcel, kUcel, kLcel});
  EXPECT_EQ(p.kept_steps, (std::vector<float>{1, 2}));
  // A leading xcel becomes lcel and opens a span with its hidden vector.
  auto q = push_all({kXcel});
  EXPECT_EQ(q.kept_steps, (std::vector<float>{0}));
  EXPECT_EQ(q.state.span_ends, (std::map<uint64_t, int64_t>{{0, -1}}));
}

TEST(OtslDecodeState, SpanClosedByTagWithoutRoleKeepsMinusOne) {
  auto p = push_all({kFcel, kLcel, 1, kFcel});
  EXPECT_EQ(p.state.span_ends, (std::map<uint64_t, int64_t>{{0, -1}}));
  EXPECT_FALSE(p.state.in_lcel_run);
  EXPECT_EQ(p.state.recorded_tags, (std::vector<uint64_t>{5, 6, 1, 5}));
  // Id 1 retains nothing and counts towards the row.
  EXPECT_EQ(p.state.row_tags, 4u);
}

TEST(OtslDecodeState, RowLimitIs256Tags) {
  TableDecodeState s;
  auto h = hidden_of(0);
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(push_table_tag(s, kFcel, h)) << i;
  EXPECT_FALSE(push_table_tag(s, kFcel, h));
  EXPECT_EQ(s.recorded_tags.size(), 256u);
  EXPECT_EQ(s.row_tags, 256u);

  TableDecodeState t;
  for (int i = 0; i < 200; ++i) push_table_tag(t, kFcel, h);
  EXPECT_TRUE(push_table_tag(t, kNl, h));
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(push_table_tag(t, kFcel, h));
  EXPECT_FALSE(push_table_tag(t, kFcel, h));
}

TEST(OtslDecodeState, StatesForABatch) {
  auto states = new_table_decode_states(3);
  ASSERT_EQ(states.size(), 3u);
  for (const auto& s : states) EXPECT_EQ(s.sequence, std::vector<uint64_t>{kStart});
}

}  // namespace
}  // namespace vellith::pdf::table
