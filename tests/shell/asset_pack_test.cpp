// The packer run on a fixture folder: every file comes back byte for byte, with its type.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "base/process.h"
#include "shell/assets.h"

namespace zelto::web::fixture {
// Declared by hand, so the signatures must match the definitions this test links with.
// EmbeddedAsset is found in the enclosing zelto::web, which is why load_asset takes these entries
// too.
std::span<const EmbeddedAsset> embedded_assets();
std::span<const std::string_view> script_hashes();
}  // namespace zelto::web::fixture

namespace zelto::shell {
namespace {

namespace fs = std::filesystem;

TEST(AssetPack, EveryFixtureFileRoundTripsWithItsContentType) {
  const fs::path dist = fs::path(ZELTO_FIXTURES_DIR) / "shell" / "dist";
  // The map orders its keys by unsigned bytes, so the path starting with \xe8 comes after all the
  // ASCII names in /pdf/.
  const std::map<std::string, std::string> want_types = {
      {"/about.html", "text/html"},
      {"/assets/empty.css", "text/css"},
      {"/assets/index-Cx-CYqyO.js", "text/javascript"},
      {"/assets/pdf.worker-Ab12.mjs", "text/javascript"},
      {"/index.html", "text/html"},
      {"/pdf/cmaps/UniGB-UCS2-H.bcmap", "application/octet-stream"},
      {"/pdf/standard_fonts/Sans.pfb", "application/x-font-type1"},
      {"/pdf/\xe8\xaf\xb4\xe6\x98\x8e.txt", "text/plain"},
  };
  auto table = web::fixture::embedded_assets();
  // Has to stop the test on a mismatch: the loop below moves want forward once per asset and would
  // otherwise run past the end of the map.
  ASSERT_EQ(table.size(), want_types.size());
  auto want = want_types.begin();
  for (const auto& asset : table) {  // sorted by path, as the map is
    EXPECT_EQ(asset.path, want->first);
    EXPECT_EQ(asset.content_type, want->second) << asset.path;
    // The leading slash is cut off because joining an absolute path would discard dist. The stored
    // path is UTF-8, hence u8path.
    std::ifstream in(dist / fs::u8path(std::string(asset.path.substr(1))), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto got = load_asset(asset);
    ASSERT_TRUE(got) << asset.path;
    EXPECT_EQ(*got, bytes) << asset.path;
    ++want;
  }
  EXPECT_EQ(web::fixture::script_hashes().size(), 2u);  // the .js and the .mjs file
}

TEST(AssetPack, RefusesAFolderWithoutThePage) {
  const fs::path empty =
      fs::path(std::getenv("ZELTO_TEST_TMP") ? std::getenv("ZELTO_TEST_TMP") : "/tmp") / "asset-pack-empty";
  // The folder exists but is empty, so the missing page is what the packer has to complain about.
  fs::create_directories(empty);
  base::ProcessOptions opts;
  opts.argv = {ZELTO_ASSET_PACK, empty.string(), (empty / "out.cpp").string()};
  auto p = base::Process::spawn(opts);
  ASSERT_TRUE(p) << p.error();
  auto out = p->communicate();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(p->wait().code, 1);
  EXPECT_NE(out->err.find("has no index.html; run `npm run build` in web/ first"), std::string::npos) << out->err;
  // A failed run must not leave an output file that a build could pick up.
  EXPECT_FALSE(fs::exists(empty / "out.cpp"));
  fs::remove_all(empty);
}

}  // namespace
}  // namespace zelto::shell
