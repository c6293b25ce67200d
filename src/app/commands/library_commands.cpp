// Library record commands: papers, books, articles, annotations, viewpoints, clips and the
// search index. Each wrapper decodes its keys in order and calls the operation of its name.
#include "app/args.h"
#include "app/reply.h"
#include "app/wrappers.h"

namespace zelto::app {
namespace {

using args::Decoder;
using args::ShapeOnlyRecord;
using shell::Invocation;

constexpr std::string_view kStore = "local store";
constexpr std::string_view kSearch = "search and embeddings";

// The list size the command layer supplies for papers, books and articles.
constexpr std::uint64_t kDefaultListLimit = 8;

constexpr ShapeOnlyRecord kPaperRecord{"DesktopLocalPaperRecord"};
constexpr ShapeOnlyRecord kBookRecord{"DesktopLocalBookRecord"};
constexpr ShapeOnlyRecord kArticleRecord{"DesktopLocalArticleRecord"};
constexpr ShapeOnlyRecord kRagHitRecord{"DesktopLocalRagHitRecord"};
constexpr ShapeOnlyRecord kAnnotationRecord{"DesktopLocalAnnotationRecord"};
constexpr ShapeOnlyRecord kViewpointRecord{"DesktopViewpointRecord"};

// list_local_papers, list_local_books, list_local_articles: dbPath first, resolved here.
void decode_list(Invocation& inv, std::string_view subsystem) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  [[maybe_unused]] auto limit = d.opt_u64("limit").value_or(kDefaultListLimit);
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, subsystem);
}

void invoke_list_local_papers(Invocation inv) { decode_list(inv, kStore); }
void invoke_list_local_books(Invocation inv) { decode_list(inv, kStore); }
void invoke_list_local_articles(Invocation inv) { decode_list(inv, kStore); }

template <class Reader>
void decode_replace(Invocation& inv, const Reader& reader) {
  Decoder d(inv);
  auto records = d.record_list("records", reader);
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kStore);
}

void invoke_replace_local_papers(Invocation inv) { decode_replace(inv, kPaperRecord); }
void invoke_replace_local_books(Invocation inv) { decode_replace(inv, kBookRecord); }
void invoke_replace_local_articles(Invocation inv) { decode_replace(inv, kArticleRecord); }
void invoke_replace_annotations(Invocation inv) { decode_replace(inv, kAnnotationRecord); }
void invoke_replace_viewpoints(Invocation inv) { decode_replace(inv, kViewpointRecord); }

void invoke_read_local_article_markdown(Invocation inv) {
  Decoder d(inv);
  auto markdown_key = d.text("markdownKey");
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kStore);
}

void invoke_update_local_article_ingest_result(Invocation inv) {
  Decoder d(inv);
  auto article_id = d.text("articleId");
  auto latest_ingest_id = d.opt_text("latestIngestId");
  auto remote_entity_type = d.opt_text("remoteEntityType");
  auto remote_entity_id = d.opt_text("remoteEntityId");
  auto remote_status = d.opt_text("remoteStatus");
  auto remote_message = d.opt_text("remoteMessage");
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kStore);
}

// list_annotations, list_viewpoints, rag_index_status, rebuild_rag_index: only dbPath,
// resolved here.
void decode_db_path_only(Invocation& inv, std::string_view subsystem) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, subsystem);
}

void invoke_list_annotations(Invocation inv) { decode_db_path_only(inv, kStore); }
void invoke_list_viewpoints(Invocation inv) { decode_db_path_only(inv, kStore); }
void invoke_rag_index_status(Invocation inv) { decode_db_path_only(inv, kSearch); }
void invoke_rebuild_rag_index(Invocation inv) { decode_db_path_only(inv, kSearch); }

void invoke_create_annotation(Invocation inv) {
  Decoder d(inv);
  auto target_type = d.text("targetType");
  auto target_id = d.text("targetId");
  auto block_id = d.text("blockId");
  auto selected_text = d.text("selectedText");
  auto note = d.text("note");
  auto source_type = d.opt_text("sourceType");
  auto source_id = d.opt_text("sourceId");
  auto citations = d.opt_record_list("citations", kRagHitRecord);
  auto annotation_type = d.opt_text("annotationType");
  [[maybe_unused]] auto is_paid = d.opt_bool("isPaid");
  [[maybe_unused]] auto price = d.opt_i64("price");
  auto highlight_color = d.opt_text("highlightColor");
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kStore);
}

void invoke_create_viewpoint(Invocation inv) {
  Decoder d(inv);
  auto content = d.text("content");
  [[maybe_unused]] auto is_private = d.boolean("isPrivate");
  auto source_type = d.opt_text("sourceType");
  auto source_id = d.opt_text("sourceId");
  auto citations = d.opt_record_list("citations", kRagHitRecord);
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kStore);
}

void invoke_list_extension_clips(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  [[maybe_unused]] auto limit = d.opt_u64("limit");  // passed on as decoded: the operation supplies its default
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kStore);
}

void invoke_promote_extension_clip_to_annotation(Invocation inv) {
  Decoder d(inv);
  auto clip_id = d.text("clipId");
  auto target_type = d.text("targetType");
  auto target_id = d.text("targetId");
  auto block_id = d.text("blockId");
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kStore);
}

void invoke_promote_extension_clip_to_viewpoint(Invocation inv) {
  Decoder d(inv);
  auto clip_id = d.text("clipId");
  [[maybe_unused]] auto is_private = d.boolean("isPrivate");
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kStore);
}

void invoke_promote_extension_clip_to_flashcard(Invocation inv) {
  Decoder d(inv);
  auto clip_id = d.text("clipId");
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kStore);
}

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
    {"rag_index_status", invoke_rag_index_status},
    {"rebuild_rag_index", invoke_rebuild_rag_index},
};

}  // namespace

std::span<const WrapperRow> library_wrappers() { return kRows; }

}  // namespace zelto::app
