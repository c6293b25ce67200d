// Numbers spreadsheets in the archive form: sheets and their drawables (tables with cell texts
// and image fills, pictures and groups of them, comments), each list ordered by frame.
#include <fmt/format.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/iwork/iwa_content.h"
#include "vellith/backend/size_guards.h"

namespace vellith::iwork {

namespace {

// Reads sheets from protobuf-encoded objects that refer to each other by identifier.
// numbers_iwa_convert indexes the objects, finds the document, then walks its sheet list and each
// sheet's drawables, with Reader turning table and comment objects into model values. For a table,
// cell styles are first resolved to image identifiers, then the stored cells are decoded against
// the table's data lists. A missing document fails the conversion, while a sheet or drawable that
// cannot be resolved is passed over and the rest is kept. The constants here are the object types
// that lookups and the drawable dispatch compare against.
constexpr uint32_t kDocument = 1;
constexpr uint32_t kSheet = 2;
constexpr uint32_t kCommentDrawable = 2014;
constexpr uint32_t kComment = 3056;
constexpr uint32_t kAuthor = 212;
constexpr uint32_t kPicture = 3005;
constexpr uint32_t kGroup = 3008;
constexpr uint32_t kChart = 5021;
constexpr uint32_t kTableInfo = 6000;
constexpr uint32_t kTableModel = 6001;
constexpr uint32_t kDataList = 6005;
constexpr uint32_t kCellStyle = 6004;

// The frame sits in the message held by the drawable's field 1; without that field the drawable is
// unframed.
std::optional<FrameRect> frame_of(std::string_view drawable) {
  auto base = find_bytes_field(drawable, 1);
  return base ? read_drawable_frame(*base) : std::nullopt;
}

template <class T>
void sort_by_frame(std::vector<T>& items) {
  // Ties keep the order the sheet listed them in. A missing frame sorts as (0, 0), ahead of
  // anything with a positive top edge.
  std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) {
    double ay = a.frame ? a.frame->y : 0, ax = a.frame ? a.frame->x : 0;
    double by = b.frame ? b.frame->y : 0, bx = b.frame ? b.frame->x : 0;
    return ay < by || (ay == by && ax < bx);
  });
}

// The path's UTF-8 bytes read back one byte per character as code page 437, as an archiver
// that stored the name in that code page would have written it.
std::string as_cp437(const std::string& path) {
  std::string out;
  // "é", stored as the bytes C3 A9, comes out as "├⌐"; a plain ASCII name stays the same.
  icu::UnicodeString(path.data(), static_cast<int32_t>(path.size()), "ibm-437").toUTF8String(out);
  return out;
}

struct Reader {
  const ObjectIndex& objects;
  StorageContext& context;
  std::unordered_map<uint64_t, CellImage> images;  // by image data identifier, read once

  // The returned reference stays valid while more images are added, because unordered_map does not
  // move its elements. A failed read is cached too, as an entry without data, so it is not tried
  // again for the next cell.
  const CellImage& image(uint64_t data_id) {
    if (auto it = images.find(data_id); it != images.end()) return it->second;
    CellImage img;
    if (auto path = context.data_members.find(data_id); path != context.data_members.end()) {
      img.path = path->second;
      // The name as recorded is tried first and its code page 437 form second; the first one that
      // can be read wins.
      for (const std::string& name : {img.path, as_cp437(img.path)})
        if (auto bytes = read_package_member(context.package, context.member_prefix + name, max_part_bytes())) {
          img.data = Bytes(bytes->begin(), bytes->end());
          break;
        }
    }
    return images.emplace(data_id, std::move(img)).first->second;
  }

  // Maps a style key, as cells carry it, to the identifier of the image that fills the cell.
  // Styles without an image fill get no entry.
  std::unordered_map<uint32_t, uint64_t> style_images(std::string_view store) {
    std::unordered_map<uint32_t, uint64_t> out;
    const auto* list = objects.find(read_reference_field(store, 5), kDataList);
    if (!list) return out;
    std::vector<std::string_view> segments{list->payload};
    // Entries may also sit in separate segment objects, so their payloads are scanned in the same
    // way as the list's own. An unknown segment identifier is skipped.
    for (uint64_t id : read_reference_list(list->payload, 4))
      if (auto it = objects.map.find(id); it != objects.map.end()) segments.push_back(it->second.payload);
    for (std::string_view segment : segments) {
      std::string_view c = segment;
      while (auto f = read_proto_field(c)) {
        if (f->number != 3 || f->kind != FieldKind::bytes) continue;
        auto key = find_varint_field(f->bytes, 1);
        const auto* style = objects.find(read_reference_field(f->bytes, 4), kCellStyle);
        if (!key || !style) continue;
        // The image reference lies four levels down, through fields 11, 1, 3 and 6. A gap at any
        // level means this style has no image.
        auto a = find_bytes_field(style->payload, 11);
        auto b = a ? find_bytes_field(*a, 1) : std::nullopt;
        auto d = b ? find_bytes_field(*b, 3) : std::nullopt;
        auto data = d ? read_reference_field(*d, 6) : std::nullopt;
        if (data) out[static_cast<uint32_t>(*key)] = *data;
      }
    }
    return out;
  }

  std::optional<NumbersTable> table(const IwaObject& info) {
    const auto* model = objects.find(read_reference_field(info.payload, 2), kTableModel);
    if (!model) return std::nullopt;
    auto rows = find_varint_field(model->payload, 6), columns = find_varint_field(model->payload, 7);
    if (!rows || !columns || *rows == 0 || *columns == 0) return std::nullopt;
    // Dividing avoids the overflow that rows times columns could cause. With 1,000 columns the
    // limit is 4,000 rows, so 4,001 is refused; columns were checked against zero above.
    if (*rows > kMaxTableCells / *columns) {
      std::fputs(
          fmt::format("warning: iwork: skipping a Numbers table declaring {} rows by {} columns\n", *rows, *columns)
              .c_str(),
          stderr);
      return std::nullopt;
    }
    std::string_view store = find_bytes_field(model->payload, 4).value_or(std::string_view());
    const TableDataLists lists = read_table_data_lists(store, objects);
    NumbersTable t;
    t.rows = *rows;
    t.columns = *columns;
    if (auto name = find_bytes_field(model->payload, 8)) t.name = base::utf8::replace_invalid(*name);
    t.header_rows = find_varint_field(model->payload, 9).value_or(0);
    t.header_columns = find_varint_field(model->payload, 10).value_or(0);
    const auto fills = style_images(store);
    for (const auto& ref : read_tile_cells(store, objects)) {
      // Cells outside the declared size are dropped before they are decoded.
      if (ref.row >= t.rows || ref.column >= t.columns) continue;
      auto cell = decode_cell(ref.storage, ref.offset, lists);
      auto text = cell_display_text(cell);
      std::optional<CellImage> img;
      if (cell && cell->style)
        if (auto fill = fills.find(*cell->style); fill != fills.end()) img = image(fill->second);
      // An image alone is enough to keep a cell, with empty text. A cell with neither is left out,
      // and the builder shows its position as empty.
      if (!text && !img) continue;
      t.cells.push_back({text.value_or(""), std::move(img), ref.row, ref.column, 1});
    }
    t.frame = frame_of(info.payload);
    return t;
  }

  std::optional<NumbersComment> comment(const IwaObject& drawable) {
    const auto* c = objects.find(read_reference_field(drawable.payload, 2), kComment);
    if (!c) return std::nullopt;
    auto text_bytes = find_bytes_field(c->payload, 1);
    // The trimmed view may point into a temporary string, so it has to be copied into `text`
    // within this same expression.
    std::string text(base::trim_unicode_space(text_bytes ? base::utf8::replace_invalid(*text_bytes) : std::string()));
    if (text.empty()) return std::nullopt;
    NumbersComment out{frame_of(drawable.payload), std::move(text), "", std::nullopt};
    if (const auto* author = objects.find(read_reference_field(c->payload, 3), kAuthor))
      if (auto name = find_bytes_field(author->payload, 1)) out.author = base::utf8::replace_invalid(*name);
    if (auto time = find_bytes_field(c->payload, 2)) {
      std::string_view t = *time;
      while (auto f = read_proto_field(t))
        if (f->number == 1 && f->kind == FieldKind::fixed64) {
          double seconds;
          // The field carries the raw 64 bits of a double, so the bits are copied; a numeric
          // conversion would give a wrong time.
          std::memcpy(&seconds, &f->value, sizeof seconds);
          out.time = format_comment_time(seconds);
          break;
        }
    }
    return out;
  }
};

}  // namespace

std::expected<std::vector<NumbersSheet>, ConvertError> numbers_iwa_convert(const OoxmlPackage& package) {
  auto loaded = load_iwa_objects(package);
  if (!loaded) return std::unexpected(loaded.error());
  ObjectIndex objects = index_iwa_objects(loaded->objects);
  const IwaObject* document = nullptr;
  // The first object of the document type, in index order, is used.
  for (uint64_t id : objects.order)
    if ((document = objects.find(id, kDocument))) break;
  if (!document)
    return std::unexpected(ConvertError::parse(
        "iwork: the Numbers document has no TN.DocumentArchive; the container may be corrupt or password-protected"));
  StorageContext context = new_storage_context(objects, package, "");
  // One reader serves all sheets, so an image used on several of them is read once. It keeps
  // references to `objects` and `context`, which must outlive it.
  Reader reader{objects, context, {}};
  std::vector<NumbersSheet> sheets;
  for (uint64_t sheet_id : read_reference_list(document->payload, 1)) {
    const auto* sheet = objects.find(sheet_id, kSheet);
    if (!sheet) continue;
    NumbersSheet s;
    if (auto name = find_bytes_field(sheet->payload, 1)) s.name = base::utf8::replace_invalid(*name);
    for (uint64_t id : read_reference_list(sheet->payload, 2)) {
      auto it = objects.map.find(id);
      if (it == objects.map.end()) continue;
      const IwaObject& d = it->second;
      if (d.type == kTableInfo) {
        if (auto t = reader.table(d)) s.tables.push_back(std::move(*t));
      } else if (d.type == kCommentDrawable) {
        if (auto c = reader.comment(d)) s.comments.push_back(std::move(*c));
      } else if (d.type == kChart) {
        if (auto chart = read_iwa_chart(d.payload, objects)) {
          chart->frame = frame_of(d.payload);
          s.charts.push_back(std::move(*chart));
        }
      } else if (d.type == kPicture || d.type == kGroup) {
        auto frame = frame_of(d.payload);
        // A group can yield several pictures. They all get the outer drawable's frame, so the
        // stable sort below keeps their order; blocks of other kinds are dropped.
        for (auto& b : resolve_drawable(context, id))
          if (auto* p = std::get_if<IworkPicture>(&b.value))
            s.pictures.push_back({std::move(p->name), std::move(p->data), frame});
      }
    }
    sort_by_frame(s.tables);
    sort_by_frame(s.charts);
    sort_by_frame(s.pictures);
    sort_by_frame(s.comments);
    sheets.push_back(std::move(s));
  }
  return sheets;
}

}  // namespace vellith::iwork
