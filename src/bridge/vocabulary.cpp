// The vocabulary routes: the extension's vocabulary book mirrored into flashcards, the review
// state read back, and the two services the desktop does not offer.
#include "base/json.h"
#include "base/time.h"
#include "bridge/registry.h"
#include "bridge/routes.h"
#include "bridge/status.h"
#include "store/db.h"
#include "store/domain/flashcards.h"

namespace zelto::bridge {
namespace {

namespace json = base::json;
using store::DesktopLocalFlashcardRecord;

// Marks the flashcards that the sync route may replace. The query in
// handle_vocabulary_review_results spells the same value out, so the two must change together.
constexpr std::string_view kVocabularyType = "EXTENSION_VOCABULARY";

struct VocabularyCard {
  std::string id, kind, word, translation;
  std::int64_t level = 0;
  std::optional<std::string> contextSnapshot, sourceUrl;
};

// Only the cards reach the store. totalEntries and syncedAt are echoed in the reply and are not
// checked against the number of cards.
struct VocabularySync {
  std::vector<VocabularyCard> cards;
  std::int64_t totalEntries = 0;
  std::string syncedAt;
};

// The position in this table is the index that decode_sync receives, so reordering the entries
// means changing its branches too.
constexpr json::FieldSpec kSyncFields[] = {
    {"cards", true, false}, {"totalEntries", true, false}, {"syncedAt", true, false}};
// read_card switches on the position in this table: 0 to 3 are the plain strings, 4 is the level,
// 5 and 6 are the optional texts.
constexpr json::FieldSpec kCardFields[] = {{"id", true, false},       {"kind", true, false},
                                           {"word", true, false},     {"translation", true, false},
                                           {"level", true, false},    {"contextSnapshot", false, true},
                                           {"sourceUrl", false, true}};

std::expected<void, json::Error> read_card(json::Reader& r, VocabularyCard& c) {
  return json::read_record(r, {"struct VocabularyCardPayload", kCardFields, {}},
                           [&](json::Reader& rr, std::size_t i) -> std::expected<void, json::Error> {
                             switch (i) {
                               case 0: return rr.read_string_into(c.id);
                               case 1: return rr.read_string_into(c.kind);
                               case 2: return rr.read_string_into(c.word);
                               case 3: return rr.read_string_into(c.translation);
                               case 4: {
                                 auto v = rr.read_i64();
                                 if (!v) return std::unexpected(v.error());
                                 c.level = *v;
                                 return {};
                               }
                               // Positions 5 and 6 share this branch, and the conditional below
                               // picks the target field. A field added to the table needs its own
                               // case, or its value would land in sourceUrl.
                               default: {
                                 auto v = rr.read_optional_string();
                                 if (!v) return std::unexpected(v.error());
                                 (i == 5 ? c.contextSnapshot : c.sourceUrl) = std::move(*v);
                                 return {};
                               }
                             }
                           });
}

// Decodes the whole payload before anything is stored. One malformed card fails the entire decode,
// and the handler then answers 400 without having opened the database.
std::expected<VocabularySync, std::string> decode_sync(std::string_view text) {
  VocabularySync s;
  auto ok = decode_record(text, {"struct VocabularySyncPayload", kSyncFields, {}},
                          [&](json::Reader& r, std::size_t i) -> std::expected<void, json::Error> {
                            if (i == 0)
                              return json::read_list(r, [&](json::Reader& er) -> std::expected<void, json::Error> {
                                VocabularyCard c;
                                if (auto k = read_card(er, c); !k) return k;
                                s.cards.push_back(std::move(c));
                                return {};
                              });
                            if (i == 1) {
                              auto v = r.read_i64();
                              if (!v) return std::unexpected(v.error());
                              s.totalEntries = *v;
                              return {};
                            }
                            return r.read_string_into(s.syncedAt);
                          });
  if (!ok) return std::unexpected(ok.error());
  return s;
}

// One card: lookup and write in one transaction, so a review the desktop records meanwhile is
// never overwritten with the state read before it. A card whose id names a flashcard of another
// source is not the extension's to replace: it is skipped. A stored vocabulary card keeps its
// whole review schedule, the days until its next review included.
store::Result<bool> sync_card(store::Connection& db, const VocabularyCard& c, const std::string& source,
                              const std::string& now) {
  // Tells a card that was written from one that was skipped, since the transaction succeeds in
  // both cases.
  bool written = false;
  auto done = store::run_in_transaction(db, [&]() -> store::Status {
    auto st = db.prepare(
        "SELECT source_type, level, review_count, last_reviewed_at, created_at, ease, rep, interval, "
        "days_until_review FROM flashcards WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(1, c.id); !b) return b;
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    DesktopLocalFlashcardRecord f;
    f.id = c.id;
    f.front = c.word;
    f.back = c.contextSnapshot ? c.translation + "\n语境: " + *c.contextSnapshot : c.translation;
    f.source = source;
    f.sourceType = std::string(kVocabularyType);
    f.sourceId = c.id;
    f.updatedAt = now;
    if (*row) {
      // Returning success here ends the transaction with nothing changed and leaves written false,
      // so the card is not counted. A row whose source type has no value (column type 5) is
      // treated as another source's card too.
      if (st->column_type(0) == 5 || st->column_text(0) != kVocabularyType) return {};  // another source's card
      // For a stored card the level in the request is ignored: a card stored at level 4 stays at 4
      // even if the extension sends 1. The creation time is carried over as well, because the
      // upsert receives a complete record.
      f.level = st->column_int(1);
      f.reviewCount = st->column_int(2);
      if (st->column_type(3) != 5) f.lastReviewedAt = st->column_text(3);
      f.createdAt = st->column_text(4);
      f.ease = st->column_double(5);
      f.rep = st->column_int(6);
      f.interval = st->column_int(7);
      f.daysUntilReview = st->column_int(8);
    } else {
      // A new card starts at level 1 or higher: 0 or -3 becomes 1, and 5 stays 5. The other
      // schedule fields keep the defaults of the record type.
      f.level = std::max<std::int64_t>(c.level, 1);
      f.createdAt = now;
    }
    st = store::Statement();  // done reading before the write
    if (auto w = store::upsert_flashcard(db, f); !w) return w;
    written = true;
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return written;
}

}  // namespace

// Checks go from the caller to the payload to the store: a refused caller is answered before the
// body is read, body problems give 400, and a database path or open failure gives 500.
BridgeReply handle_vocabulary_sync(const BridgeRequest& r) {
  mark_bridge_traffic();
  auto id = authorize_bridge_request(r.http);
  if (!id) return respond_bridge_error(id.error().status, r.origin, id.error().message);
  auto body = read_body_text(r.http);
  if (!body) return respond_bridge_error(400, r.origin, body.error());
  auto sync = decode_sync(*body);
  if (!sync) return respond_bridge_error(400, r.origin, sync.error());
  auto path = shell_db_path();
  if (!path) return respond_bridge_error(500, r.origin, path.error());
  auto db = store::open_store(*path, store::Access::Write);
  if (!db) return respond_bridge_error(500, r.origin, db.error());
  // Taken once for the batch, so all cards of one sync share the same updatedAt, and new ones have
  // it as createdAt too.
  const std::string now = base::now_rfc3339();
  // The review results route builds the same string to find this extension's cards, so the prefix
  // must stay identical in both places.
  const std::string source = "extension-vocabulary:" + *id;
  std::int64_t synced = 0;
  for (const auto& card : sync->cards) {
    // Each card has its own transaction, so one that fails or is skipped does not undo the others;
    // it is just missing from synced. Three cards, one of them owned by another source, give
    // synced 2.
    auto written = sync_card(*db, card, source, now);
    if (written && *written) ++synced;
  }
  (void)touch_extension_last_seen(*id, kLastSeenResolution);
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("synced", synced);
  w.member("totalEntries", sync->totalEntries);
  w.member("syncedAt", sync->syncedAt);
  w.end_object();
  return respond_json(200, r.origin, std::move(out));
}

BridgeReply handle_vocabulary_review_results(const BridgeRequest& r) {
  mark_bridge_traffic();
  auto id = authorize_bridge_request(r.http, false);
  if (!id) return respond_bridge_error(id.error().status, r.origin, id.error().message);
  auto path = shell_db_path();
  if (!path) return respond_bridge_error(500, r.origin, path.error());
  auto db = store::open_store(*path, store::Access::Read);
  if (!db) return respond_bridge_error(500, r.origin, db.error());
  // Both conditions matter: the type leaves out flashcards of other sources, and the bound source
  // limits the answer to cards last written by the calling extension.
  auto st = db->prepare(
      "SELECT source_id, level, review_count, last_reviewed_at FROM flashcards "
      "WHERE source_type = 'EXTENSION_VOCABULARY' AND source = ?1");
  if (!st) return respond_bridge_error(500, r.origin, st.error());
  if (auto b = st->bind(1, "extension-vocabulary:" + *id); !b) return respond_bridge_error(500, r.origin, b.error());
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("results");
  w.begin_array();
  for (;;) {
    auto row = st->step();
    if (!row || !*row) break;
    std::string source_id = st->column_type(0) == 5 ? "" : st->column_text(0);
    // The 11 is the length of "vocabulary:". A stored "vocabulary:42" is returned as "42", while
    // an id without the prefix is returned unchanged.
    if (source_id.starts_with("vocabulary:")) source_id.erase(0, 11);
    w.begin_object();
    w.member("id", source_id);
    // Columns that do not hold an integer fall back to level 1 and zero reviews. Level 1 is also
    // the lowest that a sync gives a new card.
    w.member("srsLevel", st->column_type(1) == 1 ? st->column_int(1) : std::int64_t{1});
    w.member("reviewCount", st->column_type(2) == 1 ? st->column_int(2) : std::int64_t{0});
    // The key is written for each card, with null when no text is stored, so the entries all have
    // the same shape.
    w.key("lastReviewedAt");
    if (st->column_type(3) == 3)
      w.string(st->column_text(3));
    else
      w.null();
    w.end_object();
  }
  w.end_array();
  w.end_object();
  (void)touch_extension_last_seen(*id, kLastSeenResolution);
  return respond_json(200, r.origin, std::move(out));
}

namespace {

// Shared by the routes that have no desktop service. The answer is 501 whether or not the token is
// accepted; the check only decides whether the extension's last-seen time is updated, and a failed
// lookup counts as not authorised.
BridgeReply not_on_desktop(const BridgeRequest& r, std::string_view message) {
  mark_bridge_traffic();
  std::string id(bridge_header_value(r.http, "X-Extension-Id").value_or(""));
  // An absent header and an empty one both end here, before the registry is asked.
  if (id.empty()) return respond_bridge_error(400, r.origin, "missing X-Extension-Id");
  std::string token(bridge_header_value(r.http, "X-Local-Token").value_or(""));
  if (auto ok = is_extension_authorized(id, token); ok && *ok) (void)touch_extension_last_seen(id, kLastSeenResolution);
  return respond_bridge_error(501, r.origin, message);
}

}  // namespace

BridgeReply handle_vocabulary_grammar(const BridgeRequest& r) {
  return not_on_desktop(
      r, "vocabulary grammar not available on desktop — extension should use fallback rule-based analysis");
}

BridgeReply handle_vocabulary_translate(const BridgeRequest& r) {
  return not_on_desktop(r, "vocabulary translate not available on desktop — extension should use fallback dictionary");
}

}  // namespace zelto::bridge
