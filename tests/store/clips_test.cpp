// Browser clips and their promotion into flashcards, annotations and viewpoints.
#include <gtest/gtest.h>

#include "store/domain/clips.h"
#include "store/domain/notes.h"
#include "store_test_util.h"

namespace zelto::store {
namespace {

using testing::error_of;
using testing::query_column;
using testing::ScratchDir;

// A scratch database for one test. The directory is declared before the path because members are
// initialised in that order and the path is taken from it.
struct ClipDb {
  ScratchDir dir;
  std::string path = dir.db();

  std::string add(DesktopExtensionClipRecord c) {
    // Shared by all ClipDb objects in the process, so generated ids do not repeat between tests.
    // It advances just for clips that come without an id.
    static int n = 0;
    if (c.id.empty()) c.id = "clip-" + std::to_string(++n);
    if (c.extensionId.empty()) c.extensionId = "ext";
    // The remainder keeps the seconds at two digits, so the tenth clip gets 00 and not 010. A clip
    // that brings its own createdAt keeps both of its times.
    if (c.createdAt.empty()) c.createdAt = c.updatedAt = "2024-01-01T00:00:0" + std::to_string(n % 10) + "Z";
    // Each clip starts in the queue, whatever the caller set, so a later SYNCED can only come from
    // a promotion.
    c.syncStatus = "PENDING_PUSH";
    c.versionHash = "clip-v";
    // No schema call comes first: opening has to leave a new file with its tables ready for the
    // insert.
    auto db = open_local_db(path);
    EXPECT_TRUE(db.has_value());
    auto r = insert_extension_clip(*db, c);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return c.id;
  }
};

// Takes just the texts that promotion reads; add() fills in the id, times and sync fields.
DesktopExtensionClipRecord clip(OptText title, OptText url, OptText selected, OptText note,
                                OptText source = std::nullopt) {
  DesktopExtensionClipRecord c;
  c.pageTitle = std::move(title);
  c.url = std::move(url);
  c.selectedText = std::move(selected);
  c.note = std::move(note);
  c.source = std::move(source);
  return c;
}

TEST(ClipPromotion, FlashcardTexts) {
  ClipDb db;
  struct Case {
    DesktopExtensionClipRecord clip;
    std::string front, back, source;
  };
  // The cases show these rules: titles and texts are trimmed; with no title and a blank URL a
  // fixed title is used; equal selection and note appear once, while different ones are joined by
  // an empty line; and the batch wording needs an exact match of the source, so the capitalised
  // spelling gets the ordinary one.
  const Case cases[] = {
      {clip("  Paper  ", "https://u", " sel ", std::nullopt, "selection-highlight-batch"),
       "《Paper》这组高亮在强调什么？", "sel", "Highlight Batch · Paper"},
      {clip(std::nullopt, "   ", "x", std::nullopt), "《网页剪藏》的关键信息是什么？", "x",
       "Extension Clip · 网页剪藏"},
      {clip("T", std::nullopt, "same", "same"), "《T》的关键信息是什么？", "same", "Extension Clip · T"},
      {clip("T", std::nullopt, "sel", "note"), "《T》的关键信息是什么？", "sel\n\nnote", "Extension Clip · T"},
      {clip("T", std::nullopt, std::nullopt, " note "), "《T》的关键信息是什么？", "note", "Extension Clip · T"},
      {clip("T", std::nullopt, "s", std::nullopt, "Selection-highlight-batch"), "《T》的关键信息是什么？", "s",
       "Extension Clip · T"},
  };
  for (const auto& c : cases) {
    std::string id = db.add(c.clip);
    auto f = promote_extension_clip_to_flashcard(id, db.path);
    ASSERT_TRUE(f.has_value()) << f.error();
    EXPECT_EQ(f->front, c.front);
    EXPECT_EQ(f->back, c.back);
    EXPECT_EQ(f->source, c.source);
    EXPECT_EQ(f->sourceType, std::optional<std::string>("EXTENSION_CLIP"));
    EXPECT_EQ(f->sourceId, std::optional<std::string>(id));
    // The clip leaves the queue with the same timestamp as the card, so one time value has to
    // serve both rows.
    EXPECT_EQ(
        query_column(db.path, "SELECT sync_status || ' ' || updated_at FROM extension_clips WHERE id = '" + id + "'"),
        std::vector<std::string>{"SYNCED " + f->updatedAt});
  }
}

TEST(ClipPromotion, TitleOnlyClipFailsFlashcardButMakesNotes) {
  ClipDb db;
  // The selection is blank and there is no note, so nothing is left for the back of a card. The
  // title alone is still enough for the other two promotions.
  std::string id = db.add(clip(" Title ", " https://u ", "  ", std::nullopt));
  auto f = promote_extension_clip_to_flashcard(id, db.path);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(error_of(f), "clip does not contain enough content to create a flashcard");
  // A refused promotion must leave the clip pending, otherwise it would drop out of the queue
  // without having produced anything.
  EXPECT_EQ(query_column(db.path, "SELECT sync_status FROM extension_clips"), std::vector<std::string>{"PENDING_PUSH"});
  EXPECT_EQ(count_queued_clips(db.path).value(), 1u);

  auto a = promote_extension_clip_to_annotation(id, "PAPER", "p", "b", db.path);
  ASSERT_TRUE(a.has_value()) << a.error();
  // Without a note the trimmed title takes its place, and the type is highlight. The selected text
  // is copied untrimmed.
  EXPECT_EQ(a->note, "Title");
  EXPECT_EQ(a->type, "highlight");
  EXPECT_EQ(a->selectedText, "  ");
  auto v = promote_extension_clip_to_viewpoint(id, true, db.path);
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ(v->content, "来源：Title · https://u");
  EXPECT_TRUE(v->citations.empty());
  // coalesce makes SQL NULL visible as text, which tells a missing citation list from a stored
  // empty one.
  EXPECT_EQ(query_column(db.path, "SELECT coalesce(citations_json, 'NULL') FROM viewpoints"),
            std::vector<std::string>{"NULL"});
  EXPECT_EQ(count_queued_clips(db.path).value(), 0u);
  // The promoted notes are in the full-text index.
  EXPECT_EQ(query_column(db.path, "SELECT count(*) FROM rag_viewpoints_fts"), std::vector<std::string>{"1"});
}

TEST(ClipPromotion, NotesAndViewpointParts) {
  ClipDb db;
  std::string id = db.add(clip("T", "https://u", " picked ", " thought "));
  // The same call on a clip with its own note gives type viewpoint and the trimmed note instead of
  // the title.
  auto a = promote_extension_clip_to_annotation(id, "ARTICLE", "a1", "blk", db.path);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->type, "viewpoint");
  EXPECT_EQ(a->note, "thought");
  EXPECT_EQ(a->selectedText, " picked ");
  EXPECT_EQ(a->createdAt, a->updatedAt);
  auto v = promote_extension_clip_to_viewpoint(id, false, db.path);
  ASSERT_TRUE(v.has_value());
  // Selection, note and source line follow in this order with an empty line between them. The
  // title-only clip above shows that blank parts leave no gap.
  EXPECT_EQ(v->content, "picked\n\n注记：thought\n\n来源：T · https://u");
  // Promoting again makes a new record.
  auto again = promote_extension_clip_to_annotation(id, "ARTICLE", "a1", "blk", db.path);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->id, a->id);
  EXPECT_EQ(list_annotations(db.path)->size(), 2u);
}

TEST(ClipPromotion, EmptyAndMissingClips) {
  ClipDb db;
  // A title of one space counts as no title, so none of the texts has content.
  std::string id = db.add(clip(" ", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(error_of(promote_extension_clip_to_annotation(id, "P", "p", "b", db.path)),
            "clip does not contain enough content to create an annotation");
  EXPECT_EQ(error_of(promote_extension_clip_to_viewpoint(id, true, db.path)),
            "clip does not contain enough content to create a viewpoint");
  // An unknown id is reported with the database's own wording for an empty result, not with the
  // message about content.
  EXPECT_EQ(error_of(promote_extension_clip_to_flashcard("missing", db.path)), "Query returned no rows");
  EXPECT_EQ(list_annotations(db.path)->size(), 0u);
}

TEST(ClipList, NewestFirstWithBounds) {
  ClipDb db;
  for (int i = 0; i < 12; ++i) {
    auto c = clip("T", std::nullopt, "s", std::nullopt);
    c.id = "c" + std::to_string(i);
    // The zero padding makes text order equal time order: without it second 9 would sort after
    // second 11.
    c.createdAt = c.updatedAt = "2024-01-01T00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "Z";
    db.add(c);
  }
  EXPECT_EQ(list_extension_clips(db.path, std::nullopt)->size(), 8u);
  // A limit of 0 is raised to 1 and gives the newest clip; an absent limit gives 8 of the 12.
  auto one = list_extension_clips(db.path, 0);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->at(0).id, "c11");
  EXPECT_EQ(list_extension_clips(db.path, 500)->size(), 12u);
}

}  // namespace
}  // namespace zelto::store
