// The library records exactly as the core writes and reads them: the same keys in the same
// order. Reading a record (from the core or from browser storage) accepts either name form of a
// field, fills defaults, and drops a record that misses a required field.
import { newId } from '../lib/ids';

type Raw = Record<string, unknown>;
const isObj = (v: unknown): v is Raw => !!v && typeof v === 'object' && !Array.isArray(v);
const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const nonBlank = (v: unknown): string | null => (typeof v === 'string' && v.trim() !== '' ? v : null);
const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const int = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? Math.round(v) : d);
const snake = (k: string) => k.replace(/[A-Z]/g, (c) => '_' + c.toLowerCase());
/** The camelCase field, else its snake_case twin. */
export function field(r: Raw, key: string): unknown {
  return r[key] !== undefined ? r[key] : r[snake(key)];
}
const optText = (r: Raw, key: string): string | null => text(field(r, key)) ?? null;
const textList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

export type SyncState = 'PENDING_PUSH' | 'SYNCED' | 'PENDING_DELETE';
const SYNC: SyncState[] = ['PENDING_PUSH', 'SYNCED', 'PENDING_DELETE'];
const syncOf = (v: unknown): SyncState => (SYNC.includes(v as SyncState) ? (v as SyncState) : 'SYNCED');

/** The keys of every record kind, in the core's order (the contract test holds the two together). */
export const RECORD_KEYS = {
  citation: ['id', 'kind', 'title', 'snippet', 'citation', 'sourceType', 'sourceId', 'targetId', 'blockId', 'workspaceId', 'relativePath',
    'fileKind', 'score', 'updatedAt'],
  paper: ['id', 'title', 'authors', 'year', 'arxivId', 'doi', 'sourceUrl', 'pdfUrl', 'abstractText', 'createdAt', 'updatedAt', 'syncStatus',
    'latestIngestId', 'remoteEntityType', 'remoteEntityId', 'remoteStatus', 'remoteMessage', 'remoteUpdatedAt', 'versionHash'],
  book: ['id', 'title', 'authorString', 'isbn', 'coverImageUrl', 'sourceUrl', 'createdAt', 'updatedAt', 'syncStatus', 'latestIngestId',
    'remoteEntityType', 'remoteEntityId', 'remoteStatus', 'remoteMessage', 'remoteUpdatedAt', 'versionHash'],
  article: ['id', 'title', 'authorString', 'sourceUrl', 'canonicalUrl', 'siteName', 'publishedAt', 'summary', 'markdownKey', 'imageKeys',
    'coverImageUrl', 'createdAt', 'updatedAt', 'syncStatus', 'latestIngestId', 'remoteEntityType', 'remoteEntityId', 'remoteStatus',
    'remoteMessage', 'remoteUpdatedAt', 'versionHash'],
  annotation: ['id', 'targetType', 'targetId', 'blockId', 'selectedText', 'note', 'sourceType', 'sourceId', 'citations', 'type', 'isPaid',
    'price', 'isUnlocked', 'author', 'createdAt', 'updatedAt', 'syncStatus', 'versionHash', 'highlightColor'],
  viewpoint: ['id', 'content', 'sourceType', 'sourceId', 'citations', 'isPrivate', 'createdAt', 'updatedAt', 'syncStatus', 'versionHash'],
  flashcard: ['id', 'front', 'back', 'source', 'sourceType', 'sourceId', 'level', 'daysUntilReview', 'reviewCount', 'lastReviewedAt', 'ease',
    'rep', 'interval', 'createdAt', 'updatedAt'],
  clip: ['id', 'extensionId', 'url', 'pageTitle', 'selectedText', 'note', 'htmlBase64', 'source', 'createdAt', 'updatedAt', 'syncStatus',
    'versionHash'],
} as const;

// ---- citations (search hits) -------------------------------------------------------------

export interface Citation {
  id: string;
  kind: string;
  title: string;
  snippet: string;
  citation: string;
  sourceType: string | null;
  sourceId: string | null;
  targetId: string | null;
  blockId: string | null;
  workspaceId: string | null;
  relativePath: string | null;
  fileKind: string | null;
  score: number;
  updatedAt: string;
}
// The kinds the interface makes and the kinds the core's search and workspace blocks make.
export const CITATION_KINDS = ['VIEWPOINT', 'ANNOTATION', 'CLIP', 'PAPER', 'BOOK', 'ARTICLE', 'WORKSPACE_FILE'];
export function normalizeCitation(c: unknown): Citation | null {
  if (!isObj(c)) return null;
  const id = text(c.id), kind = text(c.kind), title = text(c.title), snippet = text(c.snippet), citation = text(c.citation);
  const updatedAt = text(field(c, 'updatedAt'));
  if (!id || !kind || !CITATION_KINDS.includes(kind) || title === undefined || snippet === undefined || citation === undefined || !updatedAt)
    return null;
  return {
    id, kind, title, snippet, citation,
    sourceType: optText(c, 'sourceType'), sourceId: optText(c, 'sourceId'), targetId: optText(c, 'targetId'), blockId: optText(c, 'blockId'),
    workspaceId: optText(c, 'workspaceId'), relativePath: optText(c, 'relativePath'), fileKind: optText(c, 'fileKind'),
    score: num(c.score, 0),
    updatedAt,
  };
}
export function normalizeCitations(v: unknown): Citation[] {
  return normalizeList(v, normalizeCitation);
}

// ---- viewpoints --------------------------------------------------------------------------

export interface Viewpoint {
  id: string;
  content: string;
  sourceType: string | null;
  sourceId: string | null;
  citations: Citation[];
  isPrivate: boolean;
  createdAt: string;
  updatedAt: string;
  syncStatus: SyncState;
  versionHash: string;
}
export function normalizeViewpoint(v: unknown): Viewpoint | null {
  if (!isObj(v)) return null;
  const id = text(v.id), content = text(v.content), createdAt = text(field(v, 'createdAt'));
  if (!id || content === undefined || !createdAt) return null;
  let sourceType = optText(v, 'sourceType');
  let sourceId = optText(v, 'sourceId');
  if (sourceType === null && sourceId === null && typeof v.source === 'string') {
    const i = v.source.indexOf(':');
    sourceType = i < 0 ? v.source : v.source.slice(0, i);
    sourceId = i < 0 ? null : v.source.slice(i + 1);
  }
  const given = field(v, 'isPrivate');
  return {
    id,
    content,
    sourceType,
    sourceId,
    citations: normalizeCitations(v.citations),
    isPrivate: typeof given === 'boolean' ? given : v.is_public === false,
    createdAt,
    updatedAt: text(field(v, 'updatedAt')) ?? createdAt,
    syncStatus: syncOf(field(v, 'syncStatus')),
    versionHash: text(field(v, 'versionHash')) ?? 'vp-' + newId(),
  };
}

// ---- annotations -------------------------------------------------------------------------

export type AnnotationKind = 'highlight' | 'viewpoint' | 'paid';
export interface Annotation {
  id: string;
  /** Whatever the core accepted: "PAPER", "ARTICLE", "BOOK", a workspace file and more. */
  targetType: string;
  targetId: string;
  blockId: string;
  selectedText: string;
  note: string;
  sourceType: string | null;
  sourceId: string | null;
  citations: Citation[];
  type: AnnotationKind;
  isPaid: boolean;
  price: number;
  isUnlocked: boolean;
  author: string;
  createdAt: string;
  updatedAt: string;
  syncStatus: SyncState;
  versionHash: string;
  highlightColor: string | null;
}
function locatorBlock(a: Raw): string | undefined {
  const loc = field(a, 'locatorJson');
  try {
    const parsed = typeof loc === 'string' ? JSON.parse(loc) : loc;
    return isObj(parsed) ? text(parsed.blockId) : undefined;
  } catch {
    return undefined; // an unreadable locator gives no block
  }
}
export function normalizeAnnotation(a: unknown): Annotation | null {
  if (!isObj(a)) return null;
  const blockId = text(field(a, 'blockId')) || locatorBlock(a);
  const id = text(a.id), targetType = nonBlank(field(a, 'targetType')), targetId = text(field(a, 'targetId'));
  const selectedText = text(field(a, 'selectedText'));
  const note = text(a.note) ?? text(a.content), createdAt = text(field(a, 'createdAt'));
  if (!id || !targetType || !targetId || !blockId || selectedText === undefined || note === undefined || !createdAt) return null;
  const type: AnnotationKind = a.type === 'viewpoint' || a.type === 'paid' ? a.type : 'highlight';
  const isPaid = field(a, 'isPaid') === true || a.is_paid_layer === true;
  const unlocked = field(a, 'isUnlocked');
  return {
    id,
    targetType,
    targetId,
    blockId,
    selectedText,
    note,
    sourceType: optText(a, 'sourceType'),
    sourceId: optText(a, 'sourceId'),
    citations: normalizeCitations(a.citations),
    type,
    isPaid,
    price: int(a.price, 0),
    isUnlocked: typeof unlocked === 'boolean' ? unlocked : !isPaid,
    author: text(a.author) ?? text(a.author_name) ?? '我',
    createdAt,
    updatedAt: text(field(a, 'updatedAt')) ?? createdAt,
    syncStatus: syncOf(field(a, 'syncStatus')),
    versionHash: text(field(a, 'versionHash')) ?? 'ann-' + newId(),
    highlightColor: optText(a, 'highlightColor'),
  };
}

// ---- flashcards --------------------------------------------------------------------------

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
}
/** The display source of a card: the given text, else "type:id", else "本地闪卡". */
export function flashcardSource(source: unknown, sourceType: string | null | undefined, sourceId: string | null | undefined): string {
  return nonBlank(source) ?? (sourceType && sourceId ? `${sourceType}:${sourceId}` : '本地闪卡');
}
export function normalizeFlashcard(f: unknown): Flashcard | null {
  if (!isObj(f)) return null;
  const id = text(f.id), front = text(f.front), back = text(f.back), createdAt = text(field(f, 'createdAt'));
  if (!id || front === undefined || back === undefined || !createdAt) return null;
  const sourceType = optText(f, 'sourceType'), sourceId = optText(f, 'sourceId');
  return {
    id,
    front,
    back,
    source: flashcardSource(f.source, sourceType, sourceId),
    sourceType,
    sourceId,
    level: int(f.level, 1),
    daysUntilReview: int(field(f, 'daysUntilReview'), 0),
    reviewCount: int(field(f, 'reviewCount'), 0),
    lastReviewedAt: optText(f, 'lastReviewedAt'),
    ease: num(f.ease, 2.5),
    rep: int(f.rep, 0),
    interval: int(f.interval, 0),
    createdAt,
    updatedAt: text(field(f, 'updatedAt')) ?? createdAt,
  };
}

// ---- papers, books, articles -------------------------------------------------------------

export interface ImportedSource {
  latestIngestId: string | null;
  remoteEntityType: string | null;
  remoteEntityId: string | null;
  remoteStatus: string | null;
  remoteMessage: string | null;
  remoteUpdatedAt: string | null;
}
export interface Paper extends ImportedSource {
  id: string;
  title: string;
  authors: string[];
  year: number;
  arxivId: string | null;
  doi: string | null;
  sourceUrl: string;
  pdfUrl: string | null;
  abstractText: string;
  createdAt: string;
  updatedAt: string;
  syncStatus: SyncState;
  versionHash: string;
}
export interface Book extends ImportedSource {
  id: string;
  title: string;
  authorString: string | null;
  isbn: string | null;
  coverImageUrl: string | null;
  sourceUrl: string;
  createdAt: string;
  updatedAt: string;
  syncStatus: SyncState;
  versionHash: string;
}
export interface Article extends ImportedSource {
  id: string;
  title: string;
  authorString: string | null;
  sourceUrl: string;
  canonicalUrl: string | null;
  siteName: string | null;
  publishedAt: string | null;
  summary: string;
  markdownKey: string | null;
  imageKeys: string[];
  coverImageUrl: string | null;
  createdAt: string;
  updatedAt: string;
  syncStatus: SyncState;
  versionHash: string;
}

interface Common {
  id: string;
  title: string;
  sourceUrl: string;
  createdAt: string;
  updatedAt: string;
  syncStatus: SyncState;
  versionHash: string;
}
function common(r: Raw): Common | null {
  const id = text(r.id), title = text(r.title), sourceUrl = text(field(r, 'sourceUrl'));
  const createdAt = text(field(r, 'createdAt')), updatedAt = text(field(r, 'updatedAt')), versionHash = text(field(r, 'versionHash'));
  const sync = field(r, 'syncStatus');
  if (!id || title === undefined || sourceUrl === undefined || !createdAt || !updatedAt || !versionHash || !SYNC.includes(sync as SyncState)) return null;
  return { id, title, sourceUrl, createdAt, updatedAt, syncStatus: sync as SyncState, versionHash };
}
// Imported-source fields: a non-blank text, else null.
function imported(r: Raw): ImportedSource {
  const t = (k: string) => nonBlank(field(r, k));
  return {
    latestIngestId: t('latestIngestId'),
    remoteEntityType: t('remoteEntityType'),
    remoteEntityId: t('remoteEntityId'),
    remoteStatus: t('remoteStatus'),
    remoteMessage: t('remoteMessage'),
    remoteUpdatedAt: t('remoteUpdatedAt'),
  };
}
export function normalizePaper(p: unknown): Paper | null {
  if (!isObj(p)) return null;
  const c = common(p);
  // Records kept by earlier browser builds named the abstract "abstract".
  const abstractText = text(field(p, 'abstractText')) ?? text(p.abstract);
  if (!c || !Array.isArray(p.authors) || abstractText === undefined) return null;
  const i = imported(p);
  return {
    id: c.id, title: c.title, authors: textList(p.authors), year: int(p.year, 0), arxivId: optText(p, 'arxivId'), doi: optText(p, 'doi'),
    sourceUrl: c.sourceUrl, pdfUrl: optText(p, 'pdfUrl'), abstractText, createdAt: c.createdAt, updatedAt: c.updatedAt, syncStatus: c.syncStatus,
    ...i, versionHash: c.versionHash,
  };
}
export function normalizeBook(b: unknown): Book | null {
  if (!isObj(b)) return null;
  const c = common(b);
  if (!c) return null;
  const i = imported(b);
  return {
    id: c.id, title: c.title, authorString: optText(b, 'authorString'), isbn: optText(b, 'isbn'), coverImageUrl: optText(b, 'coverImageUrl'),
    sourceUrl: c.sourceUrl, createdAt: c.createdAt, updatedAt: c.updatedAt, syncStatus: c.syncStatus, ...i, versionHash: c.versionHash,
  };
}
export function normalizeArticle(a: unknown): Article | null {
  if (!isObj(a)) return null;
  const c = common(a);
  if (!c) return null;
  const i = imported(a);
  return {
    id: c.id, title: c.title, authorString: optText(a, 'authorString'), sourceUrl: c.sourceUrl, canonicalUrl: optText(a, 'canonicalUrl'),
    siteName: optText(a, 'siteName'), publishedAt: optText(a, 'publishedAt'), summary: text(a.summary) ?? '', markdownKey: optText(a, 'markdownKey'),
    imageKeys: textList(field(a, 'imageKeys')), coverImageUrl: optText(a, 'coverImageUrl'), createdAt: c.createdAt, updatedAt: c.updatedAt,
    syncStatus: c.syncStatus, ...i, versionHash: c.versionHash,
  };
}

// ---- extension clips ---------------------------------------------------------------------

export interface Clip {
  id: string;
  extensionId: string;
  url: string | null;
  pageTitle: string | null;
  selectedText: string | null;
  note: string | null;
  htmlBase64: string | null;
  source: string | null;
  createdAt: string;
  updatedAt: string;
  syncStatus: string;
  versionHash: string;
}
/** A clip as listed; a queued browser clip carries only some of these. */
export function normalizeClip(c: unknown, now: string = new Date().toISOString()): Clip | null {
  if (!isObj(c)) return null;
  const id = text(c.id);
  if (!id) return null;
  const at = text(field(c, 'createdAt')) ?? text(field(c, 'queuedAt')) ?? now;
  return {
    id,
    extensionId: nonBlank(field(c, 'extensionId')) ?? 'development-extension',
    url: optText(c, 'url'),
    pageTitle: optText(c, 'pageTitle'),
    selectedText: optText(c, 'selectedText'),
    note: optText(c, 'note'),
    htmlBase64: optText(c, 'htmlBase64'),
    source: optText(c, 'source'),
    createdAt: at,
    updatedAt: text(field(c, 'updatedAt')) ?? at,
    syncStatus: text(field(c, 'syncStatus')) ?? 'PENDING_PUSH',
    versionHash: text(field(c, 'versionHash')) ?? `clip-${id}`,
  };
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
