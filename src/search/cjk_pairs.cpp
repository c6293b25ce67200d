/*
 * Decides from a stored set whether a two-character term can occur in the indexed text.
 * rebuild_cjk_pairs walks the text of the six tables, collects the pairs and stores them with a
 * token describing the state of those tables. cjk_pair_present computes the token again and
 * answers from the set only if both are equal. A changed index therefore leads to "no answer"
 * until the next rebuild, not to a wrong one.
 */
#include "search/cjk_pairs.h"

#include <unordered_set>

#include "base/utf8.h"
#include "search/text.h"

namespace zelto::search {
namespace {

// The names and their order go into the token, so a change to this list makes a stored set count
// as out of date until it is rebuilt.
constexpr std::string_view kTables[] = {"rag_viewpoints_fts", "rag_annotations_fts", "rag_clips_fts",
                                        "rag_papers_fts",     "rag_books_fts",       "rag_workspace_files_fts"};

#define ZELTO_CJK_TRY(expr)                                        \
  do {                                                             \
    if (auto _r = (expr); !_r) return std::unexpected(_r.error()); \
  } while (0)

// The totals and structure records of every full-text table: FTS5 rewrites them on each change.
Result<std::string> source_token(Connection& db) {
  std::string token;
  for (auto t : kTables) {
    // The records are blobs; hex makes them text that can be joined and compared, and ORDER BY
    // keeps equal states giving equal tokens.
    auto st = db.prepare("SELECT id, hex(block) FROM " + std::string(t) + "_data WHERE id IN (1, 10) ORDER BY id");
    if (!st) return std::unexpected(st.error());
    token += std::string(t) + ":";
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      token += st->column_text(1) + ";";
    }
  }
  return token;
}

// Slides over the text one character at a time and keeps the previous one. "ab中文" gives "b中" and
// "中文" but not "ab": one ideograph or kana in the pair is enough. Positions are in bytes, so "b中"
// is cut as 1 + 3 bytes.
void add_pairs(std::string_view text, std::unordered_set<std::string>& out) {
  char32_t prev = 0;
  std::size_t prev_at = 0, prev_len = 0;
  bool have_prev = false;
  std::size_t i = 0;
  while (i < text.size()) {
    auto d = base::utf8::decode(text, i);
    if (have_prev && (is_cjk(prev) || is_cjk(d.code_point))) out.emplace(text.substr(prev_at, prev_len + d.length));
    prev = d.code_point;
    prev_at = i;
    prev_len = d.length;
    // An invalid sequence cannot be the first half of a pair, so the characters on its two sides
    // are not joined.
    have_prev = d.valid;
    i += d.length;
  }
}

}  // namespace

Status rebuild_cjk_pairs(Connection& db) {
  ZELTO_CJK_TRY(db.exec(
      "CREATE TABLE IF NOT EXISTS rag_cjk_pairs (pair TEXT PRIMARY KEY) WITHOUT ROWID; "
      "CREATE TABLE IF NOT EXISTS rag_cjk_pairs_source (id INTEGER PRIMARY KEY CHECK (id = 1), token TEXT NOT NULL)"));
  std::unordered_set<std::string> pairs;
  for (auto t : kTables) {
    // c0 is the first column of the FTS5 table as kept in its content table; text in other columns
    // does not reach the set.
    auto st = db.prepare("SELECT c0 FROM " + std::string(t) + "_content");
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      add_pairs(st->column_text(0), pairs);
    }
  }
  auto token = source_token(db);
  if (!token) return std::unexpected(token.error());
  // The old pairs, the new ones and the token change together. A failure midway leaves the former
  // set with the token that belongs to it.
  return store::run_in_transaction(db, [&]() -> Status {
    ZELTO_CJK_TRY(db.exec("DELETE FROM rag_cjk_pairs"));
    auto ins = db.prepare("INSERT OR IGNORE INTO rag_cjk_pairs (pair) VALUES (?1)");
    if (!ins) return std::unexpected(ins.error());
    for (const auto& p : pairs) {
      ZELTO_CJK_TRY(ins->bind(1, std::string_view(p)));
      ZELTO_CJK_TRY(ins->run());
      // SQLite does not take new bindings on a statement that has been stepped and not reset.
      ins->reset();
    }
    auto put = db.prepare("INSERT OR REPLACE INTO rag_cjk_pairs_source (id, token) VALUES (1, ?1)");
    if (!put) return std::unexpected(put.error());
    ZELTO_CJK_TRY(put->bind(1, std::string_view(*token)));
    return put->run();
  });
}

// The term must be exactly two characters with at least one that is_cjk accepts. Other terms are
// not collected, so they would come back as false even where the text holds them.
Result<std::optional<bool>> cjk_pair_present(Connection& db, std::string_view term) {
  auto exists = db.prepare(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('rag_cjk_pairs', 'rag_cjk_pairs_source')");
  if (!exists) return std::unexpected(exists.error());
  auto counted = exists->step();
  if (!counted) return std::unexpected(counted.error());
  if (!*counted || exists->column_int(0) != 2) return std::optional<bool>();
  auto src = db.prepare("SELECT token FROM rag_cjk_pairs_source WHERE id = 1");
  if (!src) return std::unexpected(src.error());
  auto has = src->step();
  if (!has) return std::unexpected(has.error());
  // Without a token row there is nothing to compare the current index with, so the set gives no
  // answer.
  if (!*has) return std::optional<bool>();
  const std::string stored = src->column_text(0);
  auto now = source_token(db);
  if (!now) return std::unexpected(now.error());
  if (stored != *now) return std::optional<bool>();
  auto st = db.prepare("SELECT 1 FROM rag_cjk_pairs WHERE pair = ?1");
  if (!st) return std::unexpected(st.error());
  ZELTO_CJK_TRY(st->bind(1, term));
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return std::optional<bool>(*row);
}

}  // namespace zelto::search
