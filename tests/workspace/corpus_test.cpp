// A folder of real files (the CommonMark spec, asciidoctor's README, calibre's quick-start EPUB and
// two LaTeX-made PDFs, fetched by fetch_corpus.sh) made a workspace through zelto_invoke: its files,
// front matter, blocks, reader document, quality issues and fixes, suggestions and cards as the
// commands answer them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>

#include "../store/store_test_util.h"
#include "base/json.h"
#include "tests/support/corpus.h"
#include "tests/support/invoke.h"

namespace zelto::workspace {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using store::testing::ScratchDir;

const std::string& corpus_dir() {
  static const std::string dir = vellith::test::fetched_folder(ZELTO_SOURCE_DIR "/tests/workspace/fetch_corpus.sh");
  return dir;
}

std::string jq(const std::string& s) { return json::quoted(s); }

const json::Value* field(const json::Value& v, const char* key) { return v.as_object().find(key); }
std::string text_of(const json::Value& v, const char* key) {
  const json::Value* f = field(v, key);
  return f && f->is_string() ? f->as_string() : std::string();
}
bool is_null(const json::Value& v, const char* key) {
  const json::Value* f = field(v, key);
  return f && f->is_null();
}

class WorkspaceCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (corpus_dir().empty()) GTEST_SKIP() << "corpus files could not be fetched (tests/workspace/fetch_corpus.sh)";
    root = dir.path() / "notes";
    fs::create_directories(root / "archive");
    fs::create_directories(root / "papers");
    fs::create_directories(root / "books");
    fs::path in = corpus_dir();
    fs::copy_file(in / "commonmark-spec.md", root / "spec.md");
    fs::copy_file(in / "commonmark-spec.md", root / "archive" / "spec-copy.md");
    fs::copy_file(in / "asciidoctor-README.adoc", root / "README.adoc");
    fs::copy_file(in / "sample-sigconf.pdf", root / "papers" / "sample-sigconf.pdf");
    fs::copy_file(in / "testmath.pdf", root / "papers" / "testmath.pdf");
    fs::copy_file(in / "quick-start.epub", root / "books" / "quick-start.epub");
    auto created =
        ok("desktop_create_workspace", R"({"input":{"name":"Corpus","rootPath":)" + jq(root.string()) + "}}");
    workspace_id = text_of(created, "id");
  }

  json::Value ok(const std::string& command, const std::string& args) {
    auto o = zelto::testing::invoke(dir.path(), command, args);
    EXPECT_EQ(o.exit_code, 0) << command << " " << args << ": " << o.err;
    auto v = json::parse(o.out);
    EXPECT_TRUE(v.has_value()) << command << ": " << o.out.substr(0, 400);
    return v ? *v : json::Value();
  }

  // The listed files by relative path.
  std::map<std::string, json::Value> files() {
    std::map<std::string, json::Value> out;
    json::Value list = ok("desktop_list_workspace_files", "{}");
    for (const auto& f : list.as_array()) out[text_of(f, "relativePath")] = f;
    return out;
  }

  std::vector<json::Value> blocks(const std::string& file_id) {
    return ok("desktop_list_workspace_file_blocks", R"({"workspaceFileId":)" + jq(file_id) + "}").as_array();
  }

  ScratchDir dir;
  fs::path root;
  std::string workspace_id;
};

std::string joined_text(const std::vector<json::Value>& blocks) {
  std::string all;
  for (const auto& b : blocks) all += text_of(b, "text") + "\n";
  return all;
}

// The share of the peer's words (counted with repeats) that our text has as well.
double peer_word_share(const std::string& ours, const std::string& peer) {
  auto mine = vellith::test::words_of(ours);
  auto theirs = vellith::test::words_of(peer);
  std::size_t total = 0, found = 0;
  for (const auto& [w, n] : theirs) {
    total += n;
    auto it = mine.find(w);
    found += std::min(n, it == mine.end() ? std::size_t{0} : it->second);
  }
  return total ? static_cast<double>(found) / static_cast<double>(total) : 0.0;
}

TEST_F(WorkspaceCorpus, ScanGivesEachFileItsKindTitleAndFrontMatter) {
  auto scan = ok("desktop_scan_workspace", R"({"id":)" + jq(workspace_id) + "}");
  EXPECT_EQ(field(scan, "indexed")->as_i64(), 6);
  EXPECT_EQ(field(scan, "conflicts")->as_i64(), 2);  // the two spec copies carry no zelto_id
  EXPECT_TRUE(field(scan, "skipped")->as_array().empty());

  auto listed = files();
  ASSERT_EQ(listed.size(), 6u);
  struct Row {
    const char* path;
    const char* kind;
    const char* mime;  // nullptr: no MIME type
    const char* title;
    const char* index_status;
  };
  const Row rows[] = {
      {"spec.md", "markdown", "text/markdown", "CommonMark Spec", "conflict"},
      {"archive/spec-copy.md", "markdown", "text/markdown", "CommonMark Spec", "conflict"},
      {"README.adoc", "unknown", nullptr, "README", "indexed"},
      {"papers/sample-sigconf.pdf", "pdf", "application/pdf", "sample-sigconf", "indexed"},
      {"papers/testmath.pdf", "pdf", "application/pdf", "testmath", "indexed"},
      {"books/quick-start.epub", "ebook", "application/epub+zip", "quick-start", "indexed"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    ASSERT_TRUE(listed.count(r.path));
    const json::Value& f = listed[r.path];
    EXPECT_EQ(text_of(f, "fileKind"), r.kind);
    if (r.mime)
      EXPECT_EQ(text_of(f, "mimeType"), r.mime);
    else
      EXPECT_TRUE(is_null(f, "mimeType"));
    EXPECT_EQ(text_of(f, "title"), r.title);
    EXPECT_EQ(text_of(f, "indexStatus"), r.index_status);
    EXPECT_EQ(field(f, "size")->as_i64(), static_cast<std::int64_t>(fs::file_size(root / r.path)));
    // Only the kinds whose bytes are read carry a hash: 16 lower-case hex digits.
    std::string hash = text_of(f, "contentHash");
    if (std::string(r.kind) == "unknown") {
      EXPECT_TRUE(is_null(f, "contentHash"));
    } else {
      EXPECT_EQ(hash.size(), 16u);
      EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos) << hash;
    }
  }
  EXPECT_EQ(text_of(listed["spec.md"], "conflictStatus"), "frontmatter_missing_zelto_id");
  EXPECT_EQ(text_of(listed["spec.md"], "contentHash"), text_of(listed["archive/spec-copy.md"], "contentHash"));
  EXPECT_NE(text_of(listed["spec.md"], "contentHash"), text_of(listed["papers/testmath.pdf"], "contentHash"));

  // The spec closes its YAML block with "...": the front matter is its five keys, quotes taken
  // off, and nothing of the text below.
  const json::Value* fm = field(listed["spec.md"], "frontMatter");
  ASSERT_TRUE(fm && fm->is_object());
  EXPECT_EQ(fm->as_object().size(), 5u);
  EXPECT_EQ(fm->as_object().find("license")->as_string(),
            "[CC-BY-SA 4.0](https://creativecommons.org/licenses/by-sa/4.0/)");
  EXPECT_EQ(fm->as_object().find("title")->as_string(), "CommonMark Spec");
  EXPECT_EQ(fm->as_object().find("author")->as_string(), "John MacFarlane");
  EXPECT_EQ(fm->as_object().find("version")->as_string(), "0.31.2");
  EXPECT_EQ(fm->as_object().find("date")->as_string(), "2024-01-28");
  EXPECT_TRUE(is_null(listed["papers/sample-sigconf.pdf"], "frontMatter"));
}

TEST_F(WorkspaceCorpus, BlocksFollowTheTextOfEachFile) {
  ok("desktop_scan_workspace", R"({"id":)" + jq(workspace_id) + "}");
  auto listed = files();

  // Markdown: the text after the front matter's closing marker, split by the line rules; the
  // spec has far more than 500 blocks, so it keeps w1 to w500.
  std::string spec = vellith::test::read_file((root / "spec.md").string());
  std::size_t close = spec.find("\n...\n", 4);
  ASSERT_NE(close, std::string::npos);
  std::string body = spec.substr(close + 4);
  auto md = blocks(text_of(listed["spec.md"], "id"));
  ASSERT_EQ(md.size(), 500u);
  for (std::size_t i = 0; i < md.size(); ++i) {
    EXPECT_EQ(text_of(md[i], "blockId"), "w" + std::to_string(i + 1));
    EXPECT_EQ(field(md[i], "ordinal")->as_i64(), static_cast<std::int64_t>(i));
  }
  // The first "## " heading and the first "> " quote line after the marker are blocks of their own.
  std::istringstream lines(body);
  std::string line, first_h2, first_quote;
  while (std::getline(lines, line)) {
    if (first_h2.empty() && line.starts_with("## ")) first_h2 = line.substr(3);
    if (first_quote.empty() && line.starts_with("> ")) first_quote = line.substr(2);
  }
  auto has_block = [&](const std::vector<json::Value>& bs, const std::string& type, const std::string& text) {
    return std::any_of(bs.begin(), bs.end(), [&](const json::Value& b) {
      return text_of(b, "blockType") == type && text_of(b, "text") == text;
    });
  };
  ASSERT_FALSE(first_h2.empty());
  EXPECT_TRUE(has_block(md, "h2", first_h2)) << first_h2;
  EXPECT_TRUE(has_block(md, "quote", first_quote)) << first_quote;
  // The text starts right after the closing line: "# Introduction" (a first-level heading
  // makes no block), then its first section.
  EXPECT_EQ(text_of(md[0], "blockType"), "h2");
  EXPECT_EQ(text_of(md[0], "text"), "What is Markdown?");
  EXPECT_TRUE(text_of(md[1], "text").starts_with("Markdown is a plain text format for writing structured documents"));

  // PDF: paragraphs of the text layer, word for word what pdftotext reads.
  auto pdf = blocks(text_of(listed["papers/sample-sigconf.pdf"], "id"));
  ASSERT_GT(pdf.size(), 20u);
  EXPECT_TRUE(text_of(pdf[0], "text").starts_with("The Name of the Title Is Hope")) << text_of(pdf[0], "text");
  std::string peer = vellith::test::shell_output("pdftotext -enc UTF-8 '" +
                                                 (root / "papers" / "sample-sigconf.pdf").string() + "' - 2>/dev/null");
  if (!peer.empty()) {
    EXPECT_GT(peer_word_share(joined_text(pdf), peer), 0.95);
  }

  // EPUB: chapters in archive order (common_tasks.xhtml comes first there), split at paragraphs.
  auto epub = blocks(text_of(listed["books/quick-start.epub"], "id"));
  ASSERT_GT(epub.size(), 20u);
  EXPECT_EQ(text_of(epub[0], "text"), "Common Tasks");
  std::string all = joined_text(epub);
  EXPECT_NE(all.find("e-book management tool"), std::string::npos);
  EXPECT_NE(all.find("Quick Start Guide"), std::string::npos);

  // A kind whose bytes are not read has the one fallback block of its name and path.
  auto adoc = blocks(text_of(listed["README.adoc"], "id"));
  ASSERT_EQ(adoc.size(), 1u);
  EXPECT_EQ(text_of(adoc[0], "text"), "README README.adoc");

  // The reader document: author from the front matter, read time from the blocks' words.
  auto doc = ok("desktop_read_workspace_reader_document",
                R"({"workspaceId":)" + jq(workspace_id) + R"(,"fileId":)" + jq(text_of(listed["spec.md"], "id")) + "}");
  EXPECT_EQ(text_of(doc, "title"), "CommonMark Spec");
  EXPECT_EQ(text_of(doc, "author"), "John MacFarlane");
  EXPECT_EQ(text_of(doc, "source"), "spec.md");
  std::size_t words = 0;
  for (const auto& b : md) {
    std::istringstream in(text_of(b, "text"));
    std::string w;
    while (in >> w) ++words;
  }
  EXPECT_EQ(text_of(doc, "readTime"), std::to_string(std::max<std::size_t>(1, words / 350)) + " min");
  EXPECT_EQ(field(doc, "blocks")->as_array().size(), 500u);
}

TEST_F(WorkspaceCorpus, QualityIssuesAndTheIdFix) {
  ok("desktop_scan_workspace", R"({"id":)" + jq(workspace_id) + "}");
  auto summary = ok("desktop_run_workspace_qa", "{}");
  // Per spec copy: the missing id (which the conflict check's row becomes) and missing images.
  EXPECT_EQ(field(summary, "issueCount")->as_i64(), 4);
  EXPECT_EQ(field(summary, "openCount")->as_i64(), 4);

  // The spec's image examples point at files that are not there; the issue names the last one.
  std::string spec = vellith::test::read_file((root / "spec.md").string());
  std::regex image(R"(!\[[^\]]*\]\(([^)]+)\))");
  std::string last_missing;
  for (auto it = std::sregex_iterator(spec.begin(), spec.end(), image); it != std::sregex_iterator(); ++it) {
    std::string target = (*it)[1].str();
    target.erase(0, target.find_first_not_of(" \t\n"));
    target.erase(target.find_last_not_of(" \t\n") + 1);
    if (target.starts_with("http://") || target.starts_with("https://") || target.starts_with("data:")) continue;
    std::error_code ec;
    fs::path p = fs::path(target).is_absolute() ? fs::path(target) : root / target;
    if (!fs::exists(fs::symlink_status(p, ec))) last_missing = target;
  }
  ASSERT_FALSE(last_missing.empty());

  std::string spec_issue;
  std::map<std::string, int> kinds;
  json::Value issues = ok("desktop_list_workspace_qa_issues", "{}");
  for (const auto& i : issues.as_array()) {
    ++kinds[text_of(i, "issueKind")];
    if (text_of(i, "issueKind") == "asset_missing") {
      EXPECT_EQ(text_of(i, "detail"), "找不到资源：" + last_missing);
    }
    if (text_of(i, "issueKind") == "frontmatter_missing_zelto_id") {
      EXPECT_EQ(text_of(i, "fixKind"), "add_zelto_id");
      EXPECT_EQ(text_of(i, "severity"), "warning");
      if (text_of(i, "relativePath") == "spec.md") spec_issue = text_of(i, "id");
    }
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"asset_missing", 2}, {"frontmatter_missing_zelto_id", 2}}));

  // The id fix writes the id line at the end of the block, before its closing "...", and the
  // file is indexed at once as the program's own change: no outside-change conflict on a rescan.
  ASSERT_FALSE(spec_issue.empty());
  auto fixed = ok("desktop_apply_workspace_qa_fix", R"({"issueId":)" + jq(spec_issue) + "}");
  EXPECT_TRUE(field(fixed, "ok")->as_bool());
  std::string after = vellith::test::read_file((root / "spec.md").string());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(after, m, std::regex("\nzelto_id: \"(zelto_[0-9A-Z]{26})\"\n\\.\\.\\.\n")));
  EXPECT_EQ(after.substr(0, m.position(0)) + "\n...\n" + after.substr(m.position(0) + m.length(0)), spec);
  std::string id = m[1].str();
  auto row = files()["spec.md"];
  EXPECT_EQ(text_of(row, "zeltoId"), id);
  EXPECT_EQ(text_of(row, "indexStatus"), "indexed");
  ok("desktop_scan_workspace", R"({"id":)" + jq(workspace_id) + "}");
  row = files()["spec.md"];
  EXPECT_EQ(text_of(row, "indexStatus"), "indexed");
  EXPECT_TRUE(is_null(row, "conflictStatus"));

  summary = ok("desktop_run_workspace_qa", "{}");
  EXPECT_EQ(field(summary, "openCount")->as_i64(), 3);  // the copy's id and both image issues
}

TEST_F(WorkspaceCorpus, SuggestionsAndCards) {
  ok("desktop_scan_workspace", R"({"id":)" + jq(workspace_id) + "}");
  auto listed = files();
  auto inbox = ok("desktop_list_workspace_inbox", "{}").as_array();
  EXPECT_EQ(inbox.size(), 6u);

  auto suggestions = ok("desktop_list_workspace_organization_suggestions", "{}").as_array();
  ASSERT_EQ(suggestions.size(), 2u);
  // Ordered by confidence: the equal titles (0.7) before the inbox reminder (0.65).
  EXPECT_EQ(text_of(suggestions[0], "suggestionKind"), "similar_title");
  EXPECT_EQ(text_of(suggestions[0], "title"), "相似标题：commonmark spec");
  EXPECT_EQ(text_of(suggestions[0], "detail"), "2 个文件标题相同或高度相似。");
  std::vector<std::string> ids;
  for (const auto& v : field(suggestions[0], "fileIds")->as_array()) ids.push_back(v.as_string());
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> want = {text_of(listed["spec.md"], "id"), text_of(listed["archive/spec-copy.md"], "id")};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ids, want);
  EXPECT_EQ(text_of(suggestions[1], "suggestionKind"), "triage_inbox");
  EXPECT_EQ(text_of(suggestions[1], "detail"), "Inbox 中还有 6 个未处理条目。");

  // A flashcard from the EPUB's second block points back at the file and block.
  std::string epub_id = text_of(listed["books/quick-start.epub"], "id");
  auto epub = blocks(epub_id);
  ASSERT_GT(epub.size(), 2u);
  auto card =
      ok("desktop_create_workspace_flashcard", R"({"workspaceId":)" + jq(workspace_id) + R"(,"fileId":)" + jq(epub_id) +
                                                   R"(,"blockId":"w2","front":"What is calibre for?",)"
                                                   R"("back":"e-books"})");
  EXPECT_EQ(text_of(card, "sourceType"), "WORKSPACE_FILE");
  EXPECT_EQ(text_of(card, "sourceId"), epub_id + ":w2");
  auto note = ok("desktop_create_workspace_annotation", R"({"workspaceId":)" + jq(workspace_id) + R"(,"fileId":)" +
                                                            jq(epub_id) + R"(,"blockId":"w2","selectedText":)" +
                                                            jq(text_of(epub[1], "text")) + R"(,"note":"n"})");
  const auto& citations = field(note, "citations")->as_array();
  ASSERT_EQ(citations.size(), 1u);
  EXPECT_EQ(text_of(citations[0], "citation"), "books/quick-start.epub#w2");
  std::vector<std::string> review;
  json::Value items = ok("desktop_list_workspace_review_items", "{}");
  for (const auto& r : items.as_array()) review.push_back(text_of(r, "itemKind"));
  std::sort(review.begin(), review.end());
  EXPECT_EQ(review, (std::vector<std::string>{"annotation", "flashcard"}));
}

}  // namespace
}  // namespace zelto::workspace
