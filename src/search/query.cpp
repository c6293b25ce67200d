#include "search/query.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "search/cjk_pairs.h"
#include "search/engine.h"
#include "search/hit_rows.h"
#include "search/index.h"
#include "search/text.h"
#include "search/vec.h"
#include "search/vector_cache.h"

namespace zelto::search {
namespace {

constexpr std::string_view kDot = " \xC2\xB7 ";  // " · "

using Cols = std::vector<std::string>;

// One full-text source: its table, the columns read before the snippet, its snippet length in
// tokens, its score base, and how a row becomes a hit.
struct Source {
  std::string_view table;
  std::string_view columns;
  int snippet_tokens;
  double base;
  void (*fill)(const Cols&, Hit&);
  bool workspace = false;
};

std::optional<std::string> non_empty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

void fill_viewpoint(const Cols& c, Hit& h) {
  // viewpoint_id, source_type, source_id, updated_at
  h.id = c[0];
  h.kind = "VIEWPOINT";
  h.title = "Local Viewpoint";
  if (c[1].empty())
    h.citation = "Viewpoint" + std::string(kDot) + c[0];
  else if (c[2].empty())
    h.citation = "Viewpoint" + std::string(kDot) + c[1];
  else
    h.citation = "Viewpoint" + std::string(kDot) + c[1] + "/" + c[2];
  h.sourceType = non_empty(c[1]);
  h.sourceId = non_empty(c[2]);
  h.updatedAt = c[3];
}

void fill_annotation(const Cols& c, Hit& h) {
  // annotation_id, target_type, target_id, block_id, source_type, source_id, updated_at
  h.id = c[0];
  h.kind = "ANNOTATION";
  h.title = c[1] + " Annotation";
  if (c[4].empty())
    h.citation = "Annotation" + std::string(kDot) + c[1] + "/" + c[2] + "#" + c[3];
  else if (!c[5].empty())
    h.citation = "Annotation" + std::string(kDot) + c[4] + "/" + c[5];
  else
    h.citation = "Annotation" + std::string(kDot) + c[4];
  h.sourceType = non_empty(c[4]);
  h.sourceId = non_empty(c[5]);
  h.targetId = c[2];
  h.blockId = c[3];
  h.updatedAt = c[6];
}

void fill_clip(const Cols& c, Hit& h) {
  // clip_id, extension_id, page_title, updated_at
  h.id = c[0];
  h.kind = "CLIP";
  h.title = c[2].empty() ? "Extension Clip" : c[2];
  h.citation = "Clip" + std::string(kDot) + c[1];
  h.sourceType = "EXTENSION_CLIP";
  h.sourceId = c[0];
  h.updatedAt = c[3];
}

void fill_library(const Cols& c, Hit& h, std::string_view kind, std::string_view untitled, std::string_view what,
                  std::string_view source_type) {
  // id, title, source_url, updated_at
  h.id = c[0];
  h.kind = kind;
  h.title = c[1].empty() ? std::string(untitled) : c[1];
  h.citation = std::string(what) + std::string(kDot) + (c[2].empty() ? c[0] : c[2]);
  h.sourceType = std::string(source_type);
  h.sourceId = c[0];
  h.targetId = c[0];
  h.updatedAt = c[3];
}

void fill_paper(const Cols& c, Hit& h) { fill_library(c, h, "PAPER", "Local Paper", "Paper", "LOCAL_PAPER"); }
void fill_book(const Cols& c, Hit& h) { fill_library(c, h, "BOOK", "Local Book", "Book", "LOCAL_BOOK"); }

void fill_workspace_file(const Cols& c, Hit& h) {
  // file_id, workspace_id, title, relative_path, updated_at, file_kind
  h.id = c[0];
  h.kind = "WORKSPACE_FILE";
  h.title = c[2].empty() ? c[3] : c[2];
  h.citation = "Workspace" + std::string(kDot) + c[3];
  h.sourceType = "WORKSPACE_FILE";
  h.sourceId = c[1];
  h.targetId = c[0];
  h.blockId = c[3];
  h.workspaceId = c[1];
  h.relativePath = c[3];
  h.fileKind = c[5];
  h.updatedAt = c[4];
}

constexpr std::string_view kWorkspaceColumns =
    "rag_workspace_files_fts.file_id, rag_workspace_files_fts.workspace_id, rag_workspace_files_fts.title, "
    "rag_workspace_files_fts.relative_path, rag_workspace_files_fts.updated_at, workspace_files.file_kind";

const Source kSources[] = {
    {"rag_viewpoints_fts", "viewpoint_id, source_type, source_id, updated_at", 18, 1000, fill_viewpoint},
    {"rag_annotations_fts", "annotation_id, target_type, target_id, block_id, source_type, source_id, updated_at", 18,
     1001, fill_annotation},
    {"rag_clips_fts", "clip_id, extension_id, page_title, updated_at", 18, 999, fill_clip},
    {"rag_papers_fts", "paper_id, title, source_url, updated_at", 20, 998, fill_paper},
    {"rag_books_fts", "book_id, title, source_url, updated_at", 20, 997, fill_book},
    {"rag_workspace_files_fts", kWorkspaceColumns, 20, 996, fill_workspace_file, true},
};

std::size_t column_count(std::string_view columns) {
  return static_cast<std::size_t>(std::count(columns.begin(), columns.end(), ',')) + 1;
}

// A file marked deleted leaves the results at once, before the next rebuild drops its row.
constexpr std::string_view kWorkspaceJoin =
    " JOIN workspace_files ON workspace_files.id = rag_workspace_files_fts.file_id";
constexpr std::string_view kWorkspaceFilter =
    " AND workspace_files.index_status <> 'deleted' AND (?3 IS NULL OR rag_workspace_files_fts.workspace_id = ?3)";

std::string match_sql(const Source& s) {
  std::string t(s.table);
  std::string sql = "SELECT " + std::string(s.columns) + ", snippet(" + t + ", 0, '[', ']', '\xE2\x80\xA6', " +
                    std::to_string(s.snippet_tokens) + ") AS snippet_text, bm25(" + t + ") AS rank FROM " + t;
  if (s.workspace) sql += kWorkspaceJoin;
  sql += " WHERE " + t + " MATCH ?1";
  if (s.workspace) sql += kWorkspaceFilter;
  return sql + " ORDER BY rank LIMIT ?2";
}

// Terms the trigram index cannot find (under three characters) but that hold an ideograph or
// kana: a Chinese word is often two characters long. They are looked up in the indexed text
// itself (the full-text table's content), the matched text marked as the snippet marks it.
std::string substring_sql(const Source& s) {
  std::string t(s.table);
  std::string sql = "SELECT " + std::string(s.columns) + ", " + t + ".content FROM " + t;
  if (s.workspace) sql += kWorkspaceJoin;
  // The limit goes inside: the scan of the indexed text stops at the first rows that hold the
  // term. Workspace files are filtered after it, so they scan to the end.
  if (s.workspace) {
    sql += " WHERE " + t + ".rowid IN (SELECT rowid FROM " + t + "_content WHERE instr(c0, ?1) > 0)";
    return sql + std::string(kWorkspaceFilter) + " LIMIT ?2";
  }
  return sql + " WHERE " + t + ".rowid IN (SELECT rowid FROM " + t + "_content WHERE instr(c0, ?1) > 0 LIMIT ?2)";
}

std::string marked_excerpt(std::string_view content, std::string_view term) {
  constexpr std::size_t kBefore = 12, kAfter = 36;
  auto at = content.find(term);
  if (at == std::string_view::npos) return collapse_snippet(content, kBefore + kAfter);
  std::u32string before = to_u32(content.substr(0, at));
  std::u32string after = to_u32(content.substr(at + term.size()));
  std::string out;
  if (before.size() > kBefore) {
    out = "\xE2\x80\xA6";
    before = before.substr(before.size() - kBefore);
  }
  out += to_utf8(before) + "[" + std::string(term) + "]";
  if (after.size() > kAfter) {
    out += to_utf8(after.substr(0, kAfter)) + "\xE2\x80\xA6";
  } else {
    out += to_utf8(after);
  }
  return out;
}

struct Bindings {
  std::string_view needle;
  std::int64_t per_source;
  const std::optional<std::string>* filter;
};

// Runs one source's statement and appends a hit per row; `substring` marks the fallback form.
store::Status run_source(store::Connection& db, const Source& s, const std::string& sql, const Bindings& b,
                         bool substring, std::vector<Hit>& out) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto r = st->bind(1, b.needle); !r) return r;
  if (auto r = st->bind(2, b.per_source); !r) return r;
  if (s.workspace) {
    if (auto r = st->bind(3, *b.filter); !r) return r;
  }
  const std::size_t n = column_count(s.columns);
  Cols cols(n);
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    // The store writes NULL where a source column is NULL; it reads as the empty text.
    for (std::size_t i = 0; i < n; ++i) cols[i] = st->column_text(static_cast<int>(i));
    Hit h;
    s.fill(cols, h);
    if (substring) {
      h.snippet = marked_excerpt(st->column_text(static_cast<int>(n)), b.needle);
      // No bm25 without a MATCH: scored as a plain one-term match would be.
      h.score = s.base / 2.0;
    } else {
      auto snippet = required_text(*st, static_cast<int>(n));
      if (!snippet) return std::unexpected(snippet.error());
      h.snippet = std::move(*snippet);
      h.score = s.base / (std::fabs(st->column_double(static_cast<int>(n) + 1)) + 1.0);
    }
    out.push_back(std::move(h));
  }
}

bool holds_cjk(std::string_view term) {
  bool found = false;
  base::utf8::for_each_code_point(term, [&](char32_t c, std::size_t, std::size_t) { found = found || is_cjk(c); });
  return found;
}

std::string merge_key(const Hit& h) { return h.kind + ":" + h.id; }

void merge_hits(std::vector<Hit>& into, std::vector<Hit>&& more) {
  for (auto& hit : more) {
    const std::string key = merge_key(hit);
    auto it = std::find_if(into.begin(), into.end(), [&](const Hit& h) { return merge_key(h) == key; });
    if (it == into.end()) {
      into.push_back(std::move(hit));
      continue;
    }
    it->score += hit.score;
    if (!base::has_non_space(it->snippet)) it->snippet = std::move(hit.snippet);
  }
}

store::Result<std::optional<std::string>> workspace_filter(store::Connection& db, const KnowledgeQuery& q) {
  if (q.workspace_id) {
    auto trimmed = base::trim_unicode_space(*q.workspace_id);
    if (!trimmed.empty()) return std::optional<std::string>(std::string(trimmed));
  }
  if (!q.scope || base::trim_unicode_space(*q.scope) != "current-workspace") return std::optional<std::string>();
  auto st = db.prepare("SELECT id FROM workspaces WHERE is_active = 1 ORDER BY updated_at DESC LIMIT 1");
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(st->column_text(0));
}

}  // namespace

std::string match_expression(const std::vector<std::string>& terms) {
  std::string out;
  for (const auto& t : terms) {
    if (base::utf8::count_code_points(t) < 3) continue;
    if (!out.empty()) out += " OR ";
    out += "\"" + t + "\"";
  }
  return out;
}

void sort_rag_hits(std::vector<Hit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.score > b.score) return true;
    if (a.score < b.score) return false;
    return a.updatedAt > b.updatedAt;
  });
}

store::Result<std::vector<Hit>> search_rag_embeddings(store::Connection& db, const std::string& query,
                                                      std::uint64_t limit, const LocalModelPaths& configured) {
  auto vectors = embed_text_batch({query}, configured);
  Embedding q = vectors.empty() ? Embedding{} : vectors[0];
  std::vector<Hit> hits;
  if (is_zero_vector(q.data(), q.size())) return hits;
  auto stored = stored_vectors(db, q.size());
  if (!stored) return std::unexpected(stored.error());
  const StoredVectors& sv = **stored;
  struct Scored {
    double s;
    std::size_t row;
  };
  const std::size_t n = sv.rowids.size();
  const std::size_t k_max = std::max<std::uint64_t>(limit, 4);
  double q_sum = 0.0;
  for (float x : q) q_sum += static_cast<double>(x) * x;
  const auto q_norm = static_cast<float>(std::sqrt(q_sum));
  // First pass: eight float lanes per row. Their sum is within n * 2^-24 * |q| * |v| of the
  // exact dot product (margin below, with room to spare), so rows that cannot reach 0.18, or
  // cannot reach the k best, are left out before the exact sum is taken.
  std::vector<Scored> approx;
  float widest = 0.0f;
  for (std::size_t r = 0; r < n; ++r) {
    const float* v = sv.matrix.data() + r * sv.dim;
    float lanes[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= sv.dim; i += 8)
      for (int k = 0; k < 8; ++k) lanes[k] += q[i + k] * v[i + k];
    float a = 0.0f;
    for (int k = 0; k < 8; ++k) a += lanes[k];
    for (; i < sv.dim; ++i) a += q[i] * v[i];
    const float margin = 1e-4f * (1.0f + q_norm * sv.norms[r]);
    if (a < 0.18f - margin) continue;
    widest = std::max(widest, margin);
    approx.push_back({a, r});
  }
  // The k-th best first-pass value T: every row of the exact top k has a first-pass value of at
  // least T - 2 * margin.
  if (approx.size() > k_max) {
    auto kth = approx.begin() + static_cast<std::ptrdiff_t>(k_max - 1);
    std::nth_element(approx.begin(), kth, approx.end(), [](const Scored& a, const Scored& b) { return a.s > b.s; });
    const double floor = kth->s - 2.0 * widest;
    std::erase_if(approx, [&](const Scored& x) { return x.s < floor; });
    std::sort(approx.begin(), approx.end(), [](const Scored& a, const Scored& b) { return a.row < b.row; });
  }
  // The exact similarity: each component widened to a double, summed in component order.
  std::vector<Scored> scored;
  for (const Scored& c : approx) {
    const float* v = sv.matrix.data() + c.row * sv.dim;
    double s = 0.0;
    for (std::size_t j = 0; j < sv.dim; ++j) s += static_cast<double>(q[j]) * static_cast<double>(v[j]);
    if (s >= 0.18) scored.push_back({s, c.row});
  }
  // The order of sort_rag_hits on 500 s + 500, newer updatedAt first on ties, then row order.
  const std::size_t keep = std::min<std::size_t>(scored.size(), k_max);
  auto before = [&](const Scored& a, const Scored& b) {
    double sa = 500.0 * a.s + 500.0, sb = 500.0 * b.s + 500.0;
    if (sa != sb) return sa > sb;
    if (sv.updated[a.row] != sv.updated[b.row]) return sv.updated[a.row] > sv.updated[b.row];
    return a.row < b.row;
  };
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(keep), scored.end(), before);
  EmbeddingRowReader reader(db);
  for (std::size_t k = 0; k < keep; ++k) {
    Hit h;
    auto found = reader.read(sv.rowids[scored[k].row], h);
    if (!found) return std::unexpected(found.error());
    // A row rewritten since the vectors were read belongs to another document: left out.
    if (!*found || merge_key(h) != sv.keys[scored[k].row]) continue;
    h.score = 500.0 * scored[k].s + 500.0;
    hits.push_back(std::move(h));
  }
  return hits;
}

store::Status full_text_hits(store::Connection& db, const std::string& query, std::uint64_t limit,
                             const std::optional<std::string>& filter, std::vector<Hit>& hits) {
  const auto terms = split_query_terms(query);
  const std::string expression = match_expression(terms);
  const auto per_source = static_cast<std::int64_t>(std::max<std::uint64_t>(limit, 4));
  // A query without a term the index can find skips MATCH: its raw text would reach the
  // full-text engine as syntax ("?", "a-b") and fail, losing the vector hits too.
  if (!expression.empty()) {
    for (const auto& s : kSources)
      if (auto r = run_source(db, s, match_sql(s), {expression, per_source, &filter}, false, hits); !r) return r;
  }
  for (const auto& t : terms) {
    if (base::utf8::count_code_points(t) >= 3 || !holds_cjk(t)) continue;
    // A word the indexed text lacks is known from the pair set, without a scan of every row.
    auto present = cjk_pair_present(db, t);
    if (!present) return std::unexpected(present.error());
    if (*present && !**present) continue;
    std::vector<Hit> found;
    for (const auto& s : kSources)
      if (auto r = run_source(db, s, substring_sql(s), {t, per_source, &filter}, true, found); !r) return r;
    merge_hits(hits, std::move(found));
  }
  return {};
}

store::Result<std::vector<Hit>> search_local_knowledge(const std::string& db_path, const KnowledgeQuery& q,
                                                       const LocalModelPaths& configured) {
  auto db = store::open_store(db_path, store::Access::Read);
  if (!db) return std::unexpected(db.error());
  if (auto ensured = ensure_rag_index(*db, configured); !ensured) return std::unexpected(ensured.error());
  std::vector<Hit> hits;
  if (!base::has_non_space(q.query)) return hits;
  auto filter = workspace_filter(*db, q);
  if (!filter) return std::unexpected(filter.error());
  if (auto r = full_text_hits(*db, q.query, q.limit, *filter, hits); !r) return std::unexpected(r.error());
  std::vector<Hit> vector_hits;
  auto vec = search_rag_vec(*db, q.query, q.limit, configured);
  if (vec && *vec) {
    vector_hits = std::move(**vec);
  } else {
    auto scanned = search_rag_embeddings(*db, q.query, q.limit, configured);
    if (!scanned) return std::unexpected(scanned.error());
    vector_hits = std::move(*scanned);
  }
  merge_hits(hits, std::move(vector_hits));
  sort_rag_hits(hits);
  if (hits.size() > q.limit) hits.resize(q.limit);
  return hits;
}

}  // namespace zelto::search
