/*
 * Tells whether a page is already stored by bringing its address and each stored address to one
 * normal form and comparing the two. The lookup normalizes the page address once, then walks
 * articles, papers and clips row by row, counting matches and adding up the annotations of
 * matching articles and papers. The comparison runs here rather than in SQL because the tables
 * hold addresses as they were saved. The first failing query or unreadable column ends the lookup
 * with its error.
 */
#include "store/index_status.h"

#include <sqlite3.h>

#include "store/detail/text.h"
#include "store/detail/try.h"
#include "store/mappers.h"

namespace zelto::store {
namespace {

constexpr std::string_view kArxivHost = "arxiv.org";

// Checks the storage class first, because SQLite would otherwise convert a number to text
// silently; a NULL is an error here too.
Result<std::string> text_column(const Statement& st, int i) {
  if (st.column_type(i) != SQLITE_TEXT) {
    return std::unexpected(column_type_error(st, i));
  }
  return st.column_text(i);
}

// NULL becomes an absent value, but a number or blob still fails as in text_column.
Result<std::optional<std::string>> opt_text_column(const Statement& st, int i) {
  if (st.column_type(i) == SQLITE_NULL) return std::optional<std::string>();
  auto t = text_column(st, i);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

}  // namespace

std::string normalize_library_url(std::string_view url) {
  // With no '#', find gives npos and substr keeps the whole text; the '?' cut below relies on the
  // same rule.
  std::string_view s = url.substr(0, url.find('#'));
  s = detail::trim_unicode(s);
  s = s.substr(0, s.find('?'));
  s = detail::trim_unicode(s);
  if (s.empty()) return {};
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  std::string out(s);
  if (auto sep = out.find("://"); sep != std::string::npos) {
    std::string scheme = out.substr(0, sep);
    std::string rest = out.substr(sep + 3);
    // An address without a path has no slash here, so the host is all of `rest` and nothing is
    // appended after it.
    auto slash = rest.find('/');
    std::string host = rest.substr(0, slash);
    for (char& c : host) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    out = scheme + "://" + host;
    if (slash != std::string::npos) out += "/" + rest.substr(slash + 1);
  }
  std::string pdf = "://" + std::string(kArxivHost) + "/pdf/";
  std::string abs = "://" + std::string(kArxivHost) + "/abs/";
  if (out.find(pdf) != std::string::npos && out.size() >= 4 && out.ends_with(".pdf")) {
    // The search resumes after the text just inserted, so each pass moves forward and the loop
    // ends.
    for (std::size_t at = out.find(pdf); at != std::string::npos; at = out.find(pdf, at + abs.size())) {
      out.replace(at, pdf.size(), abs);
    }
    while (out.ends_with(".pdf")) out.resize(out.size() - 4);
  }
  return out;
}

Result<std::uint64_t> count_target_annotations(Connection& db, const std::string& target_type,
                                               const std::string& target_id) {
  auto st = db.prepare("SELECT COUNT(*) FROM annotations WHERE target_type = ?1 AND target_id = ?2");
  if (!st) return std::unexpected(st.error());
  ZELTO_STORE_TRY(st->bind(1, target_type));
  ZELTO_STORE_TRY(st->bind(2, target_id));
  // COUNT(*) yields one row even when nothing matches, so only a failed step needs checking.
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return static_cast<std::uint64_t>(st->column_int(0));
}

Result<DesktopLibraryIndexStatus> lookup_library_index_status(const std::string& path, const std::string& page_url) {
  DesktopLibraryIndexStatus out;
  out.url = page_url;
  out.normalizedUrl = normalize_library_url(page_url);
  auto db = open_store(path, Access::Read);
  if (!db) return std::unexpected(db.error());
  // An empty address matches nothing. The test follows the open, so a store that cannot be opened
  // is an error even then.
  if (out.normalizedUrl.empty()) return out;

  // Articles, then papers: id, title, address; each match adds its annotations.
  struct Source {
    std::string_view table, target;
    std::uint64_t DesktopLibraryIndexStatus::*count;
  };
  // The order matters for the title: articles are read before papers, and clips last.
  const Source sources[] = {{"articles", "ARTICLE", &DesktopLibraryIndexStatus::articleCount},
                            {"papers", "PAPER", &DesktopLibraryIndexStatus::paperCount}};
  for (const auto& src : sources) {
    auto st = db->prepare("SELECT id, title, source_url FROM " + std::string(src.table) +
                          " WHERE source_url IS NOT NULL AND source_url <> ''");
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto id = text_column(*st, 0);
      if (!id) return std::unexpected(id.error());
      auto title = opt_text_column(*st, 1);
      if (!title) return std::unexpected(title.error());
      auto address = text_column(*st, 2);
      if (!address) return std::unexpected(address.error());
      if (normalize_library_url(*address) != out.normalizedUrl) continue;
      ++(out.*src.count);
      auto n = count_target_annotations(*db, std::string(src.target), *id);
      if (!n) return std::unexpected(n.error());
      out.annotationCount += *n;
      // The first title present wins. If the matching article has a NULL title and the matching
      // paper is called "A", the result is "A"; later matches only add to the counts.
      if (!out.latestTitle && *title) out.latestTitle = *title;
    }
  }
  auto st = db->prepare("SELECT page_title, url FROM extension_clips WHERE url IS NOT NULL AND url <> ''");
  if (!st) return std::unexpected(st.error());
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto title = opt_text_column(*st, 0);
    if (!title) return std::unexpected(title.error());
    auto address = text_column(*st, 1);
    if (!address) return std::unexpected(address.error());
    if (normalize_library_url(*address) != out.normalizedUrl) continue;
    ++out.clipCount;
    if (!out.latestTitle && *title) out.latestTitle = *title;
  }
  out.archived = out.articleCount > 0 || out.paperCount > 0 || out.clipCount > 0;
  return out;
}

}  // namespace zelto::store
