/*
 * Checks how a paper's key becomes a folder name, how its meta.json is read and written, and how a
 * cached paper is loaded from its folder. The last test builds one folder up file by file, so each
 * check depends on the files written before it: meta.json, then source.html, then blocks.json. It
 * breaks meta.json only at the end, since everything earlier needs it readable.
 */
#include <gtest/gtest.h>

#include "paper_engine/paper.h"
#include "paper_engine/result.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace zelto::paper_engine;

namespace {

TEST(PaperKeys, SanitiseAndDerive) {
  struct Case {
    std::string in;
    std::string out;
  };
  // White space is dropped, including the ideographic space U+3000, while other characters outside
  // the permitted set become one underscore each. A Chinese character counts once, not once per
  // UTF-8 byte, so two of them give "__".
  const Case cases[] = {{"a b/c", "ab_c"}, {"我的-paper.pdf", "__-paper_pdf"}, {"_", "_"}, {"\u3000x\t", "x"}};
  for (const auto& c : cases) EXPECT_EQ(sanitize_paper_key(c.in).value_or("<error>"), c.out) << c.in;
  // Emptiness is judged after white space is removed, so blanks alone fail too.
  for (const char* empty : {"", "  "}) EXPECT_EQ(sanitize_paper_key(empty).error(), "论文标识不能为空");
  EXPECT_EQ(sanitize_paper_key(std::string(200, 'a'))->size(), 120u);
  std::string mixed;
  // Puts a space before every seventh letter. The limit of 120 applies after the spaces go;
  // cutting first would leave only 105 letters.
  for (int i = 0; i < 130; ++i) mixed += (i % 7 == 0 && i < 140) ? " a" : "a";
  EXPECT_EQ(*sanitize_paper_key(mixed), std::string(120, 'a'));
  std::string k = derive_paper_key("/papers/a.pdf");
  // Five characters of prefix and 16 hex digits, the first 8 bytes of the SHA-256.
  EXPECT_EQ(k.size(), 21u);
  EXPECT_TRUE(k.starts_with("lpdf_"));
  EXPECT_EQ(k, derive_paper_key("/papers/a.pdf"));
  // The path is hashed as given; the two kinds of slash are not evened out.
  EXPECT_NE(k, derive_paper_key("\\papers\\a.pdf"));
  // A derived key passes through sanitising unchanged, so both forms lead to the same folder.
  EXPECT_EQ(*sanitize_paper_key(k), k);
  // SHA-256("abc") begins ba7816bf8f01cfea.
  EXPECT_EQ(derive_paper_key("abc"), "lpdf_ba7816bf8f01cfea");
}

TEST(PaperMetaFile, ReadsWritesAndRejects) {
  auto m = paper_meta_from_json(R"({"warnings":[],"engine":"builtin","language":"en","pages":3})");
  ASSERT_TRUE(m) << m.error();
  // Input order does not matter; output has a fixed order, and absent optional fields are written
  // as null.
  EXPECT_EQ(
      paper_meta_to_json(*m),
      R"({"title":null,"pages":3,"language":"en","engine":"builtin","warnings":[],"source":null,"bilingualLang":null})");
  EXPECT_EQ(paper_meta_from_json(R"({"engine":"b","language":"en","pages":3})").error(),
            "missing field `warnings` at line 1 column 1");
  EXPECT_FALSE(paper_meta_from_json(R"({"pages":-1,"engine":"b","language":"en","warnings":[]})"));
  // A repeated field is an error, where many JSON parsers would quietly keep the last one.
  EXPECT_FALSE(paper_meta_from_json(R"({"pages":1,"pages":1,"engine":"b","language":"en","warnings":[]})"));
}

TEST(PaperFolders, AtomicWritesAndCachedPapers) {
  fs::path dir = paper_test::scratch("folders");
  ASSERT_TRUE(write_file_atomically(dir / "new" / "deeper" / "meta.json", "{}"));
  EXPECT_EQ(paper_test::slurp(dir / "new" / "deeper" / "meta.json"), "{}");
  EXPECT_FALSE(fs::exists(dir / "new" / "deeper" / "meta.tmp"));
  EXPECT_EQ(write_file_atomically("/", "x").error(), "/ 没有上级目录");

  // A folder with meta.json but no source.html is not cached; a broken meta.json is an error.
  fs::path paper = *paper_dir("cached-key");
  paper_test::spit(paper / "meta.json", R"({"pages":1,"language":"en","engine":"builtin","warnings":[]})");
  // The call succeeds and holds nothing: "not cached" is kept apart from an error.
  EXPECT_FALSE(load_cached_paper("cached-key")->has_value());
  paper_test::spit(paper / "source.html", "<html/>");
  // The space is dropped when the folder is looked up, so this finds the same paper.
  auto cached = load_cached_paper("cached- key");
  ASSERT_TRUE(cached && *cached);
  EXPECT_EQ((*cached)->key, "cached- key");  // the key as passed
  auto no_blocks = build_paper_result("cached-key");
  ASSERT_FALSE(no_blocks);
  paper_test::spit(
      paper / "blocks.json",
      R"([{"id":"F1","type":"img","text":"","src":"{{PAPER_ASSET_BASE}}/assets/a.png{{PAPER_ASSET_BASE}}"},{"id":"p","type":"p","text":"t"}])");
  fs::create_directories(paper / "bilingual.pdf");  // a folder does not count
  auto result = build_paper_result("cached-key");
  ASSERT_TRUE(result) << result.error();
  // 12 is the length of "/source.html"; what remains is the base that replaces the placeholder.
  std::string base = result->html_url.substr(0, result->html_url.size() - 12);
  EXPECT_EQ(*result->blocks[0].src, base + "/assets/a.png" + base);
  EXPECT_FALSE(result->blocks[1].src);
  EXPECT_FALSE(result->bilingual_url);
  paper_test::spit(paper / "meta.json", "{");
  EXPECT_TRUE(load_cached_paper("cached-key").error().starts_with("产物说明读不出来：EOF while parsing"));
  EXPECT_EQ(build_paper_result("never-parsed").error(), "这份论文还没有在本机解析过");
  fs::remove_all(paper);
  fs::remove_all(dir);
}

}  // namespace
