// What the browser extension adds: page contexts with their inbox items and graph nodes, edges
// to a page, evidence appended to a dossier (also by eight writers at once), research sessions
// and their export, with outside text escaped wherever it lands in Markdown.
#include <gtest/gtest.h>

#include <thread>

#include "research/extension.h"
#include "research/graph.h"
#include "research_fixture.h"

namespace zelto::research {
namespace {

using testing::Workspace;

// The title is padded with spaces on purpose, to show the trimming. Content text, markdown,
// description and selection stay unset, so a caller adds only what its case needs.
ExtensionPageContextRequest page(std::string url, std::string destination) {
  ExtensionPageContextRequest r;
  r.snapshot.url = std::move(url);
  r.snapshot.title = "  A page  ";
  r.snapshot.page_kind = "article";
  r.snapshot.extractor = "readability";
  r.snapshot.extracted_at = "2026-01-01T00:00:00Z";
  r.destination = std::move(destination);
  return r;
}

TEST(ResearchExtension, PageContextsByDestination) {
  Workspace w;
  auto first = save_extension_page_context(w.db, w.id, page("https://e.org/a", "inbox"));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(first->id.starts_with("epage_"));
  EXPECT_EQ(first->title, "A page");
  EXPECT_EQ(first->status, "inbox");
  // With neither content text nor markdown in the snapshot, the hash is taken from the address.
  EXPECT_EQ(first->text_hash.value_or(""), hash_text("https://e.org/a"));
  // Absent values are written as null and a missing text has length 0, so readers find the same
  // keys for every page.
  EXPECT_EQ(
      base::json::write(first->metadata),
      R"({"author":null,"contentTextLength":0,"description":null,"extractedAt":"2026-01-01T00:00:00Z","imageUrls":[],"selectedText":null,"sessionId":null,"source":"extension"})");
  auto again_req = page("https://e.org/a", "inbox");
  // An empty text still counts as present: the hash below is that of "", not of the markdown or
  // the address.
  again_req.snapshot.content_text = "";
  again_req.snapshot.markdown = "md";
  again_req.snapshot.title = "   ";
  again_req.snapshot.description = "About it";
  auto again = *save_extension_page_context(w.db, w.id, again_req);
  // Address and destination together identify a context. Saving again keeps the id and creation
  // time but replaces the title and hash.
  EXPECT_EQ(again.id, first->id);
  EXPECT_EQ(again.created_at, first->created_at);
  EXPECT_EQ(again.title, "Untitled page");
  EXPECT_EQ(again.text_hash.value_or(""), hash_text(""));
  // The user's handling of the inbox item survives a second save.
  w.sql("UPDATE workspace_inbox_items SET status = 'done'");
  auto reader = page("https://e.org/a", "reader");
  reader.snapshot.content_text = "\xC3\xA9\xC3\xA9\x41";  // two characters of two bytes and one of one
  // The length counts bytes, not characters: 2 + 2 + 1 = 5, where a character count would give 3.
  EXPECT_EQ(save_extension_page_context(w.db, w.id, reader)->metadata.find("contentTextLength")->to_u64(), 5u);
  EXPECT_EQ(save_extension_page_context(w.db, w.id, page("https://e.org/a", "session"))->status, "session");
  // "Reader " is not recognised because of its capital and trailing space. It falls back to the
  // inbox, hence the id of the first context.
  EXPECT_EQ(save_extension_page_context(w.db, w.id, page("https://e.org/a", "Reader "))->id, first->id);
  (void)save_extension_page_context(w.db, w.id, again_req);

  // One address, three rows: inbox, reader and session.
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM extension_page_contexts"), 3);
  auto items = store::testing::query_column(
      w.db, "SELECT kind || '|' || status || '|' || summary || '|' || reason FROM workspace_inbox_items ORDER BY kind");
  // The session context makes no inbox item. The summary comes from the description of the latest
  // save, or from a fixed phrase when there is none, which is why the described page is saved once
  // more at the end. The status "done" outlives all these saves.
  EXPECT_EQ(items,
            (std::vector<std::string>{"extension-page|done|About it|Saved from extension Quorvane",
                                      "extension-page-reader|new|Extension page context|Open in Desktop Reader"}));
  // The graph has a node for each context, not for each address.
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_graph_nodes WHERE node_kind = 'extension_page'"), 3);
  // Each of the six saves is logged, including those that only updated an existing context.
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_activity_log WHERE event_kind = 'extension_page_context_saved'"),
            6);

  // A page whose address is no web address is kept, but no inbox link carries it.
  (void)save_extension_page_context(w.db, w.id, page("javascript:alert(1)", "inbox"));
  // ifnull turns the SQL NULL into text that can be compared as a string.
  EXPECT_EQ(
      store::testing::query_column(w.db,
                                   "SELECT ifnull(source_url, 'NULL') FROM workspace_inbox_items WHERE relative_path = "
                                   "'javascript:alert(1)'"),
      std::vector<std::string>{"NULL"});

  store::testing::ScratchDir empty;
  // This store has no workspace to fall back on when the caller names none.
  EXPECT_EQ(save_extension_page_context(empty.db(), std::nullopt, page("u", "inbox")).error(), "NO_ACTIVE_WORKSPACE");
}

TEST(ResearchExtension, GraphEdgesToAPage) {
  Workspace w;
  // upsert_graph_node takes an open connection, while the extension calls take w.db and are given
  // no connection.
  auto db = *store::open_local_db(w.db);
  auto target = *upsert_graph_node(db, w.id, "file", "f1", "F", std::nullopt, Value::object(), 1.0);
  ExtensionGraphEdgeRequest req{target, "https://e.org/p", "P", std::nullopt, std::string("quoted")};
  auto e = confirm_extension_graph_edge(w.db, w.id, req);
  ASSERT_TRUE(e.has_value()) << e.error();
  // No edge kind was given, so "supports" is filled in.
  EXPECT_EQ(e->edge_kind, "supports");
  // The edge runs from the node the user already had to the page, in spite of the variable's name.
  EXPECT_EQ(e->source_node_id, target);
  EXPECT_EQ(e->created_by, "extension");
  EXPECT_DOUBLE_EQ(e->confidence, 0.82);
  EXPECT_EQ(base::json::write(e->evidence),
            R"({"selectedText":"quoted","source":"extension_confirmed","title":"P","url":"https://e.org/p"})");
  ASSERT_TRUE(desktop_confirm_workspace_graph_edge(w.db, e->id, std::string("rejected")));
  // Confirming the same link again returns the existing edge and does not undo the user's
  // rejection.
  auto same = *confirm_extension_graph_edge(w.db, w.id, req);
  EXPECT_EQ(same.id, e->id);
  EXPECT_EQ(same.status, "rejected");
  // An empty kind is not the same as a missing one: it is kept as given and makes a separate edge.
  req.edge_kind = "";
  auto empty_kind = *confirm_extension_graph_edge(w.db, w.id, req);
  EXPECT_EQ(empty_kind.edge_kind, "");
  EXPECT_NE(empty_kind.id, e->id);
  // All the confirmations share one page node; only the edges differ.
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_graph_nodes WHERE node_kind = 'extension_page'"), 1);
}

// The values are pasted straight into the SQL, so none may contain a single quote. A null rel
// stores NULL, which makes a dossier without a file.
void add_dossier(const Workspace& w, const std::string& id, const std::string& markdown, const char* rel) {
  w.sql(
      "INSERT INTO research_dossiers (id, workspace_id, title, markdown, relative_path, created_at, updated_at) "
      "VALUES ('" +
      id + "', '" + w.id + "', 'D', '" + markdown + "', " + (rel ? "'" + std::string(rel) + "'" : "NULL") +
      ", 't', 't')");
}

TEST(ResearchExtension, EvidenceEntriesEscaped) {
  Workspace w;
  // Only the folder is made here. The file d.md does not exist until the first append writes it.
  std::filesystem::create_directories(w.root / "dossiers");
  add_dossier(w, "wdossier_1", "# D", "dossiers/d.md");
  ExtensionDossierEvidenceRequest req;
  req.dossier_id = "wdossier_1";
  req.url = "javascript:alert(1)";
  req.title = "<script>alert(1)</script> [x](javascript:y)";
  // A selection that is present but blank still takes precedence over the markdown, so the entry
  // has no Evidence line at all.
  req.selected_text = "   ";
  req.markdown = "not chosen";
  req.note = "  ";
  req.selector = " div > p`code` ";
  auto d = append_dossier_evidence(w.db, w.id, req);
  ASSERT_TRUE(d.has_value()) << d.error();
  const std::string& md = d->markdown;
  // The entry is compared only up to the capture time, which changes with each run. Angle brackets
  // become entities, while square brackets and parentheses get backslashes, so neither the title
  // nor the address can form a tag or a link.
  EXPECT_TRUE(md.starts_with(
      "# D\n## Evidence Inbox\n\n- **&lt;script&gt;alert\\(1\\)&lt;/script&gt; \\[x\\]\\(javascript:y\\)** "
      "\xC2\xB7 javascript:alert\\(1\\)\n  - Captured: "))
      << md;
  EXPECT_EQ(md.find("<script>"), std::string::npos);
  EXPECT_EQ(md.find("](javascript"), std::string::npos);
  EXPECT_EQ(md.find("Evidence:"), std::string::npos);
  EXPECT_EQ(md.find("Note:"), std::string::npos);
  // The selector contains single backticks, so its code span is fenced with two. The spaces inside
  // keep the selector's last backtick from merging with the closing fence.
  EXPECT_NE(md.find("  - Selector: `` div > p`code` ``\n\n"), std::string::npos) << md;
  EXPECT_EQ(store::testing::read_file(w.root / "dossiers/d.md"), md);

  ExtensionDossierEvidenceRequest more;
  more.dossier_id = "wdossier_1";
  more.url = "https://e.org";
  more.title = "T";
  std::string long_text;
  for (int i = 0; i < 100; ++i) long_text += "line " + std::to_string(i % 10) + "\n";
  // No selection is set this time, so the markdown supplies the evidence.
  more.markdown = long_text;
  more.note = " a note ";
  auto d2 = *append_dossier_evidence(w.db, w.id, more);
  // The search starts at the old length: an append adds at the end, so a repeated heading could
  // only appear after that point.
  EXPECT_EQ(d2.markdown.find("## Evidence Inbox", md.size()), std::string::npos);  // heading once
  // The first entry wrote no Evidence line, so the first hit belongs to the second entry.
  auto at = d2.markdown.find("  - Evidence: ");
  ASSERT_NE(at, std::string::npos);
  // The label "  - Evidence: " is 14 characters long, so the slice holds just the text after it,
  // up to the end of the line.
  auto line = d2.markdown.substr(at + 14, d2.markdown.find('\n', at) - at - 14);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_LE(line.size(), 800u);
  EXPECT_NE(d2.markdown.find("  - Note: a note\n"), std::string::npos);

  // Another workspace's dossier is not found; a dossier without a file changes in the store.
  Workspace other;
  EXPECT_EQ(append_dossier_evidence(other.db, other.id, more).error(), "Query returned no rows");
  add_dossier(w, "wdossier_2", "# E\n", nullptr);
  more.dossier_id = "wdossier_2";
  // The append puts one newline before the heading whatever the dossier ends with: "# E\n" gets a
  // blank line, while "# D" above got none.
  EXPECT_TRUE(append_dossier_evidence(w.db, w.id, more)->markdown.starts_with("# E\n\n## Evidence Inbox\n\n- **T**"));
}

TEST(ResearchExtension, EightConcurrentAppendsAllLand) {
  Workspace w;
  std::filesystem::create_directories(w.root / "dossiers");
  add_dossier(w, "wdossier_1", "# D\n", "dossiers/d.md");
  constexpr int kWriters = 8;
  // One slot for each writer, sized in advance, so the threads share no element. The texts are
  // checked only after the join, on the main thread.
  std::vector<std::string> errors(kWriters);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i)
    threads.emplace_back([&, i] {
      ExtensionDossierEvidenceRequest req;
      req.dossier_id = "wdossier_1";
      req.url = "https://e.org/" + std::to_string(i);
      req.title = "Writer " + std::to_string(i);
      req.selected_text = "evidence " + std::to_string(i);
      auto r = append_dossier_evidence(w.db, w.id, req);
      if (!r) errors[static_cast<std::size_t>(i)] = r.error();
    });
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  std::string file = store::testing::read_file(w.root / "dossiers/d.md");
  // File and row must agree after the race. If a slower writer could put its older text into the
  // file last, the row would hold all entries and the file would not.
  EXPECT_EQ(file, store::testing::query_column(w.db, "SELECT markdown FROM research_dossiers")[0]);
  // Each append reads the whole dossier and adds to it, so two that overlapped would lose an
  // entry; looking for each writer's title shows that none did.
  for (int i = 0; i < kWriters; ++i)
    EXPECT_NE(file.find("- **Writer " + std::to_string(i) + "**"), std::string::npos) << i;
}

TEST(ResearchExtension, SessionsAndTheirExport) {
  Workspace w;
  ExtensionResearchSessionInput in;
  in.title = "<script>x</script> Attention";
  in.summary = "  Two\nlines  ";
  ExtensionResearchSessionItemInput link{
      "page", "Good <b>page</b>", *base::json::parse(R"({"url":"https://e.org/a b","selectedText":"first\nsecond"})"),
      std::nullopt};
  // The text contains a parenthesis followed by a quote, which would end a plain raw string early,
  // hence the j delimiter.
  ExtensionResearchSessionItemInput bad{"page", "Bad", *base::json::parse(R"j({"url":"javascript:alert(1)"})j"),
                                        std::nullopt};
  // This payload is a string and not an object, so it has no address or selection to offer; the
  // export then lists the title alone.
  ExtensionResearchSessionItemInput text{"note", "Just text", Value("a string payload"), std::string("epage_1")};
  ExtensionResearchSessionItemInput empty_sel{"page", "Empty", *base::json::parse(R"({"url":"","selectedText":""})"),
                                              std::nullopt};
  in.items = {link, bad, text, empty_sel};
  auto s = create_research_session(w.db, w.id, in);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_TRUE(s->id.starts_with("ersession_"));
  EXPECT_EQ(s->status, "active");
  EXPECT_EQ(base::json::write(s->metadata), "{}");

  auto d = dossier_from_research_session(w.db, w.id, s->id);
  ASSERT_TRUE(d.has_value()) << d.error();
  // The record keeps the raw title; escaping happens only where the title goes into the Markdown.
  EXPECT_EQ(d->title, "Research Session \xC2\xB7 <script>x</script> Attention");
  EXPECT_EQ(d->query.value_or(""), in.title);
  // Each run of characters that do not suit a file name becomes a single hyphen, so the tags leave
  // only the word "script" behind.
  EXPECT_EQ(d->relative_path.value_or(""), "dossiers/Research-Session-script-x-script-Attention.md");
  // Only the web address becomes a link, with its space written as %20; the script address stays
  // as escaped text. A line break in a selection turns into a space, while the summary is trimmed
  // at its ends and keeps its inner break. The empty selection still gets its own, empty, line.
  EXPECT_EQ(d->markdown,
            "# Research Session \xC2\xB7 &lt;script&gt;x&lt;/script&gt; Attention\n\n## Summary\n\nTwo\nlines\n\n"
            "## Session Sources\n\n- [Good &lt;b&gt;page&lt;/b&gt;](https://e.org/a%20b)\n  - first second\n"
            "- Bad \xC2\xB7 javascript:alert\\(1\\)\n- Just text\n- Empty\n  - \n\n## Evidence Inbox\n\n");
  EXPECT_EQ(store::testing::read_file(w.root / *d->relative_path), d->markdown);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM extension_research_sessions WHERE status = 'exported'"), 1);

  // A second export keeps the first file: it takes a numbered name.
  auto d2 = *dossier_from_research_session(w.db, w.id, s->id);
  // Each export makes a new dossier row as well as a new file.
  EXPECT_NE(d2.id, d->id);
  EXPECT_EQ(d2.relative_path.value_or(""), "dossiers/Research-Session-script-x-script-Attention-2.md");
  EXPECT_TRUE(std::filesystem::exists(w.root / *d->relative_path));

  // The same id again adds items and sets the status back; another workspace cannot touch it.
  ExtensionResearchSessionInput again;
  again.title = "Renamed";
  again.id = s->id;
  again.items = {text, text};
  auto s2 = *create_research_session(w.db, w.id, again);
  EXPECT_EQ(s2.status, "active");
  EXPECT_EQ(s2.created_at, s->created_at);
  // Items are appended, not replaced: the first four plus two more, although those two are
  // identical.
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM extension_research_session_items WHERE session_id = '" + s->id + "'"), 6);
  auto stolen = create_research_session(w.db, std::string("another-workspace"), again);
  EXPECT_EQ(stolen.error(), "research session belongs to another workspace");
  // The refused call carried two items as well. The count is still 6, so none of them was kept.
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM extension_research_session_items WHERE session_id = '" + s->id + "'"), 6);
  EXPECT_EQ(store::testing::query_column(w.db, "SELECT workspace_id || title FROM extension_research_sessions")[0],
            w.id + "Renamed");
  // An export from another workspace looks like a missing session, whereas creating with that id
  // names the conflict.
  EXPECT_EQ(dossier_from_research_session(w.db, std::string("another-workspace"), s->id).error(),
            "Query returned no rows");

  ExtensionResearchSessionInput chinese;
  chinese.title = "注意力";
  // An empty id counts as given: it is stored as it is and no id is generated.
  chinese.id = "";
  chinese.metadata = Value();
  auto c = *create_research_session(w.db, w.id, chinese);
  EXPECT_EQ(c.id, "");
  auto cd = *dossier_from_research_session(w.db, w.id, "");
  // None of the title's characters survive in the file name, so only the fixed prefix is left,
  // without a trailing hyphen.
  EXPECT_EQ(cd.relative_path.value_or(""), "dossiers/Research-Session.md");
  // A missing summary drops its whole section, but the sources heading stays even with no items.
  EXPECT_EQ(cd.markdown, "# Research Session \xC2\xB7 注意力\n\n## Session Sources\n\n\n## Evidence Inbox\n\n");
}

}  // namespace
}  // namespace zelto::research
