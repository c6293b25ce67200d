// The interface's retrieval over the library: the core's search in the desktop program, the
// library records scored here otherwise; both re-ranked with embeddings when a source is ready.
// The result carries a numbered context pack and an answer draft written without any model.
import * as lib from '../data/library';
import { normalizeCitation, type Annotation, type Book, type Citation, type Clip, type Paper, type Viewpoint } from '../data/records';
import { readMirror } from '../frame/shellState';
import { hasNativeDesktopBridge, queryNativeLocalKnowledge } from '../lib/commands';
import { rerankHits } from '../models/requests';

export interface KnowledgeResult {
  query: string;
  hits: Citation[];
  contextPack: string;
  totalCandidates: number;
  answerDraft: string;
  answerCitations: string[];
}

const collapse = (s: string) => s.replace(/\s+/g, ' ').trim();
const SPLIT = /[\s,.;:!?()[\]{}"'\-_/\\]+/;

export function queryTokens(question: string): string[] {
  return question.toLowerCase().split(SPLIT).filter((t) => t.length >= 2);
}
export function scoreText(text: string, question: string, tokens: string[]): number {
  const t = text.toLowerCase();
  let score = t.includes(question.toLowerCase()) ? 12 : 0;
  for (const tok of tokens) if (t.includes(tok)) score += tok.length >= 6 ? 4 : 2;
  return score;
}
export function snippetOf(text: string, question: string): string {
  const t = collapse(text);
  const q = question.trim().toLowerCase();
  const p = t.toLowerCase().indexOf(q);
  if (p < 0) return t.slice(0, 180);
  const start = Math.max(0, p - 48);
  const end = Math.min(t.length, p + Math.max(q.length, 36) + 96);
  return (start > 0 ? '…' : '') + t.slice(start, end) + (end < t.length ? '…' : '');
}

export function contextPack(hits: Citation[]): string {
  return hits.map((h, i) => `[#${i + 1}] ${h.citation}\n${h.snippet}`).join('\n\n');
}
export function answerDraft(question: string, hits: Citation[]): { answerDraft: string; answerCitations: string[] } {
  if (hits.length === 0) return { answerDraft: '', answerCitations: [] };
  const lead = hits.slice(0, 3);
  const lines = [`针对“${question}”，当前本地资料先给出一版桌面侧回答草稿：`];
  lead.forEach((h, i) => lines.push(`${i + 1}. ${h.citation} 指向的本地材料显示：${collapse(h.snippet)}`));
  const more = hits.length - lead.length;
  lines.push(more > 0 ? `其余 ${more} 条命中可继续作为补充证据展开。` : '如果要继续深化，可以把其中一条命中转成观点或继续写批注。');
  return { answerDraft: lines.join('\n'), answerCitations: lead.map((h) => h.citation) };
}

const hit = (h: Omit<Citation, 'workspaceId' | 'relativePath' | 'fileKind'>): Citation => ({ ...h, workspaceId: null, relativePath: null, fileKind: null });
const parts = (...xs: Array<string | null | undefined>) => xs.filter((x): x is string => !!x && x !== '').join('\n');

/** The library scored against the question, best first then latest. */
export function scoreLibrary(
  question: string,
  l: { viewpoints: Viewpoint[]; annotations: Annotation[]; clips: Clip[]; papers: Paper[]; books: Book[] },
): Citation[] {
  const tokens = queryTokens(question);
  const out: Citation[] = [];
  const add = (text: string, bonus: number, h: Omit<Citation, 'workspaceId' | 'relativePath' | 'fileKind' | 'score' | 'snippet'>) => {
    const s = scoreText(text, question, tokens);
    if (s <= 0) return;
    out.push(hit({ ...h, score: s + bonus, snippet: snippetOf(text, question) }));
  };
  for (const v of l.viewpoints) {
    const i = v.sourceId?.indexOf(':') ?? -1;
    add(v.content, 0, {
      id: v.id, kind: 'VIEWPOINT', title: v.isPrivate ? 'Local Viewpoint' : 'Synced Viewpoint',
      citation: v.sourceType ? `Viewpoint · ${v.sourceType}` + (v.sourceId ? `/${v.sourceId}` : '') : `Viewpoint · ${v.id}`,
      sourceType: v.sourceType, sourceId: v.sourceId, targetId: null, blockId: i >= 0 ? v.sourceId!.slice(i + 1) : null, updatedAt: v.updatedAt,
    });
  }
  for (const a of l.annotations)
    add(parts(a.selectedText, a.note), 1, {
      id: a.id, kind: 'ANNOTATION', title: `${a.targetType} Annotation`,
      citation: a.sourceType ? `Annotation · ${a.sourceType}` + (a.sourceId ? `/${a.sourceId}` : '') : `Annotation · ${a.targetType}/${a.targetId}#${a.blockId}`,
      sourceType: a.sourceType, sourceId: a.sourceId, targetId: a.targetId, blockId: a.blockId, updatedAt: a.updatedAt,
    });
  for (const c of l.clips)
    add(parts(c.pageTitle, c.selectedText, c.note, c.url), 0, {
      id: c.id, kind: 'CLIP', title: c.pageTitle || 'Extension Clip', citation: `Clip · ${c.extensionId}`,
      sourceType: 'EXTENSION_CLIP', sourceId: c.id, targetId: null, blockId: null, updatedAt: c.updatedAt,
    });
  for (const p of l.papers)
    add(parts(p.title, p.authors.join(' '), p.arxivId, p.doi, p.abstractText, p.sourceUrl), 2, {
      id: p.id, kind: 'PAPER', title: p.title || 'Local Paper', citation: `Paper · ${p.sourceUrl || p.id}`,
      sourceType: 'LOCAL_PAPER', sourceId: p.id, targetId: p.id, blockId: null, updatedAt: p.updatedAt,
    });
  for (const b of l.books)
    add(parts(b.title, b.authorString, b.isbn, b.sourceUrl), 1, {
      id: b.id, kind: 'BOOK', title: b.title || 'Local Book', citation: `Book · ${b.sourceUrl || b.id}`,
      sourceType: 'LOCAL_BOOK', sourceId: b.id, targetId: b.id, blockId: null, updatedAt: b.updatedAt,
    });
  return out.sort((x, y) => y.score - x.score || y.updatedAt.localeCompare(x.updatedAt));
}

function storedLocalModel(): Record<string, unknown> {
  try {
    const m = readMirror(window.localStorage) as { aiProviders?: { local?: unknown } };
    const l = m.aiProviders?.local;
    return l && typeof l === 'object' ? (l as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

/** A query over the library, or with `scope` "current-workspace" over one workspace's files (the core's search only). */
export async function queryLocalKnowledge(question: string, storage: lib.StorageRef, limit = 6, within?: { scope: string; workspaceId: string }): Promise<KnowledgeResult> {
  const q = question.trim();
  if (!q) return { query: question, hits: [], contextPack: '', totalCandidates: 0, answerDraft: '', answerCitations: [] };
  const keep = Math.max(1, limit);
  const local = storedLocalModel();
  const finish = (hits: Citation[], total: number): KnowledgeResult => ({ query: q, hits, contextPack: contextPack(hits), totalCandidates: total, ...answerDraft(q, hits) });
  if (hasNativeDesktopBridge()) {
    try {
      const raw = await queryNativeLocalKnowledge<unknown>(q, storage.dbPath, keep, within?.scope, within?.workspaceId);
      const found = (Array.isArray(raw) ? raw : []).map(normalizeCitation).filter((c): c is Citation => c !== null);
      return finish((await rerankHits(q, found, local)).slice(0, keep), found.length);
    } catch {
      // the library is scored here instead
    }
  }
  const safe = <T>(p: Promise<T[]>) => p.catch(() => [] as T[]);
  const [viewpoints, annotations, clips, papers, books] = await Promise.all([
    safe(lib.listViewpoints(storage)), safe(lib.listAnnotations(storage)), safe(lib.listClips(storage, 12)), safe(lib.listPapers(storage)), safe(lib.listBooks(storage)),
  ]);
  const scored = scoreLibrary(q, { viewpoints, annotations, clips, papers, books });
  const top = await rerankHits(q, scored.slice(0, Math.max(keep, 12)), local);
  return finish(top.slice(0, keep), scored.length);
}
