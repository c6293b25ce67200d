// The outline reader on real documents of the corpus (the 1221-page source2e.pdf, two acmart
// samples): every entry's page must be the one a plain listing of all pages and all names gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <unordered_map>

#include "vellith-pdf/doc/document_objects.h"
#include "vellith-pdf/objects/pdf_objects.h"

namespace pdf = vellith::pdf;

namespace {

// Two independent routes to the page of each outline entry are compared here. The fetch scripts
// print the folders holding the documents, each file is read whole into memory, and the same bytes
// go to pdf::read_outline and to listed_pages, which walks the parsed objects itself. Results are
// compared position by position, so both routes must visit entries in the same order: an item, its
// children, then its next sibling. An empty folder name from either script skips the test.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A file that cannot be opened gives an empty string, which the test's check on the bytes turns
// into a failure.
std::string read_file(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// The pages of every entry by the plain route: every page and every name listed first.
std::vector<std::pair<bool, uint64_t>> listed_pages(const std::string& bytes, size_t entries) {
  auto held = std::make_shared<const std::string>(bytes);  // read in place: must outlive the parse
  auto q = pdf::parse_pdf(held, std::nullopt);
  std::unordered_map<uint64_t, uint64_t> page_no;
  auto ids = pdf::page_ids(*q);
  // The key puts the object number above the 16-bit generation: object 12, generation 0 becomes
  // 786432. Pages count from 1, and an id listed twice keeps its first number.
  for (size_t i = 0; i < ids.size(); ++i) page_no.try_emplace(uint64_t{ids[i].num} << 16 | ids[i].gen, i + 1);
  std::unordered_map<std::string, pdf::Obj> names;
  auto list = [&](auto& self, pdf::Obj n, int depth) -> void {
    // The depth limit ends the recursion if Kids refer back to an ancestor.
    if (depth > 16) return;
    auto items = pdf::array_items(pdf::dict_get(n, "Names"));
    // Names is a flat list of key, value, key, value; the bound i + 1 drops a last key that has no
    // value.
    for (size_t i = 0; i + 1 < items.size(); i += 2)
      if (auto k = pdf::string_of(items[i])) names.try_emplace(*k, items[i + 1]);
    for (auto kid : pdf::array_items(pdf::dict_get(n, "Kids"))) self(self, kid, depth + 1);
  };
  pdf::Obj catalog = q->getRoot();
  list(list, pdf::dict_get(pdf::dict_get(catalog, "Names"), "Dests"), 0);
  std::vector<std::pair<bool, uint64_t>> out;
  std::vector<pdf::Obj> stack{pdf::dict_get(pdf::dict_get(catalog, "Outlines"), "First")};
  while (!stack.empty() && out.size() < entries) {
    pdf::Obj item = stack.back();
    stack.pop_back();
    if (!pdf::is_dict(item)) continue;
    // Next is pushed before First so that the child is popped first, which gives document order.
    // Swapping the two would list siblings ahead of children and misalign the comparison.
    if (auto n = pdf::dict_get(item, "Next"); pdf::object_id(n)) stack.push_back(n);
    if (auto c = pdf::dict_get(item, "First"); pdf::object_id(c)) stack.push_back(c);
    auto title = pdf::string_of(pdf::dict_get(item, "Title")).value_or("");
    if (title.find_first_not_of(" \t\r\n") == std::string::npos) continue;  // the reader skips these
    pdf::Obj d = pdf::dict_get(item, "Dest");
    if (!pdf::is_present(d)) d = pdf::dict_get(pdf::dict_get(item, "A"), "D");
    if (pdf::is_string(d) || pdf::is_name(d)) {
      auto key = pdf::is_string(d) ? *pdf::string_of(d) : *pdf::name_of(d);
      auto it = names.find(key);
      d = it == names.end() ? pdf::Obj::newNull() : it->second;
      // A named destination can be the page array itself or a dictionary holding that array under
      // D.
      if (pdf::is_dict(d)) d = pdf::dict_get(d, "D");
    }
    auto a = pdf::array_items(d);
    std::pair<bool, uint64_t> pg{false, 0};
    if (!a.empty())
      if (auto id = pdf::object_id(a[0])) {
        auto it = page_no.find(uint64_t{id->num} << 16 | id->gen);
        if (it != page_no.end()) pg = {true, it->second};
      }
    out.push_back(pg);
  }
  return out;
}

TEST(OutlineDestinations, LongRealDocumentsMatchThePlainListing) {
  std::string corpus = run("sh '" ZELTO_SOURCE_DIR "/tests/vellith-pdf/fetch_corpus.sh' 2>/dev/null");
  std::string papers = run("sh '" ZELTO_SOURCE_DIR "/tests/vellith-pdf-assembly/fetch_sources.sh' 2>/dev/null");
  if (corpus.empty() || papers.empty()) GTEST_SKIP() << "corpus not available (the texlive packages cannot be fetched)";
  for (std::string name : {corpus + "/source2e.pdf", papers + "/sample-sigconf.pdf", papers + "/sample-acmsmall.pdf"}) {
    SCOPED_TRACE(name);
    std::string bytes = read_file(name);
    ASSERT_FALSE(bytes.empty());
    auto o = pdf::read_outline(bytes);
    ASSERT_FALSE(o.empty());
    auto want = listed_pages(bytes, o.size());
    ASSERT_EQ(want.size(), o.size());  // every entry of these files has a title
    size_t known = 0;
    for (size_t i = 0; i < o.size(); ++i) {
      EXPECT_EQ(std::make_pair(o[i].page_known, o[i].page), want[i]) << o[i].title;
      known += o[i].page_known;
    }
    // Both routes agreeing that a page is unknown would pass the loop above, so this also requires
    // every entry to have a resolved page.
    EXPECT_EQ(known, o.size());
  }
}

}  // namespace
