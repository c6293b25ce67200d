/*
 * Plain records for a paper's outline and its readable blocks, with functions that turn them into
 * JSON and read the blocks back. The writers append to out without clearing it, so a caller can
 * embed their result in a larger document. Optional fields that are empty are omitted from the
 * output.
 */
#pragma once
// `structure.json` and `blocks.json`: the paper's outline and its readable blocks.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::paper_engine {

struct TocEntry {
  std::string id;
  std::string title;
  std::optional<std::string> number;
  uint32_t level = 1;
};

struct FloatEntry {
  std::string id;
  std::optional<std::string> label, caption, image_url;
};

struct EquationEntry {
  std::string id;
  std::optional<std::string> number, tex;
};

struct BibEntry {
  std::string id;
  std::optional<std::string> key;
  std::string raw_text;
  std::optional<std::string> arxiv_id, doi, url;
};

struct PaperStructure {
  uint32_t version = 1;
  std::string source = "pdf_heuristic";
  std::vector<TocEntry> toc;
  // Map keys and the id inside an entry are both written out, and nothing here makes them agree;
  // whoever fills the maps has to keep them equal.
  std::map<std::string, FloatEntry> figures, tables;
  std::map<std::string, EquationEntry> equations;
  std::map<std::string, BibEntry> bibliography;
};

struct ReaderBlock {
  std::string id;
  std::string type;
  std::string text;
  std::optional<uint32_t> level;
  std::optional<std::string> section_kind, src, alt;
};

void paper_structure_to_json(const PaperStructure& s, std::string& out);
void reader_block_to_json(const ReaderBlock& b, std::string& out);
void reader_blocks_to_json(const std::vector<ReaderBlock>& blocks, std::string& out);

// Reads the whole `blocks.json` array.
std::expected<std::vector<ReaderBlock>, std::string> reader_block_list_from_json(std::string_view text);

}  // namespace zelto::paper_engine
