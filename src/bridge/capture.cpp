// Ping, clips, book and paper captures: the library routes of the bridge that write through the
// local store on the shell state's database.
#include "bridge/capture.h"

#include <cstdio>
#include <tuple>

#include "base/ids.h"
#include "base/json.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "bridge/registry.h"
#include "bridge/routes.h"
#include "bridge/status.h"
#include "store/domain/clips.h"
#include "store/index_status.h"
#include "store/rag/rebuild.h"
#include "store/records/forms.h"
#include "store/records/rows.h"

namespace zelto::bridge {
namespace {

namespace json = base::json;
using store::Connection;

using FieldReader = std::function<std::expected<void, json::Error>(json::Reader&, std::size_t)>;

// Shared by the clip, book and paper decoders. On a read error the slot keeps its old value and
// the error goes back through decode_record, which the routes turn into a 400 reply.
std::expected<void, json::Error> read_opt(json::Reader& r, std::optional<std::string>& out) {
  auto v = r.read_optional_string();
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

// An absent value and one made only of whitespace count the same, so a true result also means that
// the optional may be dereferenced. The book and paper handlers rely on that after their checks.
bool not_blank(const std::optional<std::string>& s) { return s && base::has_non_space(*s); }

// The search index's refresh after a capture has committed (the hook search installs in the
// store). The row is stored whatever the refresh does, so its failure is logged and the capture
// still answers success: an extension that retried would only meet the same row again.
void refresh_after_capture(Connection& db) {
  if (auto r = store::after_library_write(db); !r)
    std::fprintf(stderr, "extension bridge: search index refresh after a capture failed: %s\n", r.error().c_str());
}

// The position of a name here is the index that decode_clip uses to choose the slot, so a field
// added, removed or moved must change in both places.
constexpr json::FieldSpec kClipFields[] = {{"url", false, false},          {"pageTitle", false, false},
                                           {"selectedText", false, false}, {"note", false, false},
                                           {"htmlBase64", false, false},   {"source", false, false}};

std::expected<ClipPayload, std::string> decode_clip(std::string_view text) {
  ClipPayload c;
  // Must keep the order of kClipFields: index 0 is url, index 3 is note. A mismatch would still
  // compile, because every slot has the same type, and would store values under the wrong names.
  std::optional<std::string>* slots[] = {&c.url, &c.pageTitle, &c.selectedText, &c.note, &c.htmlBase64, &c.source};
  auto ok = decode_record(text, {"struct ClipPayload", kClipFields, {}},
                          [&](json::Reader& r, std::size_t i) { return read_opt(r, *slots[i]); });
  if (!ok) return std::unexpected(ok.error());
  return c;
}

// The clip routes' common part: the stored clip, or the error reply.
std::expected<std::pair<std::string, store::DesktopExtensionClipRecord>, BridgeReply> store_clip(
    const BridgeRequest& r) {
  // The route is opened before the body is decoded or the database path looked up. Its error is
  // already a complete BridgeReply and is passed on unchanged, while the later failures are
  // wrapped here: 400 for a body that does not decode, 500 for a missing path or a failed store.
  auto head = open_route(r, true);
  if (!head) return std::unexpected(head.error());
  auto clip = decode_clip(head->body);
  if (!clip) return std::unexpected(respond_bridge_error(400, r.origin, clip.error()));
  auto db = shell_db_path();
  if (!db) return std::unexpected(respond_bridge_error(500, r.origin, db.error()));
  auto stored = create_extension_clip(*db, head->extension_id, *clip);
  if (!stored) return std::unexpected(respond_bridge_error(500, r.origin, stored.error()));
  // The database path travels with the clip so that the handlers go on with the same database, for
  // the queue count or the promotion, without resolving it again.
  return std::pair{std::move(*db), std::move(*stored)};
}

// Has three outcomes: an error, an empty optional when no row has the URL, or the row. Only table
// and column names from the record type are joined into the SQL; the URL is bound as a parameter
// and compared exactly. If several rows share the URL, the one with the smallest created_at is
// taken.
template <class R>
store::Result<std::optional<R>> find_by_source_url(Connection& db, const std::string& url) {
  auto st = db.prepare("SELECT " + store::record_columns<R>() + " FROM " + std::string(store::record_table<R>()) +
                       " WHERE source_url = ?1 ORDER BY created_at LIMIT 1");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, url); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // No row is an ordinary answer here, not an error: insert_once takes it as leave to insert.
  if (!*row) return std::optional<R>{};
  auto rec = store::map_row<R>(*st);
  if (!rec) return std::unexpected(rec.error());
  return std::optional<R>(std::move(*rec));
}

// Inserts `record` with its full-text row in one transaction unless a row with its source URL
// is already there, which is then the answer.
template <class R>
store::Result<R> insert_once(const std::string& db_path, R record, store::IndexedKind kind) {
  auto db = store::open_store(db_path, store::Access::Write);
  if (!db) return std::unexpected(db.error());
  R result;
  bool inserted = false;
  // Lookup, insert and indexing share this transaction, and each failure is returned as the status
  // so that run_in_transaction sees it. The result leaves through the captured variables, since
  // the callback can return only a status.
  auto done = store::run_in_transaction(*db, [&]() -> store::Status {
    auto existing = find_by_source_url<R>(*db, record.sourceUrl);
    if (!existing) return std::unexpected(existing.error());
    // The stored row wins as it stands: its id, title and timestamps are returned, and the new
    // record with its freshly made id is dropped. Nothing is merged into the old row. The success
    // status with inserted still false tells the code below that there was no write.
    if (*existing) {
      result = std::move(**existing);
      return {};
    }
    auto st = db->prepare(store::insert_sql<R>());
    if (!st) return std::unexpected(st.error());
    if (auto b = store::bind_record(*st, record); !b) return b;
    if (auto ran = st->run(); !ran) return ran;
    // Indexing receives the kind and the id, not the record itself, so it comes after the row has
    // been inserted in the same transaction.
    if (auto indexed = store::index_record(*db, kind, record.id); !indexed) return indexed;
    result = record;
    inserted = true;
    return {};
  });
  if (!done) return std::unexpected(done.error());
  // Runs after the transaction has ended, so a failed refresh cannot undo the stored row. A
  // capture answered from an existing row changed nothing and needs no refresh.
  if (inserted) refresh_after_capture(*db);
  return result;
}

}  // namespace

// Only the first two characters count. A missing id, one shorter than two characters, or an
// old-style id that starts with letters, such as hep-th/9901001, gives 0, which the paper record
// then stores as its year.
std::int64_t year_from_arxiv_id(const std::optional<std::string>& arxiv_id) {
  if (!arxiv_id || arxiv_id->size() < 2) return 0;
  char a = (*arxiv_id)[0], b = (*arxiv_id)[1];
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::int64_t value;
  if (digit(a) && digit(b))
    value = (a - '0') * 10 + (b - '0');
  else if ((a == '+' || a == '-') && digit(b))
    value = a == '-' ? -(b - '0') : (b - '0');
  else
    return 0;
  // arXiv ids start in the 1990s, so 90 is the pivot: 90 becomes 1990 and 99 becomes 1999, while
  // 89 becomes 2089 and 07 becomes 2007.
  return value >= 90 ? 1900 + value : 2000 + value;
}

// Unlike books and papers, a clip is not matched by its URL: each call makes a new row, so several
// passages from one page can be kept. All payload fields are optional and are copied as they came,
// without a check for blank values.
store::Result<store::DesktopExtensionClipRecord> create_extension_clip(const std::string& db_path,
                                                                       const std::string& extension_id,
                                                                       const ClipPayload& clip) {
  store::DesktopExtensionClipRecord c;
  c.id = base::new_ulid();
  c.extensionId = extension_id;
  c.url = clip.url;
  c.pageTitle = clip.pageTitle;
  c.selectedText = clip.selectedText;
  c.note = clip.note;
  c.htmlBase64 = clip.htmlBase64;
  c.source = clip.source;
  c.createdAt = base::now_rfc3339();
  // Copied and not read from the clock a second time, so both timestamps of a new row are exactly
  // equal.
  c.updatedAt = c.createdAt;
  c.syncStatus = "PENDING_PUSH";
  // Built from a second new ULID, not computed from the content, so two clips with identical text
  // still get different values. Books and papers follow the same scheme with their own prefix.
  c.versionHash = "clip-" + base::new_ulid();
  auto db = store::open_store(db_path, store::Access::Write);
  if (!db) return std::unexpected(db.error());
  // The row and its full-text row together: the clip is findable the moment it is stored.
  if (auto ok = store::insert_extension_clip(*db, c); !ok) return std::unexpected(ok.error());
  // The clip is already stored at this point; a refresh failure is only logged, and the caller
  // still gets the clip.
  refresh_after_capture(*db);
  return c;
}

// The whole record, id and timestamps included, is prepared before the lookup by source URL. The
// caller must therefore use the returned record, whose id belongs to the older row when the URL
// was already stored.
store::Result<store::DesktopLocalBookRecord> create_local_book_capture(
    const std::string& db_path, const std::string& title, const std::optional<std::string>& author_string,
    const std::optional<std::string>& isbn, const std::optional<std::string>& cover_image_url,
    const std::string& source_url) {
  store::DesktopLocalBookRecord b;
  b.id = base::new_ulid();
  b.title = title;
  b.authorString = author_string;
  b.isbn = isbn;
  b.coverImageUrl = cover_image_url;
  b.sourceUrl = source_url;
  b.createdAt = base::now_rfc3339();
  b.updatedAt = b.createdAt;
  b.syncStatus = "PENDING_PUSH";
  b.versionHash = "book-" + base::new_ulid();
  return insert_once(db_path, std::move(b), store::IndexedKind::Book);
}

// Follows the book capture, with the year worked out from the arXiv id and not taken from the
// caller. The handler passes the selected text of the page as the abstract.
store::Result<store::DesktopLocalPaperRecord> create_local_paper_capture(
    const std::string& db_path, const std::string& title, const std::vector<std::string>& authors,
    const std::optional<std::string>& arxiv_id, const std::optional<std::string>& doi, const std::string& source_url,
    const std::optional<std::string>& pdf_url, const std::string& abstract_text) {
  store::DesktopLocalPaperRecord p;
  p.id = base::new_ulid();
  p.title = title;
  p.authors = authors;
  p.year = year_from_arxiv_id(arxiv_id);
  p.arxivId = arxiv_id;
  p.doi = doi;
  p.sourceUrl = source_url;
  p.pdfUrl = pdf_url;
  p.abstractText = abstract_text;
  p.createdAt = base::now_rfc3339();
  p.updatedAt = p.createdAt;
  p.syncStatus = "PENDING_PUSH";
  p.versionHash = "paper-" + base::new_ulid();
  return insert_once(db_path, std::move(p), store::IndexedKind::Paper);
}

// Answers 200 even to a caller that is not authorized or when the database cannot be reached: such
// failures only show as authorized false, a null token or a queue depth of 0. An extension can
// thus tell a running bridge from a missing permission.
BridgeReply handle_ping(const BridgeRequest& r) {
  mark_bridge_traffic();
  std::string id(bridge_header_value(r.http, "X-Extension-Id").value_or(""));
  std::string token(bridge_header_value(r.http, "X-Local-Token").value_or(""));
  std::uint64_t depth = 0;
  if (auto db = shell_db_path()) {
    if (auto n = store::count_queued_clips(*db)) depth = *n;
  }
  bool authorized = false;
  if (!id.empty()) {
    auto accepted = is_extension_authorized(id, token);
    // An error during the check counts as not authorized, so a failed lookup never grants access.
    authorized = accepted && *accepted;
    if (authorized) (void)touch_extension_last_seen(id, kLastSeenResolution);
  }
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("alive", true);
  w.member("authorized", authorized);
  w.key("token");
  // The token is the one the caller sent, returned only once it has been accepted. The key is
  // written in both cases, with null for a refused caller, so the reply keeps one shape.
  if (authorized)
    w.string(token);
  else
    w.null();
  w.member("queueDepth", depth);
  w.member("endpoint", "http://127.0.0.1:" + std::to_string(r.port));
  w.end_object();
  return respond_json(200, r.origin, std::move(out));
}

std::optional<std::string> radar_url_parameter(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  for (;;) {
    auto amp = query.find('&');
    // When no "&" is left, amp is npos and substr takes the whole rest, so the last parameter
    // needs no special case. The same holds for a piece without "=" two lines below.
    std::string_view piece = query.substr(0, amp);
    auto eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    if (key == "url") {
      std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
      for (char& c : value)
        if (c == '+') c = ' ';
      // Only these six escapes, in this order: the extension encodes nothing else.
      static constexpr std::pair<std::string_view, std::string_view> kEscapes[] = {
          {"%3A", ":"}, {"%2F", "/"}, {"%3F", "?"}, {"%3D", "="}, {"%26", "&"}, {"%23", "#"}};
      // One left-to-right pass for each escape. No replacement contains a percent sign, so a pass
      // cannot create an escape for a later one, and at moves beyond each hit so that replaced
      // text is not scanned again.
      for (auto [from, to] : kEscapes) {
        std::string out;
        for (std::size_t at = 0;;) {
          auto hit = value.find(from, at);
          out.append(value, at, hit == std::string::npos ? std::string::npos : hit - at);
          if (hit == std::string::npos) break;
          out.append(to);
          at = hit + from.size();
        }
        value = std::move(out);
      }
      return value;
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query = query.substr(amp + 1);
  }
}

// Looks up without storing a capture. A missing or blank url is the caller's error and gets 400,
// while path and lookup failures get 500; the last-seen time is touched only after the lookup has
// succeeded.
BridgeReply handle_radar(const BridgeRequest& r) {
  auto head = open_route(r, false, false);
  if (!head) return head.error();
  auto url = radar_url_parameter(r.http.target);
  if (!url || !base::has_non_space(*url)) return respond_bridge_error(400, r.origin, "missing url");
  auto db = shell_db_path();
  if (!db) return respond_bridge_error(500, r.origin, db.error());
  auto status = store::lookup_library_index_status(*db, *url);
  if (!status) return respond_bridge_error(500, r.origin, status.error());
  (void)touch_extension_last_seen(head->extension_id, kLastSeenResolution);
  // The envelope is written by hand because the status serializer appends its own JSON to the same
  // string; the closing brace must follow it.
  std::string out = R"({"ok":true,"radar":)";
  store::library_index_status_to_json(*status, out);
  out += "}";
  return respond_json(200, r.origin, std::move(out));
}

BridgeReply handle_clip(const BridgeRequest& r) {
  auto stored = store_clip(r);
  if (!stored) return stored.error();
  auto& [db, clip] = *stored;
  (void)touch_extension_last_seen(clip.extensionId, kLastSeenResolution);
  // Counted after the clip has been stored. A failed count leaves 0 and does not fail the request,
  // since an error reply would invite a retry and a second clip.
  std::uint64_t depth = 0;
  if (auto n = store::count_queued_clips(db)) depth = *n;
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("ok", true);
  w.member("message", "clip queued for local-first processing");
  w.member("queueDepth", depth);
  w.member("clipId", clip.id);
  w.end_object();
  return respond_json(200, r.origin, std::move(out));
}

namespace {

// The viewpoint that a promotion of the clip committed. The promotion answers a failure of the
// search refresh that runs after its commit, though the viewpoint and the synced clip are stored;
// the route answers what is stored, as the other captures do.
std::optional<std::pair<std::string, std::string>> committed_viewpoint(const std::string& db_path,
                                                                       const std::string& clip_id) {
  // Every failure here becomes nullopt, the same as finding no row, so the route then reports the
  // promotion's own error and not one from this check.
  auto db = store::open_store(db_path, store::Access::Read);
  if (!db) return std::nullopt;
  auto st = db->prepare(
      "SELECT id, sync_status FROM viewpoints WHERE source_type = 'EXTENSION_CLIP' AND source_id = ?1 LIMIT 1");
  if (!st || !st->bind(1, clip_id)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  return std::pair{st->column_text(0), st->column_text(1)};
}

}  // namespace

// Stores the clip first and then promotes it by its id, as two separate steps. If the promotion
// fails without leaving a viewpoint, the reply is 500 although the clip row from the first step is
// still stored.
BridgeReply handle_clip_viewpoint(const BridgeRequest& r) {
  auto stored = store_clip(r);
  if (!stored) return stored.error();
  auto& [db, clip] = *stored;
  std::string viewpoint_id, sync_status;
  // The viewpoint variable stays in scope in the else branches, which is how they read its error.
  // Only a failed promotion leads to the lookup, and a row found there turns the failure into a
  // normal success reply.
  if (auto viewpoint = store::promote_extension_clip_to_viewpoint(clip.id, true, db)) {
    viewpoint_id = viewpoint->id;
    sync_status = viewpoint->syncStatus;
  } else if (auto kept = committed_viewpoint(db, clip.id)) {
    std::fprintf(stderr, "extension bridge: search index refresh after a clip viewpoint failed: %s\n",
                 viewpoint.error().c_str());
    std::tie(viewpoint_id, sync_status) = std::move(*kept);
  } else {
    return respond_bridge_error(500, r.origin, viewpoint.error());
  }
  (void)touch_extension_last_seen(clip.extensionId, kLastSeenResolution);
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("ok", true);
  w.member("message", "clip promoted to local viewpoint");
  w.member("viewpointId", viewpoint_id);
  w.member("syncStatus", sync_status);
  w.end_object();
  return respond_json(200, r.origin, std::move(out));
}

namespace {

constexpr json::FieldSpec kBookFields[] = {{"url", false, false},          {"pageTitle", false, false},
                                           {"note", false, false},         {"source", false, false},
                                           {"authorString", false, false}, {"isbn", false, false},
                                           {"coverImageUrl", false, false}};
// The authors entry at index 6 is a list and not a string; the slot table in handle_paper_capture
// holds a null pointer at that same index.
constexpr json::FieldSpec kPaperFields[] = {{"url", false, false},          {"pageTitle", false, false},
                                            {"selectedText", false, false}, {"note", false, false},
                                            {"htmlBase64", false, false},   {"source", false, false},
                                            {"authors", false, false},      {"arxivId", false, false},
                                            {"doi", false, false},          {"pdfUrl", false, false}};

json::Value capture_reply(std::string_view id_key, const std::string& id, std::string_view message,
                          const std::string& sync_status) {
  json::Object o;
  o.append(std::string(id_key), id);
  o.append("message", std::string(message));
  o.append("ok", true);
  o.append("syncStatus", sync_status);
  return json::Value(std::move(o));
}

}  // namespace

BridgeReply handle_book_capture(const BridgeRequest& r) {
  auto head = open_route(r, true);
  if (!head) return head.error();
  std::optional<std::string> url, title, note, source, author, isbn, cover;
  std::optional<std::string>* slots[] = {&url, &title, &note, &source, &author, &isbn, &cover};
  auto ok = decode_record(head->body, {"struct BookCapturePayload", kBookFields, {}},
                          [&](json::Reader& rr, std::size_t i) { return read_opt(rr, *slots[i]); });
  if (!ok) return respond_bridge_error(400, r.origin, ok.error());
  // The URL is the key by which insert_once finds repeats, so blank URLs would fold unrelated
  // books into one row. The check also makes the dereferences of title and url below valid.
  if (!not_blank(url) || !not_blank(title))
    return respond_bridge_error(400, r.origin, "book capture requires url and pageTitle");
  auto db = shell_db_path();
  if (!db) return respond_bridge_error(500, r.origin, db.error());
  auto book = create_local_book_capture(*db, *title, author, isbn, cover, *url);
  if (!book) return respond_bridge_error(500, r.origin, book.error());
  (void)touch_extension_last_seen(head->extension_id, kLastSeenResolution);
  // A repeated capture gets the same 200 and message, with the id and sync status of the row
  // stored earlier.
  return send_bridge_json(200, r.origin,
                          capture_reply("bookId", book->id, "book captured for local-first reading", book->syncStatus));
}

BridgeReply handle_paper_capture(const BridgeRequest& r) {
  auto head = open_route(r, true);
  if (!head) return head.error();
  std::optional<std::string> url, title, selected, note, html, source, arxiv, doi, pdf;
  std::optional<std::vector<std::string>> authors;
  // In the order of kPaperFields. The null pointer marks authors, which the callback recognizes by
  // it and reads as a list.
  std::optional<std::string>* slots[] = {&url, &title, &selected, &note, &html, &source, nullptr, &arxiv, &doi, &pdf};
  auto ok = decode_record(head->body, {"struct PaperCapturePayload", kPaperFields, {}},
                          [&](json::Reader& rr, std::size_t i) -> std::expected<void, json::Error> {
                            if (slots[i]) return read_opt(rr, *slots[i]);
                            auto is_null = rr.read_null_if_present();
                            if (!is_null) return std::unexpected(is_null.error());
                            // The null has to be tested before the list is read. It leaves authors
                            // unset, which ends up stored as an empty list, just like a missing
                            // field.
                            if (*is_null) {
                              authors.reset();
                              return {};
                            }
                            auto list = rr.read_string_list();
                            if (!list) return std::unexpected(list.error());
                            authors = std::move(*list);
                            return {};
                          });
  if (!ok) return respond_bridge_error(400, r.origin, ok.error());
  // The selected text is required here, unlike for books, because it becomes the paper's abstract.
  if (!not_blank(url) || !not_blank(title) || !not_blank(selected))
    return respond_bridge_error(400, r.origin, "paper capture requires url, pageTitle, and selectedText");
  auto db = shell_db_path();
  if (!db) return respond_bridge_error(500, r.origin, db.error());
  auto paper = create_local_paper_capture(*db, *title, authors.value_or(std::vector<std::string>{}), arxiv, doi, *url,
                                          pdf, *selected);
  if (!paper) return respond_bridge_error(500, r.origin, paper.error());
  (void)touch_extension_last_seen(head->extension_id, kLastSeenResolution);
  return send_bridge_json(
      200, r.origin, capture_reply("paperId", paper->id, "paper captured for local-first reading", paper->syncStatus));
}

}  // namespace zelto::bridge
