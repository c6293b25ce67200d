// The capture operations of the bridge on a resolved database path: clips, books and papers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/db.h"
#include "store/records/types.h"

namespace zelto::bridge {

struct ClipPayload {
  std::optional<std::string> url, pageTitle, selectedText, note, htmlBase64, source;
};

// One new clip row, queued ("PENDING_PUSH"), and its full-text row, in one transaction.
store::Result<store::DesktopExtensionClipRecord> create_extension_clip(const std::string& db_path,
                                                                       const std::string& extension_id,
                                                                       const ClipPayload& clip);

// A new book row; when a book with this exact source URL is already stored, that row is the
// answer and nothing is written (an extension that retries after a lost reply must not leave
// two books).
store::Result<store::DesktopLocalBookRecord> create_local_book_capture(
    const std::string& db_path, const std::string& title, const std::optional<std::string>& author_string,
    const std::optional<std::string>& isbn, const std::optional<std::string>& cover_image_url,
    const std::string& source_url);
// The same for papers.
store::Result<store::DesktopLocalPaperRecord> create_local_paper_capture(
    const std::string& db_path, const std::string& title, const std::vector<std::string>& authors,
    const std::optional<std::string>& arxiv_id, const std::optional<std::string>& doi, const std::string& source_url,
    const std::optional<std::string>& pdf_url, const std::string& abstract_text);

// The year an arXiv id's first two characters give (9912 -> 1999, 2305 -> 2023), else 0.
std::int64_t year_from_arxiv_id(const std::optional<std::string>& arxiv_id);

}  // namespace zelto::bridge
