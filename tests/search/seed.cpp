/*
 * Fills the store at one path with fixed records, so that search tests can expect known ids and
 * texts. The papers, book, annotation and viewpoint go in through writers that take the path; the
 * clip goes through a handle opened after them. The annotation targets the English paper by its
 * id. Each write is asserted before the next begins, and a failed assertion returns from this
 * function, not from the calling test, which sees it through gtest's failure state.
 */
#include "seed.h"

#include <gtest/gtest.h>

#include "store/db.h"
#include "store/domain/clips.h"
#include "store/domain/library.h"
#include "store/domain/notes.h"

namespace zelto::search::testing {

using namespace zelto::store;

void seed_library(const std::string& db_path) {
  DesktopLocalPaperRecord en;
  en.id = "p-en";
  en.title = "Attention Is All You Need";
  en.authors = {"Vaswani"};
  en.sourceUrl = "https://arxiv.org/abs/1706.03762";
  en.abstractText = "The dominant sequence transduction models are based on recurrent networks.";
  en.createdAt = en.updatedAt = "2024-01-01T00:00:00Z";
  en.syncStatus = "SYNCED";
  en.versionHash = "paper-en";
  // Copied once en is complete, so zh shares its createdAt and syncStatus; the later updatedAt
  // makes zh the newer of the two.
  DesktopLocalPaperRecord zh = en;
  zh.id = "p-zh";
  zh.title = "大语言模型的训练方法";
  zh.authors = {"李雷"};
  zh.sourceUrl = "";
  zh.abstractText = "本文讨论预训练模型与微调。";
  zh.updatedAt = "2024-02-01T00:00:00Z";
  zh.versionHash = "paper-zh";
  ASSERT_TRUE(replace_local_papers({en, zh}, db_path).has_value());

  DesktopLocalBookRecord book;
  book.id = "b1";
  book.title = "深度学习";
  book.authorString = "Goodfellow";
  book.isbn = "9787115461476";
  book.sourceUrl = "https://books.example/b1";
  book.createdAt = book.updatedAt = "2024-03-01T00:00:00Z";
  book.syncStatus = "SYNCED";
  book.versionHash = "book-b1";
  ASSERT_TRUE(replace_local_books({book}, db_path).has_value());

  DesktopLocalAnnotationRecord note;
  note.id = "a1";
  note.targetType = "paper";
  note.targetId = "p-en";
  note.blockId = "b2";
  note.selectedText = "multi-head attention";
  // A Chinese note on an English selection, so one record carries text in both languages.
  note.note = "注意力机制的核心";
  note.type = "highlight";
  note.author = "我";
  note.createdAt = note.updatedAt = "2024-04-01T00:00:00Z";
  note.syncStatus = "PENDING_PUSH";
  note.versionHash = "ann-a1";
  ASSERT_TRUE(replace_annotations({note}, db_path).has_value());

  DesktopViewpointRecord view;
  view.id = "v1";
  view.content = "Local-first knowledge hubs keep every highlight private.";
  view.sourceType = "paper";
  // Matches neither seeded paper id, p-en nor p-zh.
  view.sourceId = "p1:b7";
  view.createdAt = view.updatedAt = "2024-05-01T00:00:00Z";
  view.syncStatus = "PENDING_PUSH";
  view.versionHash = "vp-v1";
  ASSERT_TRUE(replace_viewpoints({view}, db_path).has_value());

  auto db = open_store(db_path);
  // Must come before *db, which holds no store after a failed open.
  ASSERT_TRUE(db.has_value()) << db.error();
  DesktopExtensionClipRecord clip;
  clip.id = "c1";
  clip.extensionId = "ext-1";
  clip.url = "https://news.example/clip";
  clip.pageTitle = "Vector databases explained";
  clip.selectedText = "Approximate nearest neighbour search";
  clip.createdAt = clip.updatedAt = "2024-06-01T00:00:00Z";
  clip.syncStatus = "PENDING_PUSH";
  clip.versionHash = "clip-c1";
  ASSERT_TRUE(insert_extension_clip(*db, clip).has_value());
}

}  // namespace zelto::search::testing
