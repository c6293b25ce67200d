// The library records as the store and the record JSON forms hold them. Field names are the
// records' JSON keys; the field-descriptor tables in records/forms.cpp map them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelto::store {

using OptText = std::optional<std::string>;

// Not a stored kind itself: hits live as a JSON list inside the `citations` of an annotation or
// viewpoint. The defaulted comparison includes `score`, so two hits that differ there by a
// rounding step are unequal.
struct DesktopLocalRagHitRecord {
  std::string id, kind, title, snippet, citation;
  OptText sourceType, sourceId, targetId, blockId, workspaceId, relativePath, fileKind;
  double score = 0.0;
  std::string updatedAt;
  bool operator==(const DesktopLocalRagHitRecord&) const = default;
};

// In the stored kinds the member type decides how NULL reads: a std::string becomes empty, while
// an OptText keeps it as nullopt. Column order comes from the descriptors' `pos`, not from the
// order of members here.
struct DesktopLocalPaperRecord {
  std::string id, title;
  std::vector<std::string> authors;
  std::int64_t year = 0;
  OptText arxivId, doi;
  std::string sourceUrl;
  OptText pdfUrl;
  std::string abstractText, createdAt, updatedAt, syncStatus;
  OptText latestIngestId, remoteEntityType, remoteEntityId, remoteStatus, remoteMessage, remoteUpdatedAt;
  std::string versionHash;
  bool operator==(const DesktopLocalPaperRecord&) const = default;
};

struct DesktopLocalBookRecord {
  std::string id, title;
  // `authorString` is one optional text, where a paper holds a list of authors; the two go through
  // different field kinds.
  OptText authorString, isbn, coverImageUrl;
  std::string sourceUrl, createdAt, updatedAt, syncStatus;
  OptText latestIngestId, remoteEntityType, remoteEntityId, remoteStatus, remoteMessage, remoteUpdatedAt;
  std::string versionHash;
  bool operator==(const DesktopLocalBookRecord&) const = default;
};

struct DesktopLocalArticleRecord {
  std::string id, title;
  OptText authorString;
  std::string sourceUrl;
  OptText canonicalUrl, siteName, publishedAt;
  std::string summary;
  OptText markdownKey;
  std::vector<std::string> imageKeys;
  OptText coverImageUrl;
  std::string createdAt, updatedAt, syncStatus;
  OptText latestIngestId, remoteEntityType, remoteEntityId, remoteStatus, remoteMessage, remoteUpdatedAt;
  std::string versionHash;
  bool operator==(const DesktopLocalArticleRecord&) const = default;
};

struct DesktopLocalAnnotationRecord {
  std::string id, targetType, targetId, blockId, selectedText, note;
  OptText sourceType, sourceId;
  std::vector<DesktopLocalRagHitRecord> citations;
  std::string type;
  // An annotation starts unpaid, at price 0 and unlocked; nothing in the struct ties these three
  // members together.
  bool isPaid = false;
  std::int64_t price = 0;
  bool isUnlocked = true;
  std::string author, createdAt, updatedAt, syncStatus, versionHash;
  OptText highlightColor;
  bool operator==(const DesktopLocalAnnotationRecord&) const = default;
};

struct DesktopViewpointRecord {
  std::string id, content;
  OptText sourceType, sourceId;
  std::vector<DesktopLocalRagHitRecord> citations;
  bool isPrivate = false;
  std::string createdAt, updatedAt, syncStatus, versionHash;
  bool operator==(const DesktopViewpointRecord&) const = default;
};

struct DesktopLocalFlashcardRecord {
  std::string id, front, back, source;
  OptText sourceType, sourceId;
  std::int64_t level = 1, daysUntilReview = 0, reviewCount = 0;
  OptText lastReviewedAt;
  // A column that holds no number reads as this 2.5, since read_field takes F64 fallbacks from a
  // default-made record.
  double ease = 2.5;
  std::int64_t rep = 0, interval = 0;
  std::string createdAt, updatedAt;
  bool operator==(const DesktopLocalFlashcardRecord&) const = default;
};

// The captured details are optional one by one, so a clip may carry just its ids, dates, sync
// status and version hash.
struct DesktopExtensionClipRecord {
  std::string id, extensionId;
  OptText url, pageTitle, selectedText, note, htmlBase64, source;
  std::string createdAt, updatedAt, syncStatus, versionHash;
  bool operator==(const DesktopExtensionClipRecord&) const = default;
};

// ---- Write-only result forms ---------------------------------------------------------------

struct DesktopRagSourceBreakdown {
  // Counts clips but no flashcards, the reverse of DesktopRestoreCounts, so the two cannot stand
  // in for each other.
  std::uint64_t viewpoints = 0, annotations = 0, clips = 0, papers = 0, books = 0, articles = 0;
};

struct DesktopRagIndexStatus {
  std::string engine;
  std::uint64_t sourceCount = 0, vectorCount = 0, embeddingDim = 384;
  DesktopRagSourceBreakdown sourceBreakdown;
  // nullopt says that no duration is given, which a plain 0 could not be told from.
  std::optional<std::uint64_t> rebuildDurationMs;
  OptText indexedAt;
};

struct DesktopLibraryIndexStatus {
  std::string url, normalizedUrl;
  bool archived = false;
  std::uint64_t articleCount = 0, paperCount = 0, clipCount = 0, annotationCount = 0;
  OptText latestTitle;
};

struct DesktopCommandOutcome {
  // Success is the default in all three outcome structs, so a failing path has to clear `ok` as
  // well as fill `message`.
  bool ok = true;
  std::string message;
};

struct DesktopPathOutcome {
  bool ok = true;
  std::string message, path;
};

struct DesktopSyncOutcome {
  bool ok = true;
  std::string message, syncStatus;
  OptText lastSyncedAt;
};

struct DesktopReadingStats {
  std::int64_t totalSessions = 0, totalDuration = 0;
  // Averages start at 0.0, so with no sessions they can be left alone and no division by zero
  // arises.
  double avgDuration = 0.0;
  std::int64_t totalPageTurns = 0, totalAnnotations = 0;
  double avgScrollDepth = 0.0;
};

struct DesktopRestoreCounts {
  std::uint64_t viewpoints = 0, annotations = 0, flashcards = 0, papers = 0, books = 0, articles = 0;
};

struct DesktopCachedAudioAsset {
  std::string path;
  std::uint64_t bytes = 0;
  std::string mimeType;
};

struct VocabularyReviewResult {
  std::string id;
  // The same start as a new flashcard's `level` and `reviewCount`: 1 and 0.
  std::int64_t srsLevel = 1, reviewCount = 0;
  OptText lastReviewedAt;
};

struct ResearchGraphHint {
  std::string id, nodeKind, title;
  OptText summary;
};

struct NotionPageOption {
  std::string id, title;
  OptText url, lastEditedAt;
};

struct JoplinNotebookOption {
  std::string id, title;
  OptText parentId;
  std::string path;
  std::uint64_t depth = 0;
};

struct DesktopPosterExportSummary {
  std::string id, title, quotePreview, themeId, path, exportedAt;
  std::vector<std::string> bundleFiles;
  std::string shareUrl, desktopUrl;
  OptText cloudShareUrl;
};

// These defaults repeat those of the flashcard_reminder_config table in schema.cpp ('daily', 9,
// 20, enabled 1). Change both together, or a config made in code and a row filled in by SQLite
// will differ.
struct DesktopFlashcardReminderConfig {
  std::string frequency = "daily";
  std::uint32_t preferredHour = 9, maxCardsPerSession = 20;
  bool enabled = true;
  bool operator==(const DesktopFlashcardReminderConfig&) const = default;
};

// Four independent numbers: nothing here keeps `totalDue` equal to a sum of the others, so the
// filling code decides how they relate.
struct DesktopDueFlashcardsSummary {
  std::uint64_t totalDue = 0, overdue = 0, dueToday = 0, dueTomorrow = 0;
};

}  // namespace zelto::store
