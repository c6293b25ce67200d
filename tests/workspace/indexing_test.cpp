// Indexing single files of a workspace into a real store: kinds, hashes, front matter, titles,
// the fallback content, the conflicts a file shows by itself, and the confinement to the root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "../store/store_test_util.h"
#include "../vellith-pdf/pdf_builder.h"
#include "base/time.h"
#include "epub_maker.h"
#include "workspace/hash.h"
#include "workspace/indexing.h"
#include "workspace/registry.h"
#include "workspace_fixture.h"

namespace zelto::workspace {
namespace {

namespace fs = std::filesystem;
using store::testing::query_column;
using store::testing::query_int;
using store::testing::ScratchDir;

using testing::write;

// The workspace root is a subfolder of the scratch directory, so a test can also place files
// beside it, outside the workspace. Tests put a file on disk with write(), run index() on it, then
// compare the returned record, the search content read by fts() or the rows in the database.
class Indexing : public ::testing::Test {
 protected:
  // This member has to stay first: the initializers of db_path and root call it, and since members
  // are destroyed in reverse order, the connection is gone before the scratch directory object is.
  ScratchDir dir;
  std::string db_path = dir.db();
  fs::path root = dir.path() / "ws";
  DesktopWorkspaceRecord ws;
  store::Connection db;

  // The workspace is registered through the database path before the fixture opens its own
  // connection. The assertions are fatal, and GoogleTest does not run a test body after a fatal
  // failure in SetUp, so no test works with an empty workspace id or an unopened store.
  void SetUp() override {
    ws = testing::add_workspace(db_path, root);
    ASSERT_FALSE(ws.id.empty());
    auto c = store::open_local_db(db_path);
    ASSERT_TRUE(c.has_value()) << c.error();
    db = std::move(*c);
  }
  // The result has two layers: an error, or an optional record that is empty when the path was
  // passed over. An error is reported here with the path. An empty optional is not reported, it
  // just yields a default record, so the caller's own expectations must catch it. Pass external as
  // false to index a change as one that did not come from outside.
  DesktopWorkspaceFileRecord index(const std::string& rel, bool external = true) {
    auto r = index_workspace_file(db, ws, root / rel, external);
    EXPECT_TRUE(r.has_value()) << rel << ": " << (r ? "" : r.error());
    if (!r || !*r) return {};
    return **r;
  }
  std::string fts(const std::string& id) {
    auto rows = query_column(db_path, "SELECT content FROM rag_workspace_files_fts WHERE file_id = '" + id + "'");
    return rows.empty() ? "<none>" : rows[0];
  }
};

// The kind follows from the last suffix alone, compared without regard to case: "d.PDF" is stored
// with the extension "pdf", and "i.tar.gz" counts as "gz", which is unknown.
TEST_F(Indexing, KindsAndMimeTypes) {
  struct Case {
    std::string name, kind, mime, ext;
  };
  // "NULL" stands for an unset optional. This separates names with no extension at all ("noext",
  // and ".hidden", whose only dot comes first) from "dot.", whose extension is set but empty.
  const Case cases[] = {
      {"a.md", "markdown", "text/markdown", "md"},
      {"b.MDX", "markdown", "text/markdown", "mdx"},
      {"c.txt", "text", "text/plain", "txt"},
      {"d.PDF", "pdf", "application/pdf", "pdf"},
      {"e.epub", "ebook", "application/epub+zip", "epub"},
      {"f.azw3", "ebook", "NULL", "azw3"},
      {"g.jpeg", "image", "image/jpeg", "jpeg"},
      {"h.svg", "image", "image/svg+xml", "svg"},
      {"i.tar.gz", "unknown", "NULL", "gz"},
      {"noext", "unknown", "NULL", "NULL"},
      {".hidden", "unknown", "NULL", "NULL"},
      {"dot.", "unknown", "NULL", ""},
  };
  for (const auto& c : cases) {
    // Every file gets the same Markdown text, so the bytes cannot be what decides the kind. It
    // also means the PDF and EPUB rows hold no valid document, and index() still expects the call
    // to succeed for them.
    write(root / c.name, "---\nzelto_id: z\n---\n");
    auto r = index(c.name);
    EXPECT_EQ(r.file_kind, c.kind) << c.name;
    EXPECT_EQ(r.mime_type.value_or("NULL"), c.mime) << c.name;
    EXPECT_EQ(r.extension.value_or("NULL"), c.ext) << c.name;
  }
}

// The three files show where a title comes from, in order: the front matter, then a heading, then
// the file name without its suffix. A heading need not be on the first line, as "intro" stands
// above it in bare.md.
TEST_F(Indexing, MarkdownWithAndWithoutId) {
  write(root / "notes" / "with.md",
        "---\ntitle: Given\nzelto_id: zelto_01\nsource_url: https://x.example\n---\nBody text\n");
  auto with = index("notes/with.md");
  EXPECT_EQ(with.relative_path, "notes/with.md");
  EXPECT_EQ(with.index_status, "indexed");
  EXPECT_FALSE(with.conflict_status.has_value());
  EXPECT_EQ(with.title.value_or(""), "Given");
  EXPECT_EQ(with.zelto_id.value_or(""), "zelto_01");
  EXPECT_EQ(with.source_url.value_or(""), "https://x.example");
  EXPECT_TRUE(with.id.starts_with("wfile_"));
  // The hash covers the complete text with its front matter, so an edit to the metadata alone
  // changes it too.
  EXPECT_EQ(
      with.content_hash.value_or(""),
      hash_file_content("---\ntitle: Given\nzelto_id: zelto_01\nsource_url: https://x.example\n---\nBody text\n"));
  // The stored JSON has its keys sorted, while the file lists title, zelto_id and source_url in
  // that order.
  EXPECT_EQ(query_column(db_path, "SELECT front_matter_json FROM workspace_files WHERE id = '" + with.id + "'")[0],
            R"({"source_url":"https://x.example","title":"Given","zelto_id":"zelto_01"})");
  EXPECT_NE(fts(with.id).find("Body text"), std::string::npos);

  // Without front matter there is no zelto_id, and that alone puts the file in conflict. The
  // record is still written and still gets its title.
  write(root / "bare.md", "intro\n# The Heading\n");
  auto bare = index("bare.md");
  EXPECT_EQ(bare.index_status, "conflict");
  EXPECT_EQ(bare.conflict_status.value_or(""), "frontmatter_missing_zelto_id");
  EXPECT_EQ(bare.title.value_or(""), "The Heading");
  write(root / "plain.md", "no heading here");
  EXPECT_EQ(index("plain.md").title.value_or(""), "plain");
}

// The bytes 0xff and 0xfe can't occur in UTF-8. Such a Markdown file is indexed without front
// matter and, unlike bare.md above, without a conflict for the missing id. Its search content
// falls back to the name without suffix, a newline and the name with it, so it can still be found
// by name.
TEST_F(Indexing, NotUtf8MarkdownAndFallbackContent) {
  write(root / "bin.md", "\xff\xfe# x");
  auto r = index("bin.md");
  EXPECT_EQ(r.index_status, "indexed");
  EXPECT_FALSE(r.conflict_status.has_value());
  EXPECT_FALSE(r.front_matter.has_value());
  EXPECT_EQ(fts(r.id), "bin\nbin.md");

  // An image gets the same fallback content but no content hash, whereas the MOBI file below does
  // get a hash.
  write(root / "pic.png", "PNG");
  auto img = index("pic.png");
  EXPECT_FALSE(img.content_hash.has_value());
  EXPECT_EQ(fts(img.id), "pic\npic.png");

  // For an ebook format that can't be read, a third line with the reason follows the two name
  // lines, and the status tells that text is missing.
  write(root / "book.mobi", "MOBI");
  auto mobi = index("book.mobi");
  EXPECT_EQ(mobi.index_status, "unsupportedTextExtraction");
  EXPECT_TRUE(mobi.content_hash.has_value());
  EXPECT_EQ(fts(mobi.id), "book\nbook.mobi\nMOBI/AZW3 text extraction is not supported yet");
}

TEST_F(Indexing, PdfAndEpub) {
  pdftest::PdfBuilder b;
  // The font is added before the page because the page's resources refer to it by the object
  // number that add() returns.
  int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.add_page("BT /F1 12 Tf 72 700 Td (Searchable words) Tj ET",
             "<< /Font << /F1 " + std::to_string(font) + " 0 R >> >>");
  write(root / "paper.pdf", b.build());
  auto pdf = index("paper.pdf");
  EXPECT_EQ(pdf.index_status, "indexed");
  EXPECT_EQ(fts(pdf.id), "Searchable words");

  // This page only fills a rectangle. The PDF can be read but has no text, and that ends in the
  // same status as an unsupported format, with a reason of its own.
  pdftest::PdfBuilder empty;
  empty.add_page("0 0 1 1 re f", "<< >>");
  write(root / "scan.pdf", empty.build());
  auto scan = index("scan.pdf");
  EXPECT_EQ(scan.index_status, "unsupportedTextExtraction");
  EXPECT_EQ(fts(scan.id), "scan\nscan.pdf\nPDF text extraction returned empty content");

  ASSERT_TRUE(testing::make_zip(root / "book.epub", {{"c1.xhtml", testing::xhtml("<p>Chapter words</p>")}}));
  auto epub = index("book.epub");
  EXPECT_EQ(epub.index_status, "indexed");
  EXPECT_EQ(fts(epub.id), "Chapter words");

  // A damaged archive is no error of the call: the record is stored, and the extractor's message
  // ends up in the search content.
  write(root / "broken.epub", "not a zip");
  auto broken = index("broken.epub");
  EXPECT_EQ(broken.index_status, "unsupportedTextExtraction");
  EXPECT_NE(fts(broken.id).find("invalid Zip archive: "), std::string::npos) << fts(broken.id);
}

TEST_F(Indexing, ExternalChangeAndUnchangedFiles) {
  // With the clock held at a fixed time and moved by hand, the timestamps below can be compared
  // exactly. The three seconds are what make last_indexed_at differ while updated_at must not.
  base::ScopedTestClock clock(base::from_unix_millis(1'700'000'000'000));
  write(root / "a.md", "---\nzelto_id: z1\n---\none\n");
  auto first = index("a.md");
  base::advance_test_clock(std::chrono::seconds(3));
  // Nothing changed: same id and the same updated_at, so blocks made from it stay current.
  auto again = index("a.md");
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.updated_at, first.updated_at);
  EXPECT_NE(again.last_indexed_at, first.last_indexed_at);
  EXPECT_EQ(again.index_status, "indexed");

  // Same path, new content, and external left at true: the row keeps its id and created_at but is
  // marked as changed from outside.
  write(root / "a.md", "---\nzelto_id: z1\n---\ntwo\n");
  auto changed = index("a.md");
  EXPECT_EQ(changed.id, first.id);
  EXPECT_EQ(changed.conflict_status.value_or(""), "external_modified");
  EXPECT_EQ(changed.index_status, "conflict");
  EXPECT_NE(changed.updated_at, first.updated_at);
  EXPECT_EQ(changed.created_at, first.created_at);

  // The content changes again, but external is false this time. No conflict is raised, and the one
  // left from the previous step is cleared.
  write(root / "a.md", "---\nzelto_id: z1\n---\nthree\n");
  auto quiet = index("a.md", false);
  EXPECT_FALSE(quiet.conflict_status.has_value());
  EXPECT_EQ(quiet.index_status, "indexed");
}

// The row is found again through the zelto_id, since the path no longer matches. Reusing it keeps
// the file's id, and the count of one shows that no second row was added. The move is reported
// once: indexing the same path again settles it.
TEST_F(Indexing, MovedFileKeepsItsRow) {
  write(root / "old.md", "---\nzelto_id: zelto_move\n---\nbody\n");
  auto before = index("old.md");
  fs::create_directories(root / "sub");
  fs::rename(root / "old.md", root / "sub" / "new.md");
  auto moved = index("sub/new.md");
  EXPECT_EQ(moved.id, before.id);
  EXPECT_EQ(moved.conflict_status.value_or(""), "path_moved");
  EXPECT_EQ(query_int(db_path, "SELECT COUNT(*) FROM workspace_files"), 1);
  auto settled = index("sub/new.md");
  EXPECT_EQ(settled.index_status, "indexed");
  EXPECT_FALSE(settled.conflict_status.has_value());
}

TEST_F(Indexing, ConfinedToTheRoot) {
  // This file is readable and has a valid id, so its location is the only thing that can get it
  // refused.
  write(dir.path() / "outside.md", "---\nzelto_id: secret\n---\nsecret words\n");
  // The link's own path lies inside the root and only its target lies outside, so the check has to
  // follow links. The count of zero shows that the refused file left no row.
  fs::create_symlink(dir.path() / "outside.md", root / "link.md");
  auto r = index_workspace_file(db, ws, root / "link.md", true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(query_int(db_path, "SELECT COUNT(*) FROM workspace_files"), 0);
  // Read as plain text, this path begins with the root. It is refused with the same message as the
  // direct outside path below, so ".." must be resolved before the comparison.
  auto escape = index_workspace_file(db, ws, root / ".." / "outside.md", true);
  ASSERT_FALSE(escape.has_value());
  EXPECT_EQ(escape.error(), "prefix not found");
  EXPECT_EQ(index_workspace_file(db, ws, dir.path() / "outside.md", true).error(), "prefix not found");
  // The suffix says Markdown, but this is a named pipe. Opening one for reading normally blocks
  // until a writer appears, so it has to be recognised before that. The result is success with an
  // empty optional, not an error.
  ASSERT_EQ(::mkfifo((root / "x.md").c_str(), 0600), 0);
  auto fifo = index_workspace_file(db, ws, root / "x.md", true);
  ASSERT_TRUE(fifo.has_value()) << fifo.error();
  EXPECT_FALSE(fifo->has_value());
}

}  // namespace
}  // namespace zelto::workspace
