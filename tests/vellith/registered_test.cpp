/*
 * Checks when a registered backend claims a source: by file extension, by declared MIME type or by
 * a test of the content. A helper builds a backend with just the parts a case needs, and
 * claims_source is called on it directly.
 */
#include <gtest/gtest.h>

#include "vellith/registered.h"

using namespace vellith;

namespace {
// Without with_claim the claim pointer stays null, so such a backend can match by extension or
// MIME type only.
RegisteredBackend backend(std::vector<std::string> ext, std::vector<std::string> mime, bool with_claim = false) {
  RegisteredBackend b;
  b.extensions = std::move(ext);
  b.mime_types = std::move(mime);
  if (with_claim)
    b.claim = std::make_shared<const std::function<bool(std::string_view)>>(
        [](std::string_view bytes) { return bytes.starts_with("MAGIC"); });
  return b;
}
}  // namespace

TEST(ClaimsSource, ExtensionsMimeTypesAndContent) {
  using O = std::optional<std::string>;
  // Extensions match whole, with case ignored on both sides and leading dots dropped.
  EXPECT_TRUE(claims_source(backend({"XML"}, {}), O("xml"), {}, ""));
  EXPECT_TRUE(claims_source(backend({"xml"}, {}), O("..XmL"), {}, ""));
  EXPECT_FALSE(claims_source(backend({"xml"}, {}), O("xmll"), {}, ""));
  // The declared type is trimmed, lowered and cut at the semicolon, but the registered one is
  // compared as it stands, so a backend must register it in lower case. An empty type matches
  // nothing, even an empty registration.
  EXPECT_TRUE(claims_source(backend({}, {"text/csv"}), {}, O(" Text/CSV ; charset=utf-8"), ""));
  EXPECT_FALSE(claims_source(backend({}, {"Text/CSV"}), {}, O("text/csv"), ""));
  EXPECT_FALSE(claims_source(backend({}, {""}), {}, O(";charset=utf-8"), ""));
  EXPECT_TRUE(claims_source(backend({}, {}, true), {}, {}, "MAGIC bytes"));
  EXPECT_FALSE(claims_source(backend({}, {}, true), {}, {}, "other"));
  EXPECT_FALSE(claims_source(backend({}, {}), {}, {}, "MAGIC"));
}
