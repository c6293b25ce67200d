// Hancom word-processor documents: the HWP 5 compound file (record streams, deflated) and the
// HWPX ZIP package (XML sections). Both forms become one list of items (styled paragraphs and
// finished table or picture nodes) plus page furniture, emitted into the flat node list.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/registry.h"
#include "vellith/backend/styled/styled.h"

namespace vellith::hwp {

struct ParaKind {
  std::uint8_t kind = 2;  // 0 bullet, 1 numbered, 2 plain, 3 outline heading
  std::uint8_t level = 0;
};

struct ParagraphItem {
  StyledText text;
  ParaKind kind;
};
using Item = std::variant<ParagraphItem, DocNode>;

struct Cell {
  std::uint64_t row = 0, column = 0, row_span = 1, column_span = 1;
  std::string text;
};

struct PictureCache {
  std::unordered_map<std::string, std::optional<PictureImage>> pictures;
  std::uint64_t budget = 0;
};
PictureCache new_picture_cache();
// The cached picture of `key` (loaded once with `load`), charged against the budget.
template <class Load>
std::optional<PictureImage> use_picture(PictureCache& cache, const std::string& key, Load&& load) {
  auto it = cache.pictures.find(key);
  if (it == cache.pictures.end()) it = cache.pictures.emplace(key, load()).first;
  if (!it->second) return std::nullopt;
  std::uint64_t n = it->second->data.size();
  if (cache.budget < n) return std::nullopt;
  cache.budget -= n;
  return it->second;
}

// Raw deflate decoded under the part cap; the errors name the stream.
std::expected<std::string, ConvertError> hwp_inflate_stream(std::string_view bytes, std::string_view name);

std::string items_plain_text(const std::vector<Item>& items);
void push_furniture_text(std::string_view label, const std::vector<Item>& items, std::vector<DocNode>& furniture);
void push_dutmal_text(StyledText& builder, std::string_view main, const std::optional<std::string>& sub);
void push_styled_str(StyledText& builder, std::string_view text, const StyledStyle& style);
std::optional<DocNode> build_hwp_table(std::uint64_t rows, std::uint64_t columns, const std::vector<Cell>& cells,
                                       const std::optional<std::string>& caption);
void emit_paragraphs(std::vector<Item>&& items, VellithDocument& doc);

struct Record {
  std::size_t start = 0, end = 0;
  std::uint16_t tag = 0, level = 0;
};
std::vector<Record> split_hwp_records(std::string_view stream);
std::optional<std::string> read_hwp_wchar_string(std::string_view data, std::size_t offset);

ReaderOutcome hwpx_convert(std::uint8_t track_changes, const ConvertSource& source);

}  // namespace vellith::hwp

namespace vellith {

ReaderOutcome hwp_convert(std::uint8_t track_changes, const ConvertSource& source);
ReaderOutcome route_hwp(ReaderContext& c);

}  // namespace vellith
