// The reader payload of a resource that is not a local record: from the remote service, with the
// local paper result of the same key (when there is one) in place of its files and blocks. Also
// the forms of what the reader reads beside it: annotations, viewpoint citations, persons.
import type { PaperBlock, PaperResult } from './paperJobs';
import { readerTargetType, type PageRect } from './readerNav';
import { payloadOfPaper, readTime, type HeaderField, type ReaderArticle } from './views';
import { md5Hex } from '../lib/md5';

export type Locator =
  | { version: 2; blockId: string; view: 'html'; quote: { exact: string }; html: { nodeId: string; kind: 'figure' | 'table' | 'equation' } }
  | { version: 2; blockId: string; view: 'html'; quote: { exact: string; prefix?: string; suffix?: string }; html: { nodeId: string; startOffset: number; endOffset: number; kind: 'text' } }
  | { version: 2; blockId: string; view: 'text'; quote: { exact: string; prefix?: string; suffix?: string } }
  | { version: 2; blockId: string; view: 'pdf'; quote: { exact: string }; pdf: { pageNumber: number; kind: 'area'; boundingRect: PageRect; thumbnailDataUrl?: string } }
  | { version: 2; blockId: string; view: 'pdf'; quote: { exact: string }; pdf: { pageNumber: number; kind: 'text'; boundingRect: PageRect; rects: PageRect[] } };

/** An annotation as the reader shows it: the payload's, the store's, or one written in this visit. */
export interface ReaderNote {
  id: string;
  blockId: string;
  locator: Locator | null;
  text: string;
  note: string;
  type: string;
  color: string | null;
  isPaid: boolean;
  price: number;
  isUnlocked: boolean;
  author?: string;
}

export interface ReaderPayload {
  article: ReaderArticle;
  annotations: ReaderNote[];
  targetType: 'PAPER' | 'ARTICLE';
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const str = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
/** Only web addresses are fetched or linked from what the service sends. */
export const webUrl = (v: unknown): string | null => (typeof v === 'string' && /^https?:\/\//i.test(v.trim()) ? v.trim() : null);

function rect(v: unknown): PageRect | null {
  if (!isObj(v)) return null;
  const [left, top, width, height] = [num(v.left), num(v.top), num(v.width), num(v.height)];
  return left === undefined || top === undefined || width === undefined || height === undefined ? null : { left, top, width, height };
}

/** A version-2 locator of one of the three views, else null. */
export function normalizeLocator(v: unknown): Locator | null {
  if (!isObj(v) || v.version !== 2) return null;
  const blockId = str(v.blockId);
  const quote = isObj(v.quote) && typeof v.quote.exact === 'string' ? { ...v.quote, exact: v.quote.exact } : null;
  if (!blockId || !quote) return null;
  if (v.view === 'text') return { version: 2, blockId, view: 'text', quote };
  if (v.view === 'html' && isObj(v.html) && str(v.html.nodeId)) {
    const h = v.html;
    if (h.kind === 'text' && num(h.startOffset) !== undefined && num(h.endOffset) !== undefined)
      return { version: 2, blockId, view: 'html', quote, html: { nodeId: h.nodeId as string, startOffset: h.startOffset as number, endOffset: h.endOffset as number, kind: 'text' } };
    if (h.kind === 'figure' || h.kind === 'table' || h.kind === 'equation') return { version: 2, blockId, view: 'html', quote, html: { nodeId: h.nodeId as string, kind: h.kind } };
    return null;
  }
  if (v.view === 'pdf' && isObj(v.pdf)) {
    const p = v.pdf;
    const page = num(p.pageNumber);
    const box = rect(p.boundingRect);
    if (!page || !box) return null;
    if (p.kind === 'area') return { version: 2, blockId, view: 'pdf', quote, pdf: { pageNumber: page, kind: 'area', boundingRect: box, thumbnailDataUrl: str(p.thumbnailDataUrl) } };
    if (p.kind === 'text') {
      const rects = Array.isArray(p.rects) ? p.rects.map(rect).filter((r): r is PageRect => r !== null) : [];
      return { version: 2, blockId, view: 'pdf', quote, pdf: { pageNumber: page, kind: 'text', boundingRect: box, rects: rects.length > 0 ? rects : [box] } };
    }
  }
  return null;
}

function normalizeNote(v: unknown): ReaderNote | null {
  if (!isObj(v) || !str(v.id)) return null;
  const locator = normalizeLocator(v.locator);
  const blockId = str(v.blockId) ?? locator?.blockId;
  if (!blockId) return null;
  const isPaid = v.isPaid === true || v.type === 'paid';
  return {
    id: v.id as string,
    blockId,
    locator,
    text: str(v.text) ?? str(v.selectedText) ?? locator?.quote.exact ?? '',
    note: str(v.note) ?? '',
    type: v.type === 'viewpoint' || v.type === 'paid' ? v.type : 'highlight',
    color: str(v.color) ?? str(v.highlightColor) ?? null,
    isPaid,
    price: num(v.price) ?? 0,
    isUnlocked: v.isUnlocked === true,
    author: str(v.author),
  };
}

function normalizeBlocks(v: unknown): PaperBlock[] {
  if (!Array.isArray(v)) return [];
  return v.filter((b): b is PaperBlock => isObj(b) && typeof b.id === 'string' && b.id !== '' && typeof b.text === 'string').map((b) => ({ ...b, type: typeof b.type === 'string' ? b.type : 'paragraph' }));
}

/** The header facts of a payload that has them: categories, dates, citations, comment, sources. */
function headerOf(a: Obj): { categories: string[]; fields: HeaderField[] } {
  const categories = Array.isArray(a.categories) ? a.categories.filter((c): c is string => typeof c === 'string' && c.trim() !== '') : [];
  const fields: HeaderField[] = [];
  const day = (v: unknown) => {
    const t = str(v);
    return t ? t.slice(0, 10) : undefined;
  };
  const add = (label: string, value: string | undefined) => {
    if (value) fields.push({ label, value });
  };
  add('提交时间', day(a.submittedAt));
  add('更新时间', day(a.updatedAt));
  const impact = num(a.influentialCitationCount);
  add('高影响引用', impact !== undefined ? String(impact) : undefined);
  add('说明', str(a.comments)?.trim());
  const sources = Array.isArray(a.externalSources) ? a.externalSources : [];
  const links = sources.flatMap((s) => (isObj(s) && webUrl(s.url) ? [{ label: str(s.label) || new URL(webUrl(s.url)!).host, url: webUrl(s.url)! }] : []));
  if (links.length > 0) fields.push({ label: '外部来源', value: links.map((l) => l.label).join(' · '), links });
  return { categories, fields };
}

/** The remote service's reader payload, or null when it is not one. */
export function normalizeReaderPayload(raw: unknown, id: string): ReaderPayload | null {
  if (!isObj(raw) || !isObj(raw.article)) return null;
  const a = raw.article;
  const content = normalizeBlocks(a.content);
  const header = headerOf(a);
  const article: ReaderArticle = {
    title: str(a.title) || id,
    author: str(a.author) ?? '',
    source: str(a.source) ?? '',
    pdfUrl: webUrl(a.pdfUrl),
    htmlUrl: webUrl(a.htmlUrl),
    structureUrl: webUrl(a.structureUrl),
    arxivId: str(a.arxivId) ?? null,
    readTime: str(a.readTime) ?? readTime(content),
    contentStatus: str(a.contentStatus) ?? 'AVAILABLE',
    isPaper: a.isPaper === true,
    content,
    categories: header.categories,
    header: header.fields,
  };
  const annotations = Array.isArray(raw.annotations) ? raw.annotations.map(normalizeNote).filter((n): n is ReaderNote => n !== null) : [];
  return { article, annotations, targetType: readerTargetType(id, str(raw.targetType)) };
}

/**
 * What the reader shows for an id: the remote payload with the local result's files and blocks
 * in place of its own, the local result alone, or nothing.
 */
export function readerPayload(id: string, remote: ReaderPayload | null, local: PaperResult | null): ReaderPayload | null {
  if (!local) return remote;
  const mine = payloadOfPaper(local);
  if (!remote) return { article: mine, annotations: [], targetType: readerTargetType(id) };
  return {
    ...remote,
    article: { ...remote.article, pdfUrl: mine.pdfUrl, htmlUrl: mine.htmlUrl, structureUrl: mine.structureUrl, content: mine.content, readTime: mine.readTime },
  };
}

/** The paper reader's views apply to papers whose content is available. */
export const paperReaderApplies = (a: ReaderArticle) => a.isPaper && a.contentStatus !== 'UNAVAILABLE';

export interface RemoteListItem {
  id: string;
  title: string;
  text: string;
}
/** The service's recent articles (`summary`) or papers (`abstract`), as a list or `{items}`. */
export function normalizeRemoteList(raw: unknown, textKey: 'summary' | 'abstract'): RemoteListItem[] {
  const list = Array.isArray(raw) ? raw : isObj(raw) && Array.isArray(raw.items) ? raw.items : [];
  return list.flatMap((x) => (isObj(x) && str(x.id) ? [{ id: x.id as string, title: str(x.title) || (x.id as string), text: str(x[textKey]) ?? '' }] : []));
}

/** Where a shared viewpoint's citation points, seen from the reader of `id`. */
export type CiteTarget = { kind: 'missing' } | { kind: 'elsewhere' } | { kind: 'here'; blockId: string | null; locator: Locator | null };

/**
 * The cited position of citation number `cite` (1-based) of a remote viewpoint; without a number,
 * its first citation of this resource. A viewpoint that could not be read is "missing".
 */
export function citeTarget(viewpoint: unknown, cite: string | null, id: string): CiteTarget {
  if (!isObj(viewpoint) || !str(viewpoint.id)) return { kind: 'missing' };
  const citations = Array.isArray(viewpoint.citations) ? viewpoint.citations.filter(isObj) : [];
  let c: Obj | undefined;
  if (cite !== null && cite.trim() !== '') {
    const n = /^\d+$/.test(cite.trim()) ? Number(cite.trim()) : NaN;
    c = Number.isInteger(n) && n >= 1 ? citations[n - 1] : undefined;
  } else c = citations.find((x) => x.targetId === id);
  if (!c || c.targetId !== id) return { kind: 'elsewhere' };
  const locator = normalizeLocator(c.locator);
  return { kind: 'here', blockId: str(c.blockId) ?? locator?.blockId ?? null, locator };
}

export interface PersonProfile {
  id: string;
  name: string;
  title: string;
  affiliation: string;
  bio: string;
  homepage: string | null;
  avatarUrl: string | null;
}
// The avatar-image service keyed by the MD5 of the e-mail address, for profiles without a picture.
export const AVATAR_SERVICE = 'https://www.gravatar.com/avatar/';
export const emailAvatar = (email: string) => `${AVATAR_SERVICE}${md5Hex(email.trim().toLowerCase())}?s=96&d=identicon`;

export function normalizePerson(raw: unknown, fallback: { id: string; name: string }): PersonProfile {
  const p = isObj(raw) ? raw : {};
  const email = str(p.email)?.trim();
  return {
    id: str(p.id) ?? fallback.id,
    name: str(p.name) || fallback.name,
    title: str(p.title) ?? '',
    affiliation: str(p.affiliation) ?? '',
    bio: str(p.bio) ?? '',
    homepage: webUrl(p.homepage),
    avatarUrl: webUrl(p.avatarUrl) ?? (email ? emailAvatar(email) : null),
  };
}
