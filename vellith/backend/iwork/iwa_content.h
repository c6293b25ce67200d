// Content of the archive form shared by the Pages, Keynote and Numbers readers: the object
// index, text storages with their style tables, drawables (pictures, text shapes, groups) and
// comment threads.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vellith/backend/iwork/iwa.h"
#include "vellith/backend/iwork/model.h"
#include "vellith/backend/ooxml/package.h"

namespace vellith::iwork {

struct ObjectIndex {
  std::unordered_map<uint64_t, IwaObject> map;  // a later object with the same identifier wins
  std::vector<uint64_t> order;                  // archive order, each identifier once

  // The object when it exists and has that type.
  const IwaObject* find(uint64_t id, uint32_t type) const;
  const IwaObject* find(std::optional<uint64_t> id, uint32_t type) const { return id ? find(*id, type) : nullptr; }
};

ObjectIndex index_iwa_objects(const std::vector<IwaObject>& objects);

struct StorageStyles {
  std::vector<std::pair<uint64_t, std::optional<std::string>>> paragraph_styles;
  std::vector<std::pair<uint64_t, std::optional<CharFormat>>> character_styles;
  std::vector<std::pair<uint64_t, std::optional<ListStyle>>> list_styles;
  std::vector<std::pair<uint64_t, uint64_t>> paragraph_levels;
  std::vector<std::pair<uint64_t, std::optional<std::string>>> links;
};

StorageStyles read_storage_styles(std::string_view storage, const ObjectIndex& objects);

struct StorageContext {
  std::string member_prefix;
  const ObjectIndex& objects;
  const OoxmlPackage& package;
  std::unordered_map<uint64_t, std::string> data_members;  // data identifier -> "Data/…"
  std::unordered_set<uint64_t> visited;
  bool charts = false;
  uint32_t depth = 0;  // drawables being resolved inside one another
};

// Drawables nested deeper than this (groups in groups, shapes in text) are left out, so a
// hostile chain cannot exhaust the call stack.
inline constexpr uint32_t kMaxDrawableNesting = 64;

StorageContext new_storage_context(const ObjectIndex& objects, const OoxmlPackage& package, std::string prefix);

// The storage's text pieces joined, as code points.
std::u32string storage_text(std::string_view storage);
std::vector<IworkRun> paragraph_runs(std::u32string_view chars, uint64_t start, const StorageStyles& styles);
std::optional<ListMarker> list_marker_at(const StorageStyles& styles, uint64_t index);
std::vector<IworkBlock> read_text_storage(StorageContext& context, const IwaObject& storage);
std::vector<IworkParagraph> read_storage_paragraphs(const ObjectIndex& objects, std::optional<uint64_t> storage);
std::vector<IworkBlock> resolve_drawable(StorageContext& context, uint64_t id);
std::vector<std::string> read_comment_thread(const ObjectIndex& objects, std::optional<uint64_t> first);
std::optional<FrameRect> read_drawable_frame(std::string_view message);

// ---- tables

struct TableDataLists {
  std::unordered_map<uint32_t, std::string> strings;
  std::unordered_map<uint32_t, std::string> rich_texts;
};

struct CellRef {
  std::string_view storage;  // the row record's buffer
  uint64_t row = 0, column = 0, offset = 0;
};

struct CellNumber {
  enum Kind : uint8_t { none, decimal, binary } kind = none;
  bool negative = false;
  int32_t exponent = 0;
  unsigned __int128 coefficient = 0;
  double value = 0;
};

struct DecodedCell {
  CellNumber number;
  std::optional<std::string> text;
  std::optional<uint32_t> style;
  uint8_t type = 0;
};

TableDataLists read_table_data_lists(std::string_view store, const ObjectIndex& objects);
std::vector<CellRef> read_tile_cells(std::string_view store, const ObjectIndex& objects);
std::optional<DecodedCell> decode_cell(std::string_view buffer, uint64_t offset, const TableDataLists& lists);
std::optional<std::string> cell_display_text(const std::optional<DecodedCell>& cell);
std::string cell_number_text(const CellNumber& number);
double cell_number_value(const CellNumber& number);
// The table a text storage anchors (a table frame's model): non-empty cells only.
std::optional<TableRecord> read_inline_table(std::string_view model, const ObjectIndex& objects);

// ---- charts

// None only without a chart description; the caller sets the frame.
std::optional<IworkChart> read_iwa_chart(std::string_view drawable, const ObjectIndex& objects);

std::optional<KeynoteSlide> read_slide(StorageContext& context, uint64_t node_id);
// `package` holds the media (the outer package when the archives came from an embedded
// Index.zip) and `prefix` is where they lie in it.
std::expected<KeynoteShow, ConvertError> keynote_iwa_convert(const std::vector<IwaObject>& objects,
                                                             const OoxmlPackage& package, std::string prefix);
std::expected<std::vector<NumbersSheet>, ConvertError> numbers_iwa_convert(const OoxmlPackage& package);
std::expected<PagesModel, ConvertError> pages_iwa_convert(const OoxmlPackage& package);

}  // namespace vellith::iwork
