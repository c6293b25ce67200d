/*
 * Polls stored feed subscriptions: run_feed_pass brings the tables up to date, picks the due rows,
 * fetches each URL, and either records a failure or parses the body, stores the entries and emits
 * an event. The steps share their state through the database, and each database step opens its own
 * connection from the path it is given. Parsing is plain text search rather than XML: one helper
 * cuts out an element, two others turn the entry's body into a short snippet. The tables and their
 * unique index must exist before items are stored, because that index keeps a repeated fetch from
 * adding an entry twice.
 */
#include "settings/feeds.h"

#include <sqlite3.h>

#include "base/http_client.h"
#include "base/ids.h"
#include "base/json.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "store/db.h"

namespace zelto::settings {

namespace {

std::string_view trim(std::string_view s) { return base::trim_unicode_space(s); }

}  // namespace

// Gives the trimmed text of the first matching element, or an empty string when the tag is missing
// or unclosed. The opening tag is compared literally, so one that carries attributes does not
// match. The CDATA form is tried first; if its end marker is missing, the plain search below takes
// over.
std::string feed_tag_text(std::string_view text, std::string_view tag) {
  std::string open = "<" + std::string(tag) + ">";
  std::string close = "</" + std::string(tag) + ">";
  std::size_t cdata = text.find(open + "<![CDATA[");
  if (cdata != std::string_view::npos) {
    // The 9 is the length of the CDATA opener. For "title" the opening tag has 7 bytes, so a match
    // at 0 puts the first content byte at 16.
    std::size_t start = cdata + open.size() + 9;
    std::size_t end = text.find("]]>", start);
    if (end != std::string_view::npos) return std::string(trim(text.substr(start, end - start)));
  }
  std::size_t at = text.find(open);
  if (at == std::string_view::npos) return {};
  std::size_t start = at + open.size();
  std::size_t end = text.find(close, start);
  if (end == std::string_view::npos) return {};
  return std::string(trim(text.substr(start, end - start)));
}

std::string decode_feed_entities(std::string_view text) {
  std::string plain;
  bool in_markup = false;
  for (char c : text) {
    // Markup is dropped while entities are still encoded. The other way round, "&lt;b&gt;" would
    // turn into a tag and vanish; in this order it stays in the snippet as visible text.
    if (c == '<') {
      in_markup = true;
    } else if (c == '>') {
      in_markup = false;
    } else if (!in_markup) {
      plain += c;
    }
  }
  auto replace_all = [&](std::string_view from, std::string_view to) {
    std::string out;
    for (std::size_t i = 0; i < plain.size();) {
      // compare stops at the end of plain, so a cut-off entity such as "&am" does not match and is
      // copied byte by byte. Text put in by one call is not searched again by that same call.
      if (plain.compare(i, from.size(), from) == 0) {
        out += to;
        i += from.size();
      } else {
        out += plain[i++];
      }
    }
    plain = std::move(out);
  };
  replace_all("&nbsp;", " ");
  replace_all("&amp;", "&");
  replace_all("&lt;", "<");
  replace_all("&gt;", ">");
  replace_all("&quot;", "\"");
  std::string squeezed;
  bool in_space = false;
  // Runs of white space shrink to one space: "a&nbsp;&nbsp; b" has become three spaces by now and
  // ends as "a b". The walk goes by code point since a Unicode space can take several bytes; off
  // and len select the bytes to copy from plain.
  base::utf8::for_each_code_point(plain, [&](char32_t c, std::size_t off, std::size_t len) {
    if (base::is_unicode_space(c)) {
      if (!in_space) squeezed += ' ';
      in_space = true;
    } else {
      squeezed.append(plain, off, len);
      in_space = false;
    }
  });
  return std::string(trim(squeezed));
}

std::string truncate_feed_snippet(std::string_view text) {
  if (text.size() <= 300) return std::string(text);
  // With 299 ASCII bytes followed by a three-byte character, byte 300 falls inside that character,
  // so the cut moves back to 299. The ellipsis is added on top of the limit: its three UTF-8 bytes
  // make that result 302 bytes long.
  return std::string(text.substr(0, base::utf8::valid_prefix(text.substr(0, 300)))) + "…";
}

// Walks the document entry by entry and keeps those with a URL, in document order. Text without a
// complete entry gives an empty list, not an error; an unclosed entry ends the scan but keeps the
// items found before it.
std::vector<ParsedFeedItem> parse_feed_document(std::string_view text) {
  std::vector<ParsedFeedItem> items;
  const bool atom = text.find("<feed") != std::string_view::npos &&
                    (text.find("xmlns=\"http://www.w3.org/2005/Atom\"") != std::string_view::npos ||
                     text.find("<entry") != std::string_view::npos);
  const std::string_view open = atom ? "<entry" : "<item";
  const std::string_view close = atom ? "</entry>" : "</item>";
  for (std::size_t pos = 0;;) {
    // The opening is searched without its closing bracket, so an entry tag that carries attributes
    // is found too.
    std::size_t b = text.find(open, pos);
    if (b == std::string_view::npos) break;
    std::size_t e = text.find(close, b);
    if (e == std::string_view::npos) break;
    std::string_view entry = text.substr(b, e + close.size() - b);
    // Moved on before the entry is examined, because the skip for a missing URL further down would
    // otherwise find the same entry again forever.
    pos = e + close.size();
    ParsedFeedItem item;
    std::string body;
    if (atom) {
      item.title = feed_tag_text(entry, "title");
      // An entry can have several links. The first one marked rel="alternate" wins and ends the
      // search; without one, the first link with an href stays. So a "self" link followed by an
      // "alternate" link gives the second address.
      for (std::size_t at = 0; (at = entry.find("<link ", at)) != std::string_view::npos;) {
        std::size_t gt = entry.find('>', at);
        if (gt == std::string_view::npos) break;
        std::string_view tag = entry.substr(at, gt - at);
        std::size_t href = tag.find("href=\"");
        if (href != std::string_view::npos) {
          std::size_t vb = href + 6;
          std::size_t ve = tag.find('"', vb);
          if (ve != std::string_view::npos) {
            std::string value(tag.substr(vb, ve - vb));
            if (tag.find("rel=\"alternate\"") != std::string_view::npos) {
              item.url = value;
              break;
            }
            if (item.url.empty()) item.url = value;
          }
        }
        at = gt + 1;
      }
      std::string summary = feed_tag_text(entry, "summary");
      body = summary.empty() ? feed_tag_text(entry, "content") : summary;
      // The name is looked up only between the author tags, so a name that belongs to another
      // element of the entry, such as a contributor, is not taken for the author.
      std::size_t ab = entry.find("<author");
      if (ab != std::string_view::npos) {
        std::size_t ae = entry.find("</author>", ab);
        if (ae != std::string_view::npos) item.author = feed_tag_text(entry.substr(ab, ae - ab), "name");
      }
      std::string published = feed_tag_text(entry, "published");
      std::string updated = feed_tag_text(entry, "updated");
      // The publication date is preferred to the update date, and the text is kept as the feed
      // wrote it. With neither, published stays without a value.
      if (!published.empty())
        item.published = published;
      else if (!updated.empty())
        item.published = updated;
    } else {
      item.title = feed_tag_text(entry, "title");
      item.url = feed_tag_text(entry, "link");
      std::string description = feed_tag_text(entry, "description");
      body = description.empty() ? feed_tag_text(entry, "content:encoded") : description;
      item.author = feed_tag_text(entry, "dc:creator");
      if (item.author.empty()) item.author = feed_tag_text(entry, "author");
      std::string date = feed_tag_text(entry, "pubDate");
      if (!date.empty()) item.published = date;
    }
    // The URL is half of the unique key in feed_items, so an entry without one could not be told
    // from the next one like it.
    if (item.url.empty()) continue;
    if (item.title.empty()) item.title = "(untitled)";
    // Decoding comes before cutting, so the 300 bytes count readable text rather than markup, and
    // the cut cannot split an entity.
    item.snippet = truncate_feed_snippet(decode_feed_entities(body));
    items.push_back(std::move(item));
  }
  return items;
}

// Can be run again on an up-to-date database. The order matters: base tables first, then added
// columns, then the UPDATE that fills updated_at in older rows, which needs its column to be
// there. Errors from the column steps are ignored; those from the tables and indexes are returned.
Status ensure_feed_tables(const std::string& db_path) {
  auto db = store::open_connection(db_path);
  if (!db) return std::unexpected(db.error());
  if (auto r = db->exec(
          "CREATE TABLE IF NOT EXISTS subscriptions (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, feed_url TEXT NOT "
          "NULL, title TEXT, fetch_interval_minutes INTEGER NOT NULL DEFAULT 60, last_fetched_at TEXT, created_at "
          "TEXT NOT NULL DEFAULT (datetime('now')), updated_at TEXT NOT NULL DEFAULT (datetime('now')));"
          "CREATE TABLE IF NOT EXISTS feed_items (id TEXT PRIMARY KEY, subscription_id TEXT NOT NULL REFERENCES "
          "subscriptions(id) ON DELETE CASCADE, title TEXT, url TEXT NOT NULL, published_at TEXT, content_snippet "
          "TEXT, is_read INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT (datetime('now')));");
      !r)
    return r;
  // Each fails once its column exists: that is the normal case.
  for (const char* sql :
       {"ALTER TABLE subscriptions ADD COLUMN description TEXT", "ALTER TABLE subscriptions ADD COLUMN site_url TEXT",
        "ALTER TABLE subscriptions ADD COLUMN favicon_url TEXT", "ALTER TABLE subscriptions ADD COLUMN last_error TEXT",
        "ALTER TABLE subscriptions ADD COLUMN error_count INTEGER NOT NULL DEFAULT 0",
        "ALTER TABLE feed_items ADD COLUMN author TEXT",
        "ALTER TABLE feed_items ADD COLUMN is_archived INTEGER NOT NULL DEFAULT 0",
        "ALTER TABLE feed_items ADD COLUMN archived_article_id TEXT",
        "ALTER TABLE feed_items ADD COLUMN updated_at TEXT",
        "UPDATE feed_items SET updated_at = created_at WHERE updated_at IS NULL"})
    (void)db->exec(sql);
  // The unique index is what INSERT OR IGNORE in store_feed_items relies on: the same URL may
  // appear under two subscriptions, but only once under each.
  return db->exec(
      "CREATE UNIQUE INDEX IF NOT EXISTS idx_feed_items_url ON feed_items(subscription_id, url);"
      "CREATE INDEX IF NOT EXISTS idx_feed_items_subscription ON feed_items(subscription_id, is_read, published_at "
      "DESC);"
      "CREATE INDEX IF NOT EXISTS idx_feed_items_published ON feed_items(published_at DESC);"
      "CREATE INDEX IF NOT EXISTS idx_subscriptions_feed_url ON subscriptions(feed_url);"
      "CREATE INDEX IF NOT EXISTS idx_subscriptions_last_fetched ON subscriptions(last_fetched_at ASC);");
}

Result<std::vector<std::pair<std::string, std::string>>> select_due_subscriptions(const std::string& db_path) {
  auto db = store::open_connection(db_path);
  if (!db) return std::unexpected(db.error());
  // datetime() brings a stored time with an offset to UTC, so it can be compared with 'now'. A
  // feed fetched at 10:00 UTC with an interval of 60 is due from 11:00 UTC. SQLite sorts NULL
  // first in ascending order, which puts new subscriptions ahead.
  auto st = db->prepare(
      "SELECT id, feed_url FROM subscriptions\n         WHERE last_fetched_at IS NULL\n            OR "
      "datetime(last_fetched_at, '+' || fetch_interval_minutes || ' minutes') <= datetime('now')\n         ORDER BY "
      "last_fetched_at ASC LIMIT 50");
  if (!st) return std::unexpected(st.error());
  std::vector<std::pair<std::string, std::string>> out;
  for (;;) {
    auto row = st->step();
    if (!row || !*row) break;  // a stepping error ends the list
    // SQLite allows NULL in a TEXT primary key and a blob in a TEXT column; such a row is passed
    // over, and the rest of the list is still read.
    if (st->column_type(0) != SQLITE_TEXT || st->column_type(1) != SQLITE_TEXT) continue;
    out.emplace_back(st->column_text(0), st->column_text(1));
  }
  return out;
}

// Returns how many items were new, not how many were given: 20 entries of which 17 are already
// stored give 3. An entry already stored keeps its old title and snippet.
Result<std::uint64_t> store_feed_items(const std::string& db_path, const std::string& subscription_id,
                                       const std::vector<ParsedFeedItem>& items, const std::string& now) {
  auto db = store::open_connection(db_path);
  if (!db) return std::unexpected(db.error());
  std::uint64_t inserted = 0;
  for (const auto& item : items) {
    auto st = db->prepare(
        "INSERT OR IGNORE INTO feed_items (id, subscription_id, title, url, content_snippet, author, published_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, datetime('now'))");
    if (!st) return std::unexpected(st.error());
    for (auto r :
         {st->bind(1, base::new_ulid()), st->bind(2, subscription_id), st->bind(3, item.title), st->bind(4, item.url),
          st->bind(5, item.snippet), st->bind(6, item.author), st->bind(7, item.published)})
      if (!r) return std::unexpected(r.error());
    if (auto r = st->run(); !r) return std::unexpected(r.error());
    // An insert that was ignored as a duplicate reports 0 changes, so it is not counted.
    if (sqlite3_changes(db->raw()) > 0) ++inserted;
  }
  // Reached only when all inserts ran without error; after a failed one the feed keeps its old
  // fetch time and stays due. Success also wipes the error text and count left by earlier
  // failures.
  auto st = db->prepare(
      "UPDATE subscriptions SET last_fetched_at = ?1, last_error = NULL, error_count = 0, updated_at = ?1 WHERE id = "
      "?2");
  if (!st) return std::unexpected(st.error());
  if (auto r = st->bind(1, now); !r) return std::unexpected(r.error());
  if (auto r = st->bind(2, subscription_id); !r) return std::unexpected(r.error());
  if (auto r = st->run(); !r) return std::unexpected(r.error());
  return inserted;
}

// A failure sets last_fetched_at too, so a broken feed waits its full interval before the next try
// instead of being due at once. The count grows by one per failure until store_feed_items resets
// it.
Status record_feed_failure(const std::string& db_path, const std::string& subscription_id, const std::string& message,
                           const std::string& now) {
  auto db = store::open_connection(db_path);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare(
      "UPDATE subscriptions SET last_fetched_at = ?1, last_error = ?2, error_count = error_count + 1, updated_at = "
      "?1 WHERE id = ?3");
  if (!st) return std::unexpected(st.error());
  if (auto r = st->bind(1, now); !r) return r;
  if (auto r = st->bind(2, message); !r) return r;
  if (auto r = st->bind(3, subscription_id); !r) return r;
  return st->run();
}

// A failed fetch costs only its own feed, but a database error ends the pass, leaving the
// remaining feeds for a later one.
Status run_feed_pass(const std::string& db_path, const EmitEvent& emit, const FeedFetchOptions& options) {
  if (auto r = ensure_feed_tables(db_path); !r) return r;
  auto due = select_due_subscriptions(db_path);
  if (!due) return std::unexpected(due.error());
  // Taken once, so each feed handled in this pass gets the same time stamp, however long the
  // fetches take.
  const std::string now = base::now_rfc3339_offset();
  for (const auto& [id, url] : *due) {
    base::http::Request req;
    req.url = url;
    req.connect_timeout = options.connect_timeout;
    req.timeout = options.total_timeout;
    req.max_body_bytes = options.max_body_bytes;
    req.user_agent.clear();
    auto response = base::http::fetch(req);
    std::optional<std::string> failure;
    if (!response)
      failure = response.error();
    else if (response->status < 200 || response->status > 299)
      failure = "HTTP " + std::to_string(response->status) + " from " + url;
    if (failure) {
      if (auto r = record_feed_failure(db_path, id, *failure, now); !r) return r;
      continue;
    }
    // Invalid bytes are replaced before parsing, so the code point walk and the snippet cut work
    // on valid UTF-8.
    auto items = parse_feed_document(base::utf8::replace_invalid(response->body));
    auto count = store_feed_items(db_path, id, items, now);
    if (!count) return std::unexpected(count.error());
    // Sent after the items are stored, so a listener that reads the table finds them. A successful
    // fetch that added nothing still sends the event, with new_items 0.
    std::string payload;
    base::json::Writer w(payload);
    w.begin_object();
    w.member("subscription_id", id);
    w.member("new_items", *count);
    w.end_object();
    emit("feed-items-updated", std::move(payload));
  }
  return {};
}

}  // namespace zelto::settings
