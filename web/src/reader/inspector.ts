// The research inspector's rules: the citation hits it builds from the library's records, their
// identity, groups and counts, the clips that match a block, the workbench note, and the store
// inputs of its write-backs. Everything here is pure; the panel in ResearchInspector.tsx calls it.
import type { Annotation, Citation, Clip, Viewpoint } from '../data/records';
import type { NativeAnnotationInput, NativeFlashcardInput } from '../lib/commands';
import type { ViewpointInput } from '../data/library';
import type { AudioTrack } from '../audio/queue';
import type { PaperBlock } from './paperJobs';

const now = () => new Date().toISOString();
const collapse = (t: string) => t.replace(/\s+/g, ' ').trim();
const hit = (h: Omit<Citation, 'workspaceId' | 'relativePath' | 'fileKind' | 'score' | 'updatedAt'> & Partial<Citation>): Citation => ({
  workspaceId: null, relativePath: null, fileKind: null, score: 1, updatedAt: now(), ...h,
});

export interface InspectorBlock {
  id: string;
  text: string;
  type: string;
}
/** The blocks notes can point at: paragraphs, quotes and section headings, the first ten. */
export function annotatableBlocks(blocks: PaperBlock[]): InspectorBlock[] {
  return blocks.filter((b) => b.type === 'p' || b.type === 'quote' || b.type === 'h2').slice(0, 10).map((b) => ({ id: b.id, text: b.text, type: b.type }));
}

// ---- hits ------------------------------------------------------------------------------------

/** A block of reader R as a hit, `type` naming the write path ("READER_BLOCK", "READER_RAG", ...). */
export function readerBlockHit(R: string, blockId: string, type: string, text: string): Citation {
  return hit({
    id: `${R}:${blockId}:${type}`, kind: 'ANNOTATION', title: `Reader Block · ${blockId}`, snippet: text, citation: `Reader Block · ${R}/${blockId}`,
    sourceType: type, sourceId: `${R}:${blockId}`, targetId: R, blockId,
  });
}

export interface WorkspaceFileRef {
  fileId: string;
  workspaceId: string;
  title: string;
  fileName: string;
  relativePath: string;
  fileKind: string;
  updatedAt?: string;
}
export function workspaceFileHit(f: WorkspaceFileRef, blockId: string | null, text: string): Citation {
  return hit({
    id: `workspace-file:${f.fileId}:${blockId || 'file'}`, kind: 'WORKSPACE_FILE', title: f.title || f.fileName || 'Workspace File', snippet: text,
    citation: `Workspace File · ${f.relativePath || f.fileId}` + (blockId ? `#${blockId}` : ''),
    sourceType: 'WORKSPACE_FILE', sourceId: blockId ? `${f.fileId}:${blockId}` : f.fileId, targetId: f.fileId, blockId,
    workspaceId: f.workspaceId, relativePath: f.relativePath, fileKind: f.fileKind, ...(f.updatedAt ? { updatedAt: f.updatedAt } : {}),
  });
}

const afterColon = (s: string | null) => {
  const i = s?.indexOf(':') ?? -1;
  return i >= 0 ? s!.slice(i + 1) : null;
};
export function viewpointHit(v: Viewpoint): Citation {
  return hit({
    id: v.id, kind: 'VIEWPOINT', title: 'Local Viewpoint', snippet: v.content,
    citation: v.sourceType ? (v.sourceId ? `${v.sourceType} · ${v.sourceId}` : v.sourceType) : 'UNKNOWN',
    sourceType: v.sourceType, sourceId: v.sourceId, targetId: null, blockId: afterColon(v.sourceId),
  });
}
export function annotationHit(a: Annotation): Citation {
  return hit({
    id: a.id, kind: 'ANNOTATION', title: `${a.targetType} Annotation`, snippet: [a.selectedText, a.note].filter((x) => x).join('\n'),
    citation: a.sourceType ? `Annotation · ${a.sourceType}` + (a.sourceId ? `/${a.sourceId}` : '') : `Annotation · ${a.targetType}/${a.targetId}#${a.blockId}`,
    sourceType: a.sourceType, sourceId: a.sourceId, targetId: a.targetId, blockId: a.blockId, updatedAt: a.updatedAt,
  });
}
export function clipHit(c: Clip): Citation {
  return hit({
    id: c.id, kind: 'CLIP', title: c.pageTitle || 'Extension Clip', snippet: [c.selectedText, c.note, c.url].filter((x) => x).join('\n'),
    citation: `Clip · ${c.extensionId}`, sourceType: 'EXTENSION_CLIP', sourceId: c.id, targetId: null, blockId: null, updatedAt: c.updatedAt,
  });
}
export function audioKind(sourceType: string | null, sourceId: string | null): string | null {
  if (!sourceType && !sourceId) return null;
  const t = (sourceType ?? '').toUpperCase();
  if (t.includes('CLIP')) return 'CLIP';
  if (t.includes('PAPER')) return 'PAPER';
  if (t.includes('BOOK')) return 'BOOK';
  if (t.startsWith('READER_') || t.includes('ANNOTATION')) return 'ANNOTATION';
  return 'VIEWPOINT';
}
/** A queued audio item as a hit; none when the item names no source. */
export function audioHit(t: AudioTrack): Citation | null {
  const kind = audioKind(t.sourceType, t.sourceId);
  if (!kind) return null;
  const sid = t.sourceId ?? '';
  const i = sid.indexOf(':');
  return hit({
    id: t.id, kind, title: t.title, snippet: t.transcript || t.title, citation: t.sourceLabel || t.title,
    sourceType: t.sourceType, sourceId: t.sourceId, targetId: i >= 0 ? sid.slice(0, i) : sid || null, blockId: i >= 0 ? sid.slice(i + 1) || null : null,
    updatedAt: t.generatedAt ?? now(),
  });
}

/** What makes two hits the same, the first one kept. */
export function hitKey(h: Citation): string {
  if (h.targetId && h.blockId) return `${h.kind}:${h.targetId}:${h.blockId}:${h.citation}`;
  if (h.sourceType || h.sourceId) return `${h.kind}:${h.sourceType || 'UNKNOWN'}:${h.sourceId || 'UNKNOWN'}:${h.citation}`;
  return `${h.kind}:${h.id}:${h.citation}`;
}
export function dedupeHits(hits: Citation[]): Citation[] {
  const seen = new Set<string>();
  return hits.filter((h) => {
    const k = hitKey(h);
    if (seen.has(k)) return false;
    seen.add(k);
    return true;
  });
}

/** A viewpoint's content with its sources listed below it. */
export function viewpointTextFromHits(content: string, hits: Citation[]): string {
  const cites = [...new Set(hits.map((h) => h.citation.trim()).filter(Boolean))];
  return cites.length ? `${content}\n\nSources:\n${cites.join('\n')}` : content;
}
const GENERIC = new Set(['Local Viewpoint', 'Extension Clip', 'Local Paper', 'Local Book']);
export function hitText(h: Citation): string {
  const snippet = collapse(h.snippet);
  if (!snippet) return h.title || h.citation;
  const generic = GENERIC.has(h.title) || h.title.endsWith(' Annotation');
  return !generic && h.title && !snippet.includes(h.title) ? `${h.title}\n${snippet}` : snippet;
}
export const hitLine = (h: Citation) => `代表命中：${collapse(h.snippet) || h.citation}`;

export const KIND_LABELS: Record<string, string> = { VIEWPOINT: '观点', ANNOTATION: '批注', PAPER: '论文', BOOK: '图书', ARTICLE: '文章' };
export const kindLabel = (kind: string) => KIND_LABELS[kind] ?? '剪藏';

export interface CitationGroup {
  key: string;
  label: string;
  count: number;
  lead: Citation;
  hits: Citation[];
}
/** The hits an answer cites, grouped by kind and source type; the largest groups first unless `sorted` is off. */
export function citationGroups(hits: Citation[], answerCitations: string[], sorted = true): CitationGroup[] {
  const cited = hits.filter((h) => answerCitations.includes(h.citation));
  const groups = new Map<string, CitationGroup>();
  for (const h of cited) {
    const key = `${h.kind}:${h.sourceType || 'UNKNOWN'}`;
    const g = groups.get(key);
    if (g) {
      g.count += 1;
      g.hits.push(h);
      if (h.score > g.lead.score) g.lead = h;
    } else {
      groups.set(key, { key, label: `${kindLabel(h.kind)} · ${h.sourceType || '未标注来源'}`, count: 1, lead: h, hits: [h] });
    }
  }
  const list = [...groups.values()];
  return sorted ? list.sort((a, b) => b.count - a.count || a.label.localeCompare(b.label)) : list;
}

/**
 * The citations a local model's answer refers to. The answer was asked over the block query's
 * context pack, where hit n stands as "[#n] {citation}", so the answer cites a hit by that number
 * or by its citation text; the citations come back in pack order, each once.
 */
export function modelAnswerCitations(answer: string, hits: Citation[]): string[] {
  const numbers = new Set([...answer.matchAll(/\[#(\d+)\]/g)].map((m) => Number(m[1])));
  const out: string[] = [];
  hits.forEach((h, i) => {
    const cited = numbers.has(i + 1) || (h.citation.trim() !== '' && answer.includes(h.citation));
    if (cited && !out.includes(h.citation)) out.push(h.citation);
  });
  return out;
}

/** Hits per block of reader R (or of no target), with the query that found them. */
export function blockHitCounts(hits: Citation[], R: string, query: string): Map<string, { count: number; query: string }> {
  const out = new Map<string, { count: number; query: string }>();
  for (const h of hits) {
    if (!h.blockId) continue;
    const target = h.targetId || (h.sourceId ? h.sourceId.split(':')[0] : '') || null;
    if (target && target !== R) continue;
    const cur = out.get(h.blockId);
    out.set(h.blockId, { count: (cur?.count ?? 0) + 1, query });
  }
  return out;
}
export const ragBadge = (c: { count: number; query: string }) => `${c.count} RAG · ${[...c.query].slice(0, 24).join('')}`;

const TOKEN_SPLIT = /[\s,.;:!?()[\]{}"'\-_/\\]+/;
export function blockTokens(text: string): string[] {
  return text.toLowerCase().split(TOKEN_SPLIT).filter((t) => t.length >= 3);
}
/** The recent clips that belong to a block: the first four matches, else the first three clips. */
export function matchClips(clips: Clip[], blockText: string): Clip[] {
  const lower = blockText.toLowerCase();
  const tokens = blockTokens(blockText);
  const matches = clips.filter((c) => {
    const sel = (c.selectedText ?? '').trim().toLowerCase();
    if (sel && lower.includes(sel)) return true;
    const hay = [c.pageTitle, c.selectedText, c.note, c.url].map((x) => (x ?? '').toLowerCase()).join(' ');
    return tokens.some((t) => hay.includes(t));
  });
  return matches.length ? matches.slice(0, 4) : clips.slice(0, 3);
}

// ---- the resource's own records --------------------------------------------------------------

export const annotationsOf = (annotations: Annotation[], R: string) => annotations.filter((a) => a.targetId === R);
export function annotationCounts(annotations: Annotation[], R: string): Map<string, number> {
  const m = new Map<string, number>();
  for (const a of annotationsOf(annotations, R)) m.set(a.blockId, (m.get(a.blockId) ?? 0) + 1);
  return m;
}
const citesR = (v: Viewpoint, R: string) => v.citations.some((c) => c.targetId === R);
/** Viewpoints drawn from R or citing it, newest updated first. */
export function resourceViewpoints(viewpoints: Viewpoint[], R: string): Viewpoint[] {
  return viewpoints.filter((v) => (v.sourceId ?? '').startsWith(`${R}:`) || citesR(v, R)).sort((a, b) => b.updatedAt.localeCompare(a.updatedAt));
}
export function viewpointCounts(viewpoints: Viewpoint[], R: string): Map<string, number> {
  const m = new Map<string, number>();
  for (const v of viewpoints)
    for (const b of new Set(v.citations.filter((c) => c.targetId === R && c.blockId).map((c) => c.blockId!))) m.set(b, (m.get(b) ?? 0) + 1);
  return m;
}
export const blockViewpoints = (viewpoints: Viewpoint[], R: string, blockId: string) =>
  resourceViewpoints(viewpoints, R).filter((v) => v.sourceId === `${R}:${blockId}` || v.citations.some((c) => c.targetId === R && c.blockId === blockId));

/** The last three audio items that came from R, newest first. */
export function recentAudio(queue: AudioTrack[], R: string): AudioTrack[] {
  const route = `/desktop/reader/${R}`;
  return queue
    .filter((t) => (t.sourceRoute ?? '').includes(route) || (t.sourceId ?? '').startsWith(`${R}:`) || t.sourceId === R)
    .slice(-3)
    .reverse();
}

// ---- the annotation workbench ----------------------------------------------------------------

export interface Workbench {
  blockId: string;
  selectedText: string;
  note: string;
  citations: Citation[];
}
export const emptyWorkbench = (blockId = 'p0'): Workbench => ({ blockId, selectedText: '', note: '', citations: [] });
/** A text added below the note after a blank line, unless the note holds it already. */
export function appendNote(note: string, text: string): string {
  const t = note.trim();
  const add = text.trim();
  if (!add) return note;
  if (!t) return add;
  return t.includes(add) ? note : `${t}\n\n${add}`;
}
export const inject = (w: Workbench, text: string, hits: Citation[]): Workbench => ({ ...w, note: appendNote(w.note, text), citations: dedupeHits([...w.citations, ...hits]) });

export function selectionNote(w: Workbench, selection: string): string {
  return w.note.includes(selection) ? w.note : appendNote(w.note, `选区引用：${selection}`);
}

// ---- store inputs of the write-backs ---------------------------------------------------------

export function workbenchAnnotation(T: string, R: string, w: Workbench): NativeAnnotationInput {
  return {
    targetType: T, targetId: R, blockId: w.blockId, selectedText: w.selectedText, note: w.note.trim(),
    sourceType: 'READER_WORKBENCH', sourceId: `${R}:${w.blockId}`,
    citations: dedupeHits([...w.citations, readerBlockHit(R, w.blockId, 'READER_WORKBENCH', w.selectedText || w.note.trim())]),
  };
}
export const flashcardDefaults = { level: 1, daysUntilReview: 0 };
export function blockFlashcard(R: string, b: InspectorBlock): NativeFlashcardInput {
  return { front: `${R}/${b.id} 的关键段落是什么？`, back: b.text, source: `Reader Block · ${R}`, sourceType: 'READER_BLOCK', sourceId: `${R}:${b.id}`, ...flashcardDefaults };
}
export function annotationFlashcard(a: Annotation): NativeFlashcardInput | null {
  const back = (a.note || a.selectedText).trim();
  if (!back) return null;
  return {
    front: `${a.targetId}/${a.blockId} 的批注重点是什么？`, back,
    source: a.sourceType ? `${a.sourceType} · ${a.sourceId ?? ''}`.replace(/ · $/, '') : `Annotation · ${a.targetId}#${a.blockId}`,
    sourceType: a.sourceType, sourceId: a.sourceId, ...flashcardDefaults,
  };
}
export function viewpointFlashcard(v: Viewpoint): NativeFlashcardInput {
  return {
    front: '这条观点的关键内容是什么？', back: v.content,
    source: v.sourceType ? (v.sourceId ? `${v.sourceType} · ${v.sourceId}` : v.sourceType) : 'UNKNOWN', sourceType: v.sourceType, sourceId: v.sourceId, ...flashcardDefaults,
  };
}
export function audioFlashcard(t: AudioTrack): NativeFlashcardInput | null {
  const back = (t.transcript || t.title).trim();
  if (!back) return null;
  return { front: `${t.title} 的关键内容是什么？`, back, source: t.sourceLabel || t.title, sourceType: t.sourceType, sourceId: t.sourceId, ...flashcardDefaults };
}

export type SaveKind = 'READER_RAG' | 'READER_LOCAL_MODEL';
/** An answer (the block query's draft or the model's) kept as a viewpoint with its hits. */
export function answerViewpoint(R: string, b: InspectorBlock, answer: string, hits: Citation[], kind: SaveKind): ViewpointInput {
  return {
    content: viewpointTextFromHits(answer, hits), isPrivate: true, sourceType: kind, sourceId: `${R}:${b.id}`,
    citations: dedupeHits([...hits, readerBlockHit(R, b.id, kind, b.text)]),
  };
}
export function hitViewpoint(R: string, b: InspectorBlock, h: Citation, kind: SaveKind): ViewpointInput {
  return { content: viewpointTextFromHits(hitText(h), [h]), isPrivate: true, sourceType: kind, sourceId: `${R}:${b.id}`, citations: dedupeHits([h, readerBlockHit(R, b.id, kind, b.text)]) };
}
export function annotationViewpoint(a: Annotation): ViewpointInput | null {
  const text = (a.note || a.selectedText).trim();
  if (!text) return null;
  const hits = dedupeHits([annotationHit(a), ...a.citations]);
  return {
    content: viewpointTextFromHits(text, hits), isPrivate: true,
    sourceType: a.sourceType || 'READER_WORKBENCH', sourceId: a.sourceType ? a.sourceId : `${a.targetId}:${a.blockId}`, citations: hits,
  };
}
export function audioViewpoint(t: AudioTrack): ViewpointInput | null {
  const text = (t.transcript || t.title).trim();
  if (!text) return null;
  const h = audioHit(t);
  return {
    content: viewpointTextFromHits(text, h ? [h] : []), isPrivate: true,
    sourceType: t.sourceType || 'MANUAL', sourceId: t.sourceType ? t.sourceId : t.id, citations: h ? [h] : [],
  };
}

/** The graph workbench asked about a passage of R; without text the plain graph. */
export function graphRoute(R: string, blockId: string, text: string): string {
  const q = text.trim();
  if (!q) return '/desktop/graph';
  const p = new URLSearchParams({ q, kind: 'ANNOTATION', from: 'reader', resource: R, block: blockId });
  return `/desktop/graph?${p.toString()}`;
}
