// A private data folder, home folder and library per test, a seeded library of every record
// kind, and the listings the list commands show.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/random.h"
#include "settings/shell_state.h"
#include "store/domain/flashcards.h"
#include "store/domain/library.h"
#include "store/domain/notes.h"
#include "store/records/forms.h"

namespace zelto::exporting::test {

// The stream is opened in binary so line endings come back byte for byte, which comparisons
// against "\r\n" text rely on. The open is not checked: a path that cannot be read gives an empty
// string, so a caller that must tell a missing file from an empty one has to test for existence
// itself.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The parent folders are made first because an output stream creates the file but not its folder.
// An existing file is cut to the new text.
inline void spit(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// One vector per record kind, in the shape the store's replace calls take, so a test can seed from
// it.
struct Library {
  std::vector<store::DesktopViewpointRecord> viewpoints;
  std::vector<store::DesktopLocalAnnotationRecord> annotations;
  std::vector<store::DesktopLocalFlashcardRecord> flashcards;
  std::vector<store::DesktopLocalPaperRecord> papers;
  std::vector<store::DesktopLocalBookRecord> books;
  std::vector<store::DesktopLocalArticleRecord> articles;
};

// `n` records of every kind with varied optional members, citations, non-ASCII and control
// characters, and groups of records sharing one time stamp (so the order of equal keys shows).
inline Library make_library(std::size_t n, std::string_view tag = "a") {
  // The optional members below are switched by different small divisors of the index, so present
  // and absent values meet in many combinations. The records depend on `n` and `tag` alone, so two
  // calls with the same arguments give equal libraries.
  Library lib;
  // Three neighbours share a stamp, and the month moves faster than the day, so index order is not
  // time order. Index 40 gives 40/3 = 13, month 1 + 13 % 12 = 2, day 1 + 40/36 = 2, hour 0:
  // "2026-02-02T00:00:00Z", the same as 39 and 41. Days stop at 28 to be valid in each month, and
  // stamps repeat after 1008 * 24 = 24192 records.
  auto stamp = [](std::size_t i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "2026-%02zu-%02zuT%02zu:00:00Z", 1 + (i / 3) % 12, 1 + (i / 36) % 28,
                  (i / 1008) % 24);
    return std::string(buf);
  };
  // The tag keeps libraries apart: index 7 of kind "vp" is "01Javp0000000000000007" under tag "a"
  // and starts with "01Jbvp" under "b". The views need not end in a null byte, so their lengths
  // are passed as precisions. The buffer holds 63 characters; a very long tag would push the index
  // out of it and make ids collide.
  auto id = [&](std::string_view kind, std::size_t i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "01J%.*s%.*s%016zu", static_cast<int>(tag.size()), tag.data(),
                  static_cast<int>(kind.size()), kind.data(), i);
    return std::string(buf);
  };
  for (std::size_t i = 0; i < n; ++i) {
    store::DesktopLocalRagHitRecord hit;
    hit.id = "hit" + std::to_string(i);
    hit.kind = "paper";
    // The line break and tab must survive being stored inside a citation.
    hit.title = "Line one\n\tline two";
    hit.snippet = "片段 " + std::to_string(i);
    hit.citation = "[" + std::to_string(i) + "]";
    if (i % 2) hit.sourceType = "paper";
    // Steps of an eighth are exact in binary, so the scores, 0.5 to 1.25, have a short decimal
    // form.
    hit.score = 0.5 + static_cast<double>(i % 7) / 8;
    hit.updatedAt = stamp(i);

    store::DesktopViewpointRecord v;
    v.id = id("vp", i);
    // Quotes, a line break and the control byte 0x01 all need escaping in JSON, and the Chinese
    // text takes several bytes per character.
    v.content = "观点内容 " + std::to_string(i) + "\nsecond line \"quoted\" \x01";
    if (i % 3) v.sourceType = "paper";
    if (i % 4) v.sourceId = "p" + std::to_string(i);
    // Two equal citations on one record: a step that dropped duplicates would change the listing.
    if (i % 5 == 0) v.citations = {hit, hit};
    v.isPrivate = i % 2 == 0;
    v.createdAt = stamp(i);
    v.updatedAt = stamp(i);
    v.syncStatus = "PENDING_PUSH";
    // The hash is a made-up unique text, not computed from the content, so a listing shows whether
    // the stored value itself was kept.
    v.versionHash = "vp-" + id("h", i);
    lib.viewpoints.push_back(v);

    store::DesktopLocalAnnotationRecord a;
    a.id = id("an", i);
    a.targetType = "paper";
    // With 17 targets, annotations 0, 17 and 34 fall on the same paper, so several records share
    // one target.
    a.targetId = "p" + std::to_string(i % 17);
    a.blockId = "b" + std::to_string(i);
    // Every third selection is blanks only, which must not turn into an empty or absent text.
    a.selectedText = i % 3 ? "selected " + std::to_string(i) : "   ";
    a.note = "注记 " + std::to_string(i);
    if (i % 2) a.sourceType = "MANUAL";
    if (i % 6 == 0) a.citations = {hit};
    a.type = i % 2 ? "highlight" : "note";
    a.isPaid = i % 9 == 0;
    a.price = static_cast<std::int64_t>(i % 4);
    a.author = "me";
    a.createdAt = stamp(i);
    a.updatedAt = stamp(i);
    a.syncStatus = "PENDING_PUSH";
    a.versionHash = "ann-" + id("h", i);
    // An index with i % 4 == 1 is odd, so only highlights get a colour; those with i % 4 == 3 are
    // highlights without one.
    if (i % 4 == 1) a.highlightColor = "#ffee00";
    lib.annotations.push_back(a);

    store::DesktopLocalFlashcardRecord f;
    f.id = id("fc", i);
    f.front = "front " + std::to_string(i);
    f.back = "背面 " + std::to_string(i);
    f.source = "manual";
    if (i % 2) f.sourceType = "paper";
    f.level = static_cast<std::int64_t>(1 + i % 5);
    f.daysUntilReview = static_cast<std::int64_t>(i % 30);
    f.reviewCount = static_cast<std::int64_t>(i % 11);
    if (i % 3 == 0) f.lastReviewedAt = stamp(i);
    // The values run from 2.5 down to 2.1; most tenths have no exact binary form, so a loss of
    // precision on the way would show.
    f.ease = 2.5 - static_cast<double>(i % 5) / 10;
    f.rep = static_cast<std::int64_t>(i % 3);
    f.interval = static_cast<std::int64_t>(i % 8);
    f.createdAt = stamp(i);
    f.updatedAt = stamp(i);
    lib.flashcards.push_back(f);

    store::DesktopLocalPaperRecord p;
    p.id = id("pa", i);
    p.title = "Paper " + std::to_string(i) + ": 深度学习";
    if (i % 3) p.authors = {"Ada", "Grace"};
    p.year = static_cast<std::int64_t>(1990 + i % 35);
    if (i % 2) p.arxivId = "2401." + std::to_string(10000 + i);
    // Three states: absent (index 1), a text (index 4 gives "10.1/x4") and present but empty
    // (index 8). The last two differ from each other only if empty is not treated as absent.
    if (i % 4 == 0) p.doi = i % 8 ? "10.1/x" + std::to_string(i) : "";
    p.sourceUrl = "https://example.org/p/" + std::to_string(i);
    p.abstractText = "Abstract " + std::to_string(i);
    p.createdAt = stamp(i);
    p.updatedAt = stamp(i);
    p.syncStatus = "PENDING_PUSH";
    p.versionHash = "paper-" + id("h", i);
    lib.papers.push_back(p);

    store::DesktopLocalBookRecord b;
    b.id = id("bk", i);
    b.title = "Book " + std::to_string(i);
    if (i % 2) b.authorString = "Author";
    if (i % 3) b.isbn = "978" + std::to_string(i);
    b.sourceUrl = "https://example.org/b/" + std::to_string(i);
    b.createdAt = stamp(i);
    b.updatedAt = stamp(i);
    b.syncStatus = "PENDING_PUSH";
    b.versionHash = "book-" + id("h", i);
    lib.books.push_back(b);

    store::DesktopLocalArticleRecord t;
    t.id = id("ar", i);
    t.title = "Article " + std::to_string(i);
    t.sourceUrl = "https://example.org/a/" + std::to_string(i);
    if (i % 2) t.siteName = "Example";
    // The summary is always set, but every third one is empty.
    t.summary = i % 3 ? "Summary " + std::to_string(i) : "";
    if (i % 2) t.markdownKey = "articles/a" + std::to_string(i) + ".md";
    if (i % 5 == 0) t.imageKeys = {"img/1.png", "img/2.png"};
    t.createdAt = stamp(i);
    t.updatedAt = stamp(i);
    t.syncStatus = "PENDING_PUSH";
    t.versionHash = "article-" + id("h", i);
    lib.articles.push_back(t);
  }
  return lib;
}

// ASSERT needs a function returning void, and it leaves only this function: after a failure the
// later kinds are not written, yet the calling test goes on unless it checks for the failure.
inline void seed(const std::string& db, const Library& lib) {
  ASSERT_TRUE(store::store_replace_viewpoints(db, lib.viewpoints));
  ASSERT_TRUE(store::store_replace_annotations(db, lib.annotations));
  ASSERT_TRUE(store::store_replace_flashcards(db, lib.flashcards));
  ASSERT_TRUE(store::store_replace_papers(db, lib.papers));
  ASSERT_TRUE(store::store_replace_books(db, lib.books));
  ASSERT_TRUE(store::store_replace_articles(db, lib.articles));
}

// Each kind's whole listing as the list commands write it.
struct Listings {
  // The listings are kept as JSON text, so the comparison also covers record order and the form of
  // each member.
  std::string viewpoints, annotations, flashcards, papers, books, articles;
  bool operator==(const Listings&) const = default;
};

// A function that returns a value cannot use ASSERT, so a listing that fails is recorded, its
// string stays empty and the other kinds are still read.
inline Listings listings(const std::string& db) {
  Listings l;
  // The parameter is generic because the list calls return results of different record types.
  auto put = [](auto result, std::string& out) {
    EXPECT_TRUE(result.has_value());
    if (result) store::list_to_json(*result, out);
  };
  put(store::list_viewpoints(db), l.viewpoints);
  put(store::list_annotations(db), l.annotations);
  put(store::list_flashcards(db, std::nullopt), l.flashcards);
  put(store::list_local_papers(db, std::nullopt), l.papers);
  put(store::list_local_books(db, std::nullopt), l.books);
  put(store::list_local_articles(db, std::nullopt), l.articles);
  return l;
}

// A fresh data folder (XDG_DATA_HOME) and home folder per test, and a library inside it that the
// shell state names.
class ExportTest : public ::testing::Test {
 protected:
  // A fixture that overrides this must call it before using root_ or db_, which are empty until
  // then. The environment is changed for the whole process, so code that looks up the data or home
  // folder afterwards lands in this test's folders.
  void SetUp() override {
    const char* t = std::getenv("ZELTO_TEST_TMP");
    // An unset and an empty variable both fall back to the system's temporary folder.
    std::filesystem::path base = t && *t ? t : std::filesystem::temp_directory_path();
    // The random part keeps tests that run at the same time out of each other's folders.
    root_ = base / ("export-" + base::random_hex(8));
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "data");
    ::unsetenv("APPDATA");
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    // Only the path is set here; neither the file nor its parent folders are made by the fixture.
    db_ = (root_ / "data" / "Zeltoria" / "local" / "knowledge.sqlite").string();
  }
  // The overload with an error code does not throw, so a folder that cannot be removed does not
  // fail the test.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // SetUp does not create this folder, so an export into it starts with no destination folder.
  std::filesystem::path exports() const { return root_ / "exports"; }
  std::filesystem::path state_file() const { return root_ / "data" / "Zeltoria" / "desktop-shell.json"; }
  std::filesystem::path root_;
  std::string db_;
};

}  // namespace zelto::exporting::test
