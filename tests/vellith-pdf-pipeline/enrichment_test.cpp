// The page step's code and formula enrichment with a scripted model: which clusters are sent, the
// crops they get (scale, word-cell regions and margins), the slot loaded once, and the code
// language tag.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vellith-pdf/pipeline/enrichment.h"

namespace pl = vellith::pdf::pipeline;
using vellith::pdf::TextCell;

namespace {

struct Log {
  std::vector<std::pair<uint32_t, uint32_t>> crops;
  std::vector<bool> formula;
  int loads = 0;
};

struct ScriptedCodeFormula final : pl::CodeFormulaModel {
  std::shared_ptr<Log> log;
  std::expected<std::string, std::string> recognize(const pl::PageImage& crop, bool formula) override {
    log->crops.emplace_back(crop.width, crop.height);
    log->formula.push_back(formula);
    if (formula) return std::string("x^{2}");
    return std::string("<_sql_>  SELECT 1");
  }
};

pl::PipelineStages scripted(const std::shared_ptr<Log>& log) {
  pl::PipelineStages s;
  s.load_code_formula_model = [log](int) -> std::expected<std::unique_ptr<pl::CodeFormulaModel>, std::string> {
    ++log->loads;
    auto m = std::make_unique<ScriptedCodeFormula>();
    m->log = log;
    return m;
  };
  return s;
}

// A 200 x 100 point page drawn at 2 pixels per point.
pl::PipelinePage page_at_2() {
  pl::PipelinePage page;
  page.width = 200, page.height = 100, page.render_scale = 2.0f;
  page.page_image.width = 400, page.page_image.height = 200;
  page.page_image.rgb.assign(size_t(400) * 200 * 3, 255);
  return page;
}

}  // namespace

TEST(Enrichment, CodeLanguageTag) {
  using R = std::pair<std::string, std::optional<std::string>>;
  struct Case {
    std::string text;
    R want;
  } cases[] = {
      {"<_sql_>  SELECT 1", {"SELECT 1", "sql"}}, {"<_c_sharp_> int x;", {"<_c_sharp_> int x;", std::nullopt}},
      {"<__> x", {"<__> x", std::nullopt}},       {"<_py no end", {"<_py no end", std::nullopt}},
      {"print(1)", {"print(1)", std::nullopt}},   {"", {"", std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(pl::code_language_tag(c.text), c.want) << c.text;
}

TEST(Enrichment, CodeAndFormulaRegionsSwitchesAndTags) {
  auto log = std::make_shared<Log>();
  const auto stages = scripted(log);
  pl::PipelinePage page = page_at_2();
  // Two cells well inside the code cluster, one only half inside (it does not count).
  page.word_cells = {TextCell{"SELECT", 20, 20, 40, 30}, TextCell{"1", 42, 20, 50, 30},
                     TextCell{"half", 60, 20, 80, 30}};
  const std::vector<pl::LayoutCluster> clusters = {
      {"code", 0.9f, 10, 10, 70, 40}, {"formula", 0.9f, 100, 50, 150, 75}, {"picture", 0.9f, 0, 0, 10, 10}};
  struct Case {
    bool code, formula;
    std::vector<bool> asked;
  } cases[] = {{true, true, {false, true}}, {false, true, {true}}, {true, false, {false}}, {false, false, {}}};
  for (const auto& c : cases) {
    log->crops.clear(), log->formula.clear();
    pl::CodeFormulaSlot slot;
    std::vector<pl::ClusterEnrichment> slots(clusters.size());
    pl::run_code_formula_stage(stages, slot, clusters, c.code, c.formula, page, slots, 0);
    EXPECT_EQ(log->formula, c.asked) << c.code << c.formula;
    EXPECT_EQ(slots[0].code.has_value(), c.code);
    if (c.code) {
      EXPECT_EQ(*slots[0].code, "SELECT 1");
      EXPECT_EQ(slots[0].code_language, std::optional<std::string>("sql"));
      // Cells' box 20..50 x 20..30 plus 18%: 14.6..55.4 x 18.2..31.8 points at 1.67 px per point.
      EXPECT_EQ(log->crops.front(), (std::pair<uint32_t, uint32_t>{68, 23}));
    }
    EXPECT_EQ(slots[1].formula.has_value(), c.formula);
    if (c.formula) {
      EXPECT_EQ(*slots[1].formula, "x^{2}");
      // No cells: the cluster's 50 x 25 box plus 18%: 68 x 34 points at 1.67 px per point.
      EXPECT_EQ(log->crops.back(), (std::pair<uint32_t, uint32_t>{114, 57}));
    }
    EXPECT_FALSE(slots[2].formula || slots[2].code);
  }
}
