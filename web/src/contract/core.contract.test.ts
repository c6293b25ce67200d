// The interface against the real core: its own argument objects (built by its data layer and
// command wrappers) go through the real permission table and dispatcher (`zelto_invoke`, one
// process per call, on a private data folder), and the real answers are decoded by its own
// normalisers. ctest runs this file with ZELTO_INVOKE set to the freshly built program; a plain
// `npm test` runs it when a release build is there and skips it otherwise.
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import * as lib from '../data/library';
import * as cmd from '../lib/commands';
import { articleHit, bookHit, paperHit } from '../data/hits';
import {
  RECORD_KEYS,
  normalizeArticle,
  normalizeBook,
  normalizeCitation,
  normalizePaper,
  type Annotation,
  type Article,
  type Book,
  type Paper,
} from '../data/records';
import { libraryRef } from '../frame/DesktopShellProvider';
import { defaultStorage, normalizeShellState, normalizeStorage, overlayDesktopState, persistedForm } from '../frame/shellState';
import { createPaperJobStore } from '../reader/paperJobs';

const BIN = process.env.ZELTO_INVOKE || resolve(__dirname, '../../../build/release/src/app/zelto_invoke');
const present = existsSync(BIN);
if (process.env.ZELTO_INVOKE && !present) throw new Error(`ZELTO_INVOKE names no program: ${BIN}`);

type Raw = Record<string, unknown>;
interface Sent {
  cmd: string;
  args: Raw;
  ok: boolean;
  answer: unknown;
}

let root = '';
let cwd = '';
const sent: Sent[] = [];

/** One command through the real dispatcher, as the window's bridge sends it (the arguments as JSON). */
function invokeCore(command: string, args: Raw = {}): Promise<unknown> {
  const env: NodeJS.ProcessEnv = { ...process.env, HOME: join(root, 'home'), XDG_DATA_HOME: join(root, 'data') };
  delete env.APPDATA;
  // Nothing may reach a model server on the network.
  env.ZELTO_MODEL_RELEASE_BASE_URL = 'http://127.0.0.1:9/';
  return new Promise((done, fail) => {
    execFile(BIN, [command, JSON.stringify(args)], { env, cwd, timeout: 20000 }, (error, stdout, stderr) => {
      if (error && typeof error.code !== 'number') return fail(new Error(`zelto_invoke did not run: ${error.message}`));
      if (!error) {
        const answer = JSON.parse(stdout);
        sent.push({ cmd: command, args, ok: true, answer });
        return done(answer);
      }
      // The store writes its diagnostics to the same stream; the rejection text is the last line.
      const text = stderr.trim().split('\n').pop() ?? '';
      sent.push({ cmd: command, args, ok: false, answer: text });
      fail(text); // the bridge rejects with the core's text
    });
  });
}

const lastAnswer = (command: string) => [...sent].reverse().find((s) => s.cmd === command && s.ok)!.answer;
const lastArgs = (command: string) => [...sent].reverse().find((s) => s.cmd === command)!.args;
const keysOf = (v: unknown) => Object.keys(v as Raw);
/** A rejection that is the core refusing the operation, not refusing the interface's arguments. */
async function refusedForItsOwnReason(p: Promise<unknown>): Promise<string> {
  let text = '';
  try {
    await p;
    return '(resolved)';
  } catch (e) {
    text = e instanceof Error ? e.message : String(e);
  }
  expect(text).not.toMatch(/^invalid args/);
  return text;
}

// What the interface would make of the records: the forms its own pages build and send.
const now = '2026-01-02T03:04:05.000Z';
const paper: Paper = {
  id: 'paper-contract', title: 'Sparse Readers', authors: ['A. Author', 'B. Author'], year: 2024, arxivId: '2401.00001', doi: null,
  sourceUrl: 'https://arxiv.org/abs/2401.00001', pdfUrl: null, abstractText: 'We read sparsely.', createdAt: now, updatedAt: now,
  syncStatus: 'PENDING_PUSH', latestIngestId: null, remoteEntityType: null, remoteEntityId: null, remoteStatus: null, remoteMessage: null,
  remoteUpdatedAt: null, versionHash: 'paper-1',
};
const book: Book = {
  id: 'book-contract', title: 'A Book', authorString: 'C. Writer', isbn: '9780000000000', coverImageUrl: null, sourceUrl: 'https://books.example/1',
  createdAt: now, updatedAt: now, syncStatus: 'SYNCED', latestIngestId: null, remoteEntityType: null, remoteEntityId: null, remoteStatus: null,
  remoteMessage: null, remoteUpdatedAt: null, versionHash: 'book-1',
};
const article: Article = {
  id: 'article-contract', title: 'An Article', authorString: null, sourceUrl: 'https://news.example/a', canonicalUrl: 'https://news.example/a?c',
  siteName: 'Example News', publishedAt: '2025-12-01T00:00:00Z', summary: 'In short.', markdownKey: 'articles/article-contract.md',
  imageKeys: ['img/1.png'], coverImageUrl: null, createdAt: now, updatedAt: now, syncStatus: 'PENDING_PUSH', latestIngestId: 'ingest-1',
  remoteEntityType: null, remoteEntityId: null, remoteStatus: null, remoteMessage: null, remoteUpdatedAt: null, versionHash: 'article-1',
};

// Each call starts a process; on a loaded machine, or under the sanitizers, a group of them takes
// minutes. The limit is a hang guard only.
describe.skipIf(!present)('the interface against the real core', { timeout: 600000 }, () => {
  // The library reference the shell store gives the data layer when the core has no shell state.
  const s = libraryRef(null, true, defaultStorage());

  beforeAll(() => {
    const parent = process.env.ZELTO_TEST_TMP || tmpdir();
    mkdirSync(parent, { recursive: true });
    root = mkdtempSync(join(parent, 'zelto-contract-'));
    cwd = join(root, 'started-here');
    mkdirSync(cwd, { recursive: true });
    (window as unknown as Raw).__ZELTO__ = { core: { invoke: invokeCore } };
  });
  afterAll(() => {
    delete (window as unknown as Raw).__ZELTO__;
    if (root) rmSync(root, { recursive: true, force: true });
  });
  beforeEach(() => localStorage.clear());

  it('names no placeholder database: every library call lands in the data folder', async () => {
    expect(s).toEqual({});
    await lib.listViewpoints(s);
    expect(lastArgs('list_viewpoints')).toEqual({});
    expect(readdirSync(cwd)).toEqual([]);
  });

  it('papers, books and articles: the interface writes them, reads them back field for field, and can write what it read', async () => {
    await lib.replacePapers(s, [paper]);
    await lib.replaceBooks(s, [book]);
    await lib.replaceArticles(s, [article]);
    const papers = await lib.listPapers(s);
    const books = await lib.listBooks(s);
    const articles = await lib.listArticles(s);
    // The core's keys are the interface's keys, in the same order.
    for (const [command, keys] of [['list_local_papers', RECORD_KEYS.paper], ['list_local_books', RECORD_KEYS.book], ['list_local_articles', RECORD_KEYS.article]] as const) {
      const raw = lastAnswer(command) as unknown[];
      expect(raw).toHaveLength(1);
      expect(keysOf(raw[0])).toEqual([...keys]);
    }
    expect(keysOf(papers[0])).toEqual([...RECORD_KEYS.paper]);
    expect(keysOf(books[0])).toEqual([...RECORD_KEYS.book]);
    expect(keysOf(articles[0])).toEqual([...RECORD_KEYS.article]);
    expect(papers).toEqual([paper]);
    expect(books).toEqual([book]);
    expect(articles).toEqual([article]);
    // What the interface read goes back unchanged.
    await lib.replacePapers(s, papers);
    expect(await lib.listPapers(s)).toEqual(papers);
    expect(normalizePaper(paper)).toEqual(paper);
    expect(normalizeBook(book)).toEqual(book);
    expect(normalizeArticle(article)).toEqual(article);
  });

  it('viewpoints, annotations on papers, books and articles, and flashcards keep their citations', async () => {
    const v = await lib.createViewpoint(s, { content: paper.abstractText, isPrivate: true, sourceType: 'LOCAL_PAPER', sourceId: paper.id, citations: [paperHit(paper)] });
    expect(keysOf(lastAnswer('create_viewpoint'))).toEqual([...RECORD_KEYS.viewpoint]);
    expect(keysOf(v)).toEqual([...RECORD_KEYS.viewpoint]);
    expect(v.citations).toHaveLength(1);
    expect(keysOf(v.citations[0])).toEqual([...RECORD_KEYS.citation]);
    expect(v.citations[0]).toEqual({ ...paperHit(paper), updatedAt: v.citations[0].updatedAt });
    expect(normalizeCitation(v.citations[0])).toEqual(v.citations[0]);

    const made: Annotation[] = [];
    for (const [targetType, id, hit] of [['PAPER', paper.id, paperHit(paper)], ['BOOK', book.id, bookHit(book)], ['ARTICLE', article.id, articleHit(article)]] as const) {
      made.push(await lib.createAnnotation(s, { targetType, targetId: id, blockId: 'full', selectedText: 'quoted', note: 'noted', sourceType: hit.sourceType, sourceId: id, citations: [hit], type: 'viewpoint', highlightColor: 'amber' }));
      expect(keysOf(lastAnswer('create_annotation'))).toEqual([...RECORD_KEYS.annotation]);
    }
    expect(lastArgs('create_annotation')).toMatchObject({ annotationType: 'viewpoint', highlightColor: 'amber' });
    const annotations = await lib.listAnnotations(s);
    expect(annotations.map((a) => a.targetType).sort()).toEqual(['ARTICLE', 'BOOK', 'PAPER']);
    for (const a of annotations) {
      expect(keysOf(a)).toEqual([...RECORD_KEYS.annotation]);
      expect(a).toMatchObject({ type: 'viewpoint', author: '我', syncStatus: 'PENDING_PUSH', highlightColor: 'amber' });
      expect(a.citations).toHaveLength(1);
    }
    expect(annotations).toEqual(expect.arrayContaining(made));
    await lib.replaceAnnotations(s, annotations);
    expect(await lib.listAnnotations(s)).toEqual(annotations);
    const viewpoints = await lib.listViewpoints(s);
    await lib.replaceViewpoints(s, viewpoints);
    expect(await lib.listViewpoints(s)).toEqual(viewpoints);

    const card = await lib.createFlashcard(s, { front: '《An Article》的关键信息是什么？', back: 'In short.', source: 'Article · Example News', sourceType: 'LOCAL_ARTICLE', sourceId: article.id });
    expect(keysOf(lastAnswer('create_flashcard'))).toEqual([...RECORD_KEYS.flashcard]);
    expect(keysOf(card)).toEqual([...RECORD_KEYS.flashcard]);
    const bare = await lib.createFlashcard(s, { front: 'f', back: 'b' });
    expect(bare.source).toBe('本地闪卡');
    const reviewed = await lib.reviewFlashcard(s, card.id, true);
    expect(reviewed).toMatchObject({ id: card.id, reviewCount: 1, level: 2 });
    const cards = await lib.listFlashcards(s);
    expect(cards.map((c) => c.id).sort()).toEqual([card.id, bare.id].sort());
    const due = (await cmd.getNativeDueFlashcardsSummary(s.dbPath)) as Raw;
    expect(keysOf(due)).toEqual(['totalDue', 'overdue', 'dueToday', 'dueTomorrow']);
    expect(localStorage.length).toBe(0);
  });

  it('a citation the core refuses is an error, and nothing is written anywhere', async () => {
    const before = (await lib.listAnnotations(s)).length;
    const bad = { ...paperHit(paper), score: 'high' } as unknown as ReturnType<typeof paperHit>;
    await expect(lib.createAnnotation(s, { targetType: 'PAPER', targetId: paper.id, blockId: 'full', selectedText: 'x', note: '', citations: [bad] })).rejects.toThrow(
      'invalid args `citations` for command `create_annotation`',
    );
    expect((await lib.listAnnotations(s)).length).toBe(before);
    expect(localStorage.length).toBe(0);
  });

  it('clips, the bridge, the search index and the Markdown of an article', async () => {
    expect(await lib.listClips(s)).toEqual([]);
    expect(await refusedForItsOwnReason(lib.promoteClipToViewpoint(s, 'no-such-clip'))).not.toBe('(resolved)');
    expect(await refusedForItsOwnReason(lib.promoteClipToAnnotation(s, 'no-such-clip', { targetType: 'BOOK', targetId: book.id, blockId: 'full' }))).not.toBe('(resolved)');
    expect(await refusedForItsOwnReason(lib.promoteClipToFlashcard(s, 'no-such-clip'))).not.toBe('(resolved)');
    await refusedForItsOwnReason(lib.loadBridgeStatus(s));
    await refusedForItsOwnReason(lib.authorizeExtension('ext-contract'));
    const status = (await cmd.loadNativeRagIndexStatus(s.dbPath)) as Raw;
    expect(status).toMatchObject({ engine: expect.any(String), sourceCount: expect.any(Number) });
    await refusedForItsOwnReason(cmd.rebuildNativeRagIndex(s.dbPath));
    await refusedForItsOwnReason(cmd.queryNativeLocalKnowledge('sparse', s.dbPath));
    await refusedForItsOwnReason(cmd.embedNativeTexts(['sparse']));
    // Without a capture file the stored summary stands in for the article's Markdown.
    expect(await cmd.readNativeLocalArticleMarkdown(article.markdownKey!, s.dbPath)).toContain(article.summary);
    expect(await refusedForItsOwnReason(cmd.readNativeLocalArticleMarkdown('articles/unknown.md', s.dbPath))).toContain('markdown content not found');
  });

  it('the paper engine answers the interface’s requests in the forms the reader reads', async () => {
    const status = (await cmd.getNativePaperEngineStatus()) as Raw;
    for (const k of ['ready', 'modelsReady', 'downloadedBytes', 'totalBytes', 'runtimeAvailable', 'babeldoc', 'busy', 'settings']) expect(status).toHaveProperty(k);
    expect(await cmd.getNativePaper('lpdf_0000000000000000')).toBeNull();
    const jobs = createPaperJobStore(async () => () => {}, cmd);
    await refusedForItsOwnReason(jobs.startParse({ path: join(root, 'missing.pdf') }, 'contract-paper'));
    await refusedForItsOwnReason(jobs.startBilingual('contract-paper'));
    await refusedForItsOwnReason(cmd.cancelNativePaperEngineJob());
    await refusedForItsOwnReason(cmd.forgetNativePaper('contract-paper'));
    const configured = await refusedForItsOwnReason(cmd.configureNativePaperEngine({ engine: 'builtin' }));
    expect(configured).toBe('(resolved)');
    expect(await cmd.pickNativePdf()).toBeNull();
    await refusedForItsOwnReason(cmd.prepareNativePaperEngine());
    await refusedForItsOwnReason(cmd.cancelNativePaperEngineJob());
  });

  it('the shell state: the store saves what it loaded, and the next load returns the change', async () => {
    const loaded = normalizeShellState(overlayDesktopState({}, await cmd.loadNativeDesktopShellState()));
    expect(loaded.storage.dbPath).toBe(join(root, 'data', 'Zeltoria', 'local', 'knowledge.sqlite'));
    const changed = { ...loaded, preferences: { ...loaded.preferences, themeMode: 'dark' as const } };
    expect(await cmd.persistNativeDesktopShellState(persistedForm(changed))).toBeNull();
    const again = normalizeShellState(overlayDesktopState({}, await cmd.loadNativeDesktopShellState()));
    expect(again.preferences.themeMode).toBe('dark');
    const scanned = (await cmd.scanNativeDesktopStorage(again.storage)) as Raw;
    expect(keysOf(scanned)).toEqual(['dbPath', 'cachePath', 'exportPath', 'buckets', 'usedBytes', 'availableBytes', 'lastScannedAt', 'lastExportedAt']);
    expect(normalizeStorage(scanned).dbPath).toBe(loaded.storage.dbPath);
  });

  it('every other command the interface sends is accepted as it sends it', async () => {
    const storage = defaultStorage();
    const calls: Array<() => Promise<unknown>> = [
      () => cmd.loadNativeDesktopShellState(),
      () => cmd.getNativeAppVersion(),
      () => cmd.checkNativeForUpdate(),
      () => cmd.openNativeDesktopPath(join(root, 'nothing-here')),
      () => cmd.deleteNativeDesktopPaths([join(root, 'nothing-here')]),
      () => cmd.openNativeWorkspacePath(join(root, 'nothing-here')),
      () => cmd.probeNativeLocalModels(),
      () => cmd.inspectNativeOrtAssets(),
      () => cmd.scanNativeOrtRepository(join(root, 'models')),
      () => cmd.downloadNativeOrtRepository('Xenova/all-MiniLM-L6-v2'),
      () => cmd.pickNativeWorkspaceDirectory(),
      () => cmd.exportNativeMarkdown(storage.exportPath),
      () => cmd.restoreNativeMarkdown(join(root, 'nothing-here')),
      () => cmd.checkNativeNoteTargetHealth('joplin'),
      () => cmd.sendNativeNoteTargetTest('flomo'),
      () => cmd.listNativeJoplinNotebooks(),
      () => cmd.listNativeNotionPages(),
      () => cmd.exportNativePosterPacket({ exportPath: storage.exportPath, title: 't', quote: 'q', sourceLine: 's', curatorLabel: 'c', themeId: 'mint', shareUrl: 'https://e.org', desktopUrl: 'zelto://x', qrSvg: '<svg/>' }),
      () => cmd.listNativePosterExports(storage.exportPath),
      () => cmd.cacheNativeAudioAsset(storage.cachePath, 'track-1', 'AAAA', 'audio/mpeg'),
      () => cmd.listNativeWorkspaces(),
      () => cmd.createNativeWorkspace({ name: 'w', rootPath: join(root, 'ws') }),
      () => cmd.activateNativeWorkspace('w1'),
      () => cmd.deleteNativeWorkspace('w1'),
      () => cmd.scanNativeWorkspace('w1'),
      () => cmd.loadNativeWorkspaceWatcherStatus(),
      () => cmd.listNativeWorkspaceFiles('w1'),
      () => cmd.listNativeWorkspaceConflicts('w1'),
      () => cmd.readNativeWorkspaceReaderDocument('w1', 'wfile_1'),
      () => cmd.createNativeWorkspaceAnnotation({ workspaceId: 'w1', fileId: 'wfile_1', blockId: 'b', selectedText: 's', note: 'n' }),
      () => cmd.createNativeWorkspaceViewpoint({ workspaceId: 'w1', fileId: 'wfile_1', blockId: 'b', content: 'c' }),
      () => cmd.createNativeWorkspaceFlashcard({ workspaceId: 'w1', fileId: 'wfile_1', blockId: 'b', front: 'f', back: 'b' }),
      () => cmd.listNativeWorkspaceInbox('w1'),
      () => cmd.updateNativeWorkspaceInboxItem('i1', 'done'),
      () => cmd.runNativeWorkspaceQa('w1'),
      () => cmd.listNativeWorkspaceQaIssues('w1'),
      () => cmd.applyNativeWorkspaceQaFix('q1'),
      () => cmd.listNativeWorkspaceReviewItems('w1'),
      () => cmd.listNativeWorkspaceOrganizationSuggestions('w1'),
      () => cmd.applyNativeWorkspaceOrganizationSuggestion('s1'),
      () => cmd.generateNativeResearchDossier({ workspaceId: 'w1', title: 't', query: 'q' }),
      () => cmd.listNativeResearchDossiers('w1'),
      () => cmd.readNativeResearchDossier('d1'),
      () => cmd.rebuildNativeWorkspaceGraph('w1'),
      () => cmd.listNativeWorkspaceGraphNodes('w1'),
      () => cmd.listNativeWorkspaceGraphEdges('w1'),
      () => cmd.confirmNativeWorkspaceGraphEdge('e1'),
      () => cmd.enqueueNativeWorkspaceAudio({ workspaceId: 'w1', sourceType: 'WORKSPACE_FILE', sourceId: 'wfile_1', fileId: 'wfile_1', blockId: 'b', relativePath: 'a.md', title: 't', text: 'x', voice: 'v' }),
      () => cmd.listNativeWorkspaceAudioTracks('w1'),
      () => cmd.openNativeWorkspaceAudioSource('t1'),
      () => cmd.listNativeWorkspaceResearchTasks('w1'),
      () => cmd.createNativeWorkspaceResearchTask({ workspaceId: 'w1', taskKind: 'note', title: 't' }),
      () => cmd.updateNativeWorkspaceResearchTask('t1', { title: 't' }),
      () => cmd.archiveNativeWorkspaceResearchTask('t1'),
      () => cmd.listNativeWorkspaceMergeConflicts('w1'),
      () => cmd.resolveNativeWorkspaceMergeConflict('m1', { action: 'keep-local', note: null, dryRun: true }),
      () => cmd.listNativeWorkspaceAutomationRules('w1'),
      () => cmd.updateNativeWorkspaceAutomationRule('r1', { enabled: true }),
      () => cmd.runNativeWorkspaceAutomationRule('r1'),
      () => cmd.listNativeWorkspaceActivityLog('w1'),
      () => cmd.invokeDesktopCommand('log_reading_activity', { action: 'READ_START', targetType: 'PAPER', targetId: paper.id }),
    ];
    const refusals: string[] = [];
    for (const call of calls) {
      const text = await refusedForItsOwnReason(call());
      if (text !== '(resolved)') refusals.push(text);
    }
    // A command not built yet says so in its own words; it never reads as an argument fault.
    for (const r of refusals) expect(r).not.toMatch(/missing (required )?(key|field)/);
  });

  it('covers every command the command client can send', () => {
    const source = readFileSync(resolve(__dirname, '../lib/commands.ts'), 'utf8');
    const named = new Set([...source.matchAll(/call<[^>]*>\('([a-z_]+)'/g), ...source.matchAll(/call\('([a-z_]+)'/g)].map((m) => m[1]));
    named.add('log_reading_activity');
    const seen = new Set(sent.map((x) => x.cmd));
    // Cloud data wipe has no caller in this system; the update install is never started by a test.
    const untested = [...named].filter((c) => !seen.has(c) && c !== 'desktop_wipe_cloud_data' && c !== 'desktop_download_and_install_update');
    expect(untested).toEqual([]);
    for (const c of ['create_annotation', 'list_local_papers', 'desktop_list_workspaces']) expect(named.has(c)).toBe(true);
  });

  it('one database: the data folder’s, and no folder named "~" where the calls were started', () => {
    expect(existsSync(join(root, 'data', 'Zeltoria', 'local', 'knowledge.sqlite'))).toBe(true);
    // The placeholder "~/Zeltoria/local/knowledge.sqlite" would have made this one (the export
    // commands, sent the page's "~/Zeltoria/exports", rightly write under the home folder).
    expect(existsSync(join(root, 'home', 'Zeltoria', 'local'))).toBe(false);
    expect(readdirSync(cwd)).toEqual([]);
  });
});
