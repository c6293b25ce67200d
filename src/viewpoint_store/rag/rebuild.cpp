/*
 * Refills the store's full-text tables from the library and workspace rows. Six pairs of SQL steps
 * run in array order on the caller's connection, each pair emptying one search table and filling
 * it again with a single INSERT from a SELECT, so no row passes through C++. The first error ends
 * the run and is returned.
 */
#include "viewpoint_store/rag/rebuild.h"

namespace zelto::store {

// Where the searchable text joins several columns, coalesce keeps one NULL from turning the whole
// concatenation into NULL: a paper without an abstract still gets its title as content. A
// workspace file's blocks are joined by ordinal, and files marked deleted stay out.
Status rebuild_search_index(Connection& db) {
  // One statement per table, in the order the schema declares them; rag_articles_fts is
  // never filled.
  static constexpr std::string_view kSteps[] = {
      "DELETE FROM rag_viewpoints_fts",
      "INSERT INTO rag_viewpoints_fts (content, viewpoint_id, source_type, source_id, updated_at) "
      "SELECT content, id, source_type, source_id, updated_at FROM viewpoints",
      "DELETE FROM rag_annotations_fts",
      "INSERT INTO rag_annotations_fts (content, annotation_id, target_type, target_id, block_id, "
      "source_type, source_id, updated_at) "
      "SELECT trim(coalesce(selected_text, '') || char(10) || coalesce(content, '')), id, "
      "target_type, target_id, block_id, source_type, source_id, updated_at FROM annotations",
      "DELETE FROM rag_clips_fts",
      "INSERT INTO rag_clips_fts (content, clip_id, extension_id, page_title, updated_at) "
      "SELECT trim(coalesce(page_title, '') || char(10) || coalesce(selected_text, '') || "
      "char(10) || coalesce(note, '')), id, extension_id, page_title, updated_at "
      "FROM extension_clips",
      "DELETE FROM rag_papers_fts",
      "INSERT INTO rag_papers_fts (content, paper_id, title, source_url, updated_at) "
      "SELECT trim(coalesce(title, '') || char(10) || coalesce(abstract_text, '')), id, title, "
      "source_url, updated_at FROM papers",
      "DELETE FROM rag_books_fts",
      "INSERT INTO rag_books_fts (content, book_id, title, source_url, updated_at) "
      "SELECT trim(coalesce(title, '') || char(10) || coalesce(author_string, '')), id, title, "
      "source_url, updated_at FROM books",
      "DELETE FROM rag_workspace_files_fts",
      "INSERT INTO rag_workspace_files_fts (content, file_id, workspace_id, title, relative_path, "
      "updated_at) "
      "SELECT trim(coalesce(f.title, '') || char(10) || coalesce((SELECT group_concat(b.text, "
      "char(10)) FROM (SELECT text FROM workspace_file_blocks WHERE workspace_file_id = f.id "
      "ORDER BY ordinal) b), '')), f.id, f.workspace_id, f.title, f.relative_path, f.updated_at "
      "FROM workspace_files f WHERE f.index_status <> 'deleted'",
  };
  // Order matters within a pair: without the DELETE first, each rebuild would add a second copy of
  // the rows.
  for (auto sql : kSteps) {
    if (auto r = db.exec(sql); !r) return r;
  }
  return {};
}

}  // namespace zelto::store
