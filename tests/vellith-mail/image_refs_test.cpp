// Image references of documents read from files: data URIs, container members and files beside
// the document under the image level, with paths confined to the document's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "tests/vellith-packages/corpus.h"
#include "vellith/backend/image_refs.h"

using namespace vellith;

namespace {

const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==";

// The result is dereferenced unchecked, which relies on the constant above being valid base64.
std::string png() { return *base::base64_decode(kPngBase64); }

// The budget is made from the limits, so the level has to be set first. Without a base the
// document has no folder to look in.
DocumentImageSources state(std::uint8_t level, std::optional<std::filesystem::path> base = std::nullopt) {
  DocumentImageSources s;
  s.limits.image_sources = level;
  s.budget = make_image_budget(s.limits);
  s.base_directory = std::move(base);
  return s;
}

}  // namespace

// Two hex digits of either case make one byte. An escape that is cut short or has other characters
// stays as written, and the result is raw bytes, so %C3%A9 gives the two bytes of one UTF-8
// character.
TEST(ImageReferences, PercentDecoding) {
  EXPECT_EQ(percent_decode_bytes("%41%6a"), "Aj");
  EXPECT_EQ(percent_decode_bytes("a%4"), "a%4");
  EXPECT_EQ(percent_decode_bytes("%zz%"), "%zz%");
  EXPECT_EQ(percent_decode_bytes("%C3%A9"), "\xC3\xA9");
  EXPECT_EQ(percent_decode_bytes(""), "");
}

TEST(ImageReferences, LevelsAndSources) {
  std::string uri = std::string("data:image/png;base64,") + kPngBase64;
  EXPECT_FALSE(resolve_document_image(state(0), uri));
  EXPECT_TRUE(resolve_document_image(state(1), "  " + uri + " "));

  std::filesystem::path dir = ptest::scratch_folder("imgrefs");
  ASSERT_FALSE(dir.empty());
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() { std::filesystem::remove_all(dir); }
  } cleanup{dir};
  // The document's folder is doc. The picture outside.png is a real file next to it, so its
  // refusal below comes from the path rule and not from a missing file.
  std::filesystem::create_directories(dir / "doc" / "pics");
  std::ofstream(dir / "doc" / "pics" / "a b.png", std::ios::binary) << png();
  std::ofstream(dir / "outside.png", std::ios::binary) << png();
  auto at = [&](std::uint8_t level) { return state(level, dir / "doc"); };

  // Level 1 admits data URIs but not files; the same picture loads at level 2.
  EXPECT_FALSE(resolve_document_image(at(1), "pics/a%20b.png"));
  // Outer blanks and the query are dropped and %20 is decoded before the file is sought.
  EXPECT_TRUE(resolve_document_image(at(2), "  pics/a%20b.png?v=2 "));
  // A ".." is accepted as long as the path ends up inside the folder.
  EXPECT_TRUE(resolve_document_image(at(2), "pics/../pics/a b.png"));
  // No level opens these: paths that leave the folder, absolute and drive paths, anything with a
  // scheme or host, and a missing file.
  for (std::string refused : std::vector<std::string>{
           "../outside.png", "pics/../../outside.png", (dir / "outside.png").string(), "C:/outside.png",
           "file:pics/a%20b.png", "http://x/pics/a.png", "https://x/a.png", "//x/a.png", "pics/missing.png"})
    for (std::uint8_t level : {0, 1, 2, 3}) EXPECT_FALSE(resolve_document_image(at(level), refused)) << refused;

  // Container members are looked up at every level, decoded name first, then as written.
  auto members = state(0);
  const std::string picture = png();
  // "img/%41.png" decodes to "img/A.png", which is no member, so only the name as written can find
  // it.
  members.members["img/x y.png"] = std::make_shared<Bytes>(picture.begin(), picture.end());
  members.members["img/%41.png"] = std::make_shared<Bytes>(picture.begin(), picture.end());
  EXPECT_TRUE(resolve_document_image(members, "img/x%20y.png#frag"));
  EXPECT_TRUE(resolve_document_image(members, "img/%41.png"));
  EXPECT_FALSE(resolve_document_image(members, "img/zz.png"));
}

// The total leaves room for one picture and ten bytes, so the second, identical one is refused:
// repeats are charged again.
TEST(ImageReferences, TheBudgetCountsEveryImage) {
  auto s = state(1);
  s.limits.max_image_total = png().size() + 10;
  // state() made its budget from the earlier limits, so it has to be made anew after the change.
  s.budget = make_image_budget(s.limits);
  std::string uri = std::string("data:image/png;base64,") + kPngBase64;
  EXPECT_TRUE(resolve_document_image(s, uri));
  EXPECT_FALSE(resolve_document_image(s, uri));
}
