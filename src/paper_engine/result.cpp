/*
 * Gathers what is stored about one already parsed paper and writes it out as JSON.
 * build_paper_result reads the cached description and blocks.json from the paper's folder, takes
 * the file server's base URL, which starts the server on first use, and builds the paper's URLs on
 * it; paper_result_to_json then appends the finished value to a string. The first required step
 * that fails ends the build with its error text.
 */
#include "paper_engine/result.h"

#include "paper_engine/detail/json_places.h"
#include "paper_engine/server.h"

namespace fs = std::filesystem;

namespace zelto::paper_engine {

namespace json = base::json;

std::expected<PaperResult, std::string> build_paper_result(std::string_view key) {
  auto cached = load_cached_paper(key);
  if (!cached) return std::unexpected(cached.error());
  if (!*cached) return std::unexpected("这份论文还没有在本机解析过");
  auto dir = paper_dir(key);
  if (!dir) return std::unexpected(dir.error());
  auto text = read_file(*dir / "blocks.json");
  if (!text) return std::unexpected(text.error());
  auto blocks = reader_block_list_from_json(*text);
  if (!blocks) return std::unexpected("文本块读不出来：" + blocks.error());
  auto server = paper_server_base();
  if (!server) return std::unexpected(server.error());
  // URLs carry the sanitised key: the folder the server maps, and always a valid URL segment.
  auto clean = sanitize_paper_key(key);
  if (!clean) return std::unexpected(clean.error());
  std::string base = *server + "/paper/" + *clean;
  PaperResult r;
  r.key = std::string(key);
  r.meta = std::move((*cached)->meta);
  r.html_url = base + "/source.html";
  r.structure_url = base + "/structure.json";
  r.pdf_url = base + "/original.pdf";
  // The bilingual PDF is optional: with the error_code overload a missing file leaves both
  // bilingual fields unset instead of throwing, and paper_result_to_json writes them as null.
  std::error_code ec;
  if (fs::is_regular_file(*dir / "bilingual.pdf", ec)) {
    r.bilingual_url = base + "/bilingual.pdf";
    r.bilingual_path = (*dir / "bilingual.pdf").string();
  }
  for (auto& b : *blocks) {
    if (!b.src) continue;
    std::string& s = *b.src;
    size_t pos = 0;
    // The base URL holds a token made at each server start, so stored blocks carry a placeholder
    // instead. 20 is the placeholder's length, and pos moves past the inserted base so that it is
    // not scanned again.
    while ((pos = s.find("{{PAPER_ASSET_BASE}}", pos)) != std::string::npos) {
      s.replace(pos, 20, base);
      pos += base.size();
    }
  }
  r.blocks = std::move(*blocks);
  return r;
}

void paper_result_to_json(const PaperResult& r, std::string& out) {
  auto opt = [&](const std::optional<std::string>& v) {
    if (v)
      json::append_quoted(out, *v);
    else
      out += "null";
  };
  out += "{\"key\":";
  json::append_quoted(out, r.key);
  out += ",\"meta\":" + paper_meta_to_json(r.meta);
  out += ",\"htmlUrl\":";
  json::append_quoted(out, r.html_url);
  out += ",\"structureUrl\":";
  json::append_quoted(out, r.structure_url);
  out += ",\"pdfUrl\":";
  json::append_quoted(out, r.pdf_url);
  out += ",\"bilingualUrl\":";
  opt(r.bilingual_url);
  out += ",\"bilingualPath\":";
  opt(r.bilingual_path);
  out += ",\"blocks\":";
  reader_blocks_to_json(r.blocks, out);
  out += '}';
}

}  // namespace zelto::paper_engine
