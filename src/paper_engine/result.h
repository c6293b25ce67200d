#pragma once
// What the web view receives about one parsed paper: its description, file URLs and blocks.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paper_engine/paper.h"
#include "paper_engine/structure.h"

namespace zelto::paper_engine {

struct PaperResult {
  std::string key;
  PaperMeta meta;
  std::string html_url, structure_url, pdf_url;
  std::optional<std::string> bilingual_url, bilingual_path;
  std::vector<ReaderBlock> blocks;
};

std::expected<PaperResult, std::string> build_paper_result(std::string_view key);
void paper_result_to_json(const PaperResult& r, std::string& out);

}  // namespace zelto::paper_engine
