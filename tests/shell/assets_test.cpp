/*
 * Checks the web page files built into the program: the table against web/dist on disk, the lookup
 * from request path to entry, and the unpacking of an entry. The lookup tests compare pointers, so
 * they prove that the very same table entry comes back and not just an equal one. The damage tests
 * change copies of one entry and expect load_asset to return nothing. The first test needs a
 * web/dist folder that matches the one the table was made from.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "shell/assets.h"

namespace zelto::shell {
namespace {

namespace fs = std::filesystem;

// Finds an asset by its ending, so the tests need not know full file names. The result points into
// the table itself and is null when nothing matches.
const web::EmbeddedAsset* first_with_suffix(std::string_view suffix) {
  for (const auto& a : web::embedded_assets())
    if (a.path.ends_with(suffix)) return &a;
  return nullptr;
}

TEST(EmbeddedAssets, TableMirrorsTheWebBuildByteForByte) {
  const fs::path dist = fs::path(ZELTO_SOURCE_DIR) / "web" / "dist";
  std::size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(dist))
    if (item.is_regular_file()) ++files;
  auto table = web::embedded_assets();
  // Equal counts, together with the byte comparison below, rule out a file on disk that the table
  // lacks.
  ASSERT_EQ(table.size(), files) << "the asset table is older than web/dist; rebuild";
  for (const auto& asset : table) {
    std::ifstream in(dist / std::string(asset.path.substr(1)), std::ios::binary);
    std::string want((std::istreambuf_iterator<char>(in)), {});
    auto got = load_asset(asset);
    ASSERT_TRUE(got) << asset.path;
    EXPECT_EQ(*got, want) << asset.path;
    // Data that does not compress can grow a little, so 16 bytes of overhead are allowed.
    EXPECT_LE(asset.compressed_size, asset.size + 16) << asset.path;
  }
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.path < b.path; }));
}

TEST(EmbeddedAssets, RequestPathsFindThePageOrTheirFile) {
  const web::EmbeddedAsset* page = find_asset("/index.html");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->content_type, "text/html");
  // Whatever names no entry gets the page, including a missing script. The last path decodes to
  // /../../etc/passwd, which is just another unknown name in the table.
  for (std::string_view path : {"/", "", "/desktop/graph", "/desktop/reader/abc/", "index.html", "/index",
                                "/assets/missing.js", "/%2E%2E/%2E%2E/etc/passwd"})
    EXPECT_EQ(resolve_asset(path), page) << path;

  const web::EmbeddedAsset* css = first_with_suffix(".css");
  ASSERT_NE(css, nullptr);
  EXPECT_EQ(css->content_type, "text/css");
  EXPECT_EQ(resolve_asset(css->path), css);
  EXPECT_EQ(resolve_asset(std::string(css->path) + "/"), css);  // one trailing slash is dropped

  const web::EmbeddedAsset* js = first_with_suffix(".js");
  ASSERT_NE(js, nullptr);
  EXPECT_EQ(js->content_type, "text/javascript");
  // "/assets/index%2D…" names the same entry as its decoded form.
  std::string encoded(js->path);
  // Needs a hyphen in the script's path; without one, replace would throw on the position npos.
  encoded.replace(encoded.find('-'), 1, "%2D");
  EXPECT_EQ(resolve_asset(encoded), js);
}

TEST(EmbeddedAssets, PercentDecodingKeepsMalformedEscapes) {
  EXPECT_EQ(percent_decode("/a%20b"), "/a b");
  EXPECT_EQ(percent_decode("/%e4%b8%ad"), "/\xe4\xb8\xad");
  // A percent sign without two hex digits after it stays as it is: here nothing follows, and in
  // the next line zz is not hex and %4 is one digit short.
  EXPECT_EQ(percent_decode("/100%"), "/100%");
  EXPECT_EQ(percent_decode("/%zz%4"), "/%zz%4");
}

TEST(EmbeddedAssets, DamagedEntryIsRefusedNotServed) {
  const web::EmbeddedAsset* page = find_asset("/index.html");
  ASSERT_NE(page, nullptr);
  std::string bytes(reinterpret_cast<const char*>(page->data), page->compressed_size);

  // Each copy below changes a single field, so each refusal has one cause. Here the compressed
  // data stops halfway.
  web::EmbeddedAsset truncated = *page;
  truncated.compressed_size /= 2;
  EXPECT_EQ(load_asset(truncated), std::nullopt);

  web::EmbeddedAsset wrong_digest = *page;
  // The data still unpacks to the right length, but two characters cannot equal a SHA-256 digest
  // in text form.
  wrong_digest.sha256 = "00";
  EXPECT_EQ(load_asset(wrong_digest), std::nullopt);

  web::EmbeddedAsset wrong_size = *page;
  // One byte less than the data really unpacks to, with the right digest.
  wrong_size.size -= 1;
  EXPECT_EQ(load_asset(wrong_size), std::nullopt);
}

TEST(EmbeddedAssets, ScriptHashesUseTheSourceForm) {
  auto hashes = web::script_hashes();
  ASSERT_FALSE(hashes.empty());
  for (std::string_view h : hashes) {
    // The single quotes belong to the value, since a Content-Security-Policy writes hash sources
    // with them.
    EXPECT_TRUE(h.starts_with("'sha256-")) << h;
    EXPECT_TRUE(h.ends_with("='")) << h;  // 32 bytes of digest always end in one pad
  }
}

}  // namespace
}  // namespace zelto::shell
