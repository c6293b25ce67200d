// Library record commands: papers, books, articles, annotations, viewpoints, clips and the
// search index. Each wrapper decodes its keys in order and calls the operation of its name.
#include <algorithm>

#include "app/args.h"
#include "app/reply.h"
#include "app/wrappers.h"
#include "store/db.h"
#include "store/domain/clips.h"
#include "store/domain/library.h"
#include "store/domain/notes.h"
#include "store/records/forms.h"

namespace zelto::app {
namespace {

using args::Decoder;
using shell::Invocation;
namespace st = zelto::store;

// The page size of papers, books and articles, and its bounds. The caps live here, in the
// command layer: internal callers such as the library export list every row.
constexpr std::uint64_t kDefaultListLimit = 8;
// Upper bound of the clamp in bounded_limit. A larger request is cut down to this size without an
// error.
constexpr std::uint64_t kMaxListLimit = 50;

// An absent limit becomes 8, and the result is then held between 1 and 50: 0 gives 1, 20 stays 20
// and 200 gives 50. Clamping happens while the value is still unsigned, so even the largest 64-bit
// request becomes 50 and the cast to a signed type cannot turn it negative.
std::int64_t bounded_limit(std::optional<std::uint64_t> limit) {
  return static_cast<std::int64_t>(std::clamp<std::uint64_t>(limit.value_or(kDefaultListLimit), 1, kMaxListLimit));
}

// Builds the callback that reply::answer uses to write a list of records into `out`. R appears in
// no parameter, so the caller has to spell it out, as in list_writer<R>().
template <class R>
auto list_writer() {
  return [](const std::vector<R>& records, std::string& out) { st::list_to_json(records, out); };
}

// The single-record counterpart of list_writer, for operations that return the one record they
// created or changed.
template <class R>
auto record_writer() {
  return [](const R& record, std::string& out) { st::record_to_json(record, out); };
}

// The opposite direction: a callback for the decoder that turns one JSON value into an R. It is
// used for each kind of record list that arrives as an argument.
template <class R>
auto record_reader() {
  return [](const args::Value& value) { return st::record_from_json<R>(value); };
}

// list_local_papers, list_local_books, list_local_articles: dbPath first, resolved here.
template <class R>
void list_kind(Invocation& inv, st::Result<std::vector<R>> (*list)(const std::string&, std::optional<std::int64_t>)) {
  // Argument errors are reported before the path is resolved, so a bad limit is rejected even if
  // the database path would fail as well.
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto limit = d.opt_u64("limit");
  if (!d.ok()) return reply::reject(inv, d.error());
  auto path = st::resolve_db_path(db_path);
  // A failed resolution is answered here, which is what makes the dereference of `path` on the
  // next line valid.
  if (!path) return reply::reject(inv, path.error());
  // bounded_limit returns a plain number, so the list function receives a filled optional on this
  // route and never the empty one.
  reply::answer(inv, list(*path, bounded_limit(limit)), list_writer<R>());
}

// R is deduced from the signature of the function passed in, so the record type is not named here.
// The function must match the pointer type in list_kind exactly.
void invoke_list_local_papers(Invocation inv) { list_kind(inv, st::list_local_papers); }
void invoke_list_local_books(Invocation inv) { list_kind(inv, st::list_local_books); }
void invoke_list_local_articles(Invocation inv) { list_kind(inv, st::list_local_articles); }

// Shared body of the five replace commands. Unlike list_kind, it decodes dbPath last and passes
// the optional on unresolved, because these operations take the optional themselves.
template <class R>
void replace_kind(Invocation& inv, st::Status (*replace)(const std::vector<R>&, const std::optional<std::string>&)) {
  Decoder d(inv);
  auto records = d.record_list("records", record_reader<R>());
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  // The operation returns a Status with no value in it, so there is no writer to pass.
  reply::answer(inv, replace(records, db_path));
}

void invoke_replace_local_papers(Invocation inv) { replace_kind(inv, st::replace_local_papers); }
void invoke_replace_local_books(Invocation inv) { replace_kind(inv, st::replace_local_books); }
void invoke_replace_local_articles(Invocation inv) { replace_kind(inv, st::replace_local_articles); }
void invoke_replace_annotations(Invocation inv) { replace_kind(inv, st::replace_annotations); }
void invoke_replace_viewpoints(Invocation inv) { replace_kind(inv, st::replace_viewpoints); }

void invoke_read_local_article_markdown(Invocation inv) {
  Decoder d(inv);
  auto markdown_key = d.text("markdownKey");
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  // The result is bare text and not a record, so it goes through answer_text, which needs no
  // writer.
  reply::answer_text(inv, st::read_local_article_markdown(markdown_key, db_path));
}

void invoke_update_local_article_ingest_result(Invocation inv) {
  Decoder d(inv);
  auto article_id = d.text("articleId");
  // The struct collects the five optional fields that describe the ingest outcome. The article id
  // and the database path stay outside it, because the operation takes them separately.
  st::IngestResult in;
  in.latestIngestId = d.opt_text("latestIngestId");
  in.remoteEntityType = d.opt_text("remoteEntityType");
  in.remoteEntityId = d.opt_text("remoteEntityId");
  in.remoteStatus = d.opt_text("remoteStatus");
  in.remoteMessage = d.opt_text("remoteMessage");
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, st::update_local_article_ingest_result(article_id, in, db_path),
                record_writer<st::DesktopLocalArticleRecord>());
}

// list_annotations, list_viewpoints: only dbPath,
// resolved here.
template <class T, class Write>
void with_resolved_path(Invocation& inv, st::Result<T> (*op)(const std::string&), Write write) {
  // The same resolve-then-call sequence as list_kind, without a limit. The writer has its own
  // template parameter because it is a lambda, whose type cannot be named in the signature.
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  auto path = st::resolve_db_path(db_path);
  if (!path) return reply::reject(inv, path.error());
  reply::answer(inv, op(*path), write);
}

void invoke_list_annotations(Invocation inv) {
  // T is deduced as the whole vector of records, while the writer needs the element type and
  // therefore names it.
  with_resolved_path(inv, st::list_annotations, list_writer<st::DesktopLocalAnnotationRecord>());
}
void invoke_list_viewpoints(Invocation inv) {
  with_resolved_path(inv, st::list_viewpoints, list_writer<st::DesktopViewpointRecord>());
}
void invoke_create_annotation(Invocation inv) {
  Decoder d(inv);
  // The five texts from targetType to note are required; everything after them may be absent. The
  // fields are filled in decoding order, so moving a line also changes the order in which the keys
  // are decoded.
  st::AnnotationInput in;
  in.targetType = d.text("targetType");
  in.targetId = d.text("targetId");
  in.blockId = d.text("blockId");
  in.selectedText = d.text("selectedText");
  in.note = d.text("note");
  in.sourceType = d.opt_text("sourceType");
  in.sourceId = d.opt_text("sourceId");
  // Each element is read by the record reader, while an absent list is accepted.
  in.citations = d.opt_record_list("citations", record_reader<st::DesktopLocalRagHitRecord>());
  in.annotationType = d.opt_text("annotationType");
  in.isPaid = d.opt_bool("isPaid");
  in.price = d.opt_i64("price");
  in.highlightColor = d.opt_text("highlightColor");
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, st::create_annotation(in, db_path), record_writer<st::DesktopLocalAnnotationRecord>());
}

void invoke_create_viewpoint(Invocation inv) {
  Decoder d(inv);
  auto content = d.text("content");
  auto is_private = d.boolean("isPrivate");
  auto source_type = d.opt_text("sourceType");
  auto source_id = d.opt_text("sourceId");
  auto citations = d.opt_record_list("citations", record_reader<st::DesktopLocalRagHitRecord>());
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  // The arguments are positional, and source_type and source_id have the same type. Swapping them
  // would still compile, so check the order against the operation when editing.
  reply::answer(inv, st::create_viewpoint(content, is_private, source_type, source_id, citations, db_path),
                record_writer<st::DesktopViewpointRecord>());
}

void invoke_list_extension_clips(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto limit = d.opt_u64("limit");  // passed on as decoded: the operation supplies its default
  if (!d.ok()) return reply::reject(inv, d.error());
  // bounded_limit is not applied, so the cap of 50 does not hold here. The path is also passed on
  // unresolved.
  reply::answer(inv, st::list_extension_clips(db_path, limit), list_writer<st::DesktopExtensionClipRecord>());
}

void invoke_promote_extension_clip_to_annotation(Invocation inv) {
  Decoder d(inv);
  auto clip_id = d.text("clipId");
  auto target_type = d.text("targetType");
  auto target_id = d.text("targetId");
  auto block_id = d.text("blockId");
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  // Four texts stand side by side in this call, and the compiler cannot tell them apart; keep
  // their order. The answer is the annotation record, not the clip.
  reply::answer(inv, st::promote_extension_clip_to_annotation(clip_id, target_type, target_id, block_id, db_path),
                record_writer<st::DesktopLocalAnnotationRecord>());
}

void invoke_promote_extension_clip_to_viewpoint(Invocation inv) {
  Decoder d(inv);
  auto clip_id = d.text("clipId");
  // Required, as in create_viewpoint: the caller has to state the privacy choice, and no default
  // is filled in here.
  auto is_private = d.boolean("isPrivate");
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, st::promote_extension_clip_to_viewpoint(clip_id, is_private, db_path),
                record_writer<st::DesktopViewpointRecord>());
}

void invoke_promote_extension_clip_to_flashcard(Invocation inv) {
  Decoder d(inv);
  auto clip_id = d.text("clipId");
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  // Only the clip is identified by the caller, with no target or privacy argument. The answer is
  // written as a flashcard record.
  reply::answer(inv, st::promote_extension_clip_to_flashcard(clip_id, db_path),
                record_writer<st::DesktopLocalFlashcardRecord>());
}

// Several wrappers share the generic helpers above, so a new command of the same kind needs a
// one-line wrapper and a row here.
constexpr WrapperRow kRows[] = {
    {"list_local_papers", invoke_list_local_papers},
    {"list_local_books", invoke_list_local_books},
    {"list_local_articles", invoke_list_local_articles},
    {"replace_local_papers", invoke_replace_local_papers},
    {"replace_local_books", invoke_replace_local_books},
    {"replace_local_articles", invoke_replace_local_articles},
    {"read_local_article_markdown", invoke_read_local_article_markdown},
    {"update_local_article_ingest_result", invoke_update_local_article_ingest_result},
    {"list_annotations", invoke_list_annotations},
    {"replace_annotations", invoke_replace_annotations},
    {"create_annotation", invoke_create_annotation},
    {"list_viewpoints", invoke_list_viewpoints},
    {"replace_viewpoints", invoke_replace_viewpoints},
    {"create_viewpoint", invoke_create_viewpoint},
    {"list_extension_clips", invoke_list_extension_clips},
    {"promote_extension_clip_to_annotation", invoke_promote_extension_clip_to_annotation},
    {"promote_extension_clip_to_viewpoint", invoke_promote_extension_clip_to_viewpoint},
    {"promote_extension_clip_to_flashcard", invoke_promote_extension_clip_to_flashcard},
};

}  // namespace

// The array has static storage, so the returned view can be kept for the whole run.
std::span<const WrapperRow> library_wrappers() { return kRows; }

}  // namespace zelto::app
