// python3-icalendar's own test calendars: every SUMMARY, LOCATION and DESCRIPTION that its
// reader finds in an event, task, journal entry or free/busy block shows in our document.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vellith/backend/calendar/calendar.h"
#include "vellith/converter.h"

using namespace vellith;

namespace {

const std::filesystem::path kCorpus = "/usr/lib/python3/dist-packages/icalendar/tests";

std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// The words of a text (runs of letters, digits and non-ASCII bytes), so that the commas put
// between the lines of a LOCATION do not count.
std::string words_of(std::string_view text) {
  std::string out, word;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) {
      word.push_back(c);
      continue;
    }
    if (!word.empty()) out += (out.empty() ? "" : " ") + word;
    word.clear();
  }
  if (!word.empty()) out += (out.empty() ? "" : " ") + word;
  return out;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(CalendarPeer, IcalendarTestFilesShowEveryTextThePeerReads) {
  if (!std::filesystem::exists(kCorpus)) GTEST_SKIP() << "python3-icalendar is not installed (scripts/setup)";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
    if (entry.path().extension() != ".ics") continue;
    ++files;
    SCOPED_TRACE(entry.path().filename().string());
    std::string peer = run("/usr/bin/python3 '" ZELTO_SOURCE_DIR "/tests/vellith-mail/ical_values.py' '" +
                           entry.path().string() + "' 2>/dev/null");
    auto doc = calendar_convert(
        from_bytes(entry.path().filename().string(), InputFormat::calendar, std::string_view(slurp(entry.path()))));
    if (!doc) {
      // A file without any calendar component is refused; the peer then finds no text either.
      EXPECT_EQ(peer, "") << doc.error().text;
      continue;
    }
    ASSERT_TRUE(doc->tree.has_value());
    std::string all;
    for (const auto& n : doc->tree->nodes)
      if (const auto* t = std::get_if<item::Text>(&n.item)) all += " " + t->text;
    all = " " + words_of(all) + " ";
    std::istringstream lines(peer);
    for (std::string line; std::getline(lines, line);)
      EXPECT_NE(all.find(" " + words_of(line) + " "), std::string::npos) << "missing: " << line;
  }
  EXPECT_GT(files, 0u);
}
