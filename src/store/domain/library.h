// Papers, books and local articles: listing, wholesale replace, article captures, remote
// ingest results and an article's Markdown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"
#include "store/records/types.h"

namespace zelto::store {

// Newest first by created_at. `limit` absent lists every row: the command wrappers apply the
// page size and its bounds, while the library export must see the whole library.
Result<std::vector<DesktopLocalPaperRecord>> list_local_papers(const std::string& path,
                                                               std::optional<std::int64_t> limit);
Result<std::vector<DesktopLocalBookRecord>> list_local_books(const std::string& path,
                                                             std::optional<std::int64_t> limit);
Result<std::vector<DesktopLocalArticleRecord>> list_local_articles(const std::string& path,
                                                                   std::optional<std::int64_t> limit);

Status store_replace_papers(const std::string& path, const std::vector<DesktopLocalPaperRecord>& records);
Status store_replace_books(const std::string& path, const std::vector<DesktopLocalBookRecord>& records);
Status store_replace_articles(const std::string& path, const std::vector<DesktopLocalArticleRecord>& records);
// The same replaces on the caller's connection and transaction, so several kinds can change
// together or not at all (the library restore).
Status store_replace_papers(Connection& db, const std::vector<DesktopLocalPaperRecord>& records);
Status store_replace_books(Connection& db, const std::vector<DesktopLocalBookRecord>& records);
Status store_replace_articles(Connection& db, const std::vector<DesktopLocalArticleRecord>& records);
Status replace_local_papers(const std::vector<DesktopLocalPaperRecord>& records,
                            const std::optional<std::string>& db_path);
Status replace_local_books(const std::vector<DesktopLocalBookRecord>& records,
                           const std::optional<std::string>& db_path);
Status replace_local_articles(const std::vector<DesktopLocalArticleRecord>& records,
                              const std::optional<std::string>& db_path);

struct LocalArticleCapture {
  std::string title;
  OptText authorString;
  std::string sourceUrl;
  OptText canonicalUrl, siteName, publishedAt;
  std::string summary;
  OptText markdownKey;
  std::vector<std::string> imageKeys;
  OptText coverImageUrl;
};
Result<DesktopLocalArticleRecord> create_local_article_capture_at(const std::string& path,
                                                                  const LocalArticleCapture& in);

struct IngestResult {
  OptText latestIngestId, remoteEntityType, remoteEntityId, remoteStatus, remoteMessage;
};
Result<DesktopLocalArticleRecord> update_local_article_ingest_result(const std::string& article_id,
                                                                     const IngestResult& in,
                                                                     const std::optional<std::string>& db_path);
Result<DesktopLocalArticleRecord> load_local_article(Connection& db, const std::string& article_id);
Result<std::string> read_local_article_markdown(const std::string& markdown_key,
                                                const std::optional<std::string>& db_path);

}  // namespace zelto::store
