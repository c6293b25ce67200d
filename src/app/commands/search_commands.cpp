// Search and embedding commands: the local knowledge query, the index status and rebuild,
// embedding texts, the checks of the model assets and of a model repository folder, and the repository download. Each
// wrapper decodes its keys in order and calls the search subsystem.
#include "app/args.h"
#include "app/reply.h"
#include "app/wrappers.h"
#include "base/unicode_space.h"
#include "search/engine.h"
#include "search/index.h"
#include "search/model_download.h"
#include "search/ort_assets.h"
#include "search/query.h"
#include "settings/probe.h"
#include "store/db.h"
#include "store/rag/rebuild.h"
#include "store/records/forms.h"

namespace zelto::app {
namespace {

using args::Decoder;
using shell::Invocation;
namespace st = zelto::store;
namespace se = zelto::search;

void write_status(const st::DesktopRagIndexStatus& s, std::string& out) { st::rag_index_status_to_json(s, out); }

// The model, tokenizer and extension paths the user saved, read once per command. A state file
// that cannot be read names none: search still looks in its other places and never fails on it.
se::LocalModelPaths configured_model_paths() {
  auto local = zelto::settings::read_local_model_config();
  if (!local) return {};
  auto named = [](const std::optional<std::string>& p) {
    return p && base::has_non_space(*p) ? p : std::optional<std::string>();
  };
  return {named(local->ort_model_path), named(local->ort_tokenizer_path), named(local->sqlite_vec_path)};
}

template <class Op>
void status_command(Invocation& inv, Op op) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  auto path = st::resolve_db_path(db_path);
  if (!path) return reply::reject(inv, path.error());
  reply::answer(inv, op(*path, configured_model_paths()), write_status);
}

void invoke_rag_index_status(Invocation inv) { status_command(inv, se::rag_index_status); }
void invoke_rebuild_rag_index(Invocation inv) { status_command(inv, se::rebuild_rag_index); }

void invoke_query_local_knowledge(Invocation inv) {
  Decoder d(inv);
  se::KnowledgeQuery q;
  q.query = d.text("query");
  auto db_path = d.opt_text("dbPath");
  q.limit = d.opt_u64("limit").value_or(6);
  q.scope = d.opt_text("scope");
  q.workspace_id = d.opt_text("workspaceId");
  if (!d.ok()) return reply::reject(inv, d.error());
  auto path = st::resolve_db_path(db_path);
  if (!path) return reply::reject(inv, path.error());
  reply::answer(inv, se::search_local_knowledge(*path, q, configured_model_paths()),
                [](const std::vector<se::Hit>& hits, std::string& out) { st::list_to_json(hits, out); });
}

void invoke_embed_texts(Invocation inv) {
  Decoder d(inv);
  auto texts = d.texts("texts");
  if (!d.ok()) return reply::reject(inv, d.error());
  std::vector<std::string> kept;
  for (const auto& t : texts) {
    auto trimmed = base::trim_unicode_space(t);
    if (!trimmed.empty()) kept.emplace_back(trimmed);
  }
  std::string out = "[";
  auto vectors = se::embed_text_batch(kept, configured_model_paths());
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    if (i) out.push_back(',');
    se::append_vector_json(out, vectors[i].data(), vectors[i].size());
  }
  out.push_back(']');
  reply::resolve_json(inv, std::move(out));
}

void invoke_desktop_inspect_ort_assets(Invocation inv) {
  reply::answer(inv, se::inspect_ort_assets(configured_model_paths()),
                [](const se::OrtAssetInspection& r, std::string& out) { out = se::inspection_json(r); });
}

void invoke_desktop_scan_ort_repository(Invocation inv) {
  Decoder d(inv);
  auto root = d.text("rootPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, se::scan_ort_repository_dir(std::string(base::trim_unicode_space(root))),
                [](const se::OrtRepositoryScan& r, std::string& out) { out = se::repository_scan_json(r); });
}

void invoke_desktop_download_ort_repository(Invocation inv) {
  Decoder d(inv);
  auto repo_id = d.text("repoId");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, se::download_ort_repository(repo_id),
                [](const se::OrtRepositoryDownload& r, std::string& out) { out = se::repository_download_json(r); });
}

constexpr WrapperRow kRows[] = {
    {"rag_index_status", invoke_rag_index_status},
    {"rebuild_rag_index", invoke_rebuild_rag_index},
    {"query_local_knowledge", invoke_query_local_knowledge},
    {"embed_texts", invoke_embed_texts},
    {"desktop_inspect_ort_assets", invoke_desktop_inspect_ort_assets},
    {"desktop_scan_ort_repository", invoke_desktop_scan_ort_repository},
    {"desktop_download_ort_repository", invoke_desktop_download_ort_repository},
};

// A library write brings the search index up to date before the command answers.
store::Status refresh_after_library_write(store::Connection& db) {
  return se::refresh_rag_index(db, configured_model_paths());
}

}  // namespace

void install_search_refresh() {
  static const bool hooked = (st::set_library_write_hook(refresh_after_library_write), true);
  (void)hooked;
}

std::span<const WrapperRow> search_wrappers() {
  // Installed when the dispatcher joins the families, before any command runs.
  install_search_refresh();
  return kRows;
}

}  // namespace zelto::app
