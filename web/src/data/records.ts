// Reading library records from the core or from browser storage: either name form of a field,
// defaults filled in, records missing a required field dropped.
import { newId } from '../lib/ids';

type Raw = Record<string, unknown>;
const isObj = (v: unknown): v is Raw => !!v && typeof v === 'object' && !Array.isArray(v);
const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const nonBlank = (v: unknown): string | null => (typeof v === 'string' && v.trim() !== '' ? v : null);
const snake = (k: string) => k.replace(/[A-Z]/g, (c) => '_' + c.toLowerCase());
/** The camelCase field, else its snake_case twin. */
export function field(r: Raw, key: string): unknown {
  return r[key] !== undefined ? r[key] : r[snake(key)];
}

export type SyncState = 'PENDING_PUSH' | 'SYNCED' | 'PENDING_DELETE';
const SYNC: SyncState[] = ['PENDING_PUSH', 'SYNCED', 'PENDING_DELETE'];
const syncOf = (v: unknown): SyncState => (SYNC.includes(v as SyncState) ? (v as SyncState) : 'SYNCED');

export interface Citation {
  id: string;
  kind: string;
  title: string;
  snippet: string;
  citation: string;
  updatedAt: string;
  sourceType: string | null;
  sourceId: string | null;
  targetId: string | null;
  blockId: string | null;
}
const CITATION_KINDS = ['VIEWPOINT', 'ANNOTATION', 'CLIP', 'PAPER', 'BOOK', 'ARTICLE'];
export function normalizeCitations(v: unknown): Citation[] {
  if (!Array.isArray(v)) return [];
  const out: Citation[] = [];
  for (const c of v) {
    if (!isObj(c)) continue;
    const id = text(c.id), kind = text(c.kind), title = text(c.title), snippet = text(c.snippet), citation = text(c.citation);
    const updatedAt = text(field(c, 'updatedAt'));
    if (!id || !kind || !CITATION_KINDS.includes(kind) || title === undefined || snippet === undefined || citation === undefined || !updatedAt) continue;
    const opt = (k: string) => text(field(c, k)) ?? null;
    out.push({ id, kind, title, snippet, citation, updatedAt, sourceType: opt('sourceType'), sourceId: opt('sourceId'), targetId: opt('targetId'), blockId: opt('blockId') });
  }
  return out;
}

export interface Viewpoint {
  id: string;
  content: string;
  isPrivate: boolean;
  sourceType: string | null;
  sourceId: string | null;
  citations: Citation[];
  createdAt: string;
  updatedAt: string;
  syncStatus: SyncState;
  versionHash: string;
}
export function normalizeViewpoint(v: unknown): Viewpoint | null {
  if (!isObj(v)) return null;
  const id = text(v.id), content = text(v.content), createdAt = text(field(v, 'createdAt'));
  if (!id || content === undefined || !createdAt) return null;
  let sourceType = text(field(v, 'sourceType')) ?? null;
  let sourceId = text(field(v, 'sourceId')) ?? null;
  if (sourceType === null && sourceId === null && typeof v.source === 'string') {
    const i = v.source.indexOf(':');
    sourceType = i < 0 ? v.source : v.source.slice(0, i);
    sourceId = i < 0 ? null : v.source.slice(i + 1);
  }
  const isPrivate = typeof field(v, 'isPrivate') === 'boolean' ? (field(v, 'isPrivate') as boolean) : v.is_public === false;
  return {
    id,
    content,
    isPrivate,
    sourceType,
    sourceId,
    citations: normalizeCitations(v.citations),
    createdAt,
    updatedAt: text(field(v, 'updatedAt')) ?? createdAt,
    syncStatus: syncOf(field(v, 'syncStatus')),
    versionHash: text(field(v, 'versionHash')) ?? 'vp-' + newId(),
  };
}

export interface Annotation {
  id: string;
  targetType: 'ARTICLE' | 'PAPER';
  targetId: string;
  blockId: string;
  selectedText: string;
  note: string;
  type: 'highlight' | 'viewpoint' | 'paid';
  author: string;
  isPaid: boolean;
  price: number;
  isUnlocked: boolean;
  highlightColor: string | null;
  sourceType: string | null;
  sourceId: string | null;
  citations: Citation[];
  createdAt: string;
  updatedAt: string;
  syncStatus: SyncState;
  versionHash: string;
  [extra: string]: unknown;
}
export function normalizeAnnotation(a: unknown): Annotation | null {
  if (!isObj(a)) return null;
  const targetType = field(a, 'targetType');
  let blockId = text(field(a, 'blockId'));
  if (!blockId) {
    const loc = field(a, 'locatorJson');
    try {
      const parsed = typeof loc === 'string' ? JSON.parse(loc) : loc;
      if (isObj(parsed)) blockId = text(parsed.blockId);
    } catch {
      // An unreadable locator gives no block.
    }
  }
  const id = text(a.id), targetId = text(field(a, 'targetId')), selectedText = text(field(a, 'selectedText'));
  const note = text(a.note) ?? text(a.content), createdAt = text(field(a, 'createdAt'));
  if (!id || (targetType !== 'ARTICLE' && targetType !== 'PAPER') || !targetId || !blockId || selectedText === undefined || note === undefined || !createdAt)
    return null;
  const type = a.type === 'viewpoint' || a.type === 'paid' ? a.type : 'highlight';
  const isPaid = field(a, 'isPaid') === true || a.is_paid_layer === true;
  const unlocked = field(a, 'isUnlocked');
  return {
    ...a,
    id,
    targetType,
    targetId,
    blockId,
    selectedText,
    note,
    type,
    author: text(a.author) ?? '我',
    isPaid,
    price: typeof a.price === 'number' ? a.price : 0,
    isUnlocked: typeof unlocked === 'boolean' ? unlocked : !isPaid,
    highlightColor: text(field(a, 'highlightColor')) ?? null,
    sourceType: text(field(a, 'sourceType')) ?? null,
    sourceId: text(field(a, 'sourceId')) ?? null,
    citations: normalizeCitations(a.citations),
    createdAt,
    updatedAt: text(field(a, 'updatedAt')) ?? createdAt,
    syncStatus: syncOf(field(a, 'syncStatus')),
    versionHash: text(field(a, 'versionHash')) ?? 'ann-' + newId(),
  };
}

export interface Flashcard {
  id: string;
  front: string;
  back: string;
  source: string;
  sourceType: string | null;
  sourceId: string | null;
  level: number;
  daysUntilReview: number;
  reviewCount: number;
  lastReviewedAt: string | null;
  ease: number;
  rep: number;
  interval: number;
  createdAt: string;
  updatedAt: string;
  [extra: string]: unknown;
}
const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
export function normalizeFlashcard(f: unknown): Flashcard | null {
  if (!isObj(f)) return null;
  const id = text(f.id), front = text(f.front), back = text(f.back), createdAt = text(field(f, 'createdAt'));
  if (!id || front === undefined || back === undefined || !createdAt) return null;
  const sourceType = text(field(f, 'sourceType')) ?? null, sourceId = text(field(f, 'sourceId')) ?? null;
  return {
    ...f,
    id,
    front,
    back,
    source: nonBlank(f.source) ?? (sourceType && sourceId ? `${sourceType}:${sourceId}` : '本地闪卡'),
    sourceType,
    sourceId,
    level: num(f.level, 1),
    daysUntilReview: num(field(f, 'daysUntilReview'), 0),
    reviewCount: num(field(f, 'reviewCount'), 0),
    lastReviewedAt: text(field(f, 'lastReviewedAt')) ?? null,
    ease: num(f.ease, 2.5),
    rep: num(f.rep, 0),
    interval: num(f.interval, 0),
    createdAt,
    updatedAt: text(field(f, 'updatedAt')) ?? createdAt,
  };
}

export interface LibraryItem {
  id: string;
  title: string;
  sourceUrl: string;
  createdAt: string;
  updatedAt: string;
  syncStatus: SyncState;
  versionHash: string;
  [extra: string]: unknown;
}
export interface Paper extends LibraryItem {
  authors: string[];
  abstract: string;
  year: number;
  arxivId: string | null;
  doi: string | null;
  pdfUrl: string | null;
}
export interface Book extends LibraryItem {
  authorString: string | null;
  isbn: string | null;
  coverImageUrl: string | null;
}
export interface Article extends LibraryItem {
  summary?: string | null;
  siteName?: string | null;
  markdownKey?: string | null;
}
const IMPORTED = ['latestIngestId', 'remoteEntityType', 'remoteEntityId', 'remoteStatus', 'remoteMessage', 'remoteUpdatedAt'];
function base(r: Raw): LibraryItem | null {
  const id = text(r.id), title = text(r.title), sourceUrl = text(field(r, 'sourceUrl'));
  const createdAt = text(field(r, 'createdAt')), updatedAt = text(field(r, 'updatedAt')), versionHash = text(field(r, 'versionHash'));
  const sync = field(r, 'syncStatus');
  if (!id || title === undefined || sourceUrl === undefined || !createdAt || !updatedAt || !versionHash || !SYNC.includes(sync as SyncState)) return null;
  const out: LibraryItem = { ...r, id, title, sourceUrl, createdAt, updatedAt, syncStatus: sync as SyncState, versionHash };
  for (const k of IMPORTED) out[k] = nonBlank(field(r, k));
  return out;
}
export function normalizePaper(p: unknown): Paper | null {
  if (!isObj(p)) return null;
  const b = base(p);
  const authors = p.authors, abstract = text(p.abstract);
  if (!b || !Array.isArray(authors) || abstract === undefined) return null;
  const opt = (k: string) => text(field(p, k)) ?? null;
  return { ...b, authors: authors.filter((a): a is string => typeof a === 'string'), abstract, year: num(p.year, 0), arxivId: opt('arxivId'), doi: opt('doi'), pdfUrl: opt('pdfUrl') };
}
export function normalizeBook(p: unknown): Book | null {
  if (!isObj(p)) return null;
  const b = base(p);
  if (!b) return null;
  const opt = (k: string) => text(field(p, k)) ?? null;
  return { ...b, authorString: opt('authorString'), isbn: opt('isbn'), coverImageUrl: opt('coverImageUrl') };
}
export function normalizeArticle(p: unknown): Article | null {
  if (!isObj(p)) return null;
  const b = base(p);
  if (!b) return null;
  const opt = (k: string) => text(field(p, k)) ?? null;
  return { ...b, summary: opt('summary'), siteName: opt('siteName'), markdownKey: opt('markdownKey') };
}

export function normalizeList<T>(list: unknown, one: (v: unknown) => T | null): T[] {
  if (!Array.isArray(list)) return [];
  const out: T[] = [];
  for (const v of list) {
    const r = one(v);
    if (r) out.push(r);
  }
  return out;
}
