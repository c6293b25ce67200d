/*
 * Turns a passage of a workspace file into a flashcard, a viewpoint or an annotation, each paired
 * with a review item. The three creators follow one path: load the file row, so that an unknown
 * file fails before anything is created, call the store's own create function, then insert a
 * review item carrying the new record's id. Viewpoints and annotations also take a citation from
 * block_citation, which points back to the file and block.
 */
#include "workspace/cards.h"

#include "base/utf8.h"
#include "store/domain/flashcards.h"
#include "store/domain/notes.h"
#include "workspace/blocks.h"
#include "workspace/inbox.h"

namespace zelto::workspace {
namespace {

constexpr std::string_view kSourceType = "WORKSPACE_FILE";

// Joins file and block into one key: file "f1" with block "w3" gives "f1:w3", and without a block
// just "f1".
std::string source_id(const std::string& file_id, const OptText& block_id) {
  return block_id ? file_id + ":" + *block_id : file_id;
}

// Counts code points but cuts at a byte offset, so a multi-byte character is never split: the
// first two of "aéb" end at byte 3. Shorter text comes back whole.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0, end = 0;
  base::utf8::for_each_code_point(text, [&](char32_t, std::size_t at, std::size_t len) {
    if (count++ < n) end = at + len;
  });
  return std::string(text.substr(0, end));
}

}  // namespace

store::DesktopLocalRagHitRecord block_citation(const DesktopWorkspaceFileRecord& file, const OptText& block_id,
                                               std::string_view text) {
  store::DesktopLocalRagHitRecord hit;
  // Without a block the last part is the word "file", as in "workspace-file:f1:file".
  hit.id = "workspace-file:" + file.id + ":" + block_id.value_or("file");
  hit.kind = std::string(kSourceType);
  hit.title = display_title(file);
  hit.snippet = first_chars(text, 240);
  hit.citation = block_id ? file.relative_path + "#" + *block_id : file.relative_path;
  hit.sourceType = std::string(kSourceType);
  // This is the bare file id, unlike the joined key that the created records store as their
  // source; the block travels separately in blockId.
  hit.sourceId = file.id;
  hit.targetId = file.id;
  hit.blockId = block_id;
  hit.workspaceId = file.workspace_id;
  hit.relativePath = file.relative_path;
  hit.fileKind = file.file_kind;
  hit.score = 1.0;
  hit.updatedAt = file.updated_at;
  return hit;
}

Result<store::DesktopLocalFlashcardRecord> desktop_create_workspace_flashcard(
    const DbPath& db_path, const std::string& workspace_id, const std::string& file_id, const OptText& block_id,
    const std::string& front, const std::string& back) {
  // Resolved once, so that this connection and create_flashcard, which is given the path and not
  // the connection, work from the same path.
  auto path = store::resolve_db_path(db_path);
  if (!path) return std::unexpected(path.error());
  auto db = store::open_local_db(*path);
  if (!db) return std::unexpected(db.error());
  auto file = load_workspace_file(*db, file_id);
  if (!file) return std::unexpected(file.error());
  auto card = store::create_flashcard(front, back, file->relative_path, std::string(kSourceType),
                                      source_id(file->id, block_id), 1, 0, *path);
  if (!card) return card;
  // Has to follow the create call, since the review item refers to the card by its id.
  if (auto r = insert_review_item(*db, workspace_id, file_id, block_id, "flashcard", card->id, front, back); !r)
    return std::unexpected(r.error());
  return card;
}

Result<store::DesktopViewpointRecord> desktop_create_workspace_viewpoint(const DbPath& db_path,
                                                                         const std::string& workspace_id,
                                                                         const std::string& file_id,
                                                                         const OptText& block_id,
                                                                         const std::string& content) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto file = load_workspace_file(*db, file_id);
  if (!file) return std::unexpected(file.error());
  // The citation's snippet is the start of the viewpoint's own content, not the text of the block
  // it points to.
  std::vector<store::DesktopLocalRagHitRecord> citations{block_citation(*file, block_id, content)};
  auto vp = store::create_viewpoint(content, true, std::string(kSourceType), source_id(file->id, block_id), citations,
                                    db_path);
  if (!vp) return vp;
  if (auto r =
          insert_review_item(*db, workspace_id, file_id, block_id, "viewpoint", vp->id, display_title(*file), content);
      !r)
    return std::unexpected(r.error());
  return vp;
}

// The block id is mandatory here, unlike in the other two creators. Even an empty string counts as
// a block once it is wrapped in an optional, giving a source key such as "f1:".
Result<store::DesktopLocalAnnotationRecord> desktop_create_workspace_annotation(
    const DbPath& db_path, const std::string& workspace_id, const std::string& file_id, const std::string& block_id,
    const std::string& selected_text, const std::string& note) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto file = load_workspace_file(*db, file_id);
  if (!file) return std::unexpected(file.error());
  store::AnnotationInput in;
  in.targetType = std::string(kSourceType);
  in.targetId = file->id;
  in.blockId = block_id;
  in.selectedText = selected_text;
  in.note = note;
  in.sourceType = std::string(kSourceType);
  in.sourceId = source_id(file->id, block_id);
  // Both the citation and the review item below quote the selected text; the note goes into the
  // annotation alone.
  in.citations = std::vector<store::DesktopLocalRagHitRecord>{block_citation(*file, block_id, selected_text)};
  in.annotationType = "highlight";
  in.isPaid = false;
  in.price = 0;
  auto ann = store::create_annotation(in, db_path);
  if (!ann) return ann;
  if (auto r = insert_review_item(*db, workspace_id, file_id, block_id, "annotation", ann->id, display_title(*file),
                                  selected_text);
      !r)
    return std::unexpected(r.error());
  return ann;
}

}  // namespace zelto::workspace
