/*
 * Turns library records into Markdown texts and writes them as one file per record, in one folder
 * per kind. The note functions only build strings and touch no files; write_kind joins one of them
 * to a list of records and does the writing. Viewpoints and annotations share the source lines and
 * the citation section, while flashcards use the source lines alone. The first failed write ends
 * the export and leaves the files written before it.
 */
#include "export/markdown_layout.h"

#include <fmt/format.h>

#include "base/unicode_space.h"

namespace zelto::exporting {

namespace fs = std::filesystem;
using namespace store;

namespace {

// Only an absent value becomes the dash; a present but empty text is printed empty. The view
// points into `v`, which must outlive its use.
std::string_view or_dash(const std::optional<std::string>& v) { return v ? std::string_view(*v) : dash_placeholder(); }

// White space alone counts as present here, unlike in write_source_lines.
bool present_not_empty(const std::optional<std::string>& v) { return v && !v->empty(); }

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// R is deduced from the list and from the note function, so pairing a list with the wrong function
// does not compile. An empty list writes nothing and succeeds.
template <class R>
Status write_kind(const fs::path& dir, const std::vector<R>& records, std::string (*note)(const R&)) {
  for (const auto& r : records) {
    // The id may hold characters that would lead out of the folder, so it is not used raw: "a/b"
    // is written as "a_b.md".
    auto w = write_export_file(dir / (safe_note_file_stem(r.id) + ".md"), note(r));
    if (!w) return w;
  }
  return {};
}

}  // namespace

// Always writes two lines. A type that is absent or only white space takes the caller's fallback,
// and such an id takes the dash: with fallback "MANUAL" and neither value set, the lines end in
// "MANUAL" and "-".
void write_source_lines(std::string& out, std::string_view label, const std::optional<std::string>& type,
                        const std::optional<std::string>& id, std::string_view fallback) {
  auto pick = [](const std::optional<std::string>& v, std::string_view fb) -> std::string_view {
    return v && base::has_non_space(*v) ? std::string_view(*v) : fb;
  };
  out += fmt::format("- {}：{}\n", label, pick(type, fallback));
  out += fmt::format("- 来源 ID：{}\n", pick(id, dash_placeholder()));
}

// Without citations nothing is added, not even the heading. The section starts with two line
// breaks because the text before it is appended as stored and may not end in one.
void write_citation_section(std::string& out, const std::vector<DesktopLocalRagHitRecord>& citations) {
  if (citations.empty()) return;
  out += "\n\n## 引用链\n";
  std::size_t n = 0;
  for (const auto& c : citations) {
    out += fmt::format("\n{}. `{}`\n", ++n, c.citation);
    out += fmt::format("   - 类型：{}\n", c.kind);
    // Folded to one line, since a line break inside the title or snippet would break up the
    // indented list. If only white space was there, the line is left out.
    if (auto t = single_line_text(c.title); !t.empty()) out += fmt::format("   - 标题：{}\n", t);
    if (auto t = single_line_text(c.snippet); !t.empty()) out += fmt::format("   - 片段：{}\n", t);
    if (present_not_empty(c.sourceType)) out += fmt::format("   - 来源类型：{}\n", *c.sourceType);
    if (present_not_empty(c.sourceId)) out += fmt::format("   - 来源 ID：{}\n", *c.sourceId);
    if (present_not_empty(c.targetId)) out += fmt::format("   - 目标 ID：{}\n", *c.targetId);
    if (present_not_empty(c.blockId)) out += fmt::format("   - Block：{}\n", *c.blockId);
  }
}

// The content goes in unchanged, so any headings it contains appear beside those written here.
std::string viewpoint_note(const DesktopViewpointRecord& r) {
  std::string out = fmt::format("# 观点 {}\n\n", r.id);
  write_source_lines(out, "来源类型", r.sourceType, r.sourceId, "MANUAL");
  out += fmt::format("- 状态：{}\n", r.syncStatus);
  out += fmt::format("- 创建时间：{}\n\n", r.createdAt);
  out += "## 正文\n";
  out += r.content;
  write_citation_section(out, r.citations);
  return out;
}

std::string annotation_note(const DesktopLocalAnnotationRecord& r) {
  std::string out = fmt::format("# 批注 {}\n\n", r.id);
  out += fmt::format("- 目标：{} {}\n", r.targetType, r.targetId);
  out += fmt::format("- Block：{}\n", r.blockId);
  write_source_lines(out, "来源", r.sourceType, r.sourceId, "MANUAL");
  out += fmt::format("- 选区：{}\n\n", r.selectedText);
  out += "## 注记\n";
  out += r.note;
  write_citation_section(out, r.citations);
  return out;
}

std::string flashcard_note(const DesktopLocalFlashcardRecord& r) {
  std::string out = fmt::format("# 闪卡 {}\n\n", r.id);
  out += fmt::format("- 来源：{}\n", r.source);
  // A missing source type shows as a dash here, where viewpoints and annotations show "MANUAL".
  write_source_lines(out, "来源类型", r.sourceType, r.sourceId, dash_placeholder());
  out += fmt::format("- 复习次数：{}\n", r.reviewCount);
  out += fmt::format("- 下次复习：{} 天后\n\n", r.daysUntilReview);
  out += fmt::format("## 正面\n{}\n\n## 背面\n{}\n", r.front, r.back);
  return out;
}

// Absent optional fields keep their line and show a dash, but an empty author list leaves nothing
// after its label.
std::string paper_note(const DesktopLocalPaperRecord& r) {
  std::string out = fmt::format("# {}\n\n", r.title);
  out += fmt::format("- ID：{}\n", r.id);
  out += fmt::format("- 作者：{}\n", join(r.authors, ", "));
  out += fmt::format("- 年份：{}\n", r.year);
  out += fmt::format("- arXiv：{}\n", or_dash(r.arxivId));
  out += fmt::format("- DOI：{}\n", or_dash(r.doi));
  out += fmt::format("- 来源：{}\n", r.sourceUrl);
  out += fmt::format("- PDF：{}\n\n", or_dash(r.pdfUrl));
  out += r.abstractText;
  return out;
}

std::string book_note(const DesktopLocalBookRecord& r) {
  std::string out = fmt::format("# {}\n\n", r.title);
  out += fmt::format("- ID：{}\n", r.id);
  out += fmt::format("- 作者：{}\n", or_dash(r.authorString));
  out += fmt::format("- ISBN：{}\n", or_dash(r.isbn));
  out += fmt::format("- 来源：{}\n", r.sourceUrl);
  out += fmt::format("- 封面：{}\n", or_dash(r.coverImageUrl));
  return out;
}

// Absent optional fields lose their whole line instead of showing a dash as in papers and books.
// The summary is a plain text, so being empty is what leaves its section out.
std::string article_note(const DesktopLocalArticleRecord& r) {
  std::string out = fmt::format("# {}\n\n", r.title);
  out += fmt::format("- ID：{}\n", r.id);
  if (r.authorString) out += fmt::format("- 作者：{}\n", *r.authorString);
  if (r.siteName) out += fmt::format("- 来源站点：{}\n", *r.siteName);
  if (r.publishedAt) out += fmt::format("- 发布时间：{}\n", *r.publishedAt);
  out += fmt::format("- 原文链接：{}\n", r.sourceUrl);
  if (r.canonicalUrl) out += fmt::format("- 规范链接：{}\n", *r.canonicalUrl);
  if (!r.summary.empty()) out += fmt::format("\n## 摘要\n{}\n", r.summary);
  // Writes the stored key itself; no content is loaded through it.
  if (r.markdownKey) out += fmt::format("\n- Markdown 内容：{}\n", *r.markdownKey);
  return out;
}

// Creates all six folders before the first note, because write_export_file makes no parents; a
// kind without records therefore still has its folder. The names in this list must match those
// used in the calls below.
Status write_markdown_directory_export(const fs::path& folder, const DesktopExportSnapshot& s) {
  for (const char* kind : {"viewpoints", "annotations", "flashcards", "papers", "books", "articles"})
    if (auto c = create_export_dirs(folder / kind); !c) return c;
  if (auto w = write_kind(folder / "viewpoints", s.viewpoints, viewpoint_note); !w) return w;
  if (auto w = write_kind(folder / "annotations", s.annotations, annotation_note); !w) return w;
  if (auto w = write_kind(folder / "flashcards", s.flashcards, flashcard_note); !w) return w;
  if (auto w = write_kind(folder / "papers", s.papers, paper_note); !w) return w;
  if (auto w = write_kind(folder / "books", s.books, book_note); !w) return w;
  return write_kind(folder / "articles", s.articles, article_note);
}

}  // namespace zelto::exporting
