// The graph workbench's rules: the query history, kind filters, source groups of hits, the
// reader context and the viewpoint kept from an answer draft.
import type { Citation } from '../data/records';

export const KINDS = ['VIEWPOINT', 'ANNOTATION', 'CLIP', 'PAPER', 'BOOK'] as const;
export type KindFilter = 'ALL' | (typeof KINDS)[number];
export const KIND_LABELS: Record<string, string> = { VIEWPOINT: '观点', ANNOTATION: '批注', PAPER: '论文', BOOK: '图书' };
export const kindLabel = (k: string) => KIND_LABELS[k] ?? '剪藏';
export const HISTORY_LIMIT = 8;
export const historyKey = (dbPath?: string) => `kv48-desktop-rag-history:${dbPath ?? ''}`;

export function readHistory(raw: string | null): string[] {
  try {
    const v = raw ? JSON.parse(raw) : [];
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string' && x.trim() !== '').slice(0, HISTORY_LIMIT) : [];
  } catch {
    return [];
  }
}
export const pushHistory = (list: string[], q: string) => [q, ...list.filter((x) => x !== q)].slice(0, HISTORY_LIMIT);

/** The filter a route's `kind` asks for: one of the kinds, else "ALL"; null when it asks nothing. */
export function kindFromRoute(kind: string | null): KindFilter | null {
  if (kind === null) return null;
  const k = kind.trim().toUpperCase();
  return (KINDS as readonly string[]).includes(k) ? (k as KindFilter) : 'ALL';
}

export interface SourceGroup {
  key: string;
  label: string;
  count: number;
  lead: Citation;
}
export function sourceGroups(hits: Citation[]): SourceGroup[] {
  const groups = new Map<string, SourceGroup>();
  for (const h of hits) {
    const key = `${h.kind}:${h.sourceType ?? ''}`;
    const g = groups.get(key);
    if (!g) groups.set(key, { key, label: `${kindLabel(h.kind)} · ${h.sourceType || '未标注来源'}`, count: 1, lead: h });
    else {
      g.count++;
      if (h.score > g.lead.score) g.lead = h;
    }
  }
  return [...groups.values()].sort((a, b) => b.count - a.count || a.label.localeCompare(b.label));
}

export interface SourceContext {
  from: string;
  resource: string | null;
  block: string | null;
}
export function sourceContext(p: URLSearchParams): SourceContext | null {
  if (!p.has('from') && !p.has('resource') && !p.has('block')) return null;
  return { from: p.get('from') || 'graph', resource: p.get('resource'), block: p.get('block') };
}
export function returnRoute(c: SourceContext | null): string | null {
  if (!c || c.from !== 'reader' || !c.resource) return null;
  return `/desktop/reader/${c.resource}` + (c.block ? `?block=${encodeURIComponent(c.block)}` : '');
}

export function draftSourceId(query: string): string {
  return Array.from(query.trim().replace(/\s+/g, '-')).slice(0, 48).join('') || 'local-rag';
}
export function draftViewpointContent(draft: string, citations: string[]): string {
  return `${draft}\n\nSources:\n${citations.join('\n')}`;
}
