#pragma once
// The reader's own model of a converted paper (`vellith.json`): only what the emitter uses,
// read tolerantly (every key optional, unknown keys skipped, wrong types rejected).

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::paper_engine {

struct RefNode {
  std::string ref;  // "$ref"
};

struct RefTree {
  std::vector<RefNode> children;
};

struct BBox {
  double l = 0, t = 0, r = 0, b = 0;
  std::string coord_origin;
};

struct Provenance {
  std::optional<uint32_t> page_no;
  std::optional<BBox> bbox;
};

struct Formatting {
  std::optional<bool> bold, italic, underline, strikethrough;
  std::optional<std::string> script;
};

struct GroupItem {
  std::string label;
  std::optional<std::string> name;
  std::optional<std::string> self_ref;
  std::vector<RefNode> children;
  std::optional<RefNode> parent;
};

struct TextItem {
  std::string label;
  std::optional<uint32_t> level;
  std::string text;
  std::optional<std::string> orig;
  std::optional<bool> enumerated;
  std::optional<std::string> marker;
  std::vector<Provenance> prov;
  std::optional<Formatting> formatting;
  std::optional<std::string> hyperlink;
  std::optional<std::string> content_layer;
  std::optional<std::string> self_ref;
  std::optional<RefNode> parent;
  std::vector<RefNode> children;
};

struct ImageSize {
  double width = 0, height = 0;
};

struct ImageRef {
  std::optional<std::string> mimetype;
  std::optional<std::string> uri;
  std::optional<ImageSize> size;
};

struct PictureItem {
  std::vector<Provenance> prov;
  std::vector<RefNode> captions;
  std::optional<ImageRef> image;
};

struct TableCell {
  uint32_t row_span = 0, col_span = 0;
  uint32_t start_row_offset_idx = 0, start_col_offset_idx = 0;
  std::string text;
  std::optional<bool> column_header, row_header;
};

struct TableData {
  std::optional<uint64_t> num_rows, num_cols;
  std::vector<TableCell> table_cells;
};

struct TableItem {
  std::vector<Provenance> prov;
  std::vector<RefNode> captions;
  std::optional<TableData> data;
};

struct PageSize {
  std::optional<uint32_t> page_no;
  std::optional<ImageSize> size;
};

struct VellithDoc {
  std::optional<std::string> name;
  RefTree body;
  std::vector<GroupItem> groups;
  std::vector<TextItem> texts;
  std::vector<PictureItem> pictures;
  std::vector<TableItem> tables;
  std::map<std::string, PageSize> pages;  // byte order of the page keys
};

// Reads a whole `vellith.json`; one error text (with its place) on failure.
std::expected<VellithDoc, std::string> parse_vellith_json(std::string_view bytes);

struct ParsedRef {
  std::string collection;
  uint64_t index = 0;
};
// "#/<collection>/<index>"; none for anything else.
std::optional<ParsedRef> parse_ref(std::string_view text);

}  // namespace zelto::paper_engine
