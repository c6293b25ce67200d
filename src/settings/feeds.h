// The feed poller: once an hour the due subscriptions of the default database are fetched one
// after another, their entries found by a small tag scanner and stored in feed_items, and the
// page is told how many each fetch added ("feed-items-updated").
//
// Contract: a fetch is http or https only, with a connection and a total time-out and a body
// cap; a status outside 200..299, a time-out or a cut body is a failure of that feed alone
// (recorded on its row, which moves it back in the due order), and the pass goes on with the
// next feed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/reminder.h"
#include "settings/shell_state.h"

namespace zelto::settings {

struct ParsedFeedItem {
  std::string title;  // "(untitled)" when empty
  std::string url;    // never empty
  std::string snippet;
  std::string author;
  std::optional<std::string> published;
};

std::vector<ParsedFeedItem> parse_feed_document(std::string_view text);
std::string feed_tag_text(std::string_view text, std::string_view tag);
std::string decode_feed_entities(std::string_view text);
// At most 300 bytes (cut on a character boundary) followed by "…" when longer.
std::string truncate_feed_snippet(std::string_view text);

struct FeedFetchOptions {
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds total_timeout{30000};
  std::size_t max_body_bytes = std::size_t{8} << 20;
};

// The tables, their migrations and indexes; run at the start of every pass.
Status ensure_feed_tables(const std::string& db_path);
// At most 50, never fetched first, then the longest waiting.
Result<std::vector<std::pair<std::string, std::string>>> select_due_subscriptions(const std::string& db_path);
Result<std::uint64_t> store_feed_items(const std::string& db_path, const std::string& subscription_id,
                                       const std::vector<ParsedFeedItem>& items, const std::string& now);
Status record_feed_failure(const std::string& db_path, const std::string& subscription_id, const std::string& message,
                           const std::string& now);

// One pass over the due subscriptions of `db_path`.
Status run_feed_pass(const std::string& db_path, const EmitEvent& emit, const FeedFetchOptions& options = {});

}  // namespace zelto::settings
