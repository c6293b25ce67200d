// Real workbooks from Debian packages against gnumeric's ssconvert and against xlsx2csv, sheet by
// sheet: the cell texts of the converted tables against the CSV each writes for each sheet
// (skipped without either), and xlsx2csv's CSV read back through the CSV reader.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <unistd.h>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/vellith-packages/office_encryptor.h"
#include "tests/vellith-sheets/sheet_dump.h"
#include "vellith-core/json.h"
#include "vellith/backend/offcrypto/decrypt.h"
#include "vellith/backend/ooxml/package.h"
#include "vellith/backend/sheets/csv.h"
#include "vellith/backend/sheets/interchange.h"
#include "vellith/backend/sheets/plain_xml_scan.h"
#include "vellith/backend/sheets/xls.h"
#include "vellith/backend/sheets/xlsx.h"
#include "vellith/backend/size_guards.h"
#include "vellith/converter.h"
#include "vellith/source.h"

namespace vellith {
namespace {

namespace fs = std::filesystem;
using Cells = std::map<std::pair<uint64_t, uint64_t>, std::string>;

const std::string& corpus_dir() {
  static const std::string dir = test::fetched_folder(ZELTO_SOURCE_DIR "/tests/vellith-sheets/fetch_corpus.sh");
  return dir;
}

void collect(const DocNode& n, Cells& out, uint64_t row, uint64_t col) {
  if (const auto* p = n.get<node::Placed>())
    return collect(*p->inner, out, static_cast<uint64_t>(p->t), static_cast<uint64_t>(p->l));
  if (const auto* c = n.get<node::Commented>()) return collect(*c->inner, out, row, col);
  if (const auto* t = n.get<node::Table>())
    for (std::size_t r = 0; r < t->table.rows.size(); ++r)
      for (std::size_t k = 0; k < t->table.rows[r].size(); ++k)
        if (!t->table.rows[r][k].empty()) out[{row + r, col + k}] = t->table.rows[r][k];
  if (const auto* p = n.get<node::Paragraph>()) out[{row, col}] = p->text;
}

void table_rows(const DocNode& n, std::vector<std::vector<std::string>>& out);

// A difference that a rule of this converter explains, by the rule's name; empty otherwise.
// Booleans are written True and False; the built-in date code and dates without a code come
// out in ISO form, where ssconvert writes its locale's year/month/day.
std::string rule_of(const std::string& ours, const std::string& theirs) {
  if ((ours == "True" && theirs == "TRUE") || (ours == "False" && theirs == "FALSE")) return "booleans True/False";
  std::string slashed = theirs;
  for (char& ch : slashed)
    if (ch == '/') ch = '-';
  if (slashed != theirs && ours.starts_with(slashed) && slashed.size() == 10) return "dates in ISO form";
  // A date-time whose cell code orders the fields otherwise: the same year, month and day.
  if (theirs.size() >= 10 && theirs[4] == '/' && theirs[7] == '/') {
    std::string y = theirs.substr(0, 4), m = theirs.substr(5, 2), d = theirs.substr(8, 2);
    if (ours.find(y) != std::string::npos && ours.find(m + "/" + d) != std::string::npos)
      return "date codes as the cell's format code writes them";
  }
  return {};
}

// How one sheet's cells agree with a peer's CSV of it: cells the peer writes, cells equal (or
// differing only by a named rule of ours), and the first differences.
struct Agreement {
  uint64_t total = 0, equal = 0;
  std::string diffs;
  std::map<std::string, uint64_t> by_rule;
};

Agreement compare_with_csv(const Cells& ours, const std::vector<std::vector<std::string>>& rows,
                           std::string (*rule)(const std::string& ours, const std::string& theirs)) {
  // A peer writes a sheet from its first used row and column, or from A1: align both by the first
  // non-empty row and column.
  uint64_t our_top = UINT64_MAX, our_left = UINT64_MAX;
  for (const auto& [pos, text] : ours) {
    our_top = std::min(our_top, pos.first);
    our_left = std::min(our_left, pos.second);
  }
  uint64_t their_top = UINT64_MAX, their_left = UINT64_MAX;
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t k = 0; k < rows[r].size(); ++k)
      if (!rows[r][k].empty()) {
        their_top = std::min<uint64_t>(their_top, r);
        their_left = std::min<uint64_t>(their_left, k);
      }
  const uint64_t shift = our_top == UINT64_MAX || their_top == UINT64_MAX ? 0 : our_top - their_top;
  const uint64_t shift_col = our_left == UINT64_MAX || their_left == UINT64_MAX ? 0 : our_left - their_left;
  Agreement a;
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t k = 0; k < rows[r].size(); ++k) {
      const std::string& want = rows[r][k];
      if (want.empty()) continue;
      ++a.total;
      auto it = ours.find({r + shift, k + shift_col});
      std::string got = it == ours.end() ? std::string() : it->second;
      if (got == want || test::same_number(got, want)) {
        ++a.equal;
      } else if (std::string why = rule(got, want); !why.empty()) {
        ++a.equal;
        ++a.by_rule[why];
      } else if (a.diffs.size() < 2000) {
        a.diffs +=
            "  " + std::to_string(r + 1) + ":" + std::to_string(k + 1) + " ours [" + got + "] peer [" + want + "]\n";
      }
    }
  return a;
}

void expect_agreement(const Agreement& a, const char* book, const std::string& sheet) {
  EXPECT_GE(a.equal * 100, a.total * 99) << a.equal << " of " << a.total << " cells equal\n" << a.diffs;
  for (const auto& [why, n] : a.by_rule)
    std::printf("%s / %s: %llu cells differ by the rule: %s\n", book, sheet.c_str(), static_cast<unsigned long long>(n),
                why.c_str());
}

std::vector<const node::Group*> sheet_groups(const VellithDocument& doc) {
  std::vector<const node::Group*> groups;
  for (const auto& n : doc.nodes)
    if (const auto* g = n.get<node::Group>()) groups.push_back(g);
  return groups;
}

Cells sheet_cells(const node::Group& g) {
  Cells ours;
  for (const auto& child : g.children) collect(child, ours, 0, 0);
  return ours;
}

fs::path peer_folder(const char* peer, const char* book) {
  const char* tmp_env = std::getenv("ZELTO_TEST_TMP");
  fs::path out = fs::path(tmp_env ? tmp_env : "/tmp") /
                 (std::string("vellith-sheets-") + peer + "-" + std::to_string(::getpid())) / book;
  fs::remove_all(out);
  fs::create_directories(out);
  return out;
}

const char* const kXlsxBooks[] = {"datasets.xlsx",         "deaths.xlsx",       "type-me.xlsx",
                                  "loadPivotTables.xlsx",  "namedRegions.xlsx", "inlineStr.xlsx",
                                  "loadThreadComment.xlsx"};

TEST(XlsxCorpus, CellsMatchSsconvertSheetBySheet) {
  if (corpus_dir().empty()) GTEST_SKIP() << "the r-cran-readxl / r-cran-openxlsx workbooks could not be fetched";
  if (test::shell_output("command -v ssconvert").empty()) GTEST_SKIP() << "ssconvert (gnumeric) is not installed";
  for (const char* name : kXlsxBooks) {
    SCOPED_TRACE(name);
    fs::path out = peer_folder("ssconvert", name);
    std::string src = corpus_dir() + "/" + name;
    ASSERT_TRUE(
        test::run_program({"sh", "-c", "ssconvert -S \"$0\" \"$1/%n.csv\" >/dev/null 2>&1", src, out.string()}));
    auto doc = xlsx_convert(from_bytes(name, InputFormat::xlsx, test::read_file(src)));
    ASSERT_TRUE(doc) << display(doc.error());
    auto groups = sheet_groups(*doc);
    for (std::size_t i = 0; i < groups.size(); ++i) {
      fs::path csv = out / (std::to_string(i) + ".csv");
      if (!fs::exists(csv)) continue;  // a sheet ssconvert does not write (a chart sheet)
      SCOPED_TRACE(*groups[i]->name);
      expect_agreement(
          compare_with_csv(sheet_cells(*groups[i]), test::parse_csv(test::read_file(csv.string())), rule_of), name,
          *groups[i]->name);
    }
    fs::remove_all(out.parent_path());
  }
}

// A difference from xlsx2csv that a rule of this converter explains, by the rule's name. Beside
// the booleans, xlsx2csv turns a date code into its own month-day-year pattern (two-digit years
// for the built-in date code) where the built-in code comes out in ISO form here.
std::string xlsx2csv_rule_of(const std::string& ours, const std::string& theirs) {
  if ((ours == "True" && theirs == "TRUE") || (ours == "False" && theirs == "FALSE")) return "booleans True/False";
  auto digits = [](std::string_view s, std::size_t at, std::size_t n) {
    if (at + n > s.size()) return false;
    for (std::size_t i = at; i < at + n; ++i)
      if (s[i] < '0' || s[i] > '9') return false;
    return true;
  };
  // mm-dd-yy against yyyy-mm-dd: the same month, day and the year's last two digits.
  if (theirs.size() == 8 && digits(theirs, 0, 2) && theirs[2] == '-' && digits(theirs, 3, 2) && theirs[5] == '-' &&
      digits(theirs, 6, 2) && ours.size() >= 10 && digits(ours, 0, 4) && ours[4] == '-' && ours[7] == '-' &&
      ours.substr(2, 2) == theirs.substr(6, 2) && ours.substr(5, 2) == theirs.substr(0, 2) &&
      ours.substr(8, 2) == theirs.substr(3, 2))
    return "dates in ISO form";
  // mm/dd/yyyy with a time of day: the cell's code writes the same date (month and day without
  // leading zeros) and the same hour and minute.
  if (theirs.size() >= 16 && digits(theirs, 0, 2) && theirs[2] == '/' && digits(theirs, 3, 2) && theirs[5] == '/' &&
      digits(theirs, 6, 4)) {
    auto unpadded = [](std::string s) { return s[0] == '0' ? s.substr(1) : s; };
    std::string date = unpadded(theirs.substr(0, 2)) + "/" + unpadded(theirs.substr(3, 2)) + "/" + theirs.substr(6, 4);
    if (ours.starts_with(date)) return "date-times as the cell's format code writes them";
  }
  // xlsx2csv writes six decimals for a number whose style applies the General code; the General
  // code here writes the shortest text of the value.
  if (std::size_t dot = theirs.find('.'); dot != std::string::npos && theirs.size() - dot == 7) {
    double x = 0, y = 0;
    auto rx = std::from_chars(ours.data(), ours.data() + ours.size(), x);
    auto ry = std::from_chars(theirs.data(), theirs.data() + theirs.size(), y);
    if (rx.ec == std::errc() && ry.ec == std::errc() && rx.ptr == ours.data() + ours.size() &&
        ry.ptr == theirs.data() + theirs.size() && std::abs(x - y) <= 5.0000001e-7)
      return "xlsx2csv's six decimals for a General number of an applied style";
  }
  return {};
}

// The real workbooks against xlsx2csv, the second peer, sheet by sheet by name.
TEST(XlsxCorpus, CellsMatchXlsx2csvSheetBySheet) {
  if (corpus_dir().empty()) GTEST_SKIP() << "the r-cran-readxl / r-cran-openxlsx workbooks could not be fetched";
  if (test::shell_output("command -v xlsx2csv").empty()) GTEST_SKIP() << "xlsx2csv is not installed";
  for (const char* name : kXlsxBooks) {
    SCOPED_TRACE(name);
    fs::path out = peer_folder("xlsx2csv", name);
    std::string src = corpus_dir() + "/" + name;
    ASSERT_TRUE(test::run_program({"sh", "-c", "xlsx2csv -a \"$0\" \"$1\" >/dev/null 2>&1", src, out.string()}));
    auto doc = xlsx_convert(from_bytes(name, InputFormat::xlsx, test::read_file(src)));
    ASSERT_TRUE(doc) << display(doc.error());
    std::size_t compared = 0;
    for (const node::Group* g : sheet_groups(*doc)) {
      fs::path csv = out / (*g->name + ".csv");
      if (!fs::exists(csv)) continue;  // a sheet xlsx2csv does not write (a chart sheet)
      SCOPED_TRACE(*g->name);
      ++compared;
      expect_agreement(
          compare_with_csv(sheet_cells(*g), test::parse_csv(test::read_file(csv.string())), xlsx2csv_rule_of), name,
          *g->name);
    }
    EXPECT_GT(compared, 0u);
    fs::remove_all(out.parent_path());
  }
}

// Every sheet of datasets.xlsx written as CSV by xlsx2csv reads back through the CSV reader as
// the table the XLSX reader finds on that sheet.
TEST(CsvCorpus, Xlsx2csvSheetsOfDatasetsGiveItsTables) {
  if (corpus_dir().empty()) GTEST_SKIP() << "the r-cran-readxl workbooks could not be fetched";
  if (test::shell_output("command -v xlsx2csv").empty()) GTEST_SKIP() << "xlsx2csv is not installed";
  fs::path out = peer_folder("xlsx2csv", "datasets.xlsx");
  const std::string src = corpus_dir() + "/datasets.xlsx";
  ASSERT_TRUE(test::run_program({"sh", "-c", "xlsx2csv -a \"$0\" \"$1\" >/dev/null 2>&1", src, out.string()}));
  auto doc = xlsx_convert(from_bytes("datasets.xlsx", InputFormat::xlsx, test::read_file(src)));
  ASSERT_TRUE(doc) << display(doc.error());
  auto groups = sheet_groups(*doc);
  ASSERT_FALSE(groups.empty());
  for (const node::Group* g : groups) {
    SCOPED_TRACE(*g->name);
    fs::path csv = out / (*g->name + ".csv");
    ASSERT_TRUE(fs::exists(csv));
    std::vector<std::vector<std::string>> want, got;
    table_rows(DocNode(*g), want);
    auto read = csv_convert(from_bytes(csv.filename().string(), InputFormat::csv, test::read_file(csv.string())));
    ASSERT_TRUE(read) << display(read.error());
    for (const auto& n : read->nodes) table_rows(n, got);
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(got, want);
  }
  fs::remove_all(out.parent_path());
}

// The real workbooks, XLSX and binary, give the same JSON whether their sheets are read on one
// thread or on eight.
TEST(XlsxCorpus, OneThreadAndEightGiveTheSameJson) {
  if (corpus_dir().empty()) GTEST_SKIP() << "the r-cran-readxl / r-cran-openxlsx workbooks could not be fetched";
  for (const char* name : {"datasets.xlsx", "deaths.xlsx", "type-me.xlsx", "loadPivotTables.xlsx", "namedRegions.xlsx",
                           "inlineStr.xlsx", "loadThreadComment.xlsx", "datasets.xls", "deaths.xls", "type-me.xls"}) {
    SCOPED_TRACE(name);
    const std::string bytes = test::read_file(corpus_dir() + "/" + name);
    const bool binary = std::string_view(name).ends_with(".xls");
    auto run = [&](int threads) {
      std::string json;
      tbb::task_arena arena(threads);
      arena.execute([&] {
        auto doc = binary ? xls_convert(from_bytes(name, InputFormat::xls, bytes))
                          : xlsx_convert(from_bytes(name, InputFormat::xlsx, bytes));
        EXPECT_TRUE(doc) << (doc ? "" : display(doc.error()));
        if (doc) json = document_to_json(*doc);
      });
      return json;
    };
    const std::string one = run(1);
    EXPECT_FALSE(one.empty());
    EXPECT_EQ(one, run(8));
  }
}

void XMLCALL ignore_start(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL ignore_end(void*, const XML_Char*) {}
void XMLCALL ignore_text(void*, const XML_Char*, int) {}

// Every worksheet of the real workbooks reads the same through the plain scan with the checks
// made beside it as through the package reader's checks and expat alone, and the scan takes all
// of its rows.
TEST(XlsxCorpus, WorksheetsReadTheSameWithAndWithoutThePlainScan) {
  if (corpus_dir().empty()) GTEST_SKIP() << "the r-cran-readxl / r-cran-openxlsx workbooks could not be fetched";
  using namespace sheets;
  const std::vector<std::string> shared = {"a", "b", "c", "d", "e", "f", "g", "h"};
  const auto formats = std::make_shared<const StyleFormats>(StyleFormats{std::nullopt, "d-mmm-yy", "0.00"});
  std::size_t worksheets = 0;
  for (const char* name : {"datasets.xlsx", "deaths.xlsx", "type-me.xlsx", "loadPivotTables.xlsx", "namedRegions.xlsx",
                           "inlineStr.xlsx", "loadThreadComment.xlsx"}) {
    const std::string bytes = test::read_file(corpus_dir() + "/" + name);
    auto pkg = open_zip_package(bytes);
    ASSERT_TRUE(pkg) << name;
    for (const auto& member : *pkg->member_names) {
      if (!member.starts_with("xl/worksheets/sheet") || !member.ends_with(".xml")) continue;
      SCOPED_TRACE(std::string(name) + " " + member);
      ++worksheets;
      auto raw = read_part_bytes(*pkg, member);
      auto text = read_xml_part(*pkg, member);
      ASSERT_TRUE(raw && text);
      EXPECT_EQ(dump_sheet(read_sheet_part(*raw, member, max_xml_depth(), "S", shared, formats)),
                dump_sheet(read_sheet_xml(*text, "S", shared, formats, nullptr, SheetStreaming::expat)));
      std::size_t open = text->find("<sheetData>");
      if (open == std::string::npos) continue;  // an empty sheetData element
      // The prefixes these writers declare on the worksheet element.
      PlainScanPrefixes prefixes;
      const std::regex declaration(R"re(xmlns:([A-Za-z0-9_]+)="([^"]*)")re");
      for (std::sregex_iterator it(text->begin(), text->begin() + static_cast<std::ptrdiff_t>(open), declaration), end;
           it != end; ++it)
        prefixes[(*it)[1]] = (*it)[2];
      EXPECT_TRUE(scan_plain_content(*text, open + 11, "sheetData",
                                     {nullptr, ignore_start, ignore_end, ignore_text, &prefixes}));
    }
  }
  EXPECT_GE(worksheets, 7u);
}

void table_rows(const DocNode& n, std::vector<std::vector<std::string>>& out) {
  if (const auto* p = n.get<node::Placed>()) return table_rows(*p->inner, out);
  if (const auto* c = n.get<node::Commented>()) return table_rows(*c->inner, out);
  if (const auto* g = n.get<node::Group>())
    for (const auto& child : g->children) table_rows(child, out);
  if (const auto* t = n.get<node::Table>())
    for (const auto& row : t->table.rows) out.push_back(row);
}

// An agile-encrypted datasets.xlsx converts with its password to the plain file's tables.
TEST(XlsxCorpus, AnEncryptedWorkbookOpensWithItsPassword) {
  if (corpus_dir().empty()) GTEST_SKIP() << "the r-cran-readxl workbooks could not be fetched";
  std::string plain = test::read_file(corpus_dir() + "/datasets.xlsx");
  std::string locked = ptest::encrypted_container(ptest::agile_encrypt(plain, "s3cret", {1000}));
  ConverterStages stages;
  offcrypto::add_decryption_stage(stages);
  const Converter converter(std::move(stages));
  ConvertOptions o = default_convert_options();
  o.password = "s3cret";
  auto opened = convert_file(converter, file_bytes("datasets.xlsx", locked, InputFormat::xlsx), o);
  ASSERT_TRUE(opened) << display(opened.error());
  auto reference =
      convert_file(converter, file_bytes("datasets.xlsx", plain, InputFormat::xlsx), default_convert_options());
  ASSERT_TRUE(reference) << display(reference.error());
  std::vector<std::vector<std::string>> a, b;
  for (const auto& n : opened->document.nodes) table_rows(n, a);
  for (const auto& n : reference->document.nodes) table_rows(n, b);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b);
  auto refused =
      convert_file(converter, file_bytes("datasets.xlsx", locked, InputFormat::xlsx), default_convert_options());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_encryption_error(refused.error()));
}

// openxlsx's workbook with one conversation: its message replaces the legacy note's copy, with
// the person's name from the persons part and the time stamp in the normalised form.
TEST(XlsxCorpus, ThreadedCommentOfARealWorkbook) {
  if (corpus_dir().empty()) GTEST_SKIP() << "the r-cran-openxlsx workbooks could not be fetched";
  auto doc = xlsx_convert(from_bytes("loadThreadComment.xlsx", InputFormat::xlsx,
                                     test::read_file(corpus_dir() + "/loadThreadComment.xlsx")));
  ASSERT_TRUE(doc) << display(doc.error());
  std::vector<std::pair<std::string, std::string>> comments;
  for (const auto& n : doc->nodes)
    if (const auto* c = n.get<node::Comment>()) comments.emplace_back(c->name, c->text);
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0].first.substr(0, 8), "comment-");
  EXPECT_EQ(comments[0].second, "[author: Jean-Marie Pivette, time: 2020-12-14T10:54:58.700]: New comment");
}

// The binary twins of the readxl workbooks give the tables of their XLSX forms.
TEST(XlsCorpus, BinaryTwinsGiveTheTablesOfTheirXlsxForms) {
  if (corpus_dir().empty()) GTEST_SKIP() << "the r-cran-readxl workbooks could not be fetched";
  for (const char* stem : {"datasets", "deaths", "type-me"}) {
    SCOPED_TRACE(stem);
    std::string base = corpus_dir() + "/" + stem;
    auto x = xlsx_convert(from_bytes(std::string(stem) + ".xlsx", InputFormat::xlsx, test::read_file(base + ".xlsx")));
    auto b = xls_convert(from_bytes(std::string(stem) + ".xls", InputFormat::xls, test::read_file(base + ".xls")));
    ASSERT_TRUE(x) << display(x.error());
    ASSERT_TRUE(b) << display(b.error());
    std::vector<std::vector<std::string>> xr, br;
    for (const auto& n : x->nodes) table_rows(n, xr);
    for (const auto& n : b->nodes) table_rows(n, br);
    uint64_t total = 0, equal = 0;
    std::string diffs;
    for (std::size_t r = 0; r < std::max(xr.size(), br.size()); ++r) {
      std::size_t w = std::max(r < xr.size() ? xr[r].size() : 0, r < br.size() ? br[r].size() : 0);
      for (std::size_t k = 0; k < w; ++k) {
        std::string a = r < xr.size() && k < xr[r].size() ? xr[r][k] : "<none>";
        std::string c = r < br.size() && k < br[r].size() ? br[r][k] : "<none>";
        if (a.empty() && c.empty()) continue;
        ++total;
        if (a == c) {
          ++equal;
        } else if (diffs.size() < 2000) {
          diffs += "  row " + std::to_string(r) + " col " + std::to_string(k) + ": xlsx [" + a + "] xls [" + c + "]\n";
        }
      }
    }
    EXPECT_GT(total, 0u);
    EXPECT_EQ(equal, total) << diffs;
  }
}

// LibreOffice writes the first sheet of datasets.xlsx as DIF and as SYLK; both give the table
// the XLSX reader finds on that sheet.
TEST(InterchangeCorpus, DifAndSylkOfDatasetsGiveItsFirstTable) {
  if (corpus_dir().empty()) GTEST_SKIP() << "the r-cran-readxl workbooks could not be fetched";
  if (test::shell_output("command -v soffice").empty()) GTEST_SKIP() << "soffice is not installed";
  const char* tmp_env = std::getenv("ZELTO_TEST_TMP");
  fs::path tmp = fs::path(tmp_env ? tmp_env : "/tmp") / ("vellith-interchange-" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  auto x =
      xlsx_convert(from_bytes("datasets.xlsx", InputFormat::xlsx, test::read_file(corpus_dir() + "/datasets.xlsx")));
  ASSERT_TRUE(x) << display(x.error());
  std::vector<std::vector<std::string>> first;
  for (const auto& n : x->nodes)
    if (n.get<node::Group>()) {
      table_rows(n, first);
      break;
    }
  ASSERT_FALSE(first.empty());
  for (const char* format : {"dif", "slk"}) {
    SCOPED_TRACE(format);
    test::shell_output("soffice -env:UserInstallation=file://" + tmp.string() + "/profile --headless --convert-to " +
                       format + " --outdir '" + tmp.string() + "' '" + corpus_dir() +
                       "/datasets.xlsx' >/dev/null 2>&1");
    fs::path out = tmp / (std::string("datasets.") + format);
    if (!fs::exists(out)) {
      fs::remove_all(tmp);
      GTEST_SKIP() << "soffice wrote no " << format;
    }
    auto doc =
        interchange_convert(from_bytes(out.filename().string(), InputFormat::dif, test::read_file(out.string())));
    ASSERT_TRUE(doc) << display(doc.error());
    std::vector<std::vector<std::string>> rows;
    for (const auto& n : doc->nodes) table_rows(n, rows);
    EXPECT_EQ(rows, first);
  }
  fs::remove_all(tmp);
}

// LibreOffice's bibliography table against python3-dbfread: every character field of every
// record (memo fields stay empty: their contents live in the .dbt file, which is not read).
TEST(InterchangeCorpus, BiblioDbfEqualsDbfread) {
  const std::string path = "/usr/lib/libreoffice/presets/database/biblio/biblio.dbf";
  if (!fs::exists(path)) GTEST_SKIP() << "libreoffice-common's biblio.dbf is not installed";
  const std::string script =
      "import dbfread,sys\n"
      "t=dbfread.DBF(sys.argv[1],encoding='cp1252',ignore_missing_memofile=True,load=False)\n"
      "types=[f.type for f in t.fields]\n"
      "print('\\x1f'.join(types))\n"
      "print('\\x1f'.join(t.field_names))\n"
      "for r in t:\n"
      "  print('\\x1f'.join('' if ty=='M' else str(r[n]).strip() for n,ty in zip(t.field_names,types)))\n";
  std::string listing = test::shell_output("/usr/bin/python3 -c \"" + script + "\" '" + path + "' 2>/dev/null");
  if (listing.empty()) GTEST_SKIP() << "python3-dbfread is not installed";
  std::vector<std::vector<std::string>> theirs;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    std::string line = listing.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? listing.size() : end + 1;
    std::vector<std::string> cells;
    std::size_t from = 0;
    for (std::size_t sep; (sep = line.find('\x1f', from)) != std::string::npos; from = sep + 1)
      cells.push_back(line.substr(from, sep - from));
    cells.push_back(line.substr(from));
    theirs.push_back(std::move(cells));
  }
  ASSERT_GE(theirs.size(), 2u);
  std::vector<std::string> types = theirs.front();
  theirs.erase(theirs.begin());
  auto doc = interchange_convert(from_bytes("biblio.dbf", InputFormat::dbf, test::read_file(path)));
  ASSERT_TRUE(doc) << display(doc.error());
  std::vector<std::vector<std::string>> ours;
  for (const auto& n : doc->nodes) table_rows(n, ours);
  ASSERT_EQ(ours.size(), theirs.size());
  EXPECT_EQ(ours[0], theirs[0]);  // the field names
  uint64_t compared = 0;
  for (std::size_t r = 1; r < ours.size(); ++r) {
    ASSERT_EQ(ours[r].size(), types.size()) << r;
    for (std::size_t k = 0; k < types.size(); ++k) {
      EXPECT_EQ(ours[r][k], theirs[r][k]) << "record " << r << " field " << theirs[0][k];
      if (types[k] != "M") ++compared;
    }
  }
  EXPECT_GT(compared, 0u);
}

}  // namespace
}  // namespace vellith
