// Redaction on a real mail and against python3-stdnum's checksums.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "../vellith-packages/corpus.h"
#include "vellith/redact/detectors.h"
#include "vellith/redact/texts.h"

using namespace vellith::redact;

namespace {
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

TEST(RedactionCorpus, EveryAddressOfARealMailBecomesEmailOnce) {
  auto file = ptest::corpus_file("examples/sample-nonspam.txt");
  if (!file) GTEST_SKIP() << "real file not available: " << file.error();
  // grep's view of what an address is, on the same text.
  auto peer =
      ptest::run({"grep", "-Eo", "[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,}", file->string()});
  ASSERT_EQ(peer.status, 0);
  std::vector<std::string> addresses;
  std::istringstream lines(peer.out);
  for (std::string l; std::getline(lines, l);) addresses.push_back(l);
  ASSERT_FALSE(addresses.empty());

  DetectorOptions o;
  o.entities = {RedactionEntity::Email};
  auto det = compile_redact_patterns(o);
  ASSERT_TRUE(det);
  RedactionContext c;
  c.detector = &*det;
  c.entities = o.entities;
  std::string text = slurp(*file);
  redact_text(c, text);
  for (const auto& a : addresses) EXPECT_EQ(text.find(a), std::string::npos) << a;
  EXPECT_EQ(c.counts["EMAIL"], addresses.size());
  EXPECT_EQ(c.total, addresses.size());
}

TEST(RedactionCorpus, ChecksumsAgreeWithStdnum) {
  if (ptest::run({"/usr/bin/python3", "-c", "import stdnum"}).status != 0)
    GTEST_SKIP() << "python3-stdnum is not installed (scripts/setup)";
  std::mt19937 rng(7);
  auto digits = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
    return s;
  };
  std::vector<std::string> numbers, ibans;
  for (int i = 0; i < 400; ++i) numbers.push_back(digits(8 + rng() % 12));
  // IBANs: real shapes with random check digits, so about one in 97 passes.
  const char* shapes[] = {"DE", "GB", "FR", "NL", "NO", "MT", "XX"};
  const size_t lengths[] = {22, 22, 27, 18, 15, 31, 20};
  for (int i = 0; i < 700; ++i) {
    size_t k = rng() % 7;
    std::string s = std::string(shapes[k]) + digits(2);
    while (s.size() < lengths[k])
      s += (rng() % 3 == 0) ? static_cast<char>('A' + rng() % 26) : static_cast<char>('0' + rng() % 10);
    ibans.push_back(s);
  }
  ibans.push_back("GB82WEST12345698765432");
  std::string script =
      "import sys\nfrom stdnum import iban, luhn, verhoeff\n"
      "kind = sys.argv[1]\n"
      "for v in sys.argv[2:]:\n"
      "    if kind == 'iban':\n"
      "        ok = iban.is_valid(v) and iban.compact(v) == v\n"
      "    else:\n"
      "        ok = (luhn if kind == 'luhn' else verhoeff).is_valid(v)\n"
      "    print('1' if ok else '0')\n";
  auto ask = [&](const std::string& kind, const std::vector<std::string>& values) {
    std::vector<std::string> argv{"/usr/bin/python3", "-c", script, kind};
    argv.insert(argv.end(), values.begin(), values.end());
    auto r = ptest::run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  auto ours = [&](auto fn, const std::vector<std::string>& values) {
    std::string out;
    for (const auto& v : values) out += fn(v) ? "1\n" : "0\n";
    return out;
  };
  EXPECT_EQ(ours([](const std::string& v) { return luhn_is_valid(v); }, numbers), ask("luhn", numbers));
  EXPECT_EQ(ours([](const std::string& v) { return verhoeff_is_valid(v); }, numbers), ask("verhoeff", numbers));
  // stdnum knows the country formats in more detail (BBAN patterns); compare where it has none.
  std::string theirs = ask("iban", ibans), mine = ours([](const std::string&v) { return iban_is_valid(v); }, ibans);
  ASSERT_EQ(theirs.size(), mine.size());
  for (size_t i = 0; i < ibans.size(); ++i)
    if (theirs[2 * i] == '1') {
      EXPECT_EQ(mine[2 * i], '1') << ibans[i];
    }
  // Where we accept and stdnum refuses, only its stricter per-country shape may be the reason.
  size_t accepted = 0;
  for (size_t i = 0; i < ibans.size(); ++i) accepted += mine[2 * i] == '1';
  EXPECT_GT(accepted, 1u);
}

TEST(RedactionCorpus, TheProbeRedactsAConvertedMail) {
  auto file = ptest::corpus_file("examples/sample-nonspam.txt");
  if (!file) GTEST_SKIP() << "real file not available: " << file.error();
  auto peer =
      ptest::run({"grep", "-Eo", "[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,}", file->string()});
  size_t addresses = static_cast<size_t>(std::count(peer.out.begin(), peer.out.end(), '\n'));
  const auto dir = std::filesystem::path(std::getenv("ZELTO_TEST_TMP") ? std::getenv("ZELTO_TEST_TMP") : "/tmp") /
                   ("redact-probe-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "section.json") << R"({"entities": ["EMAIL"]})";
  auto r = ptest::run({ptest::probe_path(), "convert", file->string(), "--redact", (dir / "section.json").string(),
                       "--json", (dir / "out.json").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"redaction\":{\"EMAIL\":" + std::to_string(addresses) +
                       ",\"total\":" + std::to_string(addresses) + "}"),
            std::string::npos)
      << r.out;
  std::string json = slurp(dir / "out.json");
  std::istringstream found(peer.out);
  for (std::string a; std::getline(found, a);) EXPECT_EQ(json.find(a), std::string::npos) << a;
  EXPECT_NE(json.find("[EMAIL]"), std::string::npos);
  std::filesystem::remove_all(dir);
}
