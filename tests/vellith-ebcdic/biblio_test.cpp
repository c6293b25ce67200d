// A real table as fixed EBCDIC records: LibreOffice writes its bibliography database
// (biblio.dbf) as CSV, the test lays the rows out in fixed-width columns, iconv turns them into
// IBM037, and the reader must give back the CSV's values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/ebcdic/ebcdic.h"
#include "vellith/converter.h"

using namespace vellith;

namespace {

const char* kBiblio = "/usr/lib/libreoffice/presets/database/biblio";

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// RFC 4180 rows: quoted fields with doubled quotes and line breaks inside.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(std::move(cell));
      cell.clear();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      rows.back().push_back(std::move(cell));
      cell.clear();
      rows.emplace_back();
    } else {
      cell += c;
    }
  }
  if (!cell.empty() || !rows.back().empty()) rows.back().push_back(std::move(cell));
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

std::size_t chars(const std::string& s) { return base::utf8::count_code_points(s); }

}  // namespace

TEST(EbcdicBiblio, RecordsMadeFromTheBibliographyGiveItsValues) {
  if (!std::filesystem::exists(std::string(kBiblio) + "/biblio.dbf")) GTEST_SKIP() << "libreoffice-common is missing";
  const char* base = std::getenv("ZELTO_TEST_TMP");
  std::filesystem::path dir = std::filesystem::path(base ? base : "/tmp") / "ebcdic-biblio";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::filesystem::copy(kBiblio, dir);
  // The database stores UTF-8; LibreOffice is told so, and writes UTF-8 CSV (filter options 44,34,76).
  std::string cmd = "cd '" + dir.string() + "' && soffice -env:UserInstallation=file://" + dir.string() +
                    "/profile --headless --infilter=dBase:UTF8 --convert-to "
                    "'csv:Text - txt - csv (StarCalc):44,34,76' biblio.dbf >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto rows = parse_csv(slurp(dir / "biblio.csv"));
  ASSERT_GT(rows.size(), 10u);

  // Columns as wide as their longest value; the header "Identifier,C,254" names the field.
  const auto& header = rows[0];
  std::vector<std::size_t> width(header.size(), 1);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    ASSERT_EQ(rows[r].size(), header.size()) << "row " << r;
    for (std::size_t c = 0; c < header.size(); ++c) width[c] = std::max(width[c], chars(rows[r][c]));
  }
  std::string layout = R"({"description":"LibreOffice bibliography","records":[{"name":"biblio","fields":[)";
  std::vector<std::string> names;
  for (std::size_t c = 0; c < header.size(); ++c) {
    names.push_back(header[c].substr(0, header[c].find(',')));
    layout +=
        (c ? "," : "") + std::string(R"({"name":")") + names.back() + R"(","size":)" + std::to_string(width[c]) + "}";
  }
  layout += "]}]}";
  std::string fixed;
  for (std::size_t r = 1; r < rows.size(); ++r)
    for (std::size_t c = 0; c < header.size(); ++c)
      fixed += rows[r][c] + std::string(width[c] - chars(rows[r][c]), ' ');
  std::ofstream(dir / "records.txt", std::ios::binary) << fixed;
  std::string iconv =
      "iconv -f UTF-8 -t IBM037 '" + (dir / "records.txt").string() + "' > '" + (dir / "BIBLIO.EBC").string() + "'";
  ASSERT_EQ(std::system(iconv.c_str()), 0) << iconv;
  std::ofstream(dir / "BIBLIO.layout.json") << layout;

  // The layout found beside the file, through the converter.
  auto r = convert_file(Converter{}, file_at(dir / "BIBLIO.EBC", InputFormat::ebc), default_convert_options());
  ASSERT_TRUE(r.has_value()) << display(r.error());
  const auto& nodes = r->document.nodes;
  ASSERT_EQ(nodes.size(), 2u);
  ASSERT_NE(nodes[0].get<node::Paragraph>(), nullptr);
  EXPECT_EQ(nodes[0].get<node::Paragraph>()->text, "LibreOffice bibliography");
  auto* table = nodes[1].get<node::Table>();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->table.rows.size(), rows.size());
  EXPECT_EQ(table->table.rows[0], names);
  bool non_ascii = false;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    // String fields come back trimmed; a few titles end in a blank in the database.
    std::vector<std::string> want;
    for (const auto& v : rows[i]) want.emplace_back(base::trim_unicode_space(v));
    EXPECT_EQ(table->table.rows[i], want) << "row " << i;
    for (const auto& v : rows[i])
      non_ascii = non_ascii || !std::all_of(v.begin(), v.end(), [](char ch) { return ch > 0; });
  }
  // The file has accented letters (German and French titles), which cp037 carries.
  EXPECT_TRUE(non_ascii);
  std::filesystem::remove_all(dir);
}
