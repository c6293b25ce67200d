#include "vellith/backend/sheets/xlsx.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "base/unicode_space.h"
#include "vellith/backend/cfb/cfb.h"
#include "vellith/backend/charts/drawing_anchors.h"
#include "vellith/backend/charts/workbook_chart.h"
#include "vellith/backend/ooxml/package.h"
#include "vellith/backend/sheets/xlsb.h"
#include "vellith/backend/sheets/xlsx_comments.h"
#include "vellith/backend/sheets/xml_nav.h"
#include "vellith/backend/size_guards.h"

namespace vellith::sheets {

namespace {

enum class SheetKind : uint8_t { worksheet, dialog, macro, chart };

struct SheetEntry {
  std::string name;
  SheetKind kind = SheetKind::worksheet;
  bool hidden = false;
  std::string part;  // empty when the workbook names no part for it
};

struct SheetItem {
  uint64_t c0 = 0, r0 = 0, c1 = 0, r1 = 0;  // sheet box, ends exclusive
  DocNode node;
  int rank = 0;  // tables and titles 0, pictures 1, charts 2
};

ConvertError xlsx_error(std::string text) { return ConvertError::with_context("xlsx", InnerError{std::move(text)}); }

std::string folder_of(std::string_view part) {
  std::size_t s = part.rfind('/');
  return s == std::string_view::npos ? std::string() : std::string(part.substr(0, s));
}

std::optional<std::string> related_target(const std::vector<Relationship>& rels, std::string_view suffix,
                                          std::string_view folder) {
  for (const auto& r : rels)
    if (!r.external && r.type.ends_with(suffix)) return resolve_relationship_target(folder, r.target);
  return std::nullopt;
}

// ----- chart references -----

struct ParsedSheets {
  const std::map<std::string, SheetXml>* sheets = nullptr;
  bool date1904 = false;
};

// The texts of the cells a reference names, row-major, clamped to the sheet's value range; at
// most `limit` of them, so a whole-sheet reference costs no more than the chart can show.
std::vector<std::string> reference_cell_texts(const ParsedSheets& wb, std::string_view ref,
                                              const std::string& default_sheet, uint64_t limit) {
  std::string sheet = default_sheet;
  std::string_view range = ref;
  if (std::size_t bang = ref.rfind('!'); bang != std::string_view::npos) {
    std::string_view name = ref.substr(0, bang);
    range = ref.substr(bang + 1);
    if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'') {
      sheet.clear();
      name = name.substr(1, name.size() - 2);
      for (std::size_t i = 0; i < name.size(); ++i) {
        sheet += name[i];
        if (name[i] == '\'' && i + 1 < name.size() && name[i + 1] == '\'') ++i;
      }
    } else {
      sheet = std::string(name);
    }
  }
  auto region = parse_range_reference(range);
  if (!region || !wb.sheets) return {};
  auto it = wb.sheets->find(sheet);
  if (it == wb.sheets->end()) return {};
  const ValueRange& vr = it->second.range;
  // Cells before the range's first row or column read as empty; nothing past its last one.
  uint64_t R1 = vr.cells.empty() ? 0 : vr.last_row, C1 = vr.cells.empty() ? 0 : vr.last_col;
  uint64_t last_row = std::min<uint64_t>(region->last_row, R1), last_col = std::min<uint64_t>(region->last_col, C1);
  std::vector<std::string> out;
  if (region->first_row > last_row) return out;
  for (uint64_t r = region->first_row; r <= last_row; ++r) {
    if (region->first_col > last_col) continue;
    for (uint64_t c = region->first_col; c <= last_col; ++c) {
      if (out.size() >= limit) return out;
      const CellValue* v = vr.at(r, c);
      out.push_back(v ? datetime_cell_text(*v, wb.date1904) : std::string());
    }
  }
  return out;
}

uint64_t extras_point_limit(uint64_t series) {
  uint64_t d = series + 1;
  uint64_t q = d > kChartTableCells ? 0 : kChartTableCells / d;
  return std::max<uint64_t>(q, 1);
}

std::optional<DocNode> resolved_chart_node(const WorkbookChart& chart, const ParsedSheets& wb,
                                           const std::string& sheet_name) {
  if (chart.series.empty()) return std::nullopt;
  uint64_t limit = extras_point_limit(chart.series.size());
  std::vector<std::vector<std::string>> levels;
  std::vector<std::string> categories;
  std::string heading;
  for (const auto& s : chart.series) {
    if (s.category_levels) {
      levels = chart_category_levels(*s.category_levels, limit);
      heading = s.axis_title;
      break;
    }
    if (s.categories_ref) {
      categories = reference_cell_texts(wb, *s.categories_ref, sheet_name, limit);
      heading = s.axis_title;
      break;
    }
  }
  std::vector<ChartSeries> columns;
  for (const auto& s : chart.series) {
    ChartSeries col;
    if (s.name_ref) {
      auto names = reference_cell_texts(wb, *s.name_ref, sheet_name, 1);
      if (!names.empty()) col.name = names[0];
    } else if (s.name_text) {
      col.name = *s.name_text;
    }
    if (s.values_ref) {
      col.values = reference_cell_texts(wb, *s.values_ref, sheet_name, limit);
    }
    columns.push_back(std::move(col));
  }
  std::optional<TableRecord> table =
      !levels.empty() ? chart_data_table(category_columns(std::move(levels), heading), std::move(columns))
                      : chart_data_table_single(std::move(categories), std::move(columns), heading);
  if (!table) return std::nullopt;
  return workbook_chart_node(chart, std::move(table));
}

uint64_t add_capped(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// One pass over the sheets on the pool. `weight` is each sheet's share of the pass's work, as
// far as it is known beforehand (0: the body has nothing to do for it), and `grain` the work
// worth a thread of its own. The heaviest sheet runs on the calling thread and the others are
// offered to the pool, heaviest first; no more threads take part than the work can keep busy,
// and never fewer than two: with one sheet of 180 KB and three of 15 KB, one helper takes the
// small ones while the caller reads the large one, and no others wake up only to find nothing
// left. A pass with one sheet to work on runs on the calling thread without starting the pool at
// all. The passes' results do not depend on how many threads run them.
// The pool's arena of one workbook, kept from pass to pass while the passes want the same
// number of threads: the helper thread that took part in one pass takes part in the next.
struct SheetArena {
  std::unique_ptr<tbb::task_arena> arena;
  int threads = 0;
  tbb::task_arena& of(int n) {
    if (!arena || threads != n) {
      arena = std::make_unique<tbb::task_arena>(n);
      threads = n;
    }
    return *arena;
  }
};

template <class F>
void for_each_sheet(SheetArena& pool, const std::vector<uint64_t>& weight, uint64_t grain, const F& body) {
  const std::size_t count = weight.size();
  std::vector<std::size_t> order;
  uint64_t total = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (weight[i] > 0) {
      order.push_back(i);
      total = add_capped(total, weight[i]);
    }
  // Sheets without work are run here and now: the body returns at once for them.
  for (std::size_t i = 0; i < count; ++i)
    if (weight[i] == 0) body(i);
  if (order.size() <= 1) {
    for (std::size_t i : order) body(i);
    return;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return weight[a] > weight[b]; });
  const uint64_t heaviest = weight[order.front()];
  const uint64_t busy = std::min(total / heaviest + (total % heaviest != 0), total / grain + 1);
  const std::size_t cap = std::min<std::size_t>(order.size(), tbb::this_task_arena::max_concurrency());
  const int threads = static_cast<int>(std::max<uint64_t>(1, std::min<uint64_t>(std::max<uint64_t>(busy, 2), cap)));
  pool.of(threads).execute([&] {
    tbb::task_group group;
    for (std::size_t k = 1; k < order.size(); ++k) group.run([&body, i = order[k]] { body(i); });
    body(order.front());
    group.wait();
  });
}

// The work worth a thread of its own: a quarter megabyte of sheet markup, a quarter million
// cells of value range.
constexpr uint64_t kPartGrain = uint64_t{256} << 10;
constexpr uint64_t kAreaGrain = 250'000;

// The members of a sheet's drawings and comments, by the relationships the extras read.
bool extras_relationship(const Relationship& r) {
  return !r.external &&
         (r.type.ends_with("/drawing") || r.type.ends_with("/comments") || r.type.ends_with("/threadedComment"));
}

}  // namespace

}  // namespace vellith::sheets

namespace vellith {

using namespace vellith::sheets;

ReaderOutcome xlsx_convert(const ConvertSource& source) {
  std::string_view bytes = source.data();
  auto package = open_zip_package(bytes);
  if (!package) {
    if (auto cfb = open_cfb(bytes); cfb && find_cfb_stream(*cfb, "EncryptedPackage"))
      return std::unexpected(xlsx_error("Workbook is password protected"));
    return std::unexpected(xlsx_error("not a readable ZIP package"));
  }
  OoxmlLimits limits = ooxml_limits_from_env();
  if (auto ok = check_ooxml_member_limits(*package, limits); !ok)
    return std::unexpected(xlsx_error(limit_exceeded_text(ok.error())));
  // The binary workbook wins over an XML one beside it; an unreadable or oversized one does not.
  if (read_package_member(*package, "xl/workbook.bin", max_part_bytes())) return xlsb_convert(source);

  auto root_rels = read_xml_part(*package, "_rels/.rels");
  if (!root_rels) return std::unexpected(xlsx_error("file not found: _rels/.rels"));
  std::string workbook_part = office_document_target(*root_rels).value_or("xl/workbook.xml");
  std::string workbook_folder = folder_of(workbook_part);
  auto workbook_xml = read_xml_part(*package, workbook_part);
  if (!workbook_xml) return std::unexpected(xlsx_error(fmt::format("file not found: {}", workbook_part)));
  auto workbook = detail::parse_xml_document(*workbook_xml);
  if (!workbook) return std::unexpected(xlsx_error(fmt::format("{}: not well-formed XML", workbook_part)));
  std::vector<Relationship> wb_rels = read_part_relationships(*package, workbook_part);
  std::map<std::string, const Relationship*> rel_by_id;
  for (const auto& r : wb_rels) rel_by_id[r.id] = &r;

  bool date1904 = false;
  if (uint32_t pr = first_in_subtree(*workbook, 0, "workbookPr"); pr != kNoNode)
    if (const detail::XmlAttrValue* v = plain_attr(*workbook, pr, "date1904")) date1904 = *v == "1" || *v == "true";

  std::vector<SheetEntry> sheets;
  if (uint32_t list = first_in_subtree(*workbook, 0, "sheets"); list != kNoNode)
    for (uint32_t s : workbook->child_elements(list)) {
      if (workbook->nodes[s].local != "sheet") continue;
      SheetEntry e;
      if (const detail::XmlAttrValue* n = plain_attr(*workbook, s, "name")) e.name = *n;
      if (const detail::XmlAttrValue* st = plain_attr(*workbook, s, "state")) {
        if (*st == "hidden" || *st == "veryHidden") {
          e.hidden = true;
        } else if (*st != "visible") {
          return std::unexpected(xlsx_error(fmt::format("Unrecognized sheet:state: {}", *st)));
        }
      }
      const detail::XmlAttrValue* id = nullptr;
      for (const auto& a : workbook->nodes[s].attrs)
        if (a.local == "id" && !a.ns.empty()) id = &a.value;
      if (id)
        if (auto it = rel_by_id.find(*id); it != rel_by_id.end()) {
          const Relationship& r = *it->second;
          std::string_view type = r.type;
          std::string_view last = type.substr(type.rfind('/') + 1);
          if (last == "worksheet") {
            e.kind = SheetKind::worksheet;
          } else if (last == "chartsheet") {
            e.kind = SheetKind::chart;
          } else if (last == "dialogsheet") {
            e.kind = SheetKind::dialog;
          } else if (last == "xlMacrosheet" || last == "xlIntlMacrosheet") {
            e.kind = SheetKind::macro;
          } else {
            return std::unexpected(xlsx_error(fmt::format("Unrecognized sheet:type: {}", type)));
          }
          if (!r.external) e.part = resolve_relationship_target(workbook_folder, r.target);
        }
      sheets.push_back(std::move(e));
    }

  std::vector<std::string> parts;
  for (const auto& s : sheets)
    if (!s.part.empty()) parts.push_back(s.part);
  if (auto ok = check_referenced_parts_total(*package, parts, limits); !ok)
    return std::unexpected(xlsx_error(limit_exceeded_text(ok.error())));

  std::vector<std::string> shared;
  if (auto p = related_target(wb_rels, "/sharedStrings", workbook_folder)) {
    if (auto text = read_xml_part(*package, *p)) {
      shared = read_shared_strings(*text);
    } else if (package->archive->find(*p)) {
      // A list that cannot be read (damaged, not UTF-8, or inflating past the member limit)
      // leaves the cells that point into it empty; the rest of the workbook still converts.
      std::fputs(
          fmt::format("vellith: xlsx: {} could not be read; cells with shared strings are left empty\n", *p).c_str(),
          stderr);
    }
  }
  auto formats = std::make_shared<StyleFormats>();
  {
    std::string styles_part = related_target(wb_rels, "/styles", workbook_folder).value_or("xl/styles.xml");
    if (auto text = read_xml_part(*package, styles_part)) *formats = read_workbook_styles(*text);
  }
  std::shared_ptr<const StyleFormats> shared_formats = formats;
  const RichImageMap rich_images = read_rich_value_images(*package, wb_rels);
  // The people of threaded comments, by the workbook's relationship or at the usual place.
  Persons persons;
  {
    std::string part = related_target(wb_rels, "/person", workbook_folder).value_or("xl/persons/person.xml");
    if (auto text = read_xml_part(*package, part)) persons = read_persons(*text);
  }

  SheetArena pool;
  // Cells of every worksheet, hidden ones included, one pool task per sheet; the first sheet
  // of a name is the one kept.
  std::map<std::string, SheetXml> parsed;
  {
    std::vector<bool> first_of_name(sheets.size(), false);
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < sheets.size(); ++i)
      first_of_name[i] =
          sheets[i].kind == SheetKind::worksheet && !sheets[i].part.empty() && seen.insert(sheets[i].name).second;
    std::vector<std::optional<SheetXml>> read(sheets.size());
    // A sheet's share of the reading is its part's inflated size as the directory records it.
    std::vector<uint64_t> part_bytes(sheets.size(), 0);
    for (std::size_t i = 0; i < sheets.size(); ++i)
      if (first_of_name[i]) {
        std::string_view member = sheets[i].part;
        if (package->aliases)
          if (auto a = package->aliases->find(sheets[i].part); a != package->aliases->end()) member = a->second;
        auto entry = package->archive->find(member);
        part_bytes[i] = add_capped(1, entry ? package->archive->entries()[*entry].uncompressed_size : 0);
      }
    for_each_sheet(pool, part_bytes, kPartGrain, [&](std::size_t i) {
      if (!first_of_name[i]) return;
      // The worksheet's bytes are checked as read_xml_part checks a part, in the same pass as
      // the cells; a package that strips markup from its parts takes the ordinary road.
      if (package->strip_markup) {
        if (auto text = read_xml_part(*package, sheets[i].part))
          read[i] = read_sheet_xml(*text, sheets[i].name, shared, shared_formats, &rich_images);
      } else if (auto bytes = read_part_bytes(*package, sheets[i].part)) {
        read[i] = read_sheet_part(*bytes, sheets[i].part, max_xml_depth(), sheets[i].name, shared, shared_formats,
                                  &rich_images);
      }
    });
    for (std::size_t i = 0; i < sheets.size(); ++i)
      if (read[i]) parsed.emplace(sheets[i].name, std::move(*read[i]));
  }
  uint64_t merge_allowance = 100'000;
  for (const auto& s : sheets)
    if (auto it = parsed.find(s.name); it != parsed.end())
      limit_merged_regions(merge_allowance, it->second.merged, it->second.range);

  ParsedSheets wb{&parsed, date1904};

  // Tables: every sheet at once against one shared allowance, then in sheet order the runs that
  // split or took more than was left are run again alone, so the outcome is a sequential run's.
  struct TableRun {
    bool present = false;
    std::vector<SheetTable> tables;
    uint64_t origin_row = 0, origin_col = 0, used = 0;
    bool split = false;
  };
  auto run_tables = [&](std::size_t i, EmptyCellBudget budget) {
    TableRun run;
    if (sheets[i].kind != SheetKind::worksheet) return run;
    auto it = parsed.find(sheets[i].name);
    if (it == parsed.end()) return run;
    const SheetXml& sx = it->second;
    SheetGrid grid = build_sheet_grid(sx.range, sx.merged);
    run.present = true;
    run.tables = xlsx_sheet_tables(sx.range, grid, sx.lookup, date1904, budget);
    run.origin_row = grid.origin_row;
    run.origin_col = grid.origin_col;
    run.used = budget.used;
    run.split = budget.split;
    return run;
  };
  std::vector<TableRun> table_runs(sheets.size());
  {
    std::atomic<uint64_t> counter{kEmptyCellAllowance};
    // A sheet's share of the table finding is the area of its value range.
    std::vector<uint64_t> areas(sheets.size(), 0);
    for (std::size_t i = 0; i < sheets.size(); ++i)
      if (sheets[i].kind == SheetKind::worksheet)
        if (auto it = parsed.find(sheets[i].name); it != parsed.end()) areas[i] = 1 + it->second.range.cells.size();
    for_each_sheet(pool, areas, kAreaGrain, [&](std::size_t i) {
      EmptyCellBudget trial;
      trial.shared = &counter;
      trial.quiet = true;
      table_runs[i] = run_tables(i, trial);
    });
    uint64_t allowance = kEmptyCellAllowance;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      TableRun& run = table_runs[i];
      if (!run.present) continue;
      if (!run.split && run.used <= allowance) {
        allowance -= run.used;
        continue;
      }
      EmptyCellBudget alone;
      alone.remaining = allowance;
      run = run_tables(i, alone);
      allowance -= std::min(allowance, run.used);
    }
  }

  // Extras: each sheet's drawings (pictures, charts resolved against the cells) and comments.
  struct Extras {
    std::vector<SheetItem> items;
    std::vector<CellComment> comments;
  };
  std::vector<Extras> extras(sheets.size());
  // The sheets' relationships are read first: a sheet's share of the extras is the size of the
  // drawing and comment parts they name.
  std::vector<std::vector<Relationship>> rels_of(sheets.size());
  std::vector<uint64_t> extras_bytes(sheets.size(), 0);
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    if (sheets[i].part.empty()) continue;
    rels_of[i] = read_part_relationships(*package, sheets[i].part);
    uint64_t bytes = 1;
    const std::string folder = folder_of(sheets[i].part);
    for (const auto& r : rels_of[i])
      if (extras_relationship(r))
        if (auto entry = package->archive->find(resolve_relationship_target(folder, r.target)))
          bytes = add_capped(bytes, package->archive->entries()[*entry].uncompressed_size);
    extras_bytes[i] = bytes;
  }
  for_each_sheet(pool, extras_bytes, kPartGrain, [&](std::size_t index) {
    const SheetEntry& entry = sheets[index];
    std::vector<SheetItem>& items = extras[index].items;
    std::vector<CellComment>& comments = extras[index].comments;
    if (!entry.part.empty()) {
      std::string sheet_folder = folder_of(entry.part);
      const std::vector<Relationship>& sheet_rels = rels_of[index];
      for (const auto& rel : sheet_rels) {
        if (rel.external || !rel.type.ends_with("/drawing")) continue;
        std::string drawing = resolve_relationship_target(sheet_folder, rel.target);
        auto text = read_xml_part(*package, drawing);
        if (!text) continue;
        std::string drawing_folder = folder_of(drawing);
        auto images = load_part_images(*package, drawing, drawing_folder);
        std::map<std::string, std::string> targets;
        for (const auto& dr : read_part_relationships(*package, drawing))
          targets[dr.id] = resolve_relationship_target(drawing_folder, dr.target);
        for (const auto& a : read_drawing_anchors(*text)) {
          if (!a.is_chart) {
            node::Picture pic;
            if (auto im = images.find(a.rel_id); im != images.end()) pic.image = im->second;
            if (a.alt_text) pic.text_slot = PictureText{a.alt_text, "alt_text"};
            items.push_back(SheetItem{a.from_col, a.from_row, a.to_col_end, a.to_row_end, DocNode(std::move(pic)), 1});
            continue;
          }
          auto target = targets.find(a.rel_id);
          if (target == targets.end()) continue;
          auto chart_text = read_xml_part(*package, target->second);
          if (!chart_text) continue;
          auto chart = read_workbook_chart(*chart_text);
          if (!chart) continue;
          if (auto node = resolved_chart_node(*chart, wb, entry.name))
            items.push_back(SheetItem{a.from_col, a.from_row, a.to_col_end, a.to_row_end, std::move(*node), 2});
        }
      }
      comments = sheet_comments(*package, entry.part, sheet_rels, persons);
    }
  });

  VellithDocument doc = new_document(source.name);
  std::vector<std::pair<std::string, std::string>> comment_list;
  bool laid_out_before = false;
  for (std::size_t index = 0; index < sheets.size(); ++index) {
    const SheetEntry& entry = sheets[index];
    const uint64_t page_no = index + 1;
    std::vector<SheetItem> items;
    for (auto& t : table_runs[index].tables) {
      const TableRun& run = table_runs[index];
      uint64_t c0 = t.rect.first_col + run.origin_col, c1 = t.rect.last_col + run.origin_col + 1;
      uint64_t r0 = t.rect.first_row + run.origin_row, r1 = t.rect.last_row + run.origin_row + 1;
      if (t.title) items.push_back(SheetItem{c0, r0 > 0 ? r0 - 1 : 0, c1, r0, DocNode(node::Paragraph{*t.title}), 0});
      // In-cell pictures sit on this sheet's page.
      if (t.table.rich_cells)
        for (auto& row : *t.table.rich_cells)
          for (auto& slot : row)
            for (auto& n : slot)
              if (auto* placed = n.get<node::Placed>()) placed->page_no = page_no;
      items.push_back(SheetItem{c0, r0, c1, r1, DocNode(node::Table{std::move(t.table)}), 0});
    }
    for (auto& it : extras[index].items) items.push_back(std::move(it));
    const std::vector<CellComment>& comments = extras[index].comments;

    // Comments join the workbook's list; each is attached to the first item covering its cell.
    std::vector<std::pair<uint64_t, const CellComment*>> numbered;
    for (const auto& c : comments) {
      numbered.emplace_back(comment_list.size(), &c);
      comment_list.emplace_back(fmt::format("comment-{}-{}", entry.name, c.ref), c.text);
    }
    node::Group group;
    group.label = "sheet";
    group.name = entry.name;
    group.content_layer = entry.hidden ? 2 : 255;
    if (items.empty()) {
      push_node(doc, DocNode(node::PageInfo{page_no, 0, 0}));
      push_node(doc, DocNode(std::move(group)));
      continue;
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const SheetItem& a, const SheetItem& b) { return a.rank < b.rank; });
    std::vector<uint64_t> ordinal(items.size());
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return items[a].r0 < items[b].r0; });
    std::vector<std::vector<uint64_t>> attached(items.size());
    for (const auto& [number, c] : numbered)
      for (std::size_t k : order) {
        const SheetItem& it = items[k];
        if (it.c0 <= c->col && c->col < it.c1 && it.r0 <= c->row && c->row < it.r1) {
          attached[k].push_back(number);
          break;
        }
      }
    uint64_t width = 0, height = 0;
    for (const auto& it : items) {
      width = std::max(width, it.c1);
      height = std::max(height, it.r1);
    }
    push_node(doc, DocNode(node::PageInfo{page_no, static_cast<float>(width), static_cast<float>(height)}));
    for (std::size_t k : order) {
      SheetItem& it = items[k];
      PackedBox box = sheet_grid_box(it.c0, it.r0, it.c1, it.r1, width, height);
      DocNode inner = std::move(it.node);
      if (auto* t = inner.get<node::Table>()) {
        t->table.position = PagePosition{true, box};
      } else if (auto* ch = inner.get<node::ChartPicture>()) {
        ch->position = PagePosition{true, box};
      } else if (inner.get<node::Picture>()) {
        inner = DocNode(node::PagePlaced{Box<DocNode>(std::move(inner)), box});
      }
      if (!attached[k].empty()) inner = DocNode(node::Commented{attached[k], Box<DocNode>(std::move(inner))});
      node::Placed placed;
      placed.has_order_key = true;
      placed.order_key = k;
      placed.inner = Box<DocNode>(std::move(inner));
      placed.page_no = page_no;
      placed.l = static_cast<float>(it.c0);
      placed.t = static_cast<float>(it.r0);
      placed.r = static_cast<float>(it.c1);
      placed.b = static_cast<float>(it.r1);
      group.children.push_back(DocNode(std::move(placed)));
    }
    push_node(doc, DocNode(std::move(group)));
    if (laid_out_before) push_node(doc, DocNode(node::PageBreak{}));
    laid_out_before = true;
  }
  for (auto& [id, text] : comment_list)
    push_node(doc, DocNode(node::Comment{std::move(id), std::move(text), true, true}));
  return doc;
}

ReaderOutcome route_xlsx(ReaderContext& c) { return xlsx_convert(c.source); }

}  // namespace vellith
