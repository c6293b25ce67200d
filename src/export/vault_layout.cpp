// The Obsidian vault of a library export: one note per record in six numbered folders, an
// index note per folder, the home note, the restore guide and the vault configuration.
#include <fmt/format.h>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "export/markdown_layout.h"
#include "export/obsidian.h"

namespace zelto::exporting {

namespace fs = std::filesystem;
using namespace store;

namespace {

// The one-line source cut to 72 characters, or the fallback when nothing is left.
std::string record_note_title(std::string_view source, std::string_view fallback) {
  // Flattening comes before the cut, so the limit applies to the text as it will be shown. The
  // fallback is used as given, without a cut.
  std::string line = single_line_text(source);
  if (line.empty()) return std::string(fallback);
  std::string out;
  std::size_t n = 0;
  // Counting code points instead of bytes keeps a multi-byte character whole: 72 Chinese
  // characters of three bytes each give a title of 216 bytes. The walk goes on to the end of the
  // line, but nothing is added after the 72nd.
  base::utf8::for_each_code_point(line, [&](char32_t, std::size_t at, std::size_t len) {
    if (n++ < 72) out.append(line, at, len);
  });
  return out;
}

// The view points into the optional or at the placeholder, so it must be used while the record is
// alive. A value that is present but empty is shown empty, not as a dash.
std::string_view or_dash(const std::optional<std::string>& v) { return v ? std::string_view(*v) : dash_placeholder(); }

// What sets one kind of record apart in write_notes. The folder is both the place of the files and
// the first part of their links, and the type goes into the front matter and the file stem.
struct Kind {
  const char* folder;
  const char* type;
  const char* heading;
  const char* count_line;  // "共 {} ..."
};
// The folder names of these six are spelled out again in the navigation of the home note, so
// renaming one here means changing its link there.
constexpr Kind kViewpoint{"01 Viewpoints", "viewpoint", "# 观点索引", "共 {} 条观点。\n\n"};
constexpr Kind kAnnotation{"02 Annotations", "annotation", "# 批注索引", "共 {} 条批注。\n\n"};
constexpr Kind kFlashcard{"03 Flashcards", "flashcard", "# 闪卡索引", "共 {} 张闪卡。\n\n"};
constexpr Kind kPaper{"04 Papers", "paper", "# 论文索引", "共 {} 篇论文。\n\n"};
constexpr Kind kBook{"05 Books", "book", "# 图书索引", "共 {} 本图书。\n\n"};
constexpr Kind kArticle{"06 Articles", "article", "# 文章索引", "共 {} 篇文章。\n\n"};

// Like the other five meta functions, this one is called by write_notes while the front matter is
// still open and the body already holds the title heading. It may therefore only append to both
// texts and must not write the closing "---".
void viewpoint_meta(std::string& fm, std::string& body, const DesktopViewpointRecord& r) {
  push_front_matter_json_optional(fm, "sourceType", r.sourceType);
  push_front_matter_json_optional(fm, "sourceId", r.sourceId);
  push_front_matter_json_text(fm, "syncStatus", r.syncStatus);
  push_front_matter_private(fm, r.isPrivate);
  push_front_matter_json_text(fm, "createdAt", r.createdAt);
  push_front_matter_json_text(fm, "updatedAt", r.updatedAt);
  // The whole content follows even though the title was taken from it, because the title may have
  // been cut.
  body += r.content;
  // The two line feeds set the heading apart from the content, which need not end with a line
  // break of its own.
  body += "\n\n## 元数据\n";
  write_source_lines(body, "来源类型", r.sourceType, r.sourceId, "MANUAL");
  body += fmt::format("- 同步状态：{}\n", r.syncStatus);
  body += fmt::format("- 创建时间：{}\n", r.createdAt);
  write_citation_section(body, r.citations);
}

void annotation_meta(std::string& fm, std::string& body, const DesktopLocalAnnotationRecord& r) {
  push_front_matter_json_text(fm, "targetType", r.targetType);
  push_front_matter_json_text(fm, "targetId", r.targetId);
  push_front_matter_json_text(fm, "blockId", r.blockId);
  push_front_matter_json_optional(fm, "sourceType", r.sourceType);
  push_front_matter_json_optional(fm, "sourceId", r.sourceId);
  push_front_matter_json_text(fm, "syncStatus", r.syncStatus);
  push_front_matter_json_text(fm, "createdAt", r.createdAt);
  push_front_matter_json_text(fm, "updatedAt", r.updatedAt);
  // A selection of nothing but white space gets no section, which avoids an empty quote. Trimming
  // keeps a leading line break from pushing the text off the line that carries the "> ".
  if (base::has_non_space(r.selectedText))
    body += fmt::format("## 选区\n> {}\n\n", base::trim_unicode_space(r.selectedText));
  body += fmt::format("## 注记\n{}\n\n## 元数据\n", r.note);
  body += fmt::format("- 目标：{} {}\n", r.targetType, r.targetId);
  body += fmt::format("- Block：{}\n", r.blockId);
  write_source_lines(body, "来源", r.sourceType, r.sourceId, "MANUAL");
  write_citation_section(body, r.citations);
}

void flashcard_meta(std::string& fm, std::string& body, const DesktopLocalFlashcardRecord& r) {
  push_front_matter_json_text(fm, "source", r.source);
  push_front_matter_json_optional(fm, "sourceType", r.sourceType);
  push_front_matter_json_optional(fm, "sourceId", r.sourceId);
  push_front_matter_json_integer(fm, "level", r.level);
  push_front_matter_json_integer(fm, "daysUntilReview", r.daysUntilReview);
  push_front_matter_json_integer(fm, "reviewCount", r.reviewCount);
  push_front_matter_json_optional(fm, "lastReviewedAt", r.lastReviewedAt);
  push_front_matter_json_text(fm, "createdAt", r.createdAt);
  push_front_matter_json_text(fm, "updatedAt", r.updatedAt);
  // The level and the time of the last review appear only in the front matter; the body shows just
  // the review count and the days left.
  body += fmt::format("## 正面\n{}\n\n## 背面\n{}\n\n## 复习\n- 次数：{}\n- 下次复习：{} 天后\n", r.front, r.back,
                      r.reviewCount, r.daysUntilReview);
  body += "\n## 元数据\n";
  body += fmt::format("- 来源：{}\n", r.source);
  write_source_lines(body, "来源类型", r.sourceType, r.sourceId, dash_placeholder());
  body += fmt::format("- 创建时间：{}\n", r.createdAt);
}

void paper_meta(std::string& fm, std::string& body, const DesktopLocalPaperRecord& r) {
  push_front_matter_json_list(fm, "authors", r.authors);
  push_front_matter_json_integer(fm, "year", r.year);
  push_front_matter_json_optional(fm, "arxivId", r.arxivId);
  push_front_matter_json_optional(fm, "doi", r.doi);
  push_front_matter_json_text(fm, "sourceUrl", r.sourceUrl);
  push_front_matter_json_optional(fm, "pdfUrl", r.pdfUrl);
  push_front_matter_json_text(fm, "syncStatus", r.syncStatus);
  push_front_matter_json_text(fm, "createdAt", r.createdAt);
  push_front_matter_json_text(fm, "updatedAt", r.updatedAt);
  std::string authors;
  // The separator goes before every name but the first, so two authors give "A, B" and an empty
  // list gives an empty text after the label.
  for (std::size_t i = 0; i < r.authors.size(); ++i) authors += (i ? ", " : "") + r.authors[i];
  body += fmt::format("- 作者：{}\n- 年份：{}\n- 来源：{}\n", authors, r.year, r.sourceUrl);
  // The DOI and arXiv lines are left out when there is no value, while the front matter calls
  // above are made for every paper.
  if (r.doi) body += fmt::format("- DOI：{}\n", *r.doi);
  if (r.arxivId) body += fmt::format("- arXiv：{}\n", *r.arxivId);
  body += "\n## 摘要\n";
  // The abstract comes last because it is free text of any length; an empty one leaves just its
  // heading.
  body += r.abstractText;
}

void book_meta(std::string& fm, std::string& body, const DesktopLocalBookRecord& r) {
  push_front_matter_json_optional(fm, "authorString", r.authorString);
  push_front_matter_json_optional(fm, "isbn", r.isbn);
  push_front_matter_json_text(fm, "sourceUrl", r.sourceUrl);
  push_front_matter_json_optional(fm, "coverImageUrl", r.coverImageUrl);
  push_front_matter_json_text(fm, "syncStatus", r.syncStatus);
  push_front_matter_json_text(fm, "createdAt", r.createdAt);
  push_front_matter_json_text(fm, "updatedAt", r.updatedAt);
  // Unlike the optional lines of a paper, the author and ISBN lines of a book are always there,
  // with the dash standing in for a missing value.
  body += fmt::format("- 作者：{}\n- ISBN：{}\n- 来源：{}\n", or_dash(r.authorString), or_dash(r.isbn), r.sourceUrl);
}

void article_meta(std::string& fm, std::string& body, const DesktopLocalArticleRecord& r) {
  // Here an absent value leaves its key out of the front matter altogether, since the call itself
  // is skipped. A value that is present but empty is still written.
  if (r.authorString) push_front_matter_json_text(fm, "authorString", *r.authorString);
  push_front_matter_json_text(fm, "sourceUrl", r.sourceUrl);
  if (r.canonicalUrl) push_front_matter_json_text(fm, "canonicalUrl", *r.canonicalUrl);
  if (r.siteName) push_front_matter_json_text(fm, "siteName", *r.siteName);
  if (r.publishedAt) push_front_matter_json_text(fm, "publishedAt", *r.publishedAt);
  // The summary is a plain string and not an optional, so emptiness is what marks it as missing,
  // here and in the body below.
  if (!r.summary.empty()) push_front_matter_json_text(fm, "summary", r.summary);
  // This key is always written, with an empty text when there is none, in contrast to the optional
  // keys above. The body names the key only when it is set.
  push_front_matter_json_text(fm, "markdownKey", r.markdownKey.value_or(""));
  push_front_matter_json_text(fm, "syncStatus", r.syncStatus);
  push_front_matter_json_text(fm, "createdAt", r.createdAt);
  push_front_matter_json_text(fm, "updatedAt", r.updatedAt);
  if (r.authorString) body += fmt::format("- 作者：{}\n", *r.authorString);
  if (r.publishedAt) body += fmt::format("- 发布：{}\n", *r.publishedAt);
  body += fmt::format("- 来源：{}\n", r.sourceUrl);
  if (!r.summary.empty()) body += fmt::format("\n## 摘要\n{}\n", r.summary);
  if (r.markdownKey) body += fmt::format("\n> 📄 Markdown 内容存储于：{}\n", *r.markdownKey);
}

// Writes one note per record, then the index of the folder. The callers must name R explicitly:
// only then is the type of the two function pointers fixed, so that a lambda without captures can
// convert to them. Meta is deduced. The first failed write ends the run; notes already written
// stay and the index is not written.
template <class R, class Meta>
Status write_notes(const fs::path& root, const Kind& kind, const std::vector<R>& records, Meta meta,
                   std::string_view (*source)(const R&), std::string (*fallback)(const R&)) {
  std::string index = fmt::format("{}\n\n", kind.heading);
  // The format string comes from a struct member and cannot be checked at compile time, hence
  // fmt::runtime; a wrong placeholder in a count_line would show only when the export runs. Three
  // viewpoints give "共 3 条观点。".
  index += fmt::format(fmt::runtime(kind.count_line), records.size());
  for (const auto& r : records) {
    // One title serves the heading, the file stem and the link text, so the three agree. The
    // temporary string from fallback lives until the end of this statement, and record_note_title
    // returns a copy.
    std::string title = record_note_title(source(r), fallback(r));
    std::string stem = record_note_stem(kind.type, title, safe_note_file_stem(r.id));
    std::string note = "---\n";
    push_front_matter_type(note, kind.type);
    push_front_matter_json_text(note, "zeltoId", r.id);
    std::string body = fmt::format("# {}\n\n", title);
    // The note holds the open front matter at this point. The meta function adds its keys and its
    // part of the body, and only then is the front matter closed and the body joined on.
    meta(note, body, r);
    note += "---\n\n";
    note += body;
    // The extension is appended as text, because replacing an extension would cut a stem that
    // contains a dot.
    if (auto w = write_export_file(root / kind.folder / (stem + ".md"), note); !w) return w;
    // The link is relative to the root of the vault and has no extension; it must be built from
    // the same folder and stem as the file above or it would lead nowhere.
    index += fmt::format("- [[{}/{}|{}]]\n", kind.folder, stem, title);
  }
  // Also reached with no records, so every folder has an index with a count of 0 and the links of
  // the home note find their target.
  return write_export_file(root / kind.folder / "_index.md", index);
}

}  // namespace

// Works in a fixed order: folders, configuration, notes with their indexes, home note, restore
// guide. It stops at the first failure and leaves what has been written so far. The manifest and
// the snapshots that both closing texts mention are not written here.
Status write_obsidian_vault_export(const fs::path& folder, std::string_view exported_at,
                                   const DesktopExportSnapshot& s) {
  // All record folders are made before any note is written, including those of kinds without
  // records. The pointers avoid copying the constants.
  for (const Kind* k : {&kViewpoint, &kAnnotation, &kFlashcard, &kPaper, &kBook, &kArticle})
    if (auto c = create_export_dirs(folder / k->folder); !c) return c;
  // This folder has no Kind, since it holds no records and gets no index.
  if (auto c = create_export_dirs(folder / "90 Meta"); !c) return c;
  if (auto c = write_obsidian_config(folder / ".obsidian"); !c) return c;

  using V = DesktopViewpointRecord;
  using A = DesktopLocalAnnotationRecord;
  using F = DesktopLocalFlashcardRecord;
  using P = DesktopLocalPaperRecord;
  using B = DesktopLocalBookRecord;
  using T = DesktopLocalArticleRecord;
  // The return type of the first lambda has to be spelled out: left to deduction it would be
  // std::string, which does not fit the function pointer. The view stays valid because it points
  // into the record in the snapshot.
  if (auto w = write_notes<V>(
          folder, kViewpoint, s.viewpoints, viewpoint_meta, [](const V& r) -> std::string_view { return r.content; },
          [](const V& r) { return fmt::format("观点 {}", r.id); });
      !w)
    return w;
  if (auto w = write_notes<A>(
          folder, kAnnotation, s.annotations, annotation_meta, [](const A& r) -> std::string_view { return r.note; },
          [](const A& r) { return fmt::format("批注 {}", r.id); });
      !w)
    return w;
  if (auto w = write_notes<F>(
          folder, kFlashcard, s.flashcards, flashcard_meta, [](const F& r) -> std::string_view { return r.front; },
          [](const F& r) { return fmt::format("闪卡 {}", r.id); });
      !w)
    return w;
  // Papers, books and articles take their title from the title field, and their fallback is the
  // bare id without a word in front.
  if (auto w = write_notes<P>(
          folder, kPaper, s.papers, paper_meta, [](const P& r) -> std::string_view { return r.title; },
          [](const P& r) { return r.id; });
      !w)
    return w;
  if (auto w = write_notes<B>(
          folder, kBook, s.books, book_meta, [](const B& r) -> std::string_view { return r.title; },
          [](const B& r) { return r.id; });
      !w)
    return w;
  if (auto w = write_notes<T>(
          folder, kArticle, s.articles, article_meta, [](const T& r) -> std::string_view { return r.title; },
          [](const T& r) { return r.id; });
      !w)
    return w;

  std::string home = "# Zeltoria Obsidian Vault\n\n";
  home += fmt::format("- 导出时间：{}\n", exported_at);
  // The sizes must stand in the order of the labels, because all six placeholders look alike and a
  // swap would compile without complaint.
  home += fmt::format("- 观点：{}\n- 批注：{}\n- 闪卡：{}\n- 论文：{}\n- 图书：{}\n- 文章：{}\n\n", s.viewpoints.size(),
                      s.annotations.size(), s.flashcards.size(), s.papers.size(), s.books.size(), s.articles.size());
  // These links are fixed text. Each must match a folder constant above plus "_index", and the
  // last one must match the file name of the guide written below.
  home +=
      "## 导航\n- [[01 Viewpoints/_index|观点]]\n- [[02 Annotations/_index|批注]]\n- [[03 Flashcards/_index|闪卡]]\n"
      "- [[04 Papers/_index|论文]]\n- [[05 Books/_index|图书]]\n- [[06 Articles/_index|文章]]\n"
      "- [[90 Meta/Restore Guide|恢复说明]]\n\n## 说明\n"
      "这份 vault 会保留 `manifest.json` 与 `snapshots/*.json`，既可直接在 Obsidian 中浏览，也可继续用于 Zeltoria "
      "的恢复链。\n";
  if (auto w = write_export_file(folder / "00 Home.md", home); !w) return w;
  constexpr std::string_view kGuide =
      "# 恢复说明\n\n将当前目录作为恢复路径输入到 `Settings -> Storage & Sync -> "
      "恢复导出目录`，即可恢复本地观点、批注、闪卡、论文、图书、文章与偏好设置。\n\n恢复依赖根目录下的 "
      "`manifest.json` 与 `snapshots/*.json`，请不要手动删除。\n";
  return write_export_file(folder / "90 Meta" / "Restore Guide.md", kGuide);
}

}  // namespace zelto::exporting
